// Zip archives held in memory: a reader over a caller's buffer that refuses archives beyond
// fixed caps, indexes the usable entries by name (an entry past the size guard listed as too
// large, never extracted) and extracts them into an arena, the size guard every extraction
// passes, and a writer that builds a whole archive from in-memory entries. The zip container
// itself is libzip's; the reader never copies the archive.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

#define ZIP_MAX_ENTRIES 4096
#define ZIP_MAX_ENTRY_BYTES 268435456ull      // 256 MiB
#define ZIP_MAX_EXTRACTED_BYTES 536870912ull  // 512 MiB
#define ZIP_MAX_RATIO 100ull

struct ZipEntry {
  Str8 name;               // zero-terminated copy of the stored name, folders '/'-separated
  u64 uncompressed_size;
  u64 compressed_size;
  u64 stored_data_offset;  // where a stored-direct entry's data starts in the source, else 0
  u32 entry_index;         // position in the central directory
  u32 compression_method;  // as stored: 0 stored, 8 deflate
  u32 stored_direct;       // 1 when the data may be copied straight out of the source
  u32 too_large;           // 1 when past the entry size or ratio cap: listed, never extracted
};

struct ZipReader {
  void *archive;  // libzip's reader state (zip_t)
  Str8 source;    // must outlive the reader
  ZipEntry *entries;
  u64 entry_count;
  u64 total_uncompressed;  // of the entries not too large
  u32 *slots;  // 0 = empty, else entry index + 1
  u32 slot_mask;
  u32 open;
};

struct ZipWriteEntry {
  ZipWriteEntry *next;
  Str8 data;
  Str8 name;
  u32 store;    // 1: no compression
  u32 fastest;  // 1: fastest deflate level
};

struct ZipWriteList {
  ZipWriteEntry *first;
  ZipWriteEntry *last;
  u64 entry_count;
  u64 total_bytes;
};

// 1 with an open reader; on failure the reader is zeroed (nothing to end). An entry past the
// size guard on its own does not refuse the archive: it is listed with too_large set.
b32 Zip_OpenFromMemory(Arena *arena, Str8 source, ZipReader *out);
// Ends an open reader and zeroes it; a zeroed reader is left alone.
void Zip_CloseReader(ZipReader *reader);
// Case-insensitive (ASCII) lookup by the full stored name; null when absent.
ZipEntry *Zip_FindEntry(ZipReader *reader, Str8 name);
// The entry's bytes in a fresh arena buffer of exactly its uncompressed size, or empty.
Str8 Zip_ExtractEntry(Arena *arena, ZipReader *reader, u32 entry_index);
b32 Zip_SizeGuard(u64 uncompressed_size, u64 compressed_size, u64 already_extracted);

// Appends an entry (its data and name must live until the archive is written).
void Zip_WriteListPush(Arena *arena, ZipWriteList *list, Str8 name, Str8 data, u32 store, u32 fastest);
Str8 Zip_WriteArchive(Arena *arena, const ZipWriteList *list);
