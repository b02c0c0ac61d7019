// A click an open file dialog kept from the window, kept for one frame.
#include "apps/orlet/services/refused_press.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/services/messages.h"

// A second call in the same frame overwrites the first, so only the last refused click counts.
void App_RefusedPressNote(u32 key, Vec2F32 position) {
  AppState *state = app_state;
  if (!state) return;
  state->refused_press = 1;
  state->refused_press_left = key == OS_Key_LeftMouseButton;
  state->refused_press_position = position;
}

b32 App_RefusedPressOn(UI_Box *box) {
  AppState *state = app_state;
  if (!state || !state->refused_press || !state->refused_press_left || UI_BoxIsNil(box)) return 0;
  Vec2F32 p = state->refused_press_position;
  Rect2F32 r = box->rect;
  // The test is half-open: with x0 = 10 and x1 = 20 a click at 20 misses, so two boxes that share
  // an edge cannot both claim it.
  if (!(r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1)) return 0;
  state->refused_press = 0;
  return 1;
}

// Must run after the controls have asked App_RefusedPressOn, because it drops the note.
void App_RefusedPressSettle(void) {
  AppState *state = app_state;
  if (!state || !state->refused_press) return;
  state->refused_press = 0;
  App_SetStatusMessage(Str8Lit(APP_DIALOG_OPEN_MESSAGE));
}
