// JPEG block reconstruction: dequantisation and the inverse DCT into a component plane. 8-bit
// frames use the accurate integer transform (Loeffler-Ligtenberg-Moschytz, 13-bit constants),
// eight columns at a time in 32-bit lanes where that is provably exact, else in 64-bit scalar
// form; other precisions use a floating-point transform by direct summation.
#include "tw_protocols/raster/jpeg_decoder.h"

#include <immintrin.h>
#include <math.h>

enum : i32 {
  JpegIdct_F0_298 = 2446,
  JpegIdct_F0_390 = 3196,
  JpegIdct_F0_541 = 4433,
  JpegIdct_F0_765 = 6270,
  JpegIdct_F0_899 = 7373,
  JpegIdct_F1_175 = 9633,
  JpegIdct_F1_501 = 12299,
  JpegIdct_F1_847 = 15137,
  JpegIdct_F1_961 = 16069,
  JpegIdct_F2_053 = 16819,
  JpegIdct_F2_562 = 20995,
  JpegIdct_F3_072 = 25172,
};

static inline u8 JpegIdct_Clamp255(i64 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

////////////////////////////////
// Integer transform, 64-bit scalar form

// One 8-point transform of the accurate integer method: in[i * step] for i = 0..7 into out[0..7]
// before descaling.
static void JpegIdct_Islow1D(const i64 *in, u64 step, i64 *out) {
  i64 z2 = in[2 * step], z3 = in[6 * step];
  i64 z1 = (z2 + z3) * JpegIdct_F0_541;
  i64 tmp2 = z1 - z3 * JpegIdct_F1_847;
  i64 tmp3 = z1 + z2 * JpegIdct_F0_765;
  z2 = in[0];
  z3 = in[4 * step];
  i64 tmp0 = (z2 + z3) * 8192;
  i64 tmp1 = (z2 - z3) * 8192;
  i64 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  i64 t0 = in[7 * step], t1 = in[5 * step], t2 = in[3 * step], t3 = in[1 * step];
  z1 = t0 + t3;
  z2 = t1 + t2;
  z3 = t0 + t2;
  i64 z4 = t1 + t3;
  i64 z5 = (z3 + z4) * JpegIdct_F1_175;
  t0 *= JpegIdct_F0_298;
  t1 *= JpegIdct_F2_053;
  t2 *= JpegIdct_F3_072;
  t3 *= JpegIdct_F1_501;
  z1 *= -JpegIdct_F0_899;
  z2 *= -JpegIdct_F2_562;
  z3 *= -JpegIdct_F1_961;
  z4 *= -JpegIdct_F0_390;
  z3 += z5;
  z4 += z5;
  t0 += z1 + z3;
  t1 += z2 + z4;
  t2 += z2 + z3;
  t3 += z1 + z4;

  out[0] = tmp10 + t3;
  out[7] = tmp10 - t3;
  out[1] = tmp11 + t2;
  out[6] = tmp11 - t2;
  out[2] = tmp12 + t1;
  out[5] = tmp12 - t1;
  out[3] = tmp13 + t0;
  out[4] = tmp13 - t0;
}

static void JpegIdct_IslowScalar(const i32 *in, u8 *output, u64 stride) {
  i64 work[64];
  for (u32 col = 0; col < 8; col++) {
    const i32 *c = in + col;
    if (!(c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56])) {
      i64 dc = (i64)c[0] * 4;
      for (u32 row = 0; row < 8; row++) work[row * 8 + col] = dc;
      continue;
    }
    i64 column[8], out[8];
    for (u32 row = 0; row < 8; row++) column[row] = c[row * 8];
    JpegIdct_Islow1D(column, 1, out);
    for (u32 row = 0; row < 8; row++) work[row * 8 + col] = (out[row] + (1 << 10)) >> 11;
  }
  for (u32 row = 0; row < 8; row++) {
    i64 out[8];
    JpegIdct_Islow1D(work + row * 8, 1, out);
    for (u32 x = 0; x < 8; x++) output[row * stride + x] = JpegIdct_Clamp255(((out[x] + (1 << 17)) >> 18) + 128);
  }
}

