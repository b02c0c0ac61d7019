// One UI frame from begin to end. The begin clears what lives for one frame, takes in the
// frame's input, moves keyboard focus and builds the root and the layer roots; the end drops
// boxes not built, lays out, orders the layers, steps animations, picks the cursor and serves a
// copy request.
#pragma once

#include "tw_ui/ui_state.h"

// The widget library's selection of text across boxes: the frame begin clears its per-frame
// geometry while it is active; the frame end records the anchor box's rectangle.
struct UI_CrossTextSelection {
  u32 active;
  u32 geometry_count;  // entries the widgets filled while laying out selectable text this frame
  void *geometry;
  UI_Key anchor_key;
  Rect2F32 anchor_rect;
};
extern UI_CrossTextSelection UI_TextSelectionRecord;

// The state of a mouse button held anywhere (OS_KeyIsDown); tests put their own in.
extern b32 (*ui_mouse_button_is_down)(u32 key);

// The window's client rectangle (empty without a window); tests put their own in.
extern Rect2F32 (*ui_window_client_rect)(OS_Window *window);
inline Rect2F32 UI_WindowClientRect(OS_Window *window) { return ui_window_client_rect(window); }

// Microseconds on the OS_NowMicroseconds clock; 0 when it cannot be read.
extern u64 UI_FrameBeginMicroseconds;
extern u64 UI_BuildMicroseconds;
extern u64 UI_LayoutMicroseconds;

// raw_dt: the measured step (0 or less when not measured); clamped_dt: the application's.
// The icon set is filled when its font key is zero.
void UI_BeginFrame(OS_Window *window, UI_EventList *events, UI_IconSet *icons, UI_Theme *theme, UI_AnimRates rates,
                   f32 raw_dt, f32 clamped_dt);
void UI_EndFrame(void);
// The box takes its own presses in the window's caption strip, which otherwise drags the window.
// The window layer gets its rectangle as this frame lays it out, the picture it shows: the last
// frame's would miss a button that a resize of the window has moved.
void UI_CaptionExclude(UI_Box *box);
// Asks for a frame at a time (OS_NowMicroseconds) without input; the earliest of a frame's asks
// holds. A change that shows at once asks through frame_requested instead.
void UI_RequestFrameAt(u64 due_us);
