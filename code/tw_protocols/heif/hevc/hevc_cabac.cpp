// The CABAC engine: register initialisation, renormalisation, context-coded, bypass and
// terminate bins, and the context initialisation of intra slices.
#include "tw_protocols/heif/hevc/hevc_cabac.h"

void HEVC_CabacStart(HevcCabacState *s, const u8 *data, u64 size) {
  s->data = data;
  s->size = data ? size : 0;
  s->next = 0;
  s->range = 510;
  u32 b0 = HEVC_CabacByte(s);
  u32 b1 = HEVC_CabacByte(s);
  s->value = (b0 << 8) | b1;
  s->bits = 8;
}

static HevcCabacTables Hevc_CabacTablesBuild(void) {
  HevcCabacTables t = {};
  for (u32 ctx = 0; ctx < 128; ctx += 1) {
    u32 mps = ctx >> 6;
    u32 state = Min(ctx & 63, 62u);
    for (u32 q = 0; q < 4; q += 1) t.lps_range[ctx][q] = hevc_range_tab_lps[state][q];
    t.next[ctx][0] = (u8)((mps << 6) | Min(state + 1, 62u));
    u32 lps_mps = state == 0 ? 1 - mps : mps;
    t.next[ctx][1] = (u8)((lps_mps << 6) | hevc_trans_idx_lps[state]);
  }
  return t;
}

// Built from the standard's tables, which are constant-initialised before this runs.
const HevcCabacTables hevc_cabac_tables = Hevc_CabacTablesBuild();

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

u64 HEVC_CabacAlignedPosition(const HevcCabacState *s) {
  // The standard's decoder has read 9 bits at the start and one per shift; this one reads two
  // bytes at the start, so bits - 1 of the bytes loaded are still ahead of it.
  u64 bits_read = s->next * 8 - (u64)(s->bits - 1);
  return (bits_read + 7) / 8;
}
