// The per-thread UI state: arenas, the box table, the style stacks, the frame's events and the
// interaction keys that persist between frames. Fields that belong to the frame begin and end,
// the animation cache, context menus, modals and the widgets join with those modules.
#pragma once

#include "tw_ui/theme/theme.h"
#include "tw_ui/ui_anim.h"
#include "tw_ui/ui_events.h"
#include "tw_ui/ui_stacks.h"

struct UI_BoxSlot {
  UI_Box *first;
  UI_Box *last;
};

#define UI_BOX_SLOT_COUNT 4096
#define UI_APP_MESSAGE_SLOT_COUNT 8
#define UI_CTX_MENU_PARK_CAP 24
// Bytes of the typed number buffer; an entry holds at most one less.
#define UI_NUMBER_ENTRY_CAP 32

// A status message of the widget library under its category; the frame begin drops live slots
// nobody posted in this or the last frame.
struct UI_AppMessage {
  u64 category;  // never 0
  u8 text[192];  // at most 191 bytes and a zero
  u64 length;
  u64 posted_frame;
  u32 live;
};

struct UI_CtxMenuParkEntry {
  UI_Key key;
  UI_Box *column;
};

#define UI_CTX_MENU_LEVEL_CAP 8

// One drill-down level of the context menu.
struct UI_CtxMenuLevel {
  UI_Key key;
  UI_Key anchor_key;
  Vec2F32 offset;
  Rect2F32 saved_rect;  // the popup's rectangle when a submenu replaced the level
  u32 rect_saved;
  u64 opening;  // the serial its opening took: a level opened again takes a new one
};

// The context menu's record; the menu module drives it, the frame begin and end read it. Its
// open flag and fade are the state's ctx_menu_open and ctx_menu_fade.
struct UI_CtxMenuState {
  u32 fresh;  // opened and not yet placed with a non-empty size
  u32 depth;
  u32 level_changed;     // a submenu opened or closed this frame
  u32 built_this_frame;  // opened or built this frame; unbuilt open menus close at frame end
  u32 shown_this_frame;
  u32 opened_this_frame;  // the outside-press check skips this frame
  u32 position_valid;
  u32 root_scope_pushed;
  u32 nesting;
  u32 body_open;
  UI_Key body_key;     // the level whose body is being built
  f32 crossfade;  // a menu never cross-fades into another: stays 0
  UI_Key anchor_key;
  UI_Key live_anchor_key;
  UI_Key current_key;
  UI_Key closing_key;
  Vec2F32 anchor_origin;
  Vec2F32 offset;
  Vec2F32 position;
  UI_CtxMenuLevel levels[UI_CTX_MENU_LEVEL_CAP];
  f32 body_layout[4];
  UI_Box *park;
  UI_CtxMenuParkEntry park_list[UI_CTX_MENU_PARK_CAP];
  u32 park_count;
  u64 park_stamp;
};

// The modal's record; the modal module drives it. Shown this frame is the state's modal_active.
struct UI_ModalState {
  u32 requested;  // set on opening, cleared by Escape and by a frame that builds no modal
  u32 built_this_frame;
  u32 body_open;
  u32 source_valid;
  f32 fade;  // visibility t
  UI_Key key;
  Rect2F32 source;  // where the opening animation starts
  UI_Box *content;
  UI_Box *scrim;
  UI_Box *centre;
  UI_Signal scrim_signal;
  void *frame_record;
};

// The tooltip's record; the tooltip module drives it.
struct UI_TooltipState {
  u32 shown;
  u32 placement_off;
  u32 armed;
  u32 hovered_this_frame;
  u32 counting_this_frame;  // a hovered box's tooltip moved towards its delay
  UI_Key anchor_key;
  u32 anchor_side;
  f32 fade;
  f32 grace;
  f32 hover_time;
  UI_Key hover_key;
  UI_Key suppressed_key;
  u32 off;  // the application's tooltip setting is off
};

#define UI_FRAME_METER_CAP 8
#define UI_FRAME_METER_TEXT_CAP 48
#define UI_FRAME_METER_RING 128

// The frame meters the application publishes once per frame for the status bar's meter strip
// and the status grid; zero until the first publication.
struct UI_FrameMeters {
  u32 meter_count;
  f32 fraction[UI_FRAME_METER_CAP];
  f32 color_level[UI_FRAME_METER_CAP];
  char label[UI_FRAME_METER_CAP][UI_FRAME_METER_TEXT_CAP];
  u64 label_length[UI_FRAME_METER_CAP];
  char value[UI_FRAME_METER_CAP][UI_FRAME_METER_TEXT_CAP];
  u64 value_length[UI_FRAME_METER_CAP];
  f32 frame_time_ring[UI_FRAME_METER_RING];
  u32 ring_count;
  u32 ring_head;
  f32 graph_budget_ms;
  f32 last_frame_ms;
  f32 budget_ms;
  u64 over_budget_frames;
};

#define UI_FRAME_STATS_RING 256

// Frame-time statistics the status strip keeps from the first frame on; never reset. Frame
// times in seconds, meter values (the meters' last frame value) in milliseconds.
struct UI_FrameStats {
  u64 start_us;  // of the first sample; 0 = not started
  u64 sample_count;
  f32 last;
  f32 smoothed;
  f32 maximum;
  f32 total;
  f32 frame_time_ring[UI_FRAME_STATS_RING];
  u32 ring_count;
  u32 ring_head;
  f32 smoothed_meter_ms;
  f32 meter_time_ring[UI_FRAME_STATS_RING];
  u32 meter_ring_count;
  u32 meter_ring_head;
  u64 sampled_frame;  // frame index + 1 of the frame that took the last sample
};

