// VarDCT building blocks: the 1-D DCTs against a direct double-precision evaluation of their
// formulas (dct_cases.py), the 2-D inverse of every size against a separable direct evaluation,
// the special 8x8 transforms on hand-checked cases, natural and permuted coefficient orders,
// dequantisation weights, LF smoothing and the HF global reader's limits.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <sstream>

#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_vardct.h"

using namespace jxl_test;

namespace {

TEST(JxlVarDctTransform, OneDimensionalAgainstFormula) {
  std::istringstream in(ReadFixture("dct_cases.txt"));
  i32 n, sizes = 0;
  std::vector<f32> scratch(1024);
  while (in >> n) {
    SCOPED_TRACE(n);
    std::vector<f64> x(n), inv(n), fwd(n);
    for (f64 &v : x) in >> v;
    for (f64 &v : inv) in >> v;
    for (f64 &v : fwd) in >> v;
    std::vector<f32> a(x.begin(), x.end()), b(x.begin(), x.end());
    Dct1d_Inverse(a.data(), n, scratch.data());
    Dct1d_Forward(b.data(), n, scratch.data());
    // Float rounding grows with the number of terms summed.
    f64 tol = 1e-6 * sqrt((f64)n) * (1 + log2((f64)n));
    for (i32 i = 0; i < n; i += 1) {
      EXPECT_NEAR(a[i], inv[i], tol) << i;
      EXPECT_NEAR(b[i], fwd[i], tol) << i;
    }
    // The inverse undoes the forward transform up to the factor N.
    Dct1d_Inverse(b.data(), n, scratch.data());
    for (i32 i = 0; i < n; i += 1) EXPECT_NEAR(b[i] / n, x[i], 1e-5) << i;
    sizes += 1;
  }
  EXPECT_EQ(sizes, 9);
}

f64 Basis(i32 n, i32 k, i32 j) { return k == 0 ? 1.0 : M_SQRT2 * cos(M_PI * k * (2 * j + 1) / (2.0 * n)); }

// Pixels of an R x C varblock from its stored coefficients, evaluated separably in double: the
// row index of the stored block is the vertical frequency when C > R, the horizontal otherwise.
std::vector<f64> DirectIdct(const std::vector<f32> &coef, i32 R, i32 C) {
  std::vector<f64> f((u64)R * C), t((u64)R * C, 0.0), out((u64)R * C, 0.0);
  for (i32 ky = 0; ky < R; ky += 1) {
    for (i32 kx = 0; kx < C; kx += 1) f[(u64)ky * C + kx] = C > R ? coef[(u64)ky * C + kx] : coef[(u64)kx * R + ky];
  }
  for (i32 ky = 0; ky < R; ky += 1) {
    for (i32 x = 0; x < C; x += 1) {
      f64 s = 0;
      for (i32 kx = 0; kx < C; kx += 1) s += f[(u64)ky * C + kx] * Basis(C, kx, x);
      t[(u64)ky * C + x] = s;
    }
  }
  for (i32 y = 0; y < R; y += 1) {
    for (i32 x = 0; x < C; x += 1) {
      f64 s = 0;
      for (i32 ky = 0; ky < R; ky += 1) s += t[(u64)ky * C + x] * Basis(R, ky, y);
      out[(u64)y * C + x] = s;
    }
  }
  return out;
}

TEST(JxlVarDctTransform, EveryDctSizeAgainstDirectEvaluation) {
  static const i32 kSelects[] = {0, 4, 5, 6, 7, 8, 9, 10, 11, 18, 19, 20, 21, 22, 23, 24, 25, 26};
  std::vector<f32> block(65536), scratch(65536 + 1024);
  u32 seed = 12345;
  for (i32 ds : kSelects) {
    SCOPED_TRACE(ds);
    const JxlTransformInfo &t = jxl_transforms[ds];
    i32 R = 1 << t.log_rows, C = 1 << t.log_cols;
    std::vector<f32> coef((u64)R * C);
    for (f32 &v : coef) {
      seed = seed * 1103515245u + 12345u;
      v = (f32)((i32)(seed >> 16) % 2001 - 1000) / 1000.0f;
    }
    std::copy(coef.begin(), coef.end(), block.begin());
    Varblock_Inverse(ds, block.data(), scratch.data());
    std::vector<f64> ref = DirectIdct(coef, R, C);
    f64 worst = 0, rms = 0;
    for (u64 i = 0; i < ref.size(); i += 1) {
      worst = fmax(worst, fabs(block[i] - ref[i]));
      rms += ref[i] * ref[i];
    }
    rms = sqrt(rms / (f64)ref.size());
    EXPECT_LT(worst, 3e-6 * rms * log2((f64)R * C)) << R << "x" << C;
  }
}

struct VdSpecialCase {
  const char *what;
  i32 ds;
  i32 pos;  // the one non-zero coefficient, row * 8 + column of the stored block
  f32 value;
  // Expected pixel at (y, x) given as a function of the quadrant: sign pattern written as 64 chars
  // ('+' v, '-' -v, '0' zero, 'c' the constant v) or null when checked below.
  const char *pattern;
};

std::string Rows(std::initializer_list<const char *> rows) {
  std::string s;
  for (const char *r : rows) s += r;
  return s;
}

TEST(JxlVarDctTransform, SpecialBlocksOnSingleCoefficients) {
  std::vector<f32> b(64), scratch(2048);
  auto run = [&](i32 ds, i32 pos, f32 v) {
    std::fill(b.begin(), b.end(), 0.0f);
    b[pos] = v;
    Varblock_Inverse(ds, b.data(), scratch.data());
  };
  // Only the LF coefficient: every transform type gives a flat block of that value.
  for (i32 ds = 0; ds < 27; ds += 1) {
    SCOPED_TRACE(ds);
    const JxlTransformInfo &t = jxl_transforms[ds];
    std::vector<f32> big((u64)1 << (t.log_rows + t.log_cols), 0.0f), sc(65536 + 1024);
    big[0] = 3.0f;
    Varblock_Inverse(ds, big.data(), sc.data());
    for (f32 p : big) ASSERT_NEAR(p, 3.0f, 1e-4);
  }
  const std::string top_bottom = Rows({"++++++++", "++++++++", "++++++++", "++++++++", "--------", "--------",
                                       "--------", "--------"});
  const std::string left_right = Rows({"++++----", "++++----", "++++----", "++++----", "++++----", "++++----",
                                       "++++----", "++++----"});
  struct {
    const char *what;
    i32 ds, pos;
    const std::string *pattern;
  } halves[] = {{"DCT4X8 C[1][0]", 12, 8, &top_bottom}, {"DCT8X4 C[1][0]", 13, 8, &left_right}};
  for (auto &h : halves) {
    SCOPED_TRACE(h.what);
    run(h.ds, h.pos, 2.0f);
    for (i32 i = 0; i < 64; i += 1) EXPECT_NEAR(b[i], (*h.pattern)[i] == '+' ? 2.0f : -2.0f, 1e-5) << i;
  }
  // Direction of the first AC coefficient: square blocks vary left to right on C[1][0], tall ones
  // top to bottom on C[0][1], wide ones left to right on C[0][1].
  struct {
    i32 ds, pos;
    b32 varies_along_x;
  } dirs[] = {{0, 8, 1}, {0, 1, 0}, {6, 1, 0}, {7, 1, 1}, {4, 16, 1}};
  for (auto &d : dirs) {
    SCOPED_TRACE(d.ds);
    const JxlTransformInfo &t = jxl_transforms[d.ds];
    i32 R = 1 << t.log_rows, C = 1 << t.log_cols;
    std::vector<f32> big((u64)R * C, 0.0f), sc(65536 + 1024);
    big[d.pos] = 1.0f;
    Varblock_Inverse(d.ds, big.data(), sc.data());
    for (i32 y = 0; y < R; y += 1) {
      for (i32 x = 0; x < C; x += 1) {
        f32 ref = d.varies_along_x ? big[x] : big[(u64)y * C];
        ASSERT_NEAR(big[(u64)y * C + x], ref, 1e-5) << y << "," << x;
      }
    }
    EXPECT_GT(fabs(big[0] - big[(u64)R * C - 1]), 0.5);
  }
  // IDENTITY with only C[0][2] = r, the residual (0, 1) of quadrant (0, 0).
  run(1, 2, 16.0f);
  for (i32 y = 0; y < 8; y += 1) {
    for (i32 x = 0; x < 8; x += 1) {
      f32 want = (y < 4 && x < 4) ? (y == 0 && x == 1 ? 15.0f : -1.0f) : 0.0f;
      EXPECT_NEAR(b[y * 8 + x], want, 1e-5) << y << "," << x;
    }
  }
  // DCT4X4: an AC coefficient of quadrant (1, 0) changes only that quadrant.
  run(3, 2 * 8 + 2 + 8, 1.0f);  // C[3][2]: q = 1, p = 1 of quadrant y = 1, x = 0
  for (i32 y = 0; y < 8; y += 1) {
    for (i32 x = 0; x < 8; x += 1) {
      if (!(y >= 4 && x < 4)) {
        EXPECT_EQ(b[y * 8 + x], 0.0f) << y << "," << x;
      }
    }
  }
  // DCT2X2 with C[0][1] = 1: the left half +1, the right half -1... at every scale only the
  // first stage sees it, so the 2x2 result spreads as (c00 + c01, ...) through the later stages.
  run(2, 1, 1.0f);
  f32 sum = 0;
  for (f32 p : b) sum += p;
  EXPECT_NEAR(sum, 0.0f, 1e-5);
  // AFV0 and AFV3 are point mirrors of each other in the corner quadrant only; AFV1 mirrors
  // AFV0's corner left to right.
  std::vector<f32> c(64);
  u32 seed = 99;
  for (f32 &v : c) {
    seed = seed * 1664525u + 1013904223u;
    v = (f32)((i32)(seed >> 20) % 200 - 100) / 50.0f;
  }
  std::vector<f32> afv[4];
  for (i32 k = 0; k < 4; k += 1) {
    afv[k] = c;
    Varblock_Inverse(14 + k, afv[k].data(), scratch.data());
  }
  for (i32 i = 0; i < 4; i += 1) {
    for (i32 j = 0; j < 4; j += 1) {
      EXPECT_NEAR(afv[0][i * 8 + j], afv[3][(7 - i) * 8 + 7 - j], 1e-5);
      EXPECT_NEAR(afv[0][i * 8 + j], afv[1][i * 8 + 7 - j], 1e-5);
      EXPECT_NEAR(afv[0][i * 8 + j], afv[2][(7 - i) * 8 + j], 1e-5);
    }
  }
  // The 4x4 quarter beside the corner is moved, not mirrored.
  for (i32 i = 0; i < 4; i += 1) {
    for (i32 j = 0; j < 4; j += 1) EXPECT_NEAR(afv[0][i * 8 + 4 + j], afv[3][(4 + i) * 8 + j], 1e-5);
  }
}

TEST(JxlVarDctTransform, LlfFromLfKeepsTheMean) {
  // Four equal LF values of a 16x16 varblock: only the lowest coefficient is set, to that value.
  std::vector<f32> out(256, 7.0f), scratch(4096);
  f32 lf[4] = {2.5f, 2.5f, 2.5f, 2.5f};
  Llf_FromLf(lf, 2, 2, out.data(), 16, scratch.data());
  EXPECT_NEAR(out[0], 2.5f, 1e-6);
  EXPECT_NEAR(out[1], 0.0f, 1e-6);
  EXPECT_NEAR(out[16], 0.0f, 1e-6);
  EXPECT_NEAR(out[17], 0.0f, 1e-6);
  EXPECT_EQ(out[2], 7.0f);  // outside the LLF corner: untouched
  // A 32x8 varblock (4 block rows, 1 column) keeps its 4 LLF values in one row.
  f32 col[4] = {1, 2, 3, 4};
  std::vector<f32> tall(256, 9.0f);
  Llf_FromLf(col, 4, 1, tall.data(), 32, scratch.data());
  EXPECT_NEAR(tall[0], 2.5f, 1e-6);
  EXPECT_LT(tall[1], 0.0f);  // rising downwards
  EXPECT_EQ(tall[32], 9.0f);
  // Round trip: the pixels of the inverse transform average back to the LF values per block.
  f32 lf4[8] = {1, -2, 0.5f, 3, 2, 2, -1, 0};
  std::vector<f32> blk(2048, 0.0f), sc(65536 + 1024);
  Llf_FromLf(lf4, 2, 4, blk.data(), 32, scratch.data());
  Varblock_Inverse(11, blk.data(), sc.data());  // DCT16X32: 16 rows of 32
  for (i32 by = 0; by < 2; by += 1) {
    for (i32 bx = 0; bx < 4; bx += 1) {
      f64 s = 0;
      for (i32 y = 0; y < 8; y += 1) {
        for (i32 x = 0; x < 8; x += 1) s += blk[(by * 8 + y) * 32 + bx * 8 + x];
      }
      EXPECT_NEAR(s / 64, lf4[by * 4 + bx], 0.35) << by << "," << bx;
    }
  }
}

TEST(JxlVarDctOrders, NaturalOrdersArePermutationsLlfFirst) {
  std::vector<u32> order(65536);
  CoeffOrder_Natural(3, 3, order.data());
  const u32 start[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  for (i32 i = 0; i < 10; i += 1) EXPECT_EQ(order[i], start[i]) << i;
  EXPECT_EQ(order[63], 63u);
  for (i32 b = 0; b < 13; b += 1) {
    SCOPED_TRACE(b);
    i32 lr = jxl_order_size[b][0], lc = jxl_order_size[b][1];
    u32 n = 1u << (lr + lc);
    CoeffOrder_Natural(lr, lc, order.data());
    std::vector<u8> seen(n, 0);
    for (u32 i = 0; i < n; i += 1) {
      ASSERT_LT(order[i], n);
      ASSERT_EQ(seen[order[i]], 0) << i;
      seen[order[i]] = 1;
    }
    // The LLF corner (rows below 2^(lr-3), columns below 2^(lc-3)) comes first in raster order.
    u32 cy = 1u << (lr - 3), cx = 1u << (lc - 3);
    for (u32 i = 0; i < cx * cy; i += 1) EXPECT_EQ(order[i], (i / cx) * (1u << lc) + i % cx);
  }
}

TEST(JxlVarDctOrders, LehmerCodeMovesElements) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = m.State();
  JxlFrameHeader fh = {};
  JxlVarDct vd = {};
  fh.vardct = &vd;
  fh.num_passes = 1;
  vd.used_orders = 1u << 4;  // 8x16: 128 coefficients, 2 LLF
  i32 *code = (i32 *)Jxl_Alloc(&s, 3 * sizeof(i32));
  code[0] = 2;  // the third element after the LLF moves to the front
  code[1] = 0;
  code[2] = -1;
  vd.order_code[0][4][1] = code;
  ASSERT_EQ(CoeffOrder_ComputeUsed(&s, &fh), 0u);
  std::vector<u32> natural(128);
  CoeffOrder_Natural(3, 4, natural.data());
  const u32 *y = vd.orders[0][4][1];
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y[0], natural[0]);
  EXPECT_EQ(y[1], natural[1]);
  EXPECT_EQ(y[2], natural[4]);
  EXPECT_EQ(y[3], natural[2]);
  EXPECT_EQ(y[4], natural[3]);
  EXPECT_EQ(y[5], natural[5]);
  EXPECT_EQ(vd.order_code[0][4][1], nullptr);
  // X and B had no code: the natural order; orders not in use are not computed.
  EXPECT_EQ(memcmp(vd.orders[0][4][0], natural.data(), 128 * sizeof(u32)), 0);
  EXPECT_EQ(vd.orders[0][0][0], nullptr);
  EXPECT_EQ(vd.computed_orders, 1u << 4);
  // A full-length code for the 32x32 order, against shifting the array at every step.
  vd.used_orders |= 1u << 3;
  const i64 n = 1024 - 16;
  i32 *full = (i32 *)Jxl_Alloc(&s, (u64)(n + 1) * sizeof(i32));
  u32 seed = 7;
  for (i64 k = 0; k < n; k += 1) {
    seed = seed * 1664525u + 1013904223u;
    full[k] = (i32)((seed >> 8) % (u32)(n - k));
  }
  full[n] = -1;
  vd.order_code[0][3][2] = full;
  std::vector<i32> lehmer(full, full + n);
  ASSERT_EQ(CoeffOrder_ComputeUsed(&s, &fh), 0u);
  std::vector<u32> want(1024);
  CoeffOrder_Natural(5, 5, want.data());
  for (i64 k = 0; k < n; k += 1) {
    u32 moved = want[16 + k + lehmer[k]];
    want.erase(want.begin() + 16 + k + lehmer[k]);
    want.insert(want.begin() + 16 + k, moved);
  }
  EXPECT_EQ(memcmp(vd.orders[0][3][2], want.data(), 1024 * sizeof(u32)), 0);
  VarDct_Free(&vd);
}

