// The lossy WebP decoder's pixel side: intra prediction with the edges of RFC 6386 (127 above
// the frame, 129 left of it, above-right of the right-column sub-blocks taken from the row above
// the macroblock), the inverse Walsh-Hadamard and DCT transforms added into the planes, and the
// conversion of the planes to RGBA8 with nearest chroma. No loop filter runs.
#include "tw_protocols/raster/webp_vp8.h"

#include <immintrin.h>

#include "tw_protocols/raster/raster_image.h"

static inline u8 Vp8Clamp255(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }
static inline u8 Vp8Average3(u32 x, u32 y, u32 z) { return (u8)((x + 2 * y + z + 2) >> 2); }
static inline u8 Vp8Average2(u32 x, u32 y) { return (u8)((x + y + 1) >> 1); }

////////////////////////////////
// Whole-block predictors

void VP8_PredictDC(u8 *dst, u32 stride, u32 size, b32 has_above, b32 has_left) {
  u32 shift = size == 16 ? 4 : size == 8 ? 3 : 2;
  u32 sum = 0, value = 128;
  if (has_above) {
    for (u32 i = 0; i < size; i++) sum += dst[i - (i64)stride];
  }
  if (has_left) {
    for (u32 i = 0; i < size; i++) sum += (dst + i * stride)[-1];
  }
  if (has_above && has_left) {
    value = (sum + size) >> (shift + 1);
  } else if (has_above || has_left) {
    value = (sum + (size >> 1)) >> shift;
  }
  for (u32 y = 0; y < size; y++) memset(dst + y * stride, (int)value, size);
}

void VP8_PredictTM(u8 *dst, u32 stride, u32 size) {
  const u8 *above = dst - stride;
  i32 corner = above[-1];
  for (u32 y = 0; y < size; y++) {
    i32 left = (dst + y * stride)[-1] - corner;
    u8 *row = dst + y * stride;
    for (u32 x = 0; x < size; x++) row[x] = Vp8Clamp255(left + above[x]);
  }
}

static void Vp8PredictBlock(u8 *dst, u32 stride, u32 size, u32 mode, b32 has_above, b32 has_left) {
  switch (mode) {
    case 0:
      VP8_PredictDC(dst, stride, size, has_above, has_left);
      break;
    case 1:
      for (u32 y = 0; y < size; y++) memcpy(dst + y * stride, dst - stride, size);
      break;
    case 2:
      for (u32 y = 0; y < size; y++) memset(dst + y * stride, (dst + y * stride)[-1], size);
      break;
    default:
      VP8_PredictTM(dst, stride, size);
      break;
  }
}

// Only DC prediction looks at which edges exist; V, H and TM read the 127 and 129 borders.
void VP8_PredictLuma16(u8 *dst, u32 stride, u32 mode, b32 has_above, b32 has_left) {
  Vp8PredictBlock(dst, stride, 16, mode, has_above, has_left);
}
void VP8_PredictChroma8(u8 *dst, u32 stride, u32 mode, b32 has_above, b32 has_left) {
  Vp8PredictBlock(dst, stride, 8, mode, has_above, has_left);
}

////////////////////////////////
// Sub-blocks

void VP8_SubblockEdges(const VP8_Decoder *d, u32 row, u32 column, u32 sby, u32 sbx, u8 *above, u8 *left) {
  u32 stride = d->y_stride;
  const u8 *block = d->y + (u64)(4 * sby) * stride + 16 * column + 4 * sbx;
  const u8 *top = block - stride;
  for (i32 i = -1; i < 4; i++) above[i] = top[i];
  if (sbx < 3) {
    for (u32 i = 4; i < 8; i++) above[i] = top[i];
  } else if (row == 0) {
    for (u32 i = 4; i < 8; i++) above[i] = 127;
  } else {
    // Every right-column sub-block uses the four samples above-right of the macroblock; past the
    // right edge of the frame they repeat the last sample of the row above.
    const u8 *mb_top = d->y - stride + 16 * column;
    b32 last = column + 1 == d->mb_columns;
    for (u32 i = 0; i < 4; i++) above[4 + i] = last ? mb_top[15] : mb_top[16 + i];
  }
  for (u32 i = 0; i < 4; i++) left[i] = (block + i * stride)[-1];
}

