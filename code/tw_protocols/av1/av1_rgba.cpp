// Planes to RGBA. The integer forms: full range scales the chroma terms by 65536, limited range
// scales everything by 256 around the offsets 16 and 128 with a rounding of 128 folded into the
// constant.
#include "tw_protocols/av1/av1_rgba.h"

#include <immintrin.h>

#include <cstring>

#include "tw_protocols/av1/av1_decode.h"

// Converts 8-bit Y, U and V planes to packed RGBA, one rectangle at a time. AV1_RgbaTargetInit has
// to run first: it records the plane pointers, strides and display size and picks the coefficients
// once, and the convert calls then only read that target. AV1_ConvertRgbaRect clips the rectangle,
// then sends colour pictures to an AVX2 loop of eight pixels and identity or grey ones to the
// scalar loop. Both loops must keep the same integer formulas, because the vector loop finishes
// its row ends with the scalar Av1_PixelOf.
static inline u8 Av1_Clip255(i32 v) { return (u8)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The offsets r0, g0 and b0 are derived from the multipliers, so the two lines of a case have to
// change together. Identity leaves all of them 0, as its formula uses none.
static Av1Matrix Av1_MatrixFor(u8 matrix, u32 full_range) {
  Av1Matrix m = {};
  m.full = full_range ? 1 : 0;
  if (matrix == AV1_MATRIX_IDENTITY) {
    m.identity = 1;
  } else if (matrix == AV1_MATRIX_BT709) {
    if (full_range) {
      m.rv = 103206, m.gu = 12276, m.gv = 30679, m.bu = 121609;
      // Each offset is the multiplier times -128, which centres chroma on zero: -103206 * 128 =
      // -13210368. g0 takes both green multipliers: -(12276 + 30679) * 128 = -5498240.
      m.r0 = -13210368, m.g0 = -5498240, m.b0 = -15565952;
    } else {
      m.rv = 459, m.gu = 55, m.gv = 136, m.bu = 541;
      // Each offset joins -298 * 16 for luma, the chroma centring and 128 for rounding: r0 = -4768
      // - 459 * 128 + 128 = -63392. Green subtracts its chroma terms, so their centring is added
      // back: -4768 + (55 + 136) * 128 + 128 = 19808.
      m.r0 = -63392, m.g0 = 19808, m.b0 = -73888;
    }
  } else if (full_range) {
    m.rv = 91881, m.gu = 22554, m.gv = 46802, m.bu = 116130;
    m.r0 = -11760768, m.g0 = -8877568, m.b0 = -14864640;
  } else {
    m.rv = 409, m.gu = 100, m.gv = 208, m.bu = 516;
    m.r0 = -56992, m.g0 = 34784, m.b0 = -70688;
  }
  return m;
}

// kind: 0 identity, 1 full range, 2 limited range; a template so each loop has one formula.
template <int kind>
static inline void Av1_PixelOf(const Av1Matrix &m, i32 y, i32 u, i32 v, u8 *rgb) {
  i32 r, g, b;
  if (kind == 0) {
    // GBR stored as Y = G, U = B, V = R.
    r = v;
    g = y;
    b = u;
  } else if (kind == 1) {
    // No rounding is added and the shift rounds down: with BT.709, V = 255 gives 103206 * 127 >>
    // 16 = 199, just short of 200.
    r = y + ((m.rv * v + m.r0) >> 16);
    g = y - ((m.gu * u + m.gv * v + m.g0) >> 16);
    b = y + ((m.bu * u + m.b0) >> 16);
  } else {
    // With U = V = 128, Y = 235 gives (70030 - 4640) >> 8 = 255 and Y = 16 gives (4768 - 4640) >>
    // 8 = 0. Luma outside 16..235 lands outside 0..255 and depends on the clip below.
    r = (298 * y + m.rv * v + m.r0) >> 8;
    g = (298 * y - m.gv * v - m.gu * u + m.g0) >> 8;
    b = (298 * y + m.bu * u + m.b0) >> 8;
  }
  rgb[0] = Av1_Clip255(r);
  rgb[1] = Av1_Clip255(g);
  rgb[2] = Av1_Clip255(b);
  rgb[3] = 255;
}

template <int kind>
static void Av1_ConvertRect(const Av1RgbaTarget *t, u32 x0, u32 x1, u32 y0, u32 y1) {
  const Av1Matrix &m = t->matrix;
  u32 sx = t->subsampling_x, sy = t->subsampling_y;
  for (u32 row = y0; row < y1; row += 1) {
    // The planes step by their own strides but the output steps by the display width. The products
    // are 64-bit so that a large picture cannot wrap them.
    const u8 *yrow = t->y + (u64)row * t->luma_stride;
    u8 *dst = t->pixels + ((u64)row * t->width) * 4;
    // A chroma of 128 cancels the centring in kinds 1 and 2, so R, G and B come out equal. The U
    // and V pointers may be null here and are not touched.
    if (!t->chroma) {
      for (u32 col = x0; col < x1; col += 1) Av1_PixelOf<kind>(m, yrow[col], 128, 128, dst + 4 * col);
      continue;
    }
    // With sy = 1 two luma rows share a chroma row: rows 6 and 7 both read chroma row 3.
    const u8 *urow = t->u + (u64)(row >> sy) * t->chroma_stride;
    const u8 *vrow = t->v + (u64)(row >> sy) * t->chroma_stride;
    if (sx) {
      for (u32 col = x0; col < x1; col += 1) Av1_PixelOf<kind>(m, yrow[col], urow[col >> 1], vrow[col >> 1], dst + 4 * col);
    } else {
      for (u32 col = x0; col < x1; col += 1) Av1_PixelOf<kind>(m, yrow[col], urow[col], vrow[col], dst + 4 * col);
    }
  }
}

void AV1_RgbaTargetInit(Av1RgbaTarget *target, const Av1Planes *planes, u8 *pixels) {
  MemoryZeroStruct(target);
  target->pixels = pixels;
  target->width = planes->display_width;
  target->height = planes->display_height;
  // Only the pointers are copied, so the samples must stay in place for as long as the target is
  // used.
  target->y = planes->y;
  target->u = planes->u;
  target->v = planes->v;
  target->luma_stride = planes->luma_stride;
  target->chroma_stride = planes->chroma_stride;
  target->subsampling_x = planes->subsampling_x;
  target->subsampling_y = planes->subsampling_y;
  target->chroma = !planes->mono_chrome && planes->u && planes->v;
  target->matrix = Av1_MatrixFor(planes->matrix_coefficients, planes->color_range);
}

void AV1_ConvertRgbaRectScalar(const Av1RgbaTarget *target, u32 x0, u32 x1, u32 y0, u32 y1) {
  // Only the ends are clipped; a start beyond the picture leaves an empty range, which the check
  // below turns into a return.
  x1 = Min(x1, target->width);
  y1 = Min(y1, target->height);
  if (x0 >= x1 || y0 >= y1) return;
  if (target->matrix.identity)
    Av1_ConvertRect<0>(target, x0, x1, y0, y1);
  else if (target->matrix.full)
    Av1_ConvertRect<1>(target, x0, x1, y0, y1);
  else
    Av1_ConvertRect<2>(target, x0, x1, y0, y1);
}

// Eight samples as 32-bit lanes.
static inline __m256i Av1_Load8(const u8 *p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)p)); }

