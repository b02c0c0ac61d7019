// Plot series: bars, lines and the drag overlay.
#include "apps/orlet/workspace/widgets/plot_series.h"

#include <math.h>

#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_tag_colors.h"

// Turns a data set into draw calls, bars as rectangles and lines as runs of pixel points, and
// paints the overlay of a drag. Both series drawers pass Plot_DatasetUsable first, because
// Plot_ValuePresent indexes the masks without a bounds check. They then map values through the
// style's two scales and leave out missing ones. The overlay needs no data set:
// Chart_DrawDragOverlay picks the colours and Plot_DrawDragOverlay clips the drag's pixel
// positions to the plot.
b32 Plot_ValuePresent(const PlotDataset *data, u64 series_index, u64 index) {
  if (!data->masks || !data->masks[series_index]) return 1;
  return (data->masks[series_index][index / 64] >> (index % 64)) & 1;
}

// Every series pointer must be set, not just the one to be drawn. Masks are not tested here since
// a null mask has a meaning of its own.
static b32 Plot_DatasetUsable(const PlotDataset *data, u64 series_index, const PlotSeriesStyle *style, Arena *arena) {
  if (!arena || !data || !style || !data->x_values || !data->series) return 0;
  if (data->count == 0 || data->series_count == 0 || series_index >= data->series_count) return 0;
  for (u64 i = 0; i < data->series_count; i += 1) {
    if (!data->series[i]) return 0;
  }
  return 1;
}

void Plot_DrawBars(Arena *arena, const PlotDataset *data, u64 series_index, const PlotSeriesStyle *style) {
  if (!Plot_DatasetUsable(data, series_index, style, arena)) return;
  u64 n = data->count;
  const f64 *x = data->x_values;
  const f64 *y = data->series[series_index];
  f64 baseline = Plot_LinearMap(&style->y_scale, style->bar_baseline);
  f32 ratio = style->bar_gap < 0 ? 0 : style->bar_gap > 0.95f ? 0.95f : style->bar_gap;

  f64 width = 1.0;
  if (n >= 2) {
    // The last bar has no right neighbour, so it borrows the step before it: x values 0, 1, 3 give
    // a width of 2 and a final edge at 5. If the last two x values coincide the average step is
    // used, and 1 if that is 0 too.
    width = x[n - 1] - x[n - 2];
    if (width == 0) width = (x[n - 1] - x[0]) / (f64)(n - 1);
    if (width == 0) width = 1.0;
  }
  // Bar i lies between edges i and i + 1. Neighbours share an edge, so rounding it once leaves
  // neither a seam nor an overlap between them.
  f32 *edges = PushArrayNoZero(arena, f32, n + 1);
  for (u64 i = 0; i < n; i += 1) edges[i] = (f32)Plot_LinearMap(&style->x_scale, x[i]);
  edges[n] = (f32)Plot_LinearMap(&style->x_scale, x[n - 1] + width);
  // A reversed x range makes the edges fall. The direction is taken before rounding, and the pass
  // below pushes edges apart along it.
  b32 increasing = edges[n] >= edges[0];
  for (u64 i = 0; i <= n; i += 1) edges[i] = floorf(edges[i] + 0.5f);
  // Every bar keeps at least one pixel, also when several x values share a pixel.
  for (u64 i = 1; i <= n; i += 1) {
    // Rising edges 10, 10, 10, 14 become 10, 11, 12, 14. Each edge is compared with its already
    // corrected predecessor, so the loop has to run forwards.
    if (increasing && edges[i] <= edges[i - 1]) edges[i] = edges[i - 1] + 1;
    if (!increasing && edges[i] >= edges[i - 1]) edges[i] = edges[i - 1] - 1;
  }
  f32 gap = 0;
  if (ratio > 0) {
    // Ten bars over 100 px with a ratio of 0.25 have a mean of 10 and a gap of 3. With a mean of 1
    // and a ratio of 0.95 the gap rounds to 1, which would use up the bar, so it drops to 0.
    f32 mean = fabsf(edges[n] - edges[0]) / (f32)n;
    gap = floorf(mean * ratio + 0.5f);
    if (gap >= mean) gap = Max(0.f, mean - 1);
  }
  for (u64 i = 0; i < n; i += 1) {
    if (!Plot_ValuePresent(data, series_index, i)) continue;
    f32 a = Min(edges[i], edges[i + 1]), b = Max(edges[i], edges[i + 1]);
    // Half the gap comes off each side. A bar no wider than the gap is drawn at full width instead
    // of vanishing.
    f32 inset = gap > 0 && gap < b - a ? gap * 0.5f : 0;
    f32 top = (f32)Plot_LinearMap(&style->y_scale, y[i]);
    // A value may lie on either side of the baseline, so the ends are sorted to keep the rectangle
    // upright.
    Rect2F32 bar = {a + inset, Min(top, (f32)baseline), b - inset, Max(top, (f32)baseline)};
    DR_Rect(&bar, &style->color, 0, 0, 0);
  }
}

