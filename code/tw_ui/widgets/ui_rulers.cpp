// The rulers' sizes, geometry, tick sets with their remembered decimals, and label fades.
#include "tw_ui/widgets/ui_rulers.h"

#include <math.h>

#include "tw_ui/widgets/ui_bitmap_view.h"
#include "tw_ui/widgets/ui_rulers_internal.h"

////////////////////////////////
// Sizes

static f32 UI_RulerInset(f32 s) { return Max(roundf(0.45f * s), roundf(0.2f * s)); }

// This is also the distance UI_RulerLabels and the draws keep between a label and the ruler's
// outer edge. With s = 16 the inset is 7 and the result 7 + 3 = 10.
f32 UI_RulerTickLength(f32 s) { return Max(2.f, ceilf(UI_RulerInset(s)) + 3); }
f32 UI_RulerThickness(f32 s) { return UI_RulerInset(s) + UI_RulerTickLength(s); }
// Allows for a label as wide as the font size: s = 16 gives 17 + 5.12 + 16 + 11 = 49.12. It serves
// as the fallback while no real label can be measured.
f32 UI_RulerBandWidth(f32 s) { return UI_RulerThickness(s) + Max(5.f, 0.32f * s) + s + 11; }
// The band grows one for one with the label once that is wider than s, so s = 16 with a 30 px
// label needs 63.12.
f32 UI_RulerBandWidthForLabel(f32 s, f32 label_width) { return UI_RulerThickness(s) + Max(5.f, 0.32f * s) + Max(label_width, s) + 11; }

// The height comes from the font's metrics and not from the glyphs, so the labels of one ruler
// share a height and line up. Empty text or a zero font measures 0 by 0.
Vec2F32 UI_RulerTextSize(FNT_Key font, f32 s, Str8 text) {
  if (text.size == 0 || FNT_KeyIsZero(font)) return Vec2F32{0, 0};
  FNT_Run run = FNT_RunNode(font, s, 0, 0, 0, text);
  FNT_FontMetrics m = FNT_Metrics(font, s);
  return Vec2F32{run.width, m.ascent + m.descent};
}

// Measures the labels along the vertical axis, since their width is what the left and right bands
// must hold. It relies on the viewport that UI_RulerDraw stored in the state; until that is at
// least 8 px each way, or without an image or zoom, the default width stands.
f32 UI_RulerBandSizeForView(ImageViewState *state, FNT_Key font, f32 s, u32 unit, f32 ppi) {
  f32 band = UI_RulerBandWidth(s);
  if (!state || !(state->zoom > 0) || state->image_size[0] < 1 || state->image_size[1] < 1) return band;
  const f32 *v = state->viewport_rect;
  if (!(v[2] - v[0] >= 8) || !(v[3] - v[1] >= 8)) return band;
  f32 w = UI_RulerMaxLabelWidth(state, 1, v[1], v[3], unit, ppi, font, s);
  f32 px = roundf(0.45f * s);
  return Max(UI_RulerBandWidthForLabel(s, w), 2 * px + w + 2);
}

