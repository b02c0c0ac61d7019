// The rose's dials: tracks, the chroma ramp, the dither fade with its banded ramp, the count
// quarters and the breathing arc, and the knobs.
#include "apps/orlet/palette/rose_dials.h"

#include <math.h>

#include "apps/orlet/palette/rose_raster.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"

// Radians in one turn; angles here stay in turns until they reach cosf and sinf.
static const f32 dial_tau = 6.2831855f;

static Vec2F32 DialPoint(Vec2F32 c, f32 r, f32 t) {
  return Vec2F32{c.x + r * cosf(dial_tau * t), c.y + r * sinf(dial_tau * t)};
}

static Vec4F32 DialOpaque(Vec4F32 c) { return Vec4F32{c.x, c.y, c.z, 1}; }

// An alpha of zero or less counts as a missing shade and falls back to the tag colour. That may
// have no alpha either, which RoseDial_PlainArc checks for.
static Vec4F32 DialShadeOr(u32 shade, const char *tag) {
  Vec4F32 c = UI_PaletteShade(shade);
  if (c.w <= 0) c = UI_ColorFromTagString(Str8C(tag));
  return c;
}

static Vec4F32 DialMix(Vec4F32 a, Vec4F32 b, f32 m) {
  return Vec4F32{a.x + (b.x - a.x) * m, a.y + (b.y - a.y) * m, a.z + (b.z - a.z) * m, 1};
}

// Clamps while still a float, so a huge length cannot overflow the conversion: with limits 16 and
// 96, 20.3 gives 21 and 3 gives 16.
static u32 DialSegments(f32 x, u32 lo, u32 hi) { return (u32)Min(Max(ceilf(x), (f32)lo), (f32)hi); }

// Approximates the arc by chords, more of them for a longer arc and fewer for a thick line. A
// quarter turn at radius 60 with thickness 2 is 94.2 pixels long, and divided by 1.5 that makes 63
// chords.
static void RoseDial_Arc(Vec2F32 c, f32 r, f32 a, f32 b, Vec4F32 color, f32 t) {
  u32 n = DialSegments(dial_tau * fabsf(b - a) * Max(r, 1.f) / Max(1.5f, 0.35f * t), 16, 96);
  Vec2F32 p = DialPoint(c, r, a);
  for (u32 k = 1; k <= n; k += 1) {
    Vec2F32 q = DialPoint(c, r, a + (b - a) * (f32)k / (f32)n);
    DR_Line(p, q, &color, t);
    p = q;
  }
}

// Draws the rims just outside the band, so the illustration fits between them. For w = 10, e is
// 1.8 and the rims are centred at r ± 5.9, covering 5 to 6.8 pixels from the middle of the band.
static void RoseDial_Track(Vec2F32 c, f32 r, f32 a, f32 b, Vec4F32 color, f32 w) {
  f32 e = Max(1.15f, 0.18f * w);
  RoseDial_Arc(c, r + (w / 2 + e / 2), a, b, color, e);
  RoseDial_Arc(c, r - (w / 2 + e / 2), a, b, color, e);
  if (w / 2 + e <= 0 || e <= 0) return;
  // Each end is capped by a short line along the tangent, as thick as the band with its edges.
  f32 ends[2] = {a, b};
  for (f32 end : ends) {
    Vec2F32 m = DialPoint(c, r, end);
    Vec2F32 tangent = {-sinf(dial_tau * end), cosf(dial_tau * end)};
    Vec2F32 p0 = {m.x - tangent.x * e / 2, m.y - tangent.y * e / 2},
            p1 = {m.x + tangent.x * e / 2, m.y + tangent.y * e / 2};
    DR_Line(p0, p1, &color, w + 2 * e);
  }
}

