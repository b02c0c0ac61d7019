// The chart view cache and chart input.
#include "apps/orlet/workspace/widgets/chart_view.h"

#include <math.h>

#include "tw_ui/ui_inc.h"

ChartViewCache chart_view_cache;

// Wheel zoom per step; a selection covering this share of an axis or more unzooms it.
#define CHART_WHEEL_FACTOR 1.12
#define CHART_UNZOOM_SHARE 0.98

static void ChartView_ResetDrag(ChartViewState *state) {
  state->minimum_move = 1.0f;
  state->axis_lock = 10.0f;
  state->dragging = 0;
  state->drag_start[0] = state->drag_start[1] = 0;
  state->drag_current[0] = state->drag_current[1] = 0;
  state->mode = ChartDragMode_None;
  MemoryZero(state->selection, sizeof(state->selection));
}

ChartViewState *ChartView_StateForKey(UI_Key key) {
  ChartViewCache *cache = &chart_view_cache;
  cache->use_counter += 1;
  for (u32 i = 0; i < CHART_VIEW_SLOTS; i += 1) {
    if (cache->slots[i].key == key) {
      cache->slots[i].last_use = cache->use_counter;
      return &cache->slots[i];
    }
  }
  ChartViewState *slot = 0;
  for (u32 i = 0; i < CHART_VIEW_SLOTS && !slot; i += 1) {
    if (cache->slots[i].key == 0) slot = &cache->slots[i];
  }
  if (!slot) {
    slot = &cache->slots[0];
    for (u32 i = 1; i < CHART_VIEW_SLOTS; i += 1) {
      if (cache->slots[i].last_use < slot->last_use) slot = &cache->slots[i];
    }
  }
  MemoryZeroStruct(slot);
  ChartView_ResetDrag(slot);
  slot->key = key;
  slot->last_use = cache->use_counter;
  return slot;
}

void ChartView_MatchImage(ChartViewState *state, u64 image_serial) {
  if (!state || state->image_serial == image_serial) return;
  state->image_serial = image_serial;
  state->x_zoomed = state->y_zoomed = 0;
  state->dragging = 0;
  state->mode = ChartDragMode_None;
}

// The scales of the domains in force: zoomed where zoomed, else the full ones; x over the plot's
// width, y from its bottom to y_top.
static void ChartView_Scales(const ChartViewState *state, Rect2F32 plot, f64 full_x_start, f64 full_x_end,
                             f64 full_y_start, f64 full_y_end, f32 y_top, PlotScale *x_scale, PlotScale *y_scale) {
  f64 x0 = state->x_zoomed ? state->x_start : full_x_start, x1 = state->x_zoomed ? state->x_end : full_x_end;
  f64 y0 = state->y_zoomed ? state->y_start : full_y_start, y1 = state->y_zoomed ? state->y_end : full_y_end;
  if (!(x1 > x0)) x1 = x0 + 1;
  if (!(y1 > y0)) y1 = y0 + 1;
  Plot_PadDomain(x_scale, x0, x1, plot.x0, plot.x1);
  Plot_PadDomain(y_scale, y0, y1, plot.y1, y_top);
}

static b32 ChartView_Zoomed(f64 full_start, f64 full_end, const PlotScale *scale) {
  f64 full = full_end - full_start;
  return full > 0 && scale->domain_end - scale->domain_start < CHART_UNZOOM_SHARE * full;
}

static void ChartView_StoreX(ChartViewState *state, const PlotScale *scale, f64 full_start, f64 full_end) {
  state->x_start = scale->domain_start;
  state->x_end = scale->domain_end;
  state->x_zoomed = ChartView_Zoomed(full_start, full_end, scale);
}

static void ChartView_StoreY(ChartViewState *state, const PlotScale *scale, f64 full_start, f64 full_end) {
  state->y_start = scale->domain_start;
  state->y_end = scale->domain_end;
  state->y_zoomed = ChartView_Zoomed(full_start, full_end, scale);
}

static f32 ChartView_Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }

