// AV1 intra prediction in AVX2: the edges gathered without a clamp per sample, and DC, vertical,
// horizontal, the three smooth modes, Paeth, directional prediction on edges that are not
// upsampled, and chroma from luma on eight samples per step. The directional edge preparation,
// upsampled edges and filter intra share the scalar code. Every step is the scalar form's
// integer arithmetic, so the bytes are the same.
#include <immintrin.h>

#include "tw_base/avx2_transpose.h"
#include "tw_protocols/av1/av1_intra.h"
#include "tw_protocols/av1/av1_tables.h"

// A named namespace: in a unity build this file shares a unit with the scalar form's helpers.
namespace av1_intra_avx2 {

constexpr i32 kEdgeFront = 16;
constexpr i32 kEdgeStore = kEdgeFront + 2 * 128 + 16;

const u8 *SmoothWeights(u32 log2n) {
  switch (log2n) {
    case 2: return AV1_Sm_Weights_Tx_4x4;
    case 3: return AV1_Sm_Weights_Tx_8x8;
    case 4: return AV1_Sm_Weights_Tx_16x16;
    case 5: return AV1_Sm_Weights_Tx_32x32;
    default: return AV1_Sm_Weights_Tx_64x64;
  }
}

// count (a multiple of 8) entries of edge set to value.
inline void FillEdge(i32 *edge, u32 count, i32 value) {
  __m256i v = _mm256_set1_epi32(value);
  for (u32 i = 0; i < count; i += 8) _mm256_storeu_si256((__m256i *)(edge + i), v);
}

// Eight (or, for a 4-wide block, four) 32-bit lanes of samples 0..255 stored as bytes.
inline void StoreBytes(u8 *dst, __m256i v, u32 count) {
  __m128i s16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  __m128i s8 = _mm_packus_epi16(s16, s16);
  if (count == 8) {
    _mm_storel_epi64((__m128i *)dst, s8);
  } else {
    u32 bytes = (u32)_mm_cvtsi128_si32(s8);
    MemoryCopy(dst, &bytes, 4);
  }
}

inline void FillRow(u8 *row, u32 w, __m256i bytes) {
  if (w >= 32) {
    for (u32 j = 0; j < w; j += 32) _mm256_storeu_si256((__m256i *)(row + j), bytes);
  } else if (w == 16) {
    _mm_storeu_si128((__m128i *)row, _mm256_castsi256_si128(bytes));
  } else if (w == 8) {
    _mm_storel_epi64((__m128i *)row, _mm256_castsi256_si128(bytes));
  } else {
    u32 four = (u32)_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
    MemoryCopy(row, &four, 4);
  }
}

// Weights j .. j + 7 (j .. j + 3 of a 4-entry table) as 32-bit lanes.
inline __m256i LoadWeights(const u8 *weights, u32 j, u32 n) {
  if (n >= 8) return _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(weights + j)));
  u32 four;
  MemoryCopy(&four, weights, 4);
  return _mm256_cvtepu8_epi32(_mm_cvtsi32_si128((i32)four));
}

inline __m256i LoadEdge(const i32 *edge) { return _mm256_loadu_si256((const __m256i *)edge); }


u32 SumEdge(const i32 *edge, u32 count) {
  __m256i sum = _mm256_setzero_si256();
  u32 i = 0;
  for (; i + 8 <= count; i += 8) sum = _mm256_add_epi32(sum, LoadEdge(edge + i));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  u32 total = (u32)_mm_cvtsi128_si32(s);
  for (; i < count; i += 1) total += (u32)edge[i];
  return total;
}

void PredictDc(u8 *dst, i64 stride, u32 log2w, u32 log2h, const i32 *above, const i32 *left,
               u32 have_above, u32 have_left) {
  u32 w = 1u << log2w, h = 1u << log2h;
  u32 v = 128;
  if (have_above && have_left)
    v = (SumEdge(left, h) + SumEdge(above, w) + ((w + h) >> 1)) / (w + h);
  else if (have_left)
    v = (SumEdge(left, h) + (h >> 1)) >> log2h;
  else if (have_above)
    v = (SumEdge(above, w) + (w >> 1)) >> log2w;
  __m256i bytes = _mm256_set1_epi8((char)v);
  for (u32 i = 0; i < h; i += 1) FillRow(dst + (i64)i * stride, w, bytes);
}

