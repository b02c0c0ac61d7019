/*
 * Predicts a block of 8-bit samples from pixels already in the plane and writes the result
 * straight back there. AV1_PredictIntraScalar gathers the row above and the column to the left
 * into two i32 arrays with the corner at index -1, then hands them to one predictor. Directional
 * modes first rewrite those arrays in place (corner, then edge filter, then upsampling) and only
 * then sample them, so the order matters. Block copy and chroma from luma skip the edge arrays:
 * one reads an earlier area of the same plane, the other adjusts a chroma prediction that must
 * already be written.
 */
#include "tw_protocols/av1/av1_intra.h"

#include "tw_protocols/av1/av1_tables.h"

namespace {

// Edge arrays hold index -16 .. 2 * 128 + 15: the corner at -1, upsampled edges reach -2,
// the directional zones read up to index w + h (at most 128).
constexpr i32 kEdgeFront = 16;
constexpr i32 kEdgeStore = kEdgeFront + 2 * 128 + 16;

inline i32 IntraClip1(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// n must be at least 1. A negative x rounds halves upwards: -24 with n = 4 gives -1, not -2, so
// callers that need symmetric rounding negate first.
inline i32 IntraRound2(i32 x, u32 n) { return (x + (1 << (n - 1))) >> n; }

const u8 *SmoothWeights(u32 log2n) {
  switch (log2n) {
    case 2:
      return AV1_Sm_Weights_Tx_4x4;
    case 3:
      return AV1_Sm_Weights_Tx_8x8;
    case 4:
      return AV1_Sm_Weights_Tx_16x16;
    case 5:
      return AV1_Sm_Weights_Tx_32x32;
    default:
      return AV1_Sm_Weights_Tx_64x64;
  }
}

// Relies on the directional modes being numbered consecutively between these two.
b32 IsDirectional(u32 mode) { return mode >= (u32)AV1_V_PRED && mode <= (u32)AV1_D67_PRED; }

}  // namespace

// The sign of delta is dropped, so only the distance from vertical or horizontal counts. For an
// 8x16 block (wh = 24) at distance 20, filter type 0 gives 2 and any other type gives 3.
u32 AV1_EdgeFilterStrength(u32 w, u32 h, u32 filter_type, i32 delta) {
  i32 d = delta < 0 ? -delta : delta;
  u32 wh = w + h;
  u32 s = 0;
  if (filter_type == 0) {
    if (wh <= 8) {
      if (d >= 56) s = 1;
    } else if (wh <= 16) {
      if (d >= 40) s = 1;
    } else if (wh <= 24) {
      if (d >= 8) s = 1;
      if (d >= 16) s = 2;
      if (d >= 32) s = 3;
    } else if (wh <= 32) {
      s = 1;
      if (d >= 4) s = 2;
      if (d >= 32) s = 3;
    } else {
      s = 3;
    }
  } else {
    if (wh <= 8) {
      if (d >= 40) s = 1;
      if (d >= 64) s = 2;
    } else if (wh <= 16) {
      if (d >= 20) s = 1;
      if (d >= 48) s = 2;
    } else if (wh <= 24) {
      if (d >= 4) s = 3;
    } else {
      s = 3;
    }
  }
  return s;
}

u32 AV1_UseEdgeUpsample(u32 w, u32 h, u32 filter_type, i32 delta) {
  i32 d = delta < 0 ? -delta : delta;
  // Distance 0 is exactly vertical or horizontal, where samples are copied and no positions
  // between them are needed.
  if (d <= 0 || d >= 40) return 0;
  return filter_type == 0 ? (w + h <= 16) : (w + h <= 8);
}

void AV1_FilterEdge(i32 *edge, u32 size, u32 strength) {
  if (strength == 0) return;
  Assert(size <= 129 && strength <= 3);
  i32 copy[129];
  // Filtering reads this copy, because edge is overwritten as the loop goes and later taps would
  // otherwise see filtered values. copy[0] is the corner, edge[-1].
  for (u32 i = 0; i < size; i += 1) copy[i] = edge[(i32)i - 1];
  const u8 *kernel = AV1_Intra_Edge_Kernel[strength - 1];
  for (u32 i = 1; i < size; i += 1) {
    i32 s = 0;
    for (i32 j = 0; j < AV1_INTRA_EDGE_TAPS; j += 1) {
      i32 k = (i32)i - 2 + j;
      // Taps that fall off either end repeat the end sample.
      k = k < 0 ? 0 : (k > (i32)size - 1 ? (i32)size - 1 : k);
      s += kernel[j] * copy[k];
    }
    edge[(i32)i - 1] = (s + 8) >> 4;
  }
}

// Original sample k moves to index 2k, and the odd indices get the value halfway between
// neighbours from a -1, 9, 9, -1 filter. Samples 10, 20, 30, 40 give (400 + 8) >> 4 = 25 between
// the middle two.
void AV1_UpsampleEdge(i32 *edge, u32 count) {
  Assert(count <= 24);
  i32 dup[24 + 3];
  // The corner and the last sample are each stored twice, so the four taps have input at both
  // ends.
  dup[0] = edge[-1];
  for (i32 i = -1; i < (i32)count; i += 1) dup[i + 2] = edge[i];
  dup[count + 2] = edge[(i32)count - 1];
  edge[-2] = dup[0];
  for (u32 i = 0; i < count; i += 1) {
    i32 s = -dup[i] + 9 * dup[i + 1] + 9 * dup[i + 2] - dup[i + 3];
    // The negative outer taps can overshoot: 0, 255, 255, 0 gives 287, hence the clip.
    edge[2 * (i32)i - 1] = IntraClip1(IntraRound2(s, 4));
    edge[2 * (i32)i] = dup[i + 2];
  }
}

u32 AV1_DcAverage(const i32 *above, const i32 *left, u32 log2w, u32 log2h, u32 have_above,
                  u32 have_left) {
  u32 w = 1u << log2w, h = 1u << log2h;
  u32 sum = 0;
  if (have_above && have_left) {
    for (u32 k = 0; k < h; k += 1) sum += (u32)left[k];
    for (u32 k = 0; k < w; k += 1) sum += (u32)above[k];
    // A real division, since w + h is not a power of two for a non-square block (4x8 has 12
    // samples). One side alone can use a shift.
    return (sum + ((w + h) >> 1)) / (w + h);
  }
  if (have_left) {
    for (u32 k = 0; k < h; k += 1) sum += (u32)left[k];
    return (sum + (h >> 1)) >> log2h;
  }
  if (have_above) {
    for (u32 k = 0; k < w; k += 1) sum += (u32)above[k];
    return (sum + (w >> 1)) >> log2w;
  }
  return 128;
}

// Changes above and left in place, so it must run once per gathered pair of edges and before
// AV1_DirectionalPixels.
void AV1_PrepareDirectionalEdges(Av1Directional *out, i32 x, i32 y, u32 w, u32 h, i32 max_x,
                                 i32 max_y, i32 *above, i32 *left, const Av1IntraRequest *req) {
  i32 p_angle = AV1_Mode_To_Angle[req->mode] + req->angle_delta * AV1_ANGLE_STEP;
  u32 up_above = 0, up_left = 0;
  if (req->enable_intra_edge_filter) {
    if (p_angle != 90 && p_angle != 180) {
      if (p_angle > 90 && p_angle < 180 && w + h >= 24) {
        // Must come before the edge filters, which would change above[0] and left[0]. Both arrays
        // get the new corner because angles between 90 and 180 can read it from either one.
        i32 corner = IntraRound2(left[0] * 5 + above[-1] * 6 + above[0] * 5, 4);
        above[-1] = corner;
        left[-1] = corner;
      }
      u32 filter_type = req->smooth_neighbour;
      if (req->have_above) {
        u32 strength = AV1_EdgeFilterStrength(w, h, filter_type, p_angle - 90);
        // Counts the samples inside the decoded area, the extra h that angles under 90 reach, and
        // the corner. A 16x16 block with 8 columns left at 67 degrees gives 8 + 16 + 1 = 25. The
        // largest case, 64 + 64 + 1, is the 129 that AV1_FilterEdge accepts.
        u32 num_px = (u32)Min((i32)w, max_x - x + 1) + (p_angle < 90 ? h : 0) + 1;
        AV1_FilterEdge(above, num_px, strength);
      }
      if (req->have_left) {
        u32 strength = AV1_EdgeFilterStrength(w, h, filter_type, p_angle - 180);
        u32 num_px = (u32)Min((i32)h, max_y - y + 1) + (p_angle > 180 ? w : 0) + 1;
        AV1_FilterEdge(left, num_px, strength);
      }
    }
    // An edge is never both filtered and upsampled: at the sizes allowed here, the filter strength
    // is 0 for distances under 40. Unlike filtering, this does not depend on have_above or
    // have_left, so substituted samples are upsampled too.
    up_above = AV1_UseEdgeUpsample(w, h, req->smooth_neighbour, p_angle - 90);
    if (up_above) AV1_UpsampleEdge(above, w + (p_angle < 90 ? h : 0));
    up_left = AV1_UseEdgeUpsample(w, h, req->smooth_neighbour, p_angle - 180);
    if (up_left) AV1_UpsampleEdge(left, h + (p_angle > 180 ? w : 0));
  }
  // A step stays 0 when its edge is not projected onto; at exactly 90 or 180 both do.
  i32 dx = 0, dy = 0;
  if (p_angle < 90)
    dx = AV1_Dr_Intra_Derivative[p_angle];
  else if (p_angle > 90 && p_angle < 180)
    dx = AV1_Dr_Intra_Derivative[180 - p_angle];
  if (p_angle > 90 && p_angle < 180)
    dy = AV1_Dr_Intra_Derivative[p_angle - 90];
  else if (p_angle > 180)
    dy = AV1_Dr_Intra_Derivative[270 - p_angle];
  out->p_angle = p_angle;
  out->dx = dx;
  out->dy = dy;
  out->up_above = up_above;
  out->up_left = up_left;
}

// Steps are in 1/64 sample: each pixel is projected along the angle onto an edge and blended from
// the two nearest entries with weights summing to 32. On an upsampled edge the index doubles.
void AV1_DirectionalPixels(u8 *dst, i64 stride, u32 w, u32 h, const Av1Directional *d,
                           const i32 *above, const i32 *left) {
  i32 p_angle = d->p_angle, dx = d->dx, dy = d->dy;
  u32 up_above = d->up_above, up_left = d->up_left;
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = dst + (i64)i * stride;
    for (u32 j = 0; j < w; j += 1) {
      i32 v;
      if (p_angle < 90) {
        i32 idx = ((i32)i + 1) * dx;
        // With dx = 40 in row 1, idx is 80, or 1.25 samples: base is 1 + j and shift 8, so the
        // weights are 24 and 8. Upsampled, base is 2 + 2j and shift 16.
        i32 base = (idx >> (6 - up_above)) + ((i32)j << up_above);
        i32 shift = ((idx << up_above) >> 1) & 0x1F;
        // The last prepared entry, doubled if upsampled. Stopping below it keeps base + 1 inside
        // the edge; positions beyond take the last sample.
        i32 max_base = (i32)(w + h - 1) << up_above;
        v = base < max_base ? IntraRound2(above[base] * (32 - shift) + above[base + 1] * shift, 5)
                            : above[max_base];
      } else if (p_angle > 90 && p_angle < 180) {
        i32 idx = ((i32)j << 6) - ((i32)i + 1) * dx;
        i32 base = idx >> (6 - up_above);
        // The limit is the corner's index, -1 or, after upsampling, -2. A projection that lands
        // before it has passed the corner and is redone on the left edge with dy.
        if (base >= -(1 << up_above)) {
          // idx can be negative here, so it is multiplied rather than shifted left. The right
          // shifts round down, which keeps the fraction in 0..31.
          i32 shift = ((idx * (1 << up_above)) >> 1) & 0x1F;
          v = IntraRound2(above[base] * (32 - shift) + above[base + 1] * shift, 5);
        } else {
          idx = ((i32)i << 6) - ((i32)j + 1) * dy;
          base = idx >> (6 - up_left);
          i32 shift = ((idx * (1 << up_left)) >> 1) & 0x1F;
          v = IntraRound2(left[base] * (32 - shift) + left[base + 1] * shift, 5);
        }
      } else if (p_angle > 180) {
        i32 idx = ((i32)j + 1) * dy;
        // Rows and columns swap roles compared with angles under 90. There is no clamp at the end,
        // so this relies on dy keeping base + 1 within the left edge.
        i32 base = (idx >> (6 - up_left)) + ((i32)i << up_left);
        i32 shift = ((idx << up_left) >> 1) & 0x1F;
        v = IntraRound2(left[base] * (32 - shift) + left[base + 1] * shift, 5);
      } else if (p_angle == 90) {
        v = above[j];
      } else {
        v = left[i];
      }
      row[j] = (u8)v;
    }
  }
}

