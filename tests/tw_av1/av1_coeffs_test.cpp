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


// An arithmetic encoder for the decoder's interval arithmetic: the decoder's value is
// R - 1 - (code - low) over the code bits, so symbol s narrows [low, low + R) to
// [low + R - cur(s - 1), low + R - cur(s)). low is kept as a bit string (MSB first) whose
// length is the 15 bits of the first window plus every renormalisation shift.
struct TestEncoder {
  std::vector<u8> bits = std::vector<u8>(15, 0);
  u32 range = 32768;

  void Add(u32 v) {
    i64 pos = (i64)bits.size() - 1;
    u32 carry = 0;
    while (v || carry) {
      ASSERT_GE(pos, 0);
      u32 s = bits[(size_t)pos] + (v & 1) + carry;
      bits[(size_t)pos] = (u8)(s & 1);
      carry = s >> 1;
      v >>= 1;
      pos -= 1;
    }
  }
  // inv: the inverted CDF of n symbols (counter last) as the decoder keeps it.
  void Symbol(u16 *inv, u32 n, u32 s, bool adapt) {
    auto cur = [&](i32 k) -> u32 {
      if (k < 0) return range;
      if (k == (i32)n - 1) return 0;
      return ((range >> 8) * ((u32)inv[k] >> 6) >> 1) + 4 * (n - (u32)k - 1);
    };
    u32 hi = cur((i32)s - 1), lo = cur((i32)s);
    Add(range - hi);
    range = hi - lo;
    while (range < 32768) {
      range <<= 1;
      bits.push_back(0);
    }
    if (!adapt) return;
    u32 rate = 3 + (inv[n - 1] > 15) + (inv[n - 1] > 31) + std::min<u32>(n >= 4 ? 2 : n >= 2 ? 1 : 0, 2);
    for (u32 i = 0; i + 1 < n; i += 1) {
      if (i >= s) inv[i] = (u16)(inv[i] - (inv[i] >> rate));
      else inv[i] = (u16)(inv[i] + ((32768 - inv[i]) >> rate));
    }
    inv[n - 1] += inv[n - 1] < 32;
  }
  void Bool(u32 b) {
    u16 half[2] = {16384, 0};
    Symbol(half, 2, b, false);
  }
  void Golomb(u32 x) {  // x + 1 in length - 1 zeros, a one, then the bits below the top
    u64 v = (u64)x + 1;
    u32 length = 0;
    while ((v >> (length + 1)) != 0) length += 1;
    for (u32 i = 0; i < length; i += 1) Bool(0);
    Bool(1);
    for (i32 i = (i32)length - 1; i >= 0; i -= 1) Bool((u32)(v >> i) & 1);
  }
  std::vector<u8> Finish() {
    std::vector<u8> out((bits.size() + 7) / 8 + 4, 0);
    for (size_t i = 0; i < bits.size(); i += 1) out[i / 8] |= (u8)(bits[i] << (7 - i % 8));
    return out;
  }
};

