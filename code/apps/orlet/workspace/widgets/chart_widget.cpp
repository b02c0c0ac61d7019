// The chart widget.
#include "apps/orlet/workspace/widgets/chart_widget.h"

#include <math.h>

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/widgets/chart_menu.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/plot_series.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "tw_base/fmt.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

ChartWidgetKeys chart_widget_keys;

b32 Chart_SeriesIsLine(ParamString params, Str8 kind) {
  Str8 series = Params_Get(params, Str8Lit("series"));
  if (Str8Match(series, Str8Lit("line"), 0)) return 1;
  if (Str8Match(series, Str8Lit("bins"), 0)) return 0;
  return Str8Match(kind, Str8Lit("rgb"), 0);
}

Str8 Chart_HoverReadout(Arena *arena, Str8 series, u32 x_bin, u32 y_bin) {
  const ChartData *d = &chart_data;
  if (Str8Match(series, Str8Lit("rgb"), 0) && x_bin < CHART_LEVEL_BINS) {
    u32 level = (u32)floor((x_bin + 0.5) / CHART_LEVEL_BINS * 255.0 + 0.5);
    return PushStr8F(arena, "Level %u   R %u   G %u   B %u", level, d->red[x_bin], d->green[x_bin], d->blue[x_bin]);
  }
  if (Str8Match(series, Str8Lit("hue"), 0) && x_bin < CHART_HUE_BINS) {
    return PushStr8F(arena, "Hue %.2f   %u", (x_bin + 0.5) / CHART_HUE_BINS, d->hue[x_bin]);
  }
  if (Str8Match(series, Str8Lit("lightness"), 0) && x_bin < CHART_LEVEL_BINS) {
    return PushStr8F(arena, "Lightness %.2f   %u", (x_bin + 0.5) / CHART_LEVEL_BINS, d->lightness[x_bin]);
  }
  if (Str8Match(series, Str8Lit("chroma"), 0) && x_bin < CHART_LEVEL_BINS) {
    return PushStr8F(arena, "Chroma %.2f   %u", (x_bin + 0.5) / CHART_LEVEL_BINS * CHART_CHROMA_MAX, d->chroma[x_bin]);
  }
  b32 hue_lightness = Str8Match(series, Str8Lit("hue_lightness"), 0);
  b32 hue_chroma = Str8Match(series, Str8Lit("hue_chroma"), 0);
  if ((hue_lightness || hue_chroma) && x_bin < CHART_HUE_BINS && y_bin < CHART_GRID_ROWS) {
    u32 cell = x_bin * CHART_GRID_ROWS + y_bin;
    f64 hue = (x_bin + 0.5) / CHART_HUE_BINS, row = (y_bin + 0.5) / CHART_GRID_ROWS;
    if (hue_lightness) return PushStr8F(arena, "Hue %.2f   lightness %.2f   %u", hue, row, d->hue_lightness[cell]);
    return PushStr8F(arena, "Hue %.2f   chroma %.2f   %u", hue, row * CHART_CHROMA_MAX, d->hue_chroma[cell]);
  }
  return Str8Zero();
}

ChartWidgetKeySlot *ChartWidgetKey_ForName(Str8 name) {
  if (name.size == 0) return 0;
  UI_State *ui = UI_StateGet();
  u64 now = ui ? ui->frame_index : 0;
  Str8 stored = Str8Prefix(name, CHART_WIDGET_NAME_MAX);
  ChartWidgetKeySlot *free_slot = 0, *stale_slot = 0;
  for (u32 i = 0; i < CHART_WIDGET_KEY_SLOTS; i += 1) {
    ChartWidgetKeySlot *slot = &chart_widget_keys.slots[i];
    if (slot->name_size == 0) {
      if (!free_slot) free_slot = slot;
      continue;
    }
    if (Str8Match(Str8Make(slot->name, slot->name_size), stored, 0)) {
      slot->used_frame = now;
      return slot;
    }
    // A chart drawn in neither this frame nor the last is gone: its slot may be taken.
    if (slot->used_frame + 1 < now && (!stale_slot || slot->used_frame < stale_slot->used_frame)) stale_slot = slot;
  }
  ChartWidgetKeySlot *slot = free_slot ? free_slot : stale_slot;
  // With every slot held by a chart still drawn the widget goes without a key rather than take one.
  if (!slot) return 0;
  MemoryZeroStruct(slot);
  MemoryCopy(slot->name, stored.str, stored.size);
  slot->name_size = (u32)stored.size;
  slot->used_frame = now;
  return slot;
}

static b32 Chart_IsPaletteKind(Str8 kind) {
  return Str8Match(kind, Str8Lit("hist"), 0) || Str8Match(kind, Str8Lit("palette"), 0) ||
         Str8Match(kind, Str8Lit("line"), 0);
}

