// The palette menu that the palette strip, the colour rose and the chart widgets open, its Copy
// submenu, and the visualisation submenu shared with the chart menu.
#pragma once

#include "tw_ui/ui_box.h"

// Opens the palette menu, with its "Visualization" row, for a colour-rose widget's box.
void App_OpenRoseMenu(UI_Box *box);
// The palette menu, its Copy submenu, then the visualisation submenu.
void App_PaletteMenu(void);
// The visualisation submenu.
void App_VisualizationMenu(void);
// The menu target on the clipboard: whole 1 "Copy chart", 0 "Copy view". Closes all menus.
void App_CopyChartImage(u32 whole);
