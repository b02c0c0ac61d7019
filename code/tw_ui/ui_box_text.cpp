// Box text, text positions, character hit tests, labels, columns and rows.
#include "tw_ui/ui_box_text.h"

#include <math.h>

#include "tw_draw/draw.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

////////////////////////////////
// Styled pieces: a deep copy in the frame arena and the layout of each piece after the ones
// before it.

static DR_StyledStringList UI_StyledStringsCopy(Arena *arena, DR_StyledStringList *strings) {
  DR_StyledStringList result = {};
  for (DR_StyledString *s = strings->first; s; s = s->next) {
    DR_StyledString *copy = PushStruct(arena, DR_StyledString);
    *copy = *s;
    copy->text = PushStr8Copy(arena, s->text);
    SLLQueuePush(result.first, result.last, copy);
    result.count += 1;
    result.total_size += copy->text.size;
  }
  return result;
}

static b32 UI_FontIsIconFont(FNT_Key font) {
  U128 icon = DR_IconFontKeyBytes();
  return (icon.u64s[0] | icon.u64s[1]) != 0 && icon.u64s[0] == font.low && icon.u64s[1] == font.high;
}

static DR_StyledRunList UI_StyledRunsFromStrings(Arena *arena, f32 tab_width, DR_StyledStringList *strings) {
  DR_StyledRunList result = {};
  for (DR_StyledString *s = strings->first; s; s = s->next) {
    DR_StyledRun *run = PushStruct(arena, DR_StyledRun);
    // Pieces measured for boxes make no batched raster request of their own.
    run->run = FNT_RunNode(s->font, s->size, result.width, tab_width, s->raster_flags | FNT_RASTER_FLAG_NO_BATCH, s->text);
    run->color = s->color;
    run->underline_thickness = s->underline_thickness;
    run->strikethrough_thickness = s->strikethrough_thickness;
    run->is_icon = UI_FontIsIconFont(s->font);
    SLLQueuePush(result.first, result.last, run);
    result.count += 1;
    result.width += run->run.width;
    result.height = Max(result.height, run->run.height);
  }
  return result;
}

// The texts of the non-icon pieces joined, with the outer blanks and control whitespace trimmed.
static Str8 UI_StyledStringsPlainText(Arena *arena, DR_StyledStringList *strings) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List parts = {};
  for (DR_StyledString *s = strings->first; s; s = s->next) {
    if (!UI_FontIsIconFont(s->font)) Str8ListPush(scratch.arena, &parts, s->text);
  }
  Str8 joined = Str8ListJoin(scratch.arena, &parts, 0);
  u64 start = 0, end = joined.size;
  while (start < end && (joined.str[start] == ' ' || (joined.str[start] >= 9 && joined.str[start] <= 13))) start += 1;
  while (end > start && (joined.str[end - 1] == ' ' || (joined.str[end - 1] >= 9 && joined.str[end - 1] <= 13))) end -= 1;
  Str8 result = PushStr8Copy(arena, Str8Substr(joined, start, end));
  ScratchEnd(scratch);
  return result;
}

static void UI_BoxTextSizesFromRuns(UI_Box *box) {
  for (u32 axis = 0; axis < UI_Axis_COUNT; axis += 1) {
    if (box->pref_size[axis].kind == UI_SizeKind_ChildrenSum) box->pref_size[axis] = UI_Size{UI_SizeKind_TextContent, 0, 1};
  }
}

////////////////////////////////
// Box text

Str8 UI_BoxDisplayString(UI_Box *box) {
  if (box->flags & UI_BoxFlag_DisplayWholeString) return box->string;
  u64 id_start = Str8FindNeedle(box->string, 0, Str8Lit("##"), 0);
  return Str8Prefix(box->string, id_start);
}

void UI_BoxSetDisplayString(UI_Box *box, Str8 string) {
  Arena *arena = UI_FrameArena();
  box->string = PushStr8Copy(arena, string);
  box->flags |= UI_BoxFlag_HasTextRuns;
  Vec4F32 color = box->text_color;
  if (color.w <= 0) color = UI_ColorFromTagString(Str8Lit("text"));
  if (box->flags & UI_BoxFlag_DrawText) {
    DR_StyledString piece = {};
    piece.text = UI_BoxDisplayString(box);
    piece.font = box->font;
    piece.raster_flags = box->text_raster_flags;
    piece.color = color;
    piece.size = box->font_size;
    DR_StyledStringList pieces = {&piece, &piece, 1, piece.text.size};
    box->styled_strings = UI_StyledStringsCopy(arena, &pieces);
    box->runs = UI_StyledRunsFromStrings(arena, box->tab_width, &box->styled_strings);
    UI_BoxTextSizesFromRuns(box);
  }
}