static void PredictDirectional(u8 *dst, i64 stride, i32 x, i32 y, u32 w, u32 h, i32 max_x,
                               i32 max_y, i32 *above, i32 *left, const Av1IntraRequest *req) {
  Av1Directional d;
  AV1_PrepareDirectionalEdges(&d, x, y, w, h, max_x, max_y, above, left, req);
  AV1_DirectionalPixels(dst, stride, w, h, &d, above, left);
}

// Works in cells of 4x2 pixels, each computed from seven neighbours: p[0] the corner, p[1..4]
// above, p[5..6] to the left. Cells away from the block's top or left border read pixels just
// written to dst, so the raster order cannot change.
void AV1_PredictFilterIntra(u8 *dst, i64 stride, u32 w, u32 h, const i32 *above, const i32 *left,
                               u32 filter_mode) {
  Assert(filter_mode < 5);
  for (u32 i2 = 0; i2 < (h >> 1); i2 += 1) {
    for (u32 j4 = 0; j4 < (w >> 2); j4 += 1) {
      i32 p[7];
      for (u32 i = 0; i < 7; i += 1) {
        if (i < 5) {
          if (i2 == 0)
            p[i] = above[(i32)(j4 << 2) + (i32)i - 1];
          else if (j4 == 0 && i == 0)
            p[i] = left[(i32)(i2 << 1) - 1];
          else
            p[i] = dst[(i64)((i2 << 1) - 1) * stride + (i32)(j4 << 2) + (i32)i - 1];
        } else {
          if (j4 == 0)
            p[i] = left[(i2 << 1) + i - 5];
          else
            p[i] = dst[(i64)((i2 << 1) + i - 5) * stride + (j4 << 2) - 1];
        }
      }
      for (u32 i1 = 0; i1 < 2; i1 += 1)
        for (u32 j1 = 0; j1 < 4; j1 += 1) {
          i32 pr = 0;
          for (u32 i = 0; i < 7; i += 1)
            pr += AV1_Intra_Filter_Taps[filter_mode][(i1 << 2) + j1][i] * p[i];
          // Round2Signed by 4, then clipped.
          i32 r = pr >= 0 ? IntraRound2(pr, 4) : -IntraRound2(-pr, 4);
          // Rounding the magnitude makes -24 give -2, where a plain shift would give -1. Later
          // cells take this clipped value as input.
          dst[(i64)((i2 << 1) + i1) * stride + (j4 << 2) + j1] = (u8)IntraClip1(r);
        }
    }
  }
}