// Writes one transform block with the standard's syntax; quant[pos] (signed, by coefficient
// position) gives the levels, type_symbol the luma transform type symbol to signal.
void WriteBlock(TestEncoder *e, Av1Cdfs *cdfs, Av1CoeffContext *ctx, const Av1CoeffBlock *b,
                const std::vector<i64> &quant, u32 type_symbol, u32 *planned_type) {
  u32 tx = b->tx_size, ptype = b->plane > 0, txc = AV1_TxSizeContext(tx);
  u32 coded = std::min(32u, (u32)AV1_Tx_Width[tx]) * std::min(32u, (u32)AV1_Tx_Height[tx]);
  u32 eob = 0;
  u16 scan[1024];
  u32 skip_ctx = AV1_TxbSkipContext(ctx, b);
  // The type decides the scan, so it is settled before the end of block.
  u32 type = AV1_DCT_DCT;
  u32 set = AV1_IntraTxSet(tx, b->reduced_tx_set);
  bool reads_type = b->plane == 0 && set > 0 && b->q_index_for_type > 0;
  if (reads_type) type = set == 1 ? AV1_Tx_Type_Intra_Inv_Set1[type_symbol] : AV1_Tx_Type_Intra_Inv_Set2[type_symbol];
  *planned_type = type;
  AV1_GetScan(scan, tx, type);
  for (u32 c = 0; c < coded; c += 1)
    if (quant[scan[c]] != 0) eob = c + 1;
  e->Symbol(cdfs->txb_skip[txc][skip_ctx], 2, eob == 0, true);
  if (eob == 0) return;
  if (reads_type) {
    u32 dir = b->use_filter_intra ? AV1_Filter_Intra_Mode_To_Intra_Dir[b->filter_intra_mode] : b->y_mode;
    u32 sqr = AV1_Tx_Size_Sqr[tx];
    if (set == 1) e->Symbol(cdfs->intra_tx_type_set1[sqr][dir], 7, type_symbol, true);
    else e->Symbol(cdfs->intra_tx_type_set2[sqr][dir], 5, type_symbol, true);
  }
  u32 cls = AV1_TxClass(type), one_d = cls != 0;
  u32 ms = std::min(5u, (u32)AV1_Tx_Width_Log2[tx]) + std::min(5u, (u32)AV1_Tx_Height_Log2[tx]) - 4;
  u32 eob_pt = 1;
  while (eob_pt < 2 ? eob > eob_pt : eob >= (1u << (eob_pt - 1)) + 1) eob_pt += 1;
  u32 sym = eob_pt - 1;
  switch (ms) {
    case 0: e->Symbol(cdfs->eob_pt_16[ptype][one_d], 5, sym, true); break;
    case 1: e->Symbol(cdfs->eob_pt_32[ptype][one_d], 6, sym, true); break;
    case 2: e->Symbol(cdfs->eob_pt_64[ptype][one_d], 7, sym, true); break;
    case 3: e->Symbol(cdfs->eob_pt_128[ptype][one_d], 8, sym, true); break;
    case 4: e->Symbol(cdfs->eob_pt_256[ptype][one_d], 9, sym, true); break;
    case 5: e->Symbol(cdfs->eob_pt_512[ptype], 10, sym, true); break;
    default: e->Symbol(cdfs->eob_pt_1024[ptype], 11, sym, true); break;
  }
  if (eob_pt >= 3) {
    u32 rest = eob - ((1u << (eob_pt - 2)) + 1);
    e->Symbol(cdfs->eob_extra[txc][ptype][eob_pt - 3], 2, (rest >> (eob_pt - 3)) & 1, true);
    for (i32 bit = (i32)eob_pt - 4; bit >= 0; bit -= 1) e->Bool((rest >> bit) & 1);
  }
  u8 levels[1024] = {};
  for (i32 c = (i32)eob - 1; c >= 0; c -= 1) {
    u32 pos = scan[c];
    u64 mag = (u64)std::llabs(quant[pos]);
    u32 level = (u32)std::min<u64>(mag, 15);
    u32 base = std::min(level, 3u);
    if (c == (i32)eob - 1) e->Symbol(cdfs->coeff_base_eob[txc][ptype][AV1_CoeffBaseEobContext(tx, (u32)c)], 3, base - 1, true);
    else e->Symbol(cdfs->coeff_base[txc][ptype][AV1_CoeffBaseContext(tx, cls, pos, levels)], 4, base, true);
    if (base == 3) {
      u16 *cdf = cdfs->coeff_br[std::min(txc, 3u)][ptype][AV1_CoeffBrContext(tx, cls, pos, levels)];
      u32 left = level - 3;
      for (u32 k = 0; k < 4; k += 1) {
        u32 v = std::min(left, 3u);
        e->Symbol(cdf, 4, v, true);
        left -= v;
        if (v < 3) break;
      }
    }
    levels[pos] = (u8)level;
  }
  for (u32 c = 0; c < eob; c += 1) {
    u32 pos = scan[c];
    if (quant[pos] == 0) continue;
    u32 sign = quant[pos] < 0;
    if (c == 0) e->Symbol(cdfs->dc_sign[ptype][AV1_DcSignContext(ctx, b)], 2, sign, true);
    else e->Bool(sign);
    u64 mag = (u64)std::llabs(quant[pos]);
    if (mag >= 15) e->Golomb((u32)(mag - 15));
  }
}