void VP8_PredictSubblock(u8 *dst, u32 stride, u32 mode, const u8 *A, const u8 *L) {
  // E runs from the bottom of the left column up through the corner and along the row above.
  u8 E[9] = {L[3], L[2], L[1], L[0], A[-1], A[0], A[1], A[2], A[3]};
  u8 B[4][4];
  switch (mode) {
    case 0: {  // B_DC
      u32 v = 4;
      for (u32 i = 0; i < 4; i++) v += A[i] + L[i];
      memset(B, (int)(v >> 3), sizeof(B));
      break;
    }
    case 1:  // B_TM
      for (u32 r = 0; r < 4; r++) {
        for (u32 c = 0; c < 4; c++) B[r][c] = Vp8Clamp255((i32)L[r] + A[c] - A[-1]);
      }
      break;
    case 2:  // B_VE
      for (i32 c = 0; c < 4; c++) {
        u8 v = Vp8Average3(A[c - 1], A[c], A[c + 1]);
        B[0][c] = B[1][c] = B[2][c] = B[3][c] = v;
      }
      break;
    case 3: {  // B_HE
      u8 rows[4] = {Vp8Average3(A[-1], L[0], L[1]), Vp8Average3(L[0], L[1], L[2]), Vp8Average3(L[1], L[2], L[3]),
                    Vp8Average3(L[2], L[3], L[3])};
      for (u32 r = 0; r < 4; r++) memset(B[r], rows[r], 4);
      break;
    }
    case 4:  // B_LD
      B[0][0] = Vp8Average3(A[0], A[1], A[2]);
      B[0][1] = B[1][0] = Vp8Average3(A[1], A[2], A[3]);
      B[0][2] = B[1][1] = B[2][0] = Vp8Average3(A[2], A[3], A[4]);
      B[0][3] = B[1][2] = B[2][1] = B[3][0] = Vp8Average3(A[3], A[4], A[5]);
      B[1][3] = B[2][2] = B[3][1] = Vp8Average3(A[4], A[5], A[6]);
      B[2][3] = B[3][2] = Vp8Average3(A[5], A[6], A[7]);
      B[3][3] = Vp8Average3(A[6], A[7], A[7]);
      break;
    case 5:  // B_RD
      B[3][0] = Vp8Average3(E[0], E[1], E[2]);
      B[3][1] = B[2][0] = Vp8Average3(E[1], E[2], E[3]);
      B[3][2] = B[2][1] = B[1][0] = Vp8Average3(E[2], E[3], E[4]);
      B[3][3] = B[2][2] = B[1][1] = B[0][0] = Vp8Average3(E[3], E[4], E[5]);
      B[2][3] = B[1][2] = B[0][1] = Vp8Average3(E[4], E[5], E[6]);
      B[1][3] = B[0][2] = Vp8Average3(E[5], E[6], E[7]);
      B[0][3] = Vp8Average3(E[6], E[7], E[8]);
      break;
    case 6:  // B_VR
      B[3][0] = Vp8Average3(E[1], E[2], E[3]);
      B[2][0] = Vp8Average3(E[2], E[3], E[4]);
      B[3][1] = B[1][0] = Vp8Average3(E[3], E[4], E[5]);
      B[2][1] = B[0][0] = Vp8Average2(E[4], E[5]);
      B[3][2] = B[1][1] = Vp8Average3(E[4], E[5], E[6]);
      B[2][2] = B[0][1] = Vp8Average2(E[5], E[6]);
      B[3][3] = B[1][2] = Vp8Average3(E[5], E[6], E[7]);
      B[2][3] = B[0][2] = Vp8Average2(E[6], E[7]);
      B[1][3] = Vp8Average3(E[6], E[7], E[8]);
      B[0][3] = Vp8Average2(E[7], E[8]);
      break;
    case 7:  // B_VL
      B[0][0] = Vp8Average2(A[0], A[1]);
      B[1][0] = Vp8Average3(A[0], A[1], A[2]);
      B[2][0] = B[0][1] = Vp8Average2(A[1], A[2]);
      B[1][1] = B[3][0] = Vp8Average3(A[1], A[2], A[3]);
      B[2][1] = B[0][2] = Vp8Average2(A[2], A[3]);
      B[3][1] = B[1][2] = Vp8Average3(A[2], A[3], A[4]);
      B[2][2] = B[0][3] = Vp8Average2(A[3], A[4]);
      B[3][2] = B[1][3] = Vp8Average3(A[3], A[4], A[5]);
      B[2][3] = Vp8Average3(A[4], A[5], A[6]);
      B[3][3] = Vp8Average3(A[5], A[6], A[7]);
      break;
    case 8:  // B_HD
      B[3][0] = Vp8Average2(E[0], E[1]);
      B[3][1] = Vp8Average3(E[0], E[1], E[2]);
      B[2][0] = B[3][2] = Vp8Average2(E[1], E[2]);
      B[2][1] = B[3][3] = Vp8Average3(E[1], E[2], E[3]);
      B[2][2] = B[1][0] = Vp8Average2(E[2], E[3]);
      B[2][3] = B[1][1] = Vp8Average3(E[2], E[3], E[4]);
      B[1][2] = B[0][0] = Vp8Average2(E[3], E[4]);
      B[1][3] = B[0][1] = Vp8Average3(E[3], E[4], E[5]);
      B[0][2] = Vp8Average3(E[4], E[5], E[6]);
      B[0][3] = Vp8Average3(E[5], E[6], E[7]);
      break;
    default:  // B_HU
      B[0][0] = Vp8Average2(L[0], L[1]);
      B[0][1] = Vp8Average3(L[0], L[1], L[2]);
      B[0][2] = B[1][0] = Vp8Average2(L[1], L[2]);
      B[0][3] = B[1][1] = Vp8Average3(L[1], L[2], L[3]);
      B[1][2] = B[2][0] = Vp8Average2(L[2], L[3]);
      B[1][3] = B[2][1] = Vp8Average3(L[2], L[3], L[3]);
      B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = L[3];
      break;
  }
  for (u32 r = 0; r < 4; r++) memcpy(dst + r * stride, B[r], 4);
}

