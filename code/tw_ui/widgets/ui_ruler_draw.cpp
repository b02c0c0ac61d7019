// The rulers' custom draws: the band with its ticks, fading labels and pointer badge, and the
// unit corners.
#include <math.h>

#include "tw_draw/draw_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_bitmap_inspector.h"
#include "tw_ui/widgets/ui_rulers_internal.h"

// The glyph cache rasterises the run before the draw returns.
#define UI_RULER_RASTER_SYNC 0x4u

static Vec4F32 UI_RulerColor(const UI_RulerSide *side) {
  return side->unit != UI_RulerUnit_Pixels ? side->frame->unit_color : side->frame->pixel_color;
}

static void UI_RulerText(const UI_RulerSide *side, Rect2F32 rect, Str8 text, Vec4F32 color, u32 raster_flags) {
  FNT_Key font = side->frame->font;
  if (FNT_KeyIsZero(font) || text.size == 0) return;
  // Text is placed by the bottom of its line.
  DR_Text(&font, side->frame->font_size, 0, 0, raster_flags | UI_RULER_RASTER_SYNC, Vec2F32{floorf(rect.x0), floorf(rect.y1)}, &color,
          &text);
}

void UI_RulerTickDraw(const UI_RulerSide *side, Rect2F32 ruler, f32 position, f32 tick_length, Str8 text, f32 alpha, Vec4F32 color) {
  f32 s = side->frame->font_size;
  f32 g = Max(2.f, roundf(0.18f * s));
  Vec2F32 span = side->unit == UI_RulerUnit_Pixels ? UI_LineSpan(position, g) : Vec2F32{position - g / 2, position + g / 2};
  Rect2F32 tick;
  if (side->axis == 0) {
    tick.x0 = span.x, tick.x1 = span.y;
    tick.y0 = side->outer_is_near ? ruler.y1 - tick_length : ruler.y0;
    tick.y1 = tick.y0 + tick_length;
  } else {
    tick.y0 = span.x, tick.y1 = span.y;
    tick.x0 = side->outer_is_near ? ruler.x1 - tick_length : ruler.x0;
    tick.x1 = tick.x0 + tick_length;
  }
  DR_Rect(&tick, &color, 0, 0, 0);
  UI_RulerLabelDraw(side, ruler, position, text, alpha, color);
}

void UI_RulerLabelDraw(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text, f32 alpha, Vec4F32 color) {
  if (text.size == 0 || !(alpha > 0.001f)) return;
  f32 s = side->frame->font_size;
  Rect2F32 rect = UI_RulerLabelRect(side, ruler, position, text, s, UI_RulerTickLength(s));
  Vec4F32 c = color;
  c.w *= alpha;
  UI_RulerText(side, rect, text, c, 0);
}

static f32 UI_RulerBadgeShadowGrowth(f32 s) { return Max(1.f, roundf(0.18f * s)); }

Rect2F32 UI_RulerBadgeRect(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text) {
  f32 s = side->frame->font_size;
  Rect2F32 label = UI_RulerLabelRect(side, ruler, position, text, s, UI_RulerTickLength(s));
  f32 pad_x = roundf(0.45f * s), pad_y = roundf(0.2f * s);
  Rect2F32 badge = {label.x0 - pad_x, label.y0 - pad_y, label.x1 + pad_x, label.y1 + pad_y};
  // Whole inside the ruler along its axis, its shadow too, so that the ruler's clip cuts neither.
  f32 margin = UI_RulerBadgeShadowGrowth(s) + 2;
  f32 lo = (side->axis ? ruler.y0 : ruler.x0) + margin, hi = (side->axis ? ruler.y1 : ruler.x1) - margin;
  f32 *a = side->axis ? &badge.y0 : &badge.x0, *b = side->axis ? &badge.y1 : &badge.x1;
  f32 shift = *a < lo ? lo - *a : *b > hi ? hi - *b : 0;
  *a += shift, *b += shift;
  return badge;
}

void UI_RulerBadgeDraw(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text, Vec4F32 color) {
  f32 s = side->frame->font_size;
  Rect2F32 badge = UI_RulerBadgeRect(side, ruler, position, text);
  f32 pad_x = roundf(0.45f * s), pad_y = roundf(0.2f * s);
  Rect2F32 label = {badge.x0 + pad_x, badge.y0 + pad_y, badge.x1 - pad_x, badge.y1 - pad_y};
  f32 radius = Max(1.f, roundf(0.22f * s));
  f32 grow = UI_RulerBadgeShadowGrowth(s);
  Rect2F32 shadow = {badge.x0 - grow + 1, badge.y0 - grow + 2, badge.x1 + grow + 1, badge.y1 + grow + 2};
  Vec4F32 black = {0, 0, 0, 0.48f};
  DR_Rect(&shadow, &black, radius, 0, Max(2.f, roundf(0.35f * s)));
  Vec4F32 fill = UI_ColorFromTagString(Str8Lit("surface_0"));
  DR_Rect(&badge, &fill, radius, 0, 1);
  Vec4F32 border = color;
  border.w = border.w < 0.55f ? 0.55f : border.w > 1 ? 1 : border.w;
  DR_Rect(&badge, &border, radius, Max(1.f, roundf(0.08f * s)), 1);
  UI_RulerText(side, label, text, color, 0);
}

