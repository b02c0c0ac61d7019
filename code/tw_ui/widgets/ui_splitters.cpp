// The spacer, the splitter strip with its line and grip, and the two drivers that turn a drag
// of the strip into a pixel size or a pair of shares.
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

UI_Signal *UI_Spacer(UI_Signal *out, const UI_Size *size) {
  UI_Size s = size ? *size : UI_Size{};
  if (UI_WParentAxis() == UI_Axis_Y) UI_SetNextPrefHeight(s);
  else UI_SetNextPrefWidth(s);
  UI_Signal signal = {};
  signal.box = UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  *out = signal;
  return out;
}

// The grip glyphs: U+EABC across a vertical strip, U+EABB across a horizontal one.
static const Str8 ui_splitter_grip[2] = {Str8Lit("\xEE\xAA\xBC"), Str8Lit("\xEE\xAA\xBB")};

UI_Box *UI_Splitter(u32 axis, Str8 name, u32 interactive) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  axis = axis == UI_Axis_Y ? UI_Axis_Y : UI_Axis_X;
  UI_Size across = UI_Size{UI_SizeKind_Pixels, 5, 1};
  UI_Size along = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
  UI_Size full = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
  if (!ui->hover_cursor_stack.auto_pop) {
    UI_SetNextHoverCursor(axis == UI_Axis_Y ? OS_CursorKind_SizeNS : OS_CursorKind_SizeWE);
  }
  // The strip is always 5 pixels thick, whatever the caller set for the next box.
  if (axis == UI_Axis_X) {
    if (ui->pref_width_stack.auto_pop) UI_PopPrefWidth();
    UI_SetNextPrefWidth(across);
    if (!ui->pref_height_stack.auto_pop) UI_SetNextPrefHeight(along);
  } else {
    if (ui->pref_height_stack.auto_pop) UI_PopPrefHeight();
    UI_SetNextPrefHeight(across);
    if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(along);
  }
  UI_BoxFlags flags = UI_BoxFlag_AllowOverflowX | UI_BoxFlag_AllowOverflowY;
  if (interactive) flags |= UI_BoxFlags_Clickable;
  UI_Box *strip = UI_BoxFromString(flags, name);
  strip->hit_margin = 1.5f * s;

  UI_PushParent(strip);
  // The grip is placed from the strip's last rectangle, so it appears from the second frame. It
  // is built before the line so that it is drawn over it.
  f32 width = strip->rect.x1 - strip->rect.x0;
  f32 height = strip->rect.y1 - strip->rect.y0;
  if (width > 1 && height > 1 && s > 1) {
    UI_SetNextFixedX((width - s) / 2);
    UI_SetNextFixedY((height - s) / 2);
    UI_SetNextFixedWidth(s);
    UI_SetNextFixedHeight(s);
    UI_Box *grip = UI_BoxFromStringF(0, "##spl_grab_%S", name);
    UI_PushParent(grip);
    UI_PushTags(Str8Lit("weak text"));
    UI_SetNextPrefWidth(full);
    UI_SetNextPrefHeight(full);
    UI_SetNextFont(ui->icons.font);
    UI_SetNextTextAlignment(1);
    UI_SetNextTextAlignmentY(0);
    UI_Box *glyph = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(glyph, ui_splitter_grip[axis]);
    UI_PopTags();
    UI_PopParent();
  }
  // The line lies in the middle of the strip between two spacers that share what it leaves.
  UI_SetNextPrefWidth(full);
  UI_SetNextPrefHeight(full);
  if (axis == UI_Axis_X) UI_Row(Str8Zero());
  else UI_Column(Str8Zero());
  UI_Size flexible = UI_Size{UI_SizeKind_ParentFill, 0.5f, 0};
  UI_Size one = UI_Size{UI_SizeKind_Pixels, 1, 1};
  UI_Signal ignored = {};
  UI_PushPrefWidth(full);
  UI_PushPrefHeight(full);
  UI_Spacer(&ignored, &flexible);
  UI_SetNextPrefWidth(axis == UI_Axis_X ? one : full);
  UI_SetNextPrefHeight(axis == UI_Axis_X ? full : one);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_BoxFromStringF(UI_BoxFlag_DrawBackground, "##spl_line_%S", name);
  UI_Spacer(&ignored, &flexible);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopParent();

  UI_PopParent();
  return strip;
}

static f32 UI_SplitterDragDelta(u32 axis) {
  UI_State *ui = UI_S();
  Vec2F32 mouse = UI_MousePosition();
  return axis == UI_Axis_Y ? mouse.y - ui->drag_start.y : mouse.x - ui->drag_start.x;
}

// Escape during a drag ends it: the caller restores its values.
static b32 UI_SplitterDragCancelled(void) {
  UI_State *ui = UI_S();
  if (!UI_ConsumeKeyPress(UI_EventAction_Cancel)) return 0;
  ui->active_key[0] = 0;
  ui->hot_key = 0;
  return 1;
}

UI_Signal *UI_SplitterDragSize(UI_Signal *out, u32 axis, u32 from_far_side, f32 *size, f32 min, f32 max, Str8 name) {
  UI_Box *strip = UI_Splitter(axis, name, 1);
  *out = UI_SignalFromBox(strip);
  if (!size || !(out->flags & UI_SignalFlag_Held)) return out;
  if (out->flags & UI_SignalFlag_Pressed) {
    f32 start[2] = {*size, 0};
    UI_DragDataSet(Str8Make((u8 *)start, sizeof(start)));
  }
  f32 start = 0;
  MemoryCopy(&start, UI_DragDataGet(2 * sizeof(f32)).str, sizeof(start));
  f32 d = UI_SplitterDragDelta(axis);
  f32 candidate = from_far_side ? start - d : start + d;
  *size = candidate < min ? min : Min(max, candidate);
  if (UI_SplitterDragCancelled()) *size = start;
  return out;
}

UI_Signal *UI_SplitterDragPair(UI_Signal *out, u32 axis, f32 *a, f32 *b, f32 extent, f32 minimum, Str8 name) {
  UI_Box *strip = UI_Splitter(axis, name, 1);
  *out = UI_SignalFromBox(strip);
  if (!a || !b || !(out->flags & UI_SignalFlag_Held)) return out;
  if (out->flags & UI_SignalFlag_Pressed) {
    f32 pair[2] = {*a, *b};
    UI_DragDataSet(Str8Make((u8 *)pair, sizeof(pair)));
  }
  f32 start[2] = {};
  MemoryCopy(start, UI_DragDataGet(sizeof(start)).str, sizeof(start));
  f32 e = Max(1.f, extent);
  f32 m = Max(1.f, minimum) / e;
  f32 sum = start[0] + start[1];
  if (sum < 0.001f) sum = 1;
  if (2 * m > sum) m = sum / 2;
  UI_Box *parent = strip->parent;
  Vec2F32 mouse = UI_MousePosition();
  f32 near_edge = axis == UI_Axis_Y ? parent->rect.y0 : parent->rect.x0;
  f32 p = ((axis == UI_Axis_Y ? mouse.y : mouse.x) - near_edge) / e;
  *a = p < m ? m : Min(sum - m, p);
  *b = sum - *a;
  if (UI_SplitterDragCancelled()) {
    *a = start[0];
    *b = start[1];
  }
  return out;
}
