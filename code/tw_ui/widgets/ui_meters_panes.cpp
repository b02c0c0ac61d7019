// The status grid's widgets: its modal key, the titled pane frame and the meter listing with the
// frame-value graph. Everything shown is read from the frame meters of the UI state.
#include <math.h>

#include "tw_draw/draw.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// Lays out the meter listing and graph as boxes and paints the bars through draw callbacks.
// UI_GridMetersModal clamps the meter count to this cap and hands a row's index to the bar
// callback through the user pointer; the callbacks read the meters again when they draw. A graph
// bar is coloured by its time over budget, a meter bar by the level stored with the meter. Panes
// come as a begin and end pair, with the caller adding content in between.
#define UI_GRID_METER_CAP 8

UI_Key UI_GridMetersModalKey(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return 0;
  // The key is made on first use and kept in the UI state; without a state the result is 0.
  if (!ui->grid_meters_modal_key) ui->grid_meters_modal_key = UI_KeyFromString(0, Str8Lit("###ui_grid_meters_modal"));
  return ui->grid_meters_modal_key;
}

// Maps time over budget to a ramp position. Up to 0.8 it is 0, then it climbs to 0.33 at exactly
// 1, jumps to 0.66 just above and reaches 1 at 1.5. So 0.9 gives 0.165 and 1.25 gives 0.83.
f32 UI_FrameBudgetLevel(f32 ratio) {
  // Written as a negation so that a NaN ratio also gives 0.
  if (!(ratio > 0.8f)) return 0;
  if (ratio <= 1.0f) return (ratio - 0.8f) * 0.33f / 0.2f;
  return 0.66f + 0.34f * Min(Max(2 * (ratio - 1), 0.f), 1.f);
}

static UI_Size UI_MPx(f32 v) { return UI_Size{UI_SizeKind_Pixels, v, 1}; }
static UI_Size UI_MFill(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }

// A box holding text as it is, never parsed for key markers.
static UI_Box *UI_MText(UI_BoxFlags flags, Str8 text) {
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString | flags, 0);
  UI_BoxSetDisplayString(box, text);
  return box;
}

////////////////////////////////
// Panes

void UI_MetersPaneBegin(Str8 id, Str8 title) {
  // Returns with five parents open: pane, outer row, body, inner row and content. UI_MetersPaneEnd
  // must pop them, while the title row is closed in here. Ids have to differ between panes, as the
  // body and content keys are built from them.
  f32 f = UI_TopFontSize();
  Vec4F32 panel = UI_ColorFromTagString(Str8Lit("panel background"));
  panel.w = 1;
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_SetNextBackgroundColor(panel);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextCornerRadius(0.125f * f);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *pane = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder, id);
  UI_PushParent(pane);

  // These tags cover the title row alone and are popped before the divider.
  UI_PushTags(Str8Lit("lightest background"));
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MPx(2.2f * f));
  UI_Row(Str8Zero());
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_SetNextTextAlignment(0);
  UI_MText(UI_BoxFlag_NoEllipsis, title);
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_PopParent();
  UI_PopTags();

  UI_Divider(UI_MPx(1));
  UI_WGap(UI_Axis_Y, UI_MPx(0.5f * f));

  TempArena scratch = ScratchBegin(0, 0);
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_Row(Str8Zero());
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  // The clipping body sits between two sets of half-font gaps. With a font size of 16, content
  // starts 16 pixels from the pane's left edge, 8 outside the clip and 8 inside.
  UI_PushParent(UI_BoxFromString(UI_BoxFlag_Clip, PushStr8F(scratch.arena, "%S##_body", id)));
  UI_WGap(UI_Axis_Y, UI_MPx(0.5f * f));
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_Row(Str8Zero());
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_PushParent(UI_BoxFromString(0, PushStr8F(scratch.arena, "%S##_content", id)));
  ScratchEnd(scratch);
}

void UI_MetersPaneEnd(void) {
  // Adds the closing gap of a level before popping it, mirroring the opening gaps. The font size
  // should match the one at the pane's begin, or the margins become uneven.
  f32 f = UI_TopFontSize();
  UI_PopParent();  // content
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_PopParent();  // inner row
  UI_WGap(UI_Axis_Y, UI_MPx(0.5f * f));
  UI_PopParent();  // body
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_PopParent();  // outer row
  UI_WGap(UI_Axis_Y, UI_MPx(0.5f * f));
  UI_PopParent();  // pane
}