// The displayed picture, or the palette driver's small copy once the full pixels are given up.
static b32 Chart_HasPixels(const AppState *state) {
  if (!state) return 0;
  Chart_ComputeData();
  return chart_data.stamp != 0;
}

static void Chart_RegisterFrameBox(UI_Box *box, u32 line_style, b32 palette_kind, Str8 kind) {
  ChartFrameBoxes *frame = &chart_frame_boxes;
  Rect2F32 r = box->rect;
  if (frame->count >= ArrayCount(frame->boxes) || r.x1 <= r.x0 || r.y1 <= r.y0) return;
  ChartFrameBox *entry = &frame->boxes[frame->count++];
  MemoryZeroStruct(entry);
  entry->rect = r;
  entry->box_key = box->key;
  entry->line_style = line_style;
  entry->palette_kind = palette_kind ? 1 : 0;
  u64 size = Min(kind.size, (u64)sizeof(entry->chart_kind) - 1);
  MemoryCopy(entry->chart_kind, kind.str, size);
  entry->chart_kind_size = (u32)size;
}

static void Chart_EmptyText(void) {
  UI_Size fill = UI_Size{UI_SizeKind_ParentFill, 1.0f, 0};
  UI_Signal ignored = {};
  UI_Spacer(&ignored, &fill);
  UI_PushTags(Str8Lit("weak"));
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextTextAlignment(1);  // centred
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(text, Str8Lit("Open an image for chart data."));
  UI_PopTags();
  UI_Spacer(&ignored, &fill);
}

void Widget_DrawChart(WorkspaceWidget *widget) {
  if (!widget) return;
  AppState *state = app_state;
  Str8 kind = Params_Get(widget->params, Str8Lit("chart_kind"));
  if (kind.size == 0) kind = Str8Lit("palette");
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1.0f, 0});
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentFill, 1.0f, 0});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentFill, 1.0f, 0});
  UI_Column(Str8Zero());

  b32 image_chart = Chart_IsSeriesKind(kind);
  b32 palette_chart = Chart_IsPaletteKind(kind);
  b32 has_data =
      (image_chart && Chart_HasPixels(state)) || (palette_chart && state && state->palette->marker_count > 0);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *box = UI_BoxFromStringF(UI_BoxFlag_MouseClickable | UI_BoxFlag_Scroll, "##oaw_chart_%S", widget->name);
  b32 line_style = Chart_SeriesIsLine(widget->params, kind) || Str8Match(kind, Str8Lit("line"), 0);

  if (!UI_BoxIsNil(box)) {
    Chart_RegisterFrameBox(box, line_style, palette_chart, kind);
    ChartWidgetKeySlot *slot = ChartWidgetKey_ForName(widget->name);
    if (slot) slot->box_key = box->key;
  }
  UI_Signal signal = UI_SignalFromBox(box);
  if (signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) {
    App_OpenChartMenu(box, box->key, kind, line_style, palette_chart);
  }

  if (!has_data) {
    if (!UI_BoxIsNil(box)) UI_PushParent(box);
    Chart_EmptyText();
    if (!UI_BoxIsNil(box)) UI_PopParent();
    UI_PopParent();
    UI_PopPrefHeight();
    UI_PopPrefWidth();
    return;
  }

  ChartDrawData *data = PushStruct(UI_FrameArena(), ChartDrawData);
  data->widget = widget;
  data->kind = kind;
  data->font = box->font;
  data->label_size = box->font_size * 0.72f;
  ChartViewState *view = ChartView_StateForKey(box->key);
  ChartView_MatchImage(view, state->document->image_generation);
  Rect2F32 r = box->rect;

  if (palette_chart) {
    u64 n = Min(state->palette->marker_count, (u64)CHART_PALETTE_MAX);
    f64 largest = 0.01;
    for (u64 i = 0; i < n; i += 1) largest = Max(largest, (f64)state->palette->marker_shares[i] / 100.0);
    data->palette_count = n;
    data->palette_y_max = largest * 1.1;
    // Colour i owns the span i .. i + 1: the hover takes the bar under the pointer.
    Chart_HandleInput(box, &signal, view, &data->hover, r, 0, (f64)n, 0, data->palette_y_max, (u32)n, 1, 0, 0, r.y0);
    if (data->hover.valid && data->hover.x_bin < n) {
      f64 share = state->palette->marker_shares[data->hover.x_bin];
      UI_TooltipOnHover(signal, PushStr8F(UI_FrameArena(), "%.1f%%", share), UI_TooltipSide_BelowLeft);
    }
  } else {
    f64 xs, xe, ys, ye;
    u32 bins = 0, y_bins = 0;
    Chart_SeriesInfo(kind, &xs, &xe, &ys, &ye, &bins, &y_bins);
    b32 grid = y_bins > 1;
    ChartAxes *axes = &data->axes;
    axes->show_x = Params_GetBool(widget->params, Str8Lit("show_x"), 1) ? 1 : 0;
    Str8 show_y = Params_Get(widget->params, Str8Lit("show_y"));
    axes->show_y = show_y.size == 0 || Str8Match(show_y, Str8Lit("1"), 0) ? 1 : 0;
    axes->line_style = line_style ? 1 : 0;
    axes->font = data->font;
    axes->font_size = data->label_size;
    axes->largest_count = grid ? 0 : (u32)ye;
    Rect2F32 plot = Chart_PlotRect(r, kind, axes);
    f32 y_top = grid ? plot.y0 : (plot.y1 - plot.y0 < 16 ? plot.y0 : plot.y0 + 8);
    Chart_HandleInput(box, &signal, view, &data->hover, plot, xs, xe, ys, ye, bins, y_bins, grid, 0, y_top);
    if (data->hover.valid) {
      Str8 text = Chart_HoverReadout(UI_FrameArena(), kind, data->hover.x_bin, data->hover.y_bin);
      if (text.size) UI_TooltipOnHover(signal, text, UI_TooltipSide_BelowLeft);
    }
  }
  data->drag = *view;
  box->custom_draw = Chart_DrawWidget;
  box->custom_draw_user = data;
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
}

