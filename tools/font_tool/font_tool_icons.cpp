// The icon font's glyphs, drawn from rectangles, strokes, circles and arc bands in a 1-em box.
// Every piece of one glyph winds the same way, so overlapping pieces join under the nonzero
// rule; only the inside of a ring winds the other way.
#include "tools/font_tool/font_tool.h"

#include <math.h>

#define ICON_CURVES_MAX 1024
#define ICON_CONTOURS_MAX 128
#define ICON_STROKE 0.08f

struct IconBuilder {
  FntoCurve curves[ICON_CURVES_MAX];
  u32 contour_ends[ICON_CONTOURS_MAX];
  u32 curve_count;
  u32 contour_count;
  u32 contour_start;
  FntoPoint pen;
};

// The drawing box: u and v from 0 to 1 cover x 0.1 to 0.9 em and y -0.75 to 0.05 em.
static FntoPoint IconPoint(f32 u, f32 v) { return FntoPoint{0.1f + 0.8f * u, -0.75f + 0.8f * v}; }

static void Icon_PushCurve(IconBuilder *b, FntoPoint p1, FntoPoint p2) {
  Assert(b->curve_count < ICON_CURVES_MAX);
  b->curves[b->curve_count++] = FntoCurve{b->pen, p1, p2};
  b->pen = p2;
}

static void Icon_MoveTo(IconBuilder *b, FntoPoint p) {
  b->contour_start = b->curve_count;
  b->pen = p;
}

static void Icon_LineTo(IconBuilder *b, FntoPoint p) {
  Icon_PushCurve(b, FntoPoint{(b->pen.x + p.x) * 0.5f, (b->pen.y + p.y) * 0.5f}, p);
}

// Ends the contour with a line back to its start and turns it to the wanted winding:
// positive shoelace area (y down) for filled pieces, negative for holes.
static void Icon_Close(IconBuilder *b, b32 hole) {
  FntoPoint start = b->curves[b->contour_start].p0;
  if (b->pen.x != start.x || b->pen.y != start.y) Icon_LineTo(b, start);
  f32 area = 0.0f;
  for (u32 i = b->contour_start; i < b->curve_count; i += 1) {
    FntoCurve c = b->curves[i];
    area += c.p0.x * c.p1.y - c.p1.x * c.p0.y;
    area += c.p1.x * c.p2.y - c.p2.x * c.p1.y;
  }
  if ((area < 0.0f) != (hole != 0)) {
    u32 first = b->contour_start;
    u32 count = b->curve_count - first;
    for (u32 i = 0; i < (count + 1) / 2; i += 1) {
      FntoCurve a = b->curves[first + i];
      FntoCurve z = b->curves[first + count - 1 - i];
      b->curves[first + i] = FntoCurve{z.p2, z.p1, z.p0};
      b->curves[first + count - 1 - i] = FntoCurve{a.p2, a.p1, a.p0};
    }
  }
  Assert(b->contour_count < ICON_CONTOURS_MAX);
  b->contour_ends[b->contour_count++] = b->curve_count;
}

static void Icon_Polygon(IconBuilder *b, const f32 *uv, u32 point_count) {
  Icon_MoveTo(b, IconPoint(uv[0], uv[1]));
  for (u32 i = 1; i < point_count; i += 1) Icon_LineTo(b, IconPoint(uv[2 * i], uv[2 * i + 1]));
  Icon_Close(b, 0);
}

static void Icon_Rect(IconBuilder *b, f32 u0, f32 v0, f32 u1, f32 v1) {
  f32 uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
  Icon_Polygon(b, uv, 4);
}

static void Icon_RectOutline(IconBuilder *b, f32 u0, f32 v0, f32 u1, f32 v1) {
  f32 t = ICON_STROKE;
  Icon_Rect(b, u0, v0, u1, v0 + t);
  Icon_Rect(b, u0, v1 - t, u1, v1);
  Icon_Rect(b, u0, v0, u0 + t, v1);
  Icon_Rect(b, u1 - t, v0, u1, v1);
}

static void Icon_Segment(IconBuilder *b, f32 u0, f32 v0, f32 u1, f32 v1, f32 thickness) {
  f32 du = u1 - u0, dv = v1 - v0;
  f32 length = sqrtf(du * du + dv * dv);
  f32 nu = -dv / length * thickness * 0.5f, nv = du / length * thickness * 0.5f;
  // Each end is pushed out by half the thickness so joined strokes leave no notch.
  f32 eu = du / length * thickness * 0.5f, ev = dv / length * thickness * 0.5f;
  f32 uv[8] = {u0 - eu + nu, v0 - ev + nv, u1 + eu + nu, v1 + ev + nv, u1 + eu - nu, v1 + ev - nv, u0 - eu - nu, v0 - ev - nv};
  Icon_Polygon(b, uv, 4);
}

