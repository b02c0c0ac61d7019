// CAM16-UCS and OKLab of many 8-bit sRGB colours at once, eight to a vector. The float steps are
// the scalar conversions' own, in their order and with their fused multiply-adds; the hue angle
// and the cube roots are the shared forms of color_float_math, and the powers, the logarithm and
// the cosines and sines are worked out in double precision (errors near 1e-14 or below) and
// rounded to float, by the vector functions below and their scalar forms beside them, which the
// scalar CAM16 conversion uses. No 24-bit colour differs from the scalar conversion:
// bench/cam16_batch_check.cpp compares all of them.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "tw_color/color_float_math.h"
#include "tw_color/color_spaces.h"

// The vector add and multiply intrinsics are plain vector arithmetic to the compiler; the layer is
// built without implicit contraction, so only the spelled-out fused multiply-adds are fused.

#define CAM16_TWO_TO_52 4503599627370496.0
#define CAM16_ROUND_MAGIC 6755399441055744.0  // 1.5 · 2^52: adding it leaves an integer in the low bits

static __m256d Cam16D(f64 v) { return _mm256_set1_pd(v); }
static __m256 Cam16F(f32 v) { return _mm256_set1_ps(v); }

// The polynomials are evaluated in Estrin's scheme: a power's logarithm and exponential are one
// long dependency chain.

// ln x for positive normal x: x = 2^k · m with m in [√½, √2), ln m from the series of
// atanh((m − 1)/(m + 1)) to f^13 (error below 2e-12 of f).
static __m256d Cam16LogD(__m256d x) {
  __m256i bits = _mm256_castpd_si256(x);
  __m256i e = _mm256_srli_epi64(bits, 52);
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                                  _mm256_set1_epi64x(0x3FF0000000000000ll)));
  __m256d big = _mm256_cmp_pd(m, Cam16D(1.4142135623730951), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, Cam16D(0.5)), big);
  e = _mm256_add_epi64(e, _mm256_and_si256(_mm256_castpd_si256(big), _mm256_set1_epi64x(1)));
  __m256d k = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(e, _mm256_castpd_si256(Cam16D(CAM16_TWO_TO_52)))),
                            Cam16D(CAM16_TWO_TO_52 + 1023.0));
  __m256d f = _mm256_div_pd(_mm256_sub_pd(m, Cam16D(1.0)), _mm256_add_pd(m, Cam16D(1.0)));
  __m256d s = _mm256_mul_pd(f, f), s2 = _mm256_mul_pd(s, s), s4 = _mm256_mul_pd(s2, s2);
  __m256d p01 = _mm256_fmadd_pd(s, Cam16D(1.0 / 5.0), Cam16D(1.0 / 3.0));
  __m256d p23 = _mm256_fmadd_pd(s, Cam16D(1.0 / 9.0), Cam16D(1.0 / 7.0));
  __m256d p45 = _mm256_fmadd_pd(s, Cam16D(1.0 / 13.0), Cam16D(1.0 / 11.0));
  __m256d p46 = _mm256_fmadd_pd(s2, Cam16D(1.0 / 15.0), p45);
  __m256d p = _mm256_fmadd_pd(s4, p46, _mm256_fmadd_pd(s2, p23, p01));
  __m256d f2 = _mm256_add_pd(f, f);
  __m256d lnm = _mm256_fmadd_pd(_mm256_mul_pd(f2, s), p, f2);
  // ln 2 in two parts; k · hi is exact.
  return _mm256_fmadd_pd(k, Cam16D(6.93147180369123816490e-01), _mm256_fmadd_pd(k, Cam16D(1.90821492927058770002e-10), lnm));
}