TEST(JxlVarDctWeights, BandsAndLibraryMatrices) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = m.State();
  // Library DCT8: X, Y and B weights at the lowest frequency are the bands' bases.
  JxlDequantParams p = {};
  ASSERT_EQ(Dequant_ComputeWeights(&s, 0, &p), 0u);
  EXPECT_EQ(p.mode, JXL_DQ_COMPUTED);
  EXPECT_NEAR(1.0f / p.values[1], 3150.0f, 0.5f);  // (0, 1): the first band still
  EXPECT_NEAR(1.0f / p.values[64 + 1], 560.0f, 0.1f);
  Jxl_FreeNull(p.values);
  // One band: a constant matrix.
  auto params = [&](i32 mode, i32 na, std::initializer_list<f32> bands) {
    JxlDequantParams q = {};
    q.mode = (u32)mode;
    q.count_a = (u16)na;
    q.values = (f32 *)Jxl_AllocZero(&s, 3 * JXL_DQ_STRIDE * sizeof(f32));
    for (i32 c = 0; c < 3; c += 1) {
      i32 i = 0;
      for (f32 v : bands) q.values[c * JXL_DQ_STRIDE + JXL_DQ_BAND_A + i++] = v;
    }
    return q;
  };
  p = params(6, 1, {200.0f});
  ASSERT_EQ(Dequant_ComputeWeights(&s, 4, &p), 0u);
  for (i32 i = 0; i < 3 * 256; i += 1) ASSERT_NEAR(p.values[i], 1.0f / 200, 1e-9);
  Jxl_FreeNull(p.values);
  // Bands b, b(1 + 1), b / (1 + 1): b at the lowest frequency, 2b half way, b at the far corner.
  p = params(6, 3, {100.0f, 1.0f, -1.0f});
  ASSERT_EQ(Dequant_ComputeWeights(&s, 0, &p), 0u);
  EXPECT_NEAR(1.0f / p.values[0], 100.0f, 1e-3);
  EXPECT_NEAR(1.0f / p.values[63], 100.0f, 0.1f);
  // Along the first row d = x / 7 * 2 / sqrt(2): interpolated geometrically between bands.
  f32 d = 4.0f / 7.0f * 2.0f / 1.41421356f;
  EXPECT_NEAR(1.0f / p.values[4], 100.0f * powf(2.0f, d), 0.05f);
  Jxl_FreeNull(p.values);
  // A band that reaches 0 is refused.
  p = params(6, 2, {0.0f, 0.5f});
  EXPECT_EQ(CodeText(Dequant_ComputeWeights(&s, 0, &p)), "band");
  Jxl_FreeNull(p.values);
}

