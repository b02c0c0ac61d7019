// The status bar's meter strip and the frame-time statistics it feeds.
#include <math.h>

#include "tw_draw/draw.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// Shows each meter as a column of seven dots lit from the bottom, and keeps running statistics of
// frame times. UI_StatusScenes takes one sample, builds the box, works out where the dots lie and
// handles a click on them, then hangs UI_StatusStripDraw on the box as its draw callback. Both get
// the strip's place from UI_StatusStripLayout and store it in ui->meter_area, so the clickable
// area and the dots follow the same rule. The sample's clock is called through a pointer, so it
// can be replaced.
u64 (*ui_frame_stats_now_us)(void) = OS_NowMicroseconds;

#define UI_STRIP_ROWS 7
#define UI_STRIP_METER_CAP 8

Rect2F32 UI_StatusStripLayout(Rect2F32 box, u32 meter_count, f32 *cell_out) {
  f32 w = box.x1 - box.x0, h = box.y1 - box.y0;
  // Written as a negated comparison so that NaN becomes 0 as well.
  if (!(w > 0)) w = 0;
  if (!(h > 0)) h = 0;
  u32 n = Min(meter_count, (u32)UI_STRIP_METER_CAP);
  // Cells are square: a 100 by 21 box with 4 meters gives min(25, 3) = 3, a strip 12 wide and 21
  // high, centred vertically.
  f32 s = (w > 1 && h > 1 && n > 0) ? Max(1.f, Min(w / (f32)n, h / UI_STRIP_ROWS)) : 1.f;
  if (cell_out) *cell_out = s;
  if (n == 0) return Rect2F32{};
  f32 y0 = box.y0 + (h - UI_STRIP_ROWS * s) / 2;
  return Rect2F32{box.x0, y0, box.x0 + n * s, y0 + UI_STRIP_ROWS * s};
}

void UI_MeterDotsLit(f32 fraction, u32 *lit_out, f32 *partial_out) {
  // NaN counts as empty.
  f32 f = fraction > 0 ? Min(fraction, 1.f) : 0;
  f32 v = UI_STRIP_ROWS * f;
  f32 lit = Min(Max(floorf(v), 0.f), (f32)UI_STRIP_ROWS);
  // A fraction of 0.5 gives v = 3.5: three lit dots and a fourth half filled. A full meter gives 7
  // and no partial dot.
  f32 partial = Min(Max(v - lit, 0.f), 1.f);
  *lit_out = (u32)lit;
  *partial_out = partial > 0.001f ? partial : 0;
}

static b32 UI_PointInArea(Rect2F32 r, Vec2F32 p) { return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1; }

// Ring of 256 entries: the value at the head, the head moves on, the count grows to the size.
static void UI_StatsRingPush(f32 *ring, u32 *head, u32 *count, f32 value) {
  // The wrap by mask works only while the ring size is a power of two.
  ring[*head] = value;
  *head = (*head + 1) & (UI_FRAME_STATS_RING - 1);
  if (*count < UI_FRAME_STATS_RING) *count += 1;
}

void UI_FrameStatsSample(f32 dt) {
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  UI_FrameStats *st = &ui->frame_stats;
  f32 t = Max(dt, ui->animation_dt);
  f32 meter_ms = ui->frame_meters.last_frame_ms;
  // The first sample seeds the averages, so they don't climb slowly from zero.
  if (st->sample_count == 0) {
    st->start_us = ui_frame_stats_now_us();
    st->smoothed = st->maximum = t;
    st->smoothed_meter_ms = meter_ms;
  }
  st->sample_count += 1;
  st->sampled_frame = ui->frame_index + 1;
  st->last = t;
  st->total += t;
  // With 10 smoothed, a sample of 20 moves the average to 10.8.
  st->smoothed = st->smoothed <= 0 ? t : 0.08f * t + 0.92f * st->smoothed;
  st->maximum = Max(st->maximum, t);
  UI_StatsRingPush(st->frame_time_ring, &st->ring_head, &st->ring_count, t);

  f32 m = Max(0.f, meter_ms);
  st->smoothed_meter_ms = st->smoothed_meter_ms <= 0 ? m : 0.08f * m + 0.92f * st->smoothed_meter_ms;
  UI_StatsRingPush(st->meter_time_ring, &st->meter_ring_head, &st->meter_ring_count, m);
}