// e^x for |x| < 700: x = k ln 2 + r with |r| ≤ ½ ln 2, e^r by its Taylor series to r^11
// (error below 2e-14).
static __m256d Cam16ExpD(__m256d x) {
  __m256d k = _mm256_round_pd(_mm256_mul_pd(x, Cam16D(1.4426950408889634)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(k, Cam16D(6.93147180369123816490e-01), x);
  r = _mm256_fnmadd_pd(k, Cam16D(1.90821492927058770002e-10), r);
  __m256d r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2), r8 = _mm256_mul_pd(r4, r4);
  __m256d q01 = _mm256_add_pd(r, Cam16D(1.0));
  __m256d q23 = _mm256_fmadd_pd(r, Cam16D(1.0 / 6.0), Cam16D(0.5));
  __m256d q45 = _mm256_fmadd_pd(r, Cam16D(1.0 / 120.0), Cam16D(1.0 / 24.0));
  __m256d q67 = _mm256_fmadd_pd(r, Cam16D(1.0 / 5040.0), Cam16D(1.0 / 720.0));
  __m256d q89 = _mm256_fmadd_pd(r, Cam16D(1.0 / 362880.0), Cam16D(1.0 / 40320.0));
  __m256d q1011 = _mm256_fmadd_pd(r, Cam16D(1.0 / 39916800.0), Cam16D(1.0 / 3628800.0));
  __m256d q03 = _mm256_fmadd_pd(r2, q23, q01);
  __m256d q47 = _mm256_fmadd_pd(r2, q67, q45);
  __m256d q811 = _mm256_fmadd_pd(r2, q1011, q89);
  __m256d p = _mm256_fmadd_pd(r8, q811, _mm256_fmadd_pd(r4, q47, q03));
  __m256i ki = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(k, Cam16D(CAM16_ROUND_MAGIC))),
                                _mm256_castpd_si256(Cam16D(CAM16_ROUND_MAGIC)));
  __m256i scale = _mm256_slli_epi64(_mm256_add_epi64(ki, _mm256_set1_epi64x(1023)), 52);
  return _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
}

// sin x and cos x for |x| < 100: x = q π/2 + r with π/2 in a 33-bit head (q · head is exact)
// and its tail, then the Taylor series on |r| ≤ π/4 to r^13 and r^14 (errors below 1e-14).
static void Cam16SinCosD(__m256d x, __m256d *sinOut, __m256d *cosOut) {
  __m256d q = _mm256_round_pd(_mm256_mul_pd(x, Cam16D(0.63661977236758134308)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(q, Cam16D(1.57079632673412561417e+00), x);
  r = _mm256_fnmadd_pd(q, Cam16D(6.07710050650619224932e-11), r);
  __m256d r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2);
  // sin r = r + r·r2·(S0 + S1 r2 + S2 r4 + S3 r2·r4 + S4 r4² + S5 r2·r4²), S_i = ±1/(2i+3)!
  __m256d s01 = _mm256_fmadd_pd(r2, Cam16D(1.0 / 120.0), Cam16D(-1.0 / 6.0));
  __m256d s23 = _mm256_fmadd_pd(r2, Cam16D(1.0 / 362880.0), Cam16D(-1.0 / 5040.0));
  __m256d s45 = _mm256_fmadd_pd(r2, Cam16D(1.0 / 6227020800.0), Cam16D(-1.0 / 39916800.0));
  __m256d sp = _mm256_fmadd_pd(_mm256_mul_pd(r4, r4), s45, _mm256_fmadd_pd(r4, s23, s01));
  __m256d s = _mm256_fmadd_pd(_mm256_mul_pd(r, r2), sp, r);
  // cos r = 1 − r2·(C0 + C1 r2 + ... + C5 r2^5 + C6 r2^6), C_i = ±1/(2i+2)!
  __m256d c01 = _mm256_fmadd_pd(r2, Cam16D(-1.0 / 24.0), Cam16D(0.5));
  __m256d c23 = _mm256_fmadd_pd(r2, Cam16D(-1.0 / 40320.0), Cam16D(1.0 / 720.0));
  __m256d c45 = _mm256_fmadd_pd(r2, Cam16D(-1.0 / 479001600.0), Cam16D(1.0 / 3628800.0));
  __m256d c46 = _mm256_fmadd_pd(r4, Cam16D(1.0 / 87178291200.0), c45);
  __m256d cp = _mm256_fmadd_pd(_mm256_mul_pd(r4, r4), c46, _mm256_fmadd_pd(r4, c23, c01));
  __m256d c = _mm256_fnmadd_pd(r2, cp, Cam16D(1.0));
  __m256i n = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(q, Cam16D(CAM16_ROUND_MAGIC))),
                               _mm256_castpd_si256(Cam16D(CAM16_ROUND_MAGIC)));
  __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(n, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1)));
  __m256d sv = _mm256_blendv_pd(s, c, odd), cv = _mm256_blendv_pd(c, s, odd);
  __m256i sinSign = _mm256_slli_epi64(_mm256_and_si256(n, _mm256_set1_epi64x(2)), 62);
  __m256i cosSign = _mm256_slli_epi64(_mm256_and_si256(_mm256_add_epi64(n, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(2)), 62);
  *sinOut = _mm256_xor_pd(sv, _mm256_castsi256_pd(sinSign));
  *cosOut = _mm256_xor_pd(cv, _mm256_castsi256_pd(cosSign));
}

