// The HEVC bit reader and the CABAC engine: register initialisation, renormalisation,
// context-coded, bypass and terminate bins, and the context initialisation of intra slices.
#include "tw_protocols/heif/hevc/hevc_bits.h"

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

////////////////////////////////
// Arithmetic decoding engine

static inline u32 Hevc_CabacByte(HevcCabacState *s) {
  if (s->next < s->size) return s->data[s->next++];
  return 0xFF;
}

void HEVC_CabacStart(HevcCabacState *s, const u8 *data, u64 size) {
  s->data = data;
  s->size = data ? size : 0;
  s->next = 0;
  s->range = 510;
  u32 b0 = Hevc_CabacByte(s);
  u32 b1 = Hevc_CabacByte(s);
  s->value = (b0 << 8) | b1;
  s->bits = 8;
}

static inline void Hevc_CabacShift(HevcCabacState *s) {
  s->value <<= 1;
  s->bits -= 1;
  if (s->bits == 0) {
    s->value |= Hevc_CabacByte(s);
    s->bits = 8;
  }
}

static inline void Hevc_CabacRenormalise(HevcCabacState *s) {
  while (s->range < 256) {
    s->range <<= 1;
    Hevc_CabacShift(s);
  }
}

void HEVC_CabacContextsInit(u8 *contexts, i32 slice_qp) {
  i32 qp = slice_qp < 0 ? 0 : slice_qp > 51 ? 51 : slice_qp;
  for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) {
    i32 init_value = hevc_context_init_values[i];
    i32 m = (init_value >> 4) * 5 - 45;
    i32 n = ((init_value & 15) << 3) - 16;
    i32 pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    u32 mps = pre > 63;
    u32 state = mps ? (u32)(pre - 64) : (u32)(63 - pre);
    contexts[i] = (u8)((mps << 6) | state);
  }
}

u32 HEVC_CabacDecodeDecision(HevcCabacState *s, u8 *context) {
  u32 state = *context & 63;
  u32 mps = (*context >> 6) & 1;
  // A hand-made state of 63 is not one the tables step through; it is read as 62.
  if (state > 62) state = 62;
  u32 lps = hevc_range_tab_lps[state][(s->range >> 6) & 3];
  s->range -= lps;
  u32 bin;
  if (s->value < (s->range << 7)) {
    bin = mps;
    state = Min(state + 1, 62u);
  } else {
    s->value -= s->range << 7;
    s->range = lps;
    bin = 1 - mps;
    if (state == 0) mps = 1 - mps;
    state = hevc_trans_idx_lps[state];
  }
  *context = (u8)((mps << 6) | state);
  Hevc_CabacRenormalise(s);
  return bin;
}

u32 HEVC_CabacDecodeBin(HevcSliceCtx *ctx, u32 ctx_idx) {
  if (ctx_idx >= HEVC_CONTEXT_COUNT) ctx_idx = 0;
  return HEVC_CabacDecodeDecision(&ctx->cabac, &ctx->contexts[ctx_idx]);
}

u32 HEVC_CabacDecodeBypass(HevcCabacState *s) {
  Hevc_CabacShift(s);
  u32 scaled = s->range << 7;
  if (s->value >= scaled) {
    s->value -= scaled;
    return 1;
  }
  return 0;
}

u32 HEVC_CabacDecodeBypassBits(HevcCabacState *s, u32 n) {
  u32 v = 0;
  for (u32 i = 0; i < n && i < 32; i += 1) v = (v << 1) | HEVC_CabacDecodeBypass(s);
  return v;
}

u32 HEVC_CabacDecodeTerminate(HevcCabacState *s) {
  s->range -= 2;
  if (s->value < (s->range << 7)) {
    Hevc_CabacRenormalise(s);
    return 0;
  }
  return 1;
}
