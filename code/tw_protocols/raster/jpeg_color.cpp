// JPEG colour conversion into RGBA8: the YCbCr lookup tables, row converters for YCbCr (full
// resolution, 4:2:0 nearest, with K), grey, RGB and CMYK, and the bilinear resampling of
// components whose plane differs from the image size. The vector paths compute exactly what the
// tables give.
#include "tw_protocols/raster/jpeg_decoder.h"

#include <immintrin.h>
#include <math.h>

JpegColorTables jpeg_color_tables;

void JPEG_InitColorTables(void) {
  static const b32 built = [] {
    for (i32 i = 0; i < 256; i++) {
      i32 c = i - 128;
      // Arithmetic shifts round toward minus infinity.
      jpeg_color_tables.cr_r[i] = (c * 91881) >> 16;
      jpeg_color_tables.cb_b[i] = (c * 116130) >> 16;
      jpeg_color_tables.cb_g[i] = (c * 22554) >> 16;
      jpeg_color_tables.cr_g[i] = (c * 46802) >> 16;
    }
    return (b32)1;
  }();
  (void)built;
}

static inline u8 JpegColor_Clamp(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

static inline void JpegColor_YccPixel(u8 *out, i32 y, u8 cb, u8 cr, const JpegColorTables *t) {
  out[0] = JpegColor_Clamp(y + t->cr_r[cr]);
  out[1] = JpegColor_Clamp(y - t->cb_g[cb] - t->cr_g[cr]);
  out[2] = JpegColor_Clamp(y + t->cb_b[cb]);
  out[3] = 255;
}

////////////////////////////////
// Vector helpers

// Sixteen pixels from sixteen R, G and B bytes, alpha 255.
static inline void JpegColor_Store16(u8 *out, __m128i r, __m128i g, __m128i b) {
  __m128i a = _mm_set1_epi8((char)0xFF);
  __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
  __m128i ba_lo = _mm_unpacklo_epi8(b, a), ba_hi = _mm_unpackhi_epi8(b, a);
  _mm_storeu_si128((__m128i *)(out + 0), _mm_unpacklo_epi16(rg_lo, ba_lo));
  _mm_storeu_si128((__m128i *)(out + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
  _mm_storeu_si128((__m128i *)(out + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
  _mm_storeu_si128((__m128i *)(out + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
}

// Sixteen i16 lanes saturated to bytes, in order.
static inline __m128i JpegColor_Pack16(__m256i v) {
  __m256i packed = _mm256_packus_epi16(v, v);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

// YCbCr to RGB on sixteen i16 lanes. With c = chroma - 128, (c * k) >> 16 for the four table
// constants is c * (k >> 16) plus the high half of c * (k & 0xFFFF), written with multipliers
// that fit a signed 16-bit lane: 91881 = 65536 + 26345, 116130 = 131072 - 14942,
// 46802 = 65536 - 18734, 22554.
static inline void JpegColor_Ycc16(__m256i y, __m256i cb, __m256i cr, __m256i *r, __m256i *g, __m256i *b) {
  __m256i center = _mm256_set1_epi16(128);
  __m256i c_b = _mm256_sub_epi16(cb, center), c_r = _mm256_sub_epi16(cr, center);
  __m256i cr_r = _mm256_add_epi16(c_r, _mm256_mulhi_epi16(c_r, _mm256_set1_epi16(26345)));
  __m256i cb_b = _mm256_add_epi16(_mm256_add_epi16(c_b, c_b), _mm256_mulhi_epi16(c_b, _mm256_set1_epi16(-14942)));
  __m256i cb_g = _mm256_mulhi_epi16(c_b, _mm256_set1_epi16(22554));
  __m256i cr_g = _mm256_add_epi16(c_r, _mm256_mulhi_epi16(c_r, _mm256_set1_epi16(-18734)));
  *r = _mm256_add_epi16(y, cr_r);
  *g = _mm256_sub_epi16(_mm256_sub_epi16(y, cb_g), cr_g);
  *b = _mm256_add_epi16(y, cb_b);
}

// x * k / 255 with integer division, for x and k within 0..255: (n * 0x8081) >> 23 equals
// n / 255 for every n up to 65025.
static inline __m256i JpegColor_MulDiv255(__m256i x, __m256i k) {
  __m256i n = _mm256_mullo_epi16(x, k);
  return _mm256_srli_epi16(_mm256_mulhi_epu16(n, _mm256_set1_epi16((i16)0x8081)), 7);
}

static inline __m256i JpegColor_Load16(const u8 *p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)p)); }

////////////////////////////////
// Row converters

// Adobe files store CMYK inverted (255 is no ink) and YCCK as that inverted CMYK with C, M and
// Y complemented before the YCbCr transform; so the YCbCr result is inverted ink and the pixel
// is (255 - result) x K / 255, as ImageMagick, Pillow and libjpeg's djpeg show these files.
void JPEG_YccRowToRgba(u8 *out, const u8 *y, const u8 *cb, const u8 *cr, const u8 *k, i32 n) {
  const JpegColorTables *t = &jpeg_color_tables;
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    __m256i r, g, b;
    JpegColor_Ycc16(JpegColor_Load16(y + x), JpegColor_Load16(cb + x), JpegColor_Load16(cr + x), &r, &g, &b);
    if (k) {
      __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
      __m256i kk = JpegColor_Load16(k + x);
      r = JpegColor_MulDiv255(_mm256_sub_epi16(top, _mm256_min_epi16(_mm256_max_epi16(r, zero), top)), kk);
      g = JpegColor_MulDiv255(_mm256_sub_epi16(top, _mm256_min_epi16(_mm256_max_epi16(g, zero), top)), kk);
      b = JpegColor_MulDiv255(_mm256_sub_epi16(top, _mm256_min_epi16(_mm256_max_epi16(b, zero), top)), kk);
    }
    JpegColor_Store16(out + 4 * x, JpegColor_Pack16(r), JpegColor_Pack16(g), JpegColor_Pack16(b));
  }
  for (; x < n; x++) {
    u8 *o = out + 4 * x;
    JpegColor_YccPixel(o, y[x], cb[x], cr[x], t);
    if (k) {
      for (u32 c = 0; c < 3; c++) o[c] = (u8)((255 - o[c]) * k[x] / 255);
    }
  }
}

void JPEG_YccToRgba8(u8 *out, const u8 *y_row, const u8 *cb_row, const u8 *cr_row, i32 first_column,
                     const JpegColorTables *tables) {
  (void)tables;  // the vector form computes the table values
  __m128i yy = _mm_loadl_epi64((const __m128i *)(y_row + first_column));
  i32 cb_bytes, cr_bytes;
  memcpy(&cb_bytes, cb_row + first_column / 2, 4);
  memcpy(&cr_bytes, cr_row + first_column / 2, 4);
  __m128i cb4 = _mm_cvtsi32_si128(cb_bytes), cr4 = _mm_cvtsi32_si128(cr_bytes);
  __m256i r, g, b;
  JpegColor_Ycc16(_mm256_cvtepu8_epi16(yy), _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb4, cb4)),
                  _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr4, cr4)), &r, &g, &b);
  alignas(16) u8 rgba[64];
  JpegColor_Store16(rgba, JpegColor_Pack16(r), JpegColor_Pack16(g), JpegColor_Pack16(b));
  MemoryCopy(out, rgba, 32);
}