////////////////////////////////
// Integer transform, eight lanes of 32 bits
//
// Exactness: every intermediate of one 8-point pass is a sum of inputs weighted by at most 61214
// in absolute value, plus a rounding term of at most 2^17. With inputs within 32767 the first
// pass stays below 2^31; its outputs are then checked to lie within 35000, which keeps the
// second pass below 2^31 too. Blocks outside either bound take the 64-bit path.

#define JPEG_IDCT_MUL(a, k) _mm256_mullo_epi32((a), _mm256_set1_epi32(k))

static inline void JpegIdct_Pass(__m256i v[8]) {
  __m256i z2 = v[2], z3 = v[6];
  __m256i z1 = JPEG_IDCT_MUL(_mm256_add_epi32(z2, z3), JpegIdct_F0_541);
  __m256i tmp2 = _mm256_sub_epi32(z1, JPEG_IDCT_MUL(z3, JpegIdct_F1_847));
  __m256i tmp3 = _mm256_add_epi32(z1, JPEG_IDCT_MUL(z2, JpegIdct_F0_765));
  __m256i tmp0 = _mm256_slli_epi32(_mm256_add_epi32(v[0], v[4]), 13);
  __m256i tmp1 = _mm256_slli_epi32(_mm256_sub_epi32(v[0], v[4]), 13);
  __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);

  __m256i t0 = v[7], t1 = v[5], t2 = v[3], t3 = v[1];
  z1 = _mm256_add_epi32(t0, t3);
  z2 = _mm256_add_epi32(t1, t2);
  z3 = _mm256_add_epi32(t0, t2);
  __m256i z4 = _mm256_add_epi32(t1, t3);
  __m256i z5 = JPEG_IDCT_MUL(_mm256_add_epi32(z3, z4), JpegIdct_F1_175);
  t0 = JPEG_IDCT_MUL(t0, JpegIdct_F0_298);
  t1 = JPEG_IDCT_MUL(t1, JpegIdct_F2_053);
  t2 = JPEG_IDCT_MUL(t2, JpegIdct_F3_072);
  t3 = JPEG_IDCT_MUL(t3, JpegIdct_F1_501);
  z1 = JPEG_IDCT_MUL(z1, -JpegIdct_F0_899);
  z2 = JPEG_IDCT_MUL(z2, -JpegIdct_F2_562);
  z3 = _mm256_add_epi32(JPEG_IDCT_MUL(z3, -JpegIdct_F1_961), z5);
  z4 = _mm256_add_epi32(JPEG_IDCT_MUL(z4, -JpegIdct_F0_390), z5);
  t0 = _mm256_add_epi32(t0, _mm256_add_epi32(z1, z3));
  t1 = _mm256_add_epi32(t1, _mm256_add_epi32(z2, z4));
  t2 = _mm256_add_epi32(t2, _mm256_add_epi32(z2, z3));
  t3 = _mm256_add_epi32(t3, _mm256_add_epi32(z1, z4));

  v[0] = _mm256_add_epi32(tmp10, t3);
  v[7] = _mm256_sub_epi32(tmp10, t3);
  v[1] = _mm256_add_epi32(tmp11, t2);
  v[6] = _mm256_sub_epi32(tmp11, t2);
  v[2] = _mm256_add_epi32(tmp12, t1);
  v[5] = _mm256_sub_epi32(tmp12, t1);
  v[3] = _mm256_add_epi32(tmp13, t0);
  v[4] = _mm256_sub_epi32(tmp13, t0);
}