static __m256d Cam16Lo(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
static __m256d Cam16Hi(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
static __m256 Cam16Join(__m256d lo, __m256d hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }

#define CAM16_MAX_POWERS 3

// x[i]^y[i] for count vectors of x ≥ 0 (0 gives 0) and y > 0. Each step runs over all the vectors
// before the next, so that their independent chains overlap.
static inline __attribute__((always_inline)) void Cam16Pow(const __m256 *x, const f32 *y, __m256 *out, u32 count) {
  __m256d v[2 * CAM16_MAX_POWERS];
  u32 halves = 2 * count;
  for (u32 i = 0; i < halves; i += 1) v[i] = (i & 1) ? Cam16Hi(x[i >> 1]) : Cam16Lo(x[i >> 1]);
  for (u32 i = 0; i < halves; i += 1) v[i] = Cam16LogD(v[i]);
  for (u32 i = 0; i < halves; i += 1) v[i] = Cam16ExpD(_mm256_mul_pd(Cam16D((f64)y[i >> 1]), v[i]));
  for (u32 i = 0; i < count; i += 1) {
    __m256 zero = _mm256_cmp_ps(x[i], _mm256_setzero_ps(), _CMP_EQ_OQ);
    out[i] = _mm256_andnot_ps(zero, Cam16Join(v[2 * i], v[2 * i + 1]));
  }
}

// cos of x[0], and sin and cos of x[1].
static void Cam16SinCos(const __m256 *x, __m256 *cos0, __m256 *sin1, __m256 *cos1) {
  __m256d s[4], c[4];
  for (u32 i = 0; i < 4; i += 1) Cam16SinCosD((i & 1) ? Cam16Hi(x[i >> 1]) : Cam16Lo(x[i >> 1]), &s[i], &c[i]);
  *cos0 = Cam16Join(c[0], c[1]);
  *cos1 = Cam16Join(c[2], c[3]);
  *sin1 = Cam16Join(s[2], s[3]);
}

// The natural logarithm of eight floats x ≥ 1.
static __m256 Cam16Log(__m256 x) { return Cam16Join(Cam16LogD(Cam16Lo(x)), Cam16LogD(Cam16Hi(x))); }

////////////////////////////////
// The scalar forms: the vector steps on one value, or a few in the lanes of one vector, so the
// same bits.

f32 Color_PowF(f32 x, f32 y) {
  f32 xs[3] = {x, x, x}, out[3];
  Color_PowF3(xs, y, out);
  return out[0];
}

f32 Color_LogF(f32 x) { return _mm_cvtss_f32(_mm256_cvtpd_ps(Cam16LogD(_mm256_set1_pd((f64)x)))); }

// Three powers of one exponent, and a cosine with another's cosine and sine, side by side in the
// lanes of one vector: the steps of the vector forms, so the same bits as the batch.
void Color_PowF3(const f32 x[3], f32 y, f32 out[3]) {
  __m128 v = _mm_setr_ps(x[0], x[1], x[2], 1.0f);
  __m256d d = Cam16ExpD(_mm256_mul_pd(Cam16D((f64)y), Cam16LogD(_mm256_cvtps_pd(v))));
  alignas(16) f32 r[4];
  _mm_store_ps(r, _mm256_cvtpd_ps(d));
  for (u32 i = 0; i < 3; i += 1) out[i] = x[i] == 0 ? 0.0f : r[i];
}

void Color_CosSinF2(f32 a, f32 b, f32 *cosA, f32 *cosB, f32 *sinB) {
  __m256d s, c;
  Cam16SinCosD(_mm256_cvtps_pd(_mm_setr_ps(a, b, 0.0f, 0.0f)), &s, &c);
  alignas(16) f32 sr[4], cr[4];
  _mm_store_ps(sr, _mm256_cvtpd_ps(s));
  _mm_store_ps(cr, _mm256_cvtpd_ps(c));
  *cosA = cr[0], *cosB = cr[1], *sinB = sr[1];
}

// The CAM16 response of eight adapted channels from its power p, as CAM16Response in
// color_spaces.cpp.
static __m256 Cam16Response(__m256 x, __m256 p) {
  __m256 sign = _mm256_blendv_ps(Cam16F(400.0f), Cam16F(-400.0f), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
  __m256 q = _mm256_div_ps(_mm256_mul_ps(p, sign), _mm256_add_ps(p, Cam16F(27.13f)));
  return _mm256_add_ps(q, Cam16F(0.1f));
}

// The base of the response's power: F_L · |x| / 100.
static __m256 Cam16ResponseBase(__m256 x, const CAM16_ViewingConditions *vc) {
  __m256 magnitude = _mm256_andnot_ps(Cam16F(-0.0f), x);
  return _mm256_div_ps(_mm256_mul_ps(Cam16F(vc->F_L), magnitude), Cam16F(100.0f));
}

// A block of colours goes through in two passes: the vectors up to the hue, then the vectors
// from the hue on.
#define CAM16_BLOCK 64

struct Cam16Block {
  alignas(32) f32 a[CAM16_BLOCK];
  alignas(32) f32 b[CAM16_BLOCK];
  alignas(32) f32 h[CAM16_BLOCK];
  alignas(32) f32 ratio[CAM16_BLOCK];        // A / A_w, 0 where not positive
  alignas(32) f32 denominator[CAM16_BLOCK];  // R_a + G_a + 1.05 B_a
  alignas(32) f32 J[CAM16_BLOCK];            // J', a', b' out
  alignas(32) f32 aOut[CAM16_BLOCK];
  alignas(32) f32 bOut[CAM16_BLOCK];
};

// CAM16UCS_FromXYZ up to the hue, for the eight colours at lane i of the block.
static void Cam16Front8(const u32 *rgb, const f32 *decode, const CAM16_ViewingConditions *vc, Cam16Block *k, u64 i) {
  __m256i keys = _mm256_load_si256((const __m256i *)(rgb + i));
  __m256i byte = _mm256_set1_epi32(255);
  __m256 r = _mm256_i32gather_ps(decode, _mm256_and_si256(keys, byte), 4);
  __m256 g = _mm256_i32gather_ps(decode, _mm256_and_si256(_mm256_srli_epi32(keys, 8), byte), 4);
  __m256 b = _mm256_i32gather_ps(decode, _mm256_and_si256(_mm256_srli_epi32(keys, 16), byte), 4);
  // Color_XYZ100FromLinearSrgb: unfused; the decoded channels are never negative.
  __m256 X = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Cam16F(0.4124564f), r), _mm256_mul_ps(Cam16F(0.3575761f), g)),
                                         _mm256_mul_ps(Cam16F(0.1804375f), b)),
                           Cam16F(100.0f));
  __m256 Y = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Cam16F(0.2126729f), r), _mm256_mul_ps(Cam16F(0.7151522f), g)),
                                         _mm256_mul_ps(Cam16F(0.072175f), b)),
                           Cam16F(100.0f));
  __m256 Z = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Cam16F(0.0193339f), r), _mm256_mul_ps(Cam16F(0.119192f), g)),
                                         _mm256_mul_ps(Cam16F(0.9503041f), b)),
                           Cam16F(100.0f));

  // CAM16UCS_FromXYZ, step for step.
  __m256 R = _mm256_mul_ps(_mm256_fmadd_ps(Cam16F(-0.051461f), Z, _mm256_fmadd_ps(Cam16F(0.401288f), X, _mm256_mul_ps(Cam16F(0.650173f), Y))),
                           Cam16F(vc->D_R));
  __m256 G = _mm256_mul_ps(_mm256_fmadd_ps(Cam16F(0.045854f), Z, _mm256_fmadd_ps(Cam16F(-0.250268f), X, _mm256_mul_ps(Cam16F(1.204414f), Y))),
                           Cam16F(vc->D_G));
  __m256 B = _mm256_mul_ps(_mm256_fmadd_ps(Cam16F(0.953127f), Z, _mm256_fmadd_ps(Cam16F(-0.002079f), X, _mm256_mul_ps(Cam16F(0.048952f), Y))),
                           Cam16F(vc->D_B));
  __m256 bases[3] = {Cam16ResponseBase(R, vc), Cam16ResponseBase(G, vc), Cam16ResponseBase(B, vc)};
  const f32 responseExponents[3] = {0.42f, 0.42f, 0.42f};
  __m256 powers[3];
  Cam16Pow(bases, responseExponents, powers, 3);
  __m256 Ra = Cam16Response(R, powers[0]);
  __m256 Ga = Cam16Response(G, powers[1]);
  __m256 Ba = Cam16Response(B, powers[2]);
  __m256 RG = _mm256_add_ps(Ra, Ga);
  __m256 a = _mm256_fmadd_ps(Cam16F(0.09090909f), Ba, _mm256_fmadd_ps(Cam16F(-1.0909091f), Ga, Ra));
  __m256 bb = _mm256_mul_ps(_mm256_fmadd_ps(Cam16F(-2.0f), Ba, RG), Cam16F(0.11111111f));
  _mm256_store_ps(k->a + i, a);
  _mm256_store_ps(k->b + i, bb);
  _mm256_store_ps(k->h + i, Color_Atan2F8(bb, a));
  __m256 A = _mm256_mul_ps(_mm256_sub_ps(_mm256_fmadd_ps(Cam16F(0.05f), Ba, _mm256_fmadd_ps(Cam16F(2.0f), Ra, Ga)), Cam16F(0.305f)),
                           Cam16F(vc->N_bb));
  __m256 ratio = _mm256_div_ps(A, Cam16F(vc->A_w));
  _mm256_store_ps(k->ratio + i, _mm256_and_ps(ratio, _mm256_cmp_ps(ratio, _mm256_setzero_ps(), _CMP_GT_OQ)));
  _mm256_store_ps(k->denominator + i, _mm256_fmadd_ps(Cam16F(1.05f), Ba, RG));
}

