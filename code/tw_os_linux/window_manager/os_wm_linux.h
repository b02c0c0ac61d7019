// The X11 window manager behind os_window.h: its state, the per-window native record, the
// gathering of X events into OS_Events and the pure tables (keys, frame moves, settings).
#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "tw_os/os_window.h"
#include "tw_os/os_dialog.h"

struct xcb_cursor_context_t;

////////////////////////////////
// Atoms

#define OS_LNX_ATOM_LIST(X) \
  X(WM_PROTOCOLS) X(WM_DELETE_WINDOW) X(WM_STATE) X(WM_CHANGE_STATE) X(WM_CLIENT_MACHINE) \
  X(WM_WINDOW_ROLE) X(UTF8_STRING) X(_NET_WM_NAME) X(_NET_WM_PID) X(_NET_WM_STATE) \
  X(_NET_WM_STATE_MAXIMIZED_VERT) X(_NET_WM_STATE_MAXIMIZED_HORZ) X(_NET_WM_STATE_HIDDEN) \
  X(_NET_WM_MOVERESIZE) X(_NET_SUPPORTED) X(_NET_SUPPORTING_WM_CHECK) X(_MOTIF_WM_HINTS) \
  X(RESOURCE_MANAGER) X(_XSETTINGS_S0) X(_XSETTINGS_SETTINGS) X(_NET_ACTIVE_WINDOW) \
  X(_NET_WORKAREA) X(_NET_CURRENT_DESKTOP)

enum OS_LNX_Atom : u32 {
#define OS_LNX_ATOM_ENUM(name) OS_LNX_Atom_##name,
  OS_LNX_ATOM_LIST(OS_LNX_ATOM_ENUM)
#undef OS_LNX_ATOM_ENUM
  OS_LNX_Atom_COUNT
};

////////////////////////////////
// State

// A move or resize that the window manager does itself because no desktop window manager
// runs: the window follows the pointer from the press to the release.
struct OS_LNX_FrameDrag {
  b32 active;
  u32 hit;  // OS_FrameHit of the press
  i32 start_root_x, start_root_y;
  i32 start_x, start_y, start_width, start_height;
};

struct OS_WindowNative {
  b32 mapped;
  b32 focused;
  b32 maximized;
  b32 pointer_inside;
  b32 minimize_unmapped;  // unmapped by OS_WindowMinimize without a desktop window manager
  i32 x, y;  // root position, as far as known
  i32 width, height;
  i32 applied_min_width, applied_min_height;
  u32 applied_cursor;  // the X cursor the window shows now
  // Geometry before a maximise done without a desktop window manager.
  i32 restore_x, restore_y, restore_width, restore_height;
  u64 last_caption_press_us;
  Vec2F32 last_caption_press;
  OS_LNX_FrameDrag drag;
};

struct OS_LNX_WMState {
  Arena *arena;
  u32 ui_thread_id;
  xcb_connection_t *connection;
  xcb_screen_t *screen;
  xcb_window_t root;
  xcb_atom_t atoms[OS_LNX_Atom_COUNT];
  b32 connection_lost;  // reported once as a close event without a window

  // Keyboard: XKB keymap and state, kept current from the server's XKB events.
  struct xkb_context *xkb_context;
  struct xkb_keymap *xkb_keymap;
  struct xkb_state *xkb_state;
  i32 xkb_device_id;
  u8 xkb_event_base;
  u8 keys_down[32];  // bit per keycode, for the repeat flag
  // Key and button state for OS_KeyIsDown: read from the server on the first question after a
  // gathering and kept until the next one, so a frame's many questions cost one round trip.
  b32 key_state_valid;
  u8 key_state_keys[32];  // bit per keycode
  u16 key_state_pointer_mask;
  u64 key_state_round_trips;  // counted for the tests

  // XInput 2 raw motion.
  u8 xinput_opcode;
  b32 raw_motion_seen;
  b32 raw_mouse;

  // Cursors: one per kind, loaded on first use; the hidden kind is an empty cursor.
  xcb_cursor_context_t *cursor_context;
  u32 cursors[OS_CursorKind_COUNT];
  u32 current_cursor_kind;

  // Desktop window manager support, refreshed when the root's properties change.
  b32 wm_running;
  b32 wm_supports_moveresize;
  b32 wm_supports_state;

