// The per-thread UI state: arenas, the box table, the style stacks, the frame's events and the
// interaction keys that persist between frames. Fields that belong to the frame begin and end,
// the animation cache, context menus, modals and the widgets join with those modules.
#pragma once

#include "tw_ui/ui_events.h"
#include "tw_ui/ui_stacks.h"

struct UI_BoxSlot {
  UI_Box *first;
  UI_Box *last;
};

#define UI_BOX_SLOT_COUNT 4096

struct UI_State {
  Arena *arena;  // keyed boxes
  UI_Key external_interaction_key;
  Arena *frame_arenas[2];  // frame n uses frame_arenas[n & 1]
  u64 frame_index;
  UI_Box *free_box;  // pruned keyed boxes, chained through their next-sibling link

  u64 box_slot_count;
  UI_BoxSlot *box_slots;

  // Tag-set keys: the stack kept beside the Tags stack and this frame's table.
  UI_TagKeyNode *tag_key_top;
  UI_TagKeyNode *tag_key_free;
  u64 tag_key_slot_count;
  UI_TagKeySlot *tag_key_slots;

  UI_Box *root;
  UI_Box *tooltip_root;
  UI_Box *ctx_menu_root;
  UI_Box *modal_root;

  // Keyboard focus scope.
  UI_Key focus_scope_key;
  u32 focus_scope_fallback;
  u32 root_is_focus_scope;
  u32 building_root;

  u64 line_edit_word;
  u64 boxes_built;
  u64 boxes_built_last_frame;
  u32 frame_requested;  // a new keyed box or an animation wants another frame
  u32 timed_frames;

  OS_Window *window;
  UI_EventList *events;
  Vec2F32 mouse;
  f32 dt;  // seconds

  UI_Key hot_key;
  UI_Key active_key[UI_MOUSE_BUTTON_COUNT];
  // Number entry under way in a widget; a left press on another box cancels it.
  UI_Key number_entry_key;
  u32 number_entry_counters[2];
  UI_Key drop_hot_key;
  UI_Key copy_target_key;

  // The last three presses of each mouse button, newest first.
  u64 press_time[UI_MOUSE_BUTTON_COUNT][UI_PRESS_HISTORY_COUNT];
  UI_Key press_key[UI_MOUSE_BUTTON_COUNT][UI_PRESS_HISTORY_COUNT];
  Vec2F32 press_position[UI_MOUSE_BUTTON_COUNT][UI_PRESS_HISTORY_COUNT];

  Vec2F32 drag_start;
  Arena *drag_arena;
  Str8 drag_data;
  UI_DragPayload drag_payloads[UI_DRAG_PAYLOAD_COUNT];
  // The application stores a mask and sets the flag right before building a drop site.
  u64 next_accepted_drag_kinds;
  u32 next_accepted_drag_kinds_set;

  Arena *hover_panel_arena;
  u64 hold_start_us;
  u64 hold_last_frame;
  Str8 next_tooltip;
  u32 next_tooltip_set;

  UI_Key hover_scroll_key;
  u32 hover_scroll_computed;
  UI_Key scroll_accumulator_key;
  f32 scroll_accumulator[2];

  // Context-menu and modal words read by the occluder and the signals; the context-menu and
  // modal modules own them.
  u32 ctx_menu_open;
  u32 ctx_menu_transition;
  f32 ctx_menu_fade;
  u32 modal_active;

  // The style stacks: each stack's nil node holds its default.
#define UI_STACK_FIELDS(name, field, type, default_value) \
  UI_##name##Node field##_nil; \
  UI_##name##Stack field##_stack;
  UI_STACK_LIST(UI_STACK_FIELDS)
#undef UI_STACK_FIELDS
};

// The state of the calling thread; the application creates one and makes it current.
UI_State *UI_StateAlloc(void);
void UI_StateSelect(UI_State *state);
UI_State *UI_StateGet(void);
// The frame arena of the current frame index.
Arena *UI_FrameArena(void);