void Chart_HandleInput(UI_Box *box, const UI_Signal *signal, ChartViewState *state, ChartHover *hover, Rect2F32 plot,
                       f64 full_x_start, f64 full_x_end, f64 full_y_start, f64 full_y_end, u32 x_bins, u32 y_bins,
                       u32 two_dimensional, u32 snap_to_index, f32 y_top) {
  ChartHover unused = {};
  if (!hover) hover = &unused;
  hover->valid = 0;
  UI_State *ui = UI_StateGet();
  if (!box || UI_BoxIsNil(box) || !state || !ui) return;
  u32 flags = signal ? signal->flags : 0;
  i16 wheel = signal ? signal->scroll_notches[1] : 0;
  b32 hot = (flags & UI_SignalFlag_Hot) != 0;
  b32 held = (flags & UI_SignalFlag_Held) != 0;

  PlotScale x_scale, y_scale;
  ChartView_Scales(state, plot, full_x_start, full_x_end, full_y_start, full_y_end, y_top, &x_scale, &y_scale);
  b32 usable = plot.x1 > plot.x0 + 4 && plot.y1 > plot.y0 + 4;
  ChartViewState before = *state;

  Vec2F32 pointer = ui->mouse;
  b32 inside = pointer.x >= plot.x0 && pointer.x < plot.x1 && pointer.y >= plot.y0 && pointer.y < plot.y1;
  if (usable && (flags & UI_SignalFlag_DoublePressed)) {
    state->x_zoomed = state->y_zoomed = 0;
    state->dragging = 0;
    state->mode = ChartDragMode_None;
  } else if (usable && held) {
    b32 began = (flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) != 0;
    if (began && inside) {
      ChartView_ResetDrag(state);
      state->drag_start[0] = state->drag_current[0] = pointer.x;
      state->drag_start[1] = state->drag_current[1] = pointer.y;
      state->dragging = 1;
    }
    if (state->dragging) {
      f32 sx = state->drag_start[0], sy = state->drag_start[1];
      f32 cx = ChartView_Clamp(pointer.x, plot.x0, plot.x1), cy = ChartView_Clamp(pointer.y, plot.y0, plot.y1);
      state->drag_current[0] = cx;
      state->drag_current[1] = cy;
      f32 dx = fabsf(cx - sx), dy = fabsf(cy - sy);
      f32 lock = state->axis_lock;
      f32 *sel = state->selection;
      if (dx < state->minimum_move && dy < state->minimum_move) {
        state->mode = ChartDragMode_None;
        sel[0] = sel[2] = sx, sel[1] = sel[3] = sy;
      } else if (dx >= lock || dy >= lock) {
        if (dx < lock) {
          state->mode = ChartDragMode_YBand;
          sel[0] = plot.x0, sel[2] = plot.x1, sel[1] = Min(sy, cy), sel[3] = Max(sy, cy);
        } else if (dy < lock) {
          state->mode = ChartDragMode_XBand;
          sel[0] = Min(sx, cx), sel[2] = Max(sx, cx), sel[1] = plot.y0, sel[3] = plot.y1;
        } else {
          state->mode = ChartDragMode_Box;
          sel[0] = Min(sx, cx), sel[2] = Max(sx, cx), sel[1] = Min(sy, cy), sel[3] = Max(sy, cy);
        }
      } else {
        state->mode = ChartDragMode_Moved;
        sel[0] = sel[2] = sx, sel[1] = sel[3] = sy;
      }
    }
  } else if (state->dragging) {
    // A plot that shrank below use while the button was held drops the selection: it was made
    // in a rectangle that is gone, and an unusable plot never zooms.
    u32 mode = state->mode;
    if (usable && (mode == ChartDragMode_XBand || mode == ChartDragMode_Box)) {
      Plot_DomainFromPixelSpan(&x_scale, state->selection[0], state->selection[2]);
      Plot_ClampDomain(&x_scale, full_x_start, full_x_end);
      ChartView_StoreX(state, &x_scale, full_x_start, full_x_end);
    }
    if (usable && (mode == ChartDragMode_YBand || mode == ChartDragMode_Box)) {
      Plot_DomainFromPixelSpan(&y_scale, state->selection[1], state->selection[3]);
      Plot_ClampDomain(&y_scale, full_y_start, full_y_end);
      ChartView_StoreY(state, &y_scale, full_y_start, full_y_end);
    }
    state->dragging = 0;
    state->mode = ChartDragMode_None;
  }
  if (usable && wheel != 0 && inside) {
    f64 factor = wheel > 0 ? CHART_WHEEL_FACTOR : 1.0 / CHART_WHEEL_FACTOR;
    Plot_ZoomAbout(&x_scale, pointer.x, factor, full_x_start, full_x_end);
    Plot_ZoomAbout(&y_scale, pointer.y, factor, full_y_start, full_y_end);
    ChartView_StoreX(state, &x_scale, full_x_start, full_x_end);
    ChartView_StoreY(state, &y_scale, full_y_start, full_y_end);
    ui->frame_requested = 1;
  }

  ChartView_Scales(state, plot, full_x_start, full_x_end, full_y_start, full_y_end, y_top, &x_scale, &y_scale);
  if (usable && hot && !state->dragging && inside) {
    f64 px = pointer.x, py = pointer.y;
    f64 x_value = x_scale.domain_start, y_value = y_scale.domain_start;
    if (plot.x1 != plot.x0) {
      x_value = (px - plot.x0) / ((f64)plot.x1 - plot.x0) * (x_scale.domain_end - x_scale.domain_start) +
                x_scale.domain_start;
    }
    if (y_top != plot.y1) {
      y_value =
          (py - plot.y1) / ((f64)y_top - plot.y1) * (y_scale.domain_end - y_scale.domain_start) + y_scale.domain_start;
    }
    if (!two_dimensional && x_bins != 0) {
      hover->valid = 1;
      hover->y_bin = 0;
      if (snap_to_index) {
        f64 nearest = floor(x_value + 0.5);
        // Compared before converting, so no value outside u32 (or NaN) reaches the conversion.
        hover->x_bin = !(nearest > 0) ? 0 : nearest >= (f64)(x_bins - 1) ? x_bins - 1 : (u32)nearest;
      } else {
        hover->x_bin = Plot_BinIndex(full_x_start, full_x_end, x_bins, x_value);
      }
    } else if (two_dimensional && x_bins != 0 && y_bins != 0 && full_x_end - full_x_start != 0 &&
               full_y_end - full_y_start != 0) {
      hover->valid = 1;
      hover->x_bin = Plot_BinIndex(full_x_start, full_x_end, x_bins, x_value);
      hover->y_bin = Plot_BinIndex(full_y_start, full_y_end, y_bins, y_value);
    }
  }

  // The frame shows what this call worked out; a further frame is asked for only when that
  // changed (the pointer moved to another bin, a drag moved, the plot moved in the last layout,
  // which the next frame's readout follows). A pointer resting on the chart asks for none, and
  // so does a slot just taken: more charts than slots take them every frame.
  u32 shown_hover[3] = {hover->valid, hover->x_bin, hover->y_bin};
  b32 plot_moved = state->last_valid && !MemoryMatch(&state->last_plot, &plot, sizeof(plot));
  b32 hover_changed = state->last_valid && !MemoryMatch(state->last_hover, shown_hover, sizeof(shown_hover));
  b32 drag_changed = state->dragging != before.dragging || state->mode != before.mode ||
                     !MemoryMatch(state->selection, before.selection, sizeof(state->selection)) ||
                     !MemoryMatch(state->drag_current, before.drag_current, sizeof(state->drag_current));
  b32 zoom_changed = state->x_zoomed != before.x_zoomed || state->y_zoomed != before.y_zoomed ||
                     state->x_start != before.x_start || state->x_end != before.x_end ||
                     state->y_start != before.y_start || state->y_end != before.y_end;
  if (plot_moved || hover_changed || drag_changed || zoom_changed) ui->frame_requested = 1;
  state->last_valid = 1;
  state->last_plot = plot;
  MemoryCopy(state->last_hover, shown_hover, sizeof(shown_hover));

  hover->x_zoomed = state->x_zoomed;
  hover->y_zoomed = state->y_zoomed;
  hover->x_start = state->x_zoomed ? state->x_start : full_x_start;
  hover->x_end = state->x_zoomed ? state->x_end : full_x_end;
  hover->y_start = state->y_zoomed ? state->y_start : full_y_start;
  hover->y_end = state->y_zoomed ? state->y_end : full_y_end;

  if (two_dimensional && hover->valid && !state->dragging && !held) {
    box->hover_cursor = OS_CursorKind_Hidden;
  } else if (hot || held || state->dragging) {
    box->hover_cursor = OS_CursorKind_Cross;
  } else {
    box->hover_cursor = OS_CursorKind_Arrow;
  }
}