void UI_RulerCornerDraw(UI_Box *box, void *user) {
  UI_RulerSide *side = (UI_RulerSide *)user;
  if (!side || !side->frame) return;
  UI_PushTags(Str8Lit("weak"));
  Vec4F32 fill = UI_ColorFromTagString(Str8Lit("background"));
  UI_PopTags();
  DR_Rect(&box->rect, &fill, 0, 0, 0);
  Str8 text = side->unit == UI_RulerUnit_Centimetres ? Str8Lit("cm") : side->unit == UI_RulerUnit_Inches ? Str8Lit("in") : Str8Lit("px");
  Vec2F32 size = UI_RulerTextSize(side->frame->font, side->frame->font_size, text);
  f32 cx = (box->rect.x0 + box->rect.x1) / 2, cy = (box->rect.y0 + box->rect.y1) / 2;
  Rect2F32 rect = {cx - size.x / 2, cy - size.y / 2, cx + size.x / 2, cy + size.y / 2};
  UI_RulerText(side, rect, text, UI_RulerColor(side), box->text_raster_flags);
}

// 0 for a label not wholly inside the ruler's extent, which its clip would cut (a label keeps
// to its tick, so it leaves once its tick has left), rising smoothly to 1 within one tick
// spacing of either end.
static f32 UI_RulerEndFactor(f32 l0, f32 l1, f32 r0, f32 r1, f32 spacing) {
  if (l0 < r0 - 0.01f || l1 > r1 + 0.01f || !(l1 > l0)) return 0;
  f32 d = Min(l1 - r0, r1 - l0);
  if (!(d < spacing)) return 1;
  f32 u = d / spacing;
  return 0.42f + 0.58f * (3 - 2 * u) * u * u;
}