// Both edges are gathered in full before the first write to dst, and w + h entries are filled even
// if the mode reads fewer.
void AV1_PredictIntraScalar(u8 *plane, i64 stride, i32 x, i32 y, u32 log2w, u32 log2h, i32 max_x,
                      i32 max_y, const Av1IntraRequest *req) {
  Assert(log2w >= 2 && log2w <= 6 && log2h >= 2 && log2h <= 6 && req->mode <= 12);
  Assert(x >= 0 && y >= 0 && x <= max_x && y <= max_y);
  u32 w = 1u << log2w, h = 1u << log2h;
  u8 *dst = plane + (i64)y * stride + x;
  i32 above_store[kEdgeStore], left_store[kEdgeStore];
  i32 *above = above_store + kEdgeFront, *left = left_store + kEdgeFront;
  u32 have_left = req->have_left, have_above = req->have_above;
  Assert(!have_left || x > 0);
  Assert(!have_above || y > 0);
  const u8 *row_above = plane + (i64)(y - 1) * stride;
  u32 n = w + h;

  if (!have_above && have_left) {
    // A missing edge borrows the nearest sample of the other one before falling back to a
    // constant.
    for (u32 i = 0; i < n; i += 1) above[i] = dst[-1];
  } else if (!have_above) {
    for (u32 i = 0; i < n; i += 1) above[i] = 127;
  } else {
    // Last column that may be read. A 4x16 block with above-right available reads 8 columns, then
    // repeats the eighth up to index 19.
    i32 limit = Min(max_x, x + (i32)(req->have_above_right ? 2 * w : w) - 1);
    for (u32 i = 0; i < n; i += 1) above[i] = row_above[Min(limit, x + (i32)i)];
  }
  if (!have_left && have_above) {
    for (u32 i = 0; i < n; i += 1) left[i] = row_above[x];
  } else if (!have_left) {
    for (u32 i = 0; i < n; i += 1) left[i] = 129;
  } else {
    i32 limit = Min(max_y, y + (i32)(req->have_below_left ? 2 * h : h) - 1);
    for (u32 i = 0; i < n; i += 1) left[i] = plane[(i64)Min(limit, y + (i32)i) * stride + x - 1];
  }
  if (have_above && have_left)
    above[-1] = row_above[x - 1];
  else if (have_above)
    above[-1] = row_above[x];
  else if (have_left)
    above[-1] = dst[-1];
  else
    above[-1] = 128;
  // The directional code and the edge filter read the corner through either array.
  left[-1] = above[-1];

  u32 mode = req->mode;
  // Filter intra takes priority over mode, which is then not looked at.
  if (req->plane == 0 && req->use_filter_intra) {
    AV1_PredictFilterIntra(dst, stride, w, h, above, left, req->filter_intra_mode);
  } else if (IsDirectional(mode)) {
    PredictDirectional(dst, stride, x, y, w, h, max_x, max_y, above, left, req);
  } else if (mode == (u32)AV1_SMOOTH_PRED || mode == (u32)AV1_SMOOTH_V_PRED ||
             mode == (u32)AV1_SMOOTH_H_PRED) {
    // The unknown bottom row and right column are stood in for by left[h - 1] and above[w - 1].
    // Each weight pair sums to 256, so one direction shifts by 8 and both together by 9, and no
    // clip is needed.
    const u8 *wx = SmoothWeights(log2w), *wy = SmoothWeights(log2h);
    for (u32 i = 0; i < h; i += 1) {
      u8 *row = dst + (i64)i * stride;
      for (u32 j = 0; j < w; j += 1) {
        i32 v;
        if (mode == (u32)AV1_SMOOTH_PRED)
          v = IntraRound2(wy[i] * above[j] + (256 - wy[i]) * left[h - 1] + wx[j] * left[i] +
                              (256 - wx[j]) * above[w - 1],
                          9);
        else if (mode == (u32)AV1_SMOOTH_V_PRED)
          v = IntraRound2(wy[i] * above[j] + (256 - wy[i]) * left[h - 1], 8);
        else
          v = IntraRound2(wx[j] * left[i] + (256 - wx[j]) * above[w - 1], 8);
        row[j] = (u8)v;
      }
    }
  } else if (mode == (u32)AV1_DC_PRED) {
    // Passing the flags keeps substituted edges out of the mean.
    u8 v = (u8)AV1_DcAverage(above, left, log2w, log2h, have_above, have_left);
    for (u32 i = 0; i < h; i += 1) memset(dst + (i64)i * stride, v, w);
  } else {
    i32 corner = above[-1];
    for (u32 i = 0; i < h; i += 1) {
      u8 *row = dst + (i64)i * stride;
      for (u32 j = 0; j < w; j += 1) {
        // Picks the neighbour closest to this estimate. With above 100, left 50 and corner 60,
        // base is 90, the distances are 40, 10 and 30 for left, above and corner, and above wins.
        // Ties go to left, then above.
        i32 base = above[j] + left[i] - corner;
        i32 p_left = base > left[i] ? base - left[i] : left[i] - base;
        i32 p_top = base > above[j] ? base - above[j] : above[j] - base;
        i32 p_corner = base > corner ? base - corner : corner - base;
        if (p_left <= p_top && p_left <= p_corner)
          row[j] = (u8)left[i];
        else if (p_top <= p_corner)
          row[j] = (u8)above[j];
        else
          row[j] = (u8)corner;
      }
    }
  }
}

