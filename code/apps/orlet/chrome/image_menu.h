// The image context menu that a right click opens where nothing else claims it: Open, Copy
// image, Paste image and Quit; and the chart menu, the same entries below a "Visualization" row,
// that chart widgets open.
#pragma once

#include "tw_ui/ui_inc.h"

#define APP_IMAGE_MENU_NAME "oa_image_menu"

// Process-wide values of the image menu.
struct ImageMenuRecord {
  u64 last_right_press;  // time stamp of the last right press that was handled
  b32 menu_suppressed;   // another element opened a menu at the pointer this frame
};
extern ImageMenuRecord image_menu;

// Key of "oa_image_menu", computed on first use.
UI_Key App_ImageMenuKey(void);
// The entries, built inside an open context menu level.
void App_ImageContextMenu(void);
// Per-frame opener, after the modal dialogs: the frame's right press opens the image menu at the
// pointer unless a widget turned it into its own menu, a modal or another menu is up, or the
// press lies inside the open image menu.
void App_OpenImageMenuAtPointer(void);
// A widget opened its own menu at the pointer: the image menu stays shut this frame.
void App_SuppressImageMenu(void);
// Cleared by the frame at the start of each interface build.
void App_ClearImageMenuSuppressed(void);
// Opens the chart menu on a chart widget's box for the target; the kind name is cut to 31 bytes.
void App_OpenChartMenu(UI_Box *box, UI_Key target, Str8 kind, u32 a, u32 b);
// The two context menus as the frame builds them every frame: the image menu, and the chart menu
// with its "Visualization" row.
void App_ImageMenuBuild(void);
void App_ChartMenuBuild(void);