void UI_MetersPaneBlurb(Str8 text) {
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextTextAlignment(0);
  UI_MText(UI_BoxFlag_NoEllipsis, text);
}

////////////////////////////////
// Meter listing and graph

void UI_GridMetersModal(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  // Set before the empty check, so another frame is requested even while there are no meters to
  // list.
  ui->frame_requested = 1;
  UI_FrameMeters *m = &ui->frame_meters;
  u32 n = Min(m->meter_count, (u32)UI_GRID_METER_CAP);
  if (n == 0) return;
  f32 f = UI_TopFontSize();
  // Row height, and also the side of one bar cell, since the bar is 7 * r wide. At f = 16 that is
  // 21.6 pixels, with a bar of 151.2.
  f32 r = 1.35f * f;

  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_Row(Str8Zero());
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  TempArena scratch = ScratchBegin(0, 0);
  Vec4F32 soft = UI_ColorFromTagString(Str8Lit("soft text"));
  for (u32 i = 0; i < n; i += 1) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextPrefHeight(UI_MPx(r));
    UI_Row(Str8Zero());
    UI_PushTextAlignmentY(0);
    UI_WGap(UI_Axis_X, UI_MPx(0.25f * f));
    // The stored length is clamped to the text buffer's size less one, so a bad length cannot read
    // past the buffer.
    Str8 label = Str8Make((u8 *)m->label[i], Min(m->label_length[i], (u64)UI_FRAME_METER_TEXT_CAP - 1));
    Str8 value = Str8Make((u8 *)m->value[i], Min(m->value_length[i], (u64)UI_FRAME_METER_TEXT_CAP - 1));
    UI_SetNextPrefWidth(UI_MPx(9.5f * f));
    UI_SetNextPrefHeight(UI_MFill());
    UI_SetNextTextAlignment(0);
    UI_MText(UI_BoxFlag_NoEllipsis | UI_BoxFlag_Clip, label.size ? label : Str8Lit("Metric"));
    UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
    UI_SetNextPrefWidth(UI_MPx(7 * r));
    UI_SetNextPrefHeight(UI_MPx(r));
    UI_Box *bar = UI_BoxFromString(UI_BoxFlag_Clip, PushStr8F(scratch.arena, "##grid_meters_modal_side_%u", i));
    bar->custom_draw = UI_GridMeterBarDraw;
    // The row index travels inside the pointer itself, so there is nothing to allocate or keep
    // alive for the callback.
    bar->custom_draw_user = (void *)(uintptr_t)i;
    UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
    UI_SetNextPrefWidth(UI_MPx(14 * f));
    UI_SetNextPrefHeight(UI_MFill());
    UI_SetNextTextAlignment(2);
    UI_SetNextTextColor(soft);
    UI_MText(UI_BoxFlag_NoEllipsis | UI_BoxFlag_Clip, value.size ? value : Str8Lit("\xE2\x80\x94"));
    UI_WGap(UI_Axis_X, UI_MPx(0.25f * f));
    UI_PopTextAlignmentY();
    UI_PopParent();
  }
  ScratchEnd(scratch);
  UI_PopParent();  // column
  UI_WGap(UI_Axis_X, UI_MPx(0.5f * f));
  UI_SetNextPrefWidth(UI_MFill());
  UI_SetNextPrefHeight(UI_MFill());
  UI_Box *graph = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_Clip, Str8Lit("##grid_meters_modal_hist"));
  graph->custom_draw = UI_GridFrameGraphDraw;
  graph->custom_draw_user = 0;
  UI_PopParent();  // row
}

