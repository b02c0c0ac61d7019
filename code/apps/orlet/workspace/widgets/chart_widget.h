// The chart widget: a palette chart (each extracted colour's share, as bars or a line) or an image
// chart (histograms and hue grids) with zoom, drag selection, hover read-outs and the chart menu.
#pragma once

#include "apps/orlet/workspace/widgets/chart_render.h"
#include "apps/orlet/workspace/model/params.h"

struct WorkspaceWidget;

#define CHART_WIDGET_KEY_SLOTS 8
#define CHART_WIDGET_NAME_MAX 48
#define CHART_PALETTE_MAX 32

// The chart box key of each widget name, for the workspace editor.
struct ChartWidgetKeySlot {
  u64 box_key;
  u8 name[CHART_WIDGET_NAME_MAX];
  u32 name_size;
  u64 used_frame;  // the UI frame that last looked the name up
};
struct ChartWidgetKeys {
  ChartWidgetKeySlot slots[CHART_WIDGET_KEY_SLOTS];
};
extern ChartWidgetKeys chart_widget_keys;

// What the chart box's custom draw needs; one frame on the UI frame arena.
struct ChartDrawData {
  WorkspaceWidget *widget;
  Str8 kind;
  FNT_Key font;
  f32 label_size;
  ChartHover hover;
  ChartAxes axes;
  ChartViewState drag;  // the view state's drag block is what the overlay reads
  u64 palette_count;
  f64 palette_y_max;
};

// The per-frame body of a chart widget.
void Widget_DrawChart(WorkspaceWidget *widget);
// The chart box's custom draw.
void Chart_DrawWidget(UI_Box *box, void *data);
// "series" decides when it is "line" or "bins"; otherwise lines exactly for "rgb".
b32 Chart_SeriesIsLine(ParamString params, Str8 kind);
// The hovered bin's text ("Level %u   R %u   G %u   B %u" and the like); empty when nothing applies.
Str8 Chart_HoverReadout(Arena *arena, Str8 series, u32 x_bin, u32 y_bin);
// The slot of a widget name, else a free one claimed for it, else the longest unused one of a chart
// not drawn this frame or the last; null when every slot belongs to a chart still drawn.
ChartWidgetKeySlot *ChartWidgetKey_ForName(Str8 name);
