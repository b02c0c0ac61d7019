// The scroll bar: a bordered bar with an arrow button at each end and a track whose thumb shows
// the visible share of the range; the thumb drags the position, arrows and the wheel step it,
// a held track click pages with the UI's auto-repeat.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// The drag data while the thumb is held.
struct UI_ScrollDrag {
  UI_ScrollPosition start;
  f32 free_length;  // track length less thumb length, at least 1
};

// Parts that fill what their fixed siblings leave are 100 % of the parent and yield to them
// when the layout shrinks; their own children then take parts of the final length.
static UI_Size UI_ScrollFull(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }

static void UI_ScrollSetNextSize(u32 axis, UI_Size along, UI_Size across) {
  UI_SetNextPrefWidth(axis == UI_Axis_X ? along : across);
  UI_SetNextPrefHeight(axis == UI_Axis_X ? across : along);
}

void UI_ScrollArrow(u32 axis, f32 thickness, f32 length, u32 icon, Str8 id, UI_Signal *out) {
  UI_State *ui = UI_S();
  UI_ScrollSetNextSize(axis, UI_Size{UI_SizeKind_Pixels, length, 1}, UI_ScrollFull());
  UI_SetNextFont(ui->icons.font);
  UI_SetNextFontSize(floorf(Min(1.3f * thickness, 16.f)));
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextCornerRadius(0);
  UI_SetNextEdgeSoftness(0);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("surface_1")));
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_Box *box = UI_BoxFromString(
      UI_BoxFlags_Clickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawText, id);
  UI_BoxSetDisplayString(box, icon < UI_ICON_SLOT_COUNT ? ui->icons.glyphs[icon] : Str8Zero());
  *out = UI_SignalFromBox(box);
}

static b32 UI_ScrollPressed(UI_Signal s) {
  return (s.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) != 0;
}