struct BlockCase {
  const char *name;
  u32 tx_size, plane, base_q, lossless, reduced, y_mode, uv_mode, type_symbol;
  std::vector<std::pair<u32, i64>> coeffs;  // (scan position, signed level)
  u32 expect_type;
};

TEST(Av1Coeffs, BlocksReadBackAsWritten) {
  Av1FrameHeader fh = {};
  const BlockCase cases[] = {
      {"all zero", AV1_TX_8X8, 0, 100, 0, 0, 0, 0, 1, {}, AV1_DCT_DCT},
      {"lone positive DC", AV1_TX_4X4, 0, 100, 0, 0, 0, 0, 1, {{0, 1}}, AV1_DCT_DCT},
      {"negative DC, chroma", AV1_TX_8X8, 1, 100, 0, 0, 0, 0, 0, {{0, -7}}, AV1_DCT_DCT},
      {"signs and ranges", AV1_TX_8X8, 0, 100, 0, 0, 1, 0, 4, {{0, 3}, {1, -2}, {8, 14}, {9, -15}, {63, 1}}, AV1_ADST_ADST},
      {"Golomb at its longest", AV1_TX_4X4, 0, 255, 0, 0, 0, 0, 1, {{0, 15 + 0xFFFFE}, {5, -(15 + 0xFFFF)}}, AV1_DCT_DCT},
      {"16x16 reads the five-type set", AV1_TX_16X16, 0, 60, 0, 0, 2, 0, 2, {{17, 4}, {0, -1}}, AV1_ADST_ADST},
      {"reduced set at 8x8", AV1_TX_8X8, 0, 60, 0, 1, 0, 0, 0, {{3, 2}}, AV1_IDTX},
      {"V_DCT row scan", AV1_TX_8X8, 0, 60, 0, 0, 0, 0, 2, {{8, 5}, {16, 1}}, AV1_V_DCT},
      {"H_DCT column scan", AV1_TX_4X4, 0, 60, 0, 0, 0, 0, 3, {{1, -5}, {2, 1}}, AV1_H_DCT},
      {"32x32 reads no type", AV1_TX_32X32, 0, 100, 0, 0, 0, 0, 0, {{0, 40}, {1000, 2}}, AV1_DCT_DCT},
      {"64x64 as 32x32", AV1_TX_64X64, 0, 100, 0, 0, 0, 0, 0, {{0, 9}, {1023, -3}}, AV1_DCT_DCT},
      {"16x64", AV1_TX_16X64, 2, 100, 0, 0, 0, 0, 0, {{511, 1}}, AV1_DCT_DCT},
      {"q index 0 reads no type", AV1_TX_8X8, 0, 0, 0, 0, 0, 0, 0, {{2, 1}}, AV1_DCT_DCT},
      {"lossless", AV1_TX_4X4, 0, 0, 1, 0, 0, 0, 0, {{0, 20}, {15, -1}}, AV1_TX_TYPE_WHT},
      {"chroma takes the mode's type", AV1_TX_8X8, 1, 100, 0, 0, 0, AV1_V_PRED, 0, {{4, 1}}, AV1_ADST_DCT},
      {"chroma type outside the set", AV1_TX_16X16, 2, 100, 0, 0, 0, AV1_D45_PRED, 0, {{4, 1}}, AV1_DCT_DCT},
  };
  for (const BlockCase &bc : cases) {
    SCOPED_TRACE(bc.name);
    fh.base_q_idx = (u8)bc.base_q;
    Av1Quantizer q;
    AV1_QuantizerForQIndex(&q, &fh, bc.base_q);
    Av1CoeffBlock b = {};
    b.plane = bc.plane;
    b.tx_size = bc.tx_size;
    b.x4 = 2, b.y4 = 1;
    b.block_w = AV1_Tx_Width[bc.tx_size] * 2, b.block_h = AV1_Tx_Height[bc.tx_size];
    b.lossless = bc.lossless;
    b.reduced_tx_set = bc.reduced;
    b.q_index_for_type = bc.base_q;
    b.y_mode = bc.y_mode, b.uv_mode = bc.uv_mode;
    b.quantizer = &q;

    u32 coded = std::min(32u, (u32)AV1_Tx_Width[bc.tx_size]) * std::min(32u, (u32)AV1_Tx_Height[bc.tx_size]);
    std::vector<i64> quant(coded, 0);
    Av1Cdfs enc_cdfs, dec_cdfs;
    AV1_InitDefaultCdfs(&enc_cdfs, bc.base_q);
    dec_cdfs = enc_cdfs;
    Contexts ec(32, 32), dc(32, 32);
    ec.al[bc.plane][2] = 5, dc.al[bc.plane][2] = 5;  // some history in the contexts
    ec.ld[bc.plane][1] = 1, dc.ld[bc.plane][1] = 1;
    u32 planned = 0;
    {  // the cases give scan indices: translate through the block's scan
      u32 set = AV1_IntraTxSet(bc.tx_size, bc.reduced);
      u32 type = AV1_DCT_DCT;
      if (bc.plane == 0 && set > 0 && bc.base_q > 0)
        type = set == 1 ? AV1_Tx_Type_Intra_Inv_Set1[bc.type_symbol] : AV1_Tx_Type_Intra_Inv_Set2[bc.type_symbol];
      u16 scan[1024];
      AV1_GetScan(scan, bc.tx_size, type);
      for (auto [c, v] : bc.coeffs) quant[scan[c]] = v;
    }
    TestEncoder e;
    WriteBlock(&e, &enc_cdfs, &ec.ctx, &b, quant, bc.type_symbol, &planned);
    e.Bool(0);  // a marker after the block: the reader must stop exactly before it
    std::vector<u8> tile = e.Finish();
    Av1Cdfs start_cdfs = dec_cdfs;
    Av1SymbolDecoder d;
    AV1_SymbolInit(&d, tile.data(), tile.size(), 0);
    std::vector<i32> coeffs(AV1_MAX_COEFFS, 99);
    u32 type = 99;
    u32 eob = AV1_ReadCoefficients(&d, &dec_cdfs, &dc.ctx, &b, coeffs.data(), &type);
    u32 expect_eob = 0;
    for (auto [c, v] : bc.coeffs) expect_eob = std::max(expect_eob, c + 1);
    EXPECT_EQ(eob, expect_eob);
    EXPECT_EQ(type, bc.expect_type);
    // Every coefficient dequantised: DC step at position 0, AC elsewhere, the divisor of the
    // size, levels cut to 20 bits and clamped.
    u64 cul = 0;
    for (u32 pos = 0; pos < AV1_MAX_COEFFS; pos += 1) {
      i64 level = pos < coded ? quant[pos] : 0;
      u64 mag = (u64)std::llabs(level) & 0xFFFFF;
      cul += mag;
      i64 signed_level = level < 0 ? -(i64)mag : (i64)mag;
      u32 step = pos == 0 ? q.dc[bc.plane] : q.ac[bc.plane];
      ASSERT_EQ(coeffs[pos], AV1_DequantCoefficient(signed_level, step, bc.tx_size)) << pos;
    }
    // Contexts over the span: culLevel (capped at 63) and the DC category.
    u8 level_byte = (u8)std::min<u64>(cul, 63);
    u8 dc_cat = quant[0] > 0 ? 2 : (quant[0] < 0 ? 1 : 0);
    for (u32 i = 0; i < (AV1_Tx_Width[bc.tx_size] >> 2u); i += 1) {
      if (b.x4 + (i32)i >= 32) break;
      EXPECT_EQ(dc.al[bc.plane][b.x4 + i], level_byte);
      EXPECT_EQ(dc.ad[bc.plane][b.x4 + i], dc_cat);
    }
    for (u32 i = 0; i < (AV1_Tx_Height[bc.tx_size] >> 2u); i += 1) {
      if (b.y4 + (i32)i >= 32) break;
      EXPECT_EQ(dc.ll[bc.plane][b.y4 + i], level_byte);
      EXPECT_EQ(dc.ld[bc.plane][b.y4 + i], dc_cat);
    }
    // Encoder and decoder adapted their CDFs alike.
    EXPECT_EQ(memcmp(&enc_cdfs, &dec_cdfs, sizeof(Av1Cdfs)), 0);
    EXPECT_EQ(AV1_ReadBool(&d, 128), 0u);
    // Read again onto zeros: the same values, and the reach the reader reports for the
    // transforms is the one the values have (a reach too short would drop coefficients).
    {
      Contexts again(32, 32);
      again.al[bc.plane][2] = 5, again.ld[bc.plane][1] = 1;
      Av1SymbolDecoder d2;
      AV1_SymbolInit(&d2, tile.data(), tile.size(), 0);
      std::vector<i32> on_zeros(AV1_MAX_COEFFS, 0);
      u32 type2 = 99, written_end = 0;
      Av1CoeffReach reach = {0, 0};
      AV1_ReadCoefficientsOnZeros(&d2, &start_cdfs, &again.ctx, &b, on_zeros.data(), &type2, &written_end, &reach);
      EXPECT_EQ(on_zeros, coeffs);
      Av1CoeffReach expect = AV1_CoeffReachOf(coeffs.data(), bc.tx_size);
      EXPECT_EQ(reach.columns, expect.columns);
      EXPECT_EQ(reach.rows, expect.rows);
    }
  }
}

