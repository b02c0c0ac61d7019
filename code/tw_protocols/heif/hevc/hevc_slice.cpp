// Slice segment data of intra pictures: the CTU loop with tiles, WPP substreams and dependent
// segments, SAO syntax (read and dropped), the coding quadtree, coding units with PCM and intra
// modes, the transform tree, residual coding and the reconstruction of each transform block.
#include "tw_protocols/heif/hevc/hevc_decode.h"

#include <immintrin.h>

#include "tw_base/async.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

#include "tw_protocols/heif/hevc/hevc_nal.h"
#include "tw_protocols/heif/hevc/hevc_recon.h"

struct HevcSliceDecoder {
  HevcDecoder *d;
  HevcPicture *pic;
  const HevcSps *sps;
  const HevcPps *pps;
  const HevcSliceHeader *sh;
  HevcSliceCtx ctx;
  const HevcRbsp *rbsp;
  u64 substream_end;  // RBSP offset where the current substream's bytes end
  // Payload offset where substream k starts, for k up to the entry point count (the last one
  // past the final offset): summed once, so that K substreams cost K, not K squared.
  u64 *entry_payload;
  u32 cat;            // ChromaArrayType
  u32 shift_w, shift_h;
  u32 ctb_log2, min_cb_log2;
  u32 ctb_rs;
  // Quantisation.
  u32 qg_log2;
  i32 qp_pred, qp_y, qp_cb, qp_cr;
  i32 cu_qp_delta;
  b32 qp_delta_coded;
  // The current coding unit.
  u32 cb_x, cb_y, cb_log2;
  b32 bypass;
  u32 intra_split;
  u32 max_trafo_depth;
  u8 chroma_mode[4];
  i32 last_qp_y;  // QpY of the last coding unit, qPY_PREV
  b32 error;      // the data broke a bound; fault says which
  HevcDataFault fault;
  alignas(32) i16 coeffs[32 * 32];  // scaled coefficients, zero outside the block being parsed
  alignas(32) i16 residual[32 * 32];
  u8 pred[32 * 32];
  u8 scaling[32 * 32];
};

static void Hevc_Fault(HevcSliceDecoder *s, HevcDataFault fault) {
  if (!s->error) s->fault = fault;
  s->error = 1;
}

static inline i32 Hevc_LevelClip16(i64 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : (i32)v; }

static inline u32 Hevc_Bin(HevcSliceDecoder *s, u32 ctx_idx) { return HEVC_CabacDecodeBin(&s->ctx, ctx_idx); }
static inline u32 Hevc_Bypass(HevcSliceDecoder *s) { return HEVC_CabacDecodeBypass(&s->ctx.cabac); }

static inline u32 Hevc_Map(const HevcSliceDecoder *s, u32 x, u32 y) { return (y >> 2) * s->d->width_in_4 + (x >> 2); }
// The maps cover the picture only; every read of a location that could lie past it asks first.
static inline b32 Hevc_InPicture(const HevcSliceDecoder *s, u32 x, u32 y) { return x < s->pic->width && y < s->pic->height; }

static void Hevc_FillMap(HevcSliceDecoder *s, u8 *map, u32 x, u32 y, u32 size, u8 value) {
  u32 x4 = x >> 2, y4 = y >> 2, n = Max(size >> 2, 1u);
  u32 w4 = s->d->width_in_4, h4 = s->d->height_in_4;
  for (u32 j = y4; j < y4 + n && j < h4; j += 1) {
    for (u32 i = x4; i < x4 + n && i < w4; i += 1) map[j * w4 + i] = value;
  }
}

// Availability of a neighbouring luma location in z-scan order (clause 6.4.1): inside the
// picture, already reconstructed, and in the current CTB's slice and tile.
static b32 Hevc_Available(const HevcSliceDecoder *s, i32 x, i32 y) {
  if (x < 0 || y < 0 || (u32)x >= s->pic->width || (u32)y >= s->pic->height) return 0;
  if (!s->d->decoded[Hevc_Map(s, (u32)x, (u32)y)]) return 0;
  u32 ctb = ((u32)y >> s->ctb_log2) * s->pic->width_in_ctbs + ((u32)x >> s->ctb_log2);
  return s->d->ctb_slice[ctb] == s->d->ctb_slice[s->ctb_rs] && s->d->tile_id[ctb] == s->d->tile_id[s->ctb_rs];
}

static void Hevc_UpdateChromaQp(HevcSliceDecoder *s) {
  i32 cb = s->qp_y + s->pps->pps_cb_qp_offset + s->sh->slice_cb_qp_offset;
  i32 cr = s->qp_y + s->pps->pps_cr_qp_offset + s->sh->slice_cr_qp_offset;
  cb = cb < 0 ? 0 : cb > 57 ? 57 : cb;
  cr = cr < 0 ? 0 : cr > 57 ? 57 : cr;
  s->qp_cb = HEVC_ChromaQp(cb, s->cat);
  s->qp_cr = HEVC_ChromaQp(cr, s->cat);
}

static void Hevc_SetQpY(HevcSliceDecoder *s) {
  s->qp_y = ((s->qp_pred + s->cu_qp_delta + 52) % 52 + 52) % 52;
  Hevc_UpdateChromaQp(s);
}

// ---------------------------------------------------------------------------------------------
// Sample planes.

static inline u16 *Hevc_Plane(HevcSliceDecoder *s, u32 c, u32 *stride) {
  *stride = c == 0 ? s->pic->luma_stride : s->pic->chroma_stride;
  return c == 0 ? s->pic->luma : c == 1 ? s->pic->cb : s->pic->cr;
}

static inline u32 Hevc_PlaneWidth(HevcSliceDecoder *s, u32 c) { return c == 0 ? s->pic->width : s->pic->chroma_width; }
static inline u32 Hevc_PlaneHeight(HevcSliceDecoder *s, u32 c) { return c == 0 ? s->pic->height : s->pic->chroma_height; }

// Gathers and substitutes the references of the block at (x, y) of plane c and predicts it.
static void Hevc_Predict(HevcSliceDecoder *s, u32 c, u32 x, u32 y, u32 log2, u32 mode) {
  u32 n = 1u << log2, count = 2 * n;
  u32 stride;
  u16 *plane = Hevc_Plane(s, c, &stride);
  u32 sx = c ? s->shift_w : 0, sy = c ? s->shift_h : 0;
  HevcIntraRefs refs;
  u8 avail_left[129], avail_top[129];
  // Availability is decided per luma location; samples of one 4x4 luma block share it, so it
  // is asked once per block.
  u32 available = 0;
  i32 last_key = -1;
  b32 a = 0;
  for (u32 i = 0; i <= count; i += 1) {
    i32 yy = (i32)y - 1 + (i32)i;  // left column from the corner down
    i32 key = (yy << sy) >> 2;
    if (key != last_key) {
      a = Hevc_Available(s, ((i32)x - 1) << sx, yy << sy);
      last_key = key;
    }
    avail_left[i] = (u8)a;
    available += a;
    refs.left[i] = a ? (u8)((*HEVC_PlaneAt(plane, stride, x - 1, (u32)yy) >> 4) & 0xFF) : 0;
  }
  avail_top[0] = avail_left[0];
  refs.top[0] = refs.left[0];
  last_key = -1;
  for (u32 i = 1; i <= count; i += 1) {
    i32 xx = (i32)x + (i32)i - 1;
    i32 key = (xx << sx) >> 2;
    if (key != last_key) {
      a = Hevc_Available(s, xx << sx, ((i32)y - 1) << sy);
      last_key = key;
    }
    avail_top[i] = (u8)a;
    available += a;
    refs.top[i] = a ? (u8)((*HEVC_PlaneAt(plane, stride, (u32)xx, y - 1) >> 4) & 0xFF) : 0;
  }
  // With every reference there is nothing to substitute.
  if (available != 2 * count + 1) HEVC_IntraSubstitute(&refs, avail_left, avail_top, n);
  b32 filter = c == 0 || s->cat == 3;
  HEVC_IntraPredictAvx2(s->pred, &refs, log2, mode, filter, c == 0, c == 0 && s->sps->strong_intra_smoothing_enabled_flag);
}

