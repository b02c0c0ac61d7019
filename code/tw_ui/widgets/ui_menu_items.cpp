// Context-menu rows: command rows with icon and hotkey cap, submenu and back rows, separators,
// the rows' hover fill, hotkey cap groups with their dividers, and the meter colour ramp.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// Builds menu rows as small trees of UI boxes and reports clicks through signals that the caller
// provides. A row function opens the shared row box, adds glyph, text and gap boxes while that box
// is the parent, closes it, and then reads its signal. Hotkey caps follow the same open, add,
// close order inside a group, and a counter in the UI state tells a cap whether a spacer must go
// before it. The hover fill and the dividers hang on boxes as draw callbacks that work from box
// rectangles.
static Str8 UI_WDisplayPart(Str8 label) {
  u64 at = Str8FindNeedle(label, 0, Str8Lit("##"), 0);
  return Str8Prefix(label, at);
}

// Takes the fill strength from the box's hot_t, but a row under the mouse gets at least 0.85 at
// once, so the highlight does not wait for hot_t to rise. A disabled row returns before anything
// is drawn.
void UI_MenuItemDrawHover(UI_Box *box, void *user) {
  (void)user;
  if (box->flags & UI_BoxFlag_Disabled) return;
  UI_State *ui = UI_S();
  f32 t = box->hot_t;
  Vec2F32 m = ui->mouse;
  Rect2F32 r = box->rect;
  // The test is half-open, so a mouse on the edge shared by two rows lights one of them, not both.
  if (m.x >= r.x0 && m.x < r.x1 && m.y >= r.y0 && m.y < r.y1) t = Max(t, 0.85f);
  if (t <= 0.001f) return;
  Vec4F32 color = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("context menu hover"));
  // Alpha 0 counts as no colour: the lookup moves from the row's own tags to the current ones,
  // then to the plain hover colour, and gives up if that is empty too.
  if (color.w == 0) color = UI_ColorFromTagString(Str8Lit("context menu hover"));
  if (color.w == 0) color = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("hover"));
  if (color.w == 0) return;
  // At t = 0.85 an opaque theme colour ends up with alpha 0.187.
  color.w *= t * 0.22f;
  UI_WRectRadii(r, color, box->corner_radii, 1);
}

// The row box both row kinds share, pushed as parent with its content defaults.
static UI_Box *UI_MenuRowBegin(Str8 label, b32 greyed) {
  // Leaves the row as parent and three style stacks pushed, so a call must be matched by
  // UI_MenuRowEnd. The SetNext values go to the next box made and therefore have to stand before
  // UI_BoxFromString.
  f32 s = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextCornerRadius(0.125f * s);
  UI_SetNextHoverCursor(greyed ? OS_CursorKind_NotAllowed : OS_CursorKind_Hand);
  UI_BoxFlags flags = UI_BoxFlags_Clickable;
  if (greyed) flags |= UI_BoxFlag_Disabled;
  UI_Box *row = UI_BoxFromString(flags, label);
  row->custom_draw = UI_MenuItemDrawHover;
  row->custom_draw_user = 0;
  row->custom_draw_order = 1;
  UI_PushParent(row);
  UI_PushTextAlignment(0);
  // Pushed after the row box exists, so the full-parent height applies to the row's children and
  // not to the row.
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushTextPadding(0);
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.6f * s, 1});
  return row;
}

// The closing gap must be added while the row is still the parent. The pops then undo the pushes
// of UI_MenuRowBegin in reverse order.
static void UI_MenuRowEnd(void) {
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.6f * UI_TopFontSize(), 1});
  UI_PopTextPadding();
  UI_PopPrefHeight();
  UI_PopTextAlignment();
  UI_PopParent();
}

// The icon font is set for the next box alone, so the label after it keeps the normal font. The
// fixed width keeps labels aligned whatever the glyph's own width.
static void UI_MenuGlyph(Str8 glyph, f32 width) {
  UI_SetNextFont(UI_S()->icons.font);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, width, 1});
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(box, glyph);
}

static void UI_MenuText(Str8 text) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(box, text);
}

static void UI_MenuFill(void) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_BoxFromString(UI_BoxFlag_LayoutOnly, Str8Lit("##menu_item_fill"));
}

UI_Signal *UI_MenuItemHotkey(UI_Signal *out, u32 icon, Str8 hotkey, Str8 label) {
  return UI_MenuItemHotkeyEnabled(out, 1, icon, hotkey, label);
}

