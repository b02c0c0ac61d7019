// The palette strip, file-name header and image facts panels.
#include "apps/orlet/views/image_panels.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/chrome/status_bar.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Builds three image panels from the document and palette state in app_state: a strip of palette
// swatches, a file-name bar and a column of image facts. For the strip, a pure layout function
// turns a size and a count into swatch lengths, a blend function fades each colour towards the
// background, and the drawing function puts both into boxes under one cached key. It also appends
// the strip's rectangle to a shared region list and opens the palette menu on a press. The facts
// column gets its colour numbers from a separate gathering function, so formatting stays apart
// from the data.
UI_Key App_PaletteStripKey(void) {
  static UI_Key key = 0;
  if (!key) key = UI_KeyFromString(0, Str8Lit("oa_palette_strip"));
  return key;
}

// Cuts the longer side into equal lengths. A 300 by 20 strip with 3 colours is horizontal, with
// length 300, thickness 20 and about 100 pixels for each swatch.
AppStripLayout App_PaletteStripLayout(f32 width, f32 height, u64 count) {
  AppStripLayout layout = {};
  // A square counts as horizontal; a size with either side at 1 or below falls to vertical, and
  // the two Max calls then keep length and thickness at 1 or more.
  layout.horizontal = width > 1 && height > 1 && width >= height;
  layout.length = Max(1.f, layout.horizontal ? width : height);
  layout.thickness = Max(1.f, layout.horizontal ? height : width);
  // Bounds the index into lengths below; surplus colours are dropped, not squeezed in.
  count = Min(count, (u64)APP_PALETTE_MAX);
  layout.count = (u32)count;
  f32 share = count ? 1.0f / (f32)count : 0;
  f32 placed = 0;
  for (u64 i = 0; i < count; i += 1) {
    // The last swatch takes what is left instead of its share, so float rounding in the earlier
    // ones leaves no gap at the end.
    f32 length = i + 1 < count ? layout.length * share : Max(0.f, layout.length - placed);
    layout.lengths[i] = length;
    placed += length;
  }
  return layout;
}

// Linear blend of all four channels: fade 0 gives the background, 1 the colour. With colour 1,
// background 0.2 and fade 0.25, a channel becomes 0.25 + 0.15 = 0.4.
Vec4F32 App_SwatchColor(Vec4F32 colour, Vec4F32 background, f32 fade) {
  // Written as a negated comparison so that a NaN fade also ends as 0 and does not spread into the
  // colour.
  f32 t = !(fade > 0) ? 0 : Min(fade, 1.f);
  return Vec4F32{t * colour.x + (1 - t) * background.x, t * colour.y + (1 - t) * background.y,
                 t * colour.z + (1 - t) * background.z, t * colour.w + (1 - t) * background.w};
}