TEST(JxlVarDctWeights, MatrixParameterReader) {
  struct {
    const char *what;
    i32 kind;
    u32 mode;
    const char *code;
  } cases[] = {
      {"RAW with denominator 0", 0, 7, "dqm0"},
      {"Hornuss for 16x16", 4, 1, "dqm?"},
      {"AFV for 8x16", 6, 5, "dqm?"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    w.Put(c.mode, 3);
    w.Put(0, 16);  // F16 zero
    w.Put(0, 64);
    MemoryDecoder m(w.Str());
    JxlState s = RawState(m);
    JxlFrameHeader fh = {};
    JxlDequantParams p = {};
    EXPECT_EQ(CodeText(Dequant_ReadParams(&s, &fh, c.kind, &p)), c.code);
    EXPECT_EQ(p.values, nullptr);
  }
  // DCT mode for a large kind: two bands whose first is multiplied by 64.
  BitWriter w;
  w.Put(6, 3);
  w.Put(1, 4);  // two bands
  for (i32 c = 0; c < 3; c += 1) {
    w.Put(0x3C00, 16);  // 1.0
    w.Put(0x3800, 16);  // 0.5
  }
  w.Put(0, 32);
  MemoryDecoder m(w.Str());
  JxlState s = RawState(m);
  JxlFrameHeader fh = {};
  JxlDequantParams p = {};
  ASSERT_EQ(Dequant_ReadParams(&s, &fh, 15, &p), 0u);
  EXPECT_EQ(p.count_a, 2);
  EXPECT_EQ(p.values[JXL_DQ_BAND_A], 64.0f);
  EXPECT_EQ(p.values[2 * JXL_DQ_STRIDE + JXL_DQ_BAND_A + 1], 0.5f);
  ASSERT_EQ(Dequant_ComputeWeights(&s, 15, &p), 0u);
  EXPECT_NEAR(1.0f / p.values[0], 64.0f, 1e-3);
  EXPECT_NEAR(1.0f / p.values[65535], 96.0f, 0.01f);  // the far corner reaches the second band
  Jxl_FreeNull(p.values);
}

TEST(JxlVarDctLf, AdaptiveSmoothingCases) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = m.State();
  JxlVarDct vd = {};
  // Quantisation steps of 1 in every channel.
  vd.global_scale = 1;
  vd.quant_lf = 16;
  for (i32 c = 0; c < 3; c += 1) vd.m_lf[c] = 16.0f / 65536;
  struct {
    const char *what;
    i32 w, h;
    f32 centre;
    f32 want;
  } cases[] = {
      {"flat neighbourhood", 3, 3, 0.0f, 0.0f},
      {"gap 0.47: moves by d", 3, 3, 0.5f, 0.5f * 0.052262735f},
      {"gap 0.95: unchanged", 3, 3, 1.0f, 1.0f},
      {"two rows: not smoothed", 3, 2, 0.5f, 0.5f},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    vd.lf_bw = c.w;
    vd.lf_bh = c.h;
    std::vector<f32> planes[3];
    for (i32 k = 0; k < 3; k += 1) {
      planes[k].assign((u64)c.w * c.h, 0.0f);
      planes[k][(u64)1 * c.w + 1] = c.centre;
      vd.lf[k] = planes[k].data();
    }
    ASSERT_EQ(Lf_AdaptiveSmooth(&s, &vd), 0u);
    for (i32 k = 0; k < 3; k += 1) {
      EXPECT_NEAR(planes[k][(u64)c.w + 1], c.want, 1e-6);
      EXPECT_EQ(planes[k][0], 0.0f);
    }
  }
}