// CAM16UCS_FromXYZ from the hue on, for the eight colours at lane i of the block.
static void Cam16Back8(const CAM16_ViewingConditions *vc, Cam16Block *k, u64 i) {
  __m256 a = _mm256_load_ps(k->a + i), bb = _mm256_load_ps(k->b + i), h = _mm256_load_ps(k->h + i);
  __m256 denominator = _mm256_load_ps(k->denominator + i);
  __m256 chromatic = _mm256_cmp_ps(denominator, Cam16F(1e-6f), _CMP_GT_OQ);
  __m256 turn = _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(h, Cam16F(6.2831855f)), Cam16F(0.31830987f)), Cam16F(6.2831855f));
  const __m256 angles[2] = {turn, h};
  __m256 eCos, hSin, hCos;
  Cam16SinCos(angles, &eCos, &hSin, &hCos);
  __m256 e_t = _mm256_mul_ps(_mm256_add_ps(eCos, Cam16F(3.8f)), Cam16F(0.25f));
  __m256 scale = _mm256_mul_ps(_mm256_mul_ps(Cam16F(3846.1538f * vc->N_c), Cam16F(vc->N_cb)), e_t);
  __m256 hyp = _mm256_sqrt_ps(_mm256_fmadd_ps(a, a, _mm256_mul_ps(bb, bb)));
  __m256 t = _mm256_div_ps(_mm256_mul_ps(scale, hyp), denominator);
  t = _mm256_and_ps(t, _mm256_and_ps(chromatic, _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ)));
  // J's power and t's together.
  const __m256 lateBases[2] = {_mm256_load_ps(k->ratio + i), t};
  const f32 lateExponents[2] = {vc->cz, 0.9f};
  __m256 latePowers[2];
  Cam16Pow(lateBases, lateExponents, latePowers, 2);
  __m256 J = _mm256_mul_ps(latePowers[0], Cam16F(100.0f));
  __m256 tPow = latePowers[1];
  __m256 C = _mm256_mul_ps(_mm256_mul_ps(tPow, _mm256_sqrt_ps(_mm256_div_ps(J, Cam16F(100.0f)))), Cam16F(vc->chromaTerm));
  __m256 M = _mm256_mul_ps(Cam16F(vc->F_L4), C);
  __m256 Mp = _mm256_div_ps(Cam16Log(_mm256_fmadd_ps(Cam16F(0.0228f), M, Cam16F(1.0f))), Cam16F(0.0228f));

  __m256 Jp = _mm256_div_ps(_mm256_mul_ps(J, Cam16F(1.7f)), _mm256_fmadd_ps(Cam16F(0.007f), J, Cam16F(1.0f)));
  _mm256_store_ps(k->J + i, Jp);
  _mm256_store_ps(k->aOut + i, _mm256_mul_ps(hCos, Mp));
  _mm256_store_ps(k->bOut + i, _mm256_mul_ps(hSin, Mp));
}