// Writes prediction plus residual (when given) into the plane, clipped to the picture.
static void Hevc_Store(HevcSliceDecoder *s, u32 c, u32 x, u32 y, u32 log2, const i16 *residual) {
  u32 n = 1u << log2, stride;
  u16 *plane = Hevc_Plane(s, c, &stride);
  u32 w = Hevc_PlaneWidth(s, c), h = Hevc_PlaneHeight(s, c);
  if (x + n <= w && y + n <= h) {
    HEVC_StoreBlockAvx2(HEVC_PlaneAt(plane, stride, x, y), stride, s->pred, residual, log2);
    return;
  }
  for (u32 j = 0; j < n && y + j < h; j += 1) {
    u16 *row = HEVC_PlaneAt(plane, stride, x, y + j);
    for (u32 i = 0; i < n && x + i < w; i += 1) {
      i32 v = s->pred[j * n + i] + (residual ? residual[j * n + i] : 0);
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      row[i] = (u16)(v << 4);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Residual coding (clause 7.3.8.11).

// coeff_abs_level_remaining; *fault set when the prefix is beyond any conforming level.
static inline u32 Hevc_CoeffAbsLevelRemaining(HevcCabacState *e, u32 rice, b32 *fault) {
  u32 prefix = 0;
  while (prefix < 32 && HEVC_CabacDecodeBypass(e)) prefix += 1;
  if (prefix <= 3) return (prefix << rice) + HEVC_CabacDecodeBypassBits(e, rice);
  u32 extra = prefix - 3;
  if (extra + rice > 24) {
    // No conforming stream has levels this large; stop here rather than overflow.
    *fault = 1;
    return 0;
  }
  u32 suffix = HEVC_CabacDecodeBypassBits(e, extra + rice);
  return (((1u << extra) + 2) << rice) + suffix;
}

// sig_coeff_flag context increments by scan position of a 4x4 sub-block (clause 9.3.4.2.5):
// for the 4x4 block by ctxIdxMap, and for larger blocks the 0..2 pattern that the coded flags
// of the right and lower sub-blocks select, before the offsets of size, plane and sub-block.
struct HevcSigCtxTables {
  u8 block4[3][16];      // [scanIdx][scan position]
  u8 pattern[3][4][16];  // [scanIdx][prevCsbf][scan position]
  u8 inverse[4][3][64];  // [log2 size][scanIdx][x | y << 3]: scan position
};

static HevcSigCtxTables Hevc_SigCtxTablesBuild(void) {
  HevcSigCtxTables t = {};
  for (u32 scan = 0; scan < 3; scan += 1) {
    for (u32 p = 0; p < 16; p += 1) {
      u32 xp = hevc_scan_order[2][scan][p] & 15, yp = hevc_scan_order[2][scan][p] >> 4;
      t.block4[scan][p] = hevc_ctx_idx_map[(yp << 2) + xp];
      t.pattern[scan][0][p] = (u8)((xp + yp == 0) ? 2 : (xp + yp < 3) ? 1 : 0);
      t.pattern[scan][1][p] = (u8)(yp == 0 ? 2 : yp == 1 ? 1 : 0);
      t.pattern[scan][2][p] = (u8)(xp == 0 ? 2 : xp == 1 ? 1 : 0);
      t.pattern[scan][3][p] = 2;
    }
    for (u32 log2 = 0; log2 < 4; log2 += 1) {
      for (u32 i = 0; i < (1u << (2 * log2)); i += 1) {
        u32 at = hevc_scan_order[log2][scan][i];
        t.inverse[log2][scan][(at & 15) | ((at >> 4) << 3)] = (u8)i;
      }
    }
  }
  return t;
}

static const HevcSigCtxTables hevc_sig_ctx = Hevc_SigCtxTablesBuild();

static u32 Hevc_ScanIdx(HevcSliceDecoder *s, u32 log2, u32 c, u32 mode) {
  if (log2 == 2 || (log2 == 3 && (c == 0 || s->cat == 3))) {
    if (mode >= 6 && mode <= 14) return 2;
    if (mode >= 22 && mode <= 30) return 1;
  }
  return 0;
}

// The scaling factors m[x][y] of a block (clause 7.4.5), row-major.
static const u8 *Hevc_ScalingFactors(HevcSliceDecoder *s, u32 log2, u32 c) {
  const HevcScalingList *sl = s->pps->pps_scaling_list_data_present_flag ? &s->pps->scaling_list : &s->sps->scaling_list;
  u32 size_id = log2 - 2, n = 1u << log2;
  const u8 *list = sl->list[size_id][c];
  if (size_id == 0) {
    for (u32 i = 0; i < 16; i += 1) {
      u8 p = hevc_scan_order[2][0][i];
      s->scaling[(p >> 4) * 4 + (p & 15)] = list[i];
    }
    return s->scaling;
  }
  u32 ratio = n / 8;
  for (u32 i = 0; i < 64; i += 1) {
    u8 p = hevc_scan_order[3][0][i];
    u32 x0 = (p & 15) * ratio, y0 = (p >> 4) * ratio;
    for (u32 j = 0; j < ratio; j += 1)
      for (u32 k = 0; k < ratio; k += 1) s->scaling[(y0 + j) * n + x0 + k] = list[i];
  }
  if (size_id >= 2) s->scaling[0] = sl->dc[size_id][c];
  return s->scaling;
}

// Parses one residual block of plane c at plane location (x, y) and reconstructs it over the
// prediction already in s->pred.
static void Hevc_ResidualCoding(HevcSliceDecoder *s, u32 c, u32 x, u32 y, u32 log2, u32 mode) {
  u32 n = 1u << log2;
  i16 *coeffs = s->coeffs;
  b32 transform_skip = 0;
  if (s->pps->transform_skip_enabled_flag && !s->bypass && log2 <= s->pps->log2_max_transform_skip_block_size) {
    transform_skip = Hevc_Bin(s, c ? HevcCtx_TransformSkipFlagChroma : HevcCtx_TransformSkipFlagLuma);
  }
  // last_sig_coeff_x_prefix / y_prefix: truncated rice with contexts.
  u32 ctx_offset, ctx_shift;
  if (c == 0) {
    ctx_offset = 3 * (log2 - 2) + ((log2 - 1) >> 2);
    ctx_shift = (log2 + 1) >> 2;
  } else {
    ctx_offset = 15;
    ctx_shift = log2 - 2;
  }
  u32 c_max = (log2 << 1) - 1;
  u32 last_x_prefix = 0, last_y_prefix = 0;
  while (last_x_prefix < c_max && Hevc_Bin(s, HevcCtx_LastSigCoeffXPrefix + ctx_offset + (last_x_prefix >> ctx_shift))) {
    last_x_prefix += 1;
  }
  while (last_y_prefix < c_max && Hevc_Bin(s, HevcCtx_LastSigCoeffYPrefix + ctx_offset + (last_y_prefix >> ctx_shift))) {
    last_y_prefix += 1;
  }
  u32 last_x = last_x_prefix, last_y = last_y_prefix;
  if (last_x_prefix > 3) {
    u32 bits = (last_x_prefix >> 1) - 1;
    last_x = (1u << bits) * (2 + (last_x_prefix & 1)) + HEVC_CabacDecodeBypassBits(&s->ctx.cabac, bits);
  }
  if (last_y_prefix > 3) {
    u32 bits = (last_y_prefix >> 1) - 1;
    last_y = (1u << bits) * (2 + (last_y_prefix & 1)) + HEVC_CabacDecodeBypassBits(&s->ctx.cabac, bits);
  }
  u32 scan_idx = Hevc_ScanIdx(s, log2, c, mode);
  if (scan_idx == 2) {
    u32 t = last_x;
    last_x = last_y;
    last_y = t;
  }
  if (last_x >= n || last_y >= n) {
    Hevc_Fault(s, HevcDataFault_LastPosition);
    return;
  }
  u32 sb_log2 = log2 - 2;
  const u8 *sb_scan = hevc_scan_order[sb_log2][scan_idx];
  const u8 *pos_scan = hevc_scan_order[2][scan_idx];
  i32 last_sb = hevc_sig_ctx.inverse[sb_log2][scan_idx][(last_x >> 2) | ((last_y >> 2) << 3)];
  i32 last_pos = hevc_sig_ctx.inverse[2][scan_idx][(last_x & 3) | ((last_y & 3) << 3)];
  // Levels are scaled as they are placed (clause 8.6.3): m from the scaling list, or flat 16.
  const u8 *m = 0;
  i64 scale = 0, add = 0;
  i32 shift = 0;
  if (!s->bypass) {
    i32 qp = c == 0 ? s->qp_y : c == 1 ? s->qp_cb : s->qp_cr;
    if (s->sps->scaling_list_enabled_flag && !(transform_skip && n > 4)) m = Hevc_ScalingFactors(s, log2, c);
    shift = 8 + (i32)log2 - 5;
    scale = (i64)hevc_level_scale[qp % 6] << (qp / 6);
    add = 1ll << (shift - 1);
  }
  // The engine and contexts in locals for the block: through the slice record every context
  // byte stored would make the compiler reload the registers.
  HevcCabacState engine = s->ctx.cabac;
  HevcCabacState *e = &engine;
  u8 *contexts = s->ctx.contexts;
  u8 *sig_contexts = contexts + HevcCtx_SigCoeffFlag + (c ? 27 : 0);
  u8 *g1_contexts = contexts + HevcCtx_CoeffAbsLevelGreater1Flag + (c ? 16 : 0);
  u8 *g2_contexts = contexts + HevcCtx_CoeffAbsLevelGreater2Flag + (c ? 4 : 0);
  u8 *csbf_contexts = contexts + HevcCtx_CodedSubBlockFlag + (c ? 2 : 0);
  // The sig_coeff_flag offset of a sub-block other than the first (luma adds 3 for those).
  u32 sig_offset = c == 0 ? (log2 == 3 ? (scan_idx == 0 ? 9 : 15) : 21) : (log2 == 3 ? 9 : 12);
  b32 fault = 0;
  u32 rows = 0, cols = 0;  // the corner holding every placed coefficient
  u8 coded_sb[9][9] = {};  // one spare row and column: the flags right of and below the block
  u32 greater1_ctx_state = 1;  // greater1Ctx after the previous sub-block that had levels
  b32 first_sb_with_levels = 1;
  b32 sign_hiding = s->pps->sign_data_hiding_enabled_flag && !s->bypass;
  for (i32 i = last_sb; i >= 0; i -= 1) {
    u32 xs = sb_scan[i] & 15, ys = sb_scan[i] >> 4;
    b32 infer_dc = 0;
    u32 csbf = 1;
    u32 prev_csbf = coded_sb[ys][xs + 1] | (coded_sb[ys + 1][xs] << 1);
    if (i < last_sb && i > 0) {
      csbf = HEVC_CabacDecodeDecision(e, csbf_contexts + (prev_csbf != 0));
      infer_dc = 1;
    }
    coded_sb[ys][xs] = (u8)csbf;
    // sig_coeff_flag of each position, highest scan position first.
    u8 sig_pos[16];
    u32 sig_count = 0;
    i32 start = 15;
    if (i == last_sb) {
      start = last_pos - 1;
      sig_pos[sig_count++] = (u8)last_pos;
    }
    if (csbf) {
      const u8 *pattern;
      u32 offset;
      if (log2 == 2) {
        pattern = hevc_sig_ctx.block4[scan_idx];
        offset = 0;
      } else {
        pattern = hevc_sig_ctx.pattern[scan_idx][prev_csbf];
        offset = sig_offset + (c == 0 && i > 0 ? 3 : 0);
      }
      // Stored always, counted when significant: no branch on the flag.
      for (i32 p = start; p > 0; p -= 1) {
        u32 sig = HEVC_CabacDecodeDecision(e, sig_contexts + pattern[p] + offset);
        sig_pos[sig_count] = (u8)p;
        sig_count += sig;
        infer_dc &= sig ^ 1;
      }
      if (start >= 0) {
        if (infer_dc) {
          sig_pos[sig_count++] = 0;  // the DC of a coded sub-block whose other flags were all 0
        } else {
          // Position 0 of the first sub-block is the block's DC, context 0 at every size.
          u32 ctx = log2 == 2 ? pattern[0] : i == 0 ? 0 : pattern[0] + offset;
          if (HEVC_CabacDecodeDecision(e, sig_contexts + ctx)) sig_pos[sig_count++] = 0;
        }
      }
    }
    if (!sig_count) continue;
    // coeff_abs_level_greater1_flag for the first 8, greater2 for the first greater1.
    u32 ctx_set = (i == 0 || c > 0) ? 0 : 2;
    if (!first_sb_with_levels && greater1_ctx_state == 0) ctx_set += 1;
    first_sb_with_levels = 0;
    u32 greater1_ctx = 1;
    u8 g1[16] = {}, g2[16] = {};
    i32 first_g1 = -1;
    u32 flagged = Min(sig_count, 8u);
    for (u32 k = 0; k < flagged; k += 1) {
      g1[k] = (u8)HEVC_CabacDecodeDecision(e, g1_contexts + ctx_set * 4 + Min(greater1_ctx, 3u));
      if (g1[k]) {
        greater1_ctx = 0;
        if (first_g1 < 0) first_g1 = (i32)k;
      } else if (greater1_ctx > 0) {
        greater1_ctx += 1;
      }
    }
    greater1_ctx_state = greater1_ctx;
    if (first_g1 >= 0) g2[first_g1] = (u8)HEVC_CabacDecodeDecision(e, g2_contexts + ctx_set);
    b32 sign_hidden = sign_hiding && (sig_pos[0] - sig_pos[sig_count - 1] > 3);
    u32 sign_bits = sig_count - (sign_hidden ? 1 : 0);
    u32 signs = sign_bits ? HEVC_CabacDecodeBypassBits(e, sign_bits) << (32 - sign_bits) : 0;
    u32 rice = 0;
    i32 sum_abs = 0;
    for (u32 k = 0; k < sig_count; k += 1) {
      u32 base = 1 + g1[k] + g2[k];
      u32 threshold = k < 8 ? ((i32)k == first_g1 ? 3 : 2) : 1;
      u32 level = base;
      if (base == threshold) {
        level = base + Hevc_CoeffAbsLevelRemaining(e, rice, &fault);
        if (level > 3u * (1u << rice)) rice = Min(rice + 1, 4u);
      }
      if (fault) break;
      if (level > 32768) level = 32768;
      u32 p = sig_pos[k];
      u32 xc = (xs << 2) + (pos_scan[p] & 15), yc = (ys << 2) + (pos_scan[p] >> 4);
      i32 v = (i32)level;
      sum_abs += v;
      if (k < sign_bits && (signs >> (31 - k)) & 1) v = -v;
      if (sign_hidden && k == sig_count - 1 && (sum_abs & 1)) v = -v;
      v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
      if (!s->bypass) v = Hevc_LevelClip16(((i64)v * (m ? m[yc * n + xc] : 16) * scale + add) >> shift);
      coeffs[yc * n + xc] = (i16)v;
      rows = Max(rows, yc + 1);
      cols = Max(cols, xc + 1);
    }
    if (fault) break;
  }
  s->ctx.cabac = engine;
  if (fault) Hevc_Fault(s, HevcDataFault_Level);
  i16 *residual = s->residual;
  if (s->error) {
    // The buffer stays zero for the next block.
    for (u32 j = 0; j < rows; j += 1) MemoryZero(coeffs + j * n, cols * sizeof(i16));
    return;
  }
  if (s->bypass) {
    residual = coeffs;
  } else if (transform_skip) {
    u32 skip_shift = 5 + log2;
    for (u32 i = 0; i < n * n; i += 1) residual[i] = (i16)(((i32)coeffs[i] * (1 << skip_shift) + 2048) >> 12);
  } else {
    HEVC_InverseTransformAvx2(coeffs, residual, log2, rows, cols, c == 0 && log2 == 2);
  }
  Hevc_Store(s, c, x, y, log2, residual);
  for (u32 j = 0; j < rows; j += 1) MemoryZero(coeffs + j * n, cols * sizeof(i16));
}

// ---------------------------------------------------------------------------------------------
// Transform tree.

static u32 Hevc_ChromaModeAt(HevcSliceDecoder *s, u32 x0, u32 y0) {
  if (s->cat == 3 && s->intra_split) {
    u32 half = 1u << (s->cb_log2 - 1);
    u32 part = ((y0 - s->cb_y) >= half ? 2 : 0) + ((x0 - s->cb_x) >= half ? 1 : 0);
    return s->chroma_mode[part];
  }
  return s->chroma_mode[0];
}

// Predicts and reconstructs the chroma blocks of a transform unit at luma (x0, y0).
static void Hevc_ChromaBlocks(HevcSliceDecoder *s, u32 x0, u32 y0, u32 log2c, const u8 *cbf_cb, const u8 *cbf_cr,
                              u32 mode) {
  u32 xc = x0 >> s->shift_w, yc = y0 >> s->shift_h;
  u32 blocks = s->cat == 2 ? 2 : 1;
  for (u32 c = 1; c <= 2 && !s->error; c += 1) {
    const u8 *cbf = c == 1 ? cbf_cb : cbf_cr;
    for (u32 t = 0; t < blocks && !s->error; t += 1) {
      u32 yb = yc + (t << log2c);
      Hevc_Predict(s, c, xc, yb, log2c, mode);
      if (cbf[t]) {
        Hevc_ResidualCoding(s, c, xc, yb, log2c, mode);
      } else {
        Hevc_Store(s, c, xc, yb, log2c, 0);
      }
    }
  }
}

static void Hevc_TransformUnit(HevcSliceDecoder *s, u32 x0, u32 y0, u32 x_base, u32 y_base, u32 log2, u32 blk_idx,
                               u32 cbf_luma, const u8 *cbf_cb, const u8 *cbf_cr) {
  b32 chroma_any = cbf_cb[0] | cbf_cb[1] | cbf_cr[0] | cbf_cr[1];
  if ((cbf_luma || chroma_any) && s->pps->cu_qp_delta_enabled_flag && !s->qp_delta_coded) {
    u32 prefix = 0;
    while (prefix < 5 && Hevc_Bin(s, HevcCtx_CuQpDeltaAbs + (prefix > 0 ? 1 : 0))) prefix += 1;
    u32 value = prefix;
    if (prefix == 5) {
      // EG0 suffix.
      u32 k = 0;
      while (k < 32 && Hevc_Bypass(s)) k += 1;
      if (k >= 16) {
        Hevc_Fault(s, HevcDataFault_QpDelta);
        return;
      }
      value += ((1u << k) - 1) + HEVC_CabacDecodeBypassBits(&s->ctx.cabac, k);
    }
    i32 delta = (i32)value;
    if (value && Hevc_Bypass(s)) delta = -delta;
    // CuQpDeltaVal lies in -26..25 for 8-bit samples.
    if (delta < -26 || delta > 25) {
      Hevc_Fault(s, HevcDataFault_QpDelta);
      return;
    }
    s->qp_delta_coded = 1;
    s->cu_qp_delta = delta;
    Hevc_SetQpY(s);
  }
  u32 luma_mode = Hevc_InPicture(s, x0, y0) ? s->d->intra_mode[Hevc_Map(s, x0, y0)] : 1;
  Hevc_Predict(s, 0, x0, y0, log2, luma_mode);
  if (cbf_luma) {
    Hevc_ResidualCoding(s, 0, x0, y0, log2, luma_mode);
  } else {
    Hevc_Store(s, 0, x0, y0, log2, 0);
  }
  if (s->error) return;
  Hevc_FillMap(s, s->d->decoded, x0, y0, 1u << log2, 1);
  if (s->cat == 0) return;
  if (log2 > 2 || s->cat == 3) {
    u32 log2c = s->cat == 3 ? log2 : log2 - 1;
    Hevc_ChromaBlocks(s, x0, y0, log2c, cbf_cb, cbf_cr, Hevc_ChromaModeAt(s, x0, y0));
  } else if (blk_idx == 3) {
    Hevc_ChromaBlocks(s, x_base, y_base, 2, cbf_cb, cbf_cr, Hevc_ChromaModeAt(s, x_base, y_base));
  }
}

static void Hevc_TransformTree(HevcSliceDecoder *s, u32 x0, u32 y0, u32 x_base, u32 y_base, u32 log2, u32 depth,
                               u32 blk_idx, const u8 *parent_cb, const u8 *parent_cr) {
  if (s->error) return;
  const HevcSps *sps = s->sps;
  u32 split;
  if (log2 <= sps->log2_max_tb_size && log2 > sps->log2_min_tb_size && depth < s->max_trafo_depth &&
      !(s->intra_split && depth == 0)) {
    split = Hevc_Bin(s, HevcCtx_SplitTransformFlag + 5 - log2);
  } else {
    split = log2 > sps->log2_max_tb_size || (s->intra_split && depth == 0);
  }
  if (split && log2 <= 2) {
    Hevc_Fault(s, HevcDataFault_Partition);
    return;
  }
  u8 cbf_cb[2] = {0, 0}, cbf_cr[2] = {0, 0};
  if ((log2 > 2 && s->cat != 0) || s->cat == 3) {
    b32 two = s->cat == 2 && (!split || log2 == 3);
    if (depth == 0 || parent_cb[0]) {
      cbf_cb[0] = (u8)Hevc_Bin(s, HevcCtx_CbfChroma + depth);
      if (two) cbf_cb[1] = (u8)Hevc_Bin(s, HevcCtx_CbfChroma + depth);
    }
    if (depth == 0 || parent_cr[0]) {
      cbf_cr[0] = (u8)Hevc_Bin(s, HevcCtx_CbfChroma + depth);
      if (two) cbf_cr[1] = (u8)Hevc_Bin(s, HevcCtx_CbfChroma + depth);
    }
  } else if (s->cat != 0) {
    // 4x4 luma blocks of 4:2:0 and 4:2:2: the chroma block at the parent keeps its flags.
    cbf_cb[0] = parent_cb[0];
    cbf_cb[1] = parent_cb[1];
    cbf_cr[0] = parent_cr[0];
    cbf_cr[1] = parent_cr[1];
  }
  if (split) {
    u32 half = 1u << (log2 - 1);
    Hevc_TransformTree(s, x0, y0, x0, y0, log2 - 1, depth + 1, 0, cbf_cb, cbf_cr);
    Hevc_TransformTree(s, x0 + half, y0, x0, y0, log2 - 1, depth + 1, 1, cbf_cb, cbf_cr);
    Hevc_TransformTree(s, x0, y0 + half, x0, y0, log2 - 1, depth + 1, 2, cbf_cb, cbf_cr);
    Hevc_TransformTree(s, x0 + half, y0 + half, x0, y0, log2 - 1, depth + 1, 3, cbf_cb, cbf_cr);
    return;
  }
  u32 cbf_luma = Hevc_Bin(s, HevcCtx_CbfLuma + (depth == 0 ? 1 : 0));
  Hevc_TransformUnit(s, x0, y0, x_base, y_base, log2, blk_idx, cbf_luma, cbf_cb, cbf_cr);
}

// ---------------------------------------------------------------------------------------------
// Coding units.

static u32 Hevc_CandidateMode(HevcSliceDecoder *s, i32 x, i32 y) {
  if (x < 0 || y < 0 || !Hevc_InPicture(s, (u32)x, (u32)y)) return 1;
  // Blocks of the current coding unit count as available: they precede in z-scan order.
  b32 inside = (u32)x >= s->cb_x && (u32)y >= s->cb_y && (u32)x < s->cb_x + (1u << s->cb_log2) &&
               (u32)y < s->cb_y + (1u << s->cb_log2);
  if (!inside && !Hevc_Available(s, x, y)) return 1;
  return s->d->intra_mode[Hevc_Map(s, (u32)x, (u32)y)];
}

static u32 Hevc_LumaMode(HevcSliceDecoder *s, u32 x, u32 y, u32 prev_flag, u32 mpm_idx, u32 rem) {
  u32 a = Hevc_CandidateMode(s, (i32)x - 1, (i32)y);
  u32 b = 1;
  // Candidate B comes from the same CTB row only.
  if ((y & ((1u << s->ctb_log2) - 1)) != 0) b = Hevc_CandidateMode(s, (i32)x, (i32)y - 1);
  u32 cand[3];
  if (a == b) {
    if (a < 2) {
      cand[0] = 0;
      cand[1] = 1;
      cand[2] = 26;
    } else {
      cand[0] = a;
      cand[1] = 2 + ((a + 29) % 32);
      cand[2] = 2 + ((a - 2 + 1) % 32);
    }
  } else {
    cand[0] = a;
    cand[1] = b;
    cand[2] = (a != 0 && b != 0) ? 0 : (a != 1 && b != 1) ? 1 : 26;
  }
  if (prev_flag) return cand[mpm_idx];
  if (cand[0] > cand[1]) { u32 t = cand[0]; cand[0] = cand[1]; cand[1] = t; }
  if (cand[0] > cand[2]) { u32 t = cand[0]; cand[0] = cand[2]; cand[2] = t; }
  if (cand[1] > cand[2]) { u32 t = cand[1]; cand[1] = cand[2]; cand[2] = t; }
  u32 mode = rem;
  for (u32 i = 0; i < 3; i += 1) {
    if (mode >= cand[i]) mode += 1;
  }
  return mode;
}

static void Hevc_PcmSamples(HevcSliceDecoder *s, u32 x0, u32 y0, u32 log2) {
  HevcCabacState *cabac = &s->ctx.cabac;
  u64 start = HEVC_CabacAlignedPosition(cabac);
  const u8 *base = cabac->data;
  u64 size = cabac->size;
  u32 n = 1u << log2;
  u32 depth_y = s->sps->pcm_sample_bit_depth_luma, depth_c = s->sps->pcm_sample_bit_depth_chroma;
  u32 wc = s->cat ? n >> s->shift_w : 0, hc = s->cat ? n >> s->shift_h : 0;
  u64 bits = (u64)n * n * depth_y + 2ull * wc * hc * depth_c;
  if (start > size || (bits + 7) / 8 > size - start || depth_y == 0 || depth_y > 8 || (s->cat && (depth_c == 0 || depth_c > 8))) {
    Hevc_Fault(s, HevcDataFault_Pcm);
    return;
  }
  HevcBitReader r = HEVC_BitReaderMake(base + start, size - start);
  for (u32 c = 0; c < (s->cat ? 3u : 1u); c += 1) {
    u32 w = c ? wc : n, h = c ? hc : n, depth = c ? depth_c : depth_y;
    u32 xp = c ? x0 >> s->shift_w : x0, yp = c ? y0 >> s->shift_h : y0;
    u32 stride;
    u16 *plane = Hevc_Plane(s, c, &stride);
    u32 pw = Hevc_PlaneWidth(s, c), ph = Hevc_PlaneHeight(s, c);
    for (u32 j = 0; j < h; j += 1) {
      for (u32 i = 0; i < w; i += 1) {
        u32 v = HEVC_BitsRead(&r, depth) << (8 - depth);
        if (xp + i < pw && yp + j < ph) *HEVC_PlaneAt(plane, stride, xp + i, yp + j) = (u16)(v << 4);
      }
    }
  }
  u64 end = start + (bits + 7) / 8;
  HEVC_CabacStart(cabac, base + end, size - end);
  // The engine keeps addressing from the substream's start so aligned positions stay right.
  cabac->data = base;
  cabac->size = size;
  cabac->next += end;
}

static void Hevc_CodingUnit(HevcSliceDecoder *s, u32 x0, u32 y0, u32 log2, u32 depth) {
  const HevcSps *sps = s->sps;
  u32 size = 1u << log2;
  s->cb_x = x0;
  s->cb_y = y0;
  s->cb_log2 = log2;
  s->bypass = s->pps->transquant_bypass_enabled_flag ? Hevc_Bin(s, HevcCtx_CuTransquantBypassFlag) : 0;
  Hevc_SetQpY(s);
  u32 nxn = 0;
  if (log2 == s->min_cb_log2) nxn = !Hevc_Bin(s, HevcCtx_PartMode);
  if (nxn && log2 - 1 < sps->log2_min_tb_size) {
    Hevc_Fault(s, HevcDataFault_Partition);
    return;
  }
  u32 pcm = 0;
  if (!nxn && sps->pcm_enabled_flag && log2 >= sps->log2_min_pcm_cb_size && log2 <= sps->log2_max_pcm_cb_size) {
    pcm = HEVC_CabacDecodeTerminate(&s->ctx.cabac);
  }
  Hevc_FillMap(s, s->d->ct_depth, x0, y0, size, (u8)depth);
  if (pcm) {
    Hevc_FillMap(s, s->d->intra_mode, x0, y0, size, 1);
    Hevc_PcmSamples(s, x0, y0, log2);
    Hevc_FillMap(s, s->d->decoded, x0, y0, size, 1);
  } else {
    u32 parts = nxn ? 4 : 1;
    u32 pb_size = nxn ? size / 2 : size;
    u32 prev_flag[4], mpm_idx[4] = {}, rem[4] = {};
    for (u32 i = 0; i < parts; i += 1) prev_flag[i] = Hevc_Bin(s, HevcCtx_PrevIntraLumaPredFlag);
    u32 luma_mode[4];
    for (u32 i = 0; i < parts; i += 1) {
      if (prev_flag[i]) {
        mpm_idx[i] = Hevc_Bypass(s);
        if (mpm_idx[i]) mpm_idx[i] += Hevc_Bypass(s);
      } else {
        rem[i] = HEVC_CabacDecodeBypassBits(&s->ctx.cabac, 5);
      }
      u32 xp = x0 + (i & 1) * pb_size, yp = y0 + (i >> 1) * pb_size;
      luma_mode[i] = Hevc_LumaMode(s, xp, yp, prev_flag[i], mpm_idx[i], rem[i]);
      Hevc_FillMap(s, s->d->intra_mode, xp, yp, pb_size, (u8)luma_mode[i]);
    }
    u32 chroma_parts = s->cat == 3 ? parts : s->cat != 0 ? 1 : 0;
    for (u32 i = 0; i < chroma_parts; i += 1) {
      u32 syntax = 4;
      if (Hevc_Bin(s, HevcCtx_IntraChromaPredMode)) syntax = HEVC_CabacDecodeBypassBits(&s->ctx.cabac, 2);
      u32 luma = luma_mode[i];
      u32 mode = luma;
      if (syntax < 4) {
        static const u8 fixed[4] = {0, 26, 10, 1};
        mode = fixed[syntax] == luma ? 34 : fixed[syntax];
      }
      if (s->cat == 2) mode = hevc_chroma_422_mode[mode];
      s->chroma_mode[i] = (u8)mode;
    }
    s->intra_split = nxn;
    s->max_trafo_depth = sps->max_transform_hierarchy_depth_intra + nxn;
    static const u8 no_cbf[2] = {0, 0};
    Hevc_TransformTree(s, x0, y0, x0, y0, log2, 0, 0, no_cbf, no_cbf);
  }
  Hevc_FillMap(s, (u8 *)s->d->qp_y, x0, y0, size, (u8)(i8)s->qp_y);
  s->last_qp_y = s->qp_y;
}

static void Hevc_CodingQuadtree(HevcSliceDecoder *s, u32 x0, u32 y0, u32 log2, u32 depth) {
  if (s->error) return;
  u32 size = 1u << log2;
  u32 w = s->pic->width, h = s->pic->height;
  u32 split;
  if (x0 + size <= w && y0 + size <= h && log2 > s->min_cb_log2) {
    u32 ctx_inc = 0;
    if (Hevc_Available(s, (i32)x0 - 1, (i32)y0) && s->d->ct_depth[Hevc_Map(s, x0 - 1, y0)] > depth) ctx_inc += 1;
    if (Hevc_Available(s, (i32)x0, (i32)y0 - 1) && s->d->ct_depth[Hevc_Map(s, x0, y0 - 1)] > depth) ctx_inc += 1;
    split = Hevc_Bin(s, HevcCtx_SplitCuFlag + ctx_inc);
  } else {
    split = log2 > s->min_cb_log2;
  }
  if (log2 >= s->qg_log2) {
    // A new quantisation group: qPY_PRED from the left and above groups of the same CTB.
    s->qp_delta_coded = 0;
    s->cu_qp_delta = 0;
    u32 ctb_mask = (1u << s->ctb_log2) - 1;
    i32 prev = s->last_qp_y;
    i32 qa = (x0 & ctb_mask) && Hevc_InPicture(s, x0 - 1, y0) ? s->d->qp_y[Hevc_Map(s, x0 - 1, y0)] : prev;
    i32 qb = (y0 & ctb_mask) && Hevc_InPicture(s, x0, y0 - 1) ? s->d->qp_y[Hevc_Map(s, x0, y0 - 1)] : prev;
    s->qp_pred = (qa + qb + 1) >> 1;
  }
  if (split) {
    u32 half = size / 2;
    u32 x1 = x0 + half, y1 = y0 + half;
    Hevc_CodingQuadtree(s, x0, y0, log2 - 1, depth + 1);
    if (x1 < w) Hevc_CodingQuadtree(s, x1, y0, log2 - 1, depth + 1);
    if (y1 < h) Hevc_CodingQuadtree(s, x0, y1, log2 - 1, depth + 1);
    if (x1 < w && y1 < h) Hevc_CodingQuadtree(s, x1, y1, log2 - 1, depth + 1);
    return;
  }
  Hevc_CodingUnit(s, x0, y0, log2, depth);
}

// sao() of one CTB, read and dropped (clause 7.3.8.3).
static void Hevc_SkipSao(HevcSliceDecoder *s, u32 ctb_x, u32 ctb_y) {
  HevcDecoder *d = s->d;
  u32 rs = s->ctb_rs, width = s->pic->width_in_ctbs;
  u32 merge_left = 0, merge_up = 0;
  if (ctb_x > 0 && rs - 1 >= d->slice_addr_rs && d->tile_id[rs - 1] == d->tile_id[rs]) {
    merge_left = Hevc_Bin(s, HevcCtx_SaoMergeFlag);
  }
  if (ctb_y > 0 && !merge_left && rs - width >= d->slice_addr_rs && d->tile_id[rs - width] == d->tile_id[rs]) {
    merge_up = Hevc_Bin(s, HevcCtx_SaoMergeFlag);
  }
  if (merge_left || merge_up) return;
  u32 type = 0;
  for (u32 c = 0; c < (s->cat ? 3u : 1u); c += 1) {
    if (c == 0 ? !s->sh->slice_sao_luma_flag : !s->sh->slice_sao_chroma_flag) continue;
    if (c < 2) {
      type = Hevc_Bin(s, HevcCtx_SaoTypeIdx) ? (Hevc_Bypass(s) ? 2 : 1) : 0;
    }
    if (!type) continue;
    u32 abs[4];
    for (u32 i = 0; i < 4; i += 1) {
      abs[i] = 0;
      while (abs[i] < 7 && Hevc_Bypass(s)) abs[i] += 1;
    }
    if (type == 1) {
      for (u32 i = 0; i < 4; i += 1) {
        if (abs[i]) Hevc_Bypass(s);
      }
      HEVC_CabacDecodeBypassBits(&s->ctx.cabac, 5);
    } else if (c < 2) {
      HEVC_CabacDecodeBypassBits(&s->ctx.cabac, 2);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The CTU loop.

static u32 Hevc_TileColumnStart(const HevcDecoder *d, u32 ctb_x) {
  u32 i = 0;
  while (d->col_bd[i + 1] <= ctb_x) i += 1;
  return d->col_bd[i];
}

static u32 Hevc_TileRowStart(const HevcDecoder *d, u32 ctb_y) {
  u32 i = 0;
  while (d->row_bd[i + 1] <= ctb_y) i += 1;
  return d->row_bd[i];
}

// Starts the engine on substream k: at its entry point, or where the previous one ended when
// the header gave none.
static b32 Hevc_StartSubstream(HevcSliceDecoder *s, u32 k) {
  const HevcRbsp *rbsp = s->rbsp;
  u64 start;
  if (k <= s->sh->num_entry_point_offsets && k > 0 && s->entry_payload) {
    start = HEVC_RbspOffsetFromPayload(rbsp, s->entry_payload[k]);
  } else {
    u64 base = (u64)(s->ctx.cabac.data - rbsp->data);
    start = base + HEVC_CabacAlignedPosition(&s->ctx.cabac);
  }
  if (start >= rbsp->size) return 0;
  u64 end = rbsp->size;
  if (k < s->sh->num_entry_point_offsets && s->entry_payload) {
    end = Min(HEVC_RbspOffsetFromPayload(rbsp, s->entry_payload[k + 1]), rbsp->size);
    if (end <= start) return 0;
  }
  HEVC_CabacStart(&s->ctx.cabac, rbsp->data + start, end - start);
  s->substream_end = end;
  return 1;
}

// What lane 0 read from one slice segment NAL unit, shared with the lanes that decode its rows.
struct HevcSegment {
  HevcRbsp rbsp;
  HevcSliceHeader header;
  u64 *entry_payload;
};

// A slice decoder over the segment for the calling lane; its engine is not started.
static void Hevc_SliceDecoderInit(HevcSliceDecoder *s, HevcDecoder *d, const HevcSegment *segment) {
  HevcPicture *pic = d->picture;
  s->d = d;
  s->pic = pic;
  s->sps = &pic->sps;
  s->pps = &pic->pps;
  s->sh = &segment->header;
  s->rbsp = &segment->rbsp;
  s->entry_payload = segment->entry_payload;
  s->substream_end = segment->rbsp.size;
  s->cat = pic->sps.separate_colour_plane_flag ? 0 : pic->sps.chroma_format_idc;
  s->shift_w = (s->cat == 1 || s->cat == 2) ? 1 : 0;
  s->shift_h = s->cat == 1 ? 1 : 0;
  s->ctb_log2 = pic->sps.log2_ctb_size;
  s->min_cb_log2 = pic->sps.log2_min_cb_size;
  s->qg_log2 = s->ctb_log2 - Min(pic->pps.diff_cu_qp_delta_depth, s->ctb_log2);
  s->qp_y = segment->header.slice_qp;
  s->last_qp_y = segment->header.slice_qp;
  s->error = 0;
  s->fault = HevcDataFault_None;
  Hevc_UpdateChromaQp(s);
}

// One CTB at raster address rs (its SAO syntax and coding quadtree); 0 with s->error set when
// the data broke a bound or the substream's bytes ran out.
static b32 Hevc_DecodeCtb(HevcSliceDecoder *s, u32 rs) {
  HevcDecoder *d = s->d;
  u32 width = s->pic->width_in_ctbs;
  u32 ctb_x = rs % width, ctb_y = rs / width;
  s->ctb_rs = rs;
  d->ctb_slice[rs] = d->slice_addr_rs + 1;
  if (s->pic->planes_deferred) {
    // Grey first, so that what a fault leaves undecoded in the CTB is grey as in a filled picture.
    u32 size = s->pic->ctb_size;
    HEVC_PictureFillGrey(s->pic, ctb_x * size, ctb_y * size, Min((ctb_x + 1) * size, s->pic->width),
                         Min((ctb_y + 1) * size, s->pic->height));
  }
  if (s->sh->slice_sao_luma_flag || s->sh->slice_sao_chroma_flag) Hevc_SkipSao(s, ctb_x, ctb_y);
  Hevc_CodingQuadtree(s, ctb_x << s->ctb_log2, ctb_y << s->ctb_log2, s->ctb_log2, 0);
  // Past its own bytes the engine reads 0xFF: a substream that ran out ends the segment.
  HevcCabacState *cabac = &s->ctx.cabac;
  if (!s->error && cabac->next > cabac->size + 2) Hevc_Fault(s, HevcDataFault_Truncated);
  return !s->error;
}

static i32 Hevc_SegmentFail(HevcSliceDecoder *s, HevcDataFault fault) {
  s->d->data_fault = fault;
  s->d->failure = HevcDecodeFailure_Data;
  s->d->last_qp_y = s->last_qp_y;
  return 0;
}

// The CTUs of a segment in tile scan, one after the other, from the engine the header started.
static i32 Hevc_SegmentSerial(HevcSliceDecoder *s) {
  HevcDecoder *d = s->d;
  const HevcSliceHeader &header = *s->sh;
  const HevcPps *pps = s->pps;
  s->last_qp_y = d->last_qp_y;
  u32 width = s->pic->width_in_ctbs;
  u32 ctb_ts = d->rs_to_ts[header.slice_segment_address];
  u32 start_ts = ctb_ts;
  u32 substream = 0;
  for (;;) {
    if (ctb_ts >= d->ctb_count) return Hevc_SegmentFail(s, HevcDataFault_Truncated);
    u32 rs = d->ts_to_rs[ctb_ts];
    u32 ctb_x = rs % width, ctb_y = rs / width;
    u32 tile_x0 = Hevc_TileColumnStart(d, ctb_x), tile_y0 = Hevc_TileRowStart(d, ctb_y);
    s->ctb_rs = rs;
    if (d->cancel && ctb_x == tile_x0 && __atomic_load_n(d->cancel, __ATOMIC_ACQUIRE)) {
      d->failure = HevcDecodeFailure_Cancelled;
      return 0;
    }
    // Every CTB is decoded once: a slice segment over CTBs already decoded (one slice repeated
    // N times) would cost N pictures for the bytes of one slice.
    if (d->ctb_slice[rs] != 0) return Hevc_SegmentFail(s, HevcDataFault_Overlap);
    d->ctb_slice[rs] = d->slice_addr_rs + 1;
    b32 tile_start = ctb_x == tile_x0 && ctb_y == tile_y0;
    if (ctb_ts != start_ts && tile_start) {
      HEVC_CabacContextsInit(s->ctx.contexts, header.slice_qp);
      s->last_qp_y = header.slice_qp;
    } else if (pps->entropy_coding_sync_enabled_flag && ctb_x == tile_x0) {
      u32 ctb = 1u << s->ctb_log2;
      if (Hevc_Available(s, (i32)((ctb_x + 1) * ctb), (i32)ctb_y * (i32)ctb - (i32)ctb)) {
        for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) s->ctx.contexts[i] = d->wpp_contexts[i];
      } else if (ctb_ts != start_ts || !header.dependent_slice_segment_flag) {
        HEVC_CabacContextsInit(s->ctx.contexts, header.slice_qp);
      }
      s->last_qp_y = header.slice_qp;
    }
    if (!Hevc_DecodeCtb(s, rs)) return Hevc_SegmentFail(s, s->fault);
    d->ctbs_decoded += 1;
    HevcCabacState *cabac = &s->ctx.cabac;
    b32 ended = HEVC_CabacDecodeTerminate(cabac);
    if (pps->entropy_coding_sync_enabled_flag && (ctb_x == 1 || (rs > 1 && d->tile_id[rs - 2] != d->tile_id[rs])) &&
        ctb_x - tile_x0 <= 1) {
      for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) d->wpp_contexts[i] = s->ctx.contexts[i];
    }
    ctb_ts += 1;
    if (ended) break;
    if (ctb_ts >= d->ctb_count) return Hevc_SegmentFail(s, HevcDataFault_Truncated);
    u32 next_rs = d->ts_to_rs[ctb_ts];
    u32 next_x = next_rs % width;
    b32 new_tile = pps->tiles_enabled_flag && d->tile_id[next_rs] != d->tile_id[rs];
    b32 new_row = pps->entropy_coding_sync_enabled_flag && next_x == Hevc_TileColumnStart(d, next_x);
    if (new_tile || new_row) {
      HEVC_CabacDecodeTerminate(cabac);  // end_of_subset_one_bit
      substream += 1;
      if (!Hevc_StartSubstream(s, substream)) return Hevc_SegmentFail(s, HevcDataFault_EntryPoint);
    }
  }
  if (pps->dependent_slice_segments_enabled_flag) {
    for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) d->ds_contexts[i] = s->ctx.contexts[i];
  }
  d->last_qp_y = s->last_qp_y;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Wavefronts on the lanes: the CTB rows of a segment with entry points, each on the lane that
// claims it, two CTBs behind the row above (its CTB x + 1 is the last one that intra
// prediction and the context hand-over of row starts read). Anything a conforming stream does
// not do (a fault, a row ending early, a last row without end_of_slice_segment_flag) clears
// what the rows wrote and decodes the segment again in tile scan, so broken pictures come out
// as they do on one lane.

#define HEVC_ROW_STOPPED 0x80000000u
#define HEVC_ROW_SPIN_US 20

struct HevcWavefront {
  HevcSegment *segment;
  u32 first_row, row_count, width;
  LaneClaims claims;
  u32 *progress;  // per row: CTBs finished, HEVC_ROW_STOPPED added when it stopped early
  u32 sleepers;   // lanes asleep on some row's progress
  u8 *row_done;   // per row: ended as a conforming stream ends it
  u8 (*row_contexts)[HEVC_CONTEXT_COUNT];  // per row: after its CTB 1, for the row below
  u8 last_contexts[HEVC_CONTEXT_COUNT];    // the last row's at its end
  i32 last_qp_y;
  u32 ctbs_decoded;
  u32 cancelled;
};

// 1 once row k has finished `need` CTBs, 0 when it stopped early (rows below it then stop too:
// one lane would never have reached them).
static b32 Hevc_RowAwait(HevcWavefront *w, u32 k, u32 need) {
  u32 *word = &w->progress[k];
  u64 spin_end = 0;
  for (u32 polls = 1;; polls += 1) {
    u32 seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (seen & HEVC_ROW_STOPPED) return 0;
    if (seen >= need) return 1;
    _mm_pause();
    if ((polls & 63) != 0) continue;
    u64 now = OS_NowMicroseconds();
    if (!spin_end) spin_end = now + HEVC_ROW_SPIN_US;
    if (now < spin_end) continue;
    // The poster reads the sleeper count after it stores, and a sleeper counts itself before
    // it looks again, so a wake is never missed.
    __atomic_fetch_add(&w->sleepers, 1, __ATOMIC_SEQ_CST);
    seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (!(seen & HEVC_ROW_STOPPED) && seen < need) OS_AddressWait(word, seen);
    __atomic_fetch_sub(&w->sleepers, 1, __ATOMIC_SEQ_CST);
  }
}

static void Hevc_RowPost(HevcWavefront *w, u32 k, u32 value) {
  __atomic_store_n(&w->progress[k], value, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&w->sleepers, __ATOMIC_SEQ_CST) != 0) OS_AddressWakeAll(&w->progress[k]);
}

static void Hevc_WavefrontRow(HevcWavefront *w, HevcSliceDecoder *s, u32 k) {
  HevcDecoder *d = s->d;
  const HevcSliceHeader *header = &w->segment->header;
  u32 row = w->first_row + k, width = w->width;
  b32 last = k + 1 == w->row_count;
  b32 done = 0;
  u32 finished = 0;
  b32 go = k == 0 || Hevc_RowAwait(w, k - 1, Min(2u, width));
  if (go && d->cancel && __atomic_load_n(d->cancel, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&w->cancelled, 1, __ATOMIC_RELAXED);
    go = 0;
  }
  if (go) {
    const HevcRbsp *rbsp = &w->segment->rbsp;
    u64 start = k == 0 ? header->slice_data_offset : HEVC_RbspOffsetFromPayload(rbsp, w->segment->entry_payload[k]);
    // As the serial decoder bounds them: the first substream by the slice data's end (it starts
    // where the header left the engine), the others by the next entry point.
    u64 end = last || k == 0 ? rbsp->size
                             : Min(HEVC_RbspOffsetFromPayload(rbsp, w->segment->entry_payload[k + 1]), rbsp->size);
    go = start < end && end <= rbsp->size;
    if (go) HEVC_CabacStart(&s->ctx.cabac, rbsp->data + start, end - start);
  }
  if (go) {
    // Row k > 0 starts from row k - 1's contexts after its CTB 1, which lies in this slice.
    if (k > 0 && width >= 2) {
      for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) s->ctx.contexts[i] = w->row_contexts[k - 1][i];
    } else {
      HEVC_CabacContextsInit(s->ctx.contexts, header->slice_qp);
    }
    s->last_qp_y = header->slice_qp;
  }
  for (u32 x = 0; go && x < width; x += 1) {
    if (k > 0 && !Hevc_RowAwait(w, k - 1, Min(x + 2, width))) break;
    if (!Hevc_DecodeCtb(s, row * width + x)) break;
    finished += 1;
    b32 ended = HEVC_CabacDecodeTerminate(&s->ctx.cabac);
    if (x == 1) {
      for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) w->row_contexts[k][i] = s->ctx.contexts[i];
    }
    if (ended) {
      done = last;
      break;
    }
    if (x + 1 == width) {
      // The row's substream ends here: end_of_subset_one_bit, or the slice goes on past the
      // last entry point, which is the serial decoder's to follow.
      if (!last) {
        HEVC_CabacDecodeTerminate(&s->ctx.cabac);
        done = 1;
      }
      break;
    }
    Hevc_RowPost(w, k, finished);
  }
  if (done && last) {
    for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) w->last_contexts[i] = s->ctx.contexts[i];
    w->last_qp_y = s->last_qp_y;
  }
  w->row_done[k] = (u8)done;
  __atomic_fetch_add(&w->ctbs_decoded, finished, __ATOMIC_RELAXED);
  Hevc_RowPost(w, k, done ? finished : finished | HEVC_ROW_STOPPED);
}

