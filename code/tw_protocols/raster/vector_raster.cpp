// Raster size, lines and scanline crossings shared by the vector decoders.
#include "tw_protocols/raster/vector_raster.h"

#include <math.h>

i64 VectorRaster_TruncI64(f64 value) {
  if (value != value) return 0;
  const f64 limit = 9007199254740992.0;  // 2^53
  if (value > limit) return (i64)limit;
  if (value < -limit) return -(i64)limit;
  return (i64)value;
}

RasterSize VectorRaster_FitExtent(f64 width, f64 height) {
  if (!isfinite(width) || !isfinite(height)) return RasterSize{0, 0};
  f64 w = trunc(width + 0.5), h = trunc(height + 0.5);
  if (w < 1 || h < 1) return RasterSize{0, 0};
  const f64 i32_top = 2147483647.0;
  if (w <= i32_top && h <= i32_top) return Raster_FitVectorSize((i32)w, (i32)h, 0);
  // Beyond 32 bits the same rounding in f64, which holds integers exactly to 2^53.
  f64 longest = Max(w, h);
  if (longest > 9007199254740992.0 / 4096) {
    // Far beyond any pixel limit anyway: keep the proportions, lose the exact rounding.
    f64 scale = 2048.0 / longest;
    return RasterSize{(u32)Max(1.0, trunc(w * scale + 0.5)), (u32)Max(1.0, trunc(h * scale + 0.5))};
  }
  f64 fit_w = floor((w * 2048 + floor(longest / 2)) / longest);
  f64 fit_h = floor((h * 2048 + floor(longest / 2)) / longest);
  return RasterSize{(u32)Max(1.0, fit_w), (u32)Max(1.0, fit_h)};
}

namespace {

void PutPixel(u8 *pixels, u32 width, u32 height, i64 x, i64 y, const u8 rgba[4]) {
  if (x < 0 || y < 0 || x >= (i64)width || y >= (i64)height) return;
  VectorRaster_Blend(pixels + ((u64)y * width + (u64)x) * 4, rgba[0], rgba[1], rgba[2], rgba[3]);
}

// Liang-Barsky: cuts the segment to the box; 0 when nothing of it lies inside.
b32 ClipToBox(f64 *x0, f64 *y0, f64 *x1, f64 *y1, f64 min_x, f64 min_y, f64 max_x, f64 max_y) {
  f64 dx = *x1 - *x0, dy = *y1 - *y0;
  f64 t0 = 0, t1 = 1;
  const f64 p[4] = {-dx, dx, -dy, dy};
  const f64 q[4] = {*x0 - min_x, max_x - *x0, *y0 - min_y, max_y - *y0};
  for (u32 i = 0; i < 4; i++) {
    if (p[i] == 0) {
      if (q[i] < 0) return 0;
      continue;
    }
    f64 t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > t1) return 0;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return 0;
      if (t < t1) t1 = t;
    }
  }
  f64 sx = *x0, sy = *y0;
  *x0 = sx + t0 * dx, *y0 = sy + t0 * dy;
  *x1 = sx + t1 * dx, *y1 = sy + t1 * dy;
  return 1;
}

// Sorts crossings by x in place (heap sort: no scratch, no quadratic worst case).
void SortCrossings(VectorCrossing *c, u32 n) {
  auto sift = [c](u32 root, u32 end) {
    for (;;) {
      u32 child = root * 2 + 1;
      if (child >= end) return;
      if (child + 1 < end && c[child + 1].x > c[child].x) child++;
      if (!(c[child].x > c[root].x)) return;
      VectorCrossing t = c[root];
      c[root] = c[child];
      c[child] = t;
      root = child;
    }
  };
  if (n < 2) return;
  for (u32 i = n / 2; i-- > 0;) sift(i, n);
  for (u32 end = n - 1; end > 0; end--) {
    VectorCrossing t = c[0];
    c[0] = c[end];
    c[end] = t;
    sift(0, end);
  }
}

inline b32 Crosses(f32 y, f32 y0, f32 y1, VectorCrossing *out, f32 x0, f32 x1) {
  if (!((y >= y0 && y < y1) || (y >= y1 && y < y0))) return 0;
  out->x = x0 + (y - y0) / (y1 - y0) * (x1 - x0);
  out->direction = y1 > y0 ? 1 : -1;
  return 1;
}

}  // namespace