// Four chroma samples each repeated twice, as eight 32-bit lanes.
static inline __m256i Av1_Load4Doubled(const u8 *p) {
  i32 four;
  // Copies exactly four bytes, at any alignment, so the load does not reach past the chroma
  // samples the group needs.
  memcpy(&four, p, 4);
  __m128i bytes = _mm_cvtsi32_si128(four);
  // Interleaving the bytes with themselves turns a b c d into a a b b c c d d, one chroma sample
  // for each pair of pixels.
  return _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(bytes, bytes));
}

// The scalar formulas of Av1_PixelOf (full range: kind 1, limited: kind 2) on eight pixels in
// 32-bit lanes (every product fits: at most 121609 x 255), clipped and packed as RGBA.
template <int kind>
static inline void Av1_Pixels8(const Av1Matrix &m, __m256i y, __m256i u, __m256i v, u8 *dst) {
  __m256i r, g, b;
  if (kind == 1) {
    // The shift has to be arithmetic to match the scalar >> on negative chroma terms.
    r = _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(m.rv)),
                                                                _mm256_set1_epi32(m.r0)),
                                              16));
    __m256i gt = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(m.gu)),
                                                   _mm256_mullo_epi32(v, _mm256_set1_epi32(m.gv))),
                                  _mm256_set1_epi32(m.g0));
    g = _mm256_sub_epi32(y, _mm256_srai_epi32(gt, 16));
    b = _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(m.bu)),
                                                                _mm256_set1_epi32(m.b0)),
                                              16));
  } else {
    __m256i y298 = _mm256_mullo_epi32(y, _mm256_set1_epi32(298));
    r = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(y298, _mm256_mullo_epi32(v, _mm256_set1_epi32(m.rv))), _mm256_set1_epi32(m.r0)),
        8);
    __m256i gt = _mm256_sub_epi32(_mm256_sub_epi32(y298, _mm256_mullo_epi32(v, _mm256_set1_epi32(m.gv))),
                                  _mm256_mullo_epi32(u, _mm256_set1_epi32(m.gu)));
    g = _mm256_srai_epi32(_mm256_add_epi32(gt, _mm256_set1_epi32(m.g0)), 8);
    b = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(y298, _mm256_mullo_epi32(u, _mm256_set1_epi32(m.bu))), _mm256_set1_epi32(m.b0)),
        8);
  }
  // Clipping must come before the packing: a lane below 0 or above 255 would spill into the bytes
  // of the other channels.
  __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  r = _mm256_min_epi32(_mm256_max_epi32(r, zero), top);
  g = _mm256_min_epi32(_mm256_max_epi32(g, zero), top);
  b = _mm256_min_epi32(_mm256_max_epi32(b, zero), top);
  // On little-endian x86 the lowest byte of a lane is stored first, so R at bit 0 and alpha at bit
  // 24 give the order R, G, B, A.
  __m256i rgba = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                                 _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_set1_epi32((i32)0xFF000000u)));
  _mm256_storeu_si256((__m256i *)dst, rgba);
}

