// The inverse transforms: every 1-D kernel against the real-valued transform it approximates
// (a wrong angle, index or permutation anywhere in a butterfly network is off by far more than
// the rounding), exact values for identity and Walsh-Hadamard, the flat DC path against the
// full 2-D transform, rectangular scaling, flips, and saturation at the coefficient limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"

namespace {

// AV1's DCT is sqrt(n / 2) times the orthonormal DCT-III: out[k] = in[0] / sqrt(2) +
// sum in[i] cos(pi i (2k + 1) / 2n).
std::vector<double> RealDct(const std::vector<i32> &in) {
  size_t n = in.size();
  std::vector<double> out(n);
  for (size_t k = 0; k < n; k += 1) {
    double s = in[0] / std::sqrt(2.0);
    for (size_t i = 1; i < n; i += 1) s += in[i] * std::cos(M_PI * (double)i * (2.0 * k + 1) / (2.0 * n));
    out[k] = s;
  }
  return out;
}

// ADST4: (2 sqrt 2 / 3) sum in[i] sin(pi (k + 1)(2i + 1) / 9); ADST8/16: the DST-IV-like
// sum in[i] sin(pi (2i + 1)(2k + 1) / 4n).
std::vector<double> RealAdst(const std::vector<i32> &in) {
  size_t n = in.size();
  std::vector<double> out(n);
  for (size_t k = 0; k < n; k += 1) {
    double s = 0;
    for (size_t i = 0; i < n; i += 1) {
      if (n == 4) s += in[i] * (2.0 * std::sqrt(2.0) / 3.0) * std::sin(M_PI * (k + 1.0) * (2.0 * i + 1) / 9.0);
      else s += in[i] * std::sin(M_PI * (2.0 * i + 1) * (2.0 * k + 1) / (4.0 * n));
    }
    out[k] = s;
  }
  return out;
}

std::vector<i32> RandomVector(std::mt19937 &rng, size_t n, i32 limit) {
  std::uniform_int_distribution<i32> d(-limit, limit);
  std::vector<i32> v(n);
  for (auto &x : v) x = d(rng);
  return v;
}

TEST(Av1Transform, KernelsFollowTheRealTransforms) {
  std::mt19937 rng(50);
  struct Case {
    u32 n, kernel;
    double tolerance;
  };
  const Case cases[] = {
      {4, AV1_KERNEL_DCT, 1.5},   {8, AV1_KERNEL_DCT, 2.5},   {16, AV1_KERNEL_DCT, 3.5},
      {32, AV1_KERNEL_DCT, 5.0},  {64, AV1_KERNEL_DCT, 7.0},  {4, AV1_KERNEL_ADST, 1.5},
      {8, AV1_KERNEL_ADST, 2.5},  {16, AV1_KERNEL_ADST, 3.5},
  };
  for (const Case &c : cases) {
    for (int round = 0; round < 200; round += 1) {
      // Sums stay inside 16 bits so saturation plays no part here.
      std::vector<i32> in = RandomVector(rng, c.n, 4096 / (i32)c.n * 4);
      if (round == 0) std::fill(in.begin(), in.end(), 0), in[round % c.n] = 1000;
      std::vector<double> expect = c.kernel == AV1_KERNEL_DCT ? RealDct(in) : RealAdst(in);
      std::vector<i32> t = in;
      AV1_Inverse1d(t.data(), c.n, c.kernel);
      // The 12-bit cosines are off by up to 1/8192 each: allow that much of the input's size.
      double magnitude = 0;
      for (i32 x : in) magnitude += std::abs(x);
      for (u32 k = 0; k < c.n; k += 1)
        ASSERT_NEAR(t[k], expect[k], c.tolerance + magnitude / 4096.0) << "n " << c.n << " kernel " << c.kernel << " k " << k;
    }
  }
  // Every basis vector separately: a single misplaced index shows as one wrong column.
  for (u32 n : {4u, 8u, 16u, 32u, 64u}) {
    for (u32 kernel : {(u32)AV1_KERNEL_DCT, (u32)AV1_KERNEL_ADST}) {
      if (kernel == AV1_KERNEL_ADST && n > 16) continue;
      for (u32 i = 0; i < n; i += 1) {
        std::vector<i32> in(n, 0);
        in[i] = 2000;
        std::vector<double> expect = kernel == AV1_KERNEL_DCT ? RealDct(in) : RealAdst(in);
        AV1_Inverse1d(in.data(), n, kernel);
        for (u32 k = 0; k < n; k += 1) ASSERT_NEAR(in[k], expect[k], 2.0) << n << " " << kernel << " " << i << " " << k;
      }
    }
  }
}

TEST(Av1Transform, IdentityAndWalshHadamardExact) {
  // Identity scalings: x + Round2(1697x, 12), 2x, 2x + Round2(3394x, 12), 4x.
  for (i32 x : {-32768, -4097, -1, 0, 1, 3, 1000, 32767}) {
    i32 v4[4] = {x, x, x, x};
    AV1_InverseIdentity(v4, 4);
    EXPECT_EQ(v4[0], x + (i32)(((i64)x * 1697 + 2048) >> 12));
    i32 v8[8] = {x};
    AV1_InverseIdentity(v8, 8);
    EXPECT_EQ(v8[0], 2 * x);
    i32 v16[16] = {x};
    AV1_InverseIdentity(v16, 16);
    EXPECT_EQ(v16[0], 2 * x + (i32)(((i64)x * 1697 + 1024) >> 11));
    i32 v32[32] = {x};
    AV1_InverseIdentity(v32, 32);
    EXPECT_EQ(v32[0], 4 * x);
  }
  struct Case {
    i32 in[4];
    u32 shift;
    i32 out[4];
  };
  const Case cases[] = {
      {{8, 0, 0, 0}, 2, {1, 1, 1, 1}},
      {{4, 0, 0, 0}, 0, {2, 2, 2, 2}},
      {{0, 4, 0, 0}, 0, {2, 2, -2, -2}},
      {{0, 0, 4, 0}, 0, {2, -2, -2, 2}},
      {{0, 0, 0, 4}, 0, {2, -2, 2, -2}},
      {{-7, 3, 5, -1}, 0, {0, -4, -8, -2}},
  };
  for (const Case &c : cases) {
    i32 t[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    AV1_InverseWht4(t, c.shift);
    for (int k = 0; k < 4; k += 1) EXPECT_EQ(t[k], c.out[k]) << k;
  }
}

// The 2-D process through the 1-D kernels, with the standard's scaling, shifts and clamps.
std::vector<i32> Reference2d(const std::vector<i32> &coeffs, u32 tx_size, u32 tx_type) {
  u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size], tw = std::min(32u, w), th = std::min(32u, h);
  i32 lw = AV1_Tx_Width_Log2[tx_size], lh = AV1_Tx_Height_Log2[tx_size];
  u32 shift = AV1_Transform_Row_Shift[tx_size];
  std::vector<i32> res(w * h);
  for (u32 i = 0; i < h; i += 1) {
    std::vector<i32> t(w);
    for (u32 j = 0; j < w; j += 1) t[j] = (i < th && j < tw) ? coeffs[i * tw + j] : 0;
    if (std::abs(lw - lh) == 1)
      for (auto &x : t) x = (i32)(((i64)x * 2896 + 2048) >> 12);
    AV1_Inverse1d(t.data(), w, AV1_TxTypeRowKernel(tx_type));
    for (u32 j = 0; j < w; j += 1) {
      i32 r = shift ? (t[j] + (1 << (shift - 1))) >> shift : t[j];
      res[i * w + j] = std::clamp(r, -32768, 32767);
    }
  }
  for (u32 j = 0; j < w; j += 1) {
    std::vector<i32> t(h);
    for (u32 i = 0; i < h; i += 1) t[i] = res[i * w + j];
    AV1_Inverse1d(t.data(), h, AV1_TxTypeColumnKernel(tx_type));
    for (u32 i = 0; i < h; i += 1) res[i * w + j] = (t[i] + 8) >> 4;
  }
  return res;
}

TEST(Av1Transform, TwoDimensionalEveryIntraSizeAndType) {
  std::mt19937 rng(7);
  const u32 types[] = {AV1_DCT_DCT, AV1_ADST_DCT, AV1_DCT_ADST, AV1_ADST_ADST, AV1_IDTX, AV1_V_DCT, AV1_H_DCT};
  for (u32 tx_size = 0; tx_size < (u32)AV1_TX_SIZES_ALL; tx_size += 1) {
    u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size];
    for (u32 type : types) {
      u32 rk = AV1_TxTypeRowKernel(type), ck = AV1_TxTypeColumnKernel(type);
      // ADST only up to 16, identity only up to 32, as the type sets allow.
      if ((rk == AV1_KERNEL_ADST && w > 16) || (ck == AV1_KERNEL_ADST && h > 16)) continue;
      if ((rk == AV1_KERNEL_IDENTITY && w > 32) || (ck == AV1_KERNEL_IDENTITY && h > 32)) continue;
      std::vector<i32> coeffs = RandomVector(rng, AV1_MAX_COEFFS, 600);
      std::vector<i32> expect = Reference2d(coeffs, tx_size, type);
      std::vector<i32> got(w * h);
      AV1_InverseTransform2d(got.data(), coeffs.data(), tx_size, type);
      ASSERT_EQ(got, expect) << "size " << tx_size << " type " << type;
      // Only a DC: the same values after the DCT pair, here against the real transform.
      if (type == AV1_DCT_DCT) {
        std::fill(coeffs.begin(), coeffs.end(), 0);
        coeffs[0] = 1024;
        AV1_InverseTransform2d(got.data(), coeffs.data(), tx_size, type);
        double scale = (w == 2 * h || h == 2 * w) ? 1 / std::sqrt(2.0) : 1.0;
        double flat = 1024 * scale / 2 / std::pow(2.0, AV1_Transform_Row_Shift[tx_size]) / 16;
        EXPECT_NEAR(got[0], flat, 1.0) << tx_size;
      }
    }
  }
}