void UI_BoxSetTextRuns(UI_Box *box, DR_StyledStringList *strings) {
  Arena *arena = UI_FrameArena();
  box->flags |= UI_BoxFlag_HasTextRuns;
  box->string = UI_StyledStringsPlainText(arena, strings);
  box->styled_strings = UI_StyledStringsCopy(arena, strings);
  box->runs = UI_StyledRunsFromStrings(arena, box->tab_width, &box->styled_strings);
}

static f32 UI_RoundHalfAway(f32 v) { return roundf(v); }

Vec2F32 UI_BoxTextPosition(UI_Box *box) {
  FNT_FontMetrics m = FNT_Metrics(box->font, box->font_size);
  Rect2F32 r = box->rect;
  f32 line = m.ascent + m.descent;
  Vec2F32 pos = {};
  switch (box->text_align_y) {
    case 1: pos.y = floorf(r.y0 + line); break;
    case 2: pos.y = floorf(r.y1); break;
    case 3: {
      UI_Box *parent = UI_BoxIsNil(box->parent) ? box : box->parent;
      FNT_FontMetrics pm = FNT_Metrics(parent->font, parent->font_size);
      f32 parent_line_bottom = floorf((parent->rect.y0 + parent->rect.y1) / 2 + (pm.ascent + pm.descent) / 2);
      pos.y = floorf(parent_line_bottom - pm.descent + m.descent);
    } break;
    default: pos.y = floorf((r.y0 + r.y1) / 2 + line / 2); break;
  }
  f32 w = box->runs.width;
  f32 p = box->text_padding;
  switch (box->text_align) {
    // Text wider than its box starts at the left edge rather than left of it.
    case 1: pos.x = floorf(Max(UI_RoundHalfAway((r.x0 + r.x1) / 2 - w / 2), r.x0)); break;
    case 2: pos.x = floorf(Max(UI_RoundHalfAway(r.x1 - w - p), r.x0)); break;
    default: pos.x = floorf(r.x0 + p); break;
  }
  return pos;
}

u64 UI_BoxCharIndexFromX(UI_Box *box, Vec2F32 point) {
  Vec2F32 text_pos = UI_BoxTextPosition(box);
  return FNT_RunOffsetFromX(box->font, box->font_size, 0, box->tab_width, UI_BoxDisplayString(box), point.x - text_pos.x);
}

////////////////////////////////
// Labels and containers

UI_Signal UI_LabelText(Str8 text) {
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Zero());
  UI_BoxSetDisplayString(box, text);
  return UI_SignalFromBox(box);
}

static UI_Box *UI_Container(Str8 label, u32 axis) {
  Str8 display = Str8Prefix(label, Str8FindNeedle(label, 0, Str8Lit("##"), 0));
  UI_SetNextChildLayoutAxis(axis);
  TempArena scratch = ScratchBegin(0, 0);
  if (label.size == 0) {
    // Siblings get distinct keys from their places among the parent's children.
    label = PushStr8F(scratch.arena, "###ui_%s_%llu", axis == UI_Axis_Y ? "col" : "row",
                      (unsigned long long)UI_TopParent()->child_count);
  }
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_LayoutOnly, label);
  ScratchEnd(scratch);
  UI_PushParent(box);
  if (display.size) {
    f32 font_size = UI_TopFontSize();
    UI_PushTags(Str8Lit("weak"));
    UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, font_size / 2, 1});
    UI_LabelText(display);
    UI_PopPrefWidth();
    UI_PopTags();
    if (axis == UI_Axis_X) {
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, font_size, 1});
      UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
    }
  }
  return box;
}

UI_Box *UI_Column(Str8 label) { return UI_Container(label, UI_Axis_Y); }
UI_Box *UI_Row(Str8 label) { return UI_Container(label, UI_Axis_X); }
