// Checksums and hashes: CRC-32C for the system's own stored formats, CRC-32 (zlib, PNG, zip)
// with its slice-by-8 tables, and XXH3 one-shot hashes and streaming states on arenas.
#pragma once

// XXH3_state_t's layout (for the arena push) must be visible to every includer: in a unity
// build the first file to include this header decides what xxhash.h declares.
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

#include "tw_base/str8.h"

// The standard CRC-32C (Castagnoli, reflected 0x82F63B78, initial value and final complement
// 0xFFFFFFFF); "123456789" gives 0xE3069283, an empty range 0.
u32 HashCrc32C(const void *bytes, u64 size);

// Slice-by-8 tables of the reflected CRC-32 polynomial 0xEDB88320: table 0 is the byte table,
// table k the contribution of a byte followed by k zero bytes.
struct Crc32Tables {
  u32 table[8][256];
};
extern const Crc32Tables crc32_tables;

// The tables are constant data built by the compiler, so they are ready before any thread
// runs; callers that read crc32_tables directly may still call this first.
void Crc32InitTables(void);
// Continues a running CRC-32 (0 to start) over the bytes; equals zlib's crc32. A null byte
// pointer gives 0.
u32 Crc32Update(u32 crc, const u8 *bytes, u64 size);

// A zeroed XXH3 streaming state, 64-byte aligned on the arena, reset with the seed (0 uses
// the default secret). Null when no arena is given. Feed it with XXH3_64bits_update and read
// it with XXH3_64bits_digest.
XXH3_state_t *XXH3StatePush(Arena *arena, u64 seed);

u64 HashXXH3_64(const void *data, u64 size, u64 seed);
inline u64 HashXXH3_64(Str8 string, u64 seed) { return HashXXH3_64(string.str, string.size, seed); }
// u64s[0] holds the low 64 bits, u64s[1] the high.
U128 HashXXH3_128(const void *data, u64 size);
