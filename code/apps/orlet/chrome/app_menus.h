// The application's popup menus: the file menu that the title bar's menu button opens, and the
// workspace switch list and workspace actions shared with the status bar's workspace menu.
#pragma once

#include "tw_ui/ui_box.h"

#define APP_FILE_MENU_NAME "oa_file_menu"

// Key of the file menu, computed on first use.
UI_Key App_FileMenuKey(void);
// Builds the file menu for this frame.
void App_FileMenu(void);
// One row per workspace file.
void App_WorkspaceSwitchList(void);
// The workspace action rows.
void App_WorkspaceMenu(void);
