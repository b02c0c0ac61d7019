// The HEVC bit reader for parameter sets and slice headers: fixed-width and Exp-Golomb fields
// and the profile_tier_level skip.
#pragma once

#include "tw_base/base_core.h"

// Reads most significant bit first. Past the end no byte is loaded: bits_left keeps counting
// down modulo 2^32 and the bits come from the cache at that position, so a truncated header
// yields unspecified values but never a read outside data; overrun records that it happened.
struct HevcBitReader {
  const u8 *data;
  u64 size;
  u64 next;        // index of the next byte to load
  u32 bits_left;   // unconsumed bits in the cache, modulo 2^32
  u32 cache;       // loaded bytes shifted in at the low end
  b32 overrun;     // a bit was read beyond the data
};

HevcBitReader HEVC_BitReaderMake(const u8 *data, u64 size);
u32 HEVC_BitRead(HevcBitReader *r);
u32 HEVC_BitsRead(HevcBitReader *r, u32 n);
// ue(v): at most 32 leading zeros are counted; 32 zeros give the next 32 bits as read.
u32 HEVC_BitsReadUe(HevcBitReader *r);
// se(v) from ue(v) k: (k + 1) / 2 for odd k, -(k / 2) for even k.
i64 HEVC_BitsReadSe(HevcBitReader *r);
// Bits not yet read (0 once overrun).
u64 HEVC_BitsRemaining(const HevcBitReader *r);
// True at a byte boundary (no partly read byte in the cache).
inline b32 HEVC_BitsAligned(const HevcBitReader *r) { return (r->bits_left & 7) == 0; }
// Reads and discards profile_tier_level(1, sps_max_sub_layers_minus1).
void HEVC_SkipProfileTierLevel(HevcBitReader *r, u32 sps_max_sub_layers_minus1);