void AV1_PredictIntraBlockCopy(u8 *plane, i64 stride, i32 x, i32 y, u32 w, u32 h, i32 mv_row,
                               i32 mv_col, u32 sub_x, u32 sub_y, i32 last_x, i32 last_y) {
  Assert(w >= 1 && w <= 128 && h >= 1 && h <= 128 && last_x >= 0 && last_y >= 0);
  // Positions in 1/1024 samples as the standard's scaling process gives them unscaled:
  // (sample << 4 + vector in 1/16) << 6, plus its rounding offset of 32.
  i64 start_x = ((((i64)x << 4) + ((2 * (i64)mv_col) >> sub_x)) << 6) + 32;
  i64 start_y = ((((i64)y << 4) + ((2 * (i64)mv_row) >> sub_y)) << 6) + 32;
  // A vector of -8 (one luma sample) on halved chroma is -8 sixteenths: at x = 0, start_x is -480,
  // so frac_x is 8 and col0 is -1, halfway between columns -1 and 0.
  i32 frac_x = (i32)((start_x >> 6) & 15), frac_y = (i32)((start_y >> 6) & 15);
  i64 col0 = start_x >> 10, row0 = start_y >> 10;
  // Bilinear taps 128 - 8f and 8f at offsets 0 and +1; rounded by 8 after the horizontal
  // pass (InterRound0 3) and by 2048 after the vertical one (InterRound1 11).
  i32 hx0 = 128 - 8 * frac_x, hx1 = 8 * frac_x, vy0 = 128 - 8 * frac_y, vy1 = 8 * frac_y;
  // One extra row feeds the lower vertical tap. The first pass finishes reading before the second
  // writes to the same plane. Values reach at most 4080, so i16 is enough.
  i16 inter[(128 + 1) * 128];
  for (u32 r = 0; r < h + 1; r += 1) {
    i64 sy = row0 + (i64)r;
    const u8 *src = plane + (sy < 0 ? 0 : (sy > last_y ? last_y : sy)) * stride;
    for (u32 c = 0; c < w; c += 1) {
      // The two columns are clamped separately, so at the border both taps read the same sample.
      i64 sx0 = col0 + (i64)c, sx1 = sx0 + 1;
      sx0 = sx0 < 0 ? 0 : (sx0 > last_x ? last_x : sx0);
      sx1 = sx1 < 0 ? 0 : (sx1 > last_x ? last_x : sx1);
      inter[r * w + c] = (i16)IntraRound2(hx0 * src[sx0] + hx1 * src[sx1], 3);
    }
  }
  for (u32 r = 0; r < h; r += 1) {
    u8 *row = plane + (i64)(y + (i32)r) * stride + x;
    for (u32 c = 0; c < w; c += 1) {
      // The passes scale by 128 * 128, which the shifts of 3 and 11 undo exactly, so a
      // whole-sample vector copies pixels unchanged.
      i32 v = IntraRound2(vy0 * inter[r * w + c] + vy1 * inter[(r + 1) * w + c], 11);
      row[c] = (u8)IntraClip1(v);
    }
  }
}

