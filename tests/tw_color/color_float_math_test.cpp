// The colour conversions' own float functions (atan2, cube root, the CAM16 powers, logarithm,
// cosines and sines): the special values, the nearest float to the exact result, and the vector
// and grouped forms giving the scalar forms' bits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tw_color/color_float_math.h"

namespace color_float_math_test {

static u32 Bits(f32 v) {
  u32 b;
  memcpy(&b, &v, 4);
  return b;
}

static f32 FromBits(u32 b) {
  f32 v;
  memcpy(&v, &b, 4);
  return v;
}

// The cube root of one float, in lane 0 of a vector of it.
static f32 Cbrt1(f32 x) {
  alignas(32) f32 out[8];
  _mm256_store_ps(out, Color_CbrtF8(_mm256_set1_ps(x)));
  return out[0];
}

// Random floats of every magnitude (and sign when asked), a fixed sequence.
static std::vector<f32> SampleFloats(u64 count, b32 signs) {
  std::vector<f32> out;
  u64 state = 88172645463325252ull;
  while (out.size() < count) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    u32 bits = (u32)state & (signs ? 0xFFFFFFFFu : 0x7FFFFFFFu);
    f32 v = FromBits(bits);
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

TEST(ColorFloatMath, Atan2SpecialValues) {
  const f32 pi = (f32)M_PI, half = (f32)(M_PI / 2), quarter = (f32)(M_PI / 4);
  struct Case {
    f32 y, x, expected;
  } cases[] = {
      {0.0f, 0.0f, 0.0f},      {-0.0f, 0.0f, -0.0f},   {0.0f, -0.0f, pi},   {-0.0f, -0.0f, -pi},
      {0.0f, -1.0f, pi},       {-0.0f, -1.0f, -pi},    {-0.0f, 2.0f, -0.0f}, {1.0f, 0.0f, half},
      {-1.0f, 0.0f, -half},    {1.0f, 1.0f, quarter},  {-3.0f, -3.0f, -3 * quarter},
      {1e-30f, 1.0f, 1e-30f},  {1.0f, -1e-30f, half},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Bits(Color_Atan2F(c.y, c.x)), Bits(c.expected)) << c.y << ", " << c.x;
  }
}

TEST(ColorFloatMath, CbrtSpecialValues) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  struct Case {
    f32 x, expected;
  } cases[] = {{0.0f, 0.0f},   {-0.0f, -0.0f}, {inf, inf},       {-inf, -inf},  {8.0f, 2.0f},
               {-27.0f, -3.0f}, {1.0f, 1.0f},  {0.125f, 0.5f},   {1e-30f, (f32)cbrt(1e-30)},
               {FromBits(1), (f32)cbrt((f64)FromBits(1))},       {FLT_MAX, (f32)cbrt((f64)FLT_MAX)}};
  for (const Case &c : cases) EXPECT_EQ(Bits(Cbrt1(c.x)), Bits(c.expected)) << c.x;
  EXPECT_TRUE(std::isnan(Cbrt1(std::numeric_limits<f32>::quiet_NaN())));
  alignas(32) f32 in[8] = {0.0f, -0.0f, inf, -inf, std::numeric_limits<f32>::quiet_NaN(), -8.0f, FromBits(1), 3.0f};
  alignas(32) f32 out[8];
  _mm256_store_ps(out, Color_CbrtF8(_mm256_load_ps(in)));
  for (int i = 0; i < 8; i += 1) {
    if (std::isnan(in[i])) EXPECT_TRUE(std::isnan(out[i]));
    else EXPECT_EQ(Bits(out[i]), Bits(Cbrt1(in[i]))) << in[i];  // whatever the lanes beside it
  }
}

// The nearest float to the double-precision library result (itself within a step of the exact
// double), and the vector atan2 equal to the scalar one, over floats of every magnitude.
TEST(ColorFloatMath, NearestFloatAndVectorsEqualScalar) {
  std::vector<f32> xs = SampleFloats(1 << 18, 1), ys = SampleFloats(1 << 18, 1);
  // Also values of the size colour coordinates take.
  for (u32 i = 0; i < (1u << 16); i += 1) {
    xs.push_back((f32)((i * 2654435761u) >> 8) / 1e5f - 80.0f);
    ys.push_back((f32)((i * 40503u) & 0xFFFF) / 500.0f - 60.0f);
  }
  u64 atanOff = 0, cbrtOff = 0, vectorDiffer = 0;
  for (size_t at = 0; at + 8 <= xs.size(); at += 8) {
    alignas(32) f32 atanV[8], cbrtV[8];
    _mm256_store_ps(atanV, Color_Atan2F8(_mm256_loadu_ps(ys.data() + at), _mm256_loadu_ps(xs.data() + at)));
    _mm256_store_ps(cbrtV, Color_CbrtF8(_mm256_loadu_ps(xs.data() + at)));
    for (size_t i = at; i < at + 8; i += 1) {
      f32 a = Color_Atan2F(ys[i], xs[i]);
      atanOff += Bits(a) != Bits((f32)atan2((f64)ys[i], (f64)xs[i]));
      cbrtOff += Bits(cbrtV[i - at]) != Bits((f32)cbrt((f64)xs[i]));
      vectorDiffer += Bits(a) != Bits(atanV[i - at]);
    }
  }
  EXPECT_EQ(vectorDiffer, 0u);
  EXPECT_EQ(atanOff, 0u);
  EXPECT_EQ(cbrtOff, 0u);
}

// The CAM16 conversion's powers, logarithm, cosines and sines over the ranges they take there
// (bases up to a few hundred, exponents below 1, logarithms from 1, angles within a few turns):
// the nearest float to the double-precision library result, and the grouped forms giving the
// single ones' bits.
TEST(ColorFloatMath, Cam16FunctionsNearestFloat) {
  u64 off = 0, grouped = 0;
  u64 state = 12345;
  auto next = [&state]() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return (f32)((state >> 11) * (1.0 / 9007199254740992.0));
  };
  for (int i = 0; i < (1 << 16); i += 1) {
    f32 x[3] = {next() * 400.0f, next() * 2.0f, next() * 1e-3f}, y = 0.1f + next() * 0.9f;
    f32 out[3];
    Color_PowF3(x, y, out);
    for (int k = 0; k < 3; k += 1) {
      f32 single = Color_PowF(x[k], y);
      grouped += Bits(single) != Bits(out[k]);
      off += Bits(single) != Bits((f32)pow((f64)x[k], (f64)y));
    }
    f32 l = 1.0f + next() * 50.0f;
    off += Bits(Color_LogF(l)) != Bits((f32)log((f64)l));
    f32 a = (next() - 0.5f) * 30.0f, b = (next() - 0.5f) * 7.0f, cosA, cosB, sinB;
    Color_CosSinF2(a, b, &cosA, &cosB, &sinB);
    off += Bits(cosA) != Bits((f32)cos((f64)a));
    off += Bits(cosB) != Bits((f32)cos((f64)b));
    off += Bits(sinB) != Bits((f32)sin((f64)b));
  }
  EXPECT_EQ(grouped, 0u);
  EXPECT_EQ(off, 0u);
  f32 zero[3] = {0.0f, 1.0f, 0.0f}, out[3];
  Color_PowF3(zero, 0.42f, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(Color_PowF(0.0f, 0.9f), 0.0f);
}

}  // namespace color_float_math_test