////////////////////////////////
// Transforms

// The Walsh-Hadamard transform keeps its intermediate values to 16 bits, as the format's
// reference decoder does.
void VP8_InverseWht(const i16 *in, i16 *out_dc, u32 out_step) {
  i16 t[16];
  for (u32 i = 0; i < 4; i++) {
    i32 a = in[i] + in[12 + i], b = in[4 + i] + in[8 + i];
    i32 c = in[4 + i] - in[8 + i], d = in[i] - in[12 + i];
    t[i] = (i16)(a + b);
    t[4 + i] = (i16)(c + d);
    t[8 + i] = (i16)(a - b);
    t[12 + i] = (i16)(d - c);
  }
  for (u32 i = 0; i < 4; i++) {
    const i16 *p = t + 4 * i;
    i32 a = p[0] + p[3], b = p[1] + p[2], c = p[1] - p[2], d = p[0] - p[3];
    out_dc[(4 * i + 0) * out_step] = (i16)((a + b + 3) >> 3);
    out_dc[(4 * i + 1) * out_step] = (i16)((c + d + 3) >> 3);
    out_dc[(4 * i + 2) * out_step] = (i16)((a - b + 3) >> 3);
    out_dc[(4 * i + 3) * out_step] = (i16)((d - c + 3) >> 3);
  }
}

// The inverse DCT on 16-bit lanes, vertical pass first: x * sqrt(2) * cos(pi / 8) is
// x + (x * 20091 >> 16) and x * sqrt(2) * sin(pi / 8) is x * 35468 >> 16, written as
// x + (x * (35468 - 65536) >> 16) so the multiplier fits a signed lane. The passes wrap at 16
// bits as the reference decoder's 16-bit stores do; valid streams never come near.
static inline __m128i Vp8MulCos(__m128i x) { return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(20091))); }
static inline __m128i Vp8MulSin(__m128i x) { return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(-30068))); }

// Four vectors of four lanes (x0 .. x3 in the low halves) turned a quarter: lane i of out k is
// lane k of x i.
static inline void Vp8Transpose4(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i *out) {
  __m128i t01 = _mm_unpacklo_epi16(x0, x1), t23 = _mm_unpacklo_epi16(x2, x3);
  __m128i c01 = _mm_unpacklo_epi32(t01, t23), c23 = _mm_unpackhi_epi32(t01, t23);
  out[0] = c01;
  out[1] = _mm_unpackhi_epi64(c01, c01);
  out[2] = c23;
  out[3] = _mm_unpackhi_epi64(c23, c23);
}