void PredictVertical(u8 *dst, i64 stride, u32 w, u32 h, const i32 *above) {
  u8 row[64];
  for (u32 j = 0; j < w; j += 8) StoreBytes(row + j, LoadEdge(above + j), w < 8 ? w : 8);
  for (u32 i = 0; i < h; i += 1) MemoryCopy(dst + (i64)i * stride, row, w);
}

void PredictHorizontal(u8 *dst, i64 stride, u32 w, u32 h, const i32 *left) {
  for (u32 i = 0; i < h; i += 1) FillRow(dst + (i64)i * stride, w, _mm256_set1_epi8((char)left[i]));
}

void PredictSmooth(u8 *dst, i64 stride, u32 log2w, u32 log2h, const i32 *above, const i32 *left,
                   u32 mode) {
  u32 w = 1u << log2w, h = 1u << log2h;
  const u8 *wx = SmoothWeights(log2w), *wy = SmoothWeights(log2h);
  u32 lanes = w < 8 ? w : 8;
  __m256i c256 = _mm256_set1_epi32(256);
  __m256i bottom_left = _mm256_set1_epi32(left[h - 1]), top_right = _mm256_set1_epi32(above[w - 1]);
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = dst + (i64)i * stride;
    __m256i wyv = _mm256_set1_epi32(wy[i]), lv = _mm256_set1_epi32(left[i]);
    // The vertical half: wy * above + (256 - wy) * bottom-left.
    __m256i vertical_rest = _mm256_mullo_epi32(_mm256_sub_epi32(c256, wyv), bottom_left);
    for (u32 j = 0; j < w; j += 8) {
      __m256i wxv = LoadWeights(wx, j, w), av = LoadEdge(above + j);
      __m256i vert = _mm256_add_epi32(_mm256_mullo_epi32(wyv, av), vertical_rest);
      __m256i horz = _mm256_add_epi32(_mm256_mullo_epi32(wxv, lv),
                                      _mm256_mullo_epi32(_mm256_sub_epi32(c256, wxv), top_right));
      __m256i v;
      if (mode == (u32)AV1_SMOOTH_PRED)
        v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(vert, horz), _mm256_set1_epi32(256)), 9);
      else if (mode == (u32)AV1_SMOOTH_V_PRED)
        v = _mm256_srai_epi32(_mm256_add_epi32(vert, _mm256_set1_epi32(128)), 8);
      else
        v = _mm256_srai_epi32(_mm256_add_epi32(horz, _mm256_set1_epi32(128)), 8);
      StoreBytes(row + j, v, lanes);
    }
  }
}

void PredictPaeth(u8 *dst, i64 stride, u32 w, u32 h, const i32 *above, const i32 *left) {
  u32 lanes = w < 8 ? w : 8;
  __m256i corner = _mm256_set1_epi32(above[-1]);
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = dst + (i64)i * stride;
    __m256i lv = _mm256_set1_epi32(left[i]);
    for (u32 j = 0; j < w; j += 8) {
      __m256i av = LoadEdge(above + j);
      // With base = above + left - corner: |base - left|, |base - above|, |base - corner|.
      __m256i p_left = _mm256_abs_epi32(_mm256_sub_epi32(av, corner));
      __m256i p_top = _mm256_abs_epi32(_mm256_sub_epi32(lv, corner));
      __m256i p_corner = _mm256_abs_epi32(_mm256_sub_epi32(_mm256_add_epi32(av, lv), _mm256_add_epi32(corner, corner)));
      __m256i top_or_corner = _mm256_blendv_epi8(av, corner, _mm256_cmpgt_epi32(p_top, p_corner));
      __m256i pick_left = _mm256_andnot_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(p_left, p_top), _mm256_cmpgt_epi32(p_left, p_corner)),
          _mm256_set1_epi32(-1));
      StoreBytes(row + j, _mm256_blendv_epi8(top_or_corner, lv, pick_left), lanes);
    }
  }
}

