// Typed number entry into a numeric control without a text box: digits, a leading minus and one
// decimal point collect in the UI state's buffer while the control is the number-entry target.
#include "tw_base/cmdline.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_widgets.h"

// 1 to 31 bytes of digits, a '-' only first and at most one '.', with at least one digit.
static b32 UI_NumberTextValid(Str8 text) {
  if (text.size < 1 || text.size >= UI_NUMBER_ENTRY_CAP) return 0;
  b32 digit = 0, point = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    if (c >= '0' && c <= '9') {
      digit = 1;
    } else if (c == '-' && i == 0) {
    } else if (c == '.' && !point) {
      point = 1;
    } else {
      return 0;
    }
  }
  return digit;
}

static f32 UI_ClampToRange(f32 v, Vec2F32 range) { return Max(range.x, Min(v, range.y)); }

static void UI_NumberEntryStart(UI_State *ui, f32 value) {
  if (ui->number_entry_typing) return;
  ui->number_entry_typing = 1;
  ui->number_entry_length = 0;
  ui->number_entry_saved = value;
}

static void UI_NumberEntryEnd(UI_State *ui) {
  ui->number_entry_typing = 0;
  ui->number_entry_length = 0;
}

// The typed number when the text is one, else the value from before typing.
static f32 UI_NumberTypedValue(Str8 typed, f32 saved) {
  return UI_NumberTextValid(typed) ? (f32)F64FromStr8(typed) : saved;
}

static f32 UI_NumberEntryValue(UI_State *ui) {
  return UI_NumberTypedValue(Str8Make(ui->number_entry_buffer, ui->number_entry_length), ui->number_entry_saved);
}

// The committed value: within range and snapped to the step.
static f32 UI_NumberCommitted(f32 typed, Vec2F32 range, f32 step) {
  f32 v = UI_ClampToRange(typed, range);
  return UI_ClampToRange(UI_SnapToStep(v, range, step), range);
}

void UI_NumberEntryLeave(UI_State *ui) {
  if (ui->number_entry_typing) {
    ui->number_entry_pending_key = ui->number_entry_key;
    MemoryCopy(ui->number_entry_pending_buffer, ui->number_entry_buffer, ui->number_entry_length);
    ui->number_entry_pending_length = ui->number_entry_length;
    ui->number_entry_pending_saved = ui->number_entry_saved;
    ui->number_entry_pending_frame = ui->frame_index;
  }
  ui->number_entry_key = 0;
  UI_NumberEntryEnd(ui);
}

u32 UI_NumberField(UI_Key key, f32 *value, Vec2F32 range, f32 step) {
  UI_State *ui = UI_StateGet();
  if (!ui || !value || key == 0) return 0;
  b32 pending = 0;
  if (ui->number_entry_pending_key == key) {
    // A press on another box took the entry away: the number typed is the value. The press's
    // frame or the next builds the control; past that the control is gone and the commit too.
    ui->number_entry_pending_key = 0;
    if (ui->frame_index <= ui->number_entry_pending_frame + 1) {
      Str8 typed = Str8Make(ui->number_entry_pending_buffer, ui->number_entry_pending_length);
      *value = UI_NumberCommitted(UI_NumberTypedValue(typed, ui->number_entry_pending_saved), range, step);
      pending = 1;
    }
  }
  if (key != ui->number_entry_key) return pending;
  // A left press outside the control ends the entry as the accept key does; the press stays for
  // whatever it reached.
  UI_Box *box = UI_BoxFromKeyLookup(key);
  Rect2F32 area = UI_BoxIsNil(box) ? Rect2F32{} : UI_BoxClipRect(box);
  b32 removed = pending;
  UI_Event *commit = 0;
  b32 commit_by_press = 0;
  for (UI_Event *e = 0; !commit && UI_NextEvent(&e);) {
    b32 take = 0;
    b32 press_outside = e->kind == UI_EventKind_Press && e->key == OS_Key_LeftMouseButton && !UI_BoxIsNil(box) &&
                        !(e->position.x >= area.x0 && e->position.x < area.x1 && e->position.y >= area.y0 &&
                          e->position.y < area.y1);
    if (e->kind == UI_EventKind_Text && e->text.size == 1) {
      u8 c = e->text.str[0];
      Str8 typed = Str8Make(ui->number_entry_buffer, ui->number_entry_length);
      b32 has_point = Str8FindNeedle(typed, 0, Str8Lit("."), 0) < typed.size;
      b32 accepted = (c >= '0' && c <= '9') || (c == '-' && ui->number_entry_length == 0) || (c == '.' && !has_point);
      if (accepted) {
        UI_NumberEntryStart(ui, *value);
        // Past the buffer's last byte the character is swallowed.
        if (ui->number_entry_length < UI_NUMBER_ENTRY_CAP - 1) ui->number_entry_buffer[ui->number_entry_length++] = c;
        take = 1;
      }
    } else if (e->kind == UI_EventKind_Edit && e->text.size > 0 && !(e->action_flags & UI_EventActionFlag_Delete) &&
               UI_NumberTextValid(e->text)) {
      UI_NumberEntryStart(ui, *value);
      MemoryCopy(ui->number_entry_buffer, e->text.str, e->text.size);
      ui->number_entry_length = (u32)e->text.size;
      take = 1;
    } else if (ui->number_entry_typing) {
      if ((e->kind == UI_EventKind_Press && e->action == UI_EventAction_Accept) || press_outside) {
        commit = e;
        commit_by_press = press_outside;
      } else if (e->kind == UI_EventKind_Press && e->action == UI_EventAction_Cancel) {
        *value = ui->number_entry_saved;
        UI_NumberEntryEnd(ui);
        UI_EventConsume(e);
        return 1;
      } else if (e->kind == UI_EventKind_Edit && (e->action_flags & UI_EventActionFlag_Delete) && e->delta[0] < 0) {
        if (ui->number_entry_length > 0) ui->number_entry_length -= 1;
        take = 1;
      }
    }
    if (take) {
      UI_EventConsume(e);
      removed = 1;
    }
  }

  if (commit) {
    *value = UI_NumberCommitted(UI_NumberEntryValue(ui), range, step);
    UI_NumberEntryEnd(ui);
    if (!commit_by_press) UI_EventConsume(commit);
    return 1;
  }
  if (!ui->number_entry_typing) return removed;
  // The step waits for the commit: typing 1 on the way to 12 must not snap.
  *value = UI_NumberTextValid(Str8Make(ui->number_entry_buffer, ui->number_entry_length))
               ? UI_ClampToRange(UI_NumberEntryValue(ui), range)
               : ui->number_entry_saved;
  return 1;
}
