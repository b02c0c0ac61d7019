// The value label over a slider, until the viewport toolbar's own lands.
#include "apps/orlet/chrome/options.h"

// Lays the text over a slider box: the label floats at the box's origin and fills it, and its key
// is built from the box's own key, so two sliders get two labels. A nil box gets none.
void App_SliderValueLabel(UI_Box *box, Str8 text) {
  if (UI_BoxIsNil(box)) return;
  UI_PushParent(box);
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_Box *label = UI_BoxFromStringF(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_DrawText |
                                        UI_BoxFlag_NoEllipsis,
                                    "###oa_status_zoom_label_%llx", (unsigned long long)box->key);
  UI_BoxSetDisplayString(label, text);
  UI_PopParent();
}
