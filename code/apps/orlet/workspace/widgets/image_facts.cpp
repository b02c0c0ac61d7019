// The image facts widget: the current image's size, channels, file size and resolution, then its
// colour statistics; and the facts the field widget reads.
#include "apps/orlet/workspace/widgets/image_facts.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// The tag is pushed and popped in here, so tags the caller has pushed, such as "accent" in
// App_ImageFacts, are in force again on return.
void App_StandoutLine(Str8 text) {
  UI_PushTags(Str8Lit("standout"));
  // Outside text: shown whole, never read for key markers.
  UI_Box *line = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString, 0);
  UI_BoxSetDisplayString(line, text);
  UI_SignalFromBox(line);
  UI_PopTags();
}

// One line of the facts: body text wrapping at the column's width.
static void App_FactsLine(Str8 text) {
  // Field_Draw passes a pixel width as the first member; here it stays 0 and the width comes from
  // the full-parent size, which has to be set before the text is built.
  UI_BodyTextParams params = {0, 1, 0};
  UI_Signal ignored = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_BodyText(&ignored, 0, &params, text);
}

// Builds a row of spacer, column and spacer and fills the column from top to bottom. Only
// app_state is tested: once it is set, its document and palette must be set too.
void App_ImageFacts(f32 dpi) {
  AppState *state = app_state;
  if (!state) return;
  TempArena scratch = ScratchBegin(0, 0);
  Arena *arena = scratch.arena;
  long long w = state->document->image_width, h = state->document->image_height;
  // A texture's own size wins over the one noted in the document. It is packed in 64 bits, width
  // low and height high: 0x0000043800000780 gives 1920 x 1080.
  if (state->document->image_texture) {
    u64 size = GPU_TextureSize(state->document->image_texture);
    w = (long long)(u32)size;
    h = (long long)(u32)(size >> 32);
  }
  f32 s = UI_TopFontSize();
  // One size serves both axes: a side margin in the row and the space between the two sections in
  // the column.
  UI_Size gap = UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1};
  UI_Signal ignored = {};
  UI_PushTags(Str8Lit("accent"));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_PushParent(UI_BoxFromString(0, Str8Lit("###oa_image_facts")));
  UI_Spacer(&ignored, &gap);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_PushParent(UI_BoxFromString(0, Str8Lit("###oa_image_facts_column")));
  App_StandoutLine(Str8Lit("Image"));
  App_FactsLine(PushStr8F(arena, "%lld x %lld", w, h));
  App_FactsLine(PushStr8F(arena, "%d channels", (int)state->document->channels));
  // Decimal kilobytes, rounded down: 1999 bytes show as 1 KB, 999 as 0 KB.
  App_FactsLine(PushStr8F(arena, "%llu KB", (unsigned long long)(state->document->file_size / 1000)));
  App_FactsLine(PushStr8F(arena, "%.2f dpi", (f64)dpi));
  UI_Spacer(&ignored, &gap);
  App_StandoutLine(Str8Lit("Color"));
  FieldImageFacts facts = App_ImageColorFacts();
  App_FactsLine(PushStr8F(arena, "avg lightness %.1f%%", (f64)facts.avg_lightness * 100));
  App_FactsLine(PushStr8F(arena, "avg chroma %.3f", (f64)facts.avg_chroma));
  App_FactsLine(PushStr8F(arena, "colorfulness %.3f", (f64)facts.colorfulness));
  App_FactsLine(PushStr8F(arena, "light/dark bias %.3f", (f64)facts.light_dark_bias));
  App_FactsLine(PushStr8F(arena, "saturation bias %.3f", (f64)facts.saturation_bias));
  UI_PopParent();
  UI_Spacer(&ignored, &gap);
  UI_PopParent();
  UI_PopTags();
  ScratchEnd(scratch);
}

// Without an application state the result stays zeroed, so its metadata is null.
FieldImageFacts App_ImageColorFacts(void) {
  FieldImageFacts facts = {};
  AppState *state = app_state;
  if (!state) return facts;
  facts.frame_count = state->document->frame_count;
  facts.avg_lightness = state->palette->palette_stats.meanL;
  facts.avg_chroma = state->palette->palette_stats.meanChroma;
  // The only statistic taken from the image itself; the other four describe the palette.
  facts.colorfulness = state->palette->image_stats.relativeColorfulness;
  facts.light_dark_bias = state->palette->palette_stats.lightnessBias;
  facts.saturation_bias = state->palette->palette_stats.chromaBias;
  // Borrowed from the document: the facts must not be used after that record is gone.
  facts.metadata = state->document->metadata;
  return facts;
}
