// UI events from the window manager's events (with the text-editing actions keys stand for),
// the frame's event list, auto-repeat, drag data, hold and snapping.
#include "tw_ui/ui_events.h"

#include <math.h>

#include "tw_os/os_clipboard.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_internal.h"

////////////////////////////////
// Converting events

u32 UI_KindFromOSKind(u32 os_kind) {
  switch (os_kind) {
    case OS_EventKind_Press: return UI_EventKind_Press;
    case OS_EventKind_Release: return UI_EventKind_Release;
    case OS_EventKind_MouseMove: return UI_EventKind_MouseMove;
    case OS_EventKind_Text: return UI_EventKind_Text;
    case OS_EventKind_Scroll: return UI_EventKind_Scroll;
    case OS_EventKind_FileDrop: return UI_EventKind_FileDrop;
  }
  return UI_EventKind_Null;
}

UI_EventNode *UI_EventListPush(Arena *arena, UI_EventList *list, const UI_Event *event) {
  UI_EventNode *node = PushStruct(arena, UI_EventNode);
  node->event = *event;
  node->event.text = PushStr8Copy(arena, event->text);
  node->prev = list->last;
  if (list->last) list->last->next = node;
  else list->first = node;
  list->last = node;
  list->count += 1;
  return node;
}

// The navigation and edit actions that key presses stand for. Flags are added to the base
// (0x80, plus 0x1 with Shift) unless fixed ones are given.
struct UI_KeyActionRule {
  u32 key;
  b32 needs_ctrl;
  u32 kind;
  u32 action;
  u32 unit;  // 0: a word with Ctrl, else a character
  u32 flags_added;
  u32 flags_fixed;        // non-zero: the flags, whatever Shift does
  u32 flags_fixed_shift;  // the fixed flags with Shift held
  b32 collapse_without_mods;  // + 0x30 when neither Ctrl nor Shift is held
  i32 dx;
  i32 dy;
  b32 paste;
};

static const UI_KeyActionRule ui_key_action_rules[] = {
    {OS_Key_Backspace, 0, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0x12, 0, 0, 0, -1, 0, 0},
    {OS_Key_Delete, 0, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0x12, 0, 0, 0, 1, 0, 0},
    {OS_Key_Left, 0, UI_EventKind_Navigate, UI_EventAction_None, 0, 0, 0, 0, 1, -1, 0, 0},
    {OS_Key_Right, 0, UI_EventKind_Navigate, UI_EventAction_None, 0, 0, 0, 0, 1, 1, 0, 0},
    {OS_Key_Up, 0, UI_EventKind_Navigate, UI_EventAction_None, 0, 0, 0, 0, 0, 0, -1, 0},
    {OS_Key_Down, 0, UI_EventKind_Navigate, UI_EventAction_None, 0, 0, 0, 0, 0, 0, 1, 0},
    {OS_Key_Home, 0, UI_EventKind_Navigate, UI_EventAction_None, 0, 0, 0, 0, 0, INT32_MIN, 0, 0},
    {OS_Key_End, 0, UI_EventKind_Navigate, UI_EventAction_None, 0, 0, 0, 0, 0, INT32_MAX, 0, 0},
    {OS_Key_A, 1, UI_EventKind_Navigate, UI_EventAction_None, UI_EventUnit_Whole, 0, 0, 0, 0, 1, 0, 0},
    {OS_Key_C, 1, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0, 0x85, 0x85, 0, 0, 0, 0},
    {OS_Key_X, 1, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0x6, 0, 0, 0, 0, 0, 0},
    {OS_Key_V, 1, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0, 0, 0, 0, 0, 0, 1},
    {OS_Key_Z, 1, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0, 0x480, 0x880, 0, 0, 0, 0},
    {OS_Key_Y, 1, UI_EventKind_Edit, UI_EventAction_Edit, 0, 0x800, 0, 0, 0, 0, 0, 0},
};

static const UI_KeyActionRule *UI_KeyActionRuleFor(u32 key, u32 modifiers) {
  for (u64 i = 0; i < ArrayCount(ui_key_action_rules); i += 1) {
    const UI_KeyActionRule *rule = &ui_key_action_rules[i];
    if (rule->key != key) continue;
    if (rule->needs_ctrl && !(modifiers & OS_Modifier_Ctrl)) return 0;
    return rule;
  }
  return 0;
}

static Str8 UI_Utf8FromCodepoint(Arena *arena, u32 codepoint) {
  u8 buffer[8];
  u32 size = UTF8Encode(buffer, codepoint);
  return PushStr8Copy(arena, Str8Make(buffer, size));
}

// The control that takes a paste's text: the editing text field, else the number entry.
static UI_Key UI_PasteTarget(UI_State *ui) { return ui->text_focus_key ? ui->text_focus_key : ui->number_entry_key; }