void VP8_InverseDctAdd(const i16 *in, u8 *dst, u32 stride) {
  __m128i r0 = _mm_loadl_epi64((const __m128i *)(in + 0)), r1 = _mm_loadl_epi64((const __m128i *)(in + 4));
  __m128i r2 = _mm_loadl_epi64((const __m128i *)(in + 8)), r3 = _mm_loadl_epi64((const __m128i *)(in + 12));
  __m128i a = _mm_add_epi16(r0, r2), b = _mm_sub_epi16(r0, r2);
  __m128i c = _mm_sub_epi16(Vp8MulSin(r1), Vp8MulCos(r3)), d = _mm_add_epi16(Vp8MulCos(r1), Vp8MulSin(r3));
  __m128i columns[4];
  Vp8Transpose4(_mm_add_epi16(a, d), _mm_add_epi16(b, c), _mm_sub_epi16(b, c), _mm_sub_epi16(a, d), columns);
  a = _mm_add_epi16(columns[0], columns[2]);
  b = _mm_sub_epi16(columns[0], columns[2]);
  c = _mm_sub_epi16(Vp8MulSin(columns[1]), Vp8MulCos(columns[3]));
  d = _mm_add_epi16(Vp8MulCos(columns[1]), Vp8MulSin(columns[3]));
  __m128i four = _mm_set1_epi16(4);
  __m128i rows[4];
  Vp8Transpose4(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a, d), four), 3),
                _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(b, c), four), 3),
                _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(b, c), four), 3),
                _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(a, d), four), 3), rows);
  u32 p[4];
  for (u32 r = 0; r < 4; r++) memcpy(&p[r], dst + r * stride, 4);
  __m128i zero = _mm_setzero_si128();
  __m128i px01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128((int)p[0]), _mm_cvtsi32_si128((int)p[1])), zero);
  __m128i px23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128((int)p[2]), _mm_cvtsi32_si128((int)p[3])), zero);
  __m128i sum01 = _mm_adds_epi16(px01, _mm_unpacklo_epi64(rows[0], rows[1]));
  __m128i sum23 = _mm_adds_epi16(px23, _mm_unpacklo_epi64(rows[2], rows[3]));
  __m128i out = _mm_packus_epi16(sum01, sum23);
  for (u32 r = 0; r < 4; r++) {
    u32 v = (u32)_mm_cvtsi128_si32(out);
    memcpy(dst + r * stride, &v, 4);
    out = _mm_srli_si128(out, 4);
  }
}

void VP8_DcOnlyAdd(i32 dc, u8 *dst, u32 stride) {
  i32 add = (dc + 4) >> 3;
  for (u32 r = 0; r < 4; r++) {
    u8 *row = dst + r * stride;
    for (u32 c = 0; c < 4; c++) row[c] = Vp8Clamp255(row[c] + add);
  }
}

// A block's residual by how far its coefficients reach: the full transform, the DC alone, or
// nothing.
static inline void Vp8AddResidual(const i16 *block, u32 end, u8 *dst, u32 stride) {
  if (end > 1) {
    VP8_InverseDctAdd(block, dst, stride);
  } else if (block[0]) {
    VP8_DcOnlyAdd(block[0], dst, stride);
  }
}

////////////////////////////////
// Macroblocks

void VP8_ReconstructMacroblock(VP8_Decoder *d, const VP8_MacroblockInfo *mb, u32 row, u32 column,
                               i16 *coefficients, const u8 *ends) {
  u32 ys = d->y_stride, uvs = d->uv_stride;
  u8 *y = d->y + 16 * column;
  if (!mb->uses_subblocks) {
    VP8_PredictLuma16(y, ys, mb->luma_mode, row > 0, column > 0);
    if (ends[24] == 1) {
      i16 dc = (i16)((coefficients[24 * 16] + 3) >> 3);
      for (u32 i = 0; i < 16; i++) coefficients[i * 16] = dc;
    } else if (ends[24] > 1) {
      VP8_InverseWht(coefficients + 24 * 16, coefficients, 16);
    }
    for (u32 i = 0; i < 16; i++) Vp8AddResidual(coefficients + i * 16, ends[i], y + (i >> 2) * 4 * ys + (i & 3) * 4, ys);
  } else {
    for (u32 i = 0; i < 16; i++) {
      u32 sby = i >> 2, sbx = i & 3;
      u8 edges[9], left[4];
      VP8_SubblockEdges(d, row, column, sby, sbx, edges + 1, left);
      u8 *dst = y + sby * 4 * ys + sbx * 4;
      VP8_PredictSubblock(dst, ys, mb->subblock_modes[i], edges + 1, left);
      Vp8AddResidual(coefficients + i * 16, ends[i], dst, ys);
    }
  }
  u8 *planes[2] = {d->u + 8 * column, d->v + 8 * column};
  for (u32 p = 0; p < 2; p++) {
    VP8_PredictChroma8(planes[p], uvs, mb->chroma_mode, row > 0, column > 0);
    for (u32 b = 0; b < 4; b++) {
      u32 i = 16 + 4 * p + b;
      Vp8AddResidual(coefficients + i * 16, ends[i], planes[p] + (b >> 1) * 4 * uvs + (b & 1) * 4, uvs);
    }
  }
}

