// The compressed blob container ("TWMP"): a 28-byte header naming the method, the decoded size
// and a CRC-32C of the stored bytes, then the payload (stored, LZ4 block, zstd frame, zlib
// stream, or the delta-of-delta and XOR bit streams of u64 arrays).
#pragma once

#include "tw_base/str8.h"

#define COMPRESSED_BLOB_MAGIC 0x504D5754u  // "TWMP" in file order
#define COMPRESSED_BLOB_VERSION 1
#define COMPRESSED_BLOB_HEADER_SIZE 28
// A declared decoded size above this is refused before anything is allocated, so a damaged
// header cannot exhaust the arena.
#define COMPRESSED_BLOB_MAX_DECODED_SIZE GB(1)

enum CompressedBlobMethod : u8 {
  CompressedBlobMethod_Stored = 0,
  CompressedBlobMethod_LZ4 = 1,  // one LZ4 block, no frame
  CompressedBlobMethod_Zstd = 2,  // one zstd frame
  CompressedBlobMethod_Zlib = 3,  // two-byte header, deflate data, Adler-32
  CompressedBlobMethod_DeltaOfDelta = 4,
  CompressedBlobMethod_Xor64 = 5,
  CompressedBlobMethod_Count = 6,
};

struct CompressedBlobHeader {
  u32 magic;
  u16 version;
  u8 method;
  u8 level;  // what the writer used; never read back
  u64 decoded_size;
  u64 payload_size;
  u32 payload_crc32c;
};

// Reads the header fields of the first 28 bytes; false when there are fewer.
b32 CompressedBlob_ReadHeader(Str8 bytes, CompressedBlobHeader *out);
void CompressedBlob_WriteHeader(u8 *dst, const CompressedBlobHeader *header);

// The decoded bytes on the arena, or empty on any failure (the arena memory of a failed
// decode is not popped). Bytes after the payload are ignored.
Str8 CompressedBlob_Decode(Arena *arena, Str8 bytes);
// The two u64-array transforms; out holds header->decoded_size bytes.
b32 CompressedBlob_DecodeDeltaOfDelta(const CompressedBlobHeader *header, Str8 payload, u64 *out);
b32 CompressedBlob_DecodeXor64(const CompressedBlobHeader *header, Str8 payload, u64 *out);

// The whole container for the data packed with the method; empty when the method fails or
// does not fit the data (the u64 transforms need a non-zero multiple of 8 bytes, every method
// needs a non-empty input no larger than the decoded-size cap). The level is handed to the
// compressor where it takes one and stored in the header.
Str8 CompressedBlob_Encode(Arena *arena, Str8 data, CompressedBlobMethod method, u8 level);
