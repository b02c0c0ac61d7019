// The status bar along the bottom of the window: the frame-meter strip, the app messages (the
// current file's name and the status message), and the workspace button with its menu, the pin
// and the lock; each item switched by a preference.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_inc.h"

#define STATUS_BAR_WORKSPACE_MENU_NAME "###oa_status_workspace_menu"
#define STATUS_BAR_MANAGE_MENU_NAME "###oa_status_ws_manage_menu"

// Builds the bar and the workspace menu; b the bar's height, f the font size, s the display
// scale.
void App_StatusBar(f32 b, f32 f, f32 s);
// The file name of a path: the text after the last '/', or the whole path without one.
Str8 App_StatusFileName(Str8 path);
