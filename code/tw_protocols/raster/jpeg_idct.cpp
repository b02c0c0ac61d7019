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
// Integer transform, eight columns at a time with 16-bit pair multiplies
//
// Each output of one 8-point pass is a sum of its inputs weighted by the 13-bit constants; the
// pass below adds the same products in another grouping (two inputs per multiply-add), which
// gives the same integers. Exactness: every partial sum is a part of a full sum whose weights
// add up to at most 61214 in absolute value, plus a rounding term of at most 2^17, so inputs
// within 32767 keep every sum below 2^31. The dequantised values and the first pass's outputs
// are checked against 32767 (they must also fit the 16-bit lanes); blocks outside take the
// 64-bit path.

// The weights of the 8-point pass, grouped for pairs of inputs: even part (in0, in4) and
// (in2, in6); odd part (in7, in5) and (in3, in1), as the sums of the constants each input
// meets on its way to tmp0..tmp3.
static inline __m256i JpegIdct_Pair(i16 a, i16 b) {
  return _mm256_set1_epi32((i32)(u16)a | ((i32)(u16)b << 16));
}

// One pass over eight 16-bit lanes: in[i] holds input i of each lane. Writes the eight
// outputs, before descaling, as 32-bit lanes.
static inline void JpegIdct_PassPairs(const __m128i in[8], __m256i out[8]) {
  __m256i p04 = _mm256_set_m128i(_mm_unpackhi_epi16(in[0], in[4]), _mm_unpacklo_epi16(in[0], in[4]));
  __m256i p26 = _mm256_set_m128i(_mm_unpackhi_epi16(in[2], in[6]), _mm_unpacklo_epi16(in[2], in[6]));
  __m256i p75 = _mm256_set_m128i(_mm_unpackhi_epi16(in[7], in[5]), _mm_unpacklo_epi16(in[7], in[5]));
  __m256i p31 = _mm256_set_m128i(_mm_unpackhi_epi16(in[3], in[1]), _mm_unpacklo_epi16(in[3], in[1]));

  // Even part: tmp0 = (in0 + in4) << 13, tmp1 = (in0 - in4) << 13,
  // tmp2 = in2 * F0_541 + in6 * (F0_541 - F1_847), tmp3 = in2 * (F0_541 + F0_765) + in6 * F0_541.
  __m256i tmp0 = _mm256_madd_epi16(p04, JpegIdct_Pair(8192, 8192));
  __m256i tmp1 = _mm256_madd_epi16(p04, JpegIdct_Pair(8192, -8192));
  __m256i tmp2 = _mm256_madd_epi16(p26, JpegIdct_Pair(JpegIdct_F0_541, JpegIdct_F0_541 - JpegIdct_F1_847));
  __m256i tmp3 = _mm256_madd_epi16(p26, JpegIdct_Pair(JpegIdct_F0_541 + JpegIdct_F0_765, JpegIdct_F0_541));
  __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);

  // Odd part, with t0 = in7, t1 = in5, t2 = in3, t3 = in1 and z5 = (t0 + t1 + t2 + t3) * F1_175.
  const i16 c5 = JpegIdct_F1_175;
  const i16 a0 = JpegIdct_F0_298 - JpegIdct_F0_899 - JpegIdct_F1_961 + c5;  // t0 in tmp0
  const i16 b1 = JpegIdct_F2_053 - JpegIdct_F2_562 - JpegIdct_F0_390 + c5;  // t1 in tmp1
  const i16 c2 = JpegIdct_F3_072 - JpegIdct_F2_562 - JpegIdct_F1_961 + c5;  // t2 in tmp2
  const i16 d3 = JpegIdct_F1_501 - JpegIdct_F0_899 - JpegIdct_F0_390 + c5;  // t3 in tmp3
  const i16 z3w = c5 - JpegIdct_F1_961, z4w = c5 - JpegIdct_F0_390;
  const i16 z1w = c5 - JpegIdct_F0_899, z2w = c5 - JpegIdct_F2_562;
  // tmp0 = a0 t0 + c5 t1 + z3w t2 + z1w t3
  __m256i o0 = _mm256_add_epi32(_mm256_madd_epi16(p75, JpegIdct_Pair(a0, c5)), _mm256_madd_epi16(p31, JpegIdct_Pair(z3w, z1w)));
  // tmp1 = c5 t0 + b1 t1 + z2w t2 + z4w t3
  __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p75, JpegIdct_Pair(c5, b1)), _mm256_madd_epi16(p31, JpegIdct_Pair(z2w, z4w)));
  // tmp2 = z3w t0 + z2w t1 + c2 t2 + c5 t3
  __m256i o2 = _mm256_add_epi32(_mm256_madd_epi16(p75, JpegIdct_Pair(z3w, z2w)), _mm256_madd_epi16(p31, JpegIdct_Pair(c2, c5)));
  // tmp3 = z1w t0 + z4w t1 + c5 t2 + d3 t3
  __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p75, JpegIdct_Pair(z1w, z4w)), _mm256_madd_epi16(p31, JpegIdct_Pair(c5, d3)));

  out[0] = _mm256_add_epi32(tmp10, o3);
  out[7] = _mm256_sub_epi32(tmp10, o3);
  out[1] = _mm256_add_epi32(tmp11, o2);
  out[6] = _mm256_sub_epi32(tmp11, o2);
  out[2] = _mm256_add_epi32(tmp12, o1);
  out[5] = _mm256_sub_epi32(tmp12, o1);
  out[3] = _mm256_add_epi32(tmp13, o0);
  out[4] = _mm256_sub_epi32(tmp13, o0);
}