// Lane 0 alone: whether a segment can go on the lanes, and its record. Only an independent
// segment that starts a CTB row, with an entry point per row and none of its rows decoded.
static HevcWavefront *Hevc_WavefrontPlan(HevcSliceDecoder *s, HevcSegment *segment, Arena *arena) {
  HevcDecoder *d = s->d;
  const HevcSliceHeader *header = &segment->header;
  const HevcPps *pps = s->pps;
  u32 width = s->pic->width_in_ctbs;
  if (LaneCount() < 2 || !pps->entropy_coding_sync_enabled_flag || pps->tiles_enabled_flag ||
      header->dependent_slice_segment_flag || header->num_entry_point_offsets == 0 || !segment->entry_payload ||
      width < 2 || header->slice_segment_address % width != 0) {
    return 0;
  }
  u32 first_row = header->slice_segment_address / width, rows = header->num_entry_point_offsets + 1;
  if ((u64)first_row + rows > s->pic->height_in_ctbs) return 0;
  for (u32 rs = first_row * width; rs < (first_row + rows) * width; rs += 1) {
    if (d->ctb_slice[rs] != 0) return 0;
  }
  HevcWavefront *w = PushStruct(arena, HevcWavefront);
  w->segment = segment;
  w->first_row = first_row;
  w->row_count = rows;
  w->width = width;
  w->progress = PushArray(arena, u32, rows);
  w->row_done = PushArray(arena, u8, rows);
  w->row_contexts = (u8(*)[HEVC_CONTEXT_COUNT])PushArray(arena, u8, (u64)rows * HEVC_CONTEXT_COUNT);
  if (!w->progress || !w->row_done || !w->row_contexts) return 0;
  return w;
}