// Directional samples from edges that are not upsampled: above the block (angles under 90) a
// row at a time, left of it (angles over 180) eight columns at a time transposed into rows,
// and between the two a row at a time (from 8 wide: narrower rows gather more than they save).
// Upsampled edges (small blocks) take the scalar samples.
void DirectionalPixels(u8 *dst, i64 stride, u32 w, u32 h, const Av1Directional *d,
                       const i32 *above, const i32 *left) {
  __m256i round = _mm256_set1_epi32(16), c32 = _mm256_set1_epi32(32);
  if (d->p_angle < 90 && !d->up_above) {
    i32 max_base = (i32)(w + h - 1);
    u32 lanes = w < 8 ? w : 8;
    for (u32 i = 0; i < h; i += 1) {
      u8 *row = dst + (i64)i * stride;
      i32 idx = ((i32)i + 1) * d->dx;
      i32 base = idx >> 6, shift = (idx >> 1) & 0x1F;
      __m256i s = _mm256_set1_epi32(shift), s_rest = _mm256_set1_epi32(32 - shift);
      for (u32 j = 0; j < w; j += 8) {
        i32 first = base + (i32)j;
        if (first + 8 <= max_base) {
          __m256i a = LoadEdge(above + first), b = LoadEdge(above + first + 1);
          __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(a, s_rest), _mm256_mullo_epi32(b, s));
          StoreBytes(row + j, _mm256_srai_epi32(_mm256_add_epi32(v, round), 5), lanes);
        } else {
          for (u32 k = 0; k < lanes; k += 1) {
            i32 at = first + (i32)k;
            row[j + k] = (u8)(at < max_base ? (above[at] * (32 - shift) + above[at + 1] * shift + 16) >> 5 : above[max_base]);
          }
        }
      }
    }
    return;
  }
  if (d->p_angle > 180 && !d->up_left && w >= 8 && h >= 8) {
    for (u32 i0 = 0; i0 < h; i0 += 8)
      for (u32 j0 = 0; j0 < w; j0 += 8) {
        // Column j of the tile as lanes over its rows, then transposed.
        __m256i c[8];
        for (u32 k = 0; k < 8; k += 1) {
          i32 idx = ((i32)(j0 + k) + 1) * d->dy;
          i32 base = (idx >> 6) + (i32)i0, shift = (idx >> 1) & 0x1F;
          __m256i a = LoadEdge(left + base), b = LoadEdge(left + base + 1);
          __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_sub_epi32(c32, _mm256_set1_epi32(shift))),
                                       _mm256_mullo_epi32(b, _mm256_set1_epi32(shift)));
          c[k] = _mm256_srai_epi32(_mm256_add_epi32(v, round), 5);
        }
        Avx2_Transpose8x8I32(c);
        for (u32 r = 0; r < 8; r += 1) StoreBytes(dst + (i64)(i0 + r) * stride + j0, c[r], 8);
      }
    return;
  }
  if (d->p_angle > 90 && d->p_angle < 180 && !d->up_above && !d->up_left && w >= 8) {
    // Each sample reads the edge above where its projection lands at -1 or later, else the
    // edge on the left; along a row the above positions are consecutive, the left ones are
    // gathered.
    __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), minus_one = _mm256_set1_epi32(-1);
    __m256i mask31 = _mm256_set1_epi32(0x1F);
    for (u32 i = 0; i < h; i += 1) {
      u8 *row = dst + (i64)i * stride;
      __m256i left_row = _mm256_set1_epi32((i32)i << 6);
      for (u32 j = 0; j < w; j += 8) {
        __m256i jj = _mm256_add_epi32(lane, _mm256_set1_epi32((i32)j));
        __m256i idx_above = _mm256_sub_epi32(_mm256_slli_epi32(jj, 6), _mm256_set1_epi32(((i32)i + 1) * d->dx));
        __m256i base_above = _mm256_srai_epi32(idx_above, 6);
        __m256i use_left = _mm256_cmpgt_epi32(minus_one, base_above);
        __m256i shift = _mm256_and_si256(_mm256_srai_epi32(idx_above, 1), mask31);
        // Above positions rise by one per lane: where the first is at -1 or later they are one
        // load; otherwise gathered, the lanes that read the left edge clamped to -1.
        i32 first = ((i32)j * 64 - ((i32)i + 1) * d->dx) >> 6;
        __m256i a, b;
        if (first >= -1) {
          a = LoadEdge(above + first);
          b = LoadEdge(above + first + 1);
        } else {
          __m256i at = _mm256_max_epi32(base_above, minus_one);
          a = _mm256_i32gather_epi32(above, at, 4);
          b = _mm256_i32gather_epi32(above + 1, at, 4);
        }
        __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_sub_epi32(c32, shift)), _mm256_mullo_epi32(b, shift));
        if (first < -1) {
          __m256i idx_left = _mm256_sub_epi32(left_row, _mm256_mullo_epi32(_mm256_add_epi32(jj, _mm256_set1_epi32(1)),
                                                                           _mm256_set1_epi32(d->dy)));
          __m256i base_left = _mm256_and_si256(use_left, _mm256_srai_epi32(idx_left, 6));
          __m256i la = _mm256_i32gather_epi32(left, base_left, 4), lb = _mm256_i32gather_epi32(left + 1, base_left, 4);
          __m256i left_shift = _mm256_and_si256(_mm256_srai_epi32(idx_left, 1), mask31);
          __m256i lv = _mm256_add_epi32(_mm256_mullo_epi32(la, _mm256_sub_epi32(c32, left_shift)),
                                        _mm256_mullo_epi32(lb, left_shift));
          v = _mm256_blendv_epi8(v, lv, use_left);
        }
        StoreBytes(row + j, _mm256_srai_epi32(_mm256_add_epi32(v, round), 5), 8);
      }
    }
    return;
  }
  AV1_DirectionalPixels(dst, stride, w, h, d, above, left);
}

}  // namespace av1_intra_avx2

