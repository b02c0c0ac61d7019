// XYB frames to sRGB: dequantisation of modular frames with the LF factors; for modular and
// VarDCT frames alike, the inverse opsin transform with the image header's matrix and biases and
// the sRGB transfer curve.
#include "tw_protocols/jxl/jxl_modular_xyb.h"

#include <immintrin.h>
#include <math.h>

#include "tw_protocols/jxl/jxl_bits.h"

// The sRGB curve above its linear part, sampled at 4096 steps over [0, 1] and interpolated:
// within 2e-5 of the power function, far below a sample step.
#define JXL_SRGB_STEPS 4096
// The vector form reads each step as a pair (value, difference to the next value): one 64-bit
// gather per two 32-bit ones, and the difference is the same float subtraction the scalar form
// does.
struct JxlSrgbTable {
  f32 v[JXL_SRGB_STEPS + 2];
  alignas(8) f32 pairs[JXL_SRGB_STEPS + 1][2];
};
static JxlSrgbTable SrgbTable_Build(void) {
  JxlSrgbTable t;
  for (i32 i = 0; i <= JXL_SRGB_STEPS + 1; i += 1) {
    f32 x = (f32)i / JXL_SRGB_STEPS;
    t.v[i] = 1.055f * powf(x, 0.41666666f) - 0.055f;
  }
  for (i32 i = 0; i <= JXL_SRGB_STEPS; i += 1) {
    t.pairs[i][0] = t.v[i];
    t.pairs[i][1] = t.v[i + 1] - t.v[i];
  }
  return t;
}

// The sRGB curve, extended to negative values by symmetry; values above 1 continue the curve
// (the table covers [0, 1]).
static inline f32 SrgbEncodeSigned(const JxlSrgbTable *t, f32 v) {
  f32 a = fabsf(v), e;
  if (!(a > 0.0031308f)) {
    e = 12.92f * a;  // NaN included: clamped to 0 later
  } else if (a < 1.0f) {
    f32 p = a * JXL_SRGB_STEPS;
    i32 i = (i32)p;
    e = t->v[i] + (t->v[i + 1] - t->v[i]) * (p - (f32)i);
  } else {
    e = 1.055f * powf(a, 1.0f / 2.4f) - 0.055f;
  }
  return v < 0 ? -e : e;
}

