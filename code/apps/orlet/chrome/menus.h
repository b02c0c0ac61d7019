// The application's popup menus: the file menu that the title bar's menu button opens with its
// Workspace, Routing and Help submenus; the workspace switch list and workspace actions shared
// with the status bar's workspace menu; and the palette menu, its Copy submenu and the
// visualisation submenu that the palette strip, the colour rose and the chart widgets open.
#pragma once

#include "tw_ui/ui_box.h"

struct Workspace;

#define APP_FILE_MENU_NAME "oa_file_menu"

// Key of the file menu, computed on first use.
UI_Key App_FileMenuKey(void);
// Builds the file menu and its three submenus for this frame.
void App_FileMenu(void);
// The rows of the Help submenu below its Back row.
void App_HelpMenu(void);
// One row per workspace file.
void App_WorkspaceSwitchList(void);
// The workspace action rows.
void App_WorkspaceMenu(void);

// The export's proposed file name without extension: the workspace's title, else its name, else
// "workspace"; bytes a file name cannot hold become '_', trailing spaces and dots go.
Str8 App_WorkspaceExportBaseName(Arena *arena, Workspace *ws);
// The chosen export path with ".oaw" appended unless it already ends in it (case ignored).
Str8 App_WorkspaceExportPath(Arena *arena, Str8 chosen);
// The two dialog commands of the workspace actions: each begins its dialog, whose answer comes
// back to the frame, which then calls the matching half below with the chosen path.
void App_ExportWorkspace(void);
void App_ImportWorkspace(void);
// Saves the active workspace to the chosen path (".oaw" appended when missing).
void App_ExportWorkspaceTo(Str8 chosen);
// Imports the chosen file and switches to the workspace it made.
void App_ImportWorkspaceFrom(Str8 chosen);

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
// Opens the palette menu, with its "Visualization" row, for a colour-rose widget's box.
void App_OpenRoseMenu(UI_Box *box);
// The palette menu, its Copy submenu, then the visualisation submenu.
void App_PaletteMenu(void);
// The visualisation submenu.
void App_VisualizationMenu(void);
// The menu target on the clipboard: whole 1 "Copy chart", 0 "Copy view". Closes all menus.
void App_CopyChartImage(u32 whole);
// A section header row inside a menu body, and the custom draw of its line.
void App_MenuHeader(Str8 label);
void App_MenuHeaderLine(UI_Box *box, void *user);
