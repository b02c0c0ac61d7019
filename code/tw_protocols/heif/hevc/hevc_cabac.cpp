// The CABAC engine: register initialisation, renormalisation, context-coded, bypass and
// terminate bins, and the context initialisation of intra slices.
#include "tw_protocols/heif/hevc/hevc_cabac.h"

// next keeps counting past the end, so positions stay right in a truncated stream.
static inline u32 Hevc_CabacByte(HevcCabacState *s) {
  u32 byte = s->next < s->size ? s->data[s->next] : 0xFF;
  s->next += 1;
  return byte;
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

u64 HEVC_CabacAlignedPosition(const HevcCabacState *s) {
  // The standard's decoder has read 9 bits at the start and one per shift; this one reads two
  // bytes at the start, so bits - 1 of the bytes loaded are still ahead of it.
  u64 bits_read = s->next * 8 - (u64)(s->bits - 1);
  return (bits_read + 7) / 8;
}
