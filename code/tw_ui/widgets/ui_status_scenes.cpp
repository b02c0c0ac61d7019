// The status bar's meter strip and the frame-time statistics it feeds.
#include "tw_ui/widgets/ui_widgets.h"

void UI_StatusScenes(Str8 string, u32 graph) {
  (void)string;
  (void)graph;
}