// Grey again, and undecoded in the maps: the CTBs that the rows of w decoded.
static void Hevc_WavefrontUndo(HevcDecoder *d, HevcWavefront *w) {
  HevcPicture *pic = d->picture;
  u32 ctb = pic->ctb_size;
  for (u32 row = w->first_row; row < w->first_row + w->row_count; row += 1) {
    for (u32 x = 0; x < w->width; x += 1) {
      u32 rs = row * w->width + x;
      if (d->ctb_slice[rs] == 0) continue;
      d->ctb_slice[rs] = 0;
      u32 x0 = x * ctb, y0 = row * ctb;
      u32 x1 = Min(x0 + ctb, pic->width), y1 = Min(y0 + ctb, pic->height);
      for (u32 y = y0; y < y1; y += 4) {
        for (u32 xx = x0; xx < x1; xx += 4) d->decoded[(y >> 2) * d->width_in_4 + (xx >> 2)] = 0;
      }
      HEVC_PictureFillGrey(pic, x0, y0, x1, y1);
    }
  }
}

// Lane 0, after every lane has left the rows: the segment's outcome, or the serial decode.
static i32 Hevc_WavefrontFinish(HevcDecoder *d, HevcWavefront *w, HevcSliceDecoder *serial) {
  if (w->cancelled) {
    d->failure = HevcDecodeFailure_Cancelled;
    return 0;
  }
  b32 all_done = 1;
  for (u32 k = 0; k < w->row_count; k += 1) all_done &= w->row_done[k];
  if (!all_done) {
    Hevc_WavefrontUndo(d, w);
    return Hevc_SegmentSerial(serial);
  }
  d->ctbs_decoded += w->ctbs_decoded;
  d->last_qp_y = w->last_qp_y;
  // What the serial decoder leaves for a dependent segment that follows.
  for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) d->wpp_contexts[i] = w->row_contexts[w->row_count - 1][i];
  if (serial->pps->dependent_slice_segments_enabled_flag) {
    for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) d->ds_contexts[i] = w->last_contexts[i];
  }
  return 1;
}