void UI_GridMeterBarDraw(UI_Box *box, void *user) {
  UI_State *ui = UI_StateGet();
  u32 i = (u32)(uintptr_t)user;
  // The index is checked again because the meter count is read afresh here and may have shrunk
  // since the row was built.
  if (!ui || i >= ui->frame_meters.meter_count || i >= UI_GRID_METER_CAP) return;
  Rect2F32 r = box->rect;
  f32 width = r.x1 - r.x0, height = r.y1 - r.y0;
  if (width <= 1 || height <= 1) return;
  f32 c = width / 7;
  if (c < 1) return;
  // A dot fills 78 percent of its cell: for c = 21.6 it is about 16.8 wide with a margin of 2.4 on
  // either side.
  f32 s = Max(1.f, 0.78f * c);
  Vec4F32 unlit = UI_WMeterUnlitColor(box->tag_set_key);
  Vec4F32 color;
  UI_MeterRampColor(&color, ui->frame_meters.color_level[i]);
  u32 lit = 0;
  f32 partial = 0;
  UI_MeterDotsLit(ui->frame_meters.fraction[i], &lit, &partial);
  f32 top = r.y0 + (height - c) / 2 + (c - s) / 2;
  for (u32 j = 0; j < 7; j += 1) {
    f32 left = r.x0 + j * c + (c - s) / 2;
    Rect2F32 cell = {left, top, left + s, top + s};
    if (j < lit) {
      DR_Rect(&cell, &color, 0, 0, 0);
    } else if (j == lit && partial > 0) {
      DR_Rect(&cell, &unlit, 0, 0, 0);
      Rect2F32 part = cell;
      // A partial dot is painted over an unlit one and is at least one pixel wide, so a tiny
      // fraction still shows.
      part.x1 = cell.x0 + Max(1.f, partial * s);
      DR_Rect(&part, &color, 0, 0, 0);
    } else {
      DR_Rect(&cell, &unlit, 0, 0, 0);
    }
  }
}

void UI_GridFrameGraphDraw(UI_Box *box, void *user) {
  (void)user;
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  UI_FrameMeters *m = &ui->frame_meters;
  Rect2F32 r = box->rect;
  u32 n = Min(m->ring_count, (u32)UI_FRAME_METER_RING);
  if (n < 2 || r.x1 - r.x0 <= 2 || r.y1 - r.y0 <= 2) return;
  // A missing or near-zero budget falls back to one frame at 60 Hz, which also keeps the divisions
  // below away from zero.
  f32 budget = m->graph_budget_ms < 0.001f ? 16.666666f : m->graph_budget_ms;
  f32 x0 = floorf(r.x0), x1 = floorf(r.x1), y1 = floorf(r.y1);
  f32 W = Max(1.f, x1 - x0), H = r.y1 - r.y0;
  for (u32 i = 0; i < n; i += 1) {
    // Walks the last n samples, ending at the slot before ring_head. Adding the ring size first
    // keeps the unsigned sum from wrapping: with a ring of 8, head 2 and n = 5 the slots are 5, 6,
    // 7, 0, 1.
    u32 index = (m->ring_head + UI_FRAME_METER_RING - n + i) % UI_FRAME_METER_RING;
    f32 value = Max(0.f, m->frame_time_ring[index]);
    // A bar's right edge uses the same formula as the next bar's left edge, so rounding leaves no
    // gaps. With more samples than pixels some bars come out with no width and are skipped.
    f32 c0 = floorf(x0 + i * W / n), c1 = floorf(x0 + (i + 1) * W / n);
    if (c1 <= c0) continue;
    // Full height stands for 1.5 budgets. With H = 90, a frame exactly on budget is 60 pixels
    // tall, and one at 1.5 budgets or more fills the graph.
    f32 h = Min(value / (1.5f * budget) * H, H);
    if (h < 0.5f) continue;
    Rect2F32 bar = {c0, floorf(y1 - h), c1, y1};
    Vec4F32 color;
    UI_MeterRampColor(&color, UI_FrameBudgetLevel(value / budget));
    DR_Rect(&bar, &color, 0, 0, 0);
  }
  Vec4F32 line = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("border"));
  if (line.w <= 0) line = Vec4F32{0.45f, 0.47f, 0.5f, 1};
  line.w = 1;
  // Same scale as the bars, so a frame on budget reaches this line. It is drawn after them to stay
  // visible on top, and the clamp keeps it inside the box.
  f32 y = floorf(r.y1 - H / 1.5f);
  y = Min(Max(y, r.y0), r.y1 - 1);
  Rect2F32 budget_line = {x0, y, x1, y + 1};
  DR_Rect(&budget_line, &line, 0, 0, 0);
}
