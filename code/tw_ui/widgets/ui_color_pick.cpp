// Colour picking in HSV: the vertical hue bar, the saturation/value pad, their pictures and the
// read-out panel that follows the pointer while either is dragged.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// With 0.040448237 where the sRGB curve has 0.04045: the pickers' colours are defined with it.
static f32 UI_PickerLinearFromSrgb(f32 v) {
  // Takes one channel from 0 to 1. A middle grey of 0.5 comes out as about 0.214.
  return v < 0.040448237f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

// The conversion from HSV gives sRGB values, while the draw colours here are linear, so each
// channel is converted. Alpha is passed through as it is.
static Vec4F32 UI_PickerLinearColor(f32 hue, f32 saturation, f32 value, f32 alpha) {
  f32 hsv[3] = {hue, saturation, value}, rgb[3];
  RGBFromHSV(rgb, hsv);
  return Vec4F32{UI_PickerLinearFromSrgb(rgb[0]), UI_PickerLinearFromSrgb(rgb[1]), UI_PickerLinearFromSrgb(rgb[2]), alpha};
}

// The comparisons are arranged so that a NaN fails the first one and gives 0.
static f32 UI_Clamp01(f32 v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// One rectangle with its corner colours in the draw layer's order: top-left, bottom-left,
// top-right, bottom-right.
static void UI_PickerRect(Rect2F32 r, const Vec4F32 colors[4], f32 radius, f32 softness) {
  // The first colour only fills DR_Rect's single colour argument. The four corners are then
  // written into the instance, if there is one.
  Vec4F32 first = colors[0];
  DR_RectInstance *inst = DR_Rect(&r, &first, radius, 0, softness);
  if (inst) {
    for (u32 i = 0; i < 4; i += 1) inst->colors[i] = colors[i];
  }
}

// Draws the white marker frame, two pixels thick, from its centre and half sizes.
static void UI_PickerOutline(Vec2F32 centre, Vec2F32 half, f32 radius) {
  Rect2F32 r = {centre.x - half.x, centre.y - half.y, centre.x + half.x, centre.y + half.y};
  Vec4F32 white = {1, 1, 1, 1};
  DR_Rect(&r, &white, radius, 2, 1);
}

// The hand cursor and the clickable box with the picture as its custom draw.
static UI_Box *UI_PickerBox(Str8 string, UI_BoxCustomDrawFn *draw) {
  UI_State *ui = UI_S();
  if (!ui->hover_cursor_stack.auto_pop) UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_Box *box = UI_BoxFromString(UI_BoxFlags_Clickable, string);
  box->custom_draw = draw;
  box->custom_draw_order = 0;
  return box;
}

// Escape during the drag ends it; the caller puts the start values back.
static b32 UI_PickerDragCancelled(UI_Key key) {
  UI_State *ui = UI_S();
  // The key press is consumed, so the same Escape does not also reach code that asks for it later
  // in the frame.
  if (!UI_ConsumeKeyPress(UI_EventAction_Cancel)) return 0;
  // Releasing the key from each mouse button that holds it ends the drag. Otherwise the box would
  // still be held in the next frame, and the pointer would overwrite the restored values.
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
    if (ui->active_key[b] == key) ui->active_key[b] = 0;
  }
  if (ui->hot_key == key) ui->hot_key = 0;
  return 1;
}

// The picture is drawn later, when the widget's locals are gone, so the colour is kept in the
// frame arena. It has to be set again in each frame, after dragging and cancelling have settled
// the values.
static void UI_PickerSetDrawColor(UI_Box *box, f32 hue, f32 saturation, f32 value) {
  UI_ColorHSV *color = PushArray(UI_FrameArena(), UI_ColorHSV, 1);
  *color = UI_ColorHSV{hue, saturation, value};
  box->custom_draw_user = color;
}

////////////////////////////////
// Hue bar

UI_Signal *UI_HueBar(UI_Signal *out, f32 *hue, f32 saturation, f32 value, Str8 string) {
  UI_Box *box = UI_PickerBox(string, UI_HueBarDraw);
  *out = UI_SignalFromBox(box);
  // Without a place to store the hue the box still exists and reports its signal, but no drag is
  // handled and no draw colour is set.
  if (!hue) return out;
  // The hue from before the press is what Escape gives back.
  if (out->flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) UI_DragDataSet(Str8Make((u8 *)hue, sizeof(f32)));
  // The pointer's height within the bar is the hue: 50 pixels down a bar of 200 gives 0.25.
  // Outside the bar it stays at 0 or 1, and a bar without height gives 0.
  if (out->flags & UI_SignalFlag_Held) {
    f32 height = box->rect.y1 - box->rect.y0;
    f32 y = UI_MousePosition().y - box->rect.y0;
    *hue = height > 0 ? UI_Clamp01(y / height) : 0;
    // By now the hue already holds the pointer's value, so cancelling copies the stored start
    // value back over it. The read-out is left out in that frame.
    if (UI_PickerDragCancelled(box->key)) {
      MemoryCopy(hue, UI_DragDataGet(sizeof(f32)).str, sizeof(f32));
    } else {
      UI_ColorReadoutTooltip(UI_ColorHSV{*hue, saturation, value});
    }
  }
  UI_PickerSetDrawColor(box, *hue, saturation, value);
  return out;
}

void UI_HueBarDraw(UI_Box *box, void *user) {
  UI_ColorHSV *color = (UI_ColorHSV *)user;
  if (!color) return;
  Rect2F32 r = box->rect;
  f32 mid = (r.x0 + r.x1) / 2;
  f32 height = r.y1 - r.y0;
  // Pulls each side in by 30 percent of half the width, so a box 20 wide has a strip 14 wide. The
  // marker is wider than the strip and stays visible at both sides.
  f32 x0 = r.x0 + 0.3f * (mid - r.x0), x1 = r.x1 + 0.3f * (mid - r.x1);
  f32 step = Max(1.f, height / 32);
  for (u32 i = 0; i < 32; i += 1) {
    // Each band ends in the colour the next one starts with, so no seams show. At a height of 320
    // each band is 10 pixels, and the last one ends at hue 1, which is red again.
    Vec4F32 top = UI_PickerLinearColor(i / 32.f, 1, 1, 1);
    Vec4F32 bottom = UI_PickerLinearColor((i + 1) / 32.f, 1, 1, 1);
    Vec4F32 corners[4] = {top, bottom, top, bottom};
    UI_PickerRect(Rect2F32{x0, r.y0 + i * step, x1, r.y0 + (i + 1) * step}, corners, 0, 0);
  }
  f32 a = box->active_t;
  // The marker grows while the bar is held: at font size 16 its half height goes from 8 to 9.6.
  Vec2F32 half = {(0.52f + 0.02f * a) * (r.x1 - r.x0), (0.5f + 0.1f * a) * box->font_size};
  UI_PickerOutline(Vec2F32{mid, r.y0 + height * color->hue}, half, 1);
}

////////////////////////////////
// Saturation/value pad

UI_Signal *UI_SatValPad(UI_Signal *out, f32 hue, f32 *saturation, f32 *value, Str8 string) {
  UI_Box *box = UI_PickerBox(string, UI_SatValPadDraw);
  *out = UI_SignalFromBox(box);
  // Both targets are needed, since the pad changes them together.
  if (!saturation || !value) return out;
  if (out->flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) {
    // The two start values are stored as one block. The cancel path below must read it with the
    // same size and in the same order.
    f32 start[2] = {*saturation, *value};
    UI_DragDataSet(Str8Make((u8 *)start, sizeof(start)));
  }
  if (out->flags & UI_SignalFlag_Held) {
    Vec2F32 mouse = UI_MousePosition();
    // Saturation runs from left to right and value from bottom to top, hence the 1 minus. In a pad
    // of 200 by 100, a pointer at (50, 25) gives saturation 0.25 and value 0.75.
    f32 width = box->rect.x1 - box->rect.x0, height = box->rect.y1 - box->rect.y0;
    *saturation = width > 0 ? UI_Clamp01((mouse.x - box->rect.x0) / width) : 0;
    *value = height > 0 ? UI_Clamp01(1 - (mouse.y - box->rect.y0) / height) : 0;
    if (UI_PickerDragCancelled(box->key)) {
      f32 start[2];
      MemoryCopy(start, UI_DragDataGet(sizeof(start)).str, sizeof(start));
      *saturation = start[0];
      *value = start[1];
    } else {
      UI_ColorReadoutTooltip(UI_ColorHSV{hue, *saturation, *value});
    }
  }
  UI_PickerSetDrawColor(box, hue, *saturation, *value);
  return out;
}

void UI_SatValPadDraw(UI_Box *box, void *user) {
  UI_ColorHSV *color = (UI_ColorHSV *)user;
  if (!color) return;
  Rect2F32 r = box->rect;
  Rect2F32 inner = {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
  Vec4F32 hue = UI_PickerLinearColor(color->hue, 1, 1, 1);
  // Transparent but still in the hue's colour, so that the white veil fades into the hue. A fade
  // to transparent black would darken the middle.
  Vec4F32 hue_clear = Vec4F32{hue.x, hue.y, hue.z, 0};
  Vec4F32 white = {1, 1, 1, 1}, black = {0, 0, 0, 1}, clear = {0, 0, 0, 0}, black_faint = {0, 0, 0, 0.2f};
  Vec4F32 fill[4] = {hue, hue, hue, hue};
  Vec4F32 saturation_veil[4] = {white, white, hue_clear, hue_clear};
  Vec4F32 value_veil[4] = {clear, black, clear, black};
  Vec4F32 faint_veil[4] = {clear, black_faint, clear, black_faint};
  UI_PickerRect(inner, fill, 4, 1);
  UI_PickerRect(inner, saturation_veil, 4, 1);
  // Equal steps in value are not equal steps in linear light, so the black veil is laid twice and
  // a faint one added. Halfway down they let through 0.5 * 0.5 * 0.9 = 0.225 of the light, close
  // to the 0.214 that an sRGB value of 0.5 stands for.
  UI_PickerRect(inner, value_veil, 4, 1);
  UI_PickerRect(inner, value_veil, 4, 1);
  UI_PickerRect(inner, faint_veil, 4, 1);
  f32 half = (0.5f + 0.2f * box->active_t) * box->font_size;
  Vec2F32 centre = {r.x0 + (r.x1 - r.x0) * color->saturation, r.y0 + (1 - color->value) * (r.y1 - r.y0)};
  // The marker stays whole inside the pad: at the edges it stops half its size in.
  centre.x = r.x1 - r.x0 > 2 * half ? Min(Max(centre.x, r.x0 + half), r.x1 - half) : (r.x0 + r.x1) / 2;
  // A pad too small for the marker shows it in the middle. With a half size of 8, a value of 1
  // puts the centre 8 pixels below the top edge.
  centre.y = r.y1 - r.y0 > 2 * half ? Min(Max(centre.y, r.y0 + half), r.y1 - half) : (r.y0 + r.y1) / 2;
  UI_PickerOutline(centre, Vec2F32{half, half}, half / 2);
}

////////////////////////////////
// Read-out

void UI_ColorReadoutTooltip(UI_ColorHSV color) {
  f32 hsv[3] = {color.hue, color.saturation, color.value}, rgb[3];
  RGBFromHSV(rgb, hsv);
  u32 hex[3];
  // The fraction is cut off and not rounded, so 0.5 gives 127, shown as 7f. The mask keeps each
  // channel to two hex digits.
  for (u32 i = 0; i < 3; i += 1) hex[i] = (u32)(i32)(rgb[i] * 255) & 0xFF;

  // Everything up to UI_TooltipEnd is built inside the tooltip, so the pushes and pops between the
  // two have to balance.
  UI_TooltipPanel();
  f32 s = UI_TopFontSize();
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 2 * s, 1});

  UI_Size wide = {UI_SizeKind_Pixels, 22 * s, 1};
  UI_Size flexible = {UI_SizeKind_ParentPercent, 1, 0};
  UI_PushPrefWidth(wide);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 6 * s, 1});
  UI_Row(Str8Zero());
  // Flexible gaps on both sides centre the swatch in the wide row. At font size 16 that is 96
  // pixels within 352.
  UI_WGap(UI_Axis_X, flexible);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 6 * s, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 6 * s, 1});
  UI_SetNextCornerRadius(0.25f * s);
  // The swatch needs the linear colour, while the hex line and the figures below show the sRGB
  // values.
  UI_SetNextBackgroundColor(UI_PickerLinearColor(color.hue, color.saturation, color.value, 1));
  UI_BoxFromKey(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder, 0);
  UI_WGap(UI_Axis_X, flexible);
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopPrefWidth();

  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 0.3f * s, 1});
  UI_SetNextPrefWidth(wide);
  UI_SetNextTextAlignment(1);
  UI_Box *hex_line = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  TempArena scratch = ScratchBegin(0, 0);
  UI_BoxSetDisplayString(hex_line, PushStr8F(scratch.arena, "Hex: #%02x%02x%02x", hex[0], hex[1], hex[2]));
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 0.3f * s, 1});

  UI_PushPrefWidth(wide);
  // The row is as high as its columns, each of which is as high as its three labels: 3 * 28.8 =
  // 86.4 pixels at font size 16.
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Row(Str8Zero());
  const char *names[2][3] = {{"Red", "Green", "Blue"}, {"Hue", "Sat", "Val"}};
  // Names and figures share their indices, so a change of order in one table must be made in the
  // other. All figures are fractions from 0 to 1, the hue too, and not degrees.
  f32 figures[2][3] = {{rgb[0], rgb[1], rgb[2]}, {color.hue, color.saturation, color.value}};
  for (u32 c = 0; c < 2; c += 1) {
    UI_SetNextPrefWidth(flexible);
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_Column(Str8Zero());
    UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 1.8f * s, 1});
    UI_PushPrefWidth(flexible);
    for (u32 i = 0; i < 3; i += 1) UI_LabelF("%s: %.2f", names[c][i], (f64)figures[c][i]);
    UI_PopPrefWidth();
    UI_PopPrefHeight();
    UI_PopParent();
  }
  UI_PopParent();
  UI_PopPrefWidth();
  ScratchEnd(scratch);
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  UI_TooltipEnd();
}