static void Chart_DrawPalette(UI_Box *box, const ChartDrawData *data) {
  AppState *state = app_state;
  u64 n = data->palette_count;
  if (n < 1 || n > CHART_PALETTE_MAX || !state) return;
  Rect2F32 r = box->rect;
  TempArena scratch = ScratchBegin(0, 0);
  f64 *xs = PushArrayNoZero(scratch.arena, f64, n);
  f64 *shares = PushArrayNoZero(scratch.arena, f64, n);
  // n spans of one unit: a bar fills its span less the gap, a line passes through the centres.
  b32 lines = Str8Match(data->kind, Str8Lit("line"), 0);
  for (u64 i = 0; i < n; i += 1) {
    xs[i] = lines ? (f64)i + 0.5 : (f64)i;
    shares[i] = state->palette->marker_shares[i] / 100.0;
  }
  const f64 *series[1] = {shares};
  PlotDataset dataset = {xs, series, 0, n, 1};
  f64 x0 = 0, x1 = (f64)n, y0 = 0, y1 = data->palette_y_max;
  const ChartHover *hover = &data->hover;
  if (hover->x_zoomed && hover->x_start < hover->x_end) x0 = hover->x_start, x1 = hover->x_end;
  if (hover->y_zoomed && hover->y_start < hover->y_end) y0 = hover->y_start, y1 = hover->y_end;
  Plot_OrderDomain(&x0, &x1);
  Plot_OrderDomain(&y0, &y1);
  PlotSeriesStyle style = {};
  style.x_scale = PlotScale{x0, x1, r.x0, r.x1};
  style.y_scale = PlotScale{y0, y1, r.y1, r.y0};
  style.color = Vec4F32{0.45f, 0.65f, 0.95f, 1};
  style.line_thickness = 1.0f;
  style.bar_baseline = y0;
  style.bar_gap = 0.2f;
  style.alpha = 0.5f;
  style.beta = 0.85f;
  // A zoomed chart reaches past the box: the box bounds what the chart draws.
  DR_PushClip(r);
  if (lines) {
    Plot_DrawLines(scratch.arena, &dataset, 0, &style);
  } else {
    Plot_DrawBars(scratch.arena, &dataset, 0, &style);
  }
  if (hover->valid && hover->x_bin < n) {
    Vec4F32 guide = UI_ColorFromTagString(Str8Lit("text"));
    if (guide.w <= 0) guide = Vec4F32{0.75f, 0.75f, 0.75f, 1};
    else guide.w *= 0.7f;
    f32 x = (f32)Plot_LinearMap(&style.x_scale, (f64)hover->x_bin + 0.5);
    DR_Line(Vec2F32{x, r.y0}, Vec2F32{x, r.y1}, &guide, 1.0f);
  }
  DR_PopClip();
  ScratchEnd(scratch);
  Chart_DrawDragOverlay(&data->drag, r);
}

void Chart_DrawWidget(UI_Box *box, void *user) {
  ChartDrawData *data = (ChartDrawData *)user;
  if (!box || !data || !app_state) return;
  if (Chart_IsSeriesKind(data->kind)) {
    Chart_DrawSeriesPlot(box, data->kind, data->font, data->label_size, &data->hover, &data->axes);
    Chart_DrawDragOverlay(&data->drag, Chart_PlotRect(box->rect, data->kind, &data->axes));
    return;
  }
  Chart_DrawPalette(box, data);
}
