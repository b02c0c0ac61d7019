// The HEVC bit reader.
#include "tw_protocols/heif/hevc/hevc_bits.h"

// Reads header fields bit by bit, with fixed-width and Exp-Golomb values all built on
// HEVC_BitRead, so its handling of the end of the data covers them too. No read reports failure; a
// caller has to look at overrun or HEVC_BitsRemaining afterwards.
HevcBitReader HEVC_BitReaderMake(const u8 *data, u64 size) {
  HevcBitReader r = {};
  r.data = data;
  r.size = data ? size : 0;
  return r;
}

u32 HEVC_BitRead(HevcBitReader *r) {
  if (r->bits_left == 0) {
    if (r->next < r->size) {
      r->cache = (r->cache << 8) | r->data[r->next];
      r->next += 1;
      r->bits_left = 8;
    } else {
      r->overrun = 1;
    }
  }
  r->bits_left -= 1;
  // The mask keeps the shift below 32 once bits_left has wrapped.
  return (r->cache >> (r->bits_left & 31)) & 1;
}

u32 HEVC_BitsRead(HevcBitReader *r, u32 n) {
  u32 v = 0;
  for (u32 i = 0; i < n; i += 1) v = (v << 1) | HEVC_BitRead(r);
  return v;
}

u32 HEVC_BitsReadUe(HevcBitReader *r) {
  u32 zeros = 0;
  while (zeros < 32 && HEVC_BitRead(r) == 0) zeros += 1;
  if (zeros == 0) return 0;
  // For bits 00101 zeros is 2 and the next two bits are 1, giving 1 - 1 + 4 = 4. At 32 zeros the
  // masked shift is 1 and cancels the -1.
  return HEVC_BitsRead(r, zeros) - 1 + (1u << (zeros & 31));
}

i64 HEVC_BitsReadSe(HevcBitReader *r) {
  u64 k = HEVC_BitsReadUe(r);
  return (k & 1) ? (i64)((k + 1) / 2) : -(i64)(k / 2);
}

u64 HEVC_BitsRemaining(const HevcBitReader *r) {
  if (r->overrun) return 0;
  return (r->size - r->next) * 8 + r->bits_left;
}

void HEVC_SkipProfileTierLevel(HevcBitReader *r, u32 sps_max_sub_layers_minus1) {
  // general_profile_space .. general_level_idc: 8 + 32 + 48 + 8 bits.
  for (u32 i = 0; i < 3; i += 1) HEVC_BitsRead(r, 32);
  if (sps_max_sub_layers_minus1 == 0) return;
  u32 sub_layers = Min(sps_max_sub_layers_minus1, 7u);
  u8 profile_present[8] = {}, level_present[8] = {};
  for (u32 i = 0; i < sub_layers; i += 1) {
    profile_present[i] = (u8)HEVC_BitRead(r);
    level_present[i] = (u8)HEVC_BitRead(r);
  }
  // The flag pairs are padded to eight: two sub-layers leave six pairs to skip.
  for (u32 i = sub_layers; i < 8; i += 1) HEVC_BitsRead(r, 2);
  for (u32 i = 0; i < sub_layers; i += 1) {
    if (profile_present[i]) {
      HEVC_BitsRead(r, 32);
      HEVC_BitsRead(r, 32);
      HEVC_BitsRead(r, 24);
    }
    if (level_present[i]) HEVC_BitsRead(r, 8);
  }
}