// Bands of rows smoothed in any order (as lanes take them) give the planes of one pass over the
// frame: each band reads its neighbours' edge rows as they were before smoothing.
TEST(JxlVarDctLf, SmoothingInBandsEqualsOnePass) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = m.State();
  JxlVarDct vd = {};
  vd.global_scale = 1;
  vd.quant_lf = 16;
  for (i32 c = 0; c < 3; c += 1) vd.m_lf[c] = 16.0f / 65536;
  const i32 w = 37, h = 29;
  vd.lf_bw = w;
  vd.lf_bh = h;
  // Small steps, where most blocks are smoothed, beside large ones, where few are.
  std::vector<f32> source[3];
  u32 seed = 12345;
  for (i32 c = 0; c < 3; c += 1) {
    source[c].resize((u64)w * h);
    for (i32 i = 0; i < w * h; i += 1) {
      seed = seed * 1664525u + 1013904223u;
      f32 unit = (f32)(seed >> 8) / (f32)(1u << 24) - 0.5f;
      source[c][i] = unit * ((i / w) % 7 < 4 ? 0.4f : 3.0f);
    }
  }
  auto smoothed = [&](auto smooth) {
    std::vector<f32> planes[3];
    for (i32 c = 0; c < 3; c += 1) {
      planes[c] = source[c];
      vd.lf[c] = planes[c].data();
    }
    smooth();
    std::vector<f32> all;
    for (i32 c = 0; c < 3; c += 1) all.insert(all.end(), planes[c].begin(), planes[c].end());
    return all;
  };
  std::vector<f32> one = smoothed([&] { ASSERT_EQ(Lf_AdaptiveSmoothBands(&s, &vd, h), 0u); });
  EXPECT_NE(one, smoothed([] {}));
  for (i32 band_rows : {1, 2, 5, 16, 27}) {
    SCOPED_TRACE(testing::Message() << band_rows << " rows a band");
    EXPECT_EQ(one, smoothed([&] { ASSERT_EQ(Lf_AdaptiveSmoothBands(&s, &vd, band_rows), 0u); }));
    // The last band first, each with copies of its edge rows taken before any band ran.
    EXPECT_EQ(one, smoothed([&] {
                i32 bands = (h - 2 + band_rows - 1) / band_rows;
                std::vector<f32> edges((u64)bands * 6 * w), scratch((u64)6 * w);
                for (i32 b = 0; b < bands; b += 1) {
                  i32 y0 = 1 + b * band_rows, y1 = std::min(y0 + band_rows, h - 1);
                  for (i32 c = 0; c < 3; c += 1) {
                    std::copy_n(vd.lf[c] + (i64)(y0 - 1) * w, w, edges.begin() + ((i64)b * 6 + c) * w);
                    std::copy_n(vd.lf[c] + (i64)y1 * w, w, edges.begin() + ((i64)b * 6 + 3 + c) * w);
                  }
                }
                for (i32 b = bands - 1; b >= 0; b -= 1) {
                  const f32 *e = edges.data() + (i64)b * 6 * w;
                  const f32 *above[3] = {e, e + w, e + 2 * w}, *below[3] = {e + 3 * w, e + 4 * w, e + 5 * w};
                  i32 y0 = 1 + b * band_rows;
                  Lf_SmoothRows(&vd, y0, std::min(y0 + band_rows, h - 1), above, below, scratch.data());
                }
              }));
  }
}