void UI_StatusScenes(Str8 string, u32 graph) {
  (void)graph;
  UI_State *ui = UI_S();
  UI_FrameStatsSample(ui->dt);
  // The box fills its parent only if the caller set neither size for it.
  if (!ui->pref_width_stack.auto_pop && !ui->pref_height_stack.auto_pop) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  }
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_Clip, string);
  UI_Signal signal = UI_SignalFromBox(box);

  ui->meter_area = UI_StatusStripLayout(box->rect, ui->frame_meters.meter_count, 0);
  b32 over = UI_PointInArea(ui->meter_area, ui->mouse);
  if ((signal.flags & UI_SignalFlag_Hot) || over) box->hover_cursor = OS_CursorKind_Hand;
  if (over) {
    // A click elsewhere in the box does nothing; only the dots open the modal.
    if (UI_SignalClicked(&signal)) {
      if (UI_CtxMenuIsOpenOrFading()) UI_CtxMenuClose();
      UI_ModalOpenFrom(UI_GridMetersModalKey(), ui->meter_area);
    }
    ui->frame_requested = 1;
  }
  box->custom_draw = UI_StatusStripDraw;
  box->custom_draw_user = 0;
}

Vec4F32 UI_WMeterUnlitColor(u64 tag_key) {
  Vec4F32 surface = UI_ColorFromTagStringForKey(tag_key, Str8Lit("surface_0"));
  if (surface.w <= 0) return Vec4F32{0.08f, 0.09f, 0.11f, 1};
  return Vec4F32{surface.x * 0.55f, surface.y * 0.55f, surface.z * 0.55f, 1};
}

void UI_StatusStripDraw(UI_Box *box, void *user) {
  (void)user;
  UI_State *ui = UI_StateGet();
  Rect2F32 r = box->rect;
  if (!ui || r.x1 - r.x0 <= 1 || r.y1 - r.y0 <= 1) return;
  Vec4F32 unlit = UI_WMeterUnlitColor(box->tag_set_key);
  UI_FrameMeters *m = &ui->frame_meters;
  f32 s = 1;
  ui->meter_area = UI_StatusStripLayout(r, m->meter_count, &s);
  u32 n = Min(m->meter_count, (u32)UI_STRIP_METER_CAP);
  // A cell of 10 gives dots of 7.8, and 10.53 under the pointer.
  f32 d = Max(1.f, s - 0.22f * s);
  if (UI_PointInArea(ui->meter_area, ui->mouse)) d *= 1.35f;
  d = Max(d, 1.f);
  f32 y0 = ui->meter_area.y0;
  for (u32 i = 0; i < n; i += 1) {
    u32 lit = 0;
    f32 partial = 0;
    UI_MeterDotsLit(m->fraction[i], &lit, &partial);
    Vec4F32 color;
    UI_MeterRampColor(&color, m->color_level[i]);
    f32 cx = r.x0 + (i + 0.5f) * s;
    for (u32 row = 0; row < UI_STRIP_ROWS; row += 1) {
      f32 cy = y0 + (row + 0.5f) * s;
      Rect2F32 dot = {cx - d / 2, cy - d / 2, cx + d / 2, cy + d / 2};
      // Rows run downwards but levels count from the bottom: row 6 is level 0.
      u32 level = UI_STRIP_ROWS - 1 - row;
      if (level < lit) {
        DR_Rect(&dot, &color, 0, 0, 1);
      } else if (level == lit && partial > 0) {
        DR_Rect(&dot, &unlit, 0, 0, 1);
        // The coloured part rises from the dot's lower edge over the unlit dot, at least one pixel
        // high.
        Rect2F32 part = dot;
        part.y0 = dot.y1 - Max(1.f, partial * d);
        DR_Rect(&part, &color, 0, 0, 1);
      } else {
        DR_Rect(&dot, &unlit, 0, 0, 1);
      }
    }
  }
}
