// atan2 and the cube root in double precision, rounded to float once; atan2 in scalar and AVX2
// forms with the same steps in the same order (the fused multiply-adds spelled out, no others
// made).
#include "tw_color/color_float_math.h"

#include <cmath>
#include <cstring>

#define COLOR_PI 3.14159265358979323846
#define COLOR_HALF_PI 1.57079632679489661923
// t in [0, 1] is reduced about 0, π/8 or π/4, whichever angle is nearest: below tan(π/16) it
// stays, below tan(3π/16) it becomes (t − tan π/8) / (1 + t tan π/8), above (t − 1) / (1 + t).
#define COLOR_TAN_PI_16 0.19891236737965800691
#define COLOR_TAN_3PI_16 0.66817863791929891999
#define COLOR_TAN_PI_8 0.41421356237309504880
#define COLOR_PI_8 0.39269908169872415481
#define COLOR_PI_4 0.78539816339744830962
// atan u = u + u·s·Q(s), s = u², |u| ≤ tan(π/16): the series to u^25 (its remainder is below
// 1e-18 of u).
static const f64 color_atan_series[12] = {-1.0 / 3.0,  1.0 / 5.0,  -1.0 / 7.0,  1.0 / 9.0,  -1.0 / 11.0, 1.0 / 13.0,
                                          -1.0 / 15.0, 1.0 / 17.0, -1.0 / 19.0, 1.0 / 21.0, -1.0 / 23.0, 1.0 / 25.0};
// The cube root's first guess: the high word of the double divided by 3, its exponent bias
// (1023 · 2/3 = 682 below 2^20 steps) put back; within a few per cent. Halley's steps for
// y³ = x then about cube the relative error each.
#define COLOR_CBRT_BIAS 715128832u
#define COLOR_CBRT_STEPS 3

f32 Color_Atan2F(f32 yf, f32 xf) {
  f64 x = xf, y = yf;
  f64 ax = fabs(x), ay = fabs(y);
  f64 hi = ax > ay ? ax : ay, lo = ax > ay ? ay : ax;
  f64 t = hi > 0 ? lo / hi : 0.0;
  f64 centreTan = 0.0, centre = 0.0;
  if (t >= COLOR_TAN_PI_16) centreTan = COLOR_TAN_PI_8, centre = COLOR_PI_8;
  if (t >= COLOR_TAN_3PI_16) centreTan = 1.0, centre = COLOR_PI_4;
  f64 u = (t - centreTan) / fma(t, centreTan, 1.0);
  f64 s = u * u;
  f64 q = color_atan_series[11];
  for (int k = 10; k >= 0; k -= 1) q = fma(s, q, color_atan_series[k]);
  f64 r = centre + fma(u * s, q, u);
  if (ay > ax) r = COLOR_HALF_PI - r;
  if (std::signbit(x)) r = COLOR_PI - r;
  if (std::signbit(y)) r = -r;
  return (f32)r;
}

static __m256d ColorD(f64 v) { return _mm256_set1_pd(v); }

static __m128 ColorAtan2D4(__m256d y, __m256d x) {
  const __m256d sign = ColorD(-0.0), one = ColorD(1.0);
  __m256d ax = _mm256_andnot_pd(sign, x), ay = _mm256_andnot_pd(sign, y);
  __m256d xWider = _mm256_cmp_pd(ax, ay, _CMP_GT_OQ);
  __m256d hi = _mm256_blendv_pd(ay, ax, xWider), lo = _mm256_blendv_pd(ax, ay, xWider);
  __m256d positive = _mm256_cmp_pd(hi, _mm256_setzero_pd(), _CMP_GT_OQ);
  __m256d t = _mm256_and_pd(positive, _mm256_div_pd(lo, _mm256_blendv_pd(one, hi, positive)));
  __m256d past1 = _mm256_cmp_pd(t, ColorD(COLOR_TAN_PI_16), _CMP_GE_OQ);
  __m256d past2 = _mm256_cmp_pd(t, ColorD(COLOR_TAN_3PI_16), _CMP_GE_OQ);
  __m256d centreTan = _mm256_blendv_pd(_mm256_and_pd(past1, ColorD(COLOR_TAN_PI_8)), one, past2);
  __m256d centre = _mm256_blendv_pd(_mm256_and_pd(past1, ColorD(COLOR_PI_8)), ColorD(COLOR_PI_4), past2);
  __m256d u = _mm256_div_pd(_mm256_sub_pd(t, centreTan), _mm256_fmadd_pd(t, centreTan, one));
  __m256d s = _mm256_mul_pd(u, u);
  __m256d q = ColorD(color_atan_series[11]);
  for (int k = 10; k >= 0; k -= 1) q = _mm256_fmadd_pd(s, q, ColorD(color_atan_series[k]));
  __m256d r = _mm256_add_pd(centre, _mm256_fmadd_pd(_mm256_mul_pd(u, s), q, u));
  r = _mm256_blendv_pd(r, _mm256_sub_pd(ColorD(COLOR_HALF_PI), r), _mm256_cmp_pd(ay, ax, _CMP_GT_OQ));
  r = _mm256_blendv_pd(r, _mm256_sub_pd(ColorD(COLOR_PI), r), x);  // x's sign bit
  r = _mm256_xor_pd(r, _mm256_and_pd(y, sign));
  return _mm256_cvtpd_ps(r);
}

__m256 Color_Atan2F8(__m256 y, __m256 x) {
  __m128 lo = ColorAtan2D4(_mm256_cvtps_pd(_mm256_castps256_ps128(y)), _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
  __m128 hi = ColorAtan2D4(_mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
  return _mm256_set_m128(hi, lo);
}

// The cube root of four positive finite doubles.
static __m128 ColorCbrtD4(__m256d x) {
  // The high words of the four doubles into the low half.
  __m256i high = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(x), _mm256_setr_epi32(1, 3, 5, 7, 0, 0, 0, 0));
  __m128i third = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(high)), ColorD(1.0 / 3.0)));
  third = _mm_add_epi32(third, _mm_set1_epi32((i32)COLOR_CBRT_BIAS));
  __m256d y = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_cvtepu32_epi64(third), 32));
  __m256d x2 = _mm256_add_pd(x, x);
  for (int i = 0; i < COLOR_CBRT_STEPS; i += 1) {
    __m256d y3 = _mm256_mul_pd(_mm256_mul_pd(y, y), y);
    y = _mm256_mul_pd(y, _mm256_div_pd(_mm256_add_pd(y3, x2), _mm256_add_pd(_mm256_add_pd(y3, y3), x)));
  }
  return _mm256_cvtpd_ps(y);
}

__m256 Color_CbrtF8(__m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 ax = _mm256_andnot_ps(sign, x);
  __m256 regular = _mm256_and_ps(_mm256_cmp_ps(ax, _mm256_setzero_ps(), _CMP_GT_OQ),
                                 _mm256_cmp_ps(ax, _mm256_set1_ps(INFINITY), _CMP_LT_OQ));
  // Other lanes work on 1 and are replaced by their input.
  __m256 safe = _mm256_blendv_ps(_mm256_set1_ps(1.0f), ax, regular);
  __m128 lo = ColorCbrtD4(_mm256_cvtps_pd(_mm256_castps256_ps128(safe)));
  __m128 hi = ColorCbrtD4(_mm256_cvtps_pd(_mm256_extractf128_ps(safe, 1)));
  __m256 r = _mm256_or_ps(_mm256_set_m128(hi, lo), _mm256_and_ps(x, sign));
  return _mm256_blendv_ps(x, r, regular);
}

