// The palette menu that the palette strip and the colour rose open, with its Copy submenu; its
// "Visualization" row leads to the chart menu's visualisation submenu.
#pragma once

#include "tw_ui/ui_box.h"

// Opens the palette menu, with its "Visualization" row, for a colour-rose widget's box.
void App_OpenRoseMenu(UI_Box *box);
// The palette menu and its Copy submenu.
void App_PaletteMenu(void);