// Eases the left and right bands towards the widths their labels need, and returns 1 while either
// is still more than a quarter pixel away. The left band follows the chosen unit, the right one is
// in pixels.
b32 UI_BitmapInspectorRulerSizes(ImageViewState *state, FNT_Key font, f32 s, u32 unit, f32 ppi, u32 frame_stamp, f32 dt, b32 animate,
                                 f32 *out_left, f32 *out_right) {
  if (!state) {
    *out_left = *out_right = UI_RulerBandWidth(s);
    return 0;
  }
  f32 *bands = state->ruler_bands;  // shown left, right; targets left, right; laid out left, right
  bands[2] = UI_RulerBandSizeForView(state, font, s, unit, ppi);
  bands[3] = UI_RulerBandSizeForView(state, font, s, UI_RulerUnit_Pixels, ppi);
  // A second call with the same frame stamp must not ease again, or the speed would depend on the
  // number of calls per frame.
  b32 step = frame_stamp != state->band_frame && dt > 0;
  for (u32 i = 0; i < 2; i += 1) {
    f32 target = bands[2 + i];
    // A band without a width yet takes its target at once instead of growing from 0.
    if (!(bands[i] > 0) || state->snap_rulers || !animate) {
      bands[i] = target;
    } else if (step) {
      // The distance halves every 0.09 s: from 40 towards 60, the band is at 50 after 0.09 s.
      bands[i] = target + (bands[i] - target) * exp2f(-dt / 0.09f);
      // The easing ends on the target, not a fraction of a pixel short of it.
      if (fabsf(bands[i] - target) <= 0.25f) bands[i] = target;
    }
  }
  state->band_frame = frame_stamp;
  // The snap request holds for one call.
  state->snap_rulers = 0;
  *out_left = bands[0];
  *out_right = bands[1];
  return fabsf(bands[0] - bands[2]) > 0.25f || fabsf(bands[1] - bands[3]) > 0.25f;
}

////////////////////////////////
// Geometry

f64 UI_RulerPixelsToUnit(u32 unit, f32 ppi, f64 pixels) {
  // Without a usable ppi, lengths stay in pixels whatever the unit; UI_RulerTicks falls back the
  // same way. At 150 ppi, 300 pixels are 2 in or 5.08 cm.
  if (!(ppi > 0)) return pixels;
  if (unit == UI_RulerUnit_Centimetres) return pixels / ppi * 2.54;
  if (unit == UI_RulerUnit_Inches) return pixels / ppi;
  return pixels;
}

// The exact inverse of UI_RulerPixelsToUnit, with the same fallback; tick values pass through here
// before they are placed on screen.
f64 UI_RulerUnitToPixels(u32 unit, f32 ppi, f64 value) {
  if (!(ppi > 0)) return value;
  if (unit == UI_RulerUnit_Centimetres) return value / 2.54 * ppi;
  if (unit == UI_RulerUnit_Inches) return value * ppi;
  return value;
}

// Gives the screen position of the boundary before pixel k. Three pixels over 10 screen pixels
// have their boundaries at 0, 4, 7 and 10. Integer arithmetic keeps float rounding from moving a
// tick off the pixel edge it marks.
f32 UI_PixelBoundaryToScreen(f32 near_edge, f32 extent, i64 size, i64 k) {
  if (size < 1) return near_edge;
  i64 e = (i64)Max(1.f, roundf(extent));
  if (k <= 0) return near_edge;
  if (k >= size) return near_edge + (f32)e;
  // ceil(k e / size) in integers: the bitmap view's snapped boundary of pixel k.
  return near_edge + (f32)((size - 1 + k * e) / size);
}

// An even thickness is centred on b, an odd one lies wholly before it, so a whole b gives whole
// edges and a sharp line: at 100, thickness 2 covers 99 to 101 and thickness 3 covers 97 to 100.
Vec2F32 UI_LineSpan(f32 b, f32 thickness) {
  f32 t = Max(1.f, roundf(thickness));
  if (((i64)t) % 2 == 0) return Vec2F32{b - t / 2, b + t / 2};
  return Vec2F32{b - t, b};
}

// The value is in image pixels for every unit. The pixel ruler rounds it and snaps to the drawn
// pixel boundary; the other units are placed in proportion and may fall between screen pixels.
f32 UI_RulerValueToScreen(u32 unit, Rect2F32 image_rect, i32 size, u32 axis, f64 value_pixels) {
  f32 near_edge = axis ? image_rect.y0 : image_rect.x0;
  f32 extent = axis ? image_rect.y1 - image_rect.y0 : image_rect.x1 - image_rect.x0;
  if (unit == UI_RulerUnit_Pixels) return UI_PixelBoundaryToScreen(near_edge, extent, size, (i64)round(value_pixels));
  if (size <= 0 || extent < 0.001f) return near_edge;
  return near_edge + (f32)(value_pixels / size * extent);
}

