// Steps shared by the vector decoders (SVG, TinyVG, CGM, HP-GL), which point-sample their shapes
// at pixel centres: the raster size of a drawing's extent, pixel blending, one-pixel Bresenham
// lines, and the sorted crossings of one row of sample points with a shape's edges, from which
// a whole row's inside test follows in one walk instead of edges x pixels.
#pragma once

#include "tw_base/base_core.h"
#include "tw_protocols/raster/raster_image.h"

struct VectorEdge {
  f32 x0, y0, x1, y1;
};
struct VectorCrossing {
  f32 x;
  i32 direction;  // +1 where the edge runs towards larger y, -1 the other way
};

// f64 to i64 without undefined behaviour: truncated toward zero, NaN 0, clamped to +-2^53.
i64 VectorRaster_TruncI64(f64 value);

// The raster size of a drawing of width x height units: (trunc(width + 0.5), trunc(height + 0.5))
// fitted to a longest side of 2048; (0, 0) when a side is not finite or rounds below 1.
RasterSize VectorRaster_FitExtent(f64 width, f64 height);

// trunc(d + (s - d) * a / 255) for bytes: the value lies between d and s, so it is the floor of
// (d * (255 - a) + s * a) / 255, a numerator below 65536 where (x + 1 + (x >> 8)) >> 8 divides
// by 255 exactly.
inline u32 VectorRaster_Mix(u32 d, u32 s, u32 a) {
  u32 x = d * (255 - a) + s * a;
  return (x + 1 + (x >> 8)) >> 8;
}

// Source over the pixel: alpha 255 replaces all four bytes, 0 changes nothing, otherwise each
// of R, G, B becomes trunc(d + (s - d) * a / 255) and the pixel's alpha stays.
inline void VectorRaster_Blend(u8 *pixel, u8 r, u8 g, u8 b, u8 a) {
  if (a == 255) {
    pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 255;
  } else if (a != 0) {
    pixel[0] = (u8)VectorRaster_Mix(pixel[0], r, a);
    pixel[1] = (u8)VectorRaster_Mix(pixel[1], g, a);
    pixel[2] = (u8)VectorRaster_Mix(pixel[2], b, a);
  }
}

// One colour over pixels [from, to) of a row, as VectorRaster_Blend.
void VectorRaster_BlendRun(u8 *row, u32 from, u32 to, const u8 rgba[4]);

// A one-pixel line by the integer Bresenham walk (both end points drawn, positions outside the
// image skipped) between the points trunc(x + 0.5), trunc(y + 0.5) of the two positions given
// in pixels, blended as VectorRaster_Blend. A line reaching far outside the image is first cut
// to a margin around it, so a hostile coordinate never makes a walk of billions of steps.
void VectorRaster_DrawLine(u8 *pixels, u32 width, u32 height, f64 x0, f64 y0, f64 x1, f64 y1, const u8 rgba[4]);

// The crossings of the horizontal line at y with the edges, sorted by x: an edge counts when y
// lies in [y0, y1) or [y1, y0); its x there is x0 + (y - y0) / (y1 - y0) * (x1 - x0). `out` has
// room for `count` entries; returns how many were written.
u32 VectorRaster_EdgeCrossings(const VectorEdge *edges, u32 count, f32 y, VectorCrossing *out);
// The same for the closed ring of `count` points (x, y pairs): edge i runs from point i to
// point (i + 1) mod count.
u32 VectorRaster_RingCrossings(const f32 *points, u32 count, f32 y, VectorCrossing *out);

// For each sample x (ascending) of one row: 1 when inside by the crossings to its right
// (crossing x greater than the sample): non-zero winding, or an odd count with even_odd.
void VectorRaster_RowInside(const VectorCrossing *crossings, u32 crossing_count, const f32 *sample_x, u32 width,
                            b32 even_odd, u8 *inside);

// The same rule as runs of pixels: writes [start, end) pairs of the samples inside (at most
// crossing_count + 1 runs, ascending) and returns how many; the work is per crossing, not per
// pixel, apart from a binary search for each crossing's place among the samples.
struct VectorSpan {
  u32 start, end;
};
u32 VectorRaster_RowSpans(const VectorCrossing *crossings, u32 crossing_count, const f32 *sample_x, u32 width,
                          b32 even_odd, VectorSpan *spans);

// The first sample (ascending sample_x) that is not below x; width when none.
u32 VectorRaster_FirstSampleNotBelow(const f32 *sample_x, u32 width, f32 x);

// The run [*from, *to) of samples where hit(i) holds, for shapes whose hits on a row form one
// run (rectangles, circles, ellipses), found by binary search from `centre`, the sample nearest
// the shape's middle; 0 when the row has no hit there. Each sample the run contains passes the
// same test a per-pixel loop would make, but the loop costs log(width) tests, not width.
template <class Hit>
b32 VectorRaster_ConvexRun(u32 width, u32 centre, Hit hit, u32 *from, u32 *to) {
  if (width == 0) return 0;
  if (centre >= width) centre = width - 1;
  u32 c = centre;
  if (!hit(c)) {
    if (c > 0 && hit(c - 1)) {
      c = c - 1;
    } else if (c + 1 < width && hit(c + 1)) {
      c = c + 1;
    } else {
      return 0;
    }
  }
  u32 lo = 0, hi = c;  // the first hit lies in [lo, hi]
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (hit(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *from = lo;
  lo = c, hi = width - 1;  // the last hit lies in [lo, hi]
  while (lo < hi) {
    u32 mid = hi - (hi - lo) / 2;
    if (hit(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  *to = lo + 1;
  return 1;
}