template <int kind>
static void Av1_ConvertRectAvx2(const Av1RgbaTarget *t, u32 x0, u32 x1, u32 y0, u32 y1) {
  const Av1Matrix &m = t->matrix;
  u32 sx = t->subsampling_x, sy = t->subsampling_y;
  // An odd start with halved chroma takes one pixel alone, so the groups of eight start on a
  // chroma sample.
  u32 head = sx ? Min(x0 & 1, x1 - x0) : 0;
  // Whole groups only, so loads and stores stay inside [x0, x1). With halved chroma, x0 = 3 and x1
  // = 30: head is 1, the 26 columns left hold 24 in groups, and groups_end is 28. Column 3 goes
  // alone, 4 to 27 in groups, 28 and 29 in the last loop.
  u32 groups_end = x0 + head + ((x1 - x0 - head) & ~7u);
  for (u32 row = y0; row < y1; row += 1) {
    const u8 *yrow = t->y + (u64)row * t->luma_stride;
    const u8 *urow = t->u + (u64)(row >> sy) * t->chroma_stride;
    const u8 *vrow = t->v + (u64)(row >> sy) * t->chroma_stride;
    u8 *dst = t->pixels + ((u64)row * t->width) * 4;
    u32 col = x0;
    for (; col < x0 + head; col += 1) Av1_PixelOf<kind>(m, yrow[col], urow[col >> sx], vrow[col >> sx], dst + 4 * col);
    if (sx) {
      for (; col < groups_end; col += 8)
        Av1_Pixels8<kind>(m, Av1_Load8(yrow + col), Av1_Load4Doubled(urow + (col >> 1)), Av1_Load4Doubled(vrow + (col >> 1)),
                          dst + 4 * col);
    } else {
      for (; col < groups_end; col += 8)
        Av1_Pixels8<kind>(m, Av1_Load8(yrow + col), Av1_Load8(urow + col), Av1_Load8(vrow + col), dst + 4 * col);
    }
    // At most seven columns are left. A full group here would write into the neighbouring
    // rectangle, which another thread may be converting.
    for (; col < x1; col += 1) Av1_PixelOf<kind>(m, yrow[col], urow[col >> sx], vrow[col >> sx], dst + 4 * col);
  }
}

void AV1_ConvertRgbaRect(const Av1RgbaTarget *target, u32 x0, u32 x1, u32 y0, u32 y1) {
  x1 = Min(x1, target->width);
  y1 = Min(y1, target->height);
  // Past this check x1 - x0 is positive, which the unsigned head and group arithmetic of
  // Av1_ConvertRectAvx2 relies on.
  if (x0 >= x1 || y0 >= y1) return;
  // Identity and grey pictures are rare enough to stay on the scalar loop.
  if (target->matrix.identity || !target->chroma) return AV1_ConvertRgbaRectScalar(target, x0, x1, y0, y1);
  if (target->matrix.full)
    Av1_ConvertRectAvx2<1>(target, x0, x1, y0, y1);
  else
    Av1_ConvertRectAvx2<2>(target, x0, x1, y0, y1);
}
