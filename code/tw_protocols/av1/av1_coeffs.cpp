#include "tw_protocols/av1/av1_coeffs.h"

#include <immintrin.h>

#include "tw_protocols/av1/av1_cdf.h"
#include "tw_protocols/av1/av1_dequant.h"
#include "tw_protocols/av1/av1_symbol.h"
#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"

namespace {

// Levels read so far, in the layout of the scan positions (row-major, adjusted width).
constexpr u32 kLevelCap = 255;

}  // namespace

u32 AV1_TxSizeContext(u32 tx_size) {
  return (AV1_Tx_Size_Sqr[tx_size] + AV1_Tx_Size_Sqr_Up[tx_size] + 1) >> 1;
}

u32 AV1_IntraTxSet(u32 tx_size, u32 reduced_tx_set) {
  u32 sqr_up = AV1_Tx_Size_Sqr_Up[tx_size];
  if (sqr_up >= (u32)AV1_TX_32X32) return 0;
  if (reduced_tx_set) return AV1_TX_SET_INTRA_2;
  if (AV1_Tx_Size_Sqr[tx_size] == (u32)AV1_TX_16X16) return AV1_TX_SET_INTRA_2;
  return AV1_TX_SET_INTRA_1;
}

u32 AV1_InterTxSet(u32 tx_size, u32 reduced_tx_set) {
  u32 sqr_up = AV1_Tx_Size_Sqr_Up[tx_size];
  if (sqr_up > (u32)AV1_TX_32X32) return 0;
  if (reduced_tx_set || sqr_up == (u32)AV1_TX_32X32) return AV1_TX_SET_INTER_3;
  if (AV1_Tx_Size_Sqr[tx_size] == (u32)AV1_TX_16X16) return AV1_TX_SET_INTER_2;
  return AV1_TX_SET_INTER_1;
}

u32 AV1_TxClass(u32 tx_type) {
  if (tx_type == (u32)AV1_V_DCT || tx_type == (u32)AV1_V_ADST || tx_type == (u32)AV1_V_FLIPADST)
    return AV1_TX_CLASS_VERT;
  if (tx_type == (u32)AV1_H_DCT || tx_type == (u32)AV1_H_ADST || tx_type == (u32)AV1_H_FLIPADST)
    return AV1_TX_CLASS_HORIZ;
  return AV1_TX_CLASS_2D;
}

// A scan table: the small sizes' tables hold bytes, the larger ones 16-bit positions.
struct Av1Scan {
  const u8 *narrow;
  const u16 *wide;
  u32 count;
  u32 At(u32 i) const { return narrow ? narrow[i] : wide[i]; }
};

static Av1Scan Av1_Narrow(const u8 *scan, u32 n) { return Av1Scan{scan, nullptr, n}; }
static Av1Scan Av1_Wide(const u16 *scan, u32 n) { return Av1Scan{nullptr, scan, n}; }
template <typename T>
static Av1Scan Av1_ScanTable(const T *scan, u32 n);
template <>
Av1Scan Av1_ScanTable<u8>(const u8 *scan, u32 n) { return Av1_Narrow(scan, n); }
template <>
Av1Scan Av1_ScanTable<u16>(const u16 *scan, u32 n) { return Av1_Wide(scan, n); }

