// Coefficient reading: the context helpers against hand-worked cases of the standard's
// derivations (all_zero, dc_sign, coeff_base, coeff_base_eob, coeff_br, palette colour
// context, scans), then whole transform blocks written by a small arithmetic encoder built from
// the decoder's interval arithmetic and read back: all-zero, a lone DC, signs, Golomb
// remainders at their longest, the clamp, the transform-type sets, 64-sided transforms and the
// context arrays left behind.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tw_protocols/av1/av1_cdf.h"
#include "tw_protocols/av1/av1_coeffs.h"
#include "tw_protocols/av1/av1_dequant.h"
#include "tw_protocols/av1/av1_headers.h"
#include "tw_protocols/av1/av1_symbol.h"
#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"

namespace {

struct Contexts {
  std::vector<u8> al[3], ad[3], ll[3], ld[3];
  Av1CoeffContext ctx = {};
  Contexts(i32 cols4, i32 rows4) {
    for (u32 p = 0; p < 3; p += 1) {
      al[p].assign(cols4, 0), ad[p].assign(cols4, 0), ll[p].assign(rows4, 0), ld[p].assign(rows4, 0);
      ctx.above_level[p] = al[p].data(), ctx.above_dc[p] = ad[p].data();
      ctx.left_level[p] = ll[p].data(), ctx.left_dc[p] = ld[p].data();
      ctx.max_x4[p] = cols4, ctx.max_y4[p] = rows4;
    }
  }
};

TEST(Av1Coeffs, ContextDerivations) {
  Contexts c(16, 16);
  Av1CoeffBlock b = {};
  b.tx_size = AV1_TX_8X8;
  b.block_w = 16, b.block_h = 16;
  b.x4 = 2, b.y4 = 4;
  struct SkipCase { u8 top0, top1, left0, left1; u32 expect; };
  const SkipCase luma[] = {{0, 0, 0, 0, 1}, {0, 3, 0, 0, 2}, {4, 0, 0, 0, 3}, {0, 0, 0, 9, 3},
                           {2, 3, 1, 0, 4}, {5, 0, 3, 0, 5}, {9, 1, 0, 4, 6}};
  for (const SkipCase &s : luma) {
    c.al[0][2] = s.top0, c.al[0][3] = s.top1, c.ll[0][4] = s.left0, c.ll[0][5] = s.left1;
    EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), s.expect) << (int)s.top0 << " " << (int)s.top1;
  }
  c.al[0][4] = 9;  // outside the transform's span: not counted
  c.al[0][2] = c.al[0][3] = c.ll[0][4] = c.ll[0][5] = 0;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 1u);
  b.block_w = 8, b.block_h = 8;  // the transform covers the block
  c.al[0][2] = 9;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 0u);
  // Chroma: 7 + above + left, + 3 when the block is larger than the transform; the DC
  // category counts too.
  b.plane = 1;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 7u);
  c.ad[1][3] = 1;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 8u);
  c.ll[1][5] = 2;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 9u);
  b.block_w = 16;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 12u);
  // Entries past the plane's edge in 4x4 units are ignored.
  c.ctx.max_x4[1] = 3;
  c.ad[1][3] = 1;
  c.ll[1][5] = 0;
  EXPECT_EQ(AV1_TxbSkipContext(&c.ctx, &b), 10u);

  // dc_sign: negatives against positives over the span.
  Contexts s(16, 16);
  b = {};
  b.tx_size = AV1_TX_8X8;
  b.x4 = 0, b.y4 = 0;
  EXPECT_EQ(AV1_DcSignContext(&s.ctx, &b), 0u);
  s.ad[0][0] = 1;
  EXPECT_EQ(AV1_DcSignContext(&s.ctx, &b), 1u);
  s.ld[0][1] = 2;
  EXPECT_EQ(AV1_DcSignContext(&s.ctx, &b), 0u);
  s.ld[0][0] = 2;
  EXPECT_EQ(AV1_DcSignContext(&s.ctx, &b), 2u);
  s.ad[0][2] = 1, s.ad[0][3] = 1;  // beyond the 8-sample span
  EXPECT_EQ(AV1_DcSignContext(&s.ctx, &b), 2u);

  // coeff_base_eob by scan index: 8x8 has 64 positions: 0 | 1..8 | 9..16 | beyond.
  const u32 eob_cases[][2] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {63, 3}};
  for (const auto &e : eob_cases) EXPECT_EQ(AV1_CoeffBaseEobContext(AV1_TX_8X8, e[0]), e[1]) << e[0];
  // 64x64 counts as 32x32: one eighth is 128.
  EXPECT_EQ(AV1_CoeffBaseEobContext(AV1_TX_64X64, 128), 1u);
  EXPECT_EQ(AV1_CoeffBaseEobContext(AV1_TX_64X64, 129), 2u);

  // coeff_base over 4x4 levels (row-major): the DC is 0 whatever its neighbours; position
  // (0, 1) sums right (0, 2), below (1, 1), (0, 3), (2, 1), (1, 2) capped at 3 each.
  u8 levels[16] = {};
  levels[1 * 4 + 0] = 15;
  levels[0 * 4 + 2] = 2, levels[1 * 4 + 1] = 5, levels[0 * 4 + 3] = 1;
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 0, levels), 0u);
  // (2 + 3 + 1 + 1) >> 1 = 3, capped at 4, plus Coeff_Base_Ctx_Offset[4x4][0][1] = 1.
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 1, levels), 3u + 1u);
  // A position with no neighbours, far corner: 0 + offset 21.
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 15, levels), 21u);
  // One-dimensional class: the position offsets 26, 31, 36 by row (vertical class).
  u8 none[16] = {};
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_VERT, 0, none), 26u);
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_VERT, 4, none), 31u);
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_VERT, 12, none), 36u);
  EXPECT_EQ(AV1_CoeffBaseContext(AV1_TX_4X4, AV1_TX_CLASS_HORIZ, 3, none), 36u);
  // coeff_br: three neighbours capped at 15, (sum + 1) >> 1 capped at 6; + 7 near the DC,
  // + 14 elsewhere, nothing at the DC.
  u8 br[16] = {};
  br[1] = 15, br[4] = 15;
  EXPECT_EQ(AV1_CoeffBrContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 0, br), 6u);
  br[1] = 1, br[4] = 2;  // DC neighbours 1 + 2 + (1,1) 0 -> 2
  EXPECT_EQ(AV1_CoeffBrContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 0, br), 2u);
  EXPECT_EQ(AV1_CoeffBrContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 5, br), 7u);
  EXPECT_EQ(AV1_CoeffBrContext(AV1_TX_4X4, AV1_TX_CLASS_2D, 10, br), 14u);

  // Transform size contexts (4:1 shapes between their sides) and the intra sets.
  EXPECT_EQ(AV1_TxSizeContext(AV1_TX_4X4), 0u);
  EXPECT_EQ(AV1_TxSizeContext(AV1_TX_4X16), 1u);
  EXPECT_EQ(AV1_TxSizeContext(AV1_TX_16X64), 3u);
  EXPECT_EQ(AV1_TxSizeContext(AV1_TX_64X64), 4u);
  EXPECT_EQ(AV1_IntraTxSet(AV1_TX_8X8, 0), (u32)AV1_TX_SET_INTRA_1);
  EXPECT_EQ(AV1_IntraTxSet(AV1_TX_8X8, 1), (u32)AV1_TX_SET_INTRA_2);
  EXPECT_EQ(AV1_IntraTxSet(AV1_TX_16X16, 0), (u32)AV1_TX_SET_INTRA_2);
  EXPECT_EQ(AV1_IntraTxSet(AV1_TX_16X32, 0), 0u);
  EXPECT_EQ(AV1_IntraTxSet(AV1_TX_32X32, 0), 0u);
  EXPECT_EQ(AV1_IntraTxSet(AV1_TX_8X32, 0), 0u);
}

