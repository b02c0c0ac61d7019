// Text drawing: strings, runs, styled runs with truncation, range highlights, the plain text of
// styled strings and the highlight tint.
#include "tw_draw/draw_text.h"

#include <math.h>

#include "tw_draw/draw_internal.h"
#include "tw_draw/draw_slug.h"

b32 DR_FontIsIconFont(FNT_Key font) {
  U128 icon = DR_IconFontKeyBytes();
  return (icon.u64s[0] | icon.u64s[1]) != 0 && icon.u64s[0] == font.low && icon.u64s[1] == font.high;
}

////////////////////////////////
// Highlight tint

Vec4F32 DR_HighlightColorAt(Vec2F32 p, Vec4F32 color) {
  DR_Context *ctx = dr_context;
  if (!ctx) return color;
  for (u64 i = 0; i < ctx->highlight_region_count; i += 1) {
    const DR_HighlightRegion *region = &ctx->highlight_regions[i];
    f32 hw = (region->x1 - region->x0) * 0.5f, hh = (region->y1 - region->y0) * 0.5f;
    if (!(region->strength > 0) || !(hw > 0) || !(hh > 0)) continue;
    f32 r = Min(region->corner_radius, Min(hw, hh));
    f32 dx = fabsf(p.x - (region->x0 + hw)) - (hw - r);
    f32 dy = fabsf(p.y - (region->y0 + hh)) - (hh - r);
    f32 ox = Max(dx, 0.0f), oy = Max(dy, 0.0f);
    f32 d = sqrtf(ox * ox + oy * oy) + Min(Max(dx, dy), 0.0f) - r;
    f32 t = Max(0.0f, 0.5f - d / 1.5f) * region->strength;
    if (t > 0) {
      f32 k = Min(t, 1.0f);
      color.x += (region->r - color.x) * k;
      color.y += (region->g - color.y) * k;
      color.z += (region->b - color.z) * k;
    }
  }
  return color;
}

void DR_ApplyHighlightTint(DR_RectInstance *instance) {
  if (!instance || !dr_context || dr_context->highlight_region_count == 0) return;
  f32 middle = (instance->dst.y0 + instance->dst.y1) * 0.5f;
  Vec4F32 left = DR_HighlightColorAt(Vec2F32{instance->dst.x0, middle}, instance->colors[0]);
  Vec4F32 right = DR_HighlightColorAt(Vec2F32{instance->dst.x1, middle}, instance->colors[2]);
  instance->colors[0] = instance->colors[1] = left;
  instance->colors[2] = instance->colors[3] = right;
}

Vec2F32 DR_TextPaddingFromSize(f32 size) { return Vec2F32{roundf(0.45f * size), roundf(0.2f * size)}; }

////////////////////////////////
// Strings and runs

// One glyph of a run as a textured rectangle from its atlas page; glyphs without a page or
// with an empty rectangle draw nothing.
static void DR_AtlasGlyph(Vec2F32 position, f32 pen, const FNT_Glyph *glyph, const Vec4F32 *color) {
  f32 x = floorf(position.x) + glyph->offset_x + pen;
  f32 y = floorf(position.y) + glyph->offset_y;
  f32 w = (f32)Max(0, glyph->x1 - glyph->x0), h = (f32)Max(0, glyph->y1 - glyph->y0);
  if (w == 0 || h == 0 || !glyph->atlas_page) return;
  Rect2F32 dst = {floorf(x), floorf(y), floorf(x) + w, floorf(y) + h};
  Rect2F32 src = {(f32)glyph->x0, (f32)glyph->y0, (f32)glyph->x1, (f32)glyph->y1};
  DR_ApplyHighlightTint(DR_Image(&dst, &src, glyph->atlas_page, color, 0, 0, 0));
}

void DR_Text(const FNT_Key *font, f32 size, f32 start_x, f32 tab_width, u32 raster_flags, Vec2F32 position, const Vec4F32 *color,
             const Str8 *text) {
  if (!font || !text || text->size == 0) return;
  if (FNT_FontHasOutlineFace(*font)) {
    FNT_FontMetrics metrics = FNT_Metrics(*font, size);
    DR_SlugRun(*font, size, Vec2F32{position.x, position.y - metrics.descent}, color, *text);
    return;
  }
  FNT_Run run = FNT_RunNode(*font, size, start_x, tab_width, raster_flags, *text);
  DR_DrawRun(position, color, &run);
}

void DR_DrawRun(Vec2F32 position, const Vec4F32 *color, const FNT_Run *run) {
  if (!run) return;
  if (run->outline && run->text.size) {
    DR_SlugRun(run->font, run->size, Vec2F32{position.x, position.y - run->descent}, color, run->text);
    return;
  }
  f32 pen = 0;
  for (u64 i = 0; i < run->glyph_count; i += 1) {
    DR_AtlasGlyph(position, pen, &run->glyphs[i], color);
    pen += run->glyphs[i].advance;
  }
}