// Steps on the pixel ruler must be whole and at least 1, as there is nothing to mark inside a
// pixel. A whole step passes through; 2.5 becomes 5 and 7.5 becomes 10.
f64 UI_RulerPixelStep(f64 range, u64 count) {
  f64 q = Plot_NiceStep(range, count);
  if (q < 1) return 1;
  if (fabs(q - round(q)) < 1e-6) return round(q);
  f64 p = pow(10.0, floor(log10(q)));
  return p * (q / p <= 5 ? 5 : 10);
}

static f32 UI_RulerClamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Fills the set with the ticks for the part of the image between screen positions a and b. The
// arena owns the ticks and label texts, so the set is valid only as long as the arena's contents.
// It also updates the decimals remembered in the state, even when the caller is only measuring.
UI_RulerTickSet *UI_RulerTicks(UI_RulerTickSet *out, Arena *arena, ImageViewState *state, u32 axis, u32 unit, f32 ppi, FNT_Key font,
                               f32 s, f32 a, f32 b, Rect2F32 image_rect) {
  *out = UI_RulerTickSet{};
  if (!(ppi > 0)) unit = UI_RulerUnit_Pixels;
  // Set before the early return, because callers use it as the minimum spacing even when there are
  // no ticks.
  out->min_label_spacing = Max(8.f, 0.55f * s);
  i32 size = state ? state->image_size[axis] : 0;
  f32 near_edge = axis ? image_rect.y0 : image_rect.x0;
  f32 extent = axis ? image_rect.y1 - image_rect.y0 : image_rect.x1 - image_rect.x0;
  if (size < 1 || !(extent > 0)) return out;

  // 1-2. The visible pixels, and their size in the unit.
  f32 lo = UI_RulerClamp((Min(a, b) - near_edge) / extent * size, 0, (f32)size);
  f32 hi = UI_RulerClamp((Max(a, b) - near_edge) / extent * size, 0, (f32)size);
  out->size_in_unit = (f32)UI_RulerPixelsToUnit(unit, ppi, size);

  // 3. Tick count from the widest label, the size's.
  Str8 probe = unit == UI_RulerUnit_Pixels ? PushStr8F(arena, "%.0f", (f64)size) : PushStr8F(arena, "%.2f", (f64)out->size_in_unit);
  Vec2F32 probe_size = UI_RulerTextSize(font, s, probe);
  // Labels run horizontally on both axes, so along a vertical ruler it is their height that takes
  // up room.
  f32 spacing = Max((axis ? probe_size.y : probe_size.x) + out->min_label_spacing, 2.75f * s);
  f32 screen_span = (hi - lo) / size * extent;
  u64 n = 24;
  // A span of 600 px with a spacing of 44 px gives floor(13.6) + 1 = 14 ticks.
  if (spacing > 1 && screen_span > 0) n = (u64)Min(Max(floorf(screen_span / spacing) + 1, 2.f), 24.f);
  if (screen_span > 0) {
    // Labels just outside the visible part still count.
    f32 widen = spacing / screen_span * (hi - lo);
    // The widening is one label spacing converted to image pixels: 44 px on a 600 px span that
    // shows 300 image pixels adds 22 at each end, within the image.
    lo = Max(0.f, lo - widen);
    hi = Min((f32)size, hi + widen);
  }

  // 4. Ticks.
  f64 nice = 0;
  if (unit == UI_RulerUnit_Pixels) {
    f64 step = UI_RulerPixelStep(hi - lo, n);
    nice = step;
    u64 cap = Min(n, (u64)UI_RULER_TICK_CAP);
    out->ticks = PushArray(arena, PlotTick, cap);
    // Ticks sit on multiples of the step and not at the visible edge, so they move with the image
    // while panning: lo = 37 with step 25 starts at 50.
    f64 first = ceil(lo / step) * step;
    if (first < lo) first += step;
    for (u64 i = 0; out->count < cap; i += 1) {
      // Multiplying from the first tick avoids the error that repeated adding would build up.
      f64 v = first + (f64)i * step;
      // The small tolerance keeps a tick that falls exactly on hi.
      if (!(v <= hi + 1e-9 * step)) break;
      out->ticks[out->count++].value = v;
    }
    out->visible[0] = lo, out->visible[1] = hi;
  } else {
    f64 ulo = UI_RulerPixelsToUnit(unit, ppi, lo), uhi = UI_RulerPixelsToUnit(unit, ppi, hi);
    // An empty range has no step, so it is opened up a little: 0 becomes -1 to 1, other values
    // spread by 0.1 % each way.
    if (uhi == ulo) {
      f64 d = ulo == 0 ? 1 : fabs(ulo) * 0.001;
      ulo -= d, uhi += d;
    }
    PlotTickList list = {};
    Plot_AxisTicks(&list, arena, ulo, uhi, n);
    out->ticks = list.ticks;
    out->count = list.count;
    nice = Plot_NiceStep(uhi - ulo, Min(Max(n, (u64)2), (u64)PLOT_AXIS_TICKS_MAX));
    out->visible[0] = (f32)ulo, out->visible[1] = (f32)uhi;
  }
  // The gap between the real ticks decides; the computed step stands in when there are fewer than
  // two.
  out->step = out->count >= 2 ? out->ticks[1].value - out->ticks[0].value : nice;

  // 5. Decimals: grown only while zooming in, shrunk only while zooming out, with 3 % slack.
  u32 d = Plot_TickDecimals(out->step);
  if (state && out->step > 0 && state->zoom > 0) {
    // Pixels have a memory of their own, while centimetres and inches share the other.
    u32 k = unit == UI_RulerUnit_Pixels ? 1 : 0;
    f32 zoom = state->zoom;
    u32 *dec = &state->ruler_decimals[k];
    f32 *zlo = &state->decimals_zoom_low[k], *zhi = &state->decimals_zoom_high[k];
    // Without remembered zooms the current step's decimals are taken as they are, and both marks
    // start at the current zoom.
    if (!(*zlo > 0) || !(*zhi > 0)) {
      *dec = d, *zlo = zoom, *zhi = zoom;
    } else if (zoom > *zhi * 1.03f) {
      *dec = Max(*dec, d);
      *zhi = zoom;
      // The low mark follows the zoom up, so decimals can shrink again once the zoom falls 3 %
      // below the new level: after reaching 2, below 1.94.
      if (zoom > *zlo) *zlo = zoom;
    } else if (zoom < *zlo * 0.97f) {
      *dec = Min(*dec, d);
      // The mirror case: the high mark comes down too, so zooming in again is measured from here.
      if (*zhi > zoom) *zhi = zoom;
    }
    // Labels never show fewer decimals than the step needs: the top and left rulers share
    // the memory with steps of their own, and a step can halve within the 3 % of slack.
    d = Max(*dec, d);
  }
  // Pixel ticks are whole numbers, so the remembered decimals don't apply to them.
  if (unit == UI_RulerUnit_Pixels) d = 0;
  out->decimals = d;
  for (u64 i = 0; i < out->count; i += 1) out->ticks[i].label = Plot_FormatValue(arena, out->ticks[i].value, d);
  out->zero_label = Plot_FormatValue(arena, 0, d);
  out->size_label = Plot_FormatValue(arena, unit == UI_RulerUnit_Pixels ? (f64)size : (f64)out->size_in_unit, d);
  return out;
}