static void Icon_Polyline(IconBuilder *b, const f32 *uv, u32 point_count) {
  for (u32 i = 0; i + 1 < point_count; i += 1) {
    Icon_Segment(b, uv[2 * i], uv[2 * i + 1], uv[2 * i + 2], uv[2 * i + 3], ICON_STROKE);
  }
}

// An arc of radius r (in box units) from angle a0 to a1, as quadratics of at most 45 degrees.
static void Icon_ArcTo(IconBuilder *b, f32 cu, f32 cv, f32 r, f32 a0, f32 a1) {
  u32 pieces = (u32)ceilf(fabsf(a1 - a0) / (3.14159265f / 4.0f));
  if (pieces == 0) pieces = 1;
  f32 step = (a1 - a0) / (f32)pieces;
  for (u32 i = 0; i < pieces; i += 1) {
    f32 a = a0 + step * (f32)i;
    f32 z = a + step;
    f32 mid = (a + z) * 0.5f;
    f32 reach = r / cosf(step * 0.5f);
    Icon_PushCurve(b, IconPoint(cu + reach * cosf(mid), cv + reach * sinf(mid)), IconPoint(cu + r * cosf(z), cv + r * sinf(z)));
  }
}

static void Icon_Circle(IconBuilder *b, f32 cu, f32 cv, f32 r, b32 hole) {
  Icon_MoveTo(b, IconPoint(cu + r, cv));
  Icon_ArcTo(b, cu, cv, r, 0.0f, 2.0f * 3.14159265f);
  b->curves[b->curve_count - 1].p2 = b->curves[b->contour_start].p0;
  b->pen = b->curves[b->contour_start].p0;
  Icon_Close(b, hole);
}

static void Icon_Ring(IconBuilder *b, f32 cu, f32 cv, f32 r_outer, f32 r_inner) {
  Icon_Circle(b, cu, cv, r_outer, 0);
  Icon_Circle(b, cu, cv, r_inner, 1);
}

// The band between two radii from angle a0 to a1 (angles with v growing down).
static void Icon_ArcBand(IconBuilder *b, f32 cu, f32 cv, f32 r_outer, f32 r_inner, f32 a0, f32 a1) {
  Icon_MoveTo(b, IconPoint(cu + r_outer * cosf(a0), cv + r_outer * sinf(a0)));
  Icon_ArcTo(b, cu, cv, r_outer, a0, a1);
  Icon_LineTo(b, IconPoint(cu + r_inner * cosf(a1), cv + r_inner * sinf(a1)));
  Icon_ArcTo(b, cu, cv, r_inner, a1, a0);
  Icon_Close(b, 0);
}

