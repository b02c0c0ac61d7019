// Chart view state: a cache of 8 zoom-and-drag records keyed by chart box, and the per-frame input
// handler that turns a chart box's signal into wheel zoom, band and box selections, a double-click
// reset, the hovered bin and the box's cursor.
#pragma once

#include "apps/orlet/workspace/widgets/plot_scale.h"
#include "tw_ui/ui_events.h"

#define CHART_VIEW_SLOTS 8

enum ChartDragMode : u32 {
  ChartDragMode_None = 0,
  ChartDragMode_Moved = 1,  // moved, but less than the axis lock on both axes
  ChartDragMode_XBand = 2,
  ChartDragMode_YBand = 3,
  ChartDragMode_Box = 4,
};

// One slot of the cache: a chart's zoom and drag, kept between frames.
struct ChartViewState {
  u64 key;  // 0 marks an empty slot
  u64 last_use;
  u64 image_serial;  // the image the zoom belongs to
  u32 x_zoomed;
  u32 y_zoomed;
  f64 x_start, x_end;
  f64 y_start, y_end;
  // What the last frame's call worked from and gave: a change asks for a frame, a repeat none.
  u32 last_valid;  // 0 in a slot just taken: it has shown nothing yet
  Rect2F32 last_plot;
  u32 last_hover[3];  // valid, x_bin, y_bin
  // The drag block, from here to the end: what the drag overlay draws.
  f32 minimum_move;  // pixels before a drag counts
  f32 axis_lock;     // pixels within which a drag stays on one axis
  u32 dragging;
  f32 drag_start[2];
  f32 drag_current[2];  // clamped to the plot
  u32 mode;             // ChartDragMode
  f32 selection[4];     // x0, y0, x1, y1 in pixels
};

struct ChartViewCache {
  ChartViewState slots[CHART_VIEW_SLOTS];
  u64 use_counter;
};
extern ChartViewCache chart_view_cache;

// What the plot draws this frame: the hovered bin, and the domains (the zoomed ones where an axis
// is zoomed, else the full ones as passed in).
struct ChartHover {
  u32 valid;
  u32 x_bin;
  u32 y_bin;
  u32 x_zoomed;
  u32 y_zoomed;
  f64 x_start, x_end;
  f64 y_start, y_end;
};

// The slot of a chart box's key: found and refreshed, else the first empty slot or the least
// recently used one, reset. Key 0 finds an empty slot unchanged.
ChartViewState *ChartView_StateForKey(UI_Key key);
// A new image opens unzoomed: when the serial differs, it is stored and zoom and drag are cleared.
void ChartView_MatchImage(ChartViewState *state, u64 image_serial);
// Once per chart per frame. plot is the plot rectangle in pixels; the y range runs from its
// bottom to y_top. Bins are taken over the full domains, so zoom changes which bins are seen, not
// how values are binned.
void Chart_HandleInput(UI_Box *box, const UI_Signal *signal, ChartViewState *state, ChartHover *hover, Rect2F32 plot,
                       f64 full_x_start, f64 full_x_end, f64 full_y_start, f64 full_y_end, u32 x_bins, u32 y_bins,
                       u32 two_dimensional, u32 snap_to_index, f32 y_top);