static Av1Scan Av1_ScanOf(u32 tx_size, u32 tx_type) {
  if (tx_size == (u32)AV1_TX_16X64) return Av1_ScanTable(AV1_Default_Scan_16x32, 512);
  if (tx_size == (u32)AV1_TX_64X16) return Av1_ScanTable(AV1_Default_Scan_32x16, 512);
  if (AV1_Tx_Size_Sqr_Up[tx_size] == (u32)AV1_TX_64X64) return Av1_ScanTable(AV1_Default_Scan_32x32, 1024);
  u32 cls = tx_type == (u32)AV1_IDTX ? (u32)AV1_TX_CLASS_2D : AV1_TxClass(tx_type);
  // Row-preferring (vertical class) types take the Mrow scans, column-preferring the Mcol.
  switch ((i32)tx_size) {
#define AV1_SCAN_CASE(TX, NAME, N)                                                              \
  case TX:                                                                                      \
    if (cls == (u32)AV1_TX_CLASS_VERT) return Av1_ScanTable(AV1_Mrow_Scan_##NAME, N);           \
    if (cls == (u32)AV1_TX_CLASS_HORIZ) return Av1_ScanTable(AV1_Mcol_Scan_##NAME, N);          \
    return Av1_ScanTable(AV1_Default_Scan_##NAME, N);
    AV1_SCAN_CASE(AV1_TX_4X4, 4x4, 16)
    AV1_SCAN_CASE(AV1_TX_8X8, 8x8, 64)
    AV1_SCAN_CASE(AV1_TX_16X16, 16x16, 256)
    AV1_SCAN_CASE(AV1_TX_4X8, 4x8, 32)
    AV1_SCAN_CASE(AV1_TX_8X4, 8x4, 32)
    AV1_SCAN_CASE(AV1_TX_8X16, 8x16, 128)
    AV1_SCAN_CASE(AV1_TX_16X8, 16x8, 128)
    AV1_SCAN_CASE(AV1_TX_4X16, 4x16, 64)
    AV1_SCAN_CASE(AV1_TX_16X4, 16x4, 64)
#undef AV1_SCAN_CASE
    // One-dimensional types are never allowed at these sizes (the intra sets).
    case AV1_TX_32X32:
      return Av1_ScanTable(AV1_Default_Scan_32x32, 1024);
    case AV1_TX_16X32:
      return Av1_ScanTable(AV1_Default_Scan_16x32, 512);
    case AV1_TX_32X16:
      return Av1_ScanTable(AV1_Default_Scan_32x16, 512);
    case AV1_TX_8X32:
      return Av1_ScanTable(AV1_Default_Scan_8x32, 256);
    case AV1_TX_32X8:
      return Av1_ScanTable(AV1_Default_Scan_32x8, 256);
    default:
      InvalidPath;
  }
  return Av1_ScanTable(AV1_Default_Scan_4x4, 16);
}

void AV1_GetScan(u16 *out, u32 tx_size, u32 tx_type) {
  Av1Scan scan = Av1_ScanOf(tx_size, tx_type);
  for (u32 i = 0; i < scan.count; i += 1) out[i] = (u16)scan.At(i);
}

// How many of a transform block's n 4x4 columns (or rows) from `at` lie before the plane's
// edge `limit`: the context arrays are read and written over those only.
static inline u32 Av1_UnitsInside(i32 at, i32 n, i32 limit) { return (u32)Max(0, Min(n, limit - at)); }

u32 AV1_TxbSkipContext(const Av1CoeffContext *ctx, const Av1CoeffBlock *b) {
  u32 p = b->plane;
  u32 w = AV1_Tx_Width[b->tx_size], h = AV1_Tx_Height[b->tx_size];
  u32 cols = Av1_UnitsInside(b->x4, (i32)(w >> 2), ctx->max_x4[p]);
  u32 rows = Av1_UnitsInside(b->y4, (i32)(h >> 2), ctx->max_y4[p]);
  const u8 *above_level = ctx->above_level[p] + b->x4, *left_level = ctx->left_level[p] + b->y4;
  if (p == 0) {
    if (b->block_w == w && b->block_h == h) return 0;
    u32 top = 0, left = 0;
    for (u32 k = 0; k < cols; k += 1) top = Max(top, (u32)above_level[k]);
    for (u32 k = 0; k < rows; k += 1) left = Max(left, (u32)left_level[k]);
    if (top == 0 && left == 0) return 1;
    if (top == 0 || left == 0) return 2 + (Max(top, left) > 3);
    if (Max(top, left) <= 3) return 4;
    if (Min(top, left) <= 3) return 5;
    return 6;
  }
  const u8 *above_dc = ctx->above_dc[p] + b->x4, *left_dc = ctx->left_dc[p] + b->y4;
  u32 above = 0, left = 0;
  for (u32 k = 0; k < cols; k += 1) above |= above_level[k] | above_dc[k];
  for (u32 k = 0; k < rows; k += 1) left |= left_level[k] | left_dc[k];
  u32 c = 7 + (above != 0) + (left != 0);
  if (b->block_w * b->block_h > w * h) c += 3;
  return c;
}

u32 AV1_DcSignContext(const Av1CoeffContext *ctx, const Av1CoeffBlock *b) {
  u32 p = b->plane;
  u32 cols = Av1_UnitsInside(b->x4, AV1_Tx_Width[b->tx_size] >> 2, ctx->max_x4[p]);
  u32 rows = Av1_UnitsInside(b->y4, AV1_Tx_Height[b->tx_size] >> 2, ctx->max_y4[p]);
  const u8 *above_dc = ctx->above_dc[p] + b->x4, *left_dc = ctx->left_dc[p] + b->y4;
  i32 sign = 0;
  for (u32 k = 0; k < cols; k += 1) sign += (above_dc[k] == 2) - (above_dc[k] == 1);
  for (u32 k = 0; k < rows; k += 1) sign += (left_dc[k] == 2) - (left_dc[k] == 1);
  return sign < 0 ? 1 : (sign > 0 ? 2 : 0);
}

u32 AV1_CoeffBaseEobContext(u32 tx_size, u32 c) {
  u32 adj = AV1_Adjusted_Tx_Size[tx_size];
  u32 area = (u32)AV1_Tx_Height[adj] << AV1_Tx_Width_Log2[adj];
  if (c == 0) return 0;
  if (c <= area / 8) return 1;
  if (c <= area / 4) return 2;
  return 3;
}

u32 AV1_CoeffBaseContext(u32 tx_size, u32 tx_class, u32 pos, const u8 *levels) {
  u32 adj = AV1_Adjusted_Tx_Size[tx_size];
  u32 bwl = AV1_Tx_Width_Log2[adj];
  i32 width = 1 << bwl, height = AV1_Tx_Height[adj];
  i32 row = (i32)(pos >> bwl), col = (i32)pos - (row << bwl);
  u32 mag = 0;
  for (u32 idx = 0; idx < 5; idx += 1) {
    i32 r = row + AV1_Sig_Ref_Diff_Offset[tx_class][idx][0];
    i32 c = col + AV1_Sig_Ref_Diff_Offset[tx_class][idx][1];
    if (r >= 0 && c >= 0 && r < height && c < width) mag += Min((u32)levels[(r << bwl) + c], 3u);
  }
  u32 ctx = Min((mag + 1) >> 1, 4u);
  if (tx_class == (u32)AV1_TX_CLASS_2D) {
    if (row == 0 && col == 0) return 0;
    return ctx + AV1_Coeff_Base_Ctx_Offset[tx_size][Min(row, 4)][Min(col, 4)];
  }
  i32 idx = tx_class == (u32)AV1_TX_CLASS_VERT ? row : col;
  return ctx + AV1_Coeff_Base_Pos_Ctx_Offset[Min(idx, 2)];
}

// The coefficient's range context from the capped sum of its neighbours' levels: by the sum,
// and whether the position lies near the block's start for its class.
static inline u32 Av1_BrContextFromMag(u32 mag, u32 tx_class, u32 pos, i32 row, i32 col) {
  mag = Min((mag + 1) >> 1, 6u);
  if (pos == 0) return mag;
  b32 near;
  if (tx_class == (u32)AV1_TX_CLASS_2D)
    near = row < 2 && col < 2;
  else if (tx_class == (u32)AV1_TX_CLASS_HORIZ)
    near = col == 0;
  else
    near = row == 0;
  return mag + (near ? 7 : 14);
}

u32 AV1_CoeffBrContext(u32 tx_size, u32 tx_class, u32 pos, const u8 *levels) {
  u32 adj = AV1_Adjusted_Tx_Size[tx_size];
  u32 bwl = AV1_Tx_Width_Log2[adj];
  i32 txw = AV1_Tx_Width[adj], txh = AV1_Tx_Height[adj];
  i32 row = (i32)(pos >> bwl), col = (i32)pos - (row << bwl);
  u32 mag = 0;
  for (u32 idx = 0; idx < 3; idx += 1) {
    i32 r = row + AV1_Mag_Ref_Offset_With_Tx_Class[tx_class][idx][0];
    i32 c = col + AV1_Mag_Ref_Offset_With_Tx_Class[tx_class][idx][1];
    if (r >= 0 && c >= 0 && r < txh && c < (1 << bwl))
      mag += Min((u32)levels[r * txw + c], (u32)(AV1_COEFF_BASE_RANGE + AV1_NUM_BASE_LEVELS + 1));
  }
  return Av1_BrContextFromMag(mag, tx_class, pos, row, col);
}

// The decoding loop's forms of the two contexts: map entries (AV1_LevelMapEntry) laid out with
// AV1_LEVEL_PAD zero columns right of each row and AV1_LEVEL_PAD zero rows below, so the
// neighbours (all right of or below the position) need no bounds checks. The range context's
// three neighbours are the first three of the base context's five in every class.
//
// The five entries' sum carries the capped levels' sum from bit 6 up. Their low parts (at most
// 5 x 15) carry into it only when all five levels are over 3, when the context is 4 either way.
static inline u32 Av1_BaseMagContext(u32 sum5) { return Min(((sum5 >> 6) + 1) >> 1, 4u); }

// The three entries' low parts sum to at most 45: no carry.
static inline u32 Av1_BrMag(u32 sum3) { return sum3 & 63; }

static inline u32 Av1_BaseContextPadded(u32 tx_size, u32 tx_class, u32 bwl, u32 pos, const u8 *levels) {
  u32 stride = (1u << bwl) + AV1_LEVEL_PAD;
  u32 row = pos >> bwl, col = pos & ((1u << bwl) - 1);
  const u8 *at = levels + row * stride + col;
  u32 sum = 0;
  for (u32 idx = 0; idx < 5; idx += 1)
    sum += at[AV1_Sig_Ref_Diff_Offset[tx_class][idx][0] * stride + AV1_Sig_Ref_Diff_Offset[tx_class][idx][1]];
  u32 ctx = Av1_BaseMagContext(sum);
  if (tx_class == (u32)AV1_TX_CLASS_2D) {
    if (pos == 0) return 0;
    return ctx + AV1_Coeff_Base_Ctx_Offset[tx_size][Min(row, 4u)][Min(col, 4u)];
  }
  u32 idx = tx_class == (u32)AV1_TX_CLASS_VERT ? row : col;
  return ctx + AV1_Coeff_Base_Pos_Ctx_Offset[Min(idx, 2u)];
}

static inline u32 Av1_BrContextPadded(u32 tx_class, u32 bwl, u32 pos, const u8 *levels) {
  u32 stride = (1u << bwl) + AV1_LEVEL_PAD;
  u32 row = pos >> bwl, col = pos & ((1u << bwl) - 1);
  const u8 *at = levels + row * stride + col;
  u32 sum = 0;
  for (u32 idx = 0; idx < 3; idx += 1)
    sum += at[AV1_Mag_Ref_Offset_With_Tx_Class[tx_class][idx][0] * stride +
              AV1_Mag_Ref_Offset_With_Tx_Class[tx_class][idx][1]];
  return Av1_BrContextFromMag(Av1_BrMag(sum), tx_class, pos, row, col);
}

u32 AV1_CoeffBaseContextPadded(u32 tx_size, u32 tx_class, u32 pos, const u8 *padded_levels) {
  return Av1_BaseContextPadded(tx_size, tx_class, AV1_Tx_Width_Log2[AV1_Adjusted_Tx_Size[tx_size]], pos,
                               padded_levels);
}

u32 AV1_CoeffBrContextPadded(u32 tx_size, u32 tx_class, u32 pos, const u8 *padded_levels) {
  return Av1_BrContextPadded(tx_class, AV1_Tx_Width_Log2[AV1_Adjusted_Tx_Size[tx_size]], pos, padded_levels);
}

static void SetContexts(Av1CoeffContext *ctx, const Av1CoeffBlock *b, u8 level, u8 dc) {
  u32 p = b->plane;
  u32 cols = Av1_UnitsInside(b->x4, AV1_Tx_Width[b->tx_size] >> 2, ctx->max_x4[p]);
  u32 rows = Av1_UnitsInside(b->y4, AV1_Tx_Height[b->tx_size] >> 2, ctx->max_y4[p]);
  AV1_FillBytes(ctx->above_level[p] + b->x4, level, cols);
  AV1_FillBytes(ctx->above_dc[p] + b->x4, dc, cols);
  AV1_FillBytes(ctx->left_level[p] + b->y4, level, rows);
  AV1_FillBytes(ctx->left_dc[p] + b->y4, dc, rows);
}

// What the level and sign loops of one transform block share.
struct Av1LevelPass {
  Av1SymbolDecoder *d;
  u16 (*base_cdfs)[4];
  u16 (*br_cdfs)[4];
  u16 *base_eob_cdf;  // of the end-of-block position's context
  const u8 (*base_ctx_offset)[5];  // AV1_Coeff_Base_Ctx_Offset of the transform size
  u32 bwl, eob;
  u8 *levels;  // padded: stride (1 << bwl) + AV1_LEVEL_PAD, zeros right of and below the block
  // The scan positions of the non-zero levels in forward scan order: nonzero[nonzero_first ..
  // eob), filled from the back by the level loop.
  u16 *nonzero;
  u32 nonzero_first;
};

// A level of 3 or more: up to four range symbols, of the context from sum3, the sum of the
// three neighbours' map entries.
template <u32 kClass>
static AV1_INLINE u32 Av1_ReadRangeLevel(Av1SymbolDecoder *d, u16 (*br_cdfs)[4], u32 sum3, u32 pos, u32 row, u32 col) {
  u32 ctx = Min((Av1_BrMag(sum3) + 1) >> 1, 6u);
  if (pos != 0) {
    b32 near = kClass == (u32)AV1_TX_CLASS_2D ? (row < 2 && col < 2)
                                              : (kClass == (u32)AV1_TX_CLASS_HORIZ ? col == 0 : row == 0);
    ctx += near ? 7 : 14;
  }
  return AV1_ReadCoeffBaseRange(d, br_cdfs[ctx]);
}

// Levels in reverse scan order, up to 15, into the padded map. The neighbours' offsets in the
// map are fixed for the block, so each context is five loads and adds; kClass is the transform
// class, whose position offsets are constants.
template <typename ScanT, u32 kClass>
static void Av1_ReadLevels(Av1LevelPass *pass, const ScanT *scan) {
  // The decoder in a local record whose address is never taken, so its fields live in
  // registers across the level stores (byte stores may alias anything reached by pointer).
  Av1SymbolDecoder local = *pass->d;
  Av1SymbolDecoder *d = &local;
  u16 *nonzero = pass->nonzero;
  u32 bwl = pass->bwl, mask = (1u << bwl) - 1;
  u32 stride = (1u << bwl) + AV1_LEVEL_PAD;
  i32 off[5];
  for (u32 i = 0; i < 5; i += 1)
    off[i] = AV1_Sig_Ref_Diff_Offset[kClass][i][0] * (i32)stride + AV1_Sig_Ref_Diff_Offset[kClass][i][1];
  u8 *levels = pass->levels;
  u16 (*base_cdfs)[4] = pass->base_cdfs;
  u16 (*br_cdfs)[4] = pass->br_cdfs;
  const u8 (*base_ctx_offset)[5] = pass->base_ctx_offset;

  // The end of block: a level of at least 1 from a CDF of its own; nothing after it in the
  // scan, so its neighbours are all zero.
  u32 c = pass->eob - 1;
  {
    u32 pos = scan[c];
    u32 row = pos >> bwl, col = pos & mask;
    u32 level = AV1_ReadSymbolInline(d, pass->base_eob_cdf, 3) + 1;
    if (level > (u32)AV1_NUM_BASE_LEVELS) level = Av1_ReadRangeLevel<kClass>(d, br_cdfs, 0, pos, row, col);
    levels[pos + row * AV1_LEVEL_PAD] = AV1_LevelMapEntry(level);
    nonzero[c] = (u16)pos;
  }
  u32 nonzero_first = c;
  while (c > 0) {
    c -= 1;
    u32 pos = scan[c];
    u32 row = pos >> bwl, col = pos & mask;
    u8 *at = levels + pos + row * AV1_LEVEL_PAD;
    u32 sum3 = (u32)at[off[0]] + at[off[1]] + at[off[2]];
    u32 ctx = Av1_BaseMagContext(sum3 + at[off[3]] + at[off[4]]);
    if (kClass == (u32)AV1_TX_CLASS_2D)
      ctx = pos == 0 ? 0 : ctx + base_ctx_offset[Min(row, 4u)][Min(col, 4u)];
    else
      ctx += AV1_Coeff_Base_Pos_Ctx_Offset[Min(kClass == (u32)AV1_TX_CLASS_VERT ? row : col, 2u)];
    u32 level = AV1_ReadSymbolInline(d, base_cdfs[ctx], 4);
    u32 entry = level * 65;  // AV1_LevelMapEntry below 4
    if (level > (u32)AV1_NUM_BASE_LEVELS) {
      level = Av1_ReadRangeLevel<kClass>(d, br_cdfs, sum3, pos, row, col);
      entry = AV1_LevelMapEntry(level);
    }
    *at = (u8)entry;
    // Written always, kept only for a non-zero level: no branch on the level.
    nonzero[nonzero_first - 1] = (u16)pos;
    nonzero_first -= level != 0;
  }
  *pass->d = local;
  pass->nonzero_first = nonzero_first;
}

template <typename ScanT, u32 kClass>
static void Av1_ReadLevelsOfScan(Av1LevelPass *pass, const void *scan) {
  Av1_ReadLevels<ScanT, kClass>(pass, (const ScanT *)scan);
}

// A Golomb remainder read on a copy of the sign loop's decoder: handing the loop's own record
// out by address would keep its fields in memory across the whole loop.
struct Av1GolombRead {
  Av1SymbolDecoder d;
  u32 value;
};
static __attribute__((noinline)) Av1GolombRead Av1_ReadGolombOn(Av1SymbolDecoder d) {
  u32 value = AV1_ReadGolomb(&d);
  return Av1GolombRead{d, value};
}

// Signs, Golomb remainders and dequantisation of the non-zero levels in forward scan order;
// the standard's culLevel and DC category for the contexts. Position 0 is first in every scan,
// so the DC coefficient, when non-zero, is the list's first.
static void Av1_ReadSigns(const Av1LevelPass *pass, Av1Cdfs *cdfs, const Av1CoeffContext *ctx,
                          const Av1CoeffBlock *b, i32 *coeffs, u32 *cul_level_out, u8 *dc_category_out,
                          u32 *written_end_out, Av1CoeffReach *reach_out) {
  Av1SymbolDecoder local = *pass->d;
  Av1SymbolDecoder *d = &local;
  u32 bwl = pass->bwl;
  u32 plane = b->plane, ptype = plane > 0;
  u32 dq_shift = AV1_DequantShift(b->tx_size);
  u32 ac_step = b->quantizer->ac[plane];
  // The level sum is capped once at the end (every term is at most 2^20, 1024 of them fit 32
  // bits); the positions' OR gives both the columns' and the rows' OR. Fewer values carried
  // through the loop keep them all in registers.
  u32 level_sum = 0;
  u8 dc_category = 0;
  u32 max_pos = 0, pos_bits = 0;
  u32 i = pass->nonzero_first;
  if (i < pass->eob && pass->nonzero[i] == 0) {
    u64 level = pass->levels[0] & 63;
    pass->levels[0] = 0;
    u32 sign = AV1_ReadBoolAdaptInline(d, cdfs->dc_sign[ptype][AV1_DcSignContext(ctx, b)]);
    if (level > (u32)(AV1_NUM_BASE_LEVELS + AV1_COEFF_BASE_RANGE)) {
      Av1GolombRead golomb = Av1_ReadGolombOn(local);
      local = golomb.d;
      level = (u64)golomb.value + 15;
    }
    dc_category = sign ? 1 : 2;
    level &= 0xFFFFF;
    level_sum = (u32)level;
    u64 dq = ((level * b->quantizer->dc[plane]) & 0xFFFFFF) >> dq_shift;
    i32 v = (i32)Min(dq, (u64)32767 + sign);
    coeffs[0] = sign ? -v : v;
    i += 1;
  }
  for (; i < pass->eob; i += 1) {
    u32 pos = pass->nonzero[i];
    u8 *level_at = pass->levels + pos + (pos >> bwl) * AV1_LEVEL_PAD;
    u64 level = *level_at & 63;
    // The map's only non-zero entries are these: cleared here, it is all zeros again.
    *level_at = 0;
    u32 sign = AV1_ReadBitInline(d);
    if (level > (u32)(AV1_NUM_BASE_LEVELS + AV1_COEFF_BASE_RANGE)) {
      Av1GolombRead golomb = Av1_ReadGolombOn(local);
      local = golomb.d;
      level = (u64)golomb.value + 15;
    }
    level &= 0xFFFFF;
    level_sum += (u32)level;
    // AV1_DequantCoefficient with the shift of the block: the magnitude is below 2^20 here.
    u64 dq = ((level * ac_step) & 0xFFFFFF) >> dq_shift;
    i32 v = (i32)Min(dq, (u64)32767 + sign);
    coeffs[pos] = sign ? -v : v;
    max_pos = Max(max_pos, pos);
    pos_bits |= pos;
  }
  *pass->d = local;
  // The end of block's level is never zero: the list holds at least one position.
  *written_end_out = max_pos + 1;
  *reach_out = AV1_CoeffReachFromBits(pos_bits & ((1u << bwl) - 1), pos_bits >> bwl);
  *cul_level_out = Min(level_sum, kLevelCap);
  *dc_category_out = dc_category;
}

u32 AV1_ReadCoefficients(Av1SymbolDecoder *d, Av1Cdfs *cdfs, Av1CoeffContext *ctx,
                         const Av1CoeffBlock *b, i32 *coeffs, u32 *tx_type_out) {
  MemoryZero(coeffs, AV1_MAX_COEFFS * sizeof(i32));
  return AV1_ReadCoefficientsOnZeros(d, cdfs, ctx, b, coeffs, tx_type_out);
}

u32 AV1_ReadCoefficientsOnZeros(Av1SymbolDecoder *d, Av1Cdfs *cdfs, Av1CoeffContext *ctx,
                                const Av1CoeffBlock *b, i32 *coeffs, u32 *tx_type_out, u32 *written_end,
                                Av1CoeffReach *reach) {
  if (written_end) *written_end = 0;
  if (reach) *reach = AV1_CoeffReachFromBits(0, 0);
  u32 tx_size = b->tx_size;
  Assert(tx_size < (u32)AV1_TX_SIZES_ALL && b->plane < 3 && b->quantizer);
  Assert(b->x4 >= 0 && b->y4 >= 0);
  u32 plane = b->plane, ptype = plane > 0;
  u32 tx_ctx = AV1_TxSizeContext(tx_size);
  *tx_type_out = b->lossless ? AV1_TX_TYPE_WHT : (u32)AV1_DCT_DCT;

  // The coded area: at most 32 x 32.
  u32 log2w = Min((u32)AV1_Tx_Width_Log2[tx_size], 5u),
      log2h = Min((u32)AV1_Tx_Height_Log2[tx_size], 5u);
  u32 coded = (1u << log2w) << log2h;

  u32 all_zero = AV1_ReadBoolAdaptInline(d, cdfs->txb_skip[tx_ctx][AV1_TxbSkipContext(ctx, b)]);
  if (all_zero) {
    SetContexts(ctx, b, 0, 0);
    return 0;
  }

  // The transform type (PlaneTxType); lossless blocks keep DCT_DCT for scans and contexts.
  u32 tx_type = AV1_DCT_DCT;
  u32 set = b->is_inter ? AV1_InterTxSet(tx_size, b->reduced_tx_set) : AV1_IntraTxSet(tx_size, b->reduced_tx_set);
  if (b->is_inter) {
    b32 coded = !b->lossless && AV1_Tx_Size_Sqr_Up[tx_size] <= (u32)AV1_TX_32X32;
    if (plane == 0) {
      u32 read = AV1_DCT_DCT;
      if (set > 0 && b->q_index_for_type > 0) {
        u32 sqr = AV1_Tx_Size_Sqr[tx_size];
        if (set == (u32)AV1_TX_SET_INTER_1)
          read = AV1_Tx_Type_Inter_Inv_Set1[AV1_ReadSymbolInline(d, cdfs->inter_tx_type_set1[Min(sqr, 1u)], 16)];
        else if (set == (u32)AV1_TX_SET_INTER_2)
          read = AV1_Tx_Type_Inter_Inv_Set2[AV1_ReadSymbolInline(d, cdfs->inter_tx_type_set2, 12)];
        else
          read = AV1_Tx_Type_Inter_Inv_Set3[AV1_ReadBoolAdaptInline(d, cdfs->inter_tx_type_set3[Min(sqr, 3u)])];
      }
      if (coded) tx_type = read;
    } else if (coded) {
      u32 t = Min(b->inter_chroma_tx_type, 15u);
      tx_type = AV1_Tx_Type_In_Set_Inter[set][t] ? t : (u32)AV1_DCT_DCT;
    }
  } else if (plane == 0) {
    u32 read = AV1_DCT_DCT;
    if (set > 0 && b->q_index_for_type > 0) {
      u32 intra_dir = b->use_filter_intra
                          ? AV1_Filter_Intra_Mode_To_Intra_Dir[b->filter_intra_mode % 5]
                          : Min(b->y_mode, 12u);
      u32 sqr = AV1_Tx_Size_Sqr[tx_size];
      if (set == (u32)AV1_TX_SET_INTRA_1)
        read = AV1_Tx_Type_Intra_Inv_Set1[AV1_ReadSymbolInline(
            d, cdfs->intra_tx_type_set1[sqr][intra_dir], 7)];
      else
        read = AV1_Tx_Type_Intra_Inv_Set2[AV1_ReadSymbolInline(
            d, cdfs->intra_tx_type_set2[sqr][intra_dir], 5)];
    }
    if (!b->lossless && AV1_Tx_Size_Sqr_Up[tx_size] <= (u32)AV1_TX_32X32) tx_type = read;
  } else if (!b->lossless && AV1_Tx_Size_Sqr_Up[tx_size] <= (u32)AV1_TX_32X32) {
    u32 t = AV1_Mode_To_Txfm[Min(b->uv_mode, 13u)];
    tx_type = AV1_Tx_Type_In_Set_Intra[set][t] ? t : (u32)AV1_DCT_DCT;
  }
  if (!b->lossless) *tx_type_out = tx_type;
  u32 tx_class = AV1_TxClass(tx_type);

  Av1Scan scan = Av1_ScanOf(tx_size, tx_type);

  u32 eob_multisize = log2w + log2h - 4;
  u32 one_d = tx_class != (u32)AV1_TX_CLASS_2D;
  u32 eob_pt;
  switch (eob_multisize) {
    case 0:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_16[ptype][one_d], 5);
      break;
    case 1:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_32[ptype][one_d], 6);
      break;
    case 2:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_64[ptype][one_d], 7);
      break;
    case 3:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_128[ptype][one_d], 8);
      break;
    case 4:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_256[ptype][one_d], 9);
      break;
    case 5:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_512[ptype], 10);
      break;
    default:
      eob_pt = AV1_ReadSymbolInline(d, cdfs->eob_pt_1024[ptype], 11);
      break;
  }
  eob_pt += 1;
  u32 eob = eob_pt < 2 ? eob_pt : (1u << (eob_pt - 2)) + 1;
  if (eob_pt >= 3) {
    if (AV1_ReadBoolAdaptInline(d, cdfs->eob_extra[tx_ctx][ptype][eob_pt - 3])) eob += 1u << (eob_pt - 3);
    for (u32 i = 1; i + 2 < eob_pt; i += 1) {
      u32 shift = eob_pt - 2 - 1 - i;
      if (AV1_ReadBitInline(d)) eob += 1u << shift;
    }
  }
  Assert(eob >= 1 && eob <= coded);

  // Levels up to 15 for the contexts, padded; Golomb remainders come after, in forward order.
  // The adjusted width is the coded width (both at most 32).
  u32 bwl = log2w;
  u32 stride = (1u << bwl) + AV1_LEVEL_PAD;
  alignas(32) u8 own_levels[AV1_LEVEL_MAP_BYTES];
  u8 *levels = ctx->level_map;
  if (!levels) {
    levels = own_levels;
    // Cleared in whole vectors: the map's size rounded up to 32 stays inside the array.
    u32 level_bytes = stride * ((1u << log2h) + AV1_LEVEL_PAD);
    for (u32 at = 0; at < level_bytes; at += 32) _mm256_store_si256((__m256i *)(levels + at), _mm256_setzero_si256());
  }
  u16 nonzero[AV1_MAX_COEFFS];
  Av1LevelPass pass;
  pass.d = d;
  pass.base_cdfs = cdfs->coeff_base[tx_ctx][ptype];
  pass.br_cdfs = cdfs->coeff_br[Min(tx_ctx, (u32)AV1_TX_32X32)][ptype];
  pass.base_eob_cdf = cdfs->coeff_base_eob[tx_ctx][ptype][AV1_CoeffBaseEobContext(tx_size, eob - 1)];
  pass.base_ctx_offset = AV1_Coeff_Base_Ctx_Offset[tx_size];
  pass.bwl = bwl;
  pass.eob = eob;
  pass.levels = levels;
  pass.nonzero = nonzero;
  pass.nonzero_first = eob;
  using LevelLoop = void (*)(Av1LevelPass *, const void *);
  static const LevelLoop kNarrowLoops[3] = {Av1_ReadLevelsOfScan<u8, AV1_TX_CLASS_2D>,
                                            Av1_ReadLevelsOfScan<u8, AV1_TX_CLASS_HORIZ>,
                                            Av1_ReadLevelsOfScan<u8, AV1_TX_CLASS_VERT>};
  static const LevelLoop kWideLoops[3] = {Av1_ReadLevelsOfScan<u16, AV1_TX_CLASS_2D>,
                                          Av1_ReadLevelsOfScan<u16, AV1_TX_CLASS_HORIZ>,
                                          Av1_ReadLevelsOfScan<u16, AV1_TX_CLASS_VERT>};
  Assert(tx_class < 3);
  u32 cul_level = 0;
  u8 dc_category = 0;
  if (scan.narrow)
    kNarrowLoops[tx_class](&pass, scan.narrow);
  else
    kWideLoops[tx_class](&pass, scan.wide);
  u32 written = 0;
  Av1CoeffReach read_reach;
  Av1_ReadSigns(&pass, cdfs, ctx, b, coeffs, &cul_level, &dc_category, &written, &read_reach);
  if (written_end) *written_end = written;
  if (reach) *reach = read_reach;
  SetContexts(ctx, b, (u8)Min(cul_level, 63u), dc_category);
  return eob;
}