void AV1_PredictCflScalar(u8 *chroma, i64 chroma_stride, const u8 *luma, i64 luma_stride, i32 x, i32 y,
                    u32 log2w, u32 log2h, u32 sub_x, u32 sub_y, i32 alpha, i32 max_luma_w,
                    i32 max_luma_h) {
  Assert(log2w >= 2 && log2w <= 5 && log2h >= 2 && log2h <= 5);
  Assert(max_luma_w >= (1 << sub_x) && max_luma_h >= (1 << sub_y));
  u32 w = 1u << log2w, h = 1u << log2h;
  i32 l[32 * 32];
  i32 sum = 0;
  for (u32 i = 0; i < h; i += 1) {
    // Stops one subsampling step short of the limit so that the whole group is inside: with
    // max_luma_h 24 and sub_y 1, the last pair is rows 22 and 23.
    i32 ly = Min((y + (i32)i) << sub_y, max_luma_h - (1 << sub_y));
    for (u32 j = 0; j < w; j += 1) {
      i32 lx = Min((x + (i32)j) << sub_x, max_luma_w - (1 << sub_x));
      i32 t = 0;
      for (u32 dy = 0; dy <= sub_y; dy += 1)
        for (u32 dx = 0; dx <= sub_x; dx += 1)
          t += luma[(i64)(ly + (i32)dy) * luma_stride + lx + (i32)dx];
      // Brings each layout to 8 times the luma value: four samples summed are doubled, two are
      // multiplied by 4, a single one by 8.
      i32 v = t << (3 - sub_x - sub_y);
      l[i * w + j] = v;
      sum += v;
    }
  }
  i32 avg = IntraRound2(sum, log2w + log2h);
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = chroma + (i64)(y + (i32)i) * chroma_stride + x;
    for (u32 j = 0; j < w; j += 1) {
      i32 scaled = alpha * (l[i * w + j] - avg);
      // The shift of 6 removes the factor 8 of the luma and leaves alpha in eighths. Alpha 4 with
      // luma 10 above average is 4 * 80 = 320, which adds 5; 10 below subtracts 5.
      scaled = scaled >= 0 ? IntraRound2(scaled, 6) : -IntraRound2(-scaled, 6);
      // row[j] still holds the DC prediction, so a second run would add the luma part again.
      row[j] = (u8)IntraClip1(row[j] + scaled);
    }
  }
}
