// The highlight behind selected text: rectangles eased from frame to frame, consecutive lines
// joined into one rounded outline, and the colour the selected glyphs take over it.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

////////////////////////////////
// OKLab (Ottosson's matrices, linear sRGB)

struct UI_Oklab {
  // l is lightness, 0 for black and 1 for white. The angle of (a, b) is the hue and its length the
  // chroma.
  f32 l, a, b;
};

// Takes linear colour channels, not gamma-encoded ones, and ignores alpha. Each row of the first
// matrix sums to 1, so white comes out with l at 1 and almost no chroma.
static UI_Oklab UI_OklabFromLinear(Vec4F32 c) {
  f32 l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
  f32 m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
  f32 s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
  // cbrtf also takes negative input, for which powf with a fractional exponent gives NaN.
  l = cbrtf(l);
  m = cbrtf(m);
  s = cbrtf(s);
  return UI_Oklab{0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                  1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                  0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

static f32 UI_Clamp01(f32 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static Vec4F32 UI_LinearFromOklab(UI_Oklab o, f32 alpha) {
  f32 l = o.l + 0.3963377774f * o.a + 0.2158037573f * o.b;
  f32 m = o.l - 0.1055613458f * o.a - 0.0638541728f * o.b;
  f32 s = o.l - 0.0894841775f * o.a - 1.2914855480f * o.b;
  // Cubing undoes the cube roots of UI_OklabFromLinear.
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  Vec4F32 c = {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
               -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
               -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s, alpha};
  // A chosen lightness and chroma can fall outside what sRGB can show; clamping brings it back at
  // the cost of a slight shift in colour.
  c.x = UI_Clamp01(c.x);
  c.y = UI_Clamp01(c.y);
  c.z = UI_Clamp01(c.z);
  return c;
}

f32 UI_OklabLightness(Vec4F32 c) { return UI_OklabFromLinear(c).l; }

////////////////////////////////
// Colours

Vec4F32 UI_SelectionPhraseColor(u64 tag_key, Str8 phrase) {
  Vec4F32 c = UI_ColorFromTagStringForKey(tag_key, phrase);
  // Zero alpha counts as no colour under these tags, so the phrase is then looked up on its own.
  if (c.w <= 0) c = UI_ColorFromTagStringAbsolute(phrase);
  return c;
}

Vec4F32 UI_SelectedTextColorFrom(Vec4F32 selection, Vec4F32 selection_text, Vec4F32 surface_0) {
  // An almost invisible selection returns alpha 0, which UI_BoxSetSelectionTextColors takes as a
  // sign to leave the glyphs alone.
  if (selection.w <= 0.01f) return Vec4F32{0, 0, 0, 0};
  UI_Oklab s = UI_OklabFromLinear(selection);
  // A light selection prefers the theme's own colour, but only if that is dark enough to contrast;
  // a light candidate falls through to the computed one.
  if (s.l >= 0.55f) {
    Vec4F32 candidate = selection_text.w > 0 ? selection_text : surface_0;
    if (candidate.w > 0 && UI_OklabLightness(candidate) < 0.55f) return candidate;
  }
  f32 h = atan2f(s.b, s.a);
  f32 c = Min(sqrtf(s.a * s.a + s.b * s.b), 0.06f);
  // The glyphs keep the selection's hue: near white over a dark selection, near black over a light
  // one. A selection with lightness 0.8 and chroma 0.1 gives lightness 0.22 and chroma 0.06.
  return UI_LinearFromOklab(UI_Oklab{s.l < 0.55f ? 0.95f : 0.22f, c * cosf(h), c * sinf(h)}, 1);
}

Vec4F32 UI_SelectedTextColor(u64 tag_key, Vec4F32 selection) {
  if (selection.w <= 0.01f) return Vec4F32{0, 0, 0, 0};
  return UI_SelectedTextColorFrom(selection, UI_SelectionPhraseColor(tag_key, Str8Lit("selection text")),
                                  UI_SelectionPhraseColor(tag_key, Str8Lit("surface_0")));
}

Vec4F32 UI_SelectionTintForColor(Vec4F32 text_color, Vec4F32 fallback) {
  if (text_color.w <= 0.01f) return fallback;
  UI_Oklab t = UI_OklabFromLinear(text_color);
  f32 chroma = sqrtf(t.a * t.a + t.b * t.b);
  // Nearly grey text has no dependable hue, so it takes the plain selection colour.
  if (chroma < 0.025f) return fallback;
  f32 h = atan2f(t.b, t.a);
  // Text with chroma 0.1 gets a tint of 0.05; from 0.15 upwards the cap of 0.075 holds.
  f32 c = Min(0.5f * chroma, 0.075f);
  return UI_LinearFromOklab(UI_Oklab{0.9f, c * cosf(h), c * sinf(h)}, 1);
}

// Alpha is left out of the sum.
static f32 UI_RgbDeviation(Vec4F32 a, Vec4F32 b) { return fabsf(a.x - b.x) + fabsf(a.y - b.y) + fabsf(a.z - b.z); }

////////////////////////////////
// Vertical extent

// The top and bottom of the glyphs of [start, end) of the box's runs (all of them with every_glyph),
// relative to y; a glyph of half a pixel or less stands for its run's line above y. Returns
// whether any glyph was met.
static b32 UI_RunsVerticalExtent(UI_Box *box, f32 y, u64 start, u64 end, b32 every_glyph, f32 *top, f32 *bottom) {
  b32 met = 0;
  // Byte position counted across all runs, so start and end are offsets into the whole text and
  // not into one run.
  u64 at = 0;
  for (DR_StyledRun *r = box->runs.first; r; r = r->next) {
    for (u64 i = 0; i < r->run.glyph_count; i += 1) {
      const FNT_Glyph *g = &r->run.glyphs[i];
      u64 from = at, to = at + g->byte_count;
      at = to;
      // A glyph counts as soon as one of its bytes lies in the range.
      if (!every_glyph && (to <= start || from >= end)) continue;
      f32 height = (f32)(g->y1 - g->y0);
      f32 glyph_top = y + g->offset_y, glyph_bottom = glyph_top + height;
      if (height <= 0.5f) {
        glyph_top = y - (r->run.ascent + r->run.descent);
        glyph_bottom = y;
      }
      *top = met ? Min(*top, glyph_top) : glyph_top;
      *bottom = met ? Max(*bottom, glyph_bottom) : glyph_bottom;
      met = 1;
    }
  }
  // When no glyph was met, top and bottom are untouched and the caller has to supply its own
  // extent.
  return met;
}

Vec2F32 UI_BoxTextVerticalExtent(UI_Box *box) {
  f32 y = UI_BoxTextPosition(box).y;
  f32 top = 0, bottom = 0;
  // Text without glyphs gets one line of the box's font, so its highlight still has a height.
  if (!UI_RunsVerticalExtent(box, y, 0, 0, 1, &top, &bottom)) {
    FNT_FontMetrics m = FNT_Metrics(box->font, box->font_size);
    top = y - (m.ascent + m.descent);
    bottom = y;
  }
  return Vec2F32{Min(top, bottom), Max(top, bottom)};
}

Vec2F32 UI_BoxTextRangeVerticalExtent(UI_Box *box, u64 start, u64 end) {
  f32 y = UI_BoxTextPosition(box).y;
  f32 top = 0, bottom = 0;
  // An empty range, or one that no glyph falls in, takes the extent of the whole text.
  if (start >= end || !UI_RunsVerticalExtent(box, y, start, end, 0, &top, &bottom)) {
    Vec2F32 all = UI_BoxTextVerticalExtent(box);
    top = all.x;
    bottom = all.y;
  }
  // A descender in the range reaches below the baseline.
  Str8 shown = UI_BoxDisplayString(box);
  for (u64 i = start; i < Min(end, shown.size); i += 1) {
    u8 c = shown.str[i];
    if (c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y' || c == 'G' || c == 'J' || c == 'P' || c == 'Q' ||
        c == 'Y') {
      FNT_FontMetrics m = FNT_Metrics(box->font, box->font_size);
      bottom = Max(bottom, y + m.descent);
      // One such letter is enough, as another would give the same bottom.
      break;
    }
  }
  return Vec2F32{Min(top, bottom), Max(top, bottom)};
}

////////////////////////////////
// Easing

b32 UI_SelectionEase(UI_Box *box, Rect2F32 target, f32 dt, u64 frame, f32 restart_x, Rect2F32 *eased) {
  Rect2F32 r = box->selection_rect;
  // The stored rectangle is usable only if it was updated in this frame or the one before. Last
  // eased in frame 10, it carries on in frame 11 but starts over in frame 12; a stamp of 0 means
  // never eased.
  if (box->selection_rect_frame + 1 < frame || box->selection_rect_frame == 0) {
    // NaN makes the highlight appear at its target at once. A number makes it grow from zero width
    // at that x.
    r = isnan(restart_x) ? target : Rect2F32{restart_x, target.y0, restart_x, target.y1};
  }
  if (dt > 0) {
    // The remaining distance halves every 1/30 second. Two short steps multiply to the same factor
    // as one long step, so the speed doesn't depend on the frame rate.
    f32 f = exp2f(-dt * 30.f);
    r.x0 = target.x0 + f * (r.x0 - target.x0);
    r.x1 = target.x1 + f * (r.x1 - target.x1);
  }
  // Only the horizontal edges ease; vertically the rectangle follows the text at once, so
  // scrolling leaves no lag.
  r.y0 = target.y0;
  r.y1 = target.y1;
  b32 moving = fabsf(r.x0 - target.x0) + fabsf(r.x1 - target.x1) > 0.5f;
  // Snapping within half a pixel ends the motion, and with it the caller's requests for more
  // frames.
  if (!moving) r = target;
  box->selection_rect = r;
  box->selection_rect_frame = frame;
  *eased = r;
  return moving;
}

////////////////////////////////
// Outlines

static f32 UI_Overlap(Rect2F32 a, Rect2F32 b) { return Min(a.x1, b.x1) - Max(a.x0, b.x0); }
static b32 UI_RectVisible(Rect2F32 r) { return r.x1 - r.x0 > 0.5f && r.y1 - r.y0 > 0.5f; }
static b32 UI_RectLarge(Rect2F32 r) { return r.x1 - r.x0 > 2 && r.y1 - r.y0 > 4; }
// Radii under 0.75 pixels become sharp corners.
static f32 UI_CornerRadius(f32 r) { return r < 0.75f ? 0 : r; }
static f32 UI_RectRadius(Rect2F32 rect, f32 r) {
  // Half the shorter side is the limit, so that two roundings on one side can't overlap.
  return UI_CornerRadius(Min(r, 0.5f * Min(rect.x1 - rect.x0, rect.y1 - rect.y0)));
}

static void UI_OutlinePush(UI_OutlineCorner *corners, u64 *count, f32 x, f32 y, f32 radius) {
  corners[*count] = UI_OutlineCorner{Vec2F32{x, y}, radius};
  *count += 1;
}

static void UI_OutlineOfRun(Arena *arena, const Rect2F32 *rects, u64 k, f32 r, UI_SelectionOutline *out) {
  // The ends need 4 corners and each of the k - 1 joints at most 2 on either side, 4 * k in all,
  // which fits.
  UI_OutlineCorner *corners = PushArray(arena, UI_OutlineCorner, 4 * k + 4);
  u64 n = 0;
  Rect2F32 first = rects[0], last = rects[k - 1];
  b32 aligned = 1;
  for (u64 i = 1; i < k; i += 1) {
    aligned = aligned && fabsf(rects[i].x0 - first.x0) <= 1 && fabsf(rects[i].x1 - first.x1) <= 1;
  }
  // Lines whose sides agree within a pixel become one plain rectangle, without tiny steps in its
  // sides.
  if (aligned) {
    Rect2F32 whole = {first.x0, first.y0, first.x1, last.y1};
    f32 radius = UI_RectRadius(whole, r);
    UI_OutlinePush(corners, &n, whole.x0, whole.y0, radius);
    UI_OutlinePush(corners, &n, whole.x1, whole.y0, radius);
    UI_OutlinePush(corners, &n, whole.x1, whole.y1, radius);
    UI_OutlinePush(corners, &n, whole.x0, whole.y1, radius);
  } else {
    // The corners go round in one direction: along the top, down the right, along the bottom and
    // up the left. UI_OutlinePath depends on this order.
    f32 first_r = UI_RectRadius(first, r), last_r = UI_RectRadius(last, r);
    UI_OutlinePush(corners, &n, first.x0, first.y0, first_r);
    UI_OutlinePush(corners, &n, first.x1, first.y0, first_r);
    // Down the right edges.
    for (u64 i = 0; i + 1 < k; i += 1) {
      Rect2F32 a = rects[i], b = rects[i + 1];
      f32 step = fabsf(a.x1 - b.x1);
      // A step of a pixel or less gets no corners; the edge runs straight on to the next one.
      if (step <= 1) continue;
      f32 y = a.y1;
      // Each step is two corners at the same height, which works because UI_SelectionOutlines made
      // the lines touch. They share the step's width, so a step of 10 with r = 8 gets radii of 5.
      UI_OutlinePush(corners, &n, a.x1, y, UI_CornerRadius(Min(Min(r, 0.5f * step), 0.5f * (a.y1 - a.y0))));
      UI_OutlinePush(corners, &n, b.x1, y, UI_CornerRadius(Min(Min(r, 0.5f * step), 0.5f * (b.y1 - b.y0))));
    }
    UI_OutlinePush(corners, &n, last.x1, last.y1, last_r);
    UI_OutlinePush(corners, &n, last.x0, last.y1, last_r);
    // Up the left edges.
    for (u64 i = k - 1; i > 0; i -= 1) {
      Rect2F32 a = rects[i], b = rects[i - 1];
      f32 step = fabsf(a.x0 - b.x0);
      if (step <= 1) continue;
      // Going up, a is the lower line, so the joint lies at its top.
      f32 y = a.y0;
      UI_OutlinePush(corners, &n, a.x0, y, UI_CornerRadius(Min(Min(r, 0.5f * step), 0.5f * (a.y1 - a.y0))));
      UI_OutlinePush(corners, &n, b.x0, y, UI_CornerRadius(Min(Min(r, 0.5f * step), 0.5f * (b.y1 - b.y0))));
    }
  }
  out->corners = corners;
  out->corner_count = n;
}

u64 UI_SelectionOutlines(Arena *arena, const Rect2F32 *in, u64 count, f32 radius, UI_SelectionOutline **out) {
  *out = 0;
  if (count == 0) return 0;
  // The edges are moved below, so this works on a copy and leaves the caller's rectangles as they
  // are.
  Rect2F32 *rects = PushArray(arena, Rect2F32, count);
  MemoryCopy(rects, in, count * sizeof(Rect2F32));
  // Close the gaps between lines that will join.
  for (u64 i = 0; i + 1 < count; i += 1) {
    Rect2F32 *a = &rects[i], *b = &rects[i + 1];
    // An overlap is always cut away, since doubly covered pixels would look darker in a
    // translucent colour. A gap is closed only if both lines are visible and share more than a
    // pixel of width, the test that also groups them below.
    if (a->y1 > b->y0) {
      a->y1 = b->y0;
    } else if (a->y1 < b->y0 && UI_RectVisible(*a) && UI_RectVisible(*b) && UI_Overlap(*a, *b) > 1) {
      a->y1 = b->y0;
    }
  }
  // There can't be more outlines than rectangles.
  UI_SelectionOutline *outlines = PushArray(arena, UI_SelectionOutline, count);
  u64 n = 0;
  for (u64 start = 0; start < count;) {
    u64 end = start + 1;
    while (end < count && UI_Overlap(rects[end - 1], rects[end]) > 1) end += 1;
    // Only neighbours have to overlap: x ranges 0 to 10, 5 to 20 and 15 to 30 form one outline,
    // though the first and last share nothing.
    UI_OutlineOfRun(arena, rects + start, end - start, radius, &outlines[n]);
    n += 1;
    start = end;
  }
  *out = outlines;
  return n;
}

static Vec2F32 UI_Dir(Vec2F32 from, Vec2F32 to) {
  f32 dx = to.x - from.x, dy = to.y - from.y;
  f32 len = sqrtf(dx * dx + dy * dy);
  // Coinciding points give a zero direction instead of a division by zero.
  return len > 0 ? Vec2F32{dx / len, dy / len} : Vec2F32{0, 0};
}

static void UI_OutlinePath(DR_Path *path, const UI_SelectionOutline *o) {
  // The share of the radius at which control points make a cubic follow a quarter circle closely.
  const f32 k = 0.5522847f;
  u64 n = o->corner_count;
  for (u64 i = 0; i < n; i += 1) {
    UI_OutlineCorner c = o->corners[i];
    // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at the first
    // corner.
    Vec2F32 prev = o->corners[(i + n - 1) % n].p, next = o->corners[(i + 1) % n].p;
    Vec2F32 din = UI_Dir(prev, c.p), dout = UI_Dir(c.p, next);
    // The rounding starts at a and ends at b. For a corner at (10, 0) with radius 2, arriving
    // rightwards and leaving downwards, these are (8, 0) and (10, 2).
    Vec2F32 a = {c.p.x - din.x * c.radius, c.p.y - din.y * c.radius};
    Vec2F32 b = {c.p.x + dout.x * c.radius, c.p.y + dout.y * c.radius};
    if (i == 0) {
      // The first point is set by hand in place of a move command. It must also enter the bounds,
      // as UI_DrawTextSelection skips a path without points.
      path->current = path->subpath_start = a;
      path->started = 1;
      DR_BoundsAddPoint(&path->bounds, &path->has_points, a);
    } else {
      DR_PathLineTo(path, a);
    }
    if (c.radius > 0) {
      Vec2F32 c1 = {a.x + din.x * c.radius * k, a.y + din.y * c.radius * k};
      Vec2F32 c2 = {b.x - dout.x * c.radius * k, b.y - dout.y * c.radius * k};
      DR_PathCubicTo(path, c1, c2, b, 0.25f);
    }
  }
  DR_PathLineTo(path, path->subpath_start);
}

////////////////////////////////
// Drawing

u64 UI_SelectionRunSegments(Arena *arena, UI_Box *box, Rect2F32 r, Vec4F32 selection, const f32 radii[4],
                            UI_SelectionSegment **out) {
  *out = 0;
  if (UI_BoxIsNil(box)) return 0;
  // Room for one segment per run, or for the single one of a box without runs.
  UI_SelectionSegment *segments = PushArray(arena, UI_SelectionSegment, box->runs.count + 1);
  u64 n = 0;
  if (!box->runs.first || box->styled_strings.count == 0) {
    Vec4F32 text = box->text_color.w > 0 ? box->text_color : UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("text"));
    Vec4F32 tint = UI_SelectionTintForColor(text, selection);
    // Grey text gets the selection colour itself back, a difference of 0, so no segment is made
    // for it.
    if (UI_RgbDeviation(tint, selection) >= 0.02f) {
      segments[n].rect = r;
      segments[n].color = tint;
      for (u32 k = 0; k < 4; k += 1) segments[n].radii[k] = radii[k];
      n += 1;
    }
  } else {
    f32 x = UI_BoxTextPosition(box).x;
    for (DR_StyledRun *run = box->runs.first; run; run = run->next) {
      f32 x0 = Max(x, r.x0), x1 = Min(x + run->run.width, r.x1);
      // x moves on before the tests that skip a run, or later runs would be placed too far left.
      x += run->run.width;
      if (x1 <= x0) continue;
      Vec4F32 tint = UI_SelectionTintForColor(run->color, selection);
      if (UI_RgbDeviation(tint, selection) < 0.02f) continue;
      UI_SelectionSegment *seg = &segments[n++];
      seg->rect = Rect2F32{x0, r.y0, x1, r.y1};
      seg->color = tint;
      // Only a segment that reaches an end of the rectangle takes that end's rounding; its other
      // side stays square against the next run. The radii are ordered top left, bottom left, top
      // right, bottom right.
      b32 left = x0 - r.x0 <= 0.5f, right = r.x1 - x1 <= 0.5f;
      seg->radii[0] = left ? radii[0] : 0;
      seg->radii[1] = left ? radii[1] : 0;
      seg->radii[2] = right ? radii[2] : 0;
      seg->radii[3] = right ? radii[3] : 0;
    }
  }
  *out = segments;
  return n;
}

// The selected glyphs of the box take the colour over the rectangle, and over each tinted
// segment the colour that suits its tint.
static void UI_BoxSetSelectionTextColors(Arena *arena, UI_Box *box, Rect2F32 r, Vec4F32 selection, const f32 radii[4],
                                         UI_SelectionSegment *segments, u64 segment_count) {
  if (UI_BoxIsNil(box) || r.x1 <= r.x0 || r.y1 <= r.y0) return;
  Vec4F32 glyph = UI_SelectedTextColor(box->tag_set_key, selection);
  if (glyph.w <= 0) return;
  // One region for the whole rectangle and at most one for each segment.
  DR_HighlightRegion *regions = PushArray(arena, DR_HighlightRegion, segment_count + 1);
  u64 n = 0;
  auto push = [&](Rect2F32 rect, f32 radius, Vec4F32 c) {
    regions[n++] = DR_HighlightRegion{rect.x0, rect.y0, rect.x1, rect.y1, radius, c.x, c.y, c.z, 1};
  };
  push(r, Max(Max(radii[0], radii[1]), Max(radii[2], radii[3])), glyph);
  for (u64 i = 0; i < segment_count; i += 1) {
    Vec4F32 c = UI_SelectedTextColor(box->tag_set_key, segments[i].color);
    if (c.w > 0) push(segments[i].rect, 0, c);
  }
  // The box keeps a pointer into the arena, so the arena must last until the box's text is drawn.
  box->selection_regions = regions;
  box->selection_region_count = n;
}

// Handles the boxes from first to last inclusive, in three passes: ease the rectangles, draw
// joined outlines, then draw what is left box by box with tints and glyph colours. The caller's
// rects are overwritten with the eased ones.
void UI_DrawTextSelection(Arena *arena, u64 tag_key, f32 t, UI_Box **boxes, Rect2F32 *rects, u64 first, u64 last) {
  if (!arena || !boxes || !rects || first > last) return;
  UI_State *ui = UI_S();
  Vec4F32 color = UI_SelectionPhraseColor(tag_key, Str8Lit("selection"));
  // The highlight has 80% of its alpha at t = 0 and all of it at t = 1.
  color.w *= 0.8f + 0.2f * t;

  // Easing, box by box.
  for (u64 i = first; i <= last; i += 1) {
    UI_Box *box = boxes[i];
    if (UI_BoxIsNil(box) || !UI_RectVisible(rects[i])) continue;
    // A box listed twice in a row has several rectangles but only one stored easing state, so its
    // rectangles are drawn without easing.
    if ((i > first && boxes[i - 1] == box) || (i < last && boxes[i + 1] == box)) continue;
    f32 restart = NAN;
    if (box->selection_rect_frame + 1 < ui->frame_index || box->selection_rect_frame == 0) {
      UI_Box *prev = i > first ? boxes[i - 1] : &UI_NilBox;
      UI_Box *next = i < last ? boxes[i + 1] : &UI_NilBox;
      // A newly selected line grows from its left edge if the line before it is already
      // highlighted, otherwise from its right edge if the next one is. A previous box eased
      // earlier in this loop already carries this frame's stamp, so several lines added below all
      // grow from the left.
      if (!UI_BoxIsNil(prev) && prev->selection_rect_frame + 1 >= ui->frame_index) restart = rects[i].x0;
      else if (!UI_BoxIsNil(next) && next->selection_rect_frame + 1 >= ui->frame_index) restart = rects[i].x1;
    }
    if (UI_SelectionEase(box, rects[i], ui->dt, ui->frame_index, restart, &rects[i])) ui->frame_requested = 1;
  }

  f32 r = 0.5f * UI_TopFontSize();
  // Joined drawing of the large rectangles when no small one lies between them.
  u64 join_first = last + 1, join_last = last + 1;
  for (u64 i = first; i <= last; i += 1) {
    if (!UI_RectLarge(rects[i])) continue;
    if (join_first > last) join_first = i;
    join_last = i;
  }
  b32 joined = join_first <= last;
  // Small, large, large joins the last two; large, small, large joins nothing, and each is drawn
  // on its own.
  for (u64 i = join_first; joined && i <= join_last; i += 1) joined = UI_RectLarge(rects[i]);
  if (joined) {
    UI_SelectionOutline *outlines = 0;
    u64 count = UI_SelectionOutlines(arena, rects + join_first, join_last - join_first + 1, r, &outlines);
    b32 any = 0;
    f32 softness = Max(ui->edge_softness_stack.top->value, 1.5f);
    for (u64 o = 0; o < count; o += 1) {
      DR_Path path = {};
      path.arena = arena;
      UI_OutlinePath(&path, &outlines[o]);
      if (!path.has_points) continue;
      any = 1;
      DR_Shape(&path, &color, softness);
    }
    // If no outline had points, the loop below draws the rectangles singly instead.
    joined = any;
  }

  for (u64 i = first; i <= last; i += 1) {
    Rect2F32 rect = rects[i];
    if (!UI_RectVisible(rect)) continue;
    b32 above = i > first && UI_RectVisible(rects[i - 1]) && UI_Overlap(rects[i - 1], rect) > 1;
    b32 below = i < last && UI_RectVisible(rects[i + 1]) && UI_Overlap(rects[i + 1], rect) > 1;
    f32 radii[4] = {r, r, r, r};
    if (first != last) {
      // A corner is squared where the neighbour reaches at least as far out, within a pixel. A
      // line starting at 20 below one starting at 0 loses its top left rounding, while the reverse
      // order keeps it.
      if (above && rects[i - 1].x0 - rect.x0 <= 1) radii[0] = 0;
      if (below && rects[i + 1].x0 - rect.x0 <= 1) radii[1] = 0;
      if (above && rect.x1 - rects[i - 1].x1 <= 1) radii[2] = 0;
      if (below && rect.x1 - rects[i + 1].x1 <= 1) radii[3] = 0;
    }
    b32 in_joined = joined && i >= join_first && i <= join_last;
    // The outline already covers joined rectangles, and a second fill would darken them. Their
    // tints and glyph colours are still needed, so the loop goes on.
    if (!in_joined) UI_WRectRadii(rect, color, radii, 0);
    UI_SelectionSegment *segments = 0;
    u64 segment_count = UI_SelectionRunSegments(arena, boxes[i], rect, color, radii, &segments);
    for (u64 k = 0; k < segment_count; k += 1) {
      Vec4F32 tint = segments[k].color;
      // Computed tints are opaque, so they take over the selection's alpha.
      tint.w = color.w;
      UI_WRectRadii(segments[k].rect, tint, segments[k].radii, 0);
    }
    UI_BoxSetSelectionTextColors(arena, boxes[i], rect, color, radii, segments, segment_count);
  }
}
