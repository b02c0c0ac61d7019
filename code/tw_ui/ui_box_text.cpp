// Box text, text positions, character hit tests, labels, columns and rows.
#include "tw_ui/ui_box_text.h"

#include <math.h>

#include "tw_draw/draw.h"
#include "tw_draw/draw_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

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
    box->styled_strings = DR_StyledStringsCopy(arena, &pieces);
    box->runs = DR_StyledRunsFromStrings(arena, box->tab_width, &box->styled_strings);
    UI_BoxTextSizesFromRuns(box);
  }
}

void UI_BoxSetTextRuns(UI_Box *box, DR_StyledStringList *strings) {
  Arena *arena = UI_FrameArena();
  box->flags |= UI_BoxFlag_HasTextRuns;
  box->string = DR_StyledStringsPlainText(arena, strings);
  box->styled_strings = DR_StyledStringsCopy(arena, strings);
  box->runs = DR_StyledRunsFromStrings(arena, box->tab_width, &box->styled_strings);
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
  // A keyless label has no id part: its text is shown whole, "##" included.
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString, Str8Zero());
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