// The first two ticks stand for all, as the steps are even. Ticks 50 pixels apart in a 200 pixel
// image drawn 800 px wide are 200 px apart on screen. The result never falls below the minimum, so
// it can be divided by when that is positive.
f32 UI_RulerTickSpacing(const UI_RulerTickSet *set, Rect2F32 image_rect, i32 size, u32 axis, u32 unit, f32 ppi, f32 minimum) {
  if (set->count < 2 || size <= 0) return minimum;
  f32 extent = axis ? image_rect.y1 - image_rect.y0 : image_rect.x1 - image_rect.x0;
  f64 p0 = UI_RulerUnitToPixels(unit, ppi, set->ticks[0].value), p1 = UI_RulerUnitToPixels(unit, ppi, set->ticks[1].value);
  return Max((f32)(fabs(p1 - p0) / size * extent), minimum);
}

b32 UI_RulerLabelTouchesSpan(u32 axis, f32 a, f32 b, f32 position, Str8 text, FNT_Key font, f32 s, f32 margin) {
  if (text.size == 0) return 0;
  f32 lo = Min(a, b), hi = Max(a, b);
  // A tick inside the widened span is enough by itself, which spares measuring the text; otherwise
  // half the label's extent has to reach in.
  if (position >= lo - margin - 1 && position <= hi + margin + 1) return 1;
  Vec2F32 size = UI_RulerTextSize(font, s, text);
  f32 half = (axis ? size.y : size.x) / 2;
  return position + half > lo - margin && position - half < hi + margin;
}

