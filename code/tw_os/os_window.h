// Top-level windows and their input: the window record, the frame's event list and its pacing,
// cursors, key-combination labels and the custom window frame's hit test.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/run_loop.h"
#include "tw_base/str8.h"
#include "tw_os/os_dialog.h"

////////////////////////////////
// Windows

typedef void OS_WindowRepaintFn(void);

// A rectangle of the title bar that stays client area (the title bar's own buttons).
struct OS_CaptionExclusion {
  OS_CaptionExclusion *next;
  Rect2F32 rect;  // client pixels; min inclusive, max exclusive
};

struct OS_WindowNative;

enum OS_WindowFlags : u32 {
  OS_WindowFlag_CustomFrame = 1,
};

struct OS_Window {
  OS_Window *next;
  OS_Window *prev;
  u64 native_window;  // the system's window id; 0 when creation failed or another program destroyed it
  OS_WindowRepaintFn *repaint;
  f32 dpi;
  // Owned by the application, which shows the window itself.
  b32 shown;
  b32 maximize_on_first_show;
  // Custom frame: the application rebuilds these every frame (OS_WindowCaptionBegin).
  b32 custom_frame;
  f32 caption_height;  // client pixels from the top
  f32 resize_border;   // client pixels along the edges that keep the resize cursors
  Arena *custom_frame_arena;
  OS_CaptionExclusion *exclusion_first;
  OS_CaptionExclusion *exclusion_last;
  void *drop_target;
  b32 minimized;
  // Written by the application from its layout; 0 = no minimum.
  i32 min_width;
  i32 min_height;
  // Latest pointer sample in client pixels, on the OS_NowMicroseconds clock.
  Vec2F32 last_mouse;
  b32 mouse_valid;
  b32 mouse_moved;
  u64 mouse_time;
  OS_WindowNative *native;  // the platform's own part of the record
};

////////////////////////////////
// Events

enum OS_EventKind : u32 {
  OS_EventKind_Null = 0,
  OS_EventKind_Press = 1,
  OS_EventKind_Release = 2,
  OS_EventKind_MouseMove = 3,
  OS_EventKind_Text = 4,
  OS_EventKind_Scroll = 5,
  OS_EventKind_FocusGained = 6,
  OS_EventKind_Activated = 7,
  OS_EventKind_Minimized = 8,
  OS_EventKind_Restored = 9,
  OS_EventKind_FocusLost = 10,
  OS_EventKind_Close = 11,
  OS_EventKind_FileDrop = 12,
  OS_EventKind_WakeUp = 13,
  OS_EventKind_FileDialog = 14,  // the answer of a dialog begun with OS_FileDialogBegin
  // A mouse button pressed on a window while an open file dialog refuses its input: the key and
  // the position only, for the window to say why nothing happened.
  OS_EventKind_RefusedPress = 15,
  OS_EventKind_COUNT,
};

enum OS_Modifiers : u32 {
  OS_Modifier_Ctrl = 1,
  OS_Modifier_Shift = 2,
  OS_Modifier_Alt = 4,
};

// What a file drop carries: file paths, or the bytes of a dropped image.
struct OS_DropPayload {
  Str8List paths;
  // The first path is a shortcut whose link the drop followed without getting an image: the
  // receiver does not fetch it again.
  b32 link_failed;
  u8 *image_bytes;
  u64 image_size;
  Str8 image_name;
};

struct OS_Event {
  u64 timestamp;  // OS_NowMicroseconds
  OS_Window *window;  // none for wake-up events and for closes without a window
  u32 kind;
  u32 modifiers;  // OS_Modifiers at the moment the event was pushed
  u32 key;        // OS_Key of press and release events
  u32 repeat;     // a press that repeats a key already down
  u32 right_side; // Shift, Ctrl or Alt on the right-hand side
  u32 character;  // a whole Unicode code point of a text event
  u32 repeat_count;
  Vec2F32 position;  // client pixels of mouse, scroll and drop events
  Vec2F32 scroll;    // 40 per wheel notch; positive away from the user and to the right
  u32 wheel;
  OS_DropPayload drop;
  OS_FileDialogAnswer dialog;
};

