// The 32-byte sectioned file header and its section list, shared by the system's own small
// binary formats (workspaces, routing rules, the UI layout dump): magic, version 1, a CRC-32C
// of the payload, then a payload of a u64 section count and the sections, each a 16-byte
// header {u32 type, u32 0, u64 size} followed by its bytes. All integers little-endian.
#pragma once

#include "tw_base/str8.h"

#define SECTIONED_HEADER_SIZE 32
#define SECTIONED_SECTION_HEADER_SIZE 16
#define SECTIONED_FLAG_CRC 1u

struct SectionedFileHeader {
  u8 magic[4];
  u32 version;
  u32 flags;
  u32 header_size;
  u64 payload_size;
  u32 crc;
  u32 reserved;
};

struct SectionedSection {
  u32 type;
  Str8 data;
};

// Header and payload as one zero-terminated string in the arena (the terminator is not counted).
// magic is four characters.
Str8 SectionedFileWrite(Arena *arena, Str8 magic, const SectionedSection *sections, u64 section_count);
// The header of a file at least 32 bytes long; 0 for a shorter one. Checks nothing else.
b32 SectionedFileHeaderRead(Str8 file, SectionedFileHeader *out);

// A checked view of one file's payload and the walk over its sections.
struct SectionedReader {
  SectionedFileHeader header;
  Str8 payload;
  u64 pos;        // next section header, from the start of the payload
  u64 remaining;  // sections the count still promises
};

// Opens a file of the given magic: at least 32 bytes, version 1, header size 0 or 32, a
// payload that fits the file (bytes after it are ignored), the CRC-32C when flags bit 0 is
// set, and a payload of at least 8 bytes for the section count (its low 32 bits are used).
b32 SectionedFileOpen(Str8 file, Str8 magic, SectionedReader *out);
// The next section; 0 after the counted sections or at the first one whose header or data
// would run past the payload. Sizes are compared with what remains, so no sum can wrap.
b32 SectionedFileNextSection(SectionedReader *reader, SectionedSection *out);

// Whether no two of the strings (views into one pool) share a byte; empty ones never do. Sorts
// them by address. The writers put every string in the pool once, so a file whose records point
// into the same bytes asks the reader to copy them once per record.
b32 SectionedStringsDisjoint(Str8 *strings, u64 count);