TEST(JxlVarDctHfGlobal, PresetCountBoundedBeforeAllocating) {
  // 2^20 groups may name 2^20 presets: 2^20 x 15 x 495 distributions are refused outright.
  BitWriter w;
  w.Put(1, 1);            // default matrices
  w.Put((1u << 20) - 1, 20);  // presets - 1
  w.Put(0, 64);
  MemoryDecoder m(w.Str());
  JxlState s = RawState(m);
  JxlFrameHeader fh = {};
  JxlVarDct vd = {};
  fh.vardct = &vd;
  fh.num_passes = 1;
  fh.num_groups = 1 << 20;
  vd.nb_block_ctx = 15;
  u64 before = m.decoder->memory_in_use;
  EXPECT_EQ(CodeText(HfGlobal_Read(&s, &fh)), "hfpr");
  EXPECT_LE(m.decoder->memory_in_use, before + (u64)m.decoder->input.capacity);
  VarDct_Free(&vd);
}

TEST(JxlVarDctHfGlobal, ExtraPresetsBoundedByRemainingBits) {
  // 64 groups, 15 block contexts: one preset is 7425 distributions.
  struct {
    const char *what;
    u32 presets_minus_1;
    i32 trailing_bytes;
    bool refused;
  } cases[] = {
      {"one preset, tiny file", 0, 8, false},
      {"two presets, 14850 entries, 8 bytes left", 1, 8, true},
      {"two presets, 14850 entries, 2000 bytes left", 1, 2000, false},
      {"64 presets under the cap, 2000 bytes left", 63, 2000, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    w.Put(1, 1);  // default matrices
    w.Put(c.presets_minus_1, 6);
    for (i32 i = 0; i < c.trailing_bytes; i += 1) w.Put(0, 8);
    MemoryDecoder m(w.Str());
    JxlState s = RawState(m);
    JxlFrameHeader fh = {};
    JxlVarDct vd = {};
    fh.vardct = &vd;
    fh.num_passes = 1;
    fh.num_groups = 64;
    vd.nb_block_ctx = 15;
    HfGlobal_Read(&s, &fh);
    EXPECT_EQ(vd.num_hf_presets, (i32)c.presets_minus_1 + 1);
    EXPECT_EQ(CodeText(s.error_code) == "hfpr", c.refused) << CodeText(s.error_code);
    VarDct_Free(&vd);
  }
}

}  // namespace
