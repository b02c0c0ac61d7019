// A click an open file dialog kept from the window: the program's own close controls still act
// on it, as the system's close does; any other click says why nothing happened.
#pragma once

#include "tw_base/str8.h"
#include "tw_ui/widgets/ui_widgets.h"

#define APP_DIALOG_OPEN_MESSAGE "A file dialog is open"

// Notes a refused left-button click at a client point for this frame (other buttons only say a
// dialog is open).
void App_RefusedPressNote(u32 key, Vec2F32 position);
// The refused click of this frame landed on the box (as laid out on screen): the control that
// asks this acts on it, and the click is taken.
b32 App_RefusedPressOn(UI_Box *box);
// The frame's end: a refused click nothing took says that a file dialog is open.
void App_RefusedPressSettle(void);