TEST(Av1Transform, FlatDcPathEqualsFullTransform) {
  std::vector<i32> coeffs(AV1_MAX_COEFFS, 0), full(64 * 64);
  for (u32 tx_size = 0; tx_size < (u32)AV1_TX_SIZES_ALL; tx_size += 1) {
    u32 area = AV1_Tx_Width[tx_size] * AV1_Tx_Height[tx_size];
    // Every DC value for the small sizes; a dense sweep plus the limits for the large ones.
    i32 step = area <= 32 ? 1 : 127;
    for (i32 dc = -32768; dc <= 32767; dc += step) {
      for (i32 v : {dc, -32768, 32767, 0, -1}) {
        coeffs[0] = v;
        AV1_InverseTransform2d(full.data(), coeffs.data(), tx_size, AV1_DCT_DCT);
        i32 flat = AV1_DcOnlyResidual(v, tx_size);
        for (u32 k = 0; k < area; k += 1) ASSERT_EQ(full[k], flat) << "size " << tx_size << " dc " << v << " at " << k;
        if (v != dc || step == 1) break;
      }
    }
  }
}

TEST(Av1Transform, ReconstructAddsWithFlipsAndClips) {
  // 8x8 FLIPADST_DCT is the ADST_DCT residual upside down; DCT_FLIPADST mirrored.
  std::mt19937 rng(3);
  std::vector<i32> coeffs = RandomVector(rng, AV1_MAX_COEFFS, 300);
  std::vector<i32> plain(64);
  AV1_InverseTransform2d(plain.data(), coeffs.data(), AV1_TX_8X8, AV1_ADST_ADST);
  struct Case {
    u32 type;
    b32 ud, lr;
  };
  for (Case c : {Case{AV1_ADST_ADST, 0, 0}, Case{AV1_FLIPADST_ADST, 1, 0}, Case{AV1_ADST_FLIPADST, 0, 1},
                 Case{AV1_FLIPADST_FLIPADST, 1, 1}}) {
    u8 block[10 * 16];
    std::fill(block, block + sizeof(block), (u8)128);
    AV1_ReconstructTransformBlock(block + 16 + 1, 16, AV1_TX_8X8, c.type, coeffs.data());
    for (u32 i = 0; i < 8; i += 1)
      for (u32 j = 0; j < 8; j += 1) {
        u32 yy = c.ud ? 7 - i : i, xx = c.lr ? 7 - j : j;
        i32 expect = std::clamp(128 + plain[i * 8 + j], 0, 255);
        ASSERT_EQ(block[16 * (yy + 1) + xx + 1], expect) << c.type;
      }
    // Nothing outside the block is touched.
    for (u32 j = 0; j < 16; j += 1) EXPECT_EQ(block[j], 128);
    for (u32 i = 1; i < 9; i += 1) {
      EXPECT_EQ(block[16 * i], 128);
      EXPECT_EQ(block[16 * i + 9], 128);
    }
  }
  // Clipping at both ends; a 64x64 DC-only block through the flat path (row shift 2).
  for (i32 dc : {-32768, 32767}) {
    std::vector<i32> c(AV1_MAX_COEFFS, 0);
    c[0] = dc;
    std::vector<u8> plane(64 * 64, 100);
    AV1_ReconstructTransformBlock(plane.data(), 64, AV1_TX_64X64, AV1_DCT_DCT, c.data());
    i32 r = AV1_DcOnlyResidual(dc, AV1_TX_64X64);
    EXPECT_EQ(r, dc < 0 ? -256 : 256);
    for (u8 v : plane) ASSERT_EQ(v, dc < 0 ? 0 : 255);
  }
  // Lossless 4x4: the Walsh-Hadamard pair; a lone DC of 16 adds 1 to every sample.
  {
    std::vector<i32> c(AV1_MAX_COEFFS, 0);
    c[0] = 16;
    u8 b[16];
    std::fill(b, b + 16, (u8)50);
    AV1_ReconstructTransformBlock(b, 4, AV1_TX_4X4, AV1_TX_TYPE_WHT, c.data());
    for (u8 v : b) EXPECT_EQ(v, 51);
  }
}