struct OS_EventNode {
  OS_EventNode *next;
  OS_EventNode *prev;
  OS_Event event;
};

struct OS_EventList {
  u64 count;
  OS_EventNode *first;
  OS_EventNode *last;
};

////////////////////////////////
// The window manager. Everything runs on the thread that called OS_WM_Init.

// Connects to the display and prepares the window manager; without a display the
// window manager stays unavailable and windows open without a native window.
void OS_WM_Init(void);
// Closes every window still open and releases the window manager.
void OS_WM_Shutdown(void);
b32 OS_WM_Available(void);
// The function that OS_WindowOpen puts in every window's repaint slot.
void OS_WM_SetRepaintHook(OS_WindowRepaintFn *repaint);

// Display facts read at initialisation.
f32 OS_DoubleClickTime(void);  // seconds
f32 OS_RefreshRate(void);      // Hz; 0 when unknown
// The size of the desktop's work area (the screen without its panels), else of the screen; kept
// current as the desktop changes it, without asking the display. 0 x 0 without a display.
Vec2F32 OS_WorkAreaSize(void);
// True when the desktop asks applications for a dark look, or when it cannot tell. The window
// manager keeps the answer current (desktop settings changes); the call itself reads no display.
b32 OS_DesktopPrefersDark(void);
// Microseconds the previous OS_GetEvents call spent blocked.
u64 OS_PreviousWaitMicroseconds(void);
// Moves each time the clipboard gets a new owner (this program's own copies included), as seen by
// the gatherings so far; callers cache what they read from the clipboard per value.
u64 OS_ClipboardChangeCount(void);

// A negative position coordinate leaves that coordinate to the system. The window starts hidden,
// within the work area: a larger size is shrunk to it and the position moved onto it.
OS_Window *OS_WindowOpen(Vec2F32 size, Vec2F32 position, u32 flags, Str8 title);
void OS_WindowClose(OS_Window *window);
void OS_WindowShow(OS_Window *window);
void OS_WindowSetMaximized(OS_Window *window, b32 maximized);
void OS_WindowMinimize(OS_Window *window);
b32 OS_WindowIsMaximized(OS_Window *window);
b32 OS_WindowIsActive(OS_Window *window);
// Brings the window to the front with the keyboard focus, restoring it when minimised. The
// startup id is the desktop's launch id of the request that asked for it (may be empty); the
// time in it dates the request, so that focus-stealing rules judge the right moment.
void OS_WindowRaise(OS_Window *window, Str8 startup_id);
// Sets the client size and leaves the window where it is, unless without a desktop window manager
// it would then reach off the work area.
void OS_WindowResizeKeepPosition(OS_Window *window, Vec2F32 size);
Rect2F32 OS_WindowClientRect(OS_Window *window);
Rect2F32 OS_WindowRect(OS_Window *window);  // screen pixels

// The pointer in client pixels; OS_MouseFromWindow may answer with a sample up to 50 ms old.
// While the pointer is not over the window (it has not entered it, has left it, or is over a
// window above it) and no button is held, a point over the client area reads as far outside it.
Vec2F32 OS_MouseFromWindow(OS_Window *window);
Vec2F32 OS_MouseFromWindowNow(OS_Window *window);
// True while the key is held; the mouse buttons come from the pointer's button state. The
// answer is the state as of the latest event gathering: every question between two gatherings
// gets the same picture, read at most once.
b32 OS_KeyIsDown(u32 key);