  f32 dpi;
  f32 double_click_time;
  // The XSETTINGS owner whose property changes are watched, and the desktop's light or dark answer.
  xcb_window_t xsettings_owner;
  b32 desktop_dark;
  f32 caret_blink_time;
  f32 refresh_rate;
  // The desktop's work area (the screen without its panels), else the screen; kept current from
  // the root's properties.
  i32 work_area_x, work_area_y;
  i32 work_area_width;
  i32 work_area_height;

  OS_Window *first_window;
  OS_Window *last_window;
  OS_Window *free_window;

  u64 next_frame_deadline_us;  // 0 = none
  i32 wake_fd;                 // eventfd that ends a blocking wait
  i32 extra_fds[8];
  u32 extra_fd_count;
  OS_WindowRepaintFn *repaint_hook;
};

extern OS_LNX_WMState *os_lnx_wm;

////////////////////////////////
// Gathering (wm_events.cpp)

// Optionally blocks until input or the frame deadline, then drains the X connection and turns
// its events into OS_Events in the arena.
OS_EventList OS_LNX_WaitForEvents(Arena *arena, b32 wait);
// The new event's record at the end of the list being gathered; null outside a gathering.
OS_Event *OS_LNX_PushEvent(u32 kind, OS_Window *window);
// The arena of the gathering under way; null outside one.
Arena *OS_LNX_EventArena(void);
// Handles queued X events without gathering (start-up and shutdown work).
void OS_LNX_PumpMessages(void);
// The stored frame deadline (microseconds of OS_NowMicroseconds; 0 none).
void OS_LNX_SetFrameDeadline(u64 deadline_us);
u64 OS_LNX_FrameDeadline(void);
// Descriptors whose readability also ends a blocking wait; their owners read them.
void OS_LNX_WaitDescriptorAdd(i32 fd);
void OS_LNX_WaitDescriptorRemove(i32 fd);
// Ends a blocking wait from any thread.
void OS_LNX_WakeWait(void);
void OS_LNX_WakePublish(i32 fd);  // -1 retires it: later wakes write nothing

////////////////////////////////
// Clipboard (wm_clipboard.cpp)

// The hidden window that owns the CLIPBOARD selection, its atoms and the owner-change watch.
void OS_LNX_ClipboardInit(void);
void OS_LNX_ClipboardShutdown(void);
// Answers other programs' requests and counts owner changes; true when the event was the
// clipboard's.
b32 OS_LNX_ClipboardHandleEvent(xcb_generic_event_t *event);
// The oldest event that arrived during a clipboard wait, or null; the caller frees it.
xcb_generic_event_t *OS_LNX_ClipboardTakeDeferred(void);

struct OS_LNX_ClipRead {
  b32 ok;
  xcb_atom_t type;
  u8 format;
  Str8 data;
};
// Converts a selection (CLIPBOARD, XdndSelection) to a target at the time stamp and reads the
// answer into the hidden window, incremental transfers included, refusing more than the read
// cap. Not ok on refusal, above the cap, or when no answer came before the deadline; with
// pieces_by_deadline every piece of an incremental transfer must come before it too.
OS_LNX_ClipRead OS_LNX_SelectionConvert(Arena *arena, xcb_atom_t selection, xcb_atom_t target, u32 time,
                                        u64 deadline_us, b32 pieces_by_deadline);
// While set, the test is asked about every event a selection read sees (and with null whether
// the read must end); true ends the read at once with nothing.
typedef b32 OS_LNX_SelectionAbortFn(xcb_generic_event_t *event);
void OS_LNX_SelectionSetAbort(OS_LNX_SelectionAbortFn *abort);
// Selection requests that reached the hidden window so far, and the window itself.
u64 OS_LNX_ClipboardRequestsSeen(void);
u32 OS_LNX_ClipboardWindow(void);
// Incremental transfers to other programs under way; the time one may wait for its requestor
// (5 s unless tests change it).
u32 OS_LNX_ClipboardTransfersActive(void);
void OS_LNX_ClipboardSetTransferWait(u64 wait_us);
// Requests for the owner's targets sent so far.
u64 OS_LNX_ClipboardTargetsAsked(void);

////////////////////////////////
// Drops (wm_drop.cpp, wm_drop_intake.cpp): the XDND target

void OS_LNX_DropInit(void);
// Waits for a drop still being judged and releases it.
void OS_LNX_DropShutdown(void);
// Marks the window as a drop target (XdndAware, version 5).
void OS_LNX_DropRegisterWindow(u32 window);
// Takes the XDND messages; true when the message was one. A drop's data is read at once; a drop
// of paths alone is answered at once, any other is judged beside the frame thread (files read,
// links fetched) and answered by the gathering after it ends.
b32 OS_LNX_DropHandleMessage(xcb_client_message_event_t *message);
// Pushes the file-drop event of a drop judged meanwhile and answers its source.
void OS_LNX_DropPoll(void);

