// The drawn title bar: menu button, the empty middle that drags the window, minimise,
// maximise/restore and close; docked above the content or floating over it, sliding away when
// the pointer leaves the top edge, and then taking the pointer from the content beneath it.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

#define TITLE_BAR_REVEAL_HALF_LIFE 0.08f
#define TITLE_BAR_REVEAL_SNAP 0.004f

// A right press that fell on the floating bar, kept for the image menu.
struct TitleBarPendingPress {
  u32 kind;  // UI_EventKind of the press, 0 for none
  u64 timestamp;
  f32 x, y;
};

// Values that live for one frame.
struct TitleBarFrameValues {
  UI_Box *floating_box;  // the bar's row when it floats this frame, else null
  UI_Key floating_key;
  b32 pointer_swallowed;
  Vec2F32 saved_pointer;
  TitleBarPendingPress pending;
};
extern TitleBarFrameValues title_bar_frame;

// Where the pointer and the client area are, in client pixels; the window's by default, tests
// put their own in.
extern Vec2F32 (*title_bar_pointer)(void);
extern Rect2F32 (*title_bar_client_rect)(void);

// Floating: the auto-hide preference is on and the workspace editor is closed.
b32 TitleBar_IsFloating(AppState *state);

void App_TitleBar(f32 b, f32 f, f32 s);
// The workspace editor's slot for drawing the bar at the place its frame lays out.
void App_TitleBarCallback(u64 ctx, f32 b, f32 f, f32 s);
UI_Signal *TitleBar_Button(UI_Signal *out, f32 b, f32 f, f32 s, Str8 glyph, Str8 id, u32 open, u32 close_style,
                           Str8 tooltip);
f32 TitleBar_ButtonHeight(f32 b, f32 f, f32 s);
// The glyph size of the bar's buttons.
f32 TitleBar_GlyphSize(f32 b, f32 f, f32 s);

// The auto-hide step: dt in seconds, zone the reveal zone's height in pixels.
void TitleBar_UpdateReveal(f32 dt, f32 b, f32 zone);
// Whether the floating bar lies under p (client pixels).
b32 TitleBar_ClaimsPointer(Vec2F32 p);
// Takes this frame's pointer events on the floating bar away from the content and moves the UI
// pointer off it.
void TitleBar_SwallowPointer(void);
// True while the floating bar still slides.
b32 TitleBar_Animating(AppState *state);
// After the content is built: the floating bar is put where the draw pass paints it over its
// siblings, the real pointer is put back, and the frame's registrations are cleared.
void TitleBar_FrameFixups(void);
// The pending right press, cleared; kind 0 when there is none.
TitleBarPendingPress TitleBar_TakePendingPress(void);