void JPEG_Ycc420RowToRgba(u8 *out, const u8 *y, const u8 *cb, const u8 *cr, i32 n, i32 chroma_width) {
  const JpegColorTables *t = &jpeg_color_tables;
  i32 x = 0;
  // Sixteen pixels take chroma columns x / 2 .. x / 2 + 7, all inside the chroma row.
  for (; x + 16 <= n && x / 2 + 8 <= chroma_width; x += 16) {
    __m128i cb8 = _mm_loadl_epi64((const __m128i *)(cb + x / 2));
    __m128i cr8 = _mm_loadl_epi64((const __m128i *)(cr + x / 2));
    __m256i r, g, b;
    JpegColor_Ycc16(JpegColor_Load16(y + x), _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)),
                    _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)), &r, &g, &b);
    JpegColor_Store16(out + 4 * x, JpegColor_Pack16(r), JpegColor_Pack16(g), JpegColor_Pack16(b));
  }
  for (; x + 8 <= n && x / 2 + 4 <= chroma_width; x += 8) JPEG_YccToRgba8(out + 4 * x, y, cb, cr, x, t);
  for (; x < n; x++) {
    i32 c = Min(x / 2, chroma_width - 1);
    JpegColor_YccPixel(out + 4 * x, y[x], cb[c], cr[c], t);
  }
}

void JPEG_GrayRowToRgba(u8 *out, const u8 *g, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i v = _mm_loadu_si128((const __m128i *)(g + x));
    JpegColor_Store16(out + 4 * x, v, v, v);
  }
  for (; x < n; x++) {
    out[4 * x + 0] = out[4 * x + 1] = out[4 * x + 2] = g[x];
    out[4 * x + 3] = 255;
  }
}