// The XDND targets the intake reads.
enum OS_LNX_DropType : u32 {
  OS_LNX_DropType_UriList,
  OS_LNX_DropType_MozUrl,
  OS_LNX_DropType_NetscapeUrl,
  OS_LNX_DropType_Html,
  OS_LNX_DropType_Png,
  OS_LNX_DropType_Jpeg,
  OS_LNX_DropType_Gif,
  OS_LNX_DropType_Bmp,
  OS_LNX_DropType_COUNT,
};

// What a drop's source offered, and the bytes of each offered type (empty when its read failed).
struct OS_LNX_DropData {
  b32 offered[OS_LNX_DropType_COUNT];
  Str8 bytes[OS_LNX_DropType_COUNT];
};

struct OS_LNX_DropResult {
  b32 accepted;  // paths or an image are delivered
  Str8List paths;
  b32 link_failed;  // the first path's shortcut link was followed and gave no image
  Str8 image_bytes;
  Str8 image_name;
};
// A drop of local paths with nothing else offered (not even a shortcut among them): true, with
// the paths in the result, without touching a file. Logs one line.
b32 OS_LNX_DropPathOnly(Arena *arena, const OS_LNX_DropData *data, OS_LNX_DropResult *out);
// Judges the drop in the fixed order of formats: the first file read, its shortcut followed,
// links fetched within one budget, the best image kept; the result lives in the arena. Reads
// files and the network, so it runs beside the frame thread. Logs one line.
OS_LNX_DropResult OS_LNX_DropIntake(Arena *arena, const OS_LNX_DropData *data);

////////////////////////////////
// Window internals (wm_window.cpp)

OS_Window *OS_LNX_WindowFromNative(xcb_window_t native);
xcb_atom_t OS_LNX_Atom(u32 atom);
void OS_LNX_SampleMouse(OS_Window *window);
// Reloads the XKB keymap and state after the server's keymap changed.
void OS_LNX_LoadKeymap(void);
// Reads Xft.dpi (96 without it) into the state and every window.
void OS_LNX_ReadDpi(void);
// Reads the window manager's support for moves, resizes and states from the root.
void OS_LNX_RefreshWMSupport(void);
// Reads the current desktop's _NET_WORKAREA, else takes the screen's size.
void OS_LNX_ReadWorkArea(void);
// Re-reads WM_STATE and _NET_WM_STATE and pushes minimised or restored when iconic changed.
void OS_LNX_RefreshWindowState(OS_Window *window);
// Applies the minimum size when the application changed it.
void OS_LNX_ApplyMinSize(OS_Window *window);
// Sets the window's cursor: a resize cursor on a custom frame's border, else the current one.
void OS_LNX_RefreshCursor(OS_Window *window, Vec2F32 pointer);
u32 OS_LNX_CursorForKind(u32 kind);
// A press of the first button in a custom frame's caption or edge: starts the move or resize
// (or toggles maximise on a double click). False when the press belongs to the client area.
b32 OS_LNX_FramePress(OS_Window *window, Vec2F32 point, i32 root_x, i32 root_y, u32 time);
void OS_LNX_FrameDragMotion(OS_Window *window, i32 root_x, i32 root_y);
void OS_LNX_FrameDragEnd(OS_Window *window);

////////////////////////////////
// Keys (wm_keys.cpp, pure)

// The key of a keysym (unshifted level), Null when the system has no key for it.
u32 OS_LNX_KeyFromKeysym(u32 keysym);
// The key at a keyboard position (X keycode of the evdev layout) for keys whose keysym names
// no key (letters of non-Latin layouts, layout-specific punctuation).
u32 OS_LNX_KeyFromKeycode(u32 keycode);
// The keysym of a key, from an explicit inverse table; 0 for keys without one.
u32 OS_LNX_KeysymFromKey(u32 key);
// True for the right-hand Shift, Ctrl and Alt keysyms (AltGr included).
b32 OS_LNX_KeysymIsRightSide(u32 keysym);
// True for keysyms of the numeric pad, whose key depends on NumLock.
b32 OS_LNX_KeysymIsKeypad(u32 keysym);
// OS_Modifiers from an X modifier mask (Shift 1, Control 4, Mod1 8).
u32 OS_LNX_ModifiersFromXState(u32 state);