void VectorRaster_DrawLine(u8 *pixels, u32 width, u32 height, f64 x0, f64 y0, f64 x1, f64 y1, const u8 rgba[4]) {
  if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return;
  // Inside this margin the walk is exact; a line beyond it is cut first, which can move its
  // pixels by the rounding of the cut ends only.
  const f64 margin = 4096;
  f64 lo_x = -margin, lo_y = -margin, hi_x = (f64)width + margin, hi_y = (f64)height + margin;
  b32 inside = x0 >= lo_x && x0 <= hi_x && x1 >= lo_x && x1 <= hi_x && y0 >= lo_y && y0 <= hi_y && y1 >= lo_y &&
               y1 <= hi_y;
  if (!inside && !ClipToBox(&x0, &y0, &x1, &y1, -2, -2, (f64)width + 1, (f64)height + 1)) return;
  i64 ax = VectorRaster_TruncI64(x0 + 0.5), ay = VectorRaster_TruncI64(y0 + 0.5);
  i64 bx = VectorRaster_TruncI64(x1 + 0.5), by = VectorRaster_TruncI64(y1 + 0.5);
  i64 dx = bx > ax ? bx - ax : ax - bx, dy = by > ay ? ay - by : by - ay;  // dy <= 0
  i64 sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
  i64 error = dx + dy;
  for (;;) {
    PutPixel(pixels, width, height, ax, ay, rgba);
    if (ax == bx && ay == by) break;
    i64 e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      ax += sx;
    }
    if (e2 <= dx) {
      error += dx;
      ay += sy;
    }
  }
}

u32 VectorRaster_EdgeCrossings(const VectorEdge *edges, u32 count, f32 y, VectorCrossing *out) {
  u32 n = 0;
  for (u32 i = 0; i < count; i++) {
    const VectorEdge *e = edges + i;
    n += Crosses(y, e->y0, e->y1, out + n, e->x0, e->x1);
  }
  SortCrossings(out, n);
  return n;
}

u32 VectorRaster_RingCrossings(const f32 *points, u32 count, f32 y, VectorCrossing *out) {
  u32 n = 0;
  for (u32 i = 0; i < count; i++) {
    u32 j = i + 1 == count ? 0 : i + 1;
    n += Crosses(y, points[i * 2 + 1], points[j * 2 + 1], out + n, points[i * 2], points[j * 2]);
  }
  SortCrossings(out, n);
  return n;
}

void VectorRaster_RowInside(const VectorCrossing *crossings, u32 crossing_count, const f32 *sample_x, u32 width,
                            b32 even_odd, u8 *inside) {
  i64 total = 0;
  for (u32 i = 0; i < crossing_count; i++) total += crossings[i].direction;
  // Walk the samples left to right; `passed` sums the crossings at or left of the sample, so
  // the crossings to its right sum to total - passed (count - k for the even-odd rule).
  i64 passed = 0;
  u32 k = 0;
  for (u32 x = 0; x < width; x++) {
    while (k < crossing_count && !(crossings[k].x > sample_x[x])) passed += crossings[k++].direction;
    inside[x] = even_odd ? (u8)((crossing_count - k) & 1) : (u8)(total - passed != 0);
  }
}

// Samples below the result have x > sample: a crossing at x lies to their right.
u32 VectorRaster_FirstSampleNotBelow(const f32 *sample_x, u32 width, f32 x) {
  u32 lo = 0, hi = width;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (x > sample_x[mid]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

u32 VectorRaster_RowSpans(const VectorCrossing *crossings, u32 crossing_count, const f32 *sample_x, u32 width,
                          b32 even_odd, VectorSpan *spans) {
  i64 winding = 0;
  for (u32 i = 0; i < crossing_count; i++) winding += crossings[i].direction;
  // Samples in [boundary k-1, boundary k) have crossings k ... count-1 to their right.
  u32 span_count = 0, from = 0;
  for (u32 k = 0; k <= crossing_count; k++) {
    u32 to = k < crossing_count ? VectorRaster_FirstSampleNotBelow(sample_x, width, crossings[k].x) : width;
    // A sample equal to the crossing's x is not left of it: the crossing does not count for it.
    b32 inside = even_odd ? ((crossing_count - k) & 1) : winding != 0;
    if (inside && to > from) {
      if (span_count > 0 && spans[span_count - 1].end == from) {
        spans[span_count - 1].end = to;
      } else {
        spans[span_count++] = VectorSpan{from, to};
      }
    }
    if (to > from) from = to;
    if (k < crossing_count) winding -= crossings[k].direction;
  }
  return span_count;
}

void VectorRaster_BlendRun(u8 *row, u32 from, u32 to, const u8 rgba[4]) {
  if (rgba[3] == 0 || from >= to) return;
  if (rgba[3] == 255) {
    u32 packed;
    memcpy(&packed, rgba, 4);
    for (u32 x = from; x < to; x++) memcpy(row + (u64)x * 4, &packed, 4);
    return;
  }
  for (u32 x = from; x < to; x++) VectorRaster_Blend(row + (u64)x * 4, rgba[0], rgba[1], rgba[2], rgba[3]);
}