u32 AV1_PaletteColorContext(const u8 *map, i64 stride, u32 r, u32 c, u32 n, u8 *order) {
  u32 scores[8] = {0};
  for (u32 i = 0; i < 8; i += 1) order[i] = (u8)i;
  if (c > 0) scores[map[(i64)r * stride + c - 1] & 7] += 2;
  if (r > 0 && c > 0) scores[map[(i64)(r - 1) * stride + c - 1] & 7] += 1;
  if (r > 0) scores[map[(i64)(r - 1) * stride + c] & 7] += 2;
  for (u32 i = 0; i < 3; i += 1) {
    u32 max_score = scores[i], max_idx = i;
    for (u32 j = i + 1; j < n; j += 1)
      if (scores[j] > max_score) {
        max_score = scores[j];
        max_idx = j;
      }
    if (max_idx != i) {
      u8 max_order = order[max_idx];
      for (u32 k = max_idx; k > i; k -= 1) {
        scores[k] = scores[k - 1];
        order[k] = order[k - 1];
      }
      scores[i] = max_score;
      order[i] = max_order;
    }
  }
  u32 hash = 0;
  for (u32 i = 0; i < 3; i += 1) hash += scores[i] * AV1_Palette_Color_Hash_Multipliers[i];
  Assert(hash < 9);
  i8 ctx = AV1_Palette_Color_Context[hash];
  return ctx < 0 ? 0 : (u32)ctx;
}
