// PNG row filters undone in place (None, Sub, Up, Average, Paeth; arithmetic modulo 256), with
// vector paths for the common 3- and 4-byte pixels, and the sample reader of packed rows.
#include <immintrin.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/png.h"

u8 PNG_Paeth(u8 left, u8 up, u8 up_left) {
  i32 estimate = (i32)left + up - up_left;
  i32 dl = estimate > left ? estimate - left : left - estimate;
  i32 du = estimate > up ? estimate - up : up - estimate;
  i32 dul = estimate > up_left ? estimate - up_left : up_left - estimate;
  if (dl <= du && dl <= dul) return left;
  if (du <= dul) return up;
  return up_left;
}

u32 PNG_ReadSample(const u8 *row, u32 bit_depth, u64 index) {
  switch (bit_depth) {
    case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1;
    case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
    case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15;
    case 8: return row[index];
    case 16: return ((u32)row[2 * index] << 8) | row[2 * index + 1];
    default: return 0;
  }
}

////////////////////////////////
// Byte-wise forms, for any pixel size

static void PngUnfilterSub(u8 *row, u64 n, u32 bpp) {
  for (u64 i = bpp; i < n; i++) row[i] = (u8)(row[i] + row[i - bpp]);
}

static void PngUnfilterUp(u8 *row, const u8 *prev, u64 n) {
  u64 i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i x = _mm256_loadu_si256((const __m256i *)(row + i));
    __m256i b = _mm256_loadu_si256((const __m256i *)(prev + i));
    _mm256_storeu_si256((__m256i *)(row + i), _mm256_add_epi8(x, b));
  }
  for (; i < n; i++) row[i] = (u8)(row[i] + prev[i]);
}

static void PngUnfilterAverage(u8 *row, const u8 *prev, u64 n, u32 bpp) {
  u64 i = 0;
  for (; i < bpp && i < n; i++) row[i] = (u8)(row[i] + (prev[i] >> 1));
  for (; i < n; i++) row[i] = (u8)(row[i] + (((u32)row[i - bpp] + prev[i]) >> 1));
}

static void PngUnfilterPaeth(u8 *row, const u8 *prev, u64 n, u32 bpp) {
  u64 i = 0;
  for (; i < bpp && i < n; i++) row[i] = (u8)(row[i] + prev[i]);  // left and up-left are zero
  for (; i < n; i++) row[i] = (u8)(row[i] + PNG_Paeth(row[i - bpp], prev[i], prev[i - bpp]));
}

////////////////////////////////
// One pixel at a time in vector registers, for 3 and 4 bytes per pixel. Each pixel depends on
// the one before it, so the channels are what runs in parallel.

// The pixel size is a template argument so that the pixel moves compile to plain loads and
// stores. A 3-byte pixel is loaded as 4 bytes when a byte follows it in the row (the extra lane
// is computed and dropped) and stored as 2 + 1 bytes: assembling it in memory instead would
// stall every load on the stores just made.
template <u32 bpp>
static inline __m128i PngLoadPixel(const u8 *p, b32 byte_follows) {
  if (bpp == 4 || byte_follows) return _mm_cvtsi32_si128((i32)LoadU32LE(p));
  return _mm_cvtsi32_si128((i32)((u32)LoadU16LE(p) | ((u32)p[2] << 16)));
}
template <u32 bpp>
static inline void PngStorePixel(u8 *p, __m128i v) {
  u32 x = (u32)_mm_cvtsi128_si32(v);
  if (bpp == 4) {
    memcpy(p, &x, 4);
  } else {
    u16 low = (u16)x;
    memcpy(p, &low, 2);
    p[2] = (u8)(x >> 16);
  }
}

template <u32 bpp>
static void PngUnfilterSubPixels(u8 *row, u64 n) {
  __m128i a = _mm_setzero_si128();
  for (u64 i = 0; i + bpp <= n; i += bpp) {
    a = _mm_add_epi8(a, PngLoadPixel<bpp>(row + i, i + 4 <= n));
    PngStorePixel<bpp>(row + i, a);
  }
}