void CAM16UCS_FromSrgb8Batch(const u32 *rgb, u64 count, CAM16UCS *out) { CAM16UCS_FromSrgb8BatchHue(rgb, count, out, 0); }

void CAM16UCS_FromSrgb8BatchHue(const u32 *rgb, u64 count, CAM16UCS *out, f32 *hue) {
  const f32 *decode = Color_SrgbDecodeTable();
  const CAM16_ViewingConditions *vc = CAM16_GetViewingConditions();
  Cam16Block block;
  for (u64 at = 0; at < count; at += CAM16_BLOCK) {
    u64 n = Min((u64)CAM16_BLOCK, count - at), lanes = (n + 7) & ~(u64)7;
    // The last vector's spare lanes repeat the last colour.
    alignas(32) u32 keys[CAM16_BLOCK];
    for (u64 i = 0; i < lanes; i += 1) keys[i] = rgb[at + Min(i, n - 1)] & 0xFFFFFF;
    for (u64 i = 0; i < lanes; i += 8) Cam16Front8(keys, decode, vc, &block, i);
    for (u64 i = 0; i < lanes; i += 8) Cam16Back8(vc, &block, i);
    for (u64 i = 0; i < n; i += 1) out[at + i] = CAM16UCS{block.J[i], block.aOut[i], block.bOut[i]};
    if (hue) memcpy(hue + at, block.h, n * sizeof(f32));
  }
}

