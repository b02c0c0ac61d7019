// Intra prediction and inverse transforms of 8-bit samples.
#include "tw_protocols/heif/hevc/hevc_recon.h"

// Rebuilds square blocks of 8-bit samples in two independent halves, prediction and residual,
// which the caller adds together. For prediction, the caller's neighbouring samples first have
// their gaps filled, then are smoothed in place where size and mode call for it, and are finally
// spread over the block by the planar, DC or angular rule. The residual half turns scaled
// coefficients into sample differences in the same buffer. The only state lies in the caller's
// buffers, and substitution must come before prediction.
static inline i32 Hevc_Clip8(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
static inline i32 Hevc_Abs(i32 v) { return v < 0 ? -v : v; }
static inline i32 Hevc_Clip16(i64 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : (i32)v; }

void HEVC_IntraSubstitute(HevcIntraRefs *refs, const u8 *avail_left, const u8 *avail_top, u32 size) {
  u32 count = 2 * size;
  // Scan order of the standard: p[-1][2N-1] up to p[-1][-1], then p[0][-1] to p[2N-1][-1].
  i32 first = -1;
  for (i32 y = (i32)count; y >= 0 && first < 0; y -= 1) {
    if (avail_left[y]) first = (i32)refs->left[y];
  }
  for (u32 x = 1; x <= count && first < 0; x += 1) {
    if (avail_top[x]) first = (i32)refs->top[x];
  }
  if (first < 0) {
    for (u32 i = 0; i <= count; i += 1) refs->left[i] = refs->top[i] = 128;
    return;
  }
  // Seeding the far end gives every later copy a filled source. With size 4 and only top[1..4]
  // available, all of left and the corner become top[1], and top[5..8] repeat top[4].
  if (!avail_left[count]) refs->left[count] = (u8)first;
  for (i32 y = (i32)count - 1; y >= 0; y -= 1) {
    if (!avail_left[y]) refs->left[y] = refs->left[y + 1];
  }
  // The corner is stored twice; this copy must precede the loop, which may read top[0] for x = 1.
  refs->top[0] = refs->left[0];
  for (u32 x = 1; x <= count; x += 1) {
    if (!avail_top[x]) refs->top[x] = refs->top[x - 1];
  }
}

// Builds the result in a separate record because each output needs its neighbours' unsmoothed
// values.
static void Hevc_FilterRefs(HevcIntraRefs *refs, u32 log2, b32 strong) {
  u32 size = 1u << log2, count = 2 * size;
  const u8 *l = refs->left, *t = refs->top;
  HevcIntraRefs f;
  // Both edges must be nearly straight. Left samples 100, 110 and 123 at 0, 32 and 64 give |100 +
  // 123 - 220| = 3, which passes; interpolation then makes left[32] 112.
  if (strong && size == 32 && Hevc_Abs((i32)l[0] + l[count] - 2 * l[size]) < 8 &&
      Hevc_Abs((i32)t[0] + t[count] - 2 * t[size]) < 8) {
    f.left[0] = f.top[0] = l[0];
    for (u32 i = 0; i < 63; i += 1) {
      f.left[1 + i] = (u8)(((63 - i) * l[0] + (i + 1) * l[64] + 32) >> 6);
      f.top[1 + i] = (u8)(((63 - i) * t[0] + (i + 1) * t[64] + 32) >> 6);
    }
    f.left[64] = l[64];
    f.top[64] = t[64];
  } else {
    f.left[0] = f.top[0] = (u8)((l[1] + 2 * l[0] + t[1] + 2) >> 2);
    for (u32 i = 1; i < count; i += 1) {
      f.left[i] = (u8)((l[i + 1] + 2 * l[i] + l[i - 1] + 2) >> 2);
      f.top[i] = (u8)((t[i + 1] + 2 * t[i] + t[i - 1] + 2) >> 2);
    }
    f.left[count] = l[count];
    f.top[count] = t[count];
  }
  *refs = f;
}

void HEVC_IntraFilterForMode(HevcIntraRefs *refs, u32 log2, u32 mode, b32 filter_refs, b32 strong) {
  u32 n = 1u << log2;
  if (filter_refs && mode != 1 && n != 4) {
    // Distance from pure vertical (26) or horizontal (10). At 8x8 only modes 2, 18 and 34 exceed
    // 7, besides planar, whose distance is 10.
    i32 dist = Min(Hevc_Abs((i32)mode - 26), Hevc_Abs((i32)mode - 10));
    i32 threshold = n == 8 ? 7 : n == 16 ? 1 : 0;
    if (dist > threshold) Hevc_FilterRefs(refs, log2, strong);
  }
}

void HEVC_IntraAngularRef(const HevcIntraRefs *refs, u32 mode, u32 n, u8 *ref) {
  i32 angle = hevc_intra_pred_angle[mode];
  b32 vertical = mode >= 18;
  const u8 *main_side = vertical ? refs->top : refs->left;  // [0] is the corner
  const u8 *side = vertical ? refs->left : refs->top;
  for (u32 k = 0; k <= n; k += 1) ref[k] = main_side[k];
  if (angle < 0) {
    // Lowest index the projection fills: n = 8 with angle -26 gives -208 >> 5 = -7. At -1 nothing
    // is needed, since prediction reads from ref[last + 1] = ref[0] upwards.
    i32 last = ((i32)n * angle) >> 5;
    if (last < -1) {
      i32 inv = hevc_inv_angle[mode - 11];
      // k and inv are both negative, so the index into the other edge is positive.
      for (i32 k = last; k <= -1; k += 1) ref[k] = side[((k * inv + 128) >> 8)];
    }
  } else {
    for (u32 k = n + 1; k <= 2 * n; k += 1) ref[k] = main_side[k];
  }
}

void HEVC_IntraPredict(u8 *pred, HevcIntraRefs *refs, u32 log2, u32 mode, b32 filter_refs, b32 edge_filters,
                       b32 strong) {
  u32 n = 1u << log2;
  // Out-of-range modes fall back to DC, keeping the angle table lookup within its 35 entries.
  if (mode > 34) mode = 1;
  HEVC_IntraFilterForMode(refs, log2, mode, filter_refs, strong);
  const u8 *l = refs->left + 1, *t = refs->top + 1;  // l[y] = p[-1][y], t[x] = p[x][-1]
  i32 corner = refs->left[0];
  if (mode == 0) {
    for (u32 y = 0; y < n; y += 1) {
      for (u32 x = 0; x < n; x += 1) {
        // The four weights sum to 2n, hence the rounding term n and the shift by log2 + 1. t[n]
        // and l[n] are the first samples beyond the block's sides.
        pred[y * n + x] = (u8)(((n - 1 - x) * l[y] + (x + 1) * t[n] + (n - 1 - y) * t[x] + (y + 1) * l[n] + n) >>
                               (log2 + 1));
      }
    }
    return;
  }
  if (mode == 1) {
    // Starting at n, half the divisor 2n, rounds the mean to nearest.
    u32 sum = n;
    for (u32 i = 0; i < n; i += 1) sum += l[i] + t[i];
    u8 dc = (u8)(sum >> (log2 + 1));
    for (u32 i = 0; i < n * n; i += 1) pred[i] = dc;
    if (edge_filters && n < 32) {
      pred[0] = (u8)((l[0] + 2 * dc + t[0] + 2) >> 2);
      for (u32 x = 1; x < n; x += 1) pred[x] = (u8)((t[x] + 3 * dc + 2) >> 2);
      for (u32 y = 1; y < n; y += 1) pred[y * n] = (u8)((l[y] + 3 * dc + 2) >> 2);
    }
    return;
  }
  i32 angle = hevc_intra_pred_angle[mode];
  // ref[k] for k = -n..2n, stored at ref_buf[k + 32].
  u8 ref_buf[32 + 65];
  u8 *ref = ref_buf + 32;
  b32 vertical = mode >= 18;
  HEVC_IntraAngularRef(refs, mode, n, ref);
  for (u32 j = 0; j < n; j += 1) {
    i32 pos = (i32)(j + 1) * angle;
    // Shift and mask floor negative positions: -26 gives idx -1 and fact 6, that is -32 + 6.
    i32 idx = pos >> 5, fact = pos & 31;
    for (u32 i = 0; i < n; i += 1) {
      // A zero fraction must skip the second sample: at angle 32 the last one would be ref[2n +
      // 1], past the filled range.
      i32 v = fact ? ((32 - fact) * ref[(i32)i + idx + 1] + fact * ref[(i32)i + idx + 2] + 16) >> 5
                   : ref[(i32)i + idx + 1];
      if (vertical) {
        pred[j * n + i] = (u8)v;
      } else {
        pred[i * n + j] = (u8)v;
      }
    }
  }
  // Modes 10 and 26 are never smoothed, so these gradients use the unsmoothed references. With
  // t[0] = 100, l[y] = 90 and corner 95, the result is 100 + (-5 >> 1) = 97.
  if (edge_filters && n < 32) {
    if (mode == 26) {
      for (u32 y = 0; y < n; y += 1) pred[y * n] = (u8)Hevc_Clip8(t[0] + ((l[y] - corner) >> 1));
    } else if (mode == 10) {
      for (u32 x = 0; x < n; x += 1) pred[x] = (u8)Hevc_Clip8(l[0] + ((t[x] - corner) >> 1));
    }
  }
}

// One 1-D inverse DCT of n inputs spaced `stride` apart, of which only the first `nonzero` can be
// non-zero. Even/odd split: the even inputs form the n/2-point transform of the first half (rows
// 2k of the matrix restricted to n/2 columns are the n/2-point rows), and odd rows are
// antisymmetric, so out[i] = E[i] + O[i] and out[n - 1 - i] = E[i] - O[i]. Sums fit in 32 bits:
// 32 inputs of 16 bits times at most 90.
static void Hevc_Idct1d(const i32 *in, u32 stride, i32 *out, u32 n, u32 nonzero) {
  u32 step = 32 / n;
  if (n == 4) {
    i32 x0 = in[0], x1 = nonzero > 1 ? in[stride] : 0, x2 = nonzero > 2 ? in[2 * stride] : 0,
        x3 = nonzero > 3 ? in[3 * stride] : 0;
    i32 e0 = 64 * x0 + 64 * x2, e1 = 64 * x0 - 64 * x2;
    i32 o0 = 83 * x1 + 36 * x3, o1 = 36 * x1 - 83 * x3;
    out[0] = e0 + o0;
    out[1] = e1 + o1;
    out[2] = e1 - o1;
    out[3] = e0 - o0;
    return;
  }
  u32 half = n / 2;
  i32 even[16], odd[16];
  // Doubling the stride selects the even inputs; of 5 possibly non-zero inputs, 0, 2 and 4 remain,
  // so the count is 3.
  Hevc_Idct1d(in, 2 * stride, even, half, (nonzero + 1) / 2);
  for (u32 i = 0; i < half; i += 1) odd[i] = 0;
  for (u32 k = 1; k < nonzero; k += 2) {
    i32 x = in[k * stride];
    if (!x) continue;
    // Smaller transforms use every step-th matrix row: for n = 8, input 3 uses row 12.
    const i8 *row = hevc_dct32[k * step];
    for (u32 i = 0; i < half; i += 1) odd[i] += row[i] * x;
  }
  for (u32 i = 0; i < half; i += 1) {
    out[i] = even[i] + odd[i];
    out[n - 1 - i] = even[i] - odd[i];
  }
}

static void Hevc_Inverse1d(const i32 *in, u32 stride, i32 *out, u32 n, u32 nonzero, b32 dst) {
  if (!dst) {
    Hevc_Idct1d(in, stride, out, n, nonzero);
    return;
  }
  // The DST is fixed at 4 points whatever n says, so callers must pass dst only with log2 = 2.
  for (u32 i = 0; i < 4; i += 1) {
    i32 sum = 0;
    for (u32 k = 0; k < nonzero; k += 1) sum += hevc_dst4[k][i] * in[k * stride];
    out[i] = sum;
  }
}

void HEVC_InverseTransform(i32 *coeffs, u32 log2, b32 dst) {
  u32 n = 1u << log2;
  // The last row and column holding a non-zero coefficient bound both passes.
  u32 rows = 0, cols = 0;
  for (u32 y = 0; y < n; y += 1) {
    for (u32 x = 0; x < n; x += 1) {
      if (coeffs[y * n + x]) {
        rows = Max(rows, y + 1);
        cols = Max(cols, x + 1);
      }
    }
  }
  i32 tmp[32 * 32];
  i32 line[32];
  for (u32 x = 0; x < n; x += 1) {
    if (x >= cols) {
      // tmp starts uninitialised, and the row pass reads its first input even when cols is 0, so
      // skipped columns must be zeroed.
      for (u32 y = 0; y < n; y += 1) tmp[y * n + x] = 0;
      continue;
    }
    Hevc_Inverse1d(coeffs + x, n, line, n, rows, dst);
    // A lone DC coefficient of 64 in a 4x4 DCT gives (4096 + 64) >> 7 = 32 here, then (2048 +
    // 2048) >> 12 = 1 everywhere.
    for (u32 y = 0; y < n; y += 1) tmp[y * n + x] = Hevc_Clip16((line[y] + 64) >> 7);
  }
  for (u32 y = 0; y < n; y += 1) {
    Hevc_Inverse1d(tmp + y * n, 1, line, n, cols, dst);
    for (u32 x = 0; x < n; x += 1) coeffs[y * n + x] = (line[x] + 2048) >> 12;
  }
}