// Builds the whole row first and reads its signal last, then closes the menu on a click. The
// result is written through out, which must not be null.
UI_Signal *UI_MenuItemHotkeyEnabled(UI_Signal *out, b32 enabled, u32 icon, Str8 hotkey, Str8 label) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  Str8 display = UI_WDisplayPart(label);
  UI_Box *row = UI_MenuRowBegin(label, !enabled);
  // Icon 0 or an index past the table adds neither glyph nor gap, so the label starts at the row's
  // left padding.
  if (icon != 0 && icon < UI_ICON_SLOT_COUNT) {
    UI_MenuGlyph(ui->icons.glyphs[icon], s);
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.25f * s, 1});
  }
  UI_MenuText(display);
  if (hotkey.size) {
    UI_MenuFill();
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
    Vec4F32 text = UI_ColorFromTagString(Str8Lit("text"));
    text.w = 0.75f;
    Vec4F32 cap = UI_ColorFromTagString(Str8Lit("lighter background"));
    if (cap.w == 0) cap = UI_ColorFromTagString(Str8Lit("border"));
    cap.w = 1;
    TempArena scratch = ScratchBegin(0, 0);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    // The key takes in the whole label with its part after "##", so two rows that show the same
    // text can still have separate hotkey boxes.
    UI_Box *slot = UI_BoxFromString(0, PushStr8F(scratch.arena, "##menu_hotkey_slot_%S", label));
    UI_PushParent(slot);
    UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    // Must be pushed before the group begins, since group and cap size themselves from the top
    // font size: at s = 20 the cap text is 14.4 and the corner radius 1.8.
    UI_PushFontSize(0.72f * s);
    UI_PushTextColor(text);
    UI_PushBackgroundColor(cap);
    UI_MenuHotkeyGroupBegin(PushStr8F(scratch.arena, "##menu_hotkey_group_%S", label));
    // The cap's own signal is dropped; the result handed to the caller is read from the row box.
    UI_Signal cap_signal = {};
    UI_HotkeyCap(&cap_signal, 0, PushStr8F(scratch.arena, "%S##menu_hotkey", hotkey));
    UI_MenuHotkeyGroupEnd();
    UI_PopBackgroundColor();
    UI_PopTextColor();
    UI_PopFontSize();
    UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_PopParent();
    ScratchEnd(scratch);
  }
  UI_MenuRowEnd();
  *out = UI_SignalFromBox(row);
  // A greyed row still takes its press, so that nothing under the menu gets it, but it does
  // nothing and the menu stays open.
  if (!enabled) out->flags &= ~UI_SIGNAL_CLICKED_MASK;
  // Tested after the mask above, so a press on a greyed row cannot close the menu.
  if (UI_SignalClicked(out)) UI_CtxMenuClose();
  return out;
}

// A back row has its glyph before the label, a submenu row after it. Unlike a command row it does
// not close the menu on a click; the caller acts on the signal.
UI_Signal *UI_SubmenuItem(UI_Signal *out, Str8 label, u32 back) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  UI_Box *row = UI_MenuRowBegin(label, 0);
  if (back) {
    UI_MenuGlyph(ui->icons.glyphs[3], s);
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.35f * s, 1});
  }
  UI_MenuText(UI_WDisplayPart(label));
  UI_MenuFill();
  if (!back) {
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
    UI_MenuGlyph(ui->icons.glyphs[1], s);
  }
  UI_MenuRowEnd();
  *out = UI_SignalFromBox(row);
  return out;
}

void UI_MenuSeparator(void) {
  f32 s = UI_TopFontSize();
  // The gaps run along the parent's axis. In a column with s = 20 the separator takes 6 + 1 + 6 =
  // 13 pixels.
  u32 axis = UI_WParentAxis();
  UI_WGap(axis, UI_Size{UI_SizeKind_Pixels, 0.3f * s, 1});
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("border"));
  if (color.w == 0) {
    color = UI_ColorFromTagString(Str8Lit("text"));
    color.w = 0.25f;
  }
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 1, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, s, 0});
  UI_SetNextBackgroundColor(color);
  UI_BoxFromKey(UI_BoxFlag_DrawBackground, 0);
  UI_WGap(axis, UI_Size{UI_SizeKind_Pixels, 0.3f * s, 1});
}

UI_Box *UI_MenuHotkeyGroupBegin(Str8 string) {
  f32 s = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextCornerRadius(0.125f * s);
  UI_Box *group = UI_BoxFromString(UI_BoxFlag_DrawBorder, string);
  UI_PushParent(group);
  // The count restarts here so that the first cap of a group gets no spacer. It is one counter for
  // the whole UI state, so a group opened inside another would reset the outer one's count.
  UI_S()->hotkey_cap_count = 0;
  return group;
}

// Squares off the caps, then rounds the outer corners of the first and last one. A lone cap is
// both first and last and gets four round corners. The font size must be the one used at the
// group's begin, or the radii differ from the border's.
void UI_MenuHotkeyGroupEnd(void) {
  UI_Box *group = UI_PopParent();
  f32 r = 0.125f * UI_TopFontSize();
  UI_Box *first = &UI_NilBox, *last = &UI_NilBox;
  for (UI_Box *c = group->first; !UI_BoxIsNil(c); c = c->next) {
    // Spacers are not clickable, so this skips them.
    if (!(c->flags & UI_BoxFlags_Clickable)) continue;
    for (u32 i = 0; i < 4; i += 1) c->corner_radii[i] = 0;
    if (UI_BoxIsNil(first)) first = c;
    last = c;
  }
  if (UI_BoxIsNil(first)) return;
  first->corner_radii[0] = first->corner_radii[1] = r;
  last->corner_radii[2] = last->corner_radii[3] = r;
  // One cap carries the callback for the whole group; it reaches the others through its parent.
  // This replaces a custom draw already set on that cap.
  first->custom_draw = UI_MenuHotkeyGroupDividers;
  first->custom_draw_user = 0;
}

