// The AVX2 reconstruction kernels against their scalar forms, bit for bit, over random inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tw_protocols/heif/hevc/hevc_recon.h"

namespace {

// Coefficients inside a rows x cols corner of an N x N block, drawn from a magnitude class:
// small levels as real blocks hold, or anything in 16 bits to reach the first pass's clip.
std::vector<i16> RandomCoefficients(std::mt19937 &rng, u32 n, u32 rows, u32 cols, u32 magnitude, u32 density) {
  std::vector<i16> c(n * n, 0);
  for (u32 y = 0; y < rows; y += 1) {
    for (u32 x = 0; x < cols; x += 1) {
      if (rng() % 100 >= density) continue;
      i32 v = magnitude == 0 ? (i32)(rng() % 65) - 32 : (i32)(rng() % 65536) - 32768;
      c[y * n + x] = (i16)v;
    }
  }
  // The corner is tight: its last row and column hold a value.
  if (rows && cols) {
    c[(rows - 1) * n + rng() % cols] = (i16)(1 + rng() % 50);
    c[(rng() % rows) * n + cols - 1] = (i16)-(i32)(1 + rng() % 50);
  }
  return c;
}

TEST(HevcKernels, InverseTransformEqualsScalar) {
  struct Case {
    u32 log2;
    b32 dst;
  };
  const Case cases[] = {{2, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
  std::mt19937 rng(99);
  for (const Case &c : cases) {
    u32 n = 1u << c.log2;
    for (u32 round = 0; round < 400; round += 1) {
      // Every corner shape: a lone DC, one row or column, the full block, and random ones.
      u32 rows = round == 0 ? 1 : round == 1 ? n : 1 + rng() % n;
      u32 cols = round == 0 ? 1 : round == 2 ? 1 : round == 3 ? n : 1 + rng() % n;
      if (round == 1) cols = 1;
      u32 magnitude = round % 3 == 2, density = round % 5 == 0 ? 100 : 5 + rng() % 60;
      std::vector<i16> coeffs = RandomCoefficients(rng, n, rows, cols, magnitude, density);
      std::vector<i32> want(coeffs.begin(), coeffs.end());
      HEVC_InverseTransform(want.data(), c.log2, c.dst);
      std::vector<i16> got(n * n, 0x5555);
      HEVC_InverseTransformAvx2(coeffs.data(), got.data(), c.log2, rows, cols, c.dst);
      for (u32 i = 0; i < n * n; i += 1) {
        ASSERT_EQ((i32)got[i], want[i]) << "N " << n << " dst " << c.dst << " rows " << rows << " cols " << cols
                                        << " round " << round << " at (" << i % n << ", " << i / n << ")";
      }
    }
  }
}

TEST(HevcKernels, InverseTransformOfNothingIsZero) {
  for (u32 log2 = 2; log2 <= 5; log2 += 1) {
    u32 n = 1u << log2;
    std::vector<i16> coeffs(n * n, 0), got(n * n, 7);
    HEVC_InverseTransformAvx2(coeffs.data(), got.data(), log2, 0, 0, 0);
    for (i16 v : got) ASSERT_EQ(v, 0) << n;
  }
}

TEST(HevcKernels, StoreBlockEqualsScalar) {
  std::mt19937 rng(5);
  for (u32 log2 = 2; log2 <= 5; log2 += 1) {
    u32 n = 1u << log2, stride = n + 24;
    for (u32 round = 0; round < 50; round += 1) {
      std::vector<u8> pred(n * n);
      std::vector<i16> residual(n * n);
      for (u8 &p : pred) p = (u8)rng();
      // Residuals up to the 16-bit ends, where an unsaturated sum would wrap.
      for (i16 &r : residual) r = round % 2 ? (i16)((i32)(rng() % 65536) - 32768) : (i16)((i32)(rng() % 601) - 300);
      for (b32 with_residual : {0, 1}) {
        std::vector<u16> plane(stride * n, 0xABCD);
        HEVC_StoreBlockAvx2(plane.data(), stride, pred.data(), with_residual ? residual.data() : 0, log2);
        for (u32 y = 0; y < n; y += 1) {
          for (u32 x = 0; x < stride; x += 1) {
            u16 want = 0xABCD;
            if (x < n) {
              i32 v = pred[y * n + x] + (with_residual ? residual[y * n + x] : 0);
              want = (u16)((v < 0 ? 0 : v > 255 ? 255 : v) << 4);
            }
            ASSERT_EQ(plane[y * stride + x], want) << "N " << n << " at (" << x << ", " << y << ")";
          }
        }
      }
    }
  }
}

TEST(HevcKernels, IntraPredictEqualsScalar) {
  // Every mode and size with each filter switch, over references that are smooth (the strong
  // smoothing's test passes), flat, or noise.
  std::mt19937 rng(31);
  for (u32 log2 = 2; log2 <= 5; log2 += 1) {
    u32 n = 1u << log2;
    for (u32 mode = 0; mode <= 35; mode += 1) {
      for (u32 flags = 0; flags < 8; flags += 1) {
        for (u32 kind = 0; kind < 3; kind += 1) {
          HevcIntraRefs refs;
          i32 base = (i32)(rng() % 200), slope = (i32)(rng() % 3) - 1;
          for (u32 i = 0; i <= 2 * n; i += 1) {
            refs.left[i] = kind == 0 ? (u8)(base + slope * (i32)i / 4) : kind == 1 ? (u8)base : (u8)rng();
            refs.top[i] = kind == 0 ? (u8)(base - slope * (i32)i / 4) : kind == 1 ? (u8)base : (u8)rng();
          }
          refs.top[0] = refs.left[0];
          HevcIntraRefs want_refs = refs, got_refs = refs;
          std::vector<u8> want(n * n), got(n * n, 0xEE);
          HEVC_IntraPredict(want.data(), &want_refs, log2, mode, flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
          HEVC_IntraPredictAvx2(got.data(), &got_refs, log2, mode, flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
          ASSERT_TRUE(want == got) << "N " << n << " mode " << mode << " flags " << flags << " kind " << kind;
          // The smoothing rewrites entries 0..2N; those past them are not the predictor's.
          ASSERT_EQ(memcmp(want_refs.left, got_refs.left, 2 * n + 1), 0) << "N " << n << " mode " << mode;
          ASSERT_EQ(memcmp(want_refs.top, got_refs.top, 2 * n + 1), 0) << "N " << n << " mode " << mode;
        }
      }
    }
  }
}

}  // namespace