// OklabFromLms, eight at a time.
static void Oklab8FromLms(__m256 l, __m256 m, __m256 s, f32 *L, f32 *A, f32 *B) {
  __m256 l_ = Color_CbrtF8(l), m_ = Color_CbrtF8(m), s_ = Color_CbrtF8(s);
  _mm256_storeu_ps(L, _mm256_fmadd_ps(Cam16F(-0.004072047f), s_, _mm256_fmadd_ps(Cam16F(0.7936178f), m_, _mm256_mul_ps(Cam16F(0.21045426f), l_))));
  _mm256_storeu_ps(A, _mm256_fmadd_ps(Cam16F(0.4505937f), s_, _mm256_fmadd_ps(Cam16F(-2.4285922f), m_, _mm256_mul_ps(Cam16F(1.9779985f), l_))));
  _mm256_storeu_ps(B, _mm256_fmadd_ps(Cam16F(-0.80867577f), s_, _mm256_fmadd_ps(Cam16F(0.78277177f), m_, _mm256_mul_ps(Cam16F(0.025904037f), l_))));
}

// c0 · x + c1 · y + c2 · z as the scalar conversions fuse it.
static __m256 OklabDot(f32 c0, f32 c1, f32 c2, __m256 x, __m256 y, __m256 z) {
  return _mm256_fmadd_ps(Cam16F(c2), z, _mm256_fmadd_ps(Cam16F(c1), y, _mm256_mul_ps(Cam16F(c0), x)));
}