// The paste's text: at hand (a provider's, this program's own), or read beside the frame from
// another program, which may take seconds; then 0, and the event comes once it is in. Without a
// control to take it nothing is read.
static b32 UI_PasteTextNow(Arena *arena, UI_Event *ev) {
  UI_State *ui = UI_StateGet();
  if (ui && ui->paste_read) return 0;  // a paste under way takes this press's place
  if (ui && !UI_PasteTarget(ui)) return 1;
  OS_ClipboardRead *read = OS_ClipboardTextReadBegin();
  Str8 text = {};
  if (OS_ClipboardReadDone(read, 0, &text) || !ui) {
    ev->text = PushStr8Copy(arena, text);
    OS_ClipboardReadRelease(read);
    return 1;
  }
  ui->paste_read = read;
  ui->paste_event = *ev;
  ui->paste_target = UI_PasteTarget(ui);
  return 0;
}

// A paste whose read ended: its event, when there is text and the control it was meant for
// still takes keys, then the keys held while it was read. A read that found nothing, also one
// that gave up on a silent owner, gives out the held keys alone.
static void UI_PasteTake(UI_EventList *out, Arena *arena) {
  UI_State *ui = UI_StateGet();
  Str8 text = {};
  if (!ui || !ui->paste_read || !OS_ClipboardReadDone(ui->paste_read, 0, &text)) return;
  if (text.size && UI_PasteTarget(ui) == ui->paste_target) {
    UI_Event ev = ui->paste_event;
    ev.text = text;
    UI_EventListPush(arena, out, &ev);
  }
  OS_ClipboardReadRelease(ui->paste_read);
  ui->paste_read = 0;
  for (UI_EventNode *node = ui->paste_held.first; node; node = node->next) UI_EventListPush(arena, out, &node->event);
  MemoryZeroStruct(&ui->paste_held);
  if (ui->paste_held_arena) ArenaClear(ui->paste_held_arena);
}

// Typed text, edits, moves and key presses and releases: what a paste under way holds back so
// that it lands before the keys that came after it. Pointer events pass.
static b32 UI_EventIsKey(const UI_Event *ev) {
  switch (ev->kind) {
    case UI_EventKind_Text:
    case UI_EventKind_Navigate:
    case UI_EventKind_Edit:
      return 1;
    case UI_EventKind_Press:
    case UI_EventKind_Release:
      return ev->key != OS_Key_Null && ev->key != OS_Key_LeftMouseButton && ev->key != OS_Key_MiddleMouseButton &&
             ev->key != OS_Key_RightMouseButton;
  }
  return 0;
}

UI_EventList *UI_EventsFromOS(UI_EventList *out, Arena *arena, OS_Window *window, OS_EventList *events) {
  MemoryZeroStruct(out);
  UI_PasteTake(out, arena);
  for (OS_EventNode *node = events->first, *next = 0; node; node = next) {
    next = node->next;
    OS_Event *os = &node->event;
    if (os->window != window) continue;
    b32 ctrl = (os->modifiers & OS_Modifier_Ctrl) != 0;
    b32 shift = (os->modifiers & OS_Modifier_Shift) != 0;
    UI_Event ev = {};
    ev.modifiers = os->modifiers;
    ev.timestamp = os->timestamp;
    b32 taken = 1;
    b32 push = 1;
    const UI_KeyActionRule *rule = 0;
    if (os->key == OS_Key_Return || os->key == OS_Key_Esc) {
      ev.kind = UI_KindFromOSKind(os->kind);
      ev.action = os->key == OS_Key_Return ? UI_EventAction_Accept : UI_EventAction_Cancel;
      ev.key = os->key;
    } else if (os->kind == OS_EventKind_Press && (rule = UI_KeyActionRuleFor(os->key, os->modifiers)) != 0) {
      ev.kind = rule->kind;
      ev.action = rule->action;
      ev.key = os->key;
      ev.unit = rule->unit ? rule->unit : ctrl ? UI_EventUnit_Word : UI_EventUnit_Char;
      u32 base = (u32)UI_EventActionFlag_Action | (shift ? (u32)UI_EventActionFlag_KeepMark : 0u);
      if (rule->flags_fixed) {
        ev.action_flags = shift ? rule->flags_fixed_shift : rule->flags_fixed;
      } else {
        ev.action_flags = base | rule->flags_added;
        if (rule->collapse_without_mods && !ctrl && !shift) ev.action_flags |= 0x30;
      }
      ev.delta[0] = rule->dx;
      ev.delta[1] = rule->dy;
      if (rule->paste) push = UI_PasteTextNow(arena, &ev);
    } else if (os->kind == OS_EventKind_Text) {
      // The window manager keeps its text events; the character is one whole code point.
      ev.kind = UI_EventKind_Text;
      ev.action = UI_EventAction_Edit;
      ev.modifiers = 0;
      ev.text = UI_Utf8FromCodepoint(arena, os->character);
      taken = 0;
    } else if (os->kind == OS_EventKind_FileDrop) {
      ev.kind = UI_EventKind_FileDrop;
      ev.modifiers = 0;
      ev.paths = Str8ListCopy(arena, &os->drop.paths);
      ev.position = os->position;
    } else if (os->kind == OS_EventKind_Press || os->kind == OS_EventKind_Release ||
               os->kind == OS_EventKind_MouseMove || os->kind == OS_EventKind_Scroll) {
      ev.kind = UI_KindFromOSKind(os->kind);
      ev.key = os->key;
      if (os->character) ev.text = UI_Utf8FromCodepoint(arena, os->character);
      ev.paths = Str8ListCopy(arena, &os->drop.paths);
      ev.position = os->position;
      ev.scroll = os->scroll;
      ev.wheel = os->wheel;
    } else {
      continue;
    }
    UI_State *ui = UI_StateGet();
    if (push && ui && ui->paste_read && UI_EventIsKey(&ev)) {
      if (!ui->paste_held_arena) ui->paste_held_arena = ArenaAllocDefault();
      UI_EventListPush(ui->paste_held_arena, &ui->paste_held, &ev);
    } else if (push) {
      UI_EventListPush(arena, out, &ev);
    }
    if (taken) {
      if (node->prev) node->prev->next = node->next;
      else events->first = node->next;
      if (node->next) node->next->prev = node->prev;
      else events->last = node->prev;
      events->count -= 1;
    }
  }
  return out;
}

