// What the menus that areas open at the pointer share: the widget-menu keys, the target the
// palette, visualisation and chart menus act on, the opener at the last right press that keeps
// the image menu shut, the rows an open menu keeps in their places, and the section header row.
#pragma once

#include "tw_ui/ui_box.h"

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

// Process-wide values of the image menu.
struct ImageMenuRecord {
  u64 last_right_press;  // time stamp of the last right press that was handled
  b32 menu_suppressed;   // another element opened a menu at the pointer this frame
};
extern ImageMenuRecord image_menu;

// Computes the widget-menu keys on first use; later calls change nothing.
void App_MenuKeysInit(void);
// A widget opened its own menu at the pointer: the image menu stays shut this frame.
void App_SuppressImageMenu(void);
// Cleared by the frame at the start of each interface build.
void App_ClearImageMenuSuppressed(void);
// Opens a menu on a widget's box at the last right press, and keeps the image menu shut this
// frame.
void App_OpenMenuAtPointer(UI_Key menu, UI_Box *box);
// Rows an open menu keeps: whether a row that is there only while it can be used is in the menu
// is settled when its level opens, so that nothing moves under the pointer while it is open.
// Called inside a level's body for each such row: 1 when the row is built, shown enabled when
// available and greyed when not. The body of a level that is not open shows what is available.
b32 App_MenuRowKept(Str8 row_id, b32 available);

// A section header row inside a menu body, and the custom draw of its line.
void App_MenuHeader(Str8 label);
void App_MenuHeaderLine(UI_Box *box, void *user);