void JPEG_RgbRowToRgba(u8 *out, const u8 *r, const u8 *g, const u8 *b, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    JpegColor_Store16(out + 4 * x, _mm_loadu_si128((const __m128i *)(r + x)), _mm_loadu_si128((const __m128i *)(g + x)),
                      _mm_loadu_si128((const __m128i *)(b + x)));
  }
  for (; x < n; x++) {
    out[4 * x + 0] = r[x];
    out[4 * x + 1] = g[x];
    out[4 * x + 2] = b[x];
    out[4 * x + 3] = 255;
  }
}

// Adobe CMYK is stored inverted: each channel is C x K / 255 of the stored samples.
void JPEG_CmykRowToRgba(u8 *out, const u8 *c, const u8 *m, const u8 *y, const u8 *k, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    __m256i kk = JpegColor_Load16(k + x);
    __m256i r = JpegColor_MulDiv255(JpegColor_Load16(c + x), kk);
    __m256i g = JpegColor_MulDiv255(JpegColor_Load16(m + x), kk);
    __m256i b = JpegColor_MulDiv255(JpegColor_Load16(y + x), kk);
    JpegColor_Store16(out + 4 * x, JpegColor_Pack16(r), JpegColor_Pack16(g), JpegColor_Pack16(b));
  }
  for (; x < n; x++) {
    out[4 * x + 0] = (u8)(c[x] * k[x] / 255);
    out[4 * x + 1] = (u8)(m[x] * k[x] / 255);
    out[4 * x + 2] = (u8)(y[x] * k[x] / 255);
    out[4 * x + 3] = 255;
  }
}

////////////////////////////////
// Resampling

// Source position of output coordinate i of a component sampled `factor` times per `largest`
// image samples, centres aligned: the ratio of the sampling factors, not of the two sizes, so a
// component whose last samples cover a partial MCU stays registered with the image (no
// stretching of ceil(n / 2) samples over n pixels). Positions past the last sample repeat it.
void JpegResamplePosition(i32 i, u8 factor, u8 largest, i32 size, u32 *out_i0, u32 *out_i1, u16 *out_weight) {
  f32 s = ((f32)i + 0.5f) * (f32)factor / (f32)largest - 0.5f;
  f32 base = floorf(s);
  // Both neighbours are limited from the unlimited floor: before the first sample the pair is
  // (0, 0), so the weight cannot pull in the second sample.
  i32 i0 = Max(0, Min((i32)base, size - 1));
  i32 i1 = Max(0, Min((i32)base + 1, size - 1));
  i32 w = (i32)((s - base) * 256.0f + 0.5f);
  *out_i0 = (u32)i0;
  *out_i1 = (u32)i1;
  *out_weight = (u16)Max(0, Min(w, 256));
}

// ceil(extent * factor / largest): the samples of a component that lie inside the image.
i32 JpegComponentTrueSize(i32 extent, u8 factor, u8 largest) {
  return (i32)(((i64)extent * factor + largest - 1) / largest);
}

void JPEG_BuildResampleTable(const JpegDecoder *decoder, const JpegComponent *component, i32 output_width,
                             JpegResampleTable *out, Arena *arena) {
  i32 size = JpegComponentTrueSize(decoder->width, component->h, decoder->hmax);
  size = Max(1, Min(size, component->plane_width));
  out->left = PushArrayNoZero(arena, u32, (u64)output_width);
  out->right = PushArrayNoZero(arena, u32, (u64)output_width);
  out->weight = PushArrayNoZero(arena, u16, (u64)output_width);
  for (i32 i = 0; i < output_width; i++) {
    JpegResamplePosition(i, component->h, decoder->hmax, size, &out->left[i], &out->right[i], &out->weight[i]);
  }
}