////////////////////////////////
// Frame moves (wm_frame.cpp, pure)

#define OS_LNX_MOVERESIZE_MOVE 8
#define OS_LNX_MOVERESIZE_NONE 0xFFFFFFFFu
// The _NET_WM_MOVERESIZE direction of a frame hit: 0-7 for the edges, 8 to move.
u32 OS_LNX_MoveResizeDirectionFromHit(u32 hit);

struct OS_LNX_Geometry {
  i32 x, y, width, height;
};
// The window's geometry after the pointer moved by (dx, dy) from the press of a drag.
OS_LNX_Geometry OS_LNX_DragGeometry(u32 hit, OS_LNX_Geometry start, i32 dx, i32 dy, i32 min_width,
                                    i32 min_height);

////////////////////////////////
// Display settings (wm_settings.cpp, pure)

// The value of an integer setting in an _XSETTINGS_SETTINGS property.
b32 OS_LNX_XSettingsFindInt(Str8 data, Str8 name, i32 *out);
// The value of a string setting; a slice of data.
b32 OS_LNX_XSettingsFindString(Str8 data, Str8 name, Str8 *out);
// Dark by the desktop theme's name ("-dark" at its end) or, without one, by a GTK_THEME value
// ("Adwaita:dark" or a "-dark" name); dark when neither is known.
b32 OS_LNX_DarkFromThemeNames(b32 theme_name_known, Str8 theme_name, Str8 gtk_theme);
// Re-reads the settings owner's property (at start-up and when it changes).
void OS_LNX_ReadXSettings(void);
// Xft.dpi from the RESOURCE_MANAGER text; 0 when it is absent or unusable.
f32 OS_LNX_DpiFromResources(Str8 resources);

////////////////////////////////
// Dialog providers (wm_dialogs.cpp, wm_portal.cpp)

extern const OS_DialogProvider os_lnx_portal_provider;
extern const OS_DialogProvider os_lnx_zenity_provider;
extern const OS_DialogProvider os_lnx_kdialog_provider;

// The argument vectors of the outside tools; each path is an argument of its own.
Str8List OS_LNX_ZenityFileArgs(Arena *arena, const OS_FileDialogRequest *request);
Str8List OS_LNX_KdialogFileArgs(Arena *arena, const OS_FileDialogRequest *request);
Str8List OS_LNX_ZenityMessageArgs(Arena *arena, u32 kind, Str8 title, Str8 text);
Str8List OS_LNX_KdialogMessageArgs(Arena *arena, u32 kind, Str8 title, Str8 text);
// The first line of a tool's output without its line end.
Str8 OS_LNX_DialogOutputPath(Str8 output);

struct OS_LNX_SpawnResult {
  b32 started;
  b32 cancelled;  // ended by the cancel word
  i32 exit_code;  // -1 when the program did not end normally
  Str8 output;    // its standard output
};
// Runs the program (found through PATH) with the argument vector, never through a shell, in a
// process group of its own, and waits for it, collecting its standard output into the arena.
// The program is killed if this process ends first, however it ends.
// Once the cancel word (may be null) holds non-zero the group is killed and the wait ends.
OS_LNX_SpawnResult OS_LNX_SpawnAndWait(Arena *arena, Str8List *argv, u32 *cancel = 0);

// How often a dialog's wait looks at its cancel word, and how long shutdown waits for a
// cancelled dialog to end.
#define OS_LNX_DIALOG_CANCEL_POLL_MS 20
#define OS_LNX_DIALOG_CANCEL_US 500000
// Pushes the file-dialog event once the open dialog's answer came (the gathering calls it).
void OS_LNX_DialogPoll(void);
// Gives up the open dialog: its provider is cancelled and its thread waited for briefly.
void OS_LNX_DialogShutdown(void);
// True while a dialog begun beside the frame thread is open: input to the windows is refused.
b32 OS_LNX_DialogRefusesInput(void);
b32 OS_LNX_ProgramOnPath(Str8 name);

// The local path of a file URI ("file:/p", or "file://host/p" with a host of none, "localhost"
// or this machine's name), with %XX escapes decoded; empty for other URIs and hosts, and for an
// escaped zero byte or "/".
Str8 OS_LNX_PathFromFileUri(Arena *arena, Str8 uri);
// The object path of the portal request that a sender's handle token names.
Str8 OS_LNX_PortalRequestPath(Arena *arena, Str8 unique_name, Str8 token);
