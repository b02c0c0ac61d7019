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

// Source over the pixel: alpha 255 replaces all four bytes, 0 changes nothing, otherwise each
// of R, G, B becomes trunc(d + (s - d) * a / 255) and the pixel's alpha stays.
inline void VectorRaster_Blend(u8 *pixel, u8 r, u8 g, u8 b, u8 a) {
  if (a == 255) {
    pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 255;
  } else if (a != 0) {
    const u8 s[3] = {r, g, b};
    for (u32 c = 0; c < 3; c++) {
      f32 d = pixel[c];
      pixel[c] = (u8)(i32)(d + ((f32)s[c] - d) * (f32)a / 255.0f);
    }
  }
}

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