// Lane 0 alone: the segment's RBSP and header, the serial decoder the header started, and the
// per-segment state of the decoder. 0 with failure set when the header was refused.
static i32 Hevc_SegmentBegin(HevcDecoder *d, const u8 *nal, u64 count, Arena *arena, HevcSegment **segment_out,
                             HevcSliceDecoder **serial_out) {
  HevcPicture *pic = d->picture;
  HevcSegment *segment = PushStruct(arena, HevcSegment);
  if (!segment || !HEVC_NalToRbsp(nal, count, arena, &segment->rbsp)) {
    d->failure = HevcDecodeFailure_Input;
    return 0;
  }
  HevcSliceDecoder *s = PushStruct(arena, HevcSliceDecoder);
  HevcBitReader reader = HEVC_BitReaderMake(segment->rbsp.data, segment->rbsp.size);
  u32 nal_type = (nal[0] >> 1) & 63;
  if (!s || !HEVC_ParseSliceHeader(pic, &reader, nal_type, arena, &segment->header, &s->ctx)) {
    d->failure = HevcDecodeFailure_Header;
    return 0;
  }
  const HevcSliceHeader &header = segment->header;
  if (header.num_entry_point_offsets && header.entry_point_offset_minus1) {
    segment->entry_payload = PushArrayNoZero(arena, u64, (u64)header.num_entry_point_offsets + 1);
    segment->entry_payload[0] = HEVC_PayloadOffsetFromRbsp(&segment->rbsp, header.slice_data_offset);
    for (u32 i = 0; i < header.num_entry_point_offsets; i += 1) {
      segment->entry_payload[i + 1] = segment->entry_payload[i] + (u64)header.entry_point_offset_minus1[i] + 1;
    }
  }
  if (!header.dependent_slice_segment_flag) {
    d->slice_addr_rs = header.slice_segment_address;
    d->last_qp_y = header.slice_qp;
  }
  Hevc_SliceDecoderInit(s, d, segment);
  if (header.dependent_slice_segment_flag) {
    HEVC_CabacStart(&s->ctx.cabac, segment->rbsp.data + header.slice_data_offset,
                    segment->rbsp.size - header.slice_data_offset);
    for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) s->ctx.contexts[i] = d->ds_contexts[i];
  }
  *segment_out = segment;
  *serial_out = s;
  return 1;
}