// A box that takes its own presses in the window's caption strip (UI_CaptionExclude).
struct UI_CaptionBox {
  UI_CaptionBox *next;
  UI_Box *box;
};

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
  UI_Box *toast_root;
  // Built on first use in a frame (UI_DragLayer); below the modal, menu and tooltip layers.
  UI_Box *drag_root;

  // Theme of this frame and of the last one (a change empties the colour cache), the icon set
  // of the frame (strings in the frame arena) and the animation rates.
  UI_Theme *theme;
  UI_Theme *last_theme;
  UI_IconSet icons;
  UI_AnimRates rates;
  f32 animation_dt;
  u64 last_mouse_move_us;

  // Animated values by key and the colour cache: slot chains, a use list (least recent first)
  // and a free list.
  UI_AnimSlot *anim_slots;
  u64 anim_slot_count;
  UI_AnimNode *anim_lru_first;
  UI_AnimNode *anim_lru_last;
  UI_AnimNode *anim_free;
  UI_ColorCacheSlot *color_slots;
  u64 color_slot_count;
  UI_ColorCacheEntry *color_lru_first;
  UI_ColorCacheEntry *color_lru_last;
  UI_ColorCacheEntry *color_free;

  UI_CtxMenuState ctx_menu;
  UI_ModalState modal;
  UI_TooltipState tooltip;

  // Widget library words.
  UI_AppMessage app_messages[UI_APP_MESSAGE_SLOT_COUNT];
  u64 app_message_count;
  // The shown message, how long it has shown and the slide to the next one (progress 0 and
  // outgoing index -1 when none); times in microseconds, 0 when unset.
  u64 app_message_shown_index;
  u64 app_message_shown_key;
  f32 app_message_seconds;
  f32 app_message_slide;
  i64 app_message_slide_out;
  u64 app_message_shown_us;
  u64 app_message_slide_us;
  u32 status_bar_visible;
  u32 hotkey_cap_count;  // caps built in the open hotkey cap group
  u32 copy_handled;
  u32 cursor_kind;  // OS_CursorKind the frame end chose

  // Keyboard focus scope.
  UI_Key focus_scope_key;
  u32 focus_scope_fallback;
  u32 root_is_focus_scope;
  u32 building_root;

  u64 line_edit_word;
  // The box Escape took the keyboard focus from at this frame's begin: a text field that lost
  // it so throws its typing away instead of committing it.
  UI_Key focus_cancel_key;
  // The box Tab took the keyboard focus from at this frame's begin, and the first event after
  // the Tab (0 when it was the last): what was typed before the Tab is the field's it left, what
  // comes after it the next one's.
  UI_Key focus_tab_from_key;
  struct UI_Event *focus_tab_next;
  // The text field editing with the keyboard focus in the last built frame, 0 for none.
  UI_Key text_focus_key;
  // A paste whose text is read beside the frame: the press's event, given the text once it is
  // in while the same control still takes keys (its key then: a text field's, else the number
  // entry's).
  struct OS_ClipboardRead *paste_read;
  UI_Event paste_event;
  UI_Key paste_target;
  // The keys that came while that paste was read, held to follow it in the order they came
  // (on paste_held_arena, emptied once they are given out).
  Arena *paste_held_arena;
  UI_EventList paste_held;
  u64 boxes_built;
  u64 boxes_built_last_frame;
  u32 frame_requested;  // a new keyed box or an animation wants another frame
  u32 timed_frames;
  u64 frame_due_us;  // the earliest time a frame is due without input (OS_NowMicroseconds); 0: none

  OS_Window *window;
  UI_EventList *events;
  Vec2F32 mouse;
  f32 dt;  // seconds

  UI_Key hot_key;
  UI_Key active_key[UI_MOUSE_BUTTON_COUNT];
  // Typed number entry: the control that takes typed numbers (0 none), the characters typed so
  // far, the control's value from before typing and whether an entry is under way. A left
  // press on another box clears the target and hands an entry under way to the pending commit.
  UI_Key number_entry_key;
  u8 number_entry_buffer[UI_NUMBER_ENTRY_CAP];
  u32 number_entry_length;
  f32 number_entry_saved;
  u32 number_entry_typing;
  // The entry a press on another box took away (0 none): its text and value from before typing,
  // committed by its control's next number field in the frame of the press (pending_frame) or
  // the one after; a control not built by then never gets it.
  UI_Key number_entry_pending_key;
  u8 number_entry_pending_buffer[UI_NUMBER_ENTRY_CAP];
  u32 number_entry_pending_length;
  f32 number_entry_pending_saved;
  u64 number_entry_pending_frame;
  UI_Key drop_hot_key;
  UI_Key copy_target_key;

  // The last four presses of each mouse button, newest first.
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

  // The truncated text under the pointer (in hover_panel_arena) and since when it rests there.
  Arena *hover_panel_arena;
  Str8 hover_text;
  FNT_Key hover_font;
  f32 hover_font_size;
  u64 hold_start_us;
  u64 hold_last_frame;
  Str8 next_tooltip;
  u32 next_tooltip_set;

  UI_Key hover_scroll_key;
  u32 hover_scroll_computed;
  UI_Key scroll_accumulator_key;
  f32 scroll_accumulator[2];

  // Context-menu and modal words read by the occluder and the signals: the menu is open, is
  // changing level, its fade; a modal is shown this frame.
  u32 ctx_menu_open;
  u32 ctx_menu_transition;
  f32 ctx_menu_fade;
  u32 modal_active;
  // This frame's boxes kept out of the caption strip (frame arena).
  UI_CaptionBox *caption_boxes;

  UI_FrameMeters frame_meters;
  Rect2F32 meter_area;  // the status strip's dots this frame; all zero without meters
  UI_FrameStats frame_stats;
  UI_Key grid_meters_modal_key;  // 0 until first asked for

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