// The decoding loop's padded contexts equal the reference forms for every transform size, class
// and position, over random levels (sparse, dense, and at the caps of 3 and 15).
TEST(Av1Coeffs, PaddedContextsEqualTheReference) {
  std::mt19937 rng(5);
  const u32 densities[] = {8, 50, 100};  // percent of non-zero levels
  int checked = 0;
  for (u32 tx_size = 0; tx_size < (u32)AV1_TX_SIZES_ALL; tx_size += 1) {
    u32 adj = AV1_Adjusted_Tx_Size[tx_size];
    u32 bwl = AV1_Tx_Width_Log2[adj], width = 1u << bwl, height = AV1_Tx_Height[adj];
    u32 stride = width + AV1_LEVEL_PAD;
    for (u32 tx_class = 0; tx_class < 3; tx_class += 1)
      for (u32 density : densities) {
        SCOPED_TRACE(::testing::Message() << "tx_size " << tx_size << " class " << tx_class << " density " << density);
        std::vector<u8> plain(width * height, 0), padded(stride * (height + AV1_LEVEL_PAD), 0);
        for (u32 pos = 0; pos < width * height; pos += 1) {
          u8 level = rng() % 100 < density ? (u8)(1 + rng() % 15) : 0;
          plain[pos] = level;
          padded[(pos >> bwl) * stride + (pos & (width - 1))] = AV1_LevelMapEntry(level);
        }
        for (u32 pos = 0; pos < width * height; pos += 1) {
          ASSERT_EQ(AV1_CoeffBaseContextPadded(tx_size, tx_class, pos, padded.data()),
                    AV1_CoeffBaseContext(tx_size, tx_class, pos, plain.data()))
              << "pos " << pos;
          ASSERT_EQ(AV1_CoeffBrContextPadded(tx_size, tx_class, pos, padded.data()),
                    AV1_CoeffBrContext(tx_size, tx_class, pos, plain.data()))
              << "pos " << pos;
          checked += 1;
        }
      }
  }
  EXPECT_GT(checked, 50000);
}

}  // namespace