// Every lane of the group with the same arguments: lane 0 reads the segment and decodes it
// alone unless its rows can go on the lanes. The outcome (bit 0) and failure (bits 32..) reach
// every lane, which must not read the decoder's fields once lane 0 may have moved on.
static u64 Hevc_DecodeSegmentOnLanes(HevcDecoder *d, const u8 *nal, u64 count) {
  b32 lane0 = LaneIdx() == 0;
  i32 result = 0;
  HevcWavefront *w = 0;
  HevcSliceDecoder *serial = 0;
  TempArena scratch = ScratchBegin(&d->picture->arena, 1);
  if (lane0) {
    d->failure = HevcDecodeFailure_None;
    d->data_fault = HevcDataFault_None;
    HevcSegment *segment = 0;
    if (!scratch.arena) {
      d->failure = HevcDecodeFailure_Input;
    } else if (Hevc_SegmentBegin(d, nal, count, scratch.arena, &segment, &serial)) {
      w = Hevc_WavefrontPlan(serial, segment, scratch.arena);
      if (!w) result = Hevc_SegmentSerial(serial);
    }
  }
  w = (HevcWavefront *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)w);
  if (w) {
    TempArena rows = ScratchBegin(&d->picture->arena, 1);
    HevcSliceDecoder *s = rows.arena ? PushStruct(rows.arena, HevcSliceDecoder) : 0;
    u32 k;
    while (s && LaneClaimNext(&w->claims, w->row_count, &k)) {
      Hevc_SliceDecoderInit(s, d, w->segment);
      Hevc_WavefrontRow(w, s, k);
    }
    if (rows.arena) ScratchEnd(rows);
    LaneSync();
    if (lane0) {
      // A lane without scratch memory left rows unclaimed: lane 0 takes them in order.
      HevcSliceDecoder *s0 = PushStruct(scratch.arena, HevcSliceDecoder);
      while (LaneClaimNext(&w->claims, w->row_count, &k)) {
        Hevc_SliceDecoderInit(s0, d, w->segment);
        Hevc_WavefrontRow(w, s0, k);
      }
      result = Hevc_WavefrontFinish(d, w, serial);
    }
  }
  u64 word = lane0 ? ((u64)(result != 0) | ((u64)d->failure << 32)) : 0;
  word = LaneBroadcastU64(word);
  if (scratch.arena) ScratchEnd(scratch);
  return word;
}