// Paces the frame and gathers its events into the arena. With a run loop the call may block
// until input or the loop's frame deadline and keeps the loop's focused and minimised flags
// from the events of the given window (every window when none); without one it never blocks.
OS_EventList OS_GetEvents(Arena *arena, AppRunLoop *loop, OS_Window *window);
// A descriptor whose readability also ends OS_GetEvents' wait; its owner reads it.
void OS_WaitDescriptorAdd(i32 fd);
void OS_WaitDescriptorRemove(i32 fd);
// Ends OS_GetEvents' blocking wait from any thread; with no wait under way, the next one ends at
// once. Safe at any time: before the window manager starts or after it shut down it does nothing.
void OS_WakeWait(void);
// The window system's connection the windows live on (xcb_connection_t on Linux), for a GPU
// surface; 0 while there is none or it was lost.
void *OS_WindowSystemConnection(void);

// Custom frame: the application's per-frame title-bar description.
void OS_WindowCaptionBegin(OS_Window *window, f32 caption_height, f32 resize_border);
void OS_WindowCaptionExclude(OS_Window *window, Rect2F32 rect);

////////////////////////////////
// Cursors and key labels

enum OS_CursorKind : u32 {
  OS_CursorKind_Arrow = 0,
  OS_CursorKind_IBeam = 1,
  OS_CursorKind_SizeWE = 2,
  OS_CursorKind_SizeNS = 3,
  OS_CursorKind_SizeNWSE = 4,
  OS_CursorKind_SizeNESW = 5,
  OS_CursorKind_SizeAll = 6,
  OS_CursorKind_Cross = 7,
  OS_CursorKind_Hand = 8,
  OS_CursorKind_HandPoint = 9,
  OS_CursorKind_HandGrab = 10,
  OS_CursorKind_NotAllowed = 11,
  OS_CursorKind_Hidden = 12,
  OS_CursorKind_COUNT,
};

// Kinds above 12 are ignored; while the user moves or resizes a window nothing changes.
void OS_SetCursor(u32 kind);
// "Ctrl + Shift + S": the held modifiers in the order Ctrl, Shift, Alt, then the key's name.
Str8 OS_KeyComboLabel(Arena *arena, u32 modifiers, u32 key);

////////////////////////////////
// Custom frame hit test, in client pixels of a window whose whole area is client area.

enum OS_FrameHit : u32 {
  OS_FrameHit_Nowhere = 0,
  OS_FrameHit_Client = 1,
  OS_FrameHit_Caption = 2,
  OS_FrameHit_Left = 10,
  OS_FrameHit_Right = 11,
  OS_FrameHit_Top = 12,
  OS_FrameHit_TopLeft = 13,
  OS_FrameHit_TopRight = 14,
  OS_FrameHit_Bottom = 15,
  OS_FrameHit_BottomLeft = 16,
  OS_FrameHit_BottomRight = 17,
};

struct OS_FrameMetrics {
  f32 frame_width;
  f32 frame_height;
  f32 padding;
};

struct OS_FrameHitParams {
  Vec2F32 point;        // client pixels
  Vec2F32 client_size;  // the window's size
  f32 caption_height;
  OS_CaptionExclusion *exclusions;
  b32 maximized;
  OS_FrameMetrics metrics;
};

// The resize frame of a window at the dpi: 4 pixels of frame and 4 of padding at 96 dpi.
OS_FrameMetrics OS_FrameMetricsForDpi(f32 dpi);
u32 OS_FrameHitTest(const OS_FrameHitParams *params);
// The cursor an edge answer shows, or OS_CursorKind_COUNT for caption, client and nowhere.
u32 OS_CursorKindFromFrameHit(u32 hit);
// True when the point lies on the band of the given width along the window's edges.
b32 OS_FramePointOnResizeBorder(Vec2F32 point, Vec2F32 client_size, f32 border);

////////////////////////////////
// Frame pacing

struct OS_FramePacing {
  b32 keep_deadline;  // leave the stored frame deadline as it is
  u64 deadline_us;    // otherwise the new deadline; 0 = none
  b32 block;          // wait until input or the deadline
};

// What OS_GetEvents does for the loop's pacing flags at the time now_us; no loop never blocks.
OS_FramePacing OS_FramePacingFromRunLoop(const AppRunLoop *loop, u64 now_us);