u32 ModularXyb_Dequantise(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes) {
  if (s->error_code) return s->error_code;
  for (i32 c = 0; c < 3; c += 1) {
    if (planes[c].type != JXL_PLANE_I16 || planes[c].width != fh->width || planes[c].height != fh->height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  JxlPlane out[3] = {};
  for (i32 c = 0; c < 3; c += 1) {
    if (JxlPlane_Alloc(s, JXL_PLANE_F32, fh->width, fh->height, JXL_PLANE_EXTRA_BYTE, &out[c])) {
      for (i32 k = 0; k < c; k += 1) JxlPlane_Free(&out[k]);
      return s->error_code;
    }
  }
  for (i64 y = 0; y < fh->height; y += 1) {
    const i16 *qy = (const i16 *)(planes[0].pixels + y * planes[0].stride);
    const i16 *qx = (const i16 *)(planes[1].pixels + y * planes[1].stride);
    const i16 *qb = (const i16 *)(planes[2].pixels + y * planes[2].stride);
    f32 *X = (f32 *)(out[0].pixels + y * out[0].stride);
    f32 *Y = (f32 *)(out[1].pixels + y * out[1].stride);
    f32 *B = (f32 *)(out[2].pixels + y * out[2].stride);
    for (i64 x = 0; x < fh->width; x += 1) {
      X[x] = qx[x] * fh->m_x_lf;
      Y[x] = qy[x] * fh->m_y_lf;
      B[x] = ((i32)qb[x] + qy[x]) * fh->m_b_lf;  // stored as B - Y
    }
  }
  for (i32 c = 0; c < 3; c += 1) {
    JxlPlane_Free(&planes[c]);
    planes[c] = out[c];
  }
  return 0;
}

static u32 CheckFloatPlanes(JxlState *s, const JxlPlane *planes) {
  for (i32 c = 0; c < 3; c += 1) {
    if (planes[c].type != JXL_PLANE_F32 || planes[c].width != planes[0].width || planes[c].height != planes[0].height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  return 0;
}

void JxlXyb_Params(const JxlImageHeader *ih, JxlXybParams *p) {
  for (i32 i = 0; i < 9; i += 1) p->m[i] = ih->opsin_inverse[i];
  for (i32 c = 0; c < 3; c += 1) {
    p->bias[c] = ih->opsin_bias[c];
    p->bias_cbrt[c] = cbrtf(p->bias[c]);
  }
  // Linear samples are relative to the intensity target; 255 nits is the SDR white.
  p->scale = 255.0f / (ih->intensity_target > 0 ? ih->intensity_target : 255.0f);
}

static const JxlSrgbTable *SrgbTable_Get(void) {
  static const JxlSrgbTable table = SrgbTable_Build();  // thread-safe one-time initialisation
  return &table;
}

void XybRow_ToSrgbScalar(const JxlXybParams *p, f32 *X, f32 *Y, f32 *B, i64 count) {
  const JxlSrgbTable *table = SrgbTable_Get();
  const f32 *m = p->m, *bias = p->bias, *bias_cbrt = p->bias_cbrt;
  f32 scale = p->scale;
  for (i64 x = 0; x < count; x += 1) {
    f32 gl = Y[x] + X[x] - bias_cbrt[0], gm = Y[x] - X[x] - bias_cbrt[1], gs = B[x] - bias_cbrt[2];
    f32 l = (gl * gl * gl + bias[0]) * scale, mm = (gm * gm * gm + bias[1]) * scale;
    f32 sh = (gs * gs * gs + bias[2]) * scale;
    X[x] = SrgbEncodeSigned(table, m[0] * l + m[1] * mm + m[2] * sh);
    Y[x] = SrgbEncodeSigned(table, m[3] * l + m[4] * mm + m[5] * sh);
    B[x] = SrgbEncodeSigned(table, m[6] * l + m[7] * mm + m[8] * sh);
  }
}

// SrgbEncodeSigned on eight values, the same operations lane by lane; a group with a value at or
// above 1 (the power function) goes through the scalar form.
static inline __m256 SrgbEncodeSigned8(const JxlSrgbTable *t, __m256 v) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 a = _mm256_andnot_ps(sign, v);
  __m256 big = _mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_GE_OQ);
  if (_mm256_movemask_ps(big)) {
    alignas(32) f32 lanes[8];
    _mm256_store_ps(lanes, v);
    for (i32 i = 0; i < 8; i += 1) lanes[i] = SrgbEncodeSigned(t, lanes[i]);
    return _mm256_load_ps(lanes);
  }
  __m256 linear = _mm256_cmp_ps(a, _mm256_set1_ps(0.0031308f), _CMP_NGT_UQ);  // NaN included
  __m256 p = _mm256_mul_ps(a, _mm256_set1_ps((f32)JXL_SRGB_STEPS));
  // The linear lanes (NaN among them) index the table at 0; their result is not taken.
  __m256i i = _mm256_cvttps_epi32(_mm256_blendv_ps(p, _mm256_setzero_ps(), linear));
  // Pairs of lanes 0, 1, 4, 5 and of lanes 2, 3, 6, 7, so that taking the even and the odd
  // floats of both halves gives the values and the differences in lane order.
  __m256i split = _mm256_permutevar8x32_epi32(i, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  const long long *pairs = (const long long *)t->pairs;
  __m256 lo = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(split), 8));
  __m256 hi = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(split, 1), 8));
  __m256 t0 = _mm256_shuffle_ps(lo, hi, 0x88);
  __m256 dt = _mm256_shuffle_ps(lo, hi, 0xDD);
  __m256 frac = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
  __m256 e = _mm256_add_ps(t0, _mm256_mul_ps(dt, frac));
  e = _mm256_blendv_ps(e, _mm256_mul_ps(_mm256_set1_ps(12.92f), a), linear);
  __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
  return _mm256_xor_ps(e, _mm256_and_ps(negative, sign));
}

