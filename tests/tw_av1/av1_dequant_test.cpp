// Dequantisation: the q index a block uses (delta q), per-plane DC/AC steps with the frame's
// deltas, the divisors of the large transforms, the standard's 24-bit wrap and the clamp.
#include <gtest/gtest.h>

#include "tw_protocols/av1/av1_dequant.h"
#include "tw_protocols/av1/av1_headers.h"
#include "tw_protocols/av1/av1_tables.h"

namespace {

TEST(Av1Dequant, StepsFollowTheBlockQIndexAndDeltas) {
  Av1FrameHeader fh = {};
  fh.base_q_idx = 100;
  EXPECT_EQ(AV1_BlockQIndex(&fh, 37), 100u);  // without delta q the running index is unused
  fh.delta_q_present = 1;
  EXPECT_EQ(AV1_BlockQIndex(&fh, 37), 37u);

  fh.DeltaQYDc = -5;
  fh.DeltaQUDc = 3;
  fh.DeltaQUAc = -64;
  fh.DeltaQVDc = 63;
  fh.DeltaQVAc = 7;
  Av1Quantizer q;
  AV1_QuantizerForQIndex(&q, &fh, 37);
  EXPECT_EQ(q.dc[0], AV1_Dc_Qlookup[0][32]);
  EXPECT_EQ(q.ac[0], AV1_Ac_Qlookup[0][37]);
  EXPECT_EQ(q.dc[1], AV1_Dc_Qlookup[0][40]);
  EXPECT_EQ(q.ac[1], AV1_Ac_Qlookup[0][0]);  // 37 - 64 clips to 0
  EXPECT_EQ(q.dc[2], AV1_Dc_Qlookup[0][100]);
  EXPECT_EQ(q.ac[2], AV1_Ac_Qlookup[0][44]);
  AV1_QuantizerForQIndex(&q, &fh, 255);
  EXPECT_EQ(q.dc[2], 1336);  // 255 + 63 clips to 255
  EXPECT_EQ(q.ac[2], 1828);
  EXPECT_EQ(AV1_DcQ(0), 4u);
  EXPECT_EQ(AV1_AcQ(0), 4u);
}

TEST(Av1Dequant, CoefficientScaling) {
  struct Case {
    i64 level;
    u32 step;
    u32 tx_size;
    i32 expect;
  };
  const Case cases[] = {
      {3, 100, AV1_TX_16X16, 300},
      {-3, 100, AV1_TX_16X16, -300},
      {3, 101, AV1_TX_32X32, 151},    // 303 / 2, toward zero
      {-3, 101, AV1_TX_32X32, -151},
      {3, 101, AV1_TX_16X32, 151},
      {3, 101, AV1_TX_16X64, 151},
      {3, 101, AV1_TX_64X16, 151},
      {3, 101, AV1_TX_32X16, 151},
      {3, 101, AV1_TX_64X64, 75},     // 303 / 4
      {-3, 101, AV1_TX_32X64, -75},
      {3, 101, AV1_TX_64X32, 75},
      {3, 101, AV1_TX_8X32, 303},     // no divisor below 32 on both sides
      {1000, 1828, AV1_TX_4X4, 32767},       // clamped above
      {-1000, 1828, AV1_TX_4X4, -32768},     // and below
      {(1 << 24) + 5, 2, AV1_TX_4X4, 10},    // only the low 24 bits of the product count
      {(i64)1 << 32, 1828, AV1_TX_4X4, 0},   // a Golomb level at its longest wraps to 0
      {-((i64)1 << 33) - 1, 7, AV1_TX_64X64, -1},
      {0, 1828, AV1_TX_64X64, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AV1_DequantCoefficient(c.level, c.step, c.tx_size), c.expect) << c.level << " " << c.tx_size;
  for (u32 tx = 0; tx < (u32)AV1_TX_SIZES_ALL; tx += 1) {
    u32 w = AV1_Tx_Width[tx], h = AV1_Tx_Height[tx];
    u32 expect = (w * h > 512) + (w * h > 1024) + 0;
    if (w * h == 512) expect = 1;  // 16x32, 32x16
    if (w * h == 1024 && (w == 16 || h == 16)) expect = 1;  // 16x64, 64x16
    EXPECT_EQ(AV1_DequantShift(tx), expect) << w << "x" << h;
  }
}

}  // namespace
