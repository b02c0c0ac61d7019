// The AVX2 reconstruction against the scalar form, byte for byte: every transform size with
// every type its kernels allow, over coefficient patterns that reach each path (dense at the
// saturating limits, small, sparse with zero row groups between coded ones, DC alone, one
// coefficient far from DC, the low frequencies alone) and random predictions, in a plane wider
// than the block so a write outside it shows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"

namespace {

// Whether a 1-D kernel exists at length n: ADST up to 16, identity up to 32.
bool KernelFits(u32 kernel, u32 n) {
  if (kernel == AV1_KERNEL_ADST || kernel == AV1_KERNEL_FLIPADST) return n <= 16;
  if (kernel == AV1_KERNEL_IDENTITY) return n <= 32;
  return true;
}

enum Pattern {
  kDenseLimits,
  kDenseSmall,
  kSparse,
  kDcOnly,
  kFarCoefficient,
  kMiddleRowsOnly,
  kLowFrequencies,
  kPatternCount
};

void FillCoefficients(std::vector<i32> &coeffs, u32 tw, u32 th, Pattern pattern, std::mt19937 &rng) {
  std::fill(coeffs.begin(), coeffs.end(), 0);
  std::uniform_int_distribution<i32> full(-32768, 32767), small(-700, 700);
  u32 count = tw * th;
  switch (pattern) {
    case kDenseLimits:
      for (u32 k = 0; k < count; k += 1) coeffs[k] = rng() % 3 == 0 ? (rng() & 1 ? 32767 : -32768) : full(rng);
      break;
    case kDenseSmall:
      for (u32 k = 0; k < count; k += 1) coeffs[k] = small(rng);
      break;
    case kSparse:
      for (u32 k = 0; k < 1 + count / 64; k += 1) coeffs[rng() % count] = small(rng);
      break;
    case kDcOnly:
      coeffs[0] = full(rng);
      break;
    case kFarCoefficient:
      coeffs[count - 1] = small(rng);
      break;
    case kMiddleRowsOnly:
      // Coded rows with an uncoded group before them: the rows pass must clear, not skip, it.
      for (u32 i = th / 2; i < th; i += 1)
        for (u32 j = 0; j < tw; j += 1) coeffs[i * tw + j] = small(rng);
      break;
    case kLowFrequencies:
      // The usual block: the top-left quarter coded, the column tiles past it left out.
      for (u32 i = 0; i < (th + 3) / 4; i += 1)
        for (u32 j = 0; j < (tw + 3) / 4; j += 1) coeffs[i * tw + j] = full(rng) / 8;
      break;
    default:
      break;
  }
}

TEST(Av1TransformSimd, EverySizeTypeAndPatternMatchesScalar) {
  std::mt19937 rng(99);
  constexpr u32 kStride = 80, kOffset = 8;
  std::vector<i32> coeffs(AV1_MAX_COEFFS);
  std::vector<u8> expect(kStride * 80), got(kStride * 80);
  u32 compared = 0;
  for (u32 tx_size = 0; tx_size < (u32)AV1_TX_SIZES_ALL; tx_size += 1) {
    u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size];
    u32 tw = w < 32 ? w : 32, th = h < 32 ? h : 32;
    for (u32 tx_type = 0; tx_type <= 16; tx_type += 1) {
      if (tx_type == AV1_TX_TYPE_WHT ? tx_size != (u32)AV1_TX_4X4
                                     : !KernelFits(AV1_TxTypeRowKernel(tx_type), w) ||
                                           !KernelFits(AV1_TxTypeColumnKernel(tx_type), h))
        continue;
      for (u32 pattern = 0; pattern < kPatternCount; pattern += 1) {
        for (u32 round = 0; round < 3; round += 1) {
          FillCoefficients(coeffs, tw, th, (Pattern)pattern, rng);
          for (u8 &s : expect) s = (u8)rng();
          got = expect;
          u8 *at_expect = expect.data() + kOffset * kStride + kOffset;
          u8 *at_got = got.data() + kOffset * kStride + kOffset;
          AV1_ReconstructTransformBlockScalar(at_expect, kStride, tx_size, tx_type, coeffs.data());
          AV1_ReconstructTransformBlock(at_got, kStride, tx_size, tx_type, coeffs.data());
          ASSERT_EQ(got, expect) << "size " << w << "x" << h << " type " << tx_type << " pattern "
                                 << pattern << " round " << round;
          compared += 1;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

// The reconstruction given how far the coefficients reach (the decoder's form, with the sparse
// DCT networks) against the scalar form: every size, type and reach of powers of two, with the
// coefficients filling the reach, touching only its far row and column, or lying well inside a
// larger stated reach. A step of a sparse network that wrongly treats a value as zero, or a
// row the passes skip although it holds a coefficient, changes the bytes.
TEST(Av1TransformSimd, EveryReachMatchesScalar) {
  std::mt19937 rng(7);
  constexpr u32 kStride = 80, kOffset = 8;
  std::vector<i32> coeffs(AV1_MAX_COEFFS);
  std::vector<u8> expect(kStride * 80), got(kStride * 80);
  std::uniform_int_distribution<i32> full(-32768, 32767), small(-900, 900);
  enum { kFilled, kFilledLarge, kFarEdges, kInsideLargerReach, kReachPatterns };
  u32 compared = 0;
  for (u32 tx_size = 0; tx_size < (u32)AV1_TX_SIZES_ALL; tx_size += 1) {
    u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size];
    u32 tw = w < 32 ? w : 32, th = h < 32 ? h : 32;
    for (u32 tx_type = 0; tx_type < 16; tx_type += 1) {
      if (!KernelFits(AV1_TxTypeRowKernel(tx_type), w) || !KernelFits(AV1_TxTypeColumnKernel(tx_type), h)) continue;
      for (u32 columns = 1; columns <= tw; columns *= 2)
        for (u32 rows = 1; rows <= th; rows *= 2)
          for (u32 pattern = 0; pattern < kReachPatterns; pattern += 1) {
            std::fill(coeffs.begin(), coeffs.end(), 0);
            u32 fill_columns = columns, fill_rows = rows;
            if (pattern == kInsideLargerReach) {
              fill_columns = columns > 1 ? columns / 2 : 1;
              fill_rows = rows > 1 ? rows / 2 : 1;
            }
            for (u32 i = 0; i < fill_rows; i += 1)
              for (u32 j = 0; j < fill_columns; j += 1) {
                b32 edge = i == fill_rows - 1 || j == fill_columns - 1 || (i == 0 && j == 0);
                if (pattern == kFarEdges && !edge) continue;
                coeffs[i * tw + j] = pattern == kFilledLarge ? full(rng) : small(rng);
              }
            for (u8 &s : expect) s = (u8)rng();
            got = expect;
            u8 *at_expect = expect.data() + kOffset * kStride + kOffset;
            u8 *at_got = got.data() + kOffset * kStride + kOffset;
            AV1_ReconstructTransformBlockScalar(at_expect, kStride, tx_size, tx_type, coeffs.data());
            AV1_ReconstructTransformBlockWithin(at_got, kStride, tx_size, tx_type, coeffs.data(), {columns, rows});
            ASSERT_EQ(got, expect) << "size " << w << "x" << h << " type " << tx_type << " reach " << columns
                                   << "x" << rows << " pattern " << pattern;
            compared += 1;
          }
    }
  }
  EXPECT_GT(compared, 3000u);
}

// The reach read from the coefficients: the smallest powers of two covering every non-zero
// position, 1 x 1 for DC alone or none.
TEST(Av1TransformSimd, ReachOfCoefficients) {
  struct Case {
    u32 tx_size;
    u32 column, row;  // one non-zero coefficient besides DC
    u32 columns, rows;
  };
  const Case cases[] = {
      {AV1_TX_32X32, 0, 0, 1, 1},  {AV1_TX_32X32, 1, 0, 2, 1},  {AV1_TX_32X32, 2, 0, 4, 1},
      {AV1_TX_32X32, 3, 5, 4, 8},  {AV1_TX_32X32, 4, 8, 8, 16}, {AV1_TX_32X32, 31, 31, 32, 32},
      {AV1_TX_64X64, 17, 1, 32, 2}, {AV1_TX_16X64, 9, 30, 16, 32}, {AV1_TX_8X4, 7, 3, 8, 4},
  };
  std::vector<i32> coeffs(AV1_MAX_COEFFS);
  for (const Case &c : cases) {
    std::fill(coeffs.begin(), coeffs.end(), 0);
    u32 tw = AV1_Tx_Width[c.tx_size] < 32 ? AV1_Tx_Width[c.tx_size] : 32;
    coeffs[0] = 5;
    coeffs[c.row * tw + c.column] = -3;
    Av1CoeffReach reach = AV1_CoeffReachOf(coeffs.data(), c.tx_size);
    EXPECT_EQ(reach.columns, c.columns) << c.tx_size << " " << c.column << "," << c.row;
    EXPECT_EQ(reach.rows, c.rows) << c.tx_size << " " << c.column << "," << c.row;
  }
}

// The sparse networks' compile-time cosines are the table's.
TEST(Av1TransformSimd, FoldedCosinesAreTheTable) {
  for (u32 a = 0; a <= 64; a += 1) EXPECT_EQ(AV1_Cos128Folded(a), (i32)AV1_Cos128_Lookup[a]) << a;
}

}  // namespace
