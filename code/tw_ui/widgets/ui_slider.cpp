// The slider: one value within a range as a filled bar with its label and number, changed by a
// horizontal drag, the wheel or a typed number, snapped to an optional step.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"

UI_Signal *UI_Slider(UI_Signal *out, f32 *value, Vec2F32 range, const f32 *step, Str8 label) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  f32 span = range.y - range.x > 0 ? range.y - range.x : 0;
  f32 step_value = step ? *step : 0;
  b32 shows_label = !(label.size >= 2 && label.str[0] == '#' && label.str[1] == '#');

  UI_DefaultFieldSize(UI_Size{UI_SizeKind_Pixels, 17 * s, 1});
  if (!ui->hover_cursor_stack.auto_pop) UI_SetNextHoverCursor(OS_CursorKind_SizeWE);
  UI_SetNextCornerRadius(0.125f * s);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("surface_0")));
  UI_Box *box = UI_BoxFromString(UI_BoxFlags_Clickable | UI_BoxFlag_Scroll | UI_BoxFlag_DrawBackground |
                                     UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects,
                                 label);
  *out = UI_SignalFromBox(box);
  if (!value) return out;
  UI_Key key = box->key;

  // A press, a keyboard accept or the wheel drops a number being typed into the slider; a
  // press, a hold or the wheel makes it the target of typed numbers.
  i32 notches = out->scroll_notches[1];
  b32 pressed = (out->flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) != 0;
  b32 held = (out->flags & UI_SignalFlag_Held) != 0;
  if ((pressed || notches != 0) && ui->number_entry_key == key) {
    ui->number_entry_length = 0;
    ui->number_entry_typing = 0;
  }
  if (((out->flags & UI_SignalFlag_Pressed) || held || notches != 0) && ui->number_entry_key != key) {
    ui->number_entry_key = key;
    ui->number_entry_length = 0;
    ui->number_entry_typing = 0;
  }
  if (out->flags & UI_SignalFlag_Pressed) {
    // A click takes the keyboard from a text field that holds it or would start on typing, so
    // the digits typed next reach this number. The slider itself does not become focus-hot: the
    // accept key would press it and drop the number instead of committing it.
    UI_Box *scope = UI_NearestFocusScope();
    if (scope->focus_active_key != key) scope->next_focus_active_key = 0;
    if (scope->focus_hot_key != key) scope->next_focus_hot_key = 0;
  }

  if (notches != 0) {
    f32 w = step_value > 0 ? step_value : span / 20;
    if (!(w > 0)) w = 1;
    *value -= notches * w;
  }

  if (held) {
    if (out->flags & UI_SignalFlag_Pressed) {
      f32 start[2] = {*value, 0};
      UI_DragDataSet(Str8Make((u8 *)start, sizeof(start)));
    }
    f32 start = 0;
    MemoryCopy(&start, UI_DragDataGet(2 * sizeof(f32)).str, sizeof(start));
    f32 width = box->rect.x1 - box->rect.x0;
    *value = start + (UI_MousePosition().x - ui->drag_start.x) / Max(100.f, width) * span;
    if (UI_ConsumeKeyPress(UI_EventAction_Cancel)) {
      *value = start;
      for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
        if (ui->active_key[b] == key) ui->active_key[b] = 0;
      }
      if (ui->hot_key == key) ui->hot_key = 0;
      held = 0;
    }
  }
  *value = Max(range.x, Min(*value, range.y));

  if (shows_label && !held) {
    UI_NumberField(key, value, range, step_value);
    *value = Max(range.x, Min(*value, range.y));
  }
  b32 typing = ui->number_entry_key == key && ui->number_entry_typing;
  if (!typing) *value = UI_SnapToStep(*value, range, step_value);

  // An empty or inverted range shows an empty bar.
  UI_FillBarAttach(box, span > 0 ? (*value - range.x) / span : 0);

  if (shows_label) {
    TempArena scratch = ScratchBegin(0, 0);
    Str8 shown = Str8Prefix(label, Str8FindNeedle(label, 0, Str8Lit("##"), 0));
    Str8 text;
    if (typing) {
      Str8 typed = Str8Make(ui->number_entry_buffer, ui->number_entry_length);
      text = shown.size ? PushStr8F(scratch.arena, "%S (%S)", shown, typed) : PushStr8Copy(scratch.arena, typed);
    } else if (step_value >= 1) {
      text = shown.size ? PushStr8F(scratch.arena, "%S (%.0f)", shown, (f64)*value)
                        : PushStr8F(scratch.arena, "%.0f", (f64)*value);
    } else {
      text = shown.size ? PushStr8F(scratch.arena, "%S (%.2f)", shown, (f64)*value)
                        : PushStr8F(scratch.arena, "%.2f", (f64)*value);
    }
    UI_PushParent(box);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextTextAlignment(1);
    UI_Box *text_box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(text_box, text);
    UI_PopParent();
    ScratchEnd(scratch);
  }
  return out;
}