static inline void JpegIdct_Transpose(__m256i v[8]) {
  __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
  __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
  __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
  __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

static inline __m256i JpegIdct_AbsMax(const __m256i v[8]) {
  __m256i m = _mm256_abs_epi32(v[0]);
  for (u32 i = 1; i < 8; i++) m = _mm256_max_epu32(m, _mm256_abs_epi32(v[i]));
  return m;
}

// 1 when every lane of m (absolute values, INT32_MIN reading as 2^31) is at most bound.
static inline b32 JpegIdct_AllWithin(__m256i m, i32 bound) {
  __m256i over = _mm256_cmpeq_epi32(_mm256_max_epu32(m, _mm256_set1_epi32(bound)), m);
  over = _mm256_andnot_si256(_mm256_cmpeq_epi32(m, _mm256_set1_epi32(bound)), over);
  return _mm256_testz_si256(over, over);
}

// Dequantises and transforms an 8-bit block; 0 when the block needs the 64-bit path (nothing
// written then).
static b32 JpegIdct_IslowAvx2(const i32 *coef, const u16 *quant, u8 *output, u64 stride) {
  __m256i v[8];
  for (u32 r = 0; r < 8; r++) v[r] = _mm256_loadu_si256((const __m256i *)(coef + 8 * r));
  if (!JpegIdct_AllWithin(JpegIdct_AbsMax(v), 32767)) return 0;
  for (u32 r = 0; r < 8; r++) {
    __m256i q = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(quant + 8 * r)));
    v[r] = _mm256_mullo_epi32(v[r], q);
  }
  if (!JpegIdct_AllWithin(JpegIdct_AbsMax(v), 32767)) return 0;

  JpegIdct_Pass(v);  // columns: row registers, one column per lane
  __m256i round1 = _mm256_set1_epi32(1 << 10);
  for (u32 r = 0; r < 8; r++) v[r] = _mm256_srai_epi32(_mm256_add_epi32(v[r], round1), 11);
  if (!JpegIdct_AllWithin(JpegIdct_AbsMax(v), 35000)) return 0;

  JpegIdct_Transpose(v);
  JpegIdct_Pass(v);  // rows: column registers, one row per lane
  __m256i round2 = _mm256_set1_epi32(1 << 17);
  __m256i center = _mm256_set1_epi32(128);
  for (u32 r = 0; r < 8; r++) v[r] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(v[r], round2), 18), center);
  JpegIdct_Transpose(v);

  for (u32 r = 0; r < 8; r += 4) {
    // packs keeps each 128-bit half: [r lo, r+1 lo | r hi, r+1 hi]; the permute restores rows.
    __m256i a = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[r], v[r + 1]), 0xD8);
    __m256i b = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[r + 2], v[r + 3]), 0xD8);
    __m256i bytes = _mm256_packus_epi16(a, b);  // [r, r+2 | r+1, r+3]
    __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64((__m128i *)(output + (r + 0) * stride), lo);
    _mm_storel_epi64((__m128i *)(output + (r + 1) * stride), hi);
    _mm_storel_epi64((__m128i *)(output + (r + 2) * stride), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64((__m128i *)(output + (r + 3) * stride), _mm_unpackhi_epi64(hi, hi));
  }
  return 1;
}

////////////////////////////////
// Floating-point transform for precisions other than 8

struct JpegIdctBasis {
  f64 c[8][8];  // c[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16)
};

static const JpegIdctBasis *JpegIdct_FloatBasis(void) {
  static const JpegIdctBasis basis = [] {
    JpegIdctBasis b;
    for (u32 x = 0; x < 8; x++) {
      for (u32 u = 0; u < 8; u++) {
        f64 cu = u == 0 ? 1.0 / sqrt(2.0) : 1.0;
        b.c[x][u] = cu / 2.0 * cos((2.0 * x + 1.0) * u * M_PI / 16.0);
      }
    }
    return b;
  }();
  return &basis;
}

