// Image chart renderer: histograms of an image series as bars or lines, the two hue grids, axis
// lines, colour ramps, count labels and the hovered bin's outline, drawn into a chart box; and the
// colours of every series position.
#pragma once

#include "apps/orlet/workspace/widgets/chart_view.h"
#include "tw_font_cache/font_cache.h"
#include "tw_ui/ui_box.h"

// Written by the chart widget.
struct ChartAxes {
  u32 show_x;
  u32 show_y;
  u32 line_style;  // 1 lines, 0 bars
  FNT_Key font;
  f32 font_size;
  u32 largest_count;  // printed at the top of the y axis
};

// The colour of position t (clamped to 0 .. 1) along a series, linear light.
Vec4F32 Chart_SeriesColour(Str8 name, f32 t);
// 40 plain steps of the series' colours, t = 0 at the left (or the bottom when vertical).
void Chart_DrawColourRamp(Rect2F32 rect, Str8 name, b32 vertical);
// "%.1fM" from a million, "%.1fk" from a thousand, else "%u".
Str8 Chart_CountLabel(Arena *arena, u32 count);
// The label's shaped width; 28 without a font or below 1 px.
f32 Chart_CountLabelWidth(FNT_Key font, f32 size, u32 count);
// The label with its right edge at right_x, centred on centre_y.
void Chart_DrawCountLabel(FNT_Key font, f32 size, f32 right_x, f32 centre_y, u32 count, Vec4F32 color);
// The plot inside a chart box: margins for the axes, ramps and count labels.
Rect2F32 Chart_PlotRect(Rect2F32 box, Str8 name, const ChartAxes *axes);
// Outlines the hovered bin (one-dimensional, with a guide through its centre) or grid cell.
void Chart_DrawHoverMark(Str8 name, Rect2F32 plot, const PlotScale *x_scale, const PlotScale *y_scale,
                         const ChartHover *hover, u32 bins, f64 x_max, b32 two_dimensional, f64 y_max);
// The chart of an image series in the box's rectangle; nothing without a picture or below 8 px.
void Chart_DrawSeriesPlot(UI_Box *box, Str8 name, FNT_Key font, f32 font_size, const ChartHover *hover,
                          const ChartAxes *axes);
// The colour of a hue grid cell before its count weighting: hue bin h of 36, row r of 24.
Vec4F32 Chart_GridCellColour(b32 hue_chroma, u32 h, u32 r);
// The sRGB colours of the blue, green and red channels (0, 1, 2), made linear.
Vec4F32 Chart_ChannelColour(u32 channel);