i32 HEVC_DecodeSliceSegment(HevcDecoder *d, const u8 *nal, u64 count) {
  if (!d || !d->picture || !nal || count < 3) {
    if (d && LaneIdx() == 0) d->failure = HevcDecodeFailure_Input;
    return 0;
  }
  return (i32)(Hevc_DecodeSegmentOnLanes(d, nal, count) & 1);
}

i32 HEVC_DecodePictureUnits(HevcDecoder *d, const u8 *data, u64 count, u32 length_size) {
  if (!d || !data || !d->picture) return 0;
  u64 pos = 0;
  HevcNalUnit nal;
  i32 any = 0;
  while (HEVC_NextNalUnit(data, count, &pos, length_size, &nal)) {
    u32 type = HEVC_NalUnitType(nal);
    if (type != 1 && type != 19 && type != 20) continue;
    if (nal.size < 3) {
      if (LaneIdx() == 0) d->failure = HevcDecodeFailure_Input;
      continue;
    }
    u64 word = Hevc_DecodeSegmentOnLanes(d, nal.data, nal.size);
    if (word & 1) {
      any = 1;
    } else if ((word >> 32) == HevcDecodeFailure_Cancelled) {
      return 0;
    }
  }
  i32 outcome = 0;
  if (LaneIdx() == 0) {
    if (d->picture->planes_deferred) {
      // The CTBs that no segment started.
      HevcPicture *pic = d->picture;
      for (u32 rs = 0; rs < d->ctb_count; rs += 1) {
        if (d->ctb_slice[rs]) continue;
        u32 x0 = (rs % pic->width_in_ctbs) * pic->ctb_size, y0 = (rs / pic->width_in_ctbs) * pic->ctb_size;
        HEVC_PictureFillGrey(pic, x0, y0, Min(x0 + pic->ctb_size, pic->width), Min(y0 + pic->ctb_size, pic->height));
      }
    }
    outcome = any || d->ctbs_decoded > 0;
  }
  // Lane 0's outcome on every lane; the others never look at d past the last segment.
  return (i32)LaneBroadcastU64((u64)outcome);
}