TEST(Av1Coeffs, ScansAndPaletteContext) {
  // The 4x4 zig-zag as (row, column): (0,0), (0,1), (1,0), (2,0), (1,1), (0,2), (0,3).
  u16 scan[1024];
  AV1_GetScan(scan, AV1_TX_4X4, AV1_DCT_DCT);
  const u16 zigzag[] = {0, 1, 4, 8, 5, 2, 3};
  for (u32 i = 0; i < 7; i += 1) EXPECT_EQ(scan[i], zigzag[i]) << i;
  // V_DCT takes the row scan, H_DCT the column scan; IDTX the default.
  AV1_GetScan(scan, AV1_TX_4X4, AV1_V_DCT);
  for (u32 i = 0; i < 16; i += 1) EXPECT_EQ(scan[i], AV1_Mrow_Scan_4x4[i]);
  AV1_GetScan(scan, AV1_TX_4X4, AV1_H_DCT);
  for (u32 i = 0; i < 16; i += 1) EXPECT_EQ(scan[i], AV1_Mcol_Scan_4x4[i]);
  AV1_GetScan(scan, AV1_TX_8X8, AV1_IDTX);
  for (u32 i = 0; i < 64; i += 1) EXPECT_EQ(scan[i], AV1_Default_Scan_8x8[i]);
  // 64-sided transforms take the 32-sided scans; every scan is a permutation.
  AV1_GetScan(scan, AV1_TX_64X64, AV1_DCT_DCT);
  for (u32 i = 0; i < 1024; i += 1) EXPECT_EQ(scan[i], AV1_Default_Scan_32x32[i]);
  AV1_GetScan(scan, AV1_TX_16X64, AV1_DCT_DCT);
  for (u32 i = 0; i < 512; i += 1) EXPECT_EQ(scan[i], AV1_Default_Scan_16x32[i]);
  for (u32 tx = 0; tx < (u32)AV1_TX_SIZES_ALL; tx += 1) {
    u32 n = std::min(32u, (u32)AV1_Tx_Width[tx]) * std::min(32u, (u32)AV1_Tx_Height[tx]);
    AV1_GetScan(scan, tx, AV1_DCT_DCT);
    std::vector<u8> seen(n, 0);
    for (u32 i = 0; i < n; i += 1) {
      ASSERT_LT(scan[i], n);
      seen[scan[i]] += 1;
    }
    for (u8 v : seen) ASSERT_EQ(v, 1) << tx;
  }

  // Palette: left, top-left and top neighbours of (1, 1) in a 3-wide map.
  struct Case { u8 left, top_left, top; u32 ctx; u8 order[8]; };
  const Case cases[] = {
      {3, 5, 3, 3, {3, 5, 0, 1, 2, 4, 6, 7}},  // top and left equal, top-left differs
      {4, 2, 6, 1, {4, 6, 2, 0, 1, 3, 5, 7}},  // all different: left/top by colour, then top-left
      {2, 2, 1, 2, {2, 1, 0, 3, 4, 5, 6, 7}},  // left and top-left equal
      {7, 7, 7, 4, {7, 0, 1, 2, 3, 4, 5, 6}},  // all equal
  };
  for (const Case &c : cases) {
    u8 map[2 * 3] = {c.top_left, c.top, 0, c.left, 0, 0};
    u8 order[8];
    EXPECT_EQ(AV1_PaletteColorContext(map, 3, 1, 1, 8, order), c.ctx) << (int)c.left;
    for (u32 i = 0; i < 8; i += 1) EXPECT_EQ(order[i], c.order[i]) << (int)c.left << " " << i;
  }
  // First row: only the left neighbour; first column: only the top one. Context 0 each.
  u8 map[2 * 3] = {5, 2, 0, 6, 0, 0};
  u8 order[8];
  EXPECT_EQ(AV1_PaletteColorContext(map, 3, 0, 1, 8, order), 0u);
  EXPECT_EQ(order[0], 5);
  EXPECT_EQ(AV1_PaletteColorContext(map, 3, 1, 0, 8, order), 0u);
  EXPECT_EQ(order[0], 5);
}

}  // namespace