// 1 when every lane of the eight vectors lies within -32767..32767.
static inline b32 JpegIdct_Fit16(const __m256i v[8]) {
  __m256i top = _mm256_set1_epi32(32767), bottom = _mm256_set1_epi32(-32767);
  __m256i over = _mm256_setzero_si256();
  for (u32 i = 0; i < 8; i++) {
    over = _mm256_or_si256(over, _mm256_or_si256(_mm256_cmpgt_epi32(v[i], top), _mm256_cmpgt_epi32(bottom, v[i])));
  }
  return _mm256_testz_si256(over, over);
}

// Eight vectors of eight i32 to eight rows of eight i16 (values known to fit).
static inline void JpegIdct_Narrow(const __m256i v[8], __m128i out[8]) {
  for (u32 i = 0; i < 8; i += 2) {
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[i], v[i + 1]), 0xD8);
    out[i] = _mm256_castsi256_si128(packed);
    out[i + 1] = _mm256_extracti128_si256(packed, 1);
  }
}

static inline void JpegIdct_Transpose16(__m128i v[8]) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Dequantises and transforms an 8-bit block; 0 when the block needs the 64-bit path (nothing
// written then).
static b32 JpegIdct_IslowAvx2(const i32 *coef, const u16 *quant, u8 *output, u64 stride) {
  __m256i wide[8];
  __m256i limit = _mm256_set1_epi32(32767);
  __m256i over = _mm256_setzero_si256();
  for (u32 r = 0; r < 8; r++) {
    __m256i c = _mm256_loadu_si256((const __m256i *)(coef + 8 * r));
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_abs_epi32(c), limit));
    wide[r] = c;
  }
  // abs(INT32_MIN) stays negative: it is caught by the second check, on the products.
  if (!_mm256_testz_si256(over, over)) return 0;
  for (u32 r = 0; r < 8; r++) {
    __m256i q = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(quant + 8 * r)));
    wide[r] = _mm256_mullo_epi32(wide[r], q);
  }
  if (!JpegIdct_Fit16(wide)) return 0;

  __m128i rows[8];
  JpegIdct_Narrow(wide, rows);
  __m256i pass[8];
  JpegIdct_PassPairs(rows, pass);  // columns: one column per lane
  __m256i round1 = _mm256_set1_epi32(1 << 10);
  for (u32 r = 0; r < 8; r++) pass[r] = _mm256_srai_epi32(_mm256_add_epi32(pass[r], round1), 11);
  if (!JpegIdct_Fit16(pass)) return 0;

  JpegIdct_Narrow(pass, rows);
  JpegIdct_Transpose16(rows);
  JpegIdct_PassPairs(rows, pass);  // rows: one row per lane
  __m256i round2 = _mm256_set1_epi32(1 << 17);
  for (u32 x = 0; x < 8; x++) pass[x] = _mm256_srai_epi32(_mm256_add_epi32(pass[x], round2), 18);
  JpegIdct_Narrow(pass, rows);
  JpegIdct_Transpose16(rows);
  __m128i center = _mm_set1_epi16(128);
  for (u32 y = 0; y < 8; y += 2) {
    __m128i bytes = _mm_packus_epi16(_mm_add_epi16(rows[y], center), _mm_add_epi16(rows[y + 1], center));
    _mm_storel_epi64((__m128i *)(output + y * stride), bytes);
    _mm_storel_epi64((__m128i *)(output + (y + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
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
  u8 *out = whole ? JpegPlaneRow(c, y0) + x0 : spill;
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
    for (i64 y = 0; y < h; y++) MemoryCopy(JpegPlaneRow(c, y0 + y) + x0, spill + y * 8, (u64)w);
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