void App_PaletteStrip(f32 width, f32 height) {
  AppState *state = app_state;
  u64 count = state ? Min(state->palette->marker_count, (u64)APP_PALETTE_MAX) : 0;
  // A width or height of 1 or less means the caller gives no size: the strip then fills its
  // parent.
  b32 sized = width > 1 && height > 1;
  UI_SetNextPrefWidth(sized ? UI_Size{UI_SizeKind_Pixels, width, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(sized ? UI_Size{UI_SizeKind_Pixels, height, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *strip = UI_BoxFromKey(UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_Clip,
                                App_PaletteStripKey());
  UI_Signal signal = UI_SignalFromBox(strip);
  UI_TooltipOnHover(signal, Str8Lit("Right-click for palette options"), 0);
  Vec4F32 background = UI_ColorFromTagString(Str8Lit("background"));
  // Without a caller's size the swatches are measured from the strip's own rectangle, so this must
  // follow the box's creation.
  if (!sized) {
    width = Max(0.f, strip->rect.x1 - strip->rect.x0);
    height = Max(0.f, strip->rect.y1 - strip->rect.y0);
  }
  AppStripLayout layout = App_PaletteStripLayout(width, height, count);
  UI_PushParent(strip);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextChildLayoutAxis(layout.horizontal ? UI_Axis_X : UI_Axis_Y);
  UI_Box *stack = UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("###oa_palette_stack"));
  UI_PushParent(stack);
  // The body reads state unchecked: a null state made count 0, so the loop does not run then.
  for (u64 i = 0; i < layout.count; i += 1) {
    UI_Size along = {UI_SizeKind_Pixels, layout.lengths[i], 1};
    UI_Size across = {UI_SizeKind_Pixels, layout.thickness, 1};
    UI_SetNextPrefWidth(layout.horizontal ? along : across);
    UI_SetNextPrefHeight(layout.horizontal ? across : along);
    UI_SetNextBackgroundColor(App_SwatchColor(state->palette->marker_colors[i], background, state->palette->palette_opacity));
    // The index in the string gives each swatch an identity of its own, even where two colours are
    // equal.
    UI_BoxFromStringF(UI_BoxFlag_DrawBackground | UI_BoxFlag_MouseClickable, "###oa_palette_swatch_%llu", (unsigned long long)i);
  }
  UI_PopParent();
  UI_PopParent();
  Rect2F32 r = strip->rect;
  PaletteRoseMenuRegions *regions = &palette_rose_menu_regions;
  // An empty rectangle is not registered, and a full list drops the strip's region rather than
  // writing past the limit.
  if (r.x1 > r.x0 && r.y1 > r.y0 && regions->count < WORKSPACE_FRAME_REGION_MAX) {
    regions->regions[regions->count] = PaletteRoseMenuRegion{r, 0};
    regions->count += 1;
  }
  if (signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) {
    // The keys are initialised before app_menu_keys.palette is read, and the target row is set
    // before the menu opens.
    App_MenuKeysInit();
    app_menu_target.visualisation_row = 0;
    App_OpenMenuAtPointer(app_menu_keys.palette, strip);
  }
}

void App_FileNameHeader(void) {
  AppState *state = app_state;
  // Without a state or an image the name is empty, but the bar is still built, so the panel keeps
  // its height.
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

// One line of the facts: body text wrapping at the column's width.
static void App_FactsLine(Str8 text) {
  UI_BodyTextParams params = {0, 1, 0};
  UI_Signal ignored = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_BodyText(&ignored, 0, &params, text);
}

void App_ImageFacts(f32 dpi) {
  AppState *state = app_state;
  if (!state) return;
  // The lines formatted below live in this arena until ScratchEnd; the null check returns before
  // it is opened, so begin and end stay paired.
  TempArena scratch = ScratchBegin(0, 0);
  Arena *arena = scratch.arena;
  long long w = state->document->image_width, h = state->document->image_height;
  // A texture's size replaces the document's. Width is in the low 32 bits and height in the high
  // 32: 1920 x 1080 arrives as (1080 << 32) | 1920.
  if (state->document->image_texture) {
    u64 size = GPU_TextureSize(state->document->image_texture);
    w = (long long)(u32)size;
    h = (long long)(u32)(size >> 32);
  }
  f32 s = UI_TopFontSize();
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
  // Units of 1000 bytes, rounded down: 1999 bytes show as 1 KB and 999 as 0 KB.
  App_FactsLine(PushStr8F(arena, "%llu KB", (unsigned long long)(state->document->file_size / 1000)));
  App_FactsLine(PushStr8F(arena, "%.2f dpi", (f64)dpi));
  UI_Spacer(&ignored, &gap);
  App_StandoutLine(Str8Lit("Color"));
  FieldImageFacts facts = App_ImageColorFacts();
  // The stored value is a fraction, so 0.423 is shown as 42.3%.
  App_FactsLine(PushStr8F(arena, "avg lightness %.1f%%", (f64)facts.avg_lightness * 100));
  App_FactsLine(PushStr8F(arena, "avg chroma %.3f", (f64)facts.avg_chroma));
  App_FactsLine(PushStr8F(arena, "colorfulness %.3f", (f64)facts.colorfulness));
  App_FactsLine(PushStr8F(arena, "light/dark bias %.3f", (f64)facts.light_dark_bias));
  App_FactsLine(PushStr8F(arena, "saturation bias %.3f", (f64)facts.saturation_bias));
  // Closes the column first, so that the second gap lands in the outer row, to the right of the
  // text.
  UI_PopParent();
  UI_Spacer(&ignored, &gap);
  UI_PopParent();
  UI_PopTags();
  ScratchEnd(scratch);
}

// A null state gives zeroed facts. Colorfulness comes from image_stats, while the other four
// colour values come from palette_stats.
FieldImageFacts App_ImageColorFacts(void) {
  FieldImageFacts facts = {};
  AppState *state = app_state;
  if (!state) return facts;
  facts.frame_count = state->document->frame_count;
  facts.avg_lightness = state->palette->palette_stats.meanL;
  facts.avg_chroma = state->palette->palette_stats.meanChroma;
  facts.colorfulness = state->palette->image_stats.relativeColorfulness;
  facts.light_dark_bias = state->palette->palette_stats.lightnessBias;
  facts.saturation_bias = state->palette->palette_stats.chromaBias;
  facts.metadata = state->document->metadata;
  return facts;
}
