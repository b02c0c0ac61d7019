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

}  // namespace
