// Typed and pasted text in the number field. The first byte picks the range and step; the rest
// becomes one event per frame: a paste of the next few bytes, Return, Escape, Backspace, or the
// byte typed. Whatever comes, the buffer keeps at most 31 bytes of digits, '-' and '.', and the
// control's value stays a number within its range.
#include "fuzz_driver.h"

#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_widgets.h"

static const Vec2F32 fuzz_ranges[4] = {{0, 100}, {-5, 5}, {0, 1}, {1e6f, 1e9f}};
static const f32 fuzz_steps[4] = {0, 1, 0.25f, 7};

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  static UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  if (bytes.size == 0) return;
  const UI_Key key = 1;
  Vec2F32 range = fuzz_ranges[bytes.str[0] & 3];
  f32 step = fuzz_steps[(bytes.str[0] >> 2) & 3];
  ui->number_entry_key = key;
  ui->number_entry_length = 0;
  ui->number_entry_typing = 0;
  f32 value = range.x;

  u64 at = 1;
  while (at < bytes.size) {
    u8 c = bytes.str[at++];
    UI_Event ev = {};
    switch (c) {
      case 0xF0: {
        u64 n = 0;
        if (at < bytes.size) {
          n = bytes.str[at] % 40;
          at += 1;
          n = Min(n, bytes.size - at);
        }
        ev.kind = UI_EventKind_Edit;
        ev.action = UI_EventAction_Edit;
        ev.action_flags = UI_EventActionFlag_Action;
        ev.text = Str8Make(bytes.str + at, n);
        at += n;
      } break;
      case 0xF1: ev.kind = UI_EventKind_Press, ev.action = UI_EventAction_Accept; break;
      case 0xF2: ev.kind = UI_EventKind_Press, ev.action = UI_EventAction_Cancel; break;
      case 0xF3:
        ev.kind = UI_EventKind_Edit;
        ev.action_flags = UI_EventActionFlag_Delete | UI_EventActionFlag_Action;
        ev.delta[0] = -1;
        break;
      default:
        ev.kind = UI_EventKind_Text;
        ev.action = UI_EventAction_Edit;
        ev.text = Str8Make(bytes.str + at - 1, 1);
        break;
    }
    UI_EventList events = {};
    UI_EventListPush(arena, &events, &ev);
    ui->events = &events;
    UI_NumberField(key, &value, range, step);
    ui->events = 0;

    Assert(ui->number_entry_length < UI_NUMBER_ENTRY_CAP);
    for (u32 i = 0; i < ui->number_entry_length; i += 1) {
      u8 b = ui->number_entry_buffer[i];
      Assert((b >= '0' && b <= '9') || (b == '-' && i == 0) || b == '.');
    }
    Assert(value >= range.x && value <= range.y);
  }
  UI_StateSelect(0);
}
