// The image context menu that a right click opens where nothing else claims it: Open, Copy
// image, Paste image and Quit; the chart and palette menus show the same entries.
#pragma once

#include "tw_ui/ui_inc.h"

#define APP_IMAGE_MENU_NAME "oa_image_menu"

// Key of "oa_image_menu", computed on first use.
UI_Key App_ImageMenuKey(void);
// The entries, built inside an open context menu level.
void App_ImageContextMenu(void);
// The image menu as the frame builds it every frame.
void App_ImageMenuBuild(void);