void AV1_PredictIntra(u8 *plane, i64 stride, i32 x, i32 y, u32 log2w, u32 log2h, i32 max_x,
                      i32 max_y, const Av1IntraRequest *req) {
  namespace ia = av1_intra_avx2;
  Assert(log2w >= 2 && log2w <= 6 && log2h >= 2 && log2h <= 6 && req->mode <= 12);
  Assert(x >= 0 && y >= 0 && x <= max_x && y <= max_y);
  u32 w = 1u << log2w, h = 1u << log2h;
  u8 *dst = plane + (i64)y * stride + x;
  alignas(32) i32 above_store[ia::kEdgeStore], left_store[ia::kEdgeStore];
  i32 *above = above_store + ia::kEdgeFront, *left = left_store + ia::kEdgeFront;
  u32 have_left = req->have_left, have_above = req->have_above;
  Assert(!have_left || x > 0);
  Assert(!have_above || y > 0);
  const u8 *row_above = plane + (i64)(y - 1) * stride;
  u32 n = w + h;

  if (!have_above && have_left) {
    ia::FillEdge(above, n, dst[-1]);
  } else if (!have_above) {
    ia::FillEdge(above, n, 127);
  } else {
    // Samples up to limit are read, the rest repeat the last one.
    i32 limit = max_x < x + (i32)(req->have_above_right ? 2 * w : w) - 1 ? max_x : x + (i32)(req->have_above_right ? 2 * w : w) - 1;
    u32 direct = (u32)(limit - x + 1) < n ? (u32)(limit - x + 1) : n;
    u32 i = 0;
    for (; i + 8 <= direct; i += 8)
      _mm256_storeu_si256((__m256i *)(above + i), _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(row_above + x + i))));
    for (; i < direct; i += 1) above[i] = row_above[x + (i32)i];
    for (; i < n; i += 1) above[i] = row_above[limit];
  }
  if (!have_left && have_above) {
    ia::FillEdge(left, n, row_above[x]);
  } else if (!have_left) {
    ia::FillEdge(left, n, 129);
  } else {
    i32 limit = max_y < y + (i32)(req->have_below_left ? 2 * h : h) - 1 ? max_y : y + (i32)(req->have_below_left ? 2 * h : h) - 1;
    u32 direct = (u32)(limit - y + 1) < n ? (u32)(limit - y + 1) : n;
    const u8 *column = plane + (i64)y * stride + x - 1;
    u32 i = 0;
    for (; i < direct; i += 1) left[i] = column[(i64)i * stride];
    for (; i < n; i += 1) left[i] = column[(i64)(direct - 1) * stride];
  }
  if (have_above && have_left)
    above[-1] = row_above[x - 1];
  else if (have_above)
    above[-1] = row_above[x];
  else if (have_left)
    above[-1] = dst[-1];
  else
    above[-1] = 128;
  left[-1] = above[-1];

  u32 mode = req->mode;
  if (req->plane == 0 && req->use_filter_intra) {
    AV1_PredictFilterIntra(dst, stride, w, h, above, left, req->filter_intra_mode);
  } else if (mode == (u32)AV1_V_PRED && req->angle_delta == 0) {
    // At 90 and 180 degrees the edges are neither filtered nor upsampled.
    ia::PredictVertical(dst, stride, w, h, above);
  } else if (mode == (u32)AV1_H_PRED && req->angle_delta == 0) {
    ia::PredictHorizontal(dst, stride, w, h, left);
  } else if (mode >= (u32)AV1_V_PRED && mode <= (u32)AV1_D67_PRED) {
    Av1Directional d;
    AV1_PrepareDirectionalEdges(&d, x, y, w, h, max_x, max_y, above, left, req);
    ia::DirectionalPixels(dst, stride, w, h, &d, above, left);
  } else if (mode == (u32)AV1_SMOOTH_PRED || mode == (u32)AV1_SMOOTH_V_PRED ||
             mode == (u32)AV1_SMOOTH_H_PRED) {
    ia::PredictSmooth(dst, stride, log2w, log2h, above, left, mode);
  } else if (mode == (u32)AV1_DC_PRED) {
    ia::PredictDc(dst, stride, log2w, log2h, above, left, have_above, have_left);
  } else {
    ia::PredictPaeth(dst, stride, w, h, above, left);
  }
}