////////////////////////////////
// Styled strings

DR_StyledStringList DR_StyledStringsCopy(Arena *arena, DR_StyledStringList *strings) {
  DR_StyledStringList result = {};
  if (!strings) return result;
  for (DR_StyledString *s = strings->first; s; s = s->next) {
    DR_StyledString *copy = PushStruct(arena, DR_StyledString);
    *copy = *s;
    copy->next = 0;
    copy->text = PushStr8Copy(arena, s->text);
    SLLQueuePush(result.first, result.last, copy);
    result.count += 1;
    result.total_size += copy->text.size;
  }
  return result;
}

DR_StyledRunList DR_StyledRunsFromStrings(Arena *arena, f32 tab_width, DR_StyledStringList *strings) {
  DR_StyledRunList result = {};
  if (!strings) return result;
  for (DR_StyledString *s = strings->first; s; s = s->next) {
    DR_StyledRun *run = PushStruct(arena, DR_StyledRun);
    // Pieces are measured for layout; they make no batched raster request of their own.
    run->run = FNT_RunNode(s->font, s->size, result.width, tab_width, s->raster_flags | FNT_RASTER_FLAG_NO_BATCH, s->text);
    run->color = s->color;
    run->underline_thickness = s->underline_thickness;
    run->strikethrough_thickness = s->strikethrough_thickness;
    run->is_icon = DR_FontIsIconFont(s->font);
    SLLQueuePush(result.first, result.last, run);
    result.count += 1;
    result.width += run->run.width;
    result.height = Max(result.height, run->run.height);
  }
  return result;
}

static b32 DR_IsTrimmedByte(u8 b) { return b == ' ' || (b >= 9 && b <= 13); }

Str8 DR_StyledStringsPlainText(Arena *arena, DR_StyledStringList *strings) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List parts = {};
  if (strings) {
    for (DR_StyledString *s = strings->first; s; s = s->next) {
      if (!DR_FontIsIconFont(s->font)) Str8ListPush(scratch.arena, &parts, s->text);
    }
  }
  Str8 joined = Str8ListJoin(scratch.arena, &parts, 0);
  u64 start = 0, end = joined.size;
  while (start < end && DR_IsTrimmedByte(joined.str[start])) start += 1;
  while (end > start && DR_IsTrimmedByte(joined.str[end - 1])) end -= 1;
  Str8 result = PushStr8Copy(arena, Str8Substr(joined, start, end));
  ScratchEnd(scratch);
  return result;
}

////////////////////////////////
// Styled runs

// Underline and strike-through of an outline piece drawn from x0 to x1, whose line box has its
// bottom at y and its baseline a descent above. The places the atlas path uses, measured from
// the baseline, would put the underline an eighth of the descent below the line box, where the
// next line or the box's clip cuts it; so both lines are kept inside the line box, the
// underline with its bottom on the box's bottom.
static void DR_OutlineDecorations(const DR_StyledRun *r, f32 x0, f32 x1, f32 y) {
  const FNT_Run *run = &r->run;
  f32 line_top = y - run->ascent - run->descent;
  f32 baseline = y - run->descent;
  f32 box_height = y - line_top;
  if (!(x1 > x0) || !(box_height > 0)) return;
  struct {
    f32 thickness;
    f32 top;
    f32 softness;
  } lines[2] = {
      {r->underline_thickness, baseline + run->descent * 1.125f, 0.8f},
      {r->strikethrough_thickness, baseline + run->descent - run->ascent * 0.5f, 1.0f},
  };
  for (u32 i = 0; i < 2; i += 1) {
    if (!(lines[i].thickness > 0)) continue;
    f32 thickness = Min(lines[i].thickness, box_height);
    f32 top = Max(Min(lines[i].top, y - thickness), line_top);
    Rect2F32 line = {x0, top, x1, top + thickness};
    DR_ApplyHighlightTint(DR_Rect(&line, &r->color, 0, 0, lines[i].softness));
  }
}