// Eight outputs of each parity of a component at half the horizontal resolution, from source
// columns j - 1 .. j + 8 of rows a and b. Even output 2j blends columns j - 1 and j with weights
// 64 and 192, odd output 2j + 1 columns j and j + 1 with 192 and 64; with those weights the
// horizontal sums are 64 times p[j - 1] + 3 p[j] and 3 p[j] + p[j + 1], so the one rounding of
// both directions is ((256 - wr) A + wr B + 512) >> 10 on those smaller sums.
static inline __m128i JpegColor_Double16(const u8 *a, const u8 *b, i32 j, __m256i row_weights) {
  __m128i ra = _mm_loadu_si128((const __m128i *)(a + j - 1));
  __m128i rb = _mm_loadu_si128((const __m128i *)(b + j - 1));
  __m128i three = _mm_set1_epi16(3);
  __m128i a_prev = _mm_cvtepu8_epi16(ra), a_cur = _mm_cvtepu8_epi16(_mm_srli_si128(ra, 1));
  __m128i a_next = _mm_cvtepu8_epi16(_mm_srli_si128(ra, 2));
  __m128i b_prev = _mm_cvtepu8_epi16(rb), b_cur = _mm_cvtepu8_epi16(_mm_srli_si128(rb, 1));
  __m128i b_next = _mm_cvtepu8_epi16(_mm_srli_si128(rb, 2));
  __m128i a_even = _mm_add_epi16(a_prev, _mm_mullo_epi16(a_cur, three));
  __m128i a_odd = _mm_add_epi16(_mm_mullo_epi16(a_cur, three), a_next);
  __m128i b_even = _mm_add_epi16(b_prev, _mm_mullo_epi16(b_cur, three));
  __m128i b_odd = _mm_add_epi16(_mm_mullo_epi16(b_cur, three), b_next);
  __m256i round = _mm256_set1_epi32(512);
  __m256i even = _mm256_madd_epi16(_mm256_set_m128i(_mm_unpackhi_epi16(a_even, b_even), _mm_unpacklo_epi16(a_even, b_even)),
                                   row_weights);
  __m256i odd = _mm256_madd_epi16(_mm256_set_m128i(_mm_unpackhi_epi16(a_odd, b_odd), _mm_unpacklo_epi16(a_odd, b_odd)),
                                  row_weights);
  even = _mm256_srai_epi32(_mm256_add_epi32(even, round), 10);
  odd = _mm256_srai_epi32(_mm256_add_epi32(odd, round), 10);
  __m256i words = _mm256_packs_epi32(_mm256_unpacklo_epi32(even, odd), _mm256_unpackhi_epi32(even, odd));
  __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

void JpegResampleRow(u8 *out, const JpegDecoder *decoder, const JpegComponent *component, const JpegResampleTable *table,
                     i32 output_row) {
  i32 rows = JpegComponentTrueSize(decoder->height, component->v, decoder->vmax);
  rows = Max(1, Min(rows, component->plane_height));
  i32 columns = Max(1, Min(JpegComponentTrueSize(decoder->width, component->h, decoder->hmax), component->plane_width));
  u32 r0, r1;
  u16 wr;
  JpegResamplePosition(output_row, component->v, decoder->vmax, rows, &r0, &r1, &wr);
  if (wr == 0) r1 = r0;  // with no weight the second row adds nothing
  const u8 *a = JpegPlaneRow(component, r0);
  const u8 *b = JpegPlaneRow(component, r1);
  const u32 *left = table->left, *right = table->right;
  const u16 *weight = table->weight;
  i32 n = decoder->width;
  __m256i row_weights = _mm256_set1_epi32((i32)(256 - wr) | ((i32)wr << 16));
  i32 x = 0;
  if (2 * component->h == decoder->hmax) {
    // Outputs 2j and 2j + 1 for j from 1 while columns j - 1 .. j + 14 exist (a 16-byte read).
    x = 2;
    for (; x + 16 <= n && x / 2 + 15 <= columns - 1; x += 16) {
      _mm_storeu_si128((__m128i *)(out + x), JpegColor_Double16(a, b, x / 2, row_weights));
    }
    for (i32 i = 0; i < 2 && i < n; i++) {
      u32 w = weight[i];
      u32 ha = a[right[i]] * w + a[left[i]] * (256 - w);
      u32 hb = b[right[i]] * w + b[left[i]] * (256 - w);
      out[i] = (u8)Min(((256 - wr) * ha + hb * wr + 32768) >> 16, 255u);
    }
  } else if (component->h == decoder->hmax) {
    // Every column is its own source: a vertical blend only.
    __m256i round = _mm256_set1_epi32(128);
    for (; x + 16 <= n && x + 16 <= columns; x += 16) {
      __m128i pa = _mm_loadu_si128((const __m128i *)(a + x)), pb = _mm_loadu_si128((const __m128i *)(b + x));
      __m256i lo = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(pa, pb)), row_weights);
      __m256i hi = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(pa, pb)), row_weights);
      lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 8);
      hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 8);
      __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
      __m256i bytes = _mm256_packus_epi16(words, words);
      _mm_storeu_si128((__m128i *)(out + x), _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
  }
  // The rest through the column table. Both directions in one rounding: two roundings in a row
  // drift a level further from the exact blend.
  for (; x < n; x++) {
    u32 w = weight[x];
    u32 ha = a[right[x]] * w + a[left[x]] * (256 - w);
    u32 hb = b[right[x]] * w + b[left[x]] * (256 - w);
    u32 v = ((256 - wr) * ha + hb * wr + 32768) >> 16;
    out[x] = (u8)Min(v, 255u);
  }
}
