// Intra prediction of 8x8 to 32x32 blocks with AVX2: planar and the angular interpolation run 16
// (or 8) samples of a row at once in 16-bit lanes; horizontal modes are predicted as their
// vertical mirror and turned. The values are those of HEVC_IntraPredict.
#include <immintrin.h>

#include "tw_protocols/heif/hevc/hevc_recon.h"

namespace {

i32 IntraClip8(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Row i of the block from 16-bit sums (a * (32 - f) + b * f + 16) >> 5 of the bytes at a and
// a + 1, or a plain copy when f is 0; n is 8, 16 or 32.
void AngularRow(u8 *out, const u8 *a, i32 f, u32 n) {
  if (f == 0) {
    if (n == 8) {
      _mm_storel_epi64((__m128i *)out, _mm_loadl_epi64((const __m128i *)a));
    } else {
      for (u32 x = 0; x < n; x += 16) _mm_storeu_si128((__m128i *)(out + x), _mm_loadu_si128((const __m128i *)(a + x)));
    }
    return;
  }
  if (n == 8) {
    __m128i wa = _mm_set1_epi16((i16)(32 - f)), wb = _mm_set1_epi16((i16)f), round = _mm_set1_epi16(16);
    __m128i va = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i *)a));
    __m128i vb = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i *)(a + 1)));
    __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(va, wa), _mm_mullo_epi16(vb, wb)), round), 5);
    _mm_storel_epi64((__m128i *)out, _mm_packus_epi16(v, v));
    return;
  }
  __m256i wa = _mm256_set1_epi16((i16)(32 - f)), wb = _mm256_set1_epi16((i16)f), round = _mm256_set1_epi16(16);
  for (u32 x = 0; x < n; x += 16) {
    __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(a + x)));
    __m256i vb = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(a + x + 1)));
    __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(va, wa), _mm256_mullo_epi16(vb, wb)), round), 5);
    __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128((__m128i *)(out + x), packed);
  }
}

void Planar(u8 *pred, const HevcIntraRefs *refs, u32 log2) {
  u32 n = 1u << log2;
  const u8 *l = refs->left + 1, *t = refs->top + 1;
  // ((n-1-x) l[y] + (x+1) t[n] + (n-1-y) t[x] + (y+1) l[n] + n) >> (log2 + 1): at most
  // 4 * 32 * 255 + 32, inside 16 bits.
  __m128i count = _mm_cvtsi32_si128((i32)log2 + 1);
  for (u32 x0 = 0; x0 < n; x0 += 16) {
    alignas(32) i16 left_weight[16], right_term[16], top[16];
    for (u32 i = 0; i < 16; i += 1) {
      u32 x = x0 + i;
      left_weight[i] = (i16)(x < n ? n - 1 - x : 0);
      right_term[i] = (i16)(x < n ? (x + 1) * t[n] : 0);
      top[i] = (i16)(x < n ? t[x] : 0);
    }
    __m256i lw = _mm256_load_si256((const __m256i *)left_weight), rt = _mm256_load_si256((const __m256i *)right_term);
    __m256i tp = _mm256_load_si256((const __m256i *)top);
    for (u32 y = 0; y < n; y += 1) {
      __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(lw, _mm256_set1_epi16(l[y])), rt);
      v = _mm256_add_epi16(v, _mm256_mullo_epi16(tp, _mm256_set1_epi16((i16)(n - 1 - y))));
      v = _mm256_add_epi16(v, _mm256_set1_epi16((i16)((y + 1) * l[n] + n)));
      v = _mm256_srl_epi16(v, count);
      __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      if (n == 8) {
        _mm_storel_epi64((__m128i *)(pred + y * n), packed);
      } else {
        _mm_storeu_si128((__m128i *)(pred + y * n + x0), packed);
      }
    }
  }
}

}  // namespace

void HEVC_IntraPredictAvx2(u8 *pred, HevcIntraRefs *refs, u32 log2, u32 mode, b32 filter_refs, b32 edge_filters,
                           b32 strong) {
  u32 n = 1u << log2;
  if (n == 4) return HEVC_IntraPredict(pred, refs, log2, mode, filter_refs, edge_filters, strong);
  if (mode > 34) mode = 1;
  HEVC_IntraFilterForMode(refs, log2, mode, filter_refs, strong);
  const u8 *l = refs->left + 1, *t = refs->top + 1;  // l[y] = p[-1][y], t[x] = p[x][-1]
  i32 corner = refs->left[0];
  if (mode == 0) return Planar(pred, refs, log2);
  if (mode == 1) {
    u32 sum = n;
    for (u32 i = 0; i < n; i += 1) sum += l[i] + t[i];
    u8 dc = (u8)(sum >> (log2 + 1));
    for (u32 i = 0; i < n * n; i += 8) _mm_storel_epi64((__m128i *)(pred + i), _mm_set1_epi8((char)dc));
    if (edge_filters && n < 32) {
      pred[0] = (u8)((l[0] + 2 * dc + t[0] + 2) >> 2);
      for (u32 x = 1; x < n; x += 1) pred[x] = (u8)((t[x] + 3 * dc + 2) >> 2);
      for (u32 y = 1; y < n; y += 1) pred[y * n] = (u8)((l[y] + 3 * dc + 2) >> 2);
    }
    return;
  }
  i32 angle = hevc_intra_pred_angle[mode];
  // ref[k] for k = -n..2n at ref_buf[k + 32]; rows read up to ref[2n] (16 bytes past the last
  // row start at most), with room after it.
  alignas(16) u8 ref_buf[32 + 65 + 16];
  u8 *ref = ref_buf + 32;
  b32 vertical = mode >= 18;
  HEVC_IntraAngularRef(refs, mode, n, ref);
  // Horizontal modes are their vertical mirror turned: rows here are columns of the block.
  alignas(32) u8 turned[32 * 32];
  u8 *rows = vertical ? pred : turned;
  for (u32 j = 0; j < n; j += 1) {
    i32 pos = (i32)(j + 1) * angle;
    AngularRow(rows + j * n, ref + (pos >> 5) + 1, pos & 31, n);
  }
  if (!vertical) {
    for (u32 j = 0; j < n; j += 1) {
      for (u32 i = 0; i < n; i += 1) pred[i * n + j] = turned[j * n + i];
    }
  }
  if (edge_filters && n < 32) {
    if (mode == 26) {
      for (u32 y = 0; y < n; y += 1) pred[y * n] = (u8)IntraClip8(t[0] + ((l[y] - corner) >> 1));
    } else if (mode == 10) {
      for (u32 x = 0; x < n; x += 1) pred[x] = (u8)IntraClip8(l[0] + ((t[x] - corner) >> 1));
    }
  }
}
