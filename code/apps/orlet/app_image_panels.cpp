// The palette strip, file-name header and image facts panels.
#include "apps/orlet/app_image_panels.h"

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Builds boxes under the current UI parent by queuing sizes and then creating the box that takes
// them, so the setters must come right before their box. The header takes its text from the image
// path in app_state; the strip and the facts read no image state and are created without drawing
// flags.
void App_PaletteStrip(f32 width, f32 height) {
  b32 sized = width > 1 && height > 1;
  UI_SetNextPrefWidth(sized ? UI_Size{UI_SizeKind_Pixels, width, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(sized ? UI_Size{UI_SizeKind_Pixels, height, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_BoxFromString(0, Str8Lit("###oa_palette_strip"));
}

void App_FileNameHeader(void) {
  AppState *state = app_state;
  // Without a state or an image the name is empty, yet the bar is still built and keeps its height
  // in the layout.
  Str8 path = state && state->has_image ? state->image_path : Str8Zero();
  Str8 name = PathLeafFromStr8(path);
  f32 s = UI_TopFontSize();
  // Sizes follow the font: at size 20 the bar is 40 pixels high and each side gap 10 wide.
  UI_Size gap = UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1};
  UI_Signal ignored = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *bar = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("##oa_file_header"));
  UI_PushParent(bar);
  UI_Spacer(&ignored, &gap);
  UI_PushTags(Str8Lit("standout"));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  // A file name is shown whole: "##" in it is no key marker.
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString, 0);
  UI_BoxSetDisplayString(text, name);
  UI_PopTags();
  UI_Spacer(&ignored, &gap);
  UI_PopParent();
}

void App_ImageFacts(f32 dpi) {
  (void)dpi;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_BoxFromString(0, Str8Lit("###oa_image_facts"));
}