void DR_StyledRunsDraw(Vec2F32 position, DR_StyledRunList *runs, f32 max_width, const FNT_Run *ellipsis) {
  if (!runs || !runs->first) return;
  f32 x = floorf(position.x), y = floorf(position.y);
  f32 ellipsis_width = ellipsis ? ellipsis->width : 0;
  b32 may_truncate = runs->width > max_width && max_width > ellipsis_width;
  f32 limit = may_truncate ? max_width - ellipsis_width : max_width;
  b32 truncated = 0;
  f32 pen = 0;
  const Vec4F32 *last_color = &runs->first->color;

  b32 all_outline = 1;
  for (DR_StyledRun *r = runs->first; r; r = r->next) all_outline &= r->run.outline != 0;

  if (all_outline) {
    for (DR_StyledRun *r = runs->first; r && !truncated; r = r->next) {
      const FNT_Run *run = &r->run;
      f32 fitting = 0;
      u64 bytes = 0;
      for (u64 i = 0; i < run->glyph_count; i += 1) {
        f32 advance = run->glyphs[i].advance;
        if (pen + fitting + advance > limit) {
          if (may_truncate) truncated = 1;
          break;
        }
        fitting += advance;
        bytes += run->glyphs[i].byte_count;
      }
      bytes = Min(bytes, run->text.size);
      if (bytes > 0) {
        DR_SlugRun(run->font, run->size, Vec2F32{x + pen, y - run->descent}, &r->color, Str8Prefix(run->text, bytes));
        last_color = &r->color;
      }
      // Under the part of the piece that is drawn, also when the piece is cut.
      DR_OutlineDecorations(r, x + pen, x + pen + fitting, y);
      pen += fitting;
    }
    if (truncated && ellipsis) {
      if (ellipsis->outline && ellipsis->text.size) {
        DR_SlugRun(ellipsis->font, ellipsis->size, Vec2F32{x + pen, y - ellipsis->descent}, last_color, ellipsis->text);
        return;
      }
    }
  } else {
    for (DR_StyledRun *r = runs->first; r && !truncated; r = r->next) {
      const FNT_Run *run = &r->run;
      f32 start = pen;
      b32 drew = 0;
      for (u64 i = 0; i < run->glyph_count; i += 1) {
        f32 advance = run->glyphs[i].advance;
        if (pen + advance > limit) {
          if (!may_truncate) return;
          truncated = 1;
          break;
        }
        DR_AtlasGlyph(Vec2F32{x, y}, pen, &run->glyphs[i], &r->color);
        pen += advance;
        drew = 1;
      }
      if (drew) last_color = &r->color;
      if (truncated) break;
      if (r->underline_thickness > 0) {
        Rect2F32 line = {x + start, y + run->descent + run->descent * 0.125f, x + pen, 0};
        line.y1 = line.y0 + r->underline_thickness;
        DR_ApplyHighlightTint(DR_Rect(&line, &r->color, 0, 0, 0.8f));
      }
      if (r->strikethrough_thickness > 0) {
        Rect2F32 line = {x + start, y + run->descent - run->ascent * 0.5f, x + pen, 0};
        line.y1 = line.y0 + r->strikethrough_thickness;
        DR_ApplyHighlightTint(DR_Rect(&line, &r->color, 0, 0, 1.0f));
      }
    }
  }

  // Atlas ellipsis: each glyph at half the alpha of the one before, so it fades out.
  if (truncated && ellipsis) {
    Vec4F32 color = *last_color;
    f32 ellipsis_pen = pen;
    for (u64 i = 0; i < ellipsis->glyph_count; i += 1) {
      DR_AtlasGlyph(Vec2F32{x, y}, ellipsis_pen, &ellipsis->glyphs[i], &color);
      ellipsis_pen += ellipsis->glyphs[i].advance;
      color.w *= 0.5f;
    }
  }
}

void DR_TextRangeHighlights(Vec2F32 position, DR_StyledRunList *runs, f32 max_width, DR_TextRangeList *ranges, const Vec4F32 *color) {
  if (!runs || !runs->last || !ranges) return;
  f32 a = runs->last->run.ascent, d = runs->last->run.descent, H = runs->height;
  for (DR_TextRange *range = ranges->first; range; range = range->next) {
    b32 any = 0;
    f32 extent0 = 0, extent1 = 0;
    u64 b = 0;
    f32 pen = 0;
    for (DR_StyledRun *r = runs->first; r; r = r->next) {
      for (u64 i = 0; i < r->run.glyph_count; i += 1) {
        const FNT_Glyph *g = &r->run.glyphs[i];
        if (!r->is_icon && b >= range->start && b < range->end) {
          f32 g0 = g->offset_x + pen, g1 = pen + g->advance;
          extent0 = any ? Min(extent0, g0) : g0;
          extent1 = any ? Max(extent1, g1) : g1;
          any = 1;
        }
        if (!r->is_icon) b += g->byte_count;
        pen += g->advance;
      }
    }
    if (!any || !(extent1 > extent0)) continue;
    f32 right = position.x + max_width;
    Rect2F32 rect = {Min(position.x + extent0 - a * 0.25f, right), position.y - d - a - a * 0.125f, Min(position.x + extent1 + a * 0.25f, right),
                     position.y - d - a + a * 0.125f + H};
    DR_Rect(&rect, color, (a + d) * 0.25f, 0, 1.0f);
  }
}