UI_ScrollPosition *UI_ScrollArea(UI_ScrollPosition *out, u32 axis, UI_Size size, const UI_ScrollPosition *in,
                                 const Rng1S64 *range, i64 page, UI_ScrollResult *result) {
  UI_State *ui = UI_S();
  axis = axis == UI_Axis_Y ? UI_Axis_Y : UI_Axis_X;
  *out = in ? *in : UI_ScrollPosition{};
  if (result) *result = UI_ScrollResult{};
  Rng1S64 r = range ? *range : Rng1S64{0, 0};
  f32 s = UI_TopFontSize();
  f32 t = 1.25f * s;
  i32 axis_id = (i32)axis;

  UI_PushTags(Str8Lit("scroll_bar"));
  // Across the axis the caller's size; along it the parent's length unless the caller set one.
  if (axis == UI_Axis_X) {
    UI_SetNextPrefHeight(size);
    if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_ScrollFull());
  } else {
    UI_SetNextPrefWidth(size);
    if (!ui->pref_height_stack.auto_pop) UI_SetNextPrefHeight(UI_ScrollFull());
  }
  UI_SetNextChildLayoutAxis(axis);
  UI_SetNextCornerRadius(0);
  UI_SetNextEdgeSoftness(0);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("surface_0")));
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  if (r.max <= r.min) {
    UI_BoxFromStringF(0, "##_scroll_bar_%i", axis_id);
    UI_PopTags();
    return out;
  }
  UI_Box *bar =
      UI_BoxFromStringF(UI_BoxFlag_Scroll | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_Clip,
                        "##_scroll_bar_%i", axis_id);
  i64 count = Max((i64)1, r.max - r.min);
  i64 page_units = Max((i64)1, page);
  out->index = Min(Max(out->index, r.min), r.max);

  // The parts sit 1 pixel inside the border on every side.
  UI_Size one = UI_Size{UI_SizeKind_Pixels, 1, 1};
  UI_Signal ignored = {};
  UI_PushParent(bar);
  UI_Spacer(&ignored, &one);
  UI_ScrollSetNextSize(axis, UI_ScrollFull(), UI_ScrollFull());
  UI_SetNextChildLayoutAxis(1 - axis);
  UI_Box *inset = UI_BoxFromStringF(0, "##_scroll_inset_%i", axis_id);
  UI_PushParent(inset);
  UI_Spacer(&ignored, &one);
  UI_ScrollSetNextSize(axis, UI_ScrollFull(), UI_ScrollFull());
  UI_SetNextChildLayoutAxis(axis);
  UI_Box *inner = UI_BoxFromStringF(0, "##_scroll_inner_%i", axis_id);
  UI_PushParent(inner);

  f32 arrow_length = floorf(Max(1.f, t - 2));
  TempArena scratch = ScratchBegin(0, 0);
  UI_Signal before_arrow = {}, after_arrow = {};
  UI_ScrollArrow(axis, t, arrow_length, axis == UI_Axis_X ? 7 : 8,
                 PushStr8F(scratch.arena, "##_scroll_arrow_before_%i", axis_id), &before_arrow);

  // Track: the shares before the thumb, of the thumb, and after it.
  f32 visible = (f32)page_units / (f32)(count + page_units);
  f32 thumb_share = visible < 0.05f ? 0.05f : Min(1.f, visible);
  f32 before_share = (f32)(out->index - r.min) / (f32)count * (1 - thumb_share);
  f32 after_share = Max(0.f, 1 - before_share - thumb_share);
  UI_ScrollSetNextSize(axis, UI_ScrollFull(), UI_ScrollFull());
  UI_SetNextChildLayoutAxis(axis);
  UI_Box *track = UI_BoxFromStringF(0, "##_scroll_area_%i", axis_id);
  UI_PushParent(track);
  UI_ScrollSetNextSize(axis, UI_Size{UI_SizeKind_ParentPercent, before_share, 0}, UI_ScrollFull());
  UI_Box *before_track = UI_BoxFromStringF(UI_BoxFlags_Clickable, "##scroll_area_before_%i", axis_id);
  UI_ScrollSetNextSize(axis, UI_Size{UI_SizeKind_ParentPercent, thumb_share, 0}, UI_ScrollFull());
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextCornerRadius(0);
  UI_SetNextEdgeSoftness(0);
  UI_Box *thumb = UI_BoxFromStringF(
      UI_BoxFlags_Clickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects,
      "##_scroller_%i", axis_id);
  UI_ScrollSetNextSize(axis, UI_Size{UI_SizeKind_ParentPercent, after_share, 0}, UI_ScrollFull());
  UI_Box *after_track = UI_BoxFromStringF(UI_BoxFlags_Clickable, "##scroll_area_after_%i", axis_id);
  UI_PopParent();

  UI_ScrollArrow(axis, t, arrow_length, axis == UI_Axis_X ? 5 : 6,
                 PushStr8F(scratch.arena, "##_scroll_arrow_after_%i", axis_id), &after_arrow);
  ScratchEnd(scratch);
  UI_PopParent();  // inner
  UI_Spacer(&ignored, &one);
  UI_PopParent();  // inset
  UI_Spacer(&ignored, &one);
  UI_PopParent();  // bar

  // Thumb drag: the position follows the pointer's travel over the free track length.
  UI_Signal thumb_signal = UI_SignalFromBox(thumb);
  b32 dragging = (thumb_signal.flags & UI_SignalFlag_Held) != 0;
  if (thumb_signal.flags & UI_SignalFlag_Pressed) {
    f32 track_length = axis == UI_Axis_X ? track->rect.x1 - track->rect.x0 : track->rect.y1 - track->rect.y0;
    f32 thumb_length = axis == UI_Axis_X ? thumb->rect.x1 - thumb->rect.x0 : thumb->rect.y1 - thumb->rect.y0;
    UI_ScrollDrag drag = {*out, Max(1.f, floorf(track_length) - floorf(thumb_length))};
    UI_DragDataSet(Str8Make((u8 *)&drag, sizeof(drag)));
  }
  if (dragging) {
    UI_ScrollDrag drag = {};
    MemoryCopy(&drag, UI_DragDataGet(sizeof(drag)).str, sizeof(drag));
    Vec2F32 mouse = UI_MousePosition();
    f32 d = axis == UI_Axis_X ? mouse.x - ui->drag_start.x : mouse.y - ui->drag_start.y;
    f64 p = (f64)r.min + (f64)(drag.start.index - r.min) + drag.start.fraction + d / drag.free_length * (f64)count;
    p = Min(Max(p, (f64)r.min), (f64)r.max);
    f64 whole = floor(p);
    out->index = Min(Max((i64)whole, r.min), r.max);
    out->fraction = (f32)(p - whole);
  }

  // Steps and pages: the index moves, the fraction moves back, so the shown position stays.
  UI_Signal bar_signal = UI_SignalFromBox(bar);
  i32 steps =
      (i32)UI_ScrollPressed(after_arrow) - (i32)UI_ScrollPressed(before_arrow) + bar_signal.scroll_notches[axis];
  i32 pages =
      (i32)UI_SignalRepeat(UI_SignalFromBox(after_track)) - (i32)UI_SignalRepeat(UI_SignalFromBox(before_track));
  i64 change = page_units * pages + steps;
  if (change != 0) {
    i64 old_index = out->index;
    i64 new_index = old_index + change;
    new_index = Min(Max(new_index, r.min), r.max);
    out->fraction += (f32)(old_index - new_index);
    out->index = new_index;
  }
  if (result) {
    result->steps = steps;
    result->pages = pages;
    result->held_direction =
        (after_arrow.flags & UI_SignalFlag_Held) ? 1 : ((before_arrow.flags & UI_SignalFlag_Held) ? -1 : 0);
    result->dragging = dragging ? 1 : 0;
  }
  UI_PopTags();
  return out;
}
