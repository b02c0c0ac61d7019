// The chart menu that chart widgets open: the image menu's entries below a "Visualization" row.
#pragma once

#include "tw_ui/ui_box.h"

// Opens the chart menu on a chart widget's box for the target; the kind name is cut to 31 bytes.
void App_OpenChartMenu(UI_Box *box, UI_Key target, Str8 kind, u32 a, u32 b);
// The chart menu with its "Visualization" row, as the frame builds it every frame.
void App_ChartMenuBuild(void);