// Returns the widest label in screen pixels, whichever axis is asked for. It lays out the same
// ticks as the drawing does, from the state's pan, zoom and stored viewport, and leaves out the
// labels that are too far from the span.
f32 UI_RulerMaxLabelWidth(ImageViewState *state, u32 axis, f32 a, f32 b, u32 unit, f32 ppi, FNT_Key font, f32 s) {
  if (!state) return 0;
  if (!(ppi > 0)) unit = UI_RulerUnit_Pixels;
  const f32 *v = state->viewport_rect;
  i32 w = state->image_size[0], h = state->image_size[1];
  Rect2F32 image;
  UI_BitmapScreenRect(&image, state->pan[0], state->pan[1], state->zoom, Rect2F32{v[0], v[1], v[2], v[3]}, w, h);
  TempArena scratch = ScratchBegin(0, 0);
  UI_RulerTickSet set;
  UI_RulerTicks(&set, scratch.arena, state, axis, unit, ppi, font, s, a, b, image);
  i32 size = state->image_size[axis];
  f32 spacing = UI_RulerTickSpacing(&set, image, size, axis, unit, ppi, set.min_label_spacing);
  f32 near_edge = axis ? image.y0 : image.x0;
  f32 extent = axis ? image.y1 - image.y0 : image.x1 - image.x0;
  // The labels of both image edges count even when out of view, so scrolling one in doesn't widen
  // the band.
  f32 widest = Max(UI_RulerTextSize(font, s, set.zero_label).x, UI_RulerTextSize(font, s, set.size_label).x);
  for (u64 i = 0; i < set.count; i += 1) {
    f64 px = UI_RulerUnitToPixels(unit, ppi, set.ticks[i].value);
    // Ticks on the image's own edges are left to the zero and size labels.
    if (!(px > 0.001 && px < size - 0.001)) continue;
    f32 position = near_edge + (f32)(px / size * extent);
    if (!UI_RulerLabelTouchesSpan(axis, a, b, position, set.ticks[i].label, font, s, spacing)) continue;
    widest = Max(widest, UI_RulerTextSize(font, s, set.ticks[i].label).x);
  }
  // The tick labels live in the scratch arena, so only the width leaves this function.
  ScratchEnd(scratch);
  return widest;
}