static void JpegIdct_Float(const i32 *in, u8 *output, u64 stride, u8 precision) {
  const JpegIdctBasis *basis = JpegIdct_FloatBasis();
  f64 rows[64];
  for (u32 v = 0; v < 8; v++) {
    for (u32 x = 0; x < 8; x++) {
      f64 sum = 0;
      for (u32 u = 0; u < 8; u++) sum += basis->c[x][u] * in[v * 8 + u];
      rows[v * 8 + x] = sum;
    }
  }
  i64 top = precision >= 16 ? 65535 : ((i64)1 << precision) - 1;
  for (u32 x = 0; x < 8; x++) {
    for (u32 y = 0; y < 8; y++) {
      f64 sum = 0;
      for (u32 v = 0; v < 8; v++) sum += basis->c[y][v] * rows[v * 8 + x];
      i64 s = (i64)(sum + (f64)((i64)1 << (precision - 1)));
      s = Max(Min(s, top), (i64)0);
      if (precision > 8) {
        s = (s + ((i64)1 << (precision - 9))) >> (precision - 8);
      } else if (precision < 8) {
        s <<= 8 - precision;
      }
      output[y * stride + x] = JpegIdct_Clamp255(s);
    }
  }
}

void JPEG_InverseDct(const i32 *dequantised, u8 *output, u64 output_stride, u8 precision) {
  if (precision == 8) {
    JpegIdct_IslowScalar(dequantised, output, output_stride);
  } else {
    JpegIdct_Float(dequantised, output, output_stride, precision);
  }
}

////////////////////////////////
// Blocks into planes

// Dequantises into out; 0 when a product leaves the i32 range.
static b32 JpegIdct_Dequantise(const i32 *coef, const u16 *quant, i32 *out) {
  for (u32 i = 0; i < 64; i++) {
    i64 v = (i64)coef[i] * quant[i];
    if (v > 0x7FFFFFFF || v < -(i64)0x7FFFFFFF - 1) return 0;
    out[i] = (i32)v;
  }
  return 1;
}

// dc_only: the 63 AC coefficients are known to be zero.
static i32 JpegIdct_Reconstruct(JpegDecoder *d, JpegComponent *c, i32 bx, i32 by, const i32 *coef, b32 dc_only) {
  if (!coef || !c->plane || c->tq > 3) return 0;
  const u16 *quant = d->quant[c->tq];
  i64 x0 = (i64)bx * 8, y0 = (i64)by * 8;
  if (bx < 0 || by < 0 || x0 >= c->plane_width || y0 >= c->plane_height) return 1;
  b32 whole = x0 + 8 <= c->plane_width && y0 + 8 <= c->plane_height;
  alignas(32) u8 spill[64];
  u8 *out = whole ? c->plane + y0 * c->plane_width + x0 : spill;
  u64 stride = whole ? (u64)c->plane_width : 8;

  if (d->precision == 8 && dc_only) {
    i64 dq = (i64)coef[0] * quant[0];
    if (dq > 0x7FFFFFFF || dq < -(i64)0x7FFFFFFF) return 0;
    u8 sample = JpegIdct_Clamp255(((dq * 4 + 16) >> 5) + 128);
    for (u32 y = 0; y < 8; y++) memset(out + y * stride, sample, 8);
  } else if (d->precision != 8 || !JpegIdct_IslowAvx2(coef, quant, out, stride)) {
    alignas(32) i32 dequantised[64];
    if (!JpegIdct_Dequantise(coef, quant, dequantised)) return 0;
    JPEG_InverseDct(dequantised, out, stride, d->precision);
  }
  if (!whole) {
    i64 w = Min((i64)8, c->plane_width - x0), h = Min((i64)8, c->plane_height - y0);
    for (i64 y = 0; y < h; y++) MemoryCopy(c->plane + (y0 + y) * c->plane_width + x0, spill + y * 8, (u64)w);
  }
  return 1;
}

i32 JpegReconstructDecodedBlock(JpegDecoder *decoder, JpegComponent *component, i32 block_column, i32 block_row,
                                const i32 *coefficients, u32 last_zigzag) {
  return JpegIdct_Reconstruct(decoder, component, block_column, block_row, coefficients, last_zigzag == 0);
}

i32 JPEG_ReconstructBlock(JpegDecoder *decoder, JpegComponent *component, i32 block_column, i32 block_row,
                          const i32 *coefficients) {
  if (!coefficients) return 0;
  i32 any = 0;
  for (u32 i = 1; i < 64; i++) any |= coefficients[i];
  return JpegIdct_Reconstruct(decoder, component, block_column, block_row, coefficients, any == 0);
}