// The knob is a trapezoid pointing outwards, narrower at the inner radius: for w = 10 its half
// widths are 1.8 and 3.2. The first pass draws it enlarged in the outline colour, the second
// covers all but the border with the fill.
static void RoseDial_Knob(Vec2F32 c, f32 r, f32 angle, f32 w, Vec4F32 fill, Vec4F32 outline) {
  f32 ri = r - w / 2, ro = r + w / 2;
  f32 hi = Max(1.25f, 0.18f * w), ho = Max(1.9f, 0.32f * w);
  Vec2F32 dir = {cosf(dial_tau * angle), sinf(dial_tau * angle)}, side = {-dir.y, dir.x};
  TempArena scratch = ScratchBegin(0, 0);
  for (u32 pass = 0; pass < 2; pass += 1) {
    f32 grow = pass == 0 ? 1.1f : 0, widen = pass == 0 ? 0.385f : 0;
    f32 r0 = ri - grow, r1 = ro + grow, h0 = hi + widen, h1 = ho + widen;
    Vec2F32 corners[4] = {
        {c.x + dir.x * r0 - side.x * h0, c.y + dir.y * r0 - side.y * h0},
        {c.x + dir.x * r1 - side.x * h1, c.y + dir.y * r1 - side.y * h1},
        {c.x + dir.x * r1 + side.x * h1, c.y + dir.y * r1 + side.y * h1},
        {c.x + dir.x * r0 + side.x * h0, c.y + dir.y * r0 + side.y * h0},
    };
    DR_Path path = {};
    path.arena = scratch.arena;
    path.current = path.subpath_start = corners[0];
    path.started = 1;
    DR_BoundsAddPoint(&path.bounds, &path.has_points, corners[0]);
    // The index wraps at 4, which leads the path back to the first corner and closes it.
    for (u32 i = 1; i <= 4; i += 1) {
      DR_PathLineTo(&path, corners[i % 4]);
      DR_BoundsAddPoint(&path.bounds, &path.has_points, corners[i % 4]);
    }
    Vec4F32 color = pass == 0 ? outline : fill;
    DR_Shape(&path, &color, pass == 0 ? 0.85f : 0.65f);
  }
  ScratchEnd(scratch);
}

// One lengthened colour segment: the joins of neighbouring segments stay hidden.
static void RoseDial_ColorSegment(Vec2F32 p, Vec2F32 q, Vec4F32 color, f32 thickness, f32 extend) {
  f32 dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
  // Points less than a thousandth of a pixel apart have no usable direction, and equal ones would
  // divide by zero below.
  if (len2 <= 1e-6f) return;
  f32 len = sqrtf(len2), ux = dx / len, uy = dy / len;
  DR_Line(Vec2F32{p.x - ux * extend, p.y - uy * extend}, Vec2F32{q.x + ux * extend, q.y + uy * extend}, &color,
          thickness);
}

// Ramps from the ink shade at a to the surface shade at b in segments of about two pixels. Fewer
// than two steps give a smooth ramp, more give flat bands.
static void RoseDial_SteppedArc(Vec2F32 c, f32 r, f32 a, f32 b, f32 w, u32 steps) {
  Vec4F32 low = DialOpaque(DialShadeOr(0, "surface_0")), high = DialOpaque(DialShadeOr(6, "ink_2"));
  u32 n = DialSegments(3.1415927f * fabsf(b - a) * Max(r, 1.f), 32, 192);
  Vec2F32 p = DialPoint(c, r, a);
  for (u32 k = 1; k <= n; k += 1) {
    Vec2F32 q = DialPoint(c, r, a + (b - a) * (f32)k / (f32)n);
    f32 m = ((f32)k - 0.5f) / (f32)n;
    if (steps >= 2) {
      // Dividing by steps - 1 gives the first and last bands the pure end colours. With five
      // steps, m = 0.5 falls in band 2 and stays 0.5, while m = 0.9 falls in band 4 and becomes 1.
      u32 s = Min((u32)floorf(Min(Max(m, 0.f), 0.999f) * (f32)steps), steps - 1);
      m = (f32)s / (f32)(steps - 1);
    }
    RoseDial_ColorSegment(p, q, DialMix(high, low, m), Max(1.5f, w - 2), 1.1f);
    p = q;
  }
}

