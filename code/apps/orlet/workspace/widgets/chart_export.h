// Chart export: a chart rendered on the CPU into a 640 x 360 RGBA8 picture with a blended
// rectangle fill and a 3 x 3 stamped line, put on the clipboard as PNG beside a bitmap.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

#define CHART_EXPORT_WIDTH 640
#define CHART_EXPORT_HEIGHT 360

// Blends the colour (linear light, written as sRGB) over [x0, x1) x [y0, y1), normalised and
// clipped to the picture; the alpha byte becomes 255.
void ChartRaster_FillRect(u8 *pixels, i32 width, i32 height, i64 x0, i64 y0, i64 x1, i64 y1, Vec4F32 color);
// Stamps a 3 x 3 block at each of the max(|dx|, |dy|) + 1 steps from (x0, y0) to (x1, y1). Only
// the steps whose block can touch the picture are visited, so far-off ends cost nothing.
void ChartRaster_Line(u8 *pixels, i32 width, i32 height, i64 x0, i64 y0, i64 x1, i64 y1, Vec4F32 color);
// Renders the chart of a kind (full: the whole data; else zoomed axes whose end is above their
// start use their zoomed domain) and puts it on the clipboard. 0 when there is nothing to draw.
u32 Chart_RenderImage(Str8 kind, u32 line_style, u32 full, u32 x_zoomed, f64 x_start, f64 x_end, u32 y_zoomed,
                      f64 y_start, f64 y_end);

// Test seams: the rendered picture before the clipboard call, and an encoder that fails (the
// bitmap goes on the clipboard alone).
typedef void ChartExportSeamFn(void *user, const u8 *pixels, i32 width, i32 height);
struct ChartExportSeams {
  ChartExportSeamFn *on_raster;
  void *user;
  b32 fail_encode;
};
extern ChartExportSeams chart_export_seams;
