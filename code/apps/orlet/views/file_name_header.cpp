// The file-name header: a bar with the current image's file name.
#include "apps/orlet/views/file_name_header.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

void App_FileNameHeader(void) {
  AppState *state = app_state;
  Str8 path = state && state->document->has_image ? state->document->image_path : Str8Zero();
  Str8 name = PathLeafFromStr8(path);
  f32 s = UI_TopFontSize();
  UI_Size gap = UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1};
  UI_Signal ignored = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  // The background and a bottom border.
  UI_Box *bar = UI_BoxFromString(UI_BoxFlag_DrawBackground | (1ull << 32), Str8Lit("##oa_file_header"));
  UI_PushParent(bar);
  UI_Spacer(&ignored, &gap);
  UI_PushTags(Str8Lit("standout"));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  // A file name is shown whole: "##" in it is no key marker.
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString, 0);
  UI_BoxSetDisplayString(text, name);
  UI_PopTags();
  UI_Spacer(&ignored, &gap);
  UI_PopParent();
}
