// Row converters from the byte layouts of the uncompressed formats to RGBA8, four or eight
// pixels per step with byte shuffles, the remainder one pixel at a time. Vector loads stay
// within the count source pixels.
#include "tw_protocols/raster/rgba_pixels.h"

#include <immintrin.h>

namespace {

// 4 pixels of 3 bytes (12 of the 16 loaded) to 4 pixels of 4 bytes; -1 lanes become 0 and take
// the alpha from the OR after.
void ThreeToFour(u8 *dst, const u8 *src, u64 count, __m128i shuffle, u64 *done) {
  const __m128i alpha = _mm_set1_epi32((int)0xFF000000);
  u64 i = 0;
  // A 16-byte load at pixel i reads up to byte 3i + 15, within the source while i + 6 <= count.
  for (; i + 6 <= count; i += 4) {
    __m128i v = _mm_loadu_si128((const __m128i *)(src + i * 3));
    _mm_storeu_si128((__m128i *)(dst + i * 4), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), alpha));
  }
  *done = i;
}

}  // namespace

void Rgba_FromRgb(u8 *dst, const u8 *src, u64 count) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  u64 i = 0;
  ThreeToFour(dst, src, count, shuffle, &i);
  for (; i < count; i += 1) Rgba_Store(dst + i * 4, Rgba_Pack(src[i * 3], src[i * 3 + 1], src[i * 3 + 2], 255));
}

void Rgba_FromBgr(u8 *dst, const u8 *src, u64 count) {
  const __m128i shuffle = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  u64 i = 0;
  ThreeToFour(dst, src, count, shuffle, &i);
  for (; i < count; i += 1) Rgba_Store(dst + i * 4, Rgba_Pack(src[i * 3 + 2], src[i * 3 + 1], src[i * 3], 255));
}

void Rgba_FromBgra(u8 *dst, const u8 *src, u64 count, b32 zero_alpha_opaque) {
  const __m256i shuffle = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32((int)0xFF000000);
  const __m256i fix = zero_alpha_opaque ? alpha : _mm256_setzero_si256();
  u64 i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i *)(src + i * 4)), shuffle);
    __m256i zero_alpha = _mm256_cmpeq_epi32(_mm256_and_si256(v, alpha), _mm256_setzero_si256());
    v = _mm256_or_si256(v, _mm256_and_si256(zero_alpha, fix));
    _mm256_storeu_si256((__m256i *)(dst + i * 4), v);
  }
  for (; i < count; i += 1) {
    const u8 *p = src + i * 4;
    u32 a = p[3];
    if (zero_alpha_opaque && a == 0) a = 255;
    Rgba_Store(dst + i * 4, Rgba_Pack(p[2], p[1], p[0], a));
  }
}

void Rgba_FromGrey(u8 *dst, const u8 *src, u64 count) {
  const __m128i alpha = _mm_set1_epi32((int)0xFF000000);
  const __m128i spread[4] = {
      _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1),
      _mm_setr_epi8(4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1),
      _mm_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1),
      _mm_setr_epi8(12, 12, 12, -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1),
  };
  u64 i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i v = _mm_loadu_si128((const __m128i *)(src + i));
    for (u32 k = 0; k < 4; k += 1) {
      _mm_storeu_si128((__m128i *)(dst + (i + k * 4) * 4), _mm_or_si128(_mm_shuffle_epi8(v, spread[k]), alpha));
    }
  }
  for (; i < count; i += 1) Rgba_Store(dst + i * 4, Rgba_Pack(src[i], src[i], src[i], 255));
}