void UI_RulerDraw(UI_Box *box, void *user) {
  UI_RulerSide *side = (UI_RulerSide *)user;
  if (!side || !side->frame) return;
  UI_State *ui = UI_S();
  UI_InspectorFrame *frame = side->frame;
  ImageViewState *state = frame->state;
  Rect2F32 ruler = box->rect;
  // The box's own clip stops a pixel short of its edges; the band is painted to them.
  DR_PushClip(UI_BoxClipRect(box));
  Vec4F32 background = UI_ColorFromTagString(Str8Lit("background"));
  DR_Rect(&ruler, &background, 0, 0, 0);
  Rect2F32 canvas, image;
  if (!state || !UI_InspectorCanvasRects(frame, &canvas, &image)) {
    DR_PopClip();
    return;
  }
  state->viewport_rect[0] = canvas.x0, state->viewport_rect[1] = canvas.y0;
  state->viewport_rect[2] = canvas.x1, state->viewport_rect[3] = canvas.y1;

  TempArena scratch = ScratchBegin(0, 0);
  u32 axis = side->axis, unit = side->unit;
  f32 s = frame->font_size, ppi = frame->ppi;
  FNT_Key font = frame->font;
  i32 size = state->image_size[axis];
  UI_RulerTickSet set;
  UI_RulerTicks(&set, scratch.arena, state, axis, unit, ppi, font, s, axis ? canvas.y0 : canvas.x0, axis ? canvas.y1 : canvas.x1, image);
  f32 spacing = UI_RulerTickSpacing(&set, image, size, axis, unit, ppi, set.min_label_spacing);
  UI_RulerLabelList *list = PushArray(scratch.arena, UI_RulerLabelList, 1);
  UI_RulerLabels(list, side, ruler, &set, image, spacing);
  f32 r0 = axis ? ruler.y0 : ruler.x0, r1 = axis ? ruler.y1 : ruler.x1;
  f32 inset = UI_RulerTickLength(s);
  auto label_rect = [&](f32 position, Str8 text) { return UI_RulerLabelRect(side, ruler, position, text, s, inset); };
  auto screen_of = [&](f64 value) { return UI_RulerValueToScreen(unit, image, size, axis, UI_RulerUnitToPixels(unit, ppi, value)); };

  // Fades, by the labels' values.
  f64 values[UI_RULER_LABEL_CAP];
  f32 alphas[UI_RULER_LABEL_CAP];
  u32 text_index[UI_RULER_LABEL_CAP];
  u32 text_count = 0;
  for (u32 i = 0; i < list->count; i += 1) {
    if (list->items[i].text.size == 0) continue;
    text_index[text_count] = i;
    values[text_count++] = list->items[i].value;
  }
  u32 stamp = state->layout_frame ? state->layout_frame : (u32)ui->frame_index;
  if (UI_RulerLabelFade(state, side->side, values, text_count, stamp, ui->dt, alphas)) ui->frame_requested = 1;

  // Ticks and labels; the tick length leaves room for the widest label across the band.
  f32 widest = 0;
  for (u32 i = 0; i < list->count; i += 1) {
    Vec2F32 ts = UI_RulerTextSize(font, s, list->items[i].text);
    widest = Max(widest, axis ? ts.x : ts.y);
  }
  f32 thickness = axis ? ruler.x1 - ruler.x0 : ruler.y1 - ruler.y0;
  f32 tick_length = Min(Max(3.f, thickness - (widest + inset) - 3), Max(4.f, 0.32f * s));
  Vec4F32 color = UI_RulerColor(side);
  f32 label_alpha[UI_RULER_LABEL_CAP];
  for (u32 i = 0; i < list->count; i += 1) label_alpha[i] = 1;
  for (u32 k = 0; k < text_count; k += 1) label_alpha[text_index[k]] = alphas[k];
  // The pointer's badge goes over the labels; those it would partly cover are left out.
  Vec2F32 pointer;
  b32 over = 0;
  b32 badge_shown = (UI_InspectorPointerPosition(frame, &pointer, &over) & (1u << axis)) != 0;
  f32 badge_position = 0;
  Str8 badge_text = {};
  Rect2F32 badge_area = {};
  if (badge_shown) {
    f32 pixels = axis ? pointer.y : pointer.x;
    f32 near_edge = axis ? image.y0 : image.x0, extent = axis ? image.y1 - image.y0 : image.x1 - image.x0;
    badge_position = size > 0 ? near_edge + pixels / size * extent : near_edge;
    badge_text = Plot_FormatValue(scratch.arena, UI_RulerPixelsToUnit(unit, ppi, pixels), set.decimals);
    badge_area = UI_RulerBadgeRect(side, ruler, badge_position, badge_text);
    f32 shadow = UI_RulerBadgeShadowGrowth(s) + 2;
    badge_area = Rect2F32{badge_area.x0 - shadow, badge_area.y0 - shadow, badge_area.x1 + shadow, badge_area.y1 + shadow};
  }
  // A label's alpha factor from its place: the ends of the ruler, and the badge.
  auto end_factor = [&](f32 position, Str8 text) {
    Rect2F32 r = label_rect(position, text);
    if (badge_shown && r.x0 < badge_area.x1 && badge_area.x0 < r.x1 && r.y0 < badge_area.y1 && badge_area.y0 < r.y1) return 0.f;
    return UI_RulerEndFactor(axis ? r.y0 : r.x0, axis ? r.y1 : r.x1, r0, r1, spacing);
  };
  // All tick marks first, then all labels: ticks sit at the image side and labels at the outer
  // side, so the pixels are those of tick-then-label per entry, and the rectangles and glyphs
  // each make one batch instead of a pass (and a chunk of instance memory) per entry.
  for (u32 i = 0; i < list->count; i += 1) UI_RulerTickDraw(side, ruler, list->items[i].position, tick_length, Str8{}, 0, color);
  for (u32 i = 0; i < list->count; i += 1) {
    UI_RulerLabel *l = &list->items[i];
    if (l->text.size == 0) continue;
    UI_RulerLabelDraw(side, ruler, l->position, l->text, label_alpha[i] * end_factor(l->position, l->text), color);
  }
  // Labels that left the set fade out where their value lies.
  const ImageViewLabelFade *table = state->label_fades[side->side];
  for (u32 e = 0; e < state->side_counts[side->side]; e += 1) {
    if (table[e].flag) continue;
    Str8 text = Plot_FormatValue(scratch.arena, table[e].value, set.decimals);
    f32 position = screen_of(table[e].value);
    f32 alpha = table[e].alpha * end_factor(position, text);
    if (!(alpha > 0.001f)) continue;
    Vec4F32 c = color;
    c.w *= alpha;
    UI_RulerText(side, label_rect(position, text), text, c, 0);
  }

  // The pointer's position, over everything else.
  if (badge_shown) UI_RulerBadgeDraw(side, ruler, badge_position, badge_text, color);
  ScratchEnd(scratch);
  DR_PopClip();
}