// The width and subsampling as constants, so the per-row loops unroll and their branches on
// the block's shape go.
template <u32 log2w, u32 sub_x, u32 sub_y>
static void PredictCflOf(u8 *chroma, i64 chroma_stride, const u8 *luma, i64 luma_stride, i32 x, i32 y, u32 log2h,
                         i32 alpha, i32 max_luma_h) {
  u32 w = 1u << log2w, h = 1u << log2h;
  // Subsampled luma at 8x its scale (at most 2040) fits 16 bits, and so does alpha times its
  // distance from the average (at most 16 * 2040).
  alignas(16) i16 l[32 * 32];
  u32 lanes = w < 8 ? w : 8;
  u32 shift = 3 - sub_x - sub_y;
  __m128i ones8 = _mm_set1_epi8(1), ones16 = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128();
  for (u32 i = 0; i < h; i += 1) {
    i32 ly = ((y + (i32)i) << sub_y) < max_luma_h - (1 << sub_y) ? ((y + (i32)i) << sub_y) : max_luma_h - (1 << sub_y);
    const u8 *r0 = luma + (i64)ly * luma_stride + ((i64)x << sub_x);
    for (u32 j = 0; j < w; j += 8) {
      __m128i v = _mm_setzero_si128();
      for (u32 dy = 0; dy <= sub_y; dy += 1) {
        const u8 *src = r0 + (i64)dy * luma_stride + ((i64)j << sub_x);
        __m128i bytes;
        u32 count = lanes << sub_x;
        if (count == 16) {
          bytes = _mm_loadu_si128((const __m128i *)src);
        } else if (count == 8) {
          bytes = _mm_loadl_epi64((const __m128i *)src);
        } else {
          u32 four;
          MemoryCopy(&four, src, 4);
          bytes = _mm_cvtsi32_si128((i32)four);
        }
        v = _mm_add_epi16(v, sub_x ? _mm_maddubs_epi16(bytes, ones8) : _mm_cvtepu8_epi16(bytes));
      }
      v = _mm_slli_epi16(v, (int)shift);
      if (lanes == 4) v = _mm_unpacklo_epi64(v, _mm_setzero_si128());
      _mm_storeu_si128((__m128i *)(l + i * w + j), v);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(v, ones16));
    }
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  i32 total = _mm_cvtsi128_si32(sum);
  u32 n = log2w + log2h;
  __m128i avg = _mm_set1_epi16((i16)((total + (1 << (n - 1))) >> n));
  __m128i alpha16 = _mm_set1_epi16((i16)alpha), round = _mm_set1_epi16(32);
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = chroma + (i64)(y + (i32)i) * chroma_stride + x;
    for (u32 j = 0; j < w; j += 8) {
      __m128i scaled = _mm_mullo_epi16(alpha16, _mm_sub_epi16(_mm_loadu_si128((const __m128i *)(l + i * w + j)), avg));
      // Rounded by 64 away from zero on each side, as the standard's Round2Signed.
      __m128i magnitude = _mm_srli_epi16(_mm_add_epi16(_mm_abs_epi16(scaled), round), 6);
      scaled = _mm_sign_epi16(magnitude, scaled);
      if (lanes == 8) {
        __m128i p = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i *)(row + j)));
        _mm_storel_epi64((__m128i *)(row + j), _mm_packus_epi16(_mm_add_epi16(p, scaled), p));
      } else {
        u32 four;
        MemoryCopy(&four, row, 4);
        __m128i p = _mm_cvtepu8_epi16(_mm_cvtsi32_si128((i32)four));
        four = (u32)_mm_cvtsi128_si32(_mm_packus_epi16(_mm_add_epi16(p, scaled), p));
        MemoryCopy(row, &four, 4);
      }
    }
  }
}