void Plot_DrawLines(Arena *arena, const PlotDataset *data, u64 series_index, const PlotSeriesStyle *style) {
  if (!Plot_DatasetUsable(data, series_index, style, arena) || data->count < 2) return;
  const f64 *y = data->series[series_index];
  // Sized for the case that every value is present. The buffer is refilled from its start after
  // each run, so a run has to be consumed before Plot_DrawPolyline returns.
  f32 *run = PushArrayNoZero(arena, f32, data->count * 2);
  u64 run_count = 0;
  for (u64 i = 0; i < data->count; i += 1) {
    if (Plot_ValuePresent(data, series_index, i)) {
      run[run_count * 2 + 0] = (f32)Plot_LinearMap(&style->x_scale, data->x_values[i]);
      run[run_count * 2 + 1] = (f32)Plot_LinearMap(&style->y_scale, y[i]);
      run_count += 1;
    } else if (!style->connect_gaps) {
      // Consecutive missing values, or one at the very start, pass an empty run here, and a lone
      // value between gaps passes a single point.
      Plot_DrawPolyline(arena, run, run_count, style);
      run_count = 0;
    }
  }
  Plot_DrawPolyline(arena, run, run_count, style);
}

static f32 Plot_Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }

static void Plot_OutlineRect(Rect2F32 r, Vec4F32 color, f32 thickness) {
  DR_Line(Vec2F32{r.x0, r.y0}, Vec2F32{r.x1, r.y0}, &color, thickness);
  DR_Line(Vec2F32{r.x1, r.y0}, Vec2F32{r.x1, r.y1}, &color, thickness);
  DR_Line(Vec2F32{r.x1, r.y1}, Vec2F32{r.x0, r.y1}, &color, thickness);
  DR_Line(Vec2F32{r.x0, r.y1}, Vec2F32{r.x0, r.y0}, &color, thickness);
}

void Plot_DrawDragOverlay(const ChartViewState *drag, Rect2F32 plot, Vec4F32 band, Vec4F32 selection, Vec4F32 centre) {
  if (!drag || !drag->dragging) return;
  f32 a = drag->axis_lock, sx = drag->drag_start[0], sy = drag->drag_start[1];
  // Each band reaches axis_lock pixels to both sides of the drag's start: a start at 100 with a
  // lock of 8 in a plot beginning at 95 gives 95 to 108.
  f32 bx0 = Plot_Clamp(sx - a, plot.x0, plot.x1), bx1 = Plot_Clamp(sx + a, plot.x0, plot.x1);
  f32 by0 = Plot_Clamp(sy - a, plot.y0, plot.y1), by1 = Plot_Clamp(sy + a, plot.y0, plot.y1);
  Rect2F32 vertical = {bx0, plot.y0, bx1, plot.y1};
  Rect2F32 horizontal = {plot.x0, by0, plot.x1, by1};
  DR_Rect(&vertical, &band, 0, 0, 0.25f);
  DR_Rect(&horizontal, &band, 0, 0, 0.25f);
  Vec4F32 edge = band;
  // The outline takes the fill's colour but at least 0.9 alpha, so it stays distinct from a
  // translucent band.
  edge.w = Max(edge.w, 0.9f);
  DR_Line(Vec2F32{bx0, plot.y0}, Vec2F32{bx0, plot.y1}, &edge, 1.25f);
  DR_Line(Vec2F32{bx1, plot.y0}, Vec2F32{bx1, plot.y1}, &edge, 1.25f);
  DR_Line(Vec2F32{plot.x0, by0}, Vec2F32{plot.x1, by0}, &edge, 1.25f);
  DR_Line(Vec2F32{plot.x0, by1}, Vec2F32{plot.x1, by1}, &edge, 1.25f);
  Rect2F32 square = {bx0, by0, bx1, by1};
  DR_Rect(&square, &centre, 0, 0, 0.35f);
  Vec4F32 centre_edge = centre;
  centre_edge.w = Max(centre_edge.w, 0.95f);
  Plot_OutlineRect(square, centre_edge, 1.5f);
  // The range test relies on the modes from ChartDragMode_XBand to ChartDragMode_Box being
  // contiguous in the enum.
  if (drag->mode >= ChartDragMode_XBand && drag->mode <= ChartDragMode_Box) {
    Rect2F32 s = {Plot_Clamp(drag->selection[0], plot.x0, plot.x1), Plot_Clamp(drag->selection[1], plot.y0, plot.y1),
                  Plot_Clamp(drag->selection[2], plot.x0, plot.x1), Plot_Clamp(drag->selection[3], plot.y0, plot.y1)};
    // A selection wholly outside the plot collapses to zero size when clamped and is skipped, and
    // so is one whose ends are not in ascending order.
    if (s.x1 > s.x0 && s.y1 > s.y0) {
      DR_Rect(&s, &selection, 0, 0, 0.25f);
      Vec4F32 selection_edge = selection;
      selection_edge.w = Max(selection_edge.w, 0.85f);
      Plot_OutlineRect(s, selection_edge, 1.5f);
    }
  }
}

void Chart_DrawDragOverlay(const ChartViewState *drag, Rect2F32 plot) {
  if (!drag || !drag->dragging) return;
  Vec4F32 base = UI_ColorFromTagString(Str8Lit("surface_1"));
  // An alpha of 0 or less counts as a colour the theme does not supply, and the next choice is
  // taken.
  if (base.w <= 0) base = UI_ColorFromTagString(Str8Lit("text"));
  Vec4F32 red = UI_ColorFromTagString(Str8Lit("red"));
  if (red.w <= 0) red = LinearFromSrgbColor(Vec4F32{0.8f, 0.25f, 0.22f, 1});
  Plot_DrawDragOverlay(drag, plot, Vec4F32{base.x, base.y, base.z, 0.35f}, Vec4F32{base.x, base.y, base.z, 0.55f},
                       Vec4F32{red.x, red.y, red.z, 0.7f});
}
