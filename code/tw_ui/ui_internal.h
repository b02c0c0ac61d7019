// Helpers shared by the UI core's sources: the current state and the tree walk.
#pragma once

#include "tw_ui/ui_frame.h"

extern thread_local UI_State *ui_state;

inline UI_State *UI_S(void) {
  Assert(ui_state != 0);
  return ui_state;
}

// The node of an event of the frame's list, and taking an event out of the list.
UI_EventNode *UI_EventNodeFromEvent(UI_Event *event);
void UI_EventRemove(UI_Event *event);

// Set-nexts on the focus stacks, which only box building makes.
u32 UI_FocusHotSetNext(u32 v);
u32 UI_FocusActiveSetNext(u32 v);

// A press elsewhere takes the number entry from its control: a number being typed becomes the
// pending commit its control's next number field applies.
void UI_NumberEntryLeave(UI_State *ui);

// The box after this one in a pre-order walk of root's subtree (children in sibling order), or
// the nil box once the walk climbs back to root.
inline UI_Box *UI_BoxPreOrderNext(UI_Box *box, UI_Box *root) {
  if (!UI_BoxIsNil(box->first)) return box->first;
  for (UI_Box *b = box; !UI_BoxIsNil(b) && b != root; b = b->parent) {
    if (!UI_BoxIsNil(b->next)) return b->next;
  }
  return &UI_NilBox;
}