////////////////////////////////
// The frame's event list

UI_EventNode *UI_EventNodeFromEvent(UI_Event *event) {
  return (UI_EventNode *)((u8 *)event - offsetof(UI_EventNode, event));
}

void UI_EventRemove(UI_Event *event) {
  UI_EventList *list = UI_S()->events;
  UI_EventNode *node = UI_EventNodeFromEvent(event);
  if (node->prev) node->prev->next = node->next;
  else list->first = node->next;
  if (node->next) node->next->prev = node->prev;
  else list->last = node->prev;
  list->count -= 1;
}

void UI_EventConsume(UI_Event *event) {
  if (event) UI_EventRemove(event);
}

b32 UI_NextEvent(UI_Event **iterator) {
  UI_State *ui = UI_S();
  if (!ui->events) return 0;
  UI_EventNode *node = *iterator ? UI_EventNodeFromEvent(*iterator)->next : ui->events->first;
  u32 mask = UI_TopEventMask();
  while (node && node->event.kind < 32 && !(mask & (1u << node->event.kind))) node = node->next;
  if (!node) return 0;
  *iterator = &node->event;
  return 1;
}

b32 UI_ConsumeKeyPress(u32 action) {
  for (UI_Event *ev = 0; UI_NextEvent(&ev);) {
    if (ev->kind == UI_EventKind_Press && ev->action == action) {
      UI_EventRemove(ev);
      return 1;
    }
  }
  return 0;
}

b32 UI_ConsumeKeyPressWithMods(u32 modifiers, u32 key) {
  for (UI_Event *ev = 0; UI_NextEvent(&ev);) {
    if (ev->kind == UI_EventKind_Press && ev->key == key && ev->modifiers == modifiers) {
      UI_EventRemove(ev);
      return 1;
    }
  }
  return 0;
}

////////////////////////////////
// Auto-repeat, drag data, hold and snapping

struct UI_RepeatState {
  f32 elapsed;
  f32 next;
};

u32 UI_SignalRepeat(UI_Signal signal) {
  UI_State *ui = UI_S();
  if (signal.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) {
    UI_RepeatState start = {0, 0.22f};
    UI_DragDataSet(Str8Make(&start, sizeof(start)));
    return 1;
  }
  if (!(signal.flags & UI_SignalFlag_Held)) return 0;
  Str8 data = UI_DragDataGet(sizeof(UI_RepeatState));
  UI_RepeatState repeat;
  MemoryCopy(&repeat, data.str, sizeof(repeat));
  repeat.elapsed += ui->dt;
  u32 count = 0;
  // The interval falls from 0.07 s to 0.028 s over the first 0.8 s after the first repeat.
  while (repeat.elapsed >= repeat.next) {
    f32 u = Min(Max((repeat.next - 0.22f) / 0.8f, 0.f), 1.f);
    repeat.next += 0.07f - 0.042f * u;
    count += 1;
  }
  MemoryCopy(data.str, &repeat, sizeof(repeat));
  ui->frame_requested = 1;
  return count;
}

void UI_DragDataSet(Str8 bytes) {
  UI_State *ui = UI_S();
  ArenaClear(ui->drag_arena);
  ui->drag_data = PushStr8Copy(ui->drag_arena, bytes);
}

Str8 UI_DragDataGet(u64 size) {
  UI_State *ui = UI_S();
  if (size > ui->drag_data.size) {
    ArenaClear(ui->drag_arena);
    u8 *bytes = PushStr8Buffer(ui->drag_arena, size);
    MemoryZero(bytes, size);
    ui->drag_data = Str8Make(bytes, size);
  }
  return ui->drag_data;
}

b32 UI_HeldFor500ms(void) {
  UI_State *ui = UI_S();
  return ui->frame_index != 0 && ui->hold_last_frame + 1 >= ui->frame_index &&
         OS_NowMicroseconds() >= ui->hold_start_us + 500000;
}

f32 UI_SnapToStep(f32 value, Vec2F32 range, f32 step) {
  if (step <= 0 || range.y <= range.x) return value;
  f32 v = roundf((value - range.x) / step) * step + range.x;
  return Min(Max(v, range.x), range.y);
}