static void PngUnfilterSub4Wide(u8 *row, u64 n) {
  // Prefix sums of four pixels at a time, carrying the last pixel into the next block.
  __m128i carry = _mm_setzero_si128();
  u64 i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128((const __m128i *)(row + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, carry);
    _mm_storeu_si128((__m128i *)(row + i), x);
    carry = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
  }
  for (; i + 4 <= n; i += 4) {
    carry = _mm_add_epi8(carry, PngLoadPixel<4>(row + i, 1));
    PngStorePixel<4>(row + i, carry);
  }
}

template <u32 bpp>
static void PngUnfilterAveragePixels(u8 *row, const u8 *prev, u64 n) {
  __m128i a = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (u64 i = 0; i + bpp <= n; i += bpp) {
    __m128i b = PngLoadPixel<bpp>(prev + i, i + 4 <= n);
    // The rounding-up average less the rounding: floor((a + b) / 2).
    __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(PngLoadPixel<bpp>(row + i, i + 4 <= n), avg);
    PngStorePixel<bpp>(row + i, a);
  }
}

template <u32 bpp>
static void PngUnfilterPaethPixels(u8 *row, const u8 *prev, u64 n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and up-left, one 16-bit lane per channel
  for (u64 i = 0; i + bpp <= n; i += bpp) {
    __m128i b = _mm_unpacklo_epi8(PngLoadPixel<bpp>(prev + i, i + 4 <= n), zero);
    __m128i x = _mm_unpacklo_epi8(PngLoadPixel<bpp>(row + i, i + 4 <= n), zero);
    // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
    __m128i bc = _mm_sub_epi16(b, c);
    __m128i ac = _mm_sub_epi16(a, c);
    __m128i pa = _mm_abs_epi16(bc);
    __m128i pb = _mm_abs_epi16(ac);
    __m128i pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
    // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    __m128i b_or_c = _mm_blendv_epi8(b, c, not_b);
    __m128i predictor = _mm_blendv_epi8(a, b_or_c, not_a);
    a = _mm_and_si128(_mm_add_epi16(x, predictor), _mm_set1_epi16(0xFF));
    PngStorePixel<bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

void PNG_UnfilterRow(u32 filter_type, u8 *row, const u8 *previous, u64 row_bytes, u32 bytes_per_pixel) {
  u32 bpp = bytes_per_pixel ? bytes_per_pixel : 1;
  b32 pixel_path = (bpp == 3 || bpp == 4) && row_bytes % bpp == 0;
  switch (filter_type) {
    case 1:
      if (bpp == 4 && row_bytes % 4 == 0) PngUnfilterSub4Wide(row, row_bytes);
      else if (pixel_path) PngUnfilterSubPixels<3>(row, row_bytes);
      else PngUnfilterSub(row, row_bytes, bpp);
      break;
    case 2:
      if (previous) PngUnfilterUp(row, previous, row_bytes);
      break;
    case 3:
      if (!previous) {
        // Up is zero: each byte adds half of the byte to its left.
        for (u64 i = bpp; i < row_bytes; i++) row[i] = (u8)(row[i] + (row[i - bpp] >> 1));
      } else if (pixel_path) {
        if (bpp == 3) PngUnfilterAveragePixels<3>(row, previous, row_bytes);
        else PngUnfilterAveragePixels<4>(row, previous, row_bytes);
      } else {
        PngUnfilterAverage(row, previous, row_bytes, bpp);
      }
      break;
    case 4:
      if (!previous) {
        // Up and up-left are zero, so the predictor is always the left byte: Sub.
        PNG_UnfilterRow(1, row, 0, row_bytes, bpp);
      } else if (pixel_path) {
        if (bpp == 3) PngUnfilterPaethPixels<3>(row, previous, row_bytes);
        else PngUnfilterPaethPixels<4>(row, previous, row_bytes);
      } else {
        PngUnfilterPaeth(row, previous, row_bytes, bpp);
      }
      break;
    default:
      break;  // None, and unknown types, leave the bytes as they are
  }
}
