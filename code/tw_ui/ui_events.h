// The UI's copy of the frame's input events, with the text-editing actions keys stand for, and
// the per-box signals computed from them against the previous frame's rectangles: hot, press,
// release, click counts, hold, scroll and drop; hit tests, focus queries and small helpers.
#pragma once

#include "tw_os/os_window.h"
#include "tw_ui/ui_box.h"

enum UI_EventKind : u32 {
  UI_EventKind_Null = 0,
  UI_EventKind_Press = 1,
  UI_EventKind_Release = 2,
  UI_EventKind_Text = 3,
  UI_EventKind_Navigate = 4,
  UI_EventKind_Edit = 5,
  UI_EventKind_MouseMove = 6,
  UI_EventKind_Scroll = 7,
  UI_EventKind_FileDrop = 8,
};

enum UI_EventAction : u32 {
  UI_EventAction_None = 0,
  UI_EventAction_Accept = 1,
  UI_EventAction_Cancel = 2,
  UI_EventAction_Edit = 3,
};

enum UI_EventActionFlags : u32 {
  UI_EventActionFlag_KeepMark = 0x1,
  UI_EventActionFlag_Delete = 0x2,
  UI_EventActionFlag_Copy = 0x4,
  // With a selection: no movement; the selection alone is acted on.
  UI_EventActionFlag_ZeroDeltaOnSelection = 0x10,
  // With a selection: caret and mark collapse to its end in the direction of the motion.
  UI_EventActionFlag_PickSide = 0x20,
  UI_EventActionFlag_Clamp = 0x40,
  UI_EventActionFlag_Action = 0x80,
  UI_EventActionFlag_Undo = 0x400,
  UI_EventActionFlag_Redo = 0x800,
};

enum UI_EventUnit : u32 {
  UI_EventUnit_Char = 1,
  UI_EventUnit_Word = 2,
  UI_EventUnit_Line = 3,
  UI_EventUnit_Page = 4,
  UI_EventUnit_Whole = 5,
};

struct UI_Event {
  u32 kind;
  u32 action;
  u32 action_flags;
  u32 unit;
  u32 key;        // OS_Key; the mouse buttons are OS_Key_LeftMouseButton and the two after it
  u32 modifiers;  // OS_Modifiers
  Str8 text;      // the typed character in UTF-8, or the pasted text
  Str8List paths;
  Vec2F32 position;  // client pixels
  Vec2F32 scroll;
  i32 delta[2];      // x: INT32_MIN and INT32_MAX move to the start and the end
  u32 wheel;
  u64 timestamp;  // microseconds
};

struct UI_EventNode {
  UI_EventNode *next;
  UI_EventNode *prev;
  UI_Event event;
};

struct UI_EventList {
  UI_EventNode *first;
  UI_EventNode *last;
  u64 count;
};

// Signal flags; b is 0 for the left, 1 for the middle, 2 for the right mouse button.
enum : u32 {
  UI_SignalFlag_Pressed = 0x1,
  UI_SignalFlag_Held = 0x8,
  UI_SignalFlag_DoubleHeld = 0x40,
  UI_SignalFlag_TripleHeld = 0x200,
  UI_SignalFlag_Released = 0x1000,
  UI_SignalFlag_Clicked = 0x8000,
  UI_SignalFlag_DoublePressed = 0x40000,
  UI_SignalFlag_TriplePressed = 0x200000,
  UI_SignalFlag_KeyboardPressed = 0x1000000,
  UI_SignalFlag_Hot = 0x2000000,
  UI_SignalFlag_PointerOver = 0x4000000,
};
#define UI_SignalFlagButton(flag, b) ((u32)(flag) << (b))

struct UI_Signal {
  UI_Box *box;
  u32 modifiers;
  i16 scroll_notches[2];
  f32 scroll_amount[2];
  u32 flags;
};

inline b32 UI_Pressed(UI_Signal s) { return (s.flags & UI_SignalFlag_Pressed) != 0; }
inline b32 UI_Clicked(UI_Signal s) { return (s.flags & UI_SignalFlag_Clicked) != 0; }
inline b32 UI_Hot(UI_Signal s) { return (s.flags & UI_SignalFlag_Hot) != 0; }

#define UI_DRAG_PAYLOAD_LABEL_CAP 128
#define UI_DRAG_PAYLOAD_DATA_CAP 512

// Written by the widget library, read by the signals. Label and data point into the slot's own
// bytes (at most 127 and 511 of them), so they stay readable while the slot holds the payload.
struct UI_DragPayload {
  u32 active;
  u32 source_id;
  u32 kind;  // below 64
  u64 value;
  UI_Key drop_target_key;
  // The left button's release ends the drag where it happened: drop sites are tested there
  // from then on, wherever the pointer goes before the drop is applied.
  b32 released;
  Vec2F32 release_position;
  Str8 label;
  Str8 data;
  u8 label_bytes[UI_DRAG_PAYLOAD_LABEL_CAP];
  u8 data_bytes[UI_DRAG_PAYLOAD_DATA_CAP];
};

#define UI_DRAG_PAYLOAD_COUNT 8
#define UI_MOUSE_BUTTON_COUNT 3
#define UI_PRESS_HISTORY_COUNT 4
// Wheel units per scroll notch of a box's signal.
#define UI_SCROLL_NOTCH_UNITS 30

u32 UI_KindFromOSKind(u32 os_kind);
// Converts the window's events and takes the used ones out of the window manager's list.
UI_EventList *UI_EventsFromOS(UI_EventList *out, Arena *arena, OS_Window *window, OS_EventList *events);
UI_EventNode *UI_EventListPush(Arena *arena, UI_EventList *list, const UI_Event *event);
// Start with a null iterator; it then points at the found event.
b32 UI_NextEvent(UI_Event **iterator);
// Takes the event out of the frame's list; a walk with UI_NextEvent goes on from it.
void UI_EventConsume(UI_Event *event);
b32 UI_ConsumeKeyPress(u32 action);
b32 UI_ConsumeKeyPressWithMods(u32 modifiers, u32 key);

UI_Signal UI_SignalFromBox(UI_Box *box);
void UI_HoverBoxUpdate(void);
Vec2F32 UI_MousePosition(void);
b32 UI_BoxHitTest(UI_Box *box, Vec2F32 point);
b32 UI_PointInRectUnoccluded(Rect2F32 rect, Vec2F32 point);
Rect2F32 UI_OccluderRect(UI_Box *box);
UI_Box *UI_NearestFocusScope(void);
b32 UI_IsFocusActive(UI_Key key);
b32 UI_IsFocusHot(UI_Key key);
// A text widget names itself while it edits with the keyboard focus; every frame begin forgets
// it. Keys the application handles before it builds the frame's interface (Ctrl+C, Ctrl+V) ask
// whether the last built frame had such a field, and then leave those keys to it.
void UI_TextFocusSet(UI_Key key);
b32 UI_TextFieldHasFocus(void);
u32 UI_SignalRepeat(UI_Signal signal);
void UI_DragDataSet(Str8 bytes);
Str8 UI_DragDataGet(u64 size);
b32 UI_HeldFor500ms(void);
// range: x the minimum, y the maximum.
f32 UI_SnapToStep(f32 value, Vec2F32 range, f32 step);