static void Icon_Draw(IconBuilder *b, u32 codepoint) {
  const f32 pi = 3.14159265f;
  const f32 t = ICON_STROKE;
  switch (codepoint) {
    case 0xEA21: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); break;  // maximise
    case 0xEA22:  // restore
      Icon_RectOutline(b, 0.3f, 0.15f, 0.85f, 0.7f);
      Icon_RectOutline(b, 0.15f, 0.3f, 0.7f, 0.85f);
      break;
    case 0xEA61: { f32 p[] = {0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.35f}; Icon_Polyline(b, p, 3); } break;
    case 0xEA63: { f32 p[] = {0.65f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f}; Icon_Polyline(b, p, 3); } break;
    case 0xEA64: { f32 p[] = {0.35f, 0.2f, 0.65f, 0.5f, 0.35f, 0.8f}; Icon_Polyline(b, p, 3); } break;
    case 0xEA65: { f32 p[] = {0.2f, 0.65f, 0.5f, 0.35f, 0.8f, 0.65f}; Icon_Polyline(b, p, 3); } break;
    case 0xEA7A:  // snap to palette
      Icon_Ring(b, 0.5f, 0.5f, 0.42f, 0.34f);
      Icon_Circle(b, 0.36f, 0.38f, 0.07f, 0);
      Icon_Circle(b, 0.62f, 0.36f, 0.07f, 0);
      Icon_Circle(b, 0.42f, 0.64f, 0.07f, 0);
      break;
    case 0xEA89:  // close
      Icon_Segment(b, 0.2f, 0.2f, 0.8f, 0.8f, t);
      Icon_Segment(b, 0.8f, 0.2f, 0.2f, 0.8f, t);
      break;
    case 0xEABB:  // splitter grip across a vertical split
      for (u32 i = 0; i < 3; i += 1) Icon_Circle(b, 0.3f + 0.2f * (f32)i, 0.5f, 0.07f, 0);
      break;
    case 0xEABC:
      for (u32 i = 0; i < 3; i += 1) Icon_Circle(b, 0.5f, 0.3f + 0.2f * (f32)i, 0.07f, 0);
      break;
    case 0xEB1D:  // grid
      Icon_RectOutline(b, 0.1f, 0.1f, 0.9f, 0.9f);
      for (u32 i = 1; i < 4; i += 1) {
        f32 at = 0.1f + 0.2f * (f32)i;
        Icon_Rect(b, at - 0.025f, 0.1f, at + 0.025f, 0.9f);
        Icon_Rect(b, 0.1f, at - 0.025f, 0.9f, at + 0.025f);
      }
      break;
    case 0xEB65: {  // layers
      f32 top[] = {0.5f, 0.12f, 0.88f, 0.34f, 0.5f, 0.56f, 0.12f, 0.34f};
      Icon_Polygon(b, top, 4);
      f32 mid[] = {0.12f, 0.52f, 0.5f, 0.72f, 0.88f, 0.52f};
      Icon_Polyline(b, mid, 3);
      f32 low[] = {0.12f, 0.68f, 0.5f, 0.88f, 0.88f, 0.68f};
      Icon_Polyline(b, low, 3);
    } break;
    case 0xEB69: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); Icon_Rect(b, 0.15f, 0.15f, 0.85f, 0.4f); break;
    case 0xEB6F: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); Icon_Rect(b, 0.6f, 0.15f, 0.85f, 0.85f); break;
    case 0xEB72: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); Icon_Rect(b, 0.15f, 0.15f, 0.4f, 0.85f); break;
    case 0xEB78: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); Icon_Rect(b, 0.15f, 0.6f, 0.85f, 0.85f); break;
    case 0xEB6B:  // rule of thirds
      Icon_RectOutline(b, 0.1f, 0.1f, 0.9f, 0.9f);
      for (u32 i = 1; i < 3; i += 1) {
        f32 at = 0.1f + 0.8f * (f32)i / 3.0f;
        Icon_Rect(b, at - 0.02f, 0.1f, at + 0.02f, 0.9f);
        Icon_Rect(b, 0.1f, at - 0.02f, 0.9f, at + 0.02f);
      }
      break;
    case 0xEB79: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); Icon_Rect(b, 0.15f, 0.46f, 0.85f, 0.54f); break;
    case 0xEB7A: Icon_RectOutline(b, 0.15f, 0.15f, 0.85f, 0.85f); Icon_Rect(b, 0.46f, 0.15f, 0.54f, 0.85f); break;
    case 0xEB8A:  // workspace locked
      Icon_Rect(b, 0.2f, 0.45f, 0.8f, 0.88f);
      Icon_ArcBand(b, 0.5f, 0.4f, 0.25f, 0.17f, pi, 2.0f * pi);
      Icon_Rect(b, 0.25f, 0.39f, 0.33f, 0.46f);
      Icon_Rect(b, 0.67f, 0.39f, 0.75f, 0.46f);
      break;
    case 0xEC9E:  // workspace unlocked
      Icon_Rect(b, 0.2f, 0.45f, 0.8f, 0.88f);
      Icon_ArcBand(b, 0.5f, 0.3f, 0.25f, 0.17f, pi, 2.0f * pi);
      Icon_Rect(b, 0.25f, 0.29f, 0.33f, 0.36f);
      Icon_Rect(b, 0.67f, 0.29f, 0.75f, 0.46f);
      break;
    case 0xEB9B:  // application menu
      for (u32 i = 0; i < 3; i += 1) Icon_Rect(b, 0.15f, 0.22f + 0.24f * (f32)i, 0.85f, 0.3f + 0.24f * (f32)i);
      break;
    case 0xEBA0: Icon_Rect(b, 0.15f, 0.7f, 0.85f, 0.78f); break;  // minimise
    case 0xEBD6:  // golden ratio
      Icon_RectOutline(b, 0.05f, 0.2f, 0.95f, 0.8f);
      Icon_Rect(b, 0.61f, 0.2f, 0.66f, 0.8f);
      Icon_ArcBand(b, 0.635f, 0.8f, 0.58f, 0.53f, pi, 1.5f * pi);
      break;
    case 0xEBD9:  // actual size, "1:1"
      Icon_Rect(b, 0.22f, 0.25f, 0.3f, 0.75f);
      Icon_Circle(b, 0.5f, 0.4f, 0.05f, 0);
      Icon_Circle(b, 0.5f, 0.6f, 0.05f, 0);
      Icon_Rect(b, 0.7f, 0.25f, 0.78f, 0.75f);
      break;
    case 0xEBE1:  // workspace pinned
    case 0xEC9F:  // workspace unpinned
      Icon_Circle(b, 0.5f, 0.28f, 0.17f, 0);
      Icon_Rect(b, 0.25f, 0.44f, 0.75f, 0.52f);
      Icon_Segment(b, 0.5f, 0.5f, 0.5f, 0.9f, 0.06f);
      if (codepoint == 0xEC9F) Icon_Segment(b, 0.15f, 0.85f, 0.85f, 0.15f, t);
      break;
    case 0xEC07: {  // reset: an open ring with an arrow head at its start
      f32 a0 = -0.5f * pi + 0.7f;
      Icon_ArcBand(b, 0.5f, 0.5f, 0.36f, 0.28f, a0, 1.5f * pi);
      f32 head[] = {0.5f + 0.32f * cosf(a0) - 0.14f, 0.5f + 0.32f * sinf(a0) - 0.02f, 0.5f + 0.32f * cosf(a0) + 0.12f,
                    0.5f + 0.32f * sinf(a0) - 0.12f, 0.5f + 0.32f * cosf(a0) + 0.08f, 0.5f + 0.32f * sinf(a0) + 0.16f};
      Icon_Polygon(b, head, 3);
    } break;
    case 0xEC40: Icon_Circle(b, 0.5f, 0.5f, 0.18f, 0); break;  // slot 9: a bullet
    case 0xEC41: { f32 p[] = {0.18f, 0.52f, 0.42f, 0.75f, 0.82f, 0.28f}; Icon_Polyline(b, p, 3); } break;
    case 0xEC91:  // trash
      Icon_Rect(b, 0.15f, 0.2f, 0.85f, 0.28f);
      Icon_Rect(b, 0.4f, 0.12f, 0.6f, 0.21f);
      Icon_Segment(b, 0.26f, 0.34f, 0.31f, 0.86f, t);
      Icon_Segment(b, 0.74f, 0.34f, 0.69f, 0.86f, t);
      Icon_Segment(b, 0.31f, 0.86f, 0.69f, 0.86f, t);
      Icon_Segment(b, 0.43f, 0.42f, 0.44f, 0.76f, 0.05f);
      Icon_Segment(b, 0.57f, 0.42f, 0.56f, 0.76f, 0.05f);
      break;
    case 0xECC2:  // fit image: four corner brackets
      for (u32 corner = 0; corner < 4; corner += 1) {
        f32 u = (corner & 1) ? 0.85f : 0.15f;
        f32 v = (corner & 2) ? 0.85f : 0.15f;
        f32 du = (corner & 1) ? -1.0f : 1.0f;
        f32 dv = (corner & 2) ? -1.0f : 1.0f;
        Icon_Rect(b, Min(u, u + 0.25f * du), Min(v, v + t * dv), Max(u, u + 0.25f * du), Max(v, v + t * dv));
        Icon_Rect(b, Min(u, u + t * du), Min(v, v + 0.25f * dv), Max(u, u + t * du), Max(v, v + 0.25f * dv));
      }
      break;
    default: InvalidPath;
  }
}

const u32 font_tool_icon_codepoints[FONT_TOOL_ICON_COUNT] = {
    0xEA21, 0xEA22, 0xEA61, 0xEA63, 0xEA64, 0xEA65, 0xEA7A, 0xEA89, 0xEABB, 0xEABC, 0xEB1D,
    0xEB65, 0xEB69, 0xEB6B, 0xEB6F, 0xEB72, 0xEB78, 0xEB79, 0xEB7A, 0xEB8A, 0xEB9B, 0xEBA0,
    0xEBD6, 0xEBD9, 0xEBE1, 0xEC07, 0xEC40, 0xEC41, 0xEC91, 0xEC9E, 0xEC9F, 0xECC2,
};

FntoGlyphOutline FontTool_IconOutline(Arena *arena, u32 codepoint) {
  IconBuilder *b = PushStruct(arena, IconBuilder);
  Icon_Draw(b, codepoint);
  FntoGlyphOutline glyph = {};
  glyph.advance = 1.0f;
  glyph.curves = b->curves;
  glyph.curve_count = b->curve_count;
  glyph.contour_ends = b->contour_ends;
  glyph.contour_count = b->contour_count;
  return glyph;
}