void AV1_PredictCfl(u8 *chroma, i64 chroma_stride, const u8 *luma, i64 luma_stride, i32 x, i32 y,
                    u32 log2w, u32 log2h, u32 sub_x, u32 sub_y, i32 alpha, i32 max_luma_w,
                    i32 max_luma_h) {
  Assert(log2w >= 2 && log2w <= 5 && log2h >= 2 && log2h <= 5);
  Assert(max_luma_w >= (1 << sub_x) && max_luma_h >= (1 << sub_y));
  u32 w = 1u << log2w;
  if (((x + (i32)w) << sub_x) > max_luma_w) {
    // Columns past the luma extent repeat its last one: only blocks over the picture's edge.
    AV1_PredictCflScalar(chroma, chroma_stride, luma, luma_stride, x, y, log2w, log2h, sub_x, sub_y,
                         alpha, max_luma_w, max_luma_h);
    return;
  }
  using Form = void (*)(u8 *, i64, const u8 *, i64, i32, i32, u32, i32, i32);
#define CFL_FORMS(W) PredictCflOf<W, 0, 0>, PredictCflOf<W, 0, 1>, PredictCflOf<W, 1, 0>, PredictCflOf<W, 1, 1>
  static const Form kForms[4][4] = {{CFL_FORMS(2)}, {CFL_FORMS(3)}, {CFL_FORMS(4)}, {CFL_FORMS(5)}};
#undef CFL_FORMS
  kForms[log2w - 2][(sub_x & 1) * 2 + (sub_y & 1)](chroma, chroma_stride, luma, luma_stride, x, y, log2h, alpha,
                                                    max_luma_h);
}
