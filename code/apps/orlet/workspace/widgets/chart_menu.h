// The chart menu that chart widgets open: the image menu's entries below a "Visualization" row;
// the visualisation submenu, which the palette menu opens for a colour rose as well.
#pragma once

#include "tw_ui/ui_box.h"

// Opens the chart menu on a chart widget's box for the target; the kind name is cut to 31 bytes.
void App_OpenChartMenu(UI_Box *box, UI_Key target, Str8 kind, u32 a, u32 b);
// The visualisation submenu, then the chart menu with its "Visualization" row, as the frame
// builds them every frame after the palette menu.
void App_ChartMenuBuild(void);
// The visualisation submenu: copy or reset the menu target, a chart or a colour rose.
void App_VisualizationMenu(void);
// The menu target on the clipboard: whole 1 "Copy chart", 0 "Copy view". Closes all menus.
void App_CopyChartImage(u32 whole);