static void RoseDial_GradientArc(Vec2F32 c, f32 r, f32 a, f32 b, f32 w) { RoseDial_SteppedArc(c, r, a, b, w, 0); }

// The half from mid to b shows a five-band ramp; the half from a to mid is plotted as single
// pixels of ink or surface colour through the dither matrix.
static void RoseDial_DitherArc(Vec2F32 c, f32 r, f32 a, f32 b, f32 w) {
  f32 mid = (a + b) / 2;
  RoseDial_SteppedArc(c, r, mid, b, w, 5);
  Vec4F32 ink = UI_ColorFromTagString(Str8Lit("ink_2")), surface = UI_ColorFromTagString(Str8Lit("surface_1"));
  if (ink.w <= 0) ink = UI_PaletteShade(6);
  if (surface.w <= 0) surface = UI_PaletteShade(1);
  f32 width = Max(1.25f, w - 2.25f);
  u32 j_count = (u32)Max(ceilf(width), 1.f);
  u32 n = DialSegments(dial_tau * fabsf(mid - a) * Max(r, 1.f) * 1.35f, 24, 512);
  for (u32 k = 0; k <= n; k += 1) {
    f32 u = 0.5f * (f32)k / (f32)n;
    f32 t = a + (b - a) * u;
    // Samples across the band at most one pixel apart; j_count is at least 1, so the division is
    // defined.
    for (u32 j = 0; j <= j_count; j += 1) {
      Vec2F32 p = DialPoint(c, r + (2.0f * (f32)j / (f32)j_count - 1) * width / 2, t);
      f32 px = floorf(p.x), py = floorf(p.y);
      // The matrix is indexed by screen pixel, so samples that land on the same pixel share one
      // threshold. The mask also wraps negative coordinates: -1 becomes 7.
      u32 bx = (u32)((i32)px & 7), by = (u32)((i32)py & 7);
      f32 bayer = (f32)rose_bayer8[by][bx];
      // The ink density is 2u here, from 0 at a to 1 at mid. At u = 0.25 it is 0.5: matrix value
      // 31 (threshold 0.492) gives ink and 32 (0.508) gives surface, so half the cells are inked.
      Vec4F32 color = 1 - fabsf(2 * u - 1) > (bayer + 0.5f) / 64 ? ink : surface;
      Rect2F32 dot = {px, py, px + 1, py + 1};
      DR_Rect(&dot, &color, 0, 0, 0);
    }
  }
}

// Splits the arc into quarters of 1, 3, 5 and 7 concentric stripes, so more colours appear towards
// b. Arcs shorter than four pixels are left out.
static void RoseDial_CountArc(Vec2F32 c, f32 r, f32 a, f32 b, f32 w) {
  if (dial_tau * fabsf(b - a) * Max(r, 1.f) < 4) return;
  static const u32 bands[4] = {1, 3, 5, 7};
  f32 width = Max(1.5f, w - 2);
  f32 quarter = (b - a) / 4;
  u32 n = DialSegments(dial_tau * fabsf(quarter) * Max(r, 1.f) / 3, 1, 6);
  for (u32 q = 0; q < 4; q += 1) {
    f32 qa = a + quarter * (f32)q, qb = qa + quarter;
    for (u32 j = 0; j < bands[q]; j += 1) {
      // Stripes run from the outside in: a width of 9 with three stripes puts them at r + 3, r and
      // r - 3.
      f32 radius = r + width / 2 - ((f32)j + 0.5f) * width / (f32)bands[q];
      // Hues are spread evenly over the turn, so three stripes get 0, a third and two thirds.
      OKLCH lch = {0.66f, 0.14f, dial_tau * Min(Max((f32)j / (f32)bands[q], 0.f), 0.999f)};
      Vec4F32 color = LinearFromSrgbColor(SRGB_FromOKLCH(lch));
      color.w = 1;
      Vec2F32 p = DialPoint(c, radius, qa);
      for (u32 k = 1; k <= n; k += 1) {
        Vec2F32 next = DialPoint(c, radius, qa + (qb - qa) * (f32)k / (f32)n);
        // The extra 0.4 makes neighbouring stripes overlap slightly, so no gap shows between them.
        RoseDial_ColorSegment(p, next, color, width / (f32)bands[q] + 0.4f, 0.75f);
        p = next;
      }
    }
  }
}