void XybRow_ToSrgb(const JxlXybParams *p, f32 *X, f32 *Y, f32 *B, i64 count) {
  const JxlSrgbTable *table = SrgbTable_Get();
  __m256 m[9];
  for (i32 i = 0; i < 9; i += 1) m[i] = _mm256_set1_ps(p->m[i]);
  __m256 b0 = _mm256_set1_ps(p->bias[0]), b1 = _mm256_set1_ps(p->bias[1]), b2 = _mm256_set1_ps(p->bias[2]);
  __m256 c0 = _mm256_set1_ps(p->bias_cbrt[0]), c1 = _mm256_set1_ps(p->bias_cbrt[1]);
  __m256 c2 = _mm256_set1_ps(p->bias_cbrt[2]), scale = _mm256_set1_ps(p->scale);
  i64 x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256 vx = _mm256_loadu_ps(X + x), vy = _mm256_loadu_ps(Y + x), vb = _mm256_loadu_ps(B + x);
    __m256 gl = _mm256_sub_ps(_mm256_add_ps(vy, vx), c0);
    __m256 gm = _mm256_sub_ps(_mm256_sub_ps(vy, vx), c1);
    __m256 gs = _mm256_sub_ps(vb, c2);
    __m256 l = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gl, gl), gl), b0), scale);
    __m256 mm = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gm, gm), gm), b1), scale);
    __m256 sh = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gs, gs), gs), b2), scale);
    __m256 r = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[0], l), _mm256_mul_ps(m[1], mm)), _mm256_mul_ps(m[2], sh));
    __m256 g = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[3], l), _mm256_mul_ps(m[4], mm)), _mm256_mul_ps(m[5], sh));
    __m256 b = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[6], l), _mm256_mul_ps(m[7], mm)), _mm256_mul_ps(m[8], sh));
    _mm256_storeu_ps(X + x, SrgbEncodeSigned8(table, r));
    _mm256_storeu_ps(Y + x, SrgbEncodeSigned8(table, g));
    _mm256_storeu_ps(B + x, SrgbEncodeSigned8(table, b));
  }
  XybRow_ToSrgbScalar(p, X + x, Y + x, B + x, count - x);
}

u32 Jxl_XybToSrgb(JxlState *s, JxlPlane *planes) {
  if (s->error_code || CheckFloatPlanes(s, planes)) return s->error_code;
  JxlXybParams params;
  JxlXyb_Params(s->header, &params);
  for (i64 y = 0; y < planes[0].height; y += 1) {
    f32 *X = (f32 *)(planes[0].pixels + y * planes[0].stride);
    f32 *Y = (f32 *)(planes[1].pixels + y * planes[1].stride);
    f32 *B = (f32 *)(planes[2].pixels + y * planes[2].stride);
    XybRow_ToSrgb(&params, X, Y, B, planes[0].width);
  }
  return 0;
}

// A float colour sample of 0 to 1 as a sample of 0 to maxval, clamped; NaN gives 0.
static inline i16 FloatSample(f32 v, f32 maxval) {
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return (i16)(v * maxval + 0.5f);
}

void FloatRow_ToSamples16(const f32 *in, i64 count, f32 maxval, i16 *out) {
  for (i64 x = 0; x < count; x += 1) out[x] = FloatSample(in[x], maxval);
}

void FloatRow_ToRgba8Scalar(const f32 *r, const f32 *g, const f32 *b, const i16 *a, i64 count, u8 *out) {
  for (i64 x = 0; x < count; x += 1) {
    out[4 * x + 0] = (u8)FloatSample(r[x], 255.0f);
    out[4 * x + 1] = (u8)FloatSample(g[x], 255.0f);
    out[4 * x + 2] = (u8)FloatSample(b[x], 255.0f);
    out[4 * x + 3] = a ? (u8)Min(Max((i32)a[x], 0), 255) : 255;
  }
}

// Eight samples of 0 to 255 as 32-bit integers: max and min take their second operand for NaN,
// so NaN becomes 0 as in FloatSample.
static inline __m256i FloatSample8(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

void FloatRow_ToRgba8(const f32 *r, const f32 *g, const f32 *b, const i16 *a, i64 count, u8 *out) {
  i64 x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i vr = FloatSample8(_mm256_loadu_ps(r + x));
    __m256i vg = _mm256_slli_epi32(FloatSample8(_mm256_loadu_ps(g + x)), 8);
    __m256i vb = _mm256_slli_epi32(FloatSample8(_mm256_loadu_ps(b + x)), 16);
    __m256i va;
    if (a) {
      __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)(a + x)));
      v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
      va = _mm256_slli_epi32(v, 24);
    } else {
      va = _mm256_set1_epi32((i32)0xFF000000u);
    }
    __m256i px = _mm256_or_si256(_mm256_or_si256(vr, vg), _mm256_or_si256(vb, va));
    _mm256_storeu_si256((__m256i *)(out + 4 * x), px);
  }
  FloatRow_ToRgba8Scalar(r + x, g + x, b + x, a ? a + x : 0, count - x, out + 4 * x);
}