TEST(Av1Transform, SaturatesAtTheCoefficientLimits) {
  // Extreme inputs drive the Hadamard stages into saturation (run under the sanitizers for
  // overflow). A DCT ends in a saturating stage, so its output stays within (32767 + 8) >> 4;
  // ADST4 and identity do not saturate and only have to stay finite.
  for (u32 tx_size = 0; tx_size < (u32)AV1_TX_SIZES_ALL; tx_size += 1) {
    u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size];
    for (int pattern = 0; pattern < 3; pattern += 1) {
      std::vector<i32> coeffs(AV1_MAX_COEFFS);
      for (u32 k = 0; k < AV1_MAX_COEFFS; k += 1)
        coeffs[k] = pattern == 0 ? 32767 : pattern == 1 ? -32768 : ((k * 7) & 1 ? 32767 : -32768);
      std::vector<i32> out(w * h);
      for (u32 type : {(u32)AV1_DCT_DCT, (u32)AV1_ADST_ADST, (u32)AV1_IDTX}) {
        if (type == (u32)AV1_ADST_ADST && (w > 16 || h > 16)) continue;
        if (type == (u32)AV1_IDTX && (w > 32 || h > 32)) continue;
        AV1_InverseTransform2d(out.data(), coeffs.data(), tx_size, type);
        i32 bound = type == (u32)AV1_DCT_DCT ? 2048 : 1 << 20;
        for (i32 v : out) ASSERT_TRUE(v >= -bound && v <= bound) << tx_size << " " << type << " " << v;
      }
    }
  }
  // One saturating stage by hand: DCT4 of (32767, 0, 32767, 0): the first rotation gives
  // 46340 (rotations do not clamp) and the Hadamard stage after it saturates that to 32767.
  i32 t[4] = {32767, 0, 32767, 0};
  AV1_InverseDct(t, 4);
  EXPECT_EQ(t[0], 32767);
}