////////////////////////////////
// Colour conversion

static inline u8 Vp8Clip6(i32 v) { return Vp8Clamp255(v >> 6); }

// Sixteen pixels at once. Every product is (x << 8) * k >> 16 = (x * k) >> 8 on unsigned 16-bit
// lanes; the sums stay below 65536 and the subtractions saturate at 0, which is where the clamp
// puts a negative result anyway; packing saturates at 255.
static inline void Vp8YuvToRgba16(const u8 *ys, const u8 *us, const u8 *vs, u8 *dst) {
  __m256i y = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)ys)), 8);
  __m128i u8s = _mm_loadl_epi64((const __m128i *)us), v8s = _mm_loadl_epi64((const __m128i *)vs);
  __m256i u = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8s, u8s)), 8);
  __m256i v = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8s, v8s)), 8);
  __m256i t = _mm256_mulhi_epu16(y, _mm256_set1_epi16(19077));
  __m256i r = _mm256_adds_epu16(t, _mm256_mulhi_epu16(v, _mm256_set1_epi16(26149)));
  r = _mm256_srli_epi16(_mm256_subs_epu16(r, _mm256_set1_epi16(14234)), 6);
  __m256i g = _mm256_adds_epu16(t, _mm256_set1_epi16(8708));
  g = _mm256_subs_epu16(g, _mm256_mulhi_epu16(u, _mm256_set1_epi16(6419)));
  g = _mm256_srli_epi16(_mm256_subs_epu16(g, _mm256_mulhi_epu16(v, _mm256_set1_epi16(13320))), 6);
  __m256i b = _mm256_adds_epu16(t, _mm256_mulhi_epu16(u, _mm256_set1_epi16((i16)33050)));
  b = _mm256_srli_epi16(_mm256_subs_epu16(b, _mm256_set1_epi16(17685)), 6);
  auto pack = [](__m256i x) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(x, x), 0x08));
  };
  __m128i r8 = pack(r), g8 = pack(g), b8 = pack(b), a8 = _mm_set1_epi8((char)0xFF);
  __m128i rg_lo = _mm_unpacklo_epi8(r8, g8), rg_hi = _mm_unpackhi_epi8(r8, g8);
  __m128i ba_lo = _mm_unpacklo_epi8(b8, a8), ba_hi = _mm_unpackhi_epi8(b8, a8);
  _mm_storeu_si128((__m128i *)(dst + 0), _mm_unpacklo_epi16(rg_lo, ba_lo));
  _mm_storeu_si128((__m128i *)(dst + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
  _mm_storeu_si128((__m128i *)(dst + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
  _mm_storeu_si128((__m128i *)(dst + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
}

void VP8_YuvToRgba(VP8_Decoder *d, u32 mb_row) {
  u32 first = 16 * mb_row, lines = Min(16u, d->height - first);
  for (u32 line = 0; line < lines; line++) {
    const u8 *ys = d->y + (u64)line * d->y_stride;
    const u8 *us = d->u + (u64)(line >> 1) * d->uv_stride;
    const u8 *vs = d->v + (u64)(line >> 1) * d->uv_stride;
    u8 *dst = d->pixels + (u64)(first + line) * d->width * 4;
    u32 x = 0;
    for (; x + 16 <= d->width; x += 16) Vp8YuvToRgba16(ys + x, us + x / 2, vs + x / 2, dst + 4 * x);
    for (; x < d->width; x++) {
      i32 t = (ys[x] * 19077) >> 8;
      i32 u = us[x >> 1], v = vs[x >> 1];
      u8 *px = dst + 4 * x;
      px[0] = Vp8Clip6(t + ((v * 26149) >> 8) - 14234);
      px[1] = Vp8Clip6(t - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708);
      px[2] = Vp8Clip6(t + ((u * 33050) >> 8) - 17685);
      px[3] = 255;
    }
  }
}