// ---------------------------------------------------------------------------------------------
// Picture set-up.

i32 HEVC_DecoderInit(HevcDecoder *d, HevcPicture *picture, Arena *arena) {
  if (!d) return 0;
  MemoryZeroStruct(d);
  if (!picture || !picture->luma || !arena) {
    d->failure = HevcDecodeFailure_Input;
    return 0;
  }
  const HevcSps *sps = &picture->sps;
  const HevcPps *pps = &picture->pps;
  // Range-extension tools that are not built.
  if (sps->implicit_rdpcm_enabled_flag || sps->explicit_rdpcm_enabled_flag || sps->extended_precision_processing_flag ||
      sps->intra_smoothing_disabled_flag || sps->persistent_rice_adaptation_enabled_flag ||
      sps->cabac_bypass_alignment_enabled_flag || sps->transform_skip_rotation_enabled_flag ||
      sps->transform_skip_context_enabled_flag || sps->separate_colour_plane_flag ||
      pps->cross_component_prediction_enabled_flag || pps->chroma_qp_offset_list_enabled_flag ||
      pps->log2_max_transform_skip_block_size > 5 || sps->log2_min_tb_size < 2 || sps->log2_max_tb_size > 5 ||
      sps->log2_min_cb_size < 3 || sps->log2_min_cb_size > sps->log2_ctb_size) {
    d->failure = HevcDecodeFailure_Tool;
    return 0;
  }
  d->picture = picture;
  u32 wc = picture->width_in_ctbs, hc = picture->height_in_ctbs;
  d->ctb_count = wc * hc;
  d->width_in_4 = (picture->width + 3) / 4;
  d->height_in_4 = (picture->height + 3) / 4;
  u32 cols = pps->tiles_enabled_flag ? pps->num_tile_columns : 1;
  u32 rows = pps->tiles_enabled_flag ? pps->num_tile_rows : 1;
  if (cols == 0 || rows == 0 || cols > wc || rows > hc || cols > HEVC_MAX_TILE_SPLITS || rows > HEVC_MAX_TILE_SPLITS) {
    d->failure = HevcDecodeFailure_Tool;
    return 0;
  }
  for (u32 i = 0; i <= cols; i += 1) {
    if (!pps->tiles_enabled_flag || pps->uniform_spacing_flag || i == cols) {
      d->col_bd[i] = i * wc / cols;
    } else {
      d->col_bd[i] = i == 0 ? 0 : d->col_bd[i - 1] + pps->column_width_minus1[i - 1] + 1;
    }
  }
  for (u32 i = 0; i <= rows; i += 1) {
    if (!pps->tiles_enabled_flag || pps->uniform_spacing_flag || i == rows) {
      d->row_bd[i] = i * hc / rows;
    } else {
      d->row_bd[i] = i == 0 ? 0 : d->row_bd[i - 1] + pps->row_height_minus1[i - 1] + 1;
    }
  }
  for (u32 i = 0; i < cols; i += 1) {
    if (d->col_bd[i] >= d->col_bd[i + 1]) {
      d->failure = HevcDecodeFailure_Tool;
      return 0;
    }
  }
  for (u32 i = 0; i < rows; i += 1) {
    if (d->row_bd[i] >= d->row_bd[i + 1]) {
      d->failure = HevcDecodeFailure_Tool;
      return 0;
    }
  }
  u64 blocks = (u64)d->width_in_4 * d->height_in_4;
  d->rs_to_ts = PushArray(arena, u32, d->ctb_count);
  d->ts_to_rs = PushArray(arena, u32, d->ctb_count);
  d->tile_id = PushArray(arena, u16, d->ctb_count);
  d->ctb_slice = PushArray(arena, u32, d->ctb_count);
  d->decoded = PushArray(arena, u8, blocks);
  d->intra_mode = PushArray(arena, u8, blocks);
  d->ct_depth = PushArray(arena, u8, blocks);
  d->qp_y = PushArray(arena, i8, blocks);
  if (!d->rs_to_ts || !d->ts_to_rs || !d->tile_id || !d->ctb_slice || !d->decoded || !d->intra_mode || !d->ct_depth ||
      !d->qp_y) {
    d->failure = HevcDecodeFailure_Input;
    return 0;
  }
  // CtbAddrRsToTs and TileId (clause 6.5.1).
  for (u32 rs = 0; rs < d->ctb_count; rs += 1) {
    u32 tb_x = rs % wc, tb_y = rs / wc;
    u32 tile_x = 0, tile_y = 0;
    for (u32 i = 0; i < cols; i += 1) {
      if (tb_x >= d->col_bd[i]) tile_x = i;
    }
    for (u32 j = 0; j < rows; j += 1) {
      if (tb_y >= d->row_bd[j]) tile_y = j;
    }
    u32 v = 0;
    for (u32 i = 0; i < tile_x; i += 1) v += (d->row_bd[tile_y + 1] - d->row_bd[tile_y]) * (d->col_bd[i + 1] - d->col_bd[i]);
    for (u32 j = 0; j < tile_y; j += 1) v += wc * (d->row_bd[j + 1] - d->row_bd[j]);
    v += (tb_y - d->row_bd[tile_y]) * (d->col_bd[tile_x + 1] - d->col_bd[tile_x]) + tb_x - d->col_bd[tile_x];
    d->rs_to_ts[rs] = v;
    d->ts_to_rs[v] = rs;
    d->tile_id[rs] = (u16)(tile_y * cols + tile_x);
  }
  return 1;
}