void OklabFromRgb8Batch(const u32 *rgb, u64 count, ColorGamut gamut, OKLab *out) {
  const f32 *decode = Color_SrgbDecodeTable();
  const __m256i byte = _mm256_set1_epi32(255);
  for (u64 at = 0; at < count; at += 8) {
    u64 n = Min((u64)8, count - at);
    // A short last vector repeats the last colour.
    alignas(32) u32 keys[8];
    for (u64 i = 0; i < 8; i += 1) keys[i] = rgb[at + Min(i, n - 1)];
    __m256i k = _mm256_load_si256((const __m256i *)keys);
    __m256 r = _mm256_i32gather_ps(decode, _mm256_and_si256(k, byte), 4);
    __m256 g = _mm256_i32gather_ps(decode, _mm256_and_si256(_mm256_srli_epi32(k, 8), byte), 4);
    __m256 b = _mm256_i32gather_ps(decode, _mm256_and_si256(_mm256_srli_epi32(k, 16), byte), 4);
    __m256 l, m, s;
    if (gamut != ColorGamut_DisplayP3) {
      l = OklabDot(0.41222146f, 0.53633255f, 0.051445995f, r, g, b);
      m = OklabDot(0.2119035f, 0.6806995f, 0.10739696f, r, g, b);
      s = OklabDot(0.08830246f, 0.28171885f, 0.6299787f, r, g, b);
    } else {
      __m256 X = OklabDot(0.48657095f, 0.2656677f, 0.19821729f, r, g, b);
      __m256 Y = OklabDot(0.22897457f, 0.69173855f, 0.07928691f, r, g, b);
      __m256 Z = _mm256_fmadd_ps(Cam16F(1.0439444f), b, _mm256_mul_ps(Cam16F(0.04511338f), g));
      l = OklabDot(0.818933f, 0.36186674f, -0.12885971f, X, Y, Z);
      m = OklabDot(0.032984544f, 0.9293119f, 0.03614564f, X, Y, Z);
      s = OklabDot(0.0482003f, 0.26436627f, 0.6338517f, X, Y, Z);
    }
    alignas(32) f32 L[8], A[8], B[8];
    Oklab8FromLms(l, m, s, L, A, B);
    for (u64 i = 0; i < n; i += 1) out[at + i] = OKLab{L[i], A[i], B[i]};
  }
}

