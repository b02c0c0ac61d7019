// Text drawing: strings and laid-out runs in a font and size, the styled strings of the UI
// with truncation and an ellipsis, highlight rectangles behind byte ranges, the plain text of
// a styled string, and the hover tint of the UI's highlight regions. Fonts with an outline
// face are drawn from curve data (draw_slug.h); other runs glyph by glyph from atlas pages.
#pragma once

#include "tw_draw/draw.h"
#include "tw_draw/draw_styled.h"

// A byte range over a styled string's text, counting the bytes of non-icon pieces only.
struct DR_TextRange {
  DR_TextRange *next;
  u64 start;
  u64 end;  // exclusive
};

struct DR_TextRangeList {
  DR_TextRange *first;
  DR_TextRange *last;
  u64 count;
};

// start_x and tab_width place tab stops and raster_flags select the run-cache node; the
// outline path uses none of them.
void DR_Text(const FNT_Key *font, f32 size, f32 start_x, f32 tab_width, u32 raster_flags, Vec2F32 position, const Vec4F32 *color,
             const Str8 *text);
void DR_DrawRun(Vec2F32 position, const Vec4F32 *color, const FNT_Run *run);

// A deep copy, each text copied and zero-terminated.
DR_StyledStringList DR_StyledStringsCopy(Arena *arena, DR_StyledStringList *strings);
// Lays each piece out after the ones before it.
DR_StyledRunList DR_StyledRunsFromStrings(Arena *arena, f32 tab_width, DR_StyledStringList *strings);
// The texts of the non-icon pieces joined, outer blanks and control whitespace trimmed.
Str8 DR_StyledStringsPlainText(Arena *arena, DR_StyledStringList *strings);
// Draws the runs from position (floored), cut at max_width with the ellipsis when they do
// not fit.
void DR_StyledRunsDraw(Vec2F32 position, DR_StyledRunList *runs, f32 max_width, const FNT_Run *ellipsis);
void DR_TextRangeHighlights(Vec2F32 position, DR_StyledRunList *runs, f32 max_width, DR_TextRangeList *ranges, const Vec4F32 *color);

// The padding of ruler labels: (round(0.45 x size), round(0.2 x size)).
Vec2F32 DR_TextPaddingFromSize(f32 size);
// The colour moved towards the colours of the highlight regions near p; alpha unchanged.
Vec4F32 DR_HighlightColorAt(Vec2F32 p, Vec4F32 color);
// Tints the instance's left corner colours at its left edge and its right ones at its right
// edge; nothing without an instance or highlight regions.
void DR_ApplyHighlightTint(DR_RectInstance *instance);
// True when the font is the icon font kept by DR_BeginFrame.
b32 DR_FontIsIconFont(FNT_Key font);