UI_Signal *UI_HotkeyCap(UI_Signal *out, const UI_ButtonParams *params, Str8 string) {
  UI_State *ui = UI_S();
  UI_ButtonParams p = params ? *params : UI_ButtonParams{};
  f32 s = UI_TopFontSize();
  // From the second cap on, a one-pixel spacer goes in first, leaving room for the divider line.
  if (ui->hotkey_cap_count > 0) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 1, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 1, 1});
    UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  }
  UI_PushTextPadding(0.2f * s);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextTextAlignment(1);
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextCornerRadius(0);
  UI_BoxFlags flags = UI_BoxFlags_Clickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawHotEffects |
                      UI_BoxFlag_DrawActiveEffects;
  if (p.disabled) flags |= UI_BoxFlag_Disabled;
  UI_Box *cap = &UI_NilBox;
  if (p.icon == 0 || p.icon >= UI_ICON_SLOT_COUNT) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.35f * s, 1});
    cap = UI_BoxFromString(flags | UI_BoxFlag_DrawText, string);
  } else {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    // Made without the text flag, because the glyph and the label become child boxes of their own.
    cap = UI_BoxFromString(flags, string);
    Str8 display = UI_BoxDisplayString(cap);
    UI_PushParent(cap);
    UI_PushTextAlignment(1);
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.2f * s, 1});
    UI_SetNextFont(ui->icons.font);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_BoxSetDisplayString(UI_BoxFromKey(UI_BoxFlag_DrawText, 0), ui->icons.glyphs[p.icon]);
    // A string with nothing to display gives an icon-only cap, without the gap for a label.
    if (display.size) {
      UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.35f * s, 1});
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
      UI_BoxSetDisplayString(UI_BoxFromKey(UI_BoxFlag_DrawText, 0), display);
    }
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.2f * s, 1});
    UI_PopTextAlignment();
    UI_PopParent();
  }
  UI_PopPrefHeight();
  UI_PopTextPadding();
  cap->text_padding = 0.2f * s;
  cap->pref_size[UI_Axis_Y] = UI_Size{UI_SizeKind_TextContent, 0, 1};
  ui->hotkey_cap_count += 1;
  *out = UI_SignalFromBox(cap);
  return out;
}

void UI_MenuHotkeyGroupDividers(UI_Box *box, void *user) {
  (void)user;
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("text"));
  color.w *= 0.45f;
  UI_Box *prev = &UI_NilBox;
  for (UI_Box *c = box->parent->first; !UI_BoxIsNil(c); c = c->next) {
    if (!(c->flags & UI_BoxFlags_Clickable)) continue;
    if (!UI_BoxIsNil(prev)) {
      // The line falls on the spacer after the previous cap: a right edge at 40.6 gives a line
      // from 40 to 41, as tall as both caps together.
      f32 x = floorf(prev->rect.x1);
      Rect2F32 line = {x, Min(prev->rect.y0, c->rect.y0), x + 1, Max(prev->rect.y1, c->rect.y1)};
      DR_Rect(&line, &color, 0, 0, 0);
    }
    prev = c;
  }
}

Vec4F32 *UI_MeterRampColor(Vec4F32 *out, f32 t) {
  static const Str8 names[4] = {Str8Lit("green"), Str8Lit("yellow"), Str8Lit("orange"), Str8Lit("red")};
  static const Vec4F32 fixed[4] = {
      {0.55f, 0.75f, 0.45f, 1}, {0.9f, 0.8f, 0.35f, 1}, {0.9f, 0.55f, 0.25f, 1}, {0.85f, 0.35f, 0.35f, 1}};
  Vec4F32 stops[4];
  for (u32 i = 0; i < 4; i += 1) {
    stops[i] = UI_ColorFromTagString(names[i]);
    // The fallback is chosen per stop, so a theme that lacks one colour keeps its other three.
    if (stops[i].w <= 0) stops[i] = fixed[i];
  }
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  Vec4F32 a, b;
  f32 f;
  // Three segments join the four stops. With the fixed colours, t = 0.5 lies in the second one at
  // f = 0.17 / 0.33, about 0.52, giving roughly (0.9, 0.67, 0.3).
  if (t < 0.33f) {
    a = stops[0], b = stops[1], f = t / 0.33f;
  } else if (t < 0.66f) {
    a = stops[1], b = stops[2], f = (t - 0.33f) / 0.33f;
  } else {
    a = stops[2], b = stops[3], f = (t - 0.66f) / 0.34f;
  }
  *out = Vec4F32{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 1};
  return out;
}
