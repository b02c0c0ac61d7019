// Plot series: a data set of x values and series of y values with optional gaps, drawn as bars or
// as lines through a style record, and the overlay that shows a chart's drag selection.
#pragma once

#include "apps/orlet/workspace/widgets/chart_view.h"
#include "apps/orlet/workspace/widgets/plot_curve.h"

struct PlotDataset {
  const f64 *x_values;
  const f64 *const *series;  // one array of y values per series
  // Per series a bit array over the points (bit i of word i / 64), a set bit meaning present; a
  // null array or entry means every value is present.
  const u64 *const *masks;
  u64 count;  // points per series
  u64 series_count;
};

// Whether value `index` of the series is present.
b32 Plot_ValuePresent(const PlotDataset *data, u64 series_index, u64 index);
// Bars from the style's baseline to each present value; each bar reaches from its x value to the
// next (the last one a data step further), snapped to whole pixels, at least 1 px wide, narrowed
// by the style's gap.
void Plot_DrawBars(Arena *arena, const PlotDataset *data, u64 series_index, const PlotSeriesStyle *style);
// The series as polylines; a missing value breaks the line unless the style connects gaps.
void Plot_DrawLines(Arena *arena, const PlotDataset *data, u64 series_index, const PlotSeriesStyle *style);
// The axis-lock bands, the start square and the selection of a drag in progress, clipped to the
// plot rectangle.
void Plot_DrawDragOverlay(const ChartViewState *drag, Rect2F32 plot, Vec4F32 band, Vec4F32 selection, Vec4F32 centre);
// Plot_DrawDragOverlay in the theme's colours.
void Chart_DrawDragOverlay(const ChartViewState *drag, Rect2F32 plot);