// Centres the label on its tick along the ruler and sets it inset from the outer edge across it,
// which is the low-coordinate side when outer_is_near is set.
Rect2F32 UI_RulerLabelRect(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text, f32 s, f32 inset) {
  Vec2F32 size = UI_RulerTextSize(side->frame->font, s, text);
  Rect2F32 r;
  if (side->axis == 0) {
    r.x0 = position - size.x / 2, r.x1 = position + size.x / 2;
    r.y0 = side->outer_is_near ? ruler.y0 + inset : ruler.y1 - inset - size.y;
    r.y1 = r.y0 + size.y;
  } else {
    r.y0 = position - size.y / 2, r.y1 = position + size.y / 2;
    r.x0 = side->outer_is_near ? ruler.x0 + inset : ruler.x1 - inset - size.x;
    r.x1 = r.x0 + size.x;
  }
  // Near the ruler's ends the label moves inwards to lie whole inside it, but not off its tick
  // (a tick up to a pixel beyond the end still counts as at it).
  f32 lo = side->axis ? ruler.y0 : ruler.x0, hi = side->axis ? ruler.y1 : ruler.x1;
  f32 *a = side->axis ? &r.y0 : &r.x0, *b = side->axis ? &r.y1 : &r.x1;
  // The shift may reach half the label plus a pixel. On a ruler starting at 0, a 30 px label at 5
  // moves by 10 and fits; at -8 it would need 23 but gets 16, ends up at -7 to 23, and is cut.
  f32 most = (*b - *a) / 2 + 1, shift = 0;
  if (*a < lo) shift = Min(lo - *a, most);
  else if (*b > hi) shift = -Min(*b - hi, most);
  *a += shift, *b += shift;
  return r;
}

////////////////////////////////
// Labels