static void RoseDial_PlainArc(Vec2F32 c, f32 r, f32 a, f32 b, f32 w) {
  Vec4F32 color = DialShadeOr(1, "surface_1");
  if (color.w <= 0 || dial_tau * fabsf(b - a) * Max(r, 1.f) < 4) return;
  u32 n = DialSegments(3.1415927f * fabsf(b - a) * Max(r, 1.f), 16, 96);
  Vec2F32 p = DialPoint(c, r, a);
  for (u32 k = 1; k <= n; k += 1) {
    Vec2F32 q = DialPoint(c, r, a + (b - a) * (f32)k / (f32)n);
    RoseDial_ColorSegment(p, q, color, Max(1.5f, w - 2), 1.1f);
    p = q;
  }
}

// With angles 0.1 and 0.4 and position 0.25, dial 0 gives 0.325 and dial 2 gives 0.175. The
// position is not clamped, so a value outside 0 to 1 lands beyond the arc.
f32 RoseDial_KnobAngle(const RoseDialsDraw *d, u32 dial) {
  f32 first = d->angles[dial][0], second = d->angles[dial][1], f = d->positions[dial];
  // The side dials count from their second angle, the top and bottom ones from their first.
  return dial < 2 ? second + (first - second) * f : first + (second - first) * f;
}

// Resolves the theme colours with fallbacks, then paints each dial in layers: track, illustration,
// knob. The knob has to come last to lie on top.
void Rose_DrawDials(UI_Box *box, RoseDialsDraw *d) {
  if (!box || !d || d->radius < 2) return;
  Vec4F32 text = UI_ColorFromTagString(Str8Lit("text"));
  if (text.w <= 0) text = Vec4F32{1, 1, 1, 1};
  Vec4F32 edge = UI_PaletteShade(3);
  if (edge.w <= 0) {
    edge = UI_ColorFromTagString(Str8Lit("edge"));
    if (edge.w <= 0) edge = Vec4F32{text.x, text.y, text.z, 0.65f};
  } else {
    edge.w = 1;
  }
  Vec4F32 core = UI_PaletteShade(9);
  if (core.w <= 0) core = UI_ColorFromTagString(Str8Lit("core_2"));
  if (core.w <= 0) core = text;
  core.w = 1;
  Vec4F32 outline = {text.x, text.y, text.z, 0.55f};
  Vec2F32 c = {(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2};
  f32 r = d->radius, w = d->band;
  for (u32 dial = 0; dial < 4; dial += 1) {
    // A negative position skips dials 1 to 3 only; dial 0 is drawn whatever its position.
    if (dial > 0 && d->positions[dial] < 0) continue;
    f32 first = d->angles[dial][0], second = d->angles[dial][1];
    RoseDial_Track(c, r, first, second, edge, w);
    if (dial == 0) RoseDial_GradientArc(c, r, first, second, w);
    if (dial == 1) RoseDial_DitherArc(c, r, first, second, w);
    if (dial == 2) RoseDial_CountArc(c, r, first, second, w);
    if (dial == 3) RoseDial_PlainArc(c, r, first, second, w);
    RoseDial_Knob(c, r, RoseDial_KnobAngle(d, dial), w, core, outline);
  }
}