// Hashes of the 2-D inverse of pseudo-random blocks (a third of the coefficients non-zero,
// within +-700 and at the full -32768..32767 range where the saturating stages engage) from
// the stdlib-Python transcription of the standard's process in
// fixtures/av1/kernels/make_transform_vectors.py, for every intra size and type.
TEST(Av1Transform, EqualsThePythonTranscription) {
  FILE *f = fopen(ORLET_FIXTURES_DIR "/av1/kernels/transform_vectors.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  u32 blocks = 0;
  while (fgets(line, sizeof(line), f)) {
    if (line[0] == '#') continue;
    u32 tx_size, tx_type, seed, limit, hash;
    ASSERT_EQ(sscanf(line, "%u %u %u %u %u", &tx_size, &tx_type, &seed, &limit, &hash), 5);
    u32 x = seed;
    auto next = [&]() {
      x = (u32)(((u64)x * 1103515245u + 12345u) % (1u << 31));
      return x >> 8;
    };
    u32 tw = std::min(32u, (u32)AV1_Tx_Width[tx_size]), th = std::min(32u, (u32)AV1_Tx_Height[tx_size]);
    std::vector<i32> coeffs(AV1_MAX_COEFFS, 0);
    for (u32 i = 0; i < th; i += 1)
      for (u32 j = 0; j < tw; j += 1) {
        bool keep = next() % 3 == 0;
        i64 v = (i64)(next() % (2 * limit + 1)) - (i64)limit;
        coeffs[i * tw + j] = keep ? (i32)std::clamp<i64>(v, -32768, 32767) : 0;
      }
    std::vector<i32> residual(AV1_Tx_Width[tx_size] * AV1_Tx_Height[tx_size]);
    AV1_InverseTransform2d(residual.data(), coeffs.data(), tx_size, tx_type);
    u32 h = 0;
    for (i32 v : residual) h = h * 31 + (u32)v;
    EXPECT_EQ(h, hash) << "size " << tx_size << " type " << tx_type << " limit " << limit;
    blocks += 1;
  }
  fclose(f);
  EXPECT_EQ(blocks, 198u);
}

}  // namespace