static b32 UI_RectsOverlap(Rect2F32 a, Rect2F32 b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Chooses what the ruler shows, in an order that matters: interior ticks first, then the image's
// edge labels, which evict what they overlap, then the last interior mark if it was lost. The
// texts are borrowed from the tick set's arena.
void UI_RulerLabels(UI_RulerLabelList *out, const UI_RulerSide *side, Rect2F32 ruler, const UI_RulerTickSet *set, Rect2F32 image,
                    f32 spacing) {
  UI_RulerLabelList *list = out;
  list->count = 0;
  const UI_InspectorFrame *frame = side->frame;
  u32 axis = side->axis, unit = side->unit;
  f32 s = frame->font_size, ppi = frame->ppi;
  FNT_Key font = frame->font;
  i32 size = frame->state ? frame->state->image_size[axis] : 0;
  f32 r0 = axis ? ruler.y0 : ruler.x0, r1 = axis ? ruler.y1 : ruler.x1;
  f32 inset = UI_RulerTickLength(s);
  f32 half_gap = set->min_label_spacing / 2;
  auto label_rect = [&](f32 position, Str8 text) { return UI_RulerLabelRect(side, ruler, position, text, s, inset); };
  auto visible = [&](f32 position, Str8 text) {
    // A tick in range counts even if its label isn't whole. Beyond that, entries up to one spacing
    // away are kept, so a label partly inside the ruler isn't missed.
    if (position >= r0 - 1 && position <= r1 + 1) return true;
    Rect2F32 r = label_rect(position, text);
    f32 l0 = axis ? r.y0 : r.x0, l1 = axis ? r.y1 : r.x1;
    if (text.size && l1 > r0 && l0 < r1) return true;
    return UI_RulerLabelTouchesSpan(axis, r0, r1, position, text, font, s, spacing) != 0;
  };
  auto add = [&](f32 position, Str8 text, f64 value) {
    if (list->count >= UI_RULER_LABEL_CAP) return;
    UI_RulerLabel *l = &list->items[list->count++];
    l->position = position, l->text = text, l->value = value;
    Rect2F32 r = label_rect(position, text);
    // Half the gap goes on each side, so two labels whose boxes just meet have the full minimum
    // spacing between their texts.
    if (axis == 0) r.x0 -= half_gap, r.x1 += half_gap;
    else r.y0 -= half_gap, r.y1 += half_gap;
    l->collide = r;
  };
  auto screen_of = [&](f64 value) { return UI_RulerValueToScreen(unit, image, size, axis, UI_RulerUnitToPixels(unit, ppi, value)); };

  // 1. Interior ticks with their labels.
  i64 first_interior = -1, last_interior = -1;
  for (u64 i = 0; i < set->count; i += 1) {
    f64 px = UI_RulerUnitToPixels(unit, ppi, set->ticks[i].value);
    if (!(px > 0.001 && px < size - 0.001)) continue;
    // The indices are noted for ticks out of view too, as the steps below need the outermost
    // interior ticks whether or not they were added.
    if (first_interior < 0) first_interior = (i64)i;
    last_interior = (i64)i;
    f32 position = screen_of(set->ticks[i].value);
    if (visible(position, set->ticks[i].label)) add(position, set->ticks[i].label, set->ticks[i].value);
  }

  // 2. The image's edge labels push aside the interior labels they overlap; the tick next to
  // the edge keeps its mark.
  for (u32 edge = 0; edge < 2; edge += 1) {
    f64 value = edge == 0 ? 0 : (unit == UI_RulerUnit_Pixels ? (f64)size : (f64)set->size_in_unit);
    Str8 text = edge == 0 ? set->zero_label : set->size_label;
    f32 position = UI_RulerValueToScreen(unit, image, size, axis, edge == 0 ? 0 : (f64)size);
    // Checked before any eviction, so interior labels aren't removed for an edge label that can't
    // be added.
    if (!visible(position, text) || list->count >= UI_RULER_LABEL_CAP) continue;
    i64 nearest = edge == 0 ? first_interior : last_interior;
    f32 nearest_position = nearest >= 0 ? screen_of(set->ticks[nearest].value) : 0;
    // Widened just as add widens its boxes, so both sides of the overlap test carry the same half
    // gap.
    Rect2F32 own = label_rect(position, text);
    if (axis == 0) own.x0 -= half_gap, own.x1 += half_gap;
    else own.y0 -= half_gap, own.y1 += half_gap;
    // The index moves on only when the entry stays: a removal puts the last entry in this place,
    // and that one has to be tested too. The size label comes second, so on a very small image it
    // can push out the zero label as well.
    for (u32 i = 0; i < list->count;) {
      UI_RulerLabel *l = &list->items[i];
      if (l->text.size == 0 || !UI_RectsOverlap(l->collide, own)) {
        i += 1;
        continue;
      }
      // Clearing the text leaves a bare tick mark, and the collision box shrinks to a pixel on
      // either side of it.
      if (nearest >= 0 && fabsf(l->position - nearest_position) <= 1) {
        l->text = Str8{};
        if (axis == 0) l->collide.x0 = l->position - 1, l->collide.x1 = l->position + 1;
        else l->collide.y0 = l->position - 1, l->collide.y1 = l->position + 1;
        i += 1;
        continue;
      }
      *l = list->items[--list->count];
    }
    add(position, text, value);
  }

  // 3. The last interior tick keeps its mark when an edge label took its place.
  if (last_interior >= 0) {
    f32 position = screen_of(set->ticks[last_interior].value);
    b32 near_range = position >= r0 - spacing - 1 && position <= r1 + spacing + 1;
    b32 taken = 0;
    // An entry within a pixel already marks this place, and a second one would draw the tick
    // twice.
    for (u32 i = 0; i < list->count; i += 1) taken |= fabsf(list->items[i].position - position) <= 1;
    if (near_range && !taken) add(position, Str8{}, set->ticks[last_interior].value);
  }
}

////////////////////////////////
// Label fades

static void UI_RulerFadeTablesEmpty(ImageViewState *state) {
  // Entries beyond a side's count are never read, so resetting the counts is enough to empty the
  // tables.
  for (u32 i = 0; i < IMAGE_VIEW_FADE_SIDES; i += 1) state->side_counts[i] = state->side_frames[i] = 0;
  state->labels_animating = 0;
}

// Keeps a table of label values with their opacity per side. Each call flags the values present,
// adds new ones at 0, moves the opacities once per frame stamp, drops what has faded out and
// writes one alpha per input value. Returns 1 while an entry is partway.
b32 UI_RulerLabelFade(ImageViewState *state, u32 side, const f64 *values, u32 count, u32 frame_stamp, f32 dt, f32 *alphas) {
  if (!state || side >= IMAGE_VIEW_FADE_SIDES) {
    for (u32 i = 0; i < count; i += 1) alphas[i] = 1;
    return 0;
  }
  // The previous image's labels vanish at once; the new image's fade in.
  if (state->fade_image_size[0] != state->image_size[0] || state->fade_image_size[1] != state->image_size[1]) {
    state->fade_image_size[0] = state->image_size[0];
    state->fade_image_size[1] = state->image_size[1];
    UI_RulerFadeTablesEmpty(state);
  }
  ImageViewLabelFade *table = state->label_fades[side];
  u32 *n = &state->side_counts[side];
  // Entries that stay unflagged after the lookup are labels no longer in the set; UI_RulerDraw
  // reads them from the table and draws them fading out.
  for (u32 e = 0; e < *n; e += 1) table[e].flag = 0;
  // -1: a value that found no room shows at full alpha.
  i32 slots[UI_RULER_LABEL_CAP];
  for (u32 i = 0; i < count && i < UI_RULER_LABEL_CAP; i += 1) {
    f64 v = values[i];
    i32 found = -1;
    for (u32 e = 0; e < *n; e += 1) {
      // The tolerance grows with the value, as the same tick recomputed after a pan can differ in
      // its last bits: 1e-6 at 1000, and 1e-9 for values up to 1.
      if (fabs(table[e].value - v) <= 1e-9 * Max(1.0, fabs(v))) {
        found = (i32)e;
        break;
      }
    }
    if (found < 0 && *n < IMAGE_VIEW_FADE_ENTRIES) {
      found = (i32)*n;
      table[found] = ImageViewLabelFade{v, 0, 0};
      *n += 1;
    }
    if (found >= 0) table[found].flag = 1;
    slots[i] = found;
  }
  // Another call in the same frame still looks its values up but doesn't advance the fade.
  if (state->side_frames[side] != frame_stamp) {
    state->side_frames[side] = frame_stamp;
    // A full fade takes 0.1 s at a constant rate, so dt = 0.02 moves an opacity by 0.2.
    f32 step = dt > 0 ? Min(1.f, dt / 0.1f) : 0;
    for (u32 e = 0; e < *n; e += 1) {
      f32 target = table[e].flag ? 1.f : 0.f;
      f32 a = table[e].alpha;
      table[e].alpha = a < target ? Min(target, a + step) : Max(target, a - step);
    }
  }
  // Faded-out entries leave; the last entry takes their place, so present values are
  // looked up again afterwards.
  for (u32 e = 0; e < *n;) {
    // The flag is tested as well, since a label just added may still be at 0 and must stay to fade
    // in.
    if (!table[e].flag && table[e].alpha < 0.001f) {
      table[e] = table[*n - 1];
      *n -= 1;
      // The index stays, because the entry moved here hasn't been tested yet.
      continue;
    }
    e += 1;
  }
  b32 animating = 0;
  for (u32 e = 0; e < *n; e += 1) animating |= table[e].alpha > 0.001f && table[e].alpha < 0.999f;
  for (u32 i = 0; i < count; i += 1) {
    alphas[i] = 1;
    // Values past the cap have no slot at all, so the bound has to be tested before slots is read.
    if (i >= UI_RULER_LABEL_CAP || slots[i] < 0) continue;
    for (u32 e = 0; e < *n; e += 1) {
      if (table[e].flag && fabs(table[e].value - values[i]) <= 1e-9 * Max(1.0, fabs(values[i]))) {
        alphas[i] = table[e].alpha;
        break;
      }
    }
  }
  // The flag is only raised here, so a side that has settled can't hide a fade still running on
  // another.
  if (animating) state->labels_animating = 1;
  return animating;
}
