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

// Keys of the widget menus, computed once by App_MenuKeysInit.
struct AppMenuKeys {
  UI_Key palette;       // "oa_palette_menu"
  UI_Key palette_copy;  // "oa_palette_copy"
  UI_Key chart;         // "oa_chart_menu"
  UI_Key vis;           // "oa_vis_menu"
};
extern AppMenuKeys app_menu_keys;

// What the palette, visualisation and copy rows act on; written by the rose and chart openers.
struct AppMenuTarget {
  b32 visualisation_row;  // the palette menu shows its "Visualization" row
  b32 rose;               // 1: a colour rose; 0: a chart
  u32 chart_option;       // handed to the chart renderer
  u32 chart_option2;      // kept, not read by the menus
  UI_Key target_key;      // the chart's view state, or the rose widget's box
  char kind_name[32];     // at most 31 bytes, the rest zero
  u32 kind_name_size;
};
extern AppMenuTarget app_menu_target;

// Computes the widget-menu keys on first use; later calls change nothing.
void App_MenuKeysInit(void);
// The last right press the UI core recorded, else the pointer.
Vec2F32 App_PointerAnchor(void);
// Opens a menu on a widget's box at the last right press, and keeps the image menu shut this
// frame.
void App_OpenMenuAtPointer(UI_Key menu, UI_Box *box);
// The palette menu and its Copy submenu; builds nothing yet.
void App_PaletteMenu(void);
// The visualisation submenu; builds nothing yet.
void App_VisualizationMenu(void);
