// Path fill through an active edge table, footprint-clipped nearest-sample image draws and
// alpha masks. Everything that comes from the file is checked for finiteness before it can
// reach an integer conversion, and every integer is clamped to the bitmap first.
#include "tw_protocols/pdf/pdf_raster.h"

#include <math.h>
#include <stdlib.h>

#include "tw_base/arena.h"
#include "tw_protocols/raster/raster_image.h"

// Chords per cubic curve, whatever its size.
#define PDF_CURVE_CHORDS 8
// The work of one fill is the number of (edge, row) crossings. A path whose edges cross more
// rows than this in total (32768 edges over the tallest page) draws nothing, so that one hostile
// path cannot keep the renderer busy for minutes.
#define PDF_MAX_FILL_CROSSINGS (1ull << 26)

struct PdfEdge {
  f64 x0, y0, x1, y1;  // pixel space, in the path's own direction
  i32 row_first;       // first row whose centre the edge crosses
  i32 row_end;         // one past the last
  i32 dir;             // +1 downwards, -1 upwards
};

struct PdfCrossing {
  f64 x;
  i32 dir;
};

struct PdfEdgeBuilder {
  PdfEdge *edges;
  u64 count;
  u64 capacity;
  const f64 *m;
  i32 height;
  b32 finite;
};

void PDF_MatrixConcat(f64 out[6], const f64 m[6], const f64 n[6]) {
  f64 r[6];
  r[0] = m[0] * n[0] + m[1] * n[2];
  r[1] = m[0] * n[1] + m[1] * n[3];
  r[2] = m[2] * n[0] + m[3] * n[2];
  r[3] = m[2] * n[1] + m[3] * n[3];
  r[4] = m[4] * n[0] + m[5] * n[2] + n[4];
  r[5] = m[4] * n[1] + m[5] * n[3] + n[5];
  for (u32 i = 0; i < 6; i += 1) out[i] = r[i];
}

static b32 PDF_MatrixFinite(const f64 m[6]) {
  for (u32 i = 0; i < 6; i += 1) {
    if (!isfinite(m[i])) return 0;
  }
  return 1;
}

// Clamps a row or column bound to 0..limit before it becomes an integer.
static i32 PDF_ClampToI32(f64 v, i32 limit) {
  v = fmin(fmax(v, 0.0), (f64)limit);
  return (i32)v;
}

static void PDF_AddEdge(PdfEdgeBuilder *b, PdfPoint p, PdfPoint q) {
  const f64 *m = b->m;
  f64 x0 = m[0] * p.x + m[2] * p.y + m[4];
  f64 y0 = m[1] * p.x + m[3] * p.y + m[5];
  f64 x1 = m[0] * q.x + m[2] * q.y + m[4];
  f64 y1 = m[1] * q.x + m[3] * q.y + m[5];
  if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) {
    b->finite = 0;
    return;
  }
  if (y0 == y1) return;  // horizontal edges never cross a row centre
  f64 top = Min(y0, y1), bottom = Max(y0, y1);
  // The edge crosses row y when top <= y + 0.5 < bottom.
  i32 first = PDF_ClampToI32(ceil(top - 0.5), b->height);
  i32 end = PDF_ClampToI32(ceil(bottom - 0.5), b->height);
  if (first >= end) return;
  Assert(b->count < b->capacity);
  PdfEdge *e = &b->edges[b->count++];
  e->x0 = x0, e->y0 = y0, e->x1 = x1, e->y1 = y1;
  e->row_first = first;
  e->row_end = end;
  e->dir = y1 > y0 ? 1 : -1;
}

static PdfPoint PDF_CurvePoint(PdfPoint p0, PdfPoint p1, PdfPoint p2, PdfPoint p3, f64 t) {
  f64 s = 1 - t;
  f64 w0 = s * s * s, w1 = 3 * t * s * s, w2 = 3 * t * t * s, w3 = t * t * t;
  return PdfPoint{w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
}

static int PDF_CompareCrossings(const void *a, const void *b) {
  f64 xa = ((const PdfCrossing *)a)->x, xb = ((const PdfCrossing *)b)->x;
  return (xa > xb) - (xa < xb);
}

// A knockout fill's target: the backdrop every painted pixel is composited over, and the box
// outside which nothing is painted.
struct PdfKnockoutTarget {
  const u8 *backdrop;
  i32 left, top, right, bottom;
  // A uniform backdrop composites to one colour: written over whole spans when it differs.
  b32 uniform;
  u32 uniform_result;
};

// What one fill paints with, worked out once for the fill: its colour, a row of one colour to
// copy over spans, and what compositing the colour over a backdrop value gives, remembered for
// the values seen, so that a page of few colours costs a copy per span and not a blend per pixel.
struct PdfSpanPaint {
  u8 rgba[4];
  u32 mode;
  u32 color;      // rgba as one word
  b32 opaque;     // Normal at full alpha: the colour replaces every pixel exactly
  b32 separable;  // each channel's result depends on that channel and the backdrop's alpha only
  // solid_count pixels of solid_color, made on the fill's scratch arena when first wanted.
  Arena *arena;
  u32 *solid;
  u64 solid_capacity;
  u64 solid_count;
  u32 solid_color;
  // The last backdrop pixel composited, and its result.
  b32 has_last;
  u32 last_in, last_out;
  // Per-channel results over a backdrop of one alpha, for two alphas at a time. A table costs
  // 256 composites, so one is built only when as many pixels have gone through the slow path
  // since the last (beyond two free ones): it never costs more than blending each pixel.
  u8 table[2][3][256];
  u8 table_result_alpha[2];
  i32 table_alpha[2];
  u32 table_next;
  i64 table_credit;
};

static void PDF_SpanPaintInit(PdfSpanPaint *s, Arena *arena, u64 width, const u8 rgba[4], u32 mode) {
  memcpy(s->rgba, rgba, 4);
  s->mode = mode;
  memcpy(&s->color, rgba, 4);
  s->opaque = rgba[3] == 255 && mode == PdfBlend_Normal;
  s->separable = mode < PdfBlend_Hue;
  s->arena = arena;
  s->solid = 0;
  s->solid_capacity = width;
  s->solid_count = 0;
  s->solid_color = 0;
  s->has_last = 0;
  s->table_alpha[0] = s->table_alpha[1] = -1;
  s->table_next = 0;
  s->table_credit = 2 * 256;
}

// The slot of the table for a backdrop alpha, built when the credit allows; 0 when there is none.
static b32 PDF_SpanTableFor(PdfSpanPaint *s, u8 alpha, u32 *slot) {
  for (u32 i = 0; i < 2; i += 1) {
    if (s->table_alpha[i] == alpha) {
      *slot = i;
      return 1;
    }
  }
  if (s->table_credit < 256) return 0;
  s->table_credit -= 256;
  u32 k = s->table_next;
  s->table_next ^= 1;
  for (u32 v = 0; v < 256; v += 1) {
    u8 q[4] = {(u8)v, (u8)v, (u8)v, alpha};
    PDF_BlendPixel(q, s->rgba[0], s->rgba[1], s->rgba[2], s->rgba[3], s->mode);
    s->table[k][0][v] = q[0], s->table[k][1][v] = q[1], s->table[k][2][v] = q[2];
    s->table_result_alpha[k] = q[3];
  }
  s->table_alpha[k] = alpha;
  *slot = k;
  return 1;
}

// The colour over one backdrop pixel: the bytes PDF_BlendPixel gives.
static u32 PDF_SpanComposite(PdfSpanPaint *s, u32 under) {
  if (s->has_last && under == s->last_in) return s->last_out;
  u8 p[4];
  memcpy(p, &under, 4);
  s->table_credit += 1;
  u32 slot;
  if (s->separable && p[3] != 0 && PDF_SpanTableFor(s, p[3], &slot)) {
    p[0] = s->table[slot][0][p[0]];
    p[1] = s->table[slot][1][p[1]];
    p[2] = s->table[slot][2][p[2]];
    p[3] = s->table_result_alpha[slot];
  } else {
    PDF_BlendPixel(p, s->rgba[0], s->rgba[1], s->rgba[2], s->rgba[3], s->mode);
  }
  u32 over;
  memcpy(&over, p, 4);
  s->has_last = 1, s->last_in = under, s->last_out = over;
  return over;
}

// count copies of one pixel: one copy from the fill's row of that colour, grown by doubling.
static void PDF_SpanWriteSolid(PdfSpanPaint *s, u8 *dst, u64 count, u32 value) {
  if (count < 16 || count > s->solid_capacity) {
    for (u64 i = 0; i < count; i += 1) memcpy(dst + 4 * i, &value, 4);
    return;
  }
  if (!s->solid) s->solid = PushArrayNoZero(s->arena, u32, s->solid_capacity);
  if (s->solid_count == 0 || s->solid_color != value) {
    s->solid[0] = value;
    s->solid_count = 1;
    s->solid_color = value;
  }
  while (s->solid_count < count) {
    u64 n = Min(s->solid_count, count - s->solid_count);
    memcpy(s->solid + s->solid_count, s->solid, 4 * n);
    s->solid_count += n;
  }
  memcpy(dst, s->solid, 4 * count);
}

// Composites [x_start, x_end) of one row over the backdrop's row and writes the pixels whose
// result differs from the backdrop: what filling a copy of the backdrop and copying back the
// pixels that changed gives, in one pass.
static void PDF_PaintKnockoutSpan(u8 *row, const u8 *backdrop_row, i32 x_start, i32 x_end, PdfSpanPaint *paint,
                                  const PdfKnockoutTarget *knockout) {
  if (knockout->uniform) {
    PDF_SpanWriteSolid(paint, row + 4 * (u64)x_start, (u64)(x_end - x_start), knockout->uniform_result);
    return;
  }
  for (i32 x = x_start; x < x_end; x += 1) {
    u32 under;
    memcpy(&under, backdrop_row + 4 * (u64)x, 4);
    u32 over = paint->opaque ? paint->color : PDF_SpanComposite(paint, under);
    if (over != under) memcpy(row + 4 * (u64)x, &over, 4);
  }
}

// Paints [x_start, x_end) of one row, skipping what an earlier span of the same fill painted so
// that a translucent fill blends each pixel once.
static void PDF_PaintSpan(u8 *row, i32 width, f64 xa, f64 xb, i32 *painted_end, PdfSpanPaint *paint,
                          const PdfKnockoutTarget *knockout, const u8 *backdrop_row) {
  i32 x_start = PDF_ClampToI32(floor(xa), width);
  i32 x_end = PDF_ClampToI32(ceil(xb), width);
  if (x_start < *painted_end) x_start = *painted_end;
  if (x_start >= x_end) return;
  *painted_end = x_end;
  if (knockout) {
    i32 from = x_start > knockout->left ? x_start : knockout->left;
    i32 to = x_end < knockout->right ? x_end : knockout->right;
    if (from < to) PDF_PaintKnockoutSpan(row, backdrop_row, from, to, paint, knockout);
    return;
  }
  u8 *p = row + 4 * (u64)x_start;
  u64 count = (u64)(x_end - x_start);
  // Opaque Normal replaces the pixel exactly; the compositor would give the same bytes.
  if (paint->opaque) {
    PDF_SpanWriteSolid(paint, p, count, paint->color);
    return;
  }
  // A span over one backdrop colour (each pixel equal to the next) becomes one colour.
  if (count > 1 && memcmp(p, p + 4, 4 * (count - 1)) == 0) {
    u32 under;
    memcpy(&under, p, 4);
    PDF_SpanWriteSolid(paint, p, count, PDF_SpanComposite(paint, under));
    return;
  }
  for (u64 i = 0; i < count; i += 1) {
    u32 under;
    memcpy(&under, p + 4 * i, 4);
    u32 over = PDF_SpanComposite(paint, under);
    memcpy(p + 4 * i, &over, 4);
  }
}

static void PDF_FillPathInto(u8 *pixels, i32 width, i32 height, const PdfPathElem *elements, u64 count,
                             const f64 matrix[6], const f32 color[3], f32 alpha, u32 blend_mode, u32 fill_rule,
                             const PdfKnockoutTarget *knockout) {
  if (!elements || count == 0 || !pixels || width <= 0 || height <= 0) return;
  if (!PDF_MatrixFinite(matrix)) return;
  // An overflowing determinant is not singular; a NaN one (inf − inf) is.
  f64 det = matrix[0] * matrix[3] - matrix[2] * matrix[1];
  if (!(fabs(det) >= 1e-12)) return;
  // Each element adds at most 8 edges, and the final close one more.
  // Active edges are kept as 32-bit indices.
  if (count > (U32Max - 8) / PDF_CURVE_CHORDS) return;

  TempArena scratch = ScratchBegin(0, 0);
  PdfEdgeBuilder b = {};
  b.capacity = PDF_CURVE_CHORDS * count + 8;
  b.edges = PushArrayNoZero(scratch.arena, PdfEdge, b.capacity);
  b.m = matrix;
  b.height = height;
  b.finite = 1;

  PdfPoint current = {}, start = {};
  b32 started = 0;
  for (u64 i = 0; i < count && b.finite; i += 1) {
    const PdfPathElem *el = &elements[i];
    switch (el->kind) {
      case PdfPath_Move:
        if (started && (current.x != start.x || current.y != start.y)) PDF_AddEdge(&b, current, start);
        current = start = el->pts[0];
        started = 1;
        break;
      case PdfPath_Line:
        if (!started) break;
        PDF_AddEdge(&b, current, el->pts[0]);
        current = el->pts[0];
        break;
      case PdfPath_Curve: {
        if (!started) break;
        PdfPoint prev = current;
        for (u32 k = 1; k <= PDF_CURVE_CHORDS; k += 1) {
          PdfPoint q = k == PDF_CURVE_CHORDS
                           ? el->pts[2]
                           : PDF_CurvePoint(current, el->pts[0], el->pts[1], el->pts[2], (f64)k / PDF_CURVE_CHORDS);
          PDF_AddEdge(&b, prev, q);
          prev = q;
        }
        current = el->pts[2];
        break;
      }
      case PdfPath_Close:
        if (!started) break;
        PDF_AddEdge(&b, current, start);
        current = start;
        break;
      default: break;
    }
  }
  if (started && b.finite && (current.x != start.x || current.y != start.y)) PDF_AddEdge(&b, current, start);
  u64 crossing_total = 0;
  for (u64 i = 0; i < b.count; i += 1) crossing_total += (u64)(b.edges[i].row_end - b.edges[i].row_first);
  if (!b.finite || b.count < 2 || crossing_total > PDF_MAX_FILL_CROSSINGS) {
    ScratchEnd(scratch);
    return;
  }

  u8 rgba[4] = {PDF_UnitToByte(color[0]), PDF_UnitToByte(color[1]), PDF_UnitToByte(color[2]),
                PDF_UnitToByte(alpha)};
  if (rgba[3] == 0) {
    ScratchEnd(scratch);
    return;
  }
  PdfKnockoutTarget uniform_knockout;
  if (knockout && knockout->uniform) {
    // One composite for the whole fill; when it leaves the backdrop as it was, nothing changes.
    uniform_knockout = *knockout;
    u8 p[4];
    memcpy(p, knockout->backdrop, 4);
    PDF_BlendPixel(p, rgba[0], rgba[1], rgba[2], rgba[3], blend_mode);
    if (memcmp(p, knockout->backdrop, 4) == 0) {
      ScratchEnd(scratch);
      return;
    }
    memcpy(&uniform_knockout.uniform_result, p, 4);
    knockout = &uniform_knockout;
  }

  PdfSpanPaint paint;
  PDF_SpanPaintInit(&paint, scratch.arena, (u64)width, rgba, blend_mode);

  // Order the edges by their first row with a counting sort over the rows.
  u64 *row_starts = PushArray(scratch.arena, u64, (u64)height + 1);
  for (u64 i = 0; i < b.count; i += 1) row_starts[b.edges[i].row_first + 1] += 1;
  for (i32 y = 0; y < height; y += 1) row_starts[y + 1] += row_starts[y];
  PdfEdge *sorted = PushArrayNoZero(scratch.arena, PdfEdge, b.count);
  for (u64 i = 0; i < b.count; i += 1) sorted[row_starts[b.edges[i].row_first]++] = b.edges[i];
  b.edges = sorted;
  u32 *active = PushArrayNoZero(scratch.arena, u32, b.count);
  PdfCrossing *crossings = PushArrayNoZero(scratch.arena, PdfCrossing, b.count + 1);
  u64 active_count = 0, next_edge = 0;

  for (i32 y = b.edges[0].row_first; y < height; y += 1) {
    // Leave edges that ended above this row, enter those that start on it.
    u64 kept = 0;
    for (u64 i = 0; i < active_count; i += 1) {
      if (b.edges[active[i]].row_end > y) active[kept++] = active[i];
    }
    active_count = kept;
    while (next_edge < b.count && b.edges[next_edge].row_first == y) active[active_count++] = (u32)next_edge++;
    if (active_count == 0) {
      if (next_edge == b.count) break;
      y = b.edges[next_edge].row_first - 1;
      continue;
    }
    if (active_count < 2) continue;
    if (knockout && (y < knockout->top || y >= knockout->bottom)) continue;

    f64 yc = y + 0.5;
    for (u64 i = 0; i < active_count; i += 1) {
      const PdfEdge *e = &b.edges[active[i]];
      f64 t = (yc - e->y0) / (e->y1 - e->y0);
      f64 x = e->x0 + t * (e->x1 - e->x0);
      // Far-apart ends can overflow the difference; the weighted form cannot.
      if (!isfinite(x)) x = e->x0 * (1 - t) + e->x1 * t;
      if (isnan(x)) x = 0;
      crossings[i].x = x;
      crossings[i].dir = e->dir;
    }
    if (active_count <= 16) {
      for (u64 i = 1; i < active_count; i += 1) {
        PdfCrossing c = crossings[i];
        u64 j = i;
        while (j > 0 && crossings[j - 1].x > c.x) crossings[j] = crossings[j - 1], j -= 1;
        crossings[j] = c;
      }
    } else {
      qsort(crossings, active_count, sizeof(PdfCrossing), PDF_CompareCrossings);
    }

    u8 *row = pixels + 4 * (u64)width * (u64)y;
    const u8 *backdrop_row = knockout ? knockout->backdrop + 4 * (u64)width * (u64)y : 0;
    i32 painted_end = 0;
    if (fill_rule == PdfFill_EvenOdd) {
      for (u64 i = 0; i + 1 < active_count; i += 2) {
        PDF_PaintSpan(row, width, crossings[i].x, crossings[i + 1].x, &painted_end, &paint, knockout, backdrop_row);
      }
    } else {
      i64 winding = 0;
      f64 span_start = 0;
      for (u64 i = 0; i < active_count; i += 1) {
        i64 before = winding;
        winding += crossings[i].dir;
        if (before == 0 && winding != 0) span_start = crossings[i].x;
        if (before != 0 && winding == 0) {
          PDF_PaintSpan(row, width, span_start, crossings[i].x, &painted_end, &paint, knockout, backdrop_row);
        }
      }
    }
  }
  ScratchEnd(scratch);
}

void PDF_FillPath(u8 *pixels, i32 width, i32 height, const PdfPathElem *elements, u64 count, const f64 matrix[6],
                  const f32 color[3], f32 alpha, u32 blend_mode, u32 fill_rule) {
  PDF_FillPathInto(pixels, width, height, elements, count, matrix, color, alpha, blend_mode, fill_rule, 0);
}

void PDF_FillPathKnockout(u8 *pixels, const u8 *backdrop, b32 backdrop_uniform, i32 width, i32 height,
                          const i32 box[4], const PdfPathElem *elements, u64 count, const f64 matrix[6],
                          const f32 color[3], f32 alpha, u32 blend_mode, u32 fill_rule) {
  if (!backdrop) return;
  PdfKnockoutTarget knockout = {backdrop, box[0], box[1], box[2], box[3], backdrop_uniform, 0};
  PDF_FillPathInto(pixels, width, height, elements, count, matrix, color, alpha, blend_mode, fill_rule, &knockout);
}

struct PdfPixelBox {
  f64 x0, y0, x1, y1;
};

static void PDF_PixelBoxAdd(PdfPixelBox *box, const f64 m[6], f64 x, f64 y) {
  f64 px = x * m[0] + y * m[2] + m[4], py = x * m[1] + y * m[3] + m[5];
  box->x0 = fmin(box->x0, px), box->x1 = fmax(box->x1, px);
  box->y0 = fmin(box->y0, py), box->y1 = fmax(box->y1, py);
}

// The pixels a box of points may touch, as (left, top, right, bottom) inside the bitmap: a
// span paints every pixel it touches, so the right and bottom edges reach two past the points.
// 0 when nothing lies inside or a value is not finite.
static b32 PDF_PixelBoxClip(const PdfPixelBox *b, i32 width, i32 height, i32 box[4]) {
  if (!(b->x1 >= b->x0 && b->y1 >= b->y0) || width <= 0 || height <= 0) return 0;
  f64 w = (f64)width, h = (f64)height;
  i32 left = b->x0 <= 0 ? 0 : (b->x0 >= w ? width : (i32)b->x0);
  i32 top = b->y0 <= 0 ? 0 : (b->y0 >= h ? height : (i32)b->y0);
  i32 right = b->x1 + 2 >= w ? width : (b->x1 + 2 <= 0 ? 0 : (i32)(b->x1 + 2));
  i32 bottom = b->y1 + 2 >= h ? height : (b->y1 + 2 <= 0 ? 0 : (i32)(b->y1 + 2));
  if (left >= right || top >= bottom) return 0;
  box[0] = left, box[1] = top, box[2] = right, box[3] = bottom;
  return 1;
}

static u64 PDF_PixelBoxArea(const PdfPixelBox *b, i32 width, i32 height) {
  i32 box[4];
  if (!PDF_PixelBoxClip(b, width, height, box)) return 0;
  return (u64)(box[2] - box[0]) * (u64)(box[3] - box[1]);
}

b32 PDF_PathPixelBox(const PdfPathElem *elements, u64 count, const f64 matrix[6], i32 width, i32 height, i32 box[4]) {
  PdfPixelBox b = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (u64 i = 0; i < count; i += 1) {
    const PdfPathElem *e = &elements[i];
    u32 points = e->kind == PdfPath_Curve ? 3 : (e->kind == PdfPath_Close ? 0 : 1);
    for (u32 k = 0; k < points; k += 1) PDF_PixelBoxAdd(&b, matrix, e->pts[k].x, e->pts[k].y);
  }
  return PDF_PixelBoxClip(&b, width, height, box);
}

u64 PDF_PathPixelArea(const PdfPathElem *elements, u64 count, const f64 matrix[6], i32 width, i32 height) {
  i32 box[4];
  if (!PDF_PathPixelBox(elements, count, matrix, width, height, box)) return 0;
  return (u64)(box[2] - box[0]) * (u64)(box[3] - box[1]);
}

u64 PDF_ImagePixelArea(const f64 image_matrix[6], const f64 device_matrix[6], i32 width, i32 height) {
  f64 m[6];
  PDF_MatrixConcat(m, image_matrix, device_matrix);
  PdfPixelBox box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (u32 k = 0; k < 4; k += 1) PDF_PixelBoxAdd(&box, m, (f64)(k & 1), (f64)(k >> 1));
  return PDF_PixelBoxArea(&box, width, height);
}

// Widest footprint drawn through the upright path's column table (16 KiB of stack).
#define PDF_DRAW_UPRIGHT_COLUMNS 4096

void PDF_DrawImage(u8 *pixels, i32 width, i32 height, const RasterImage *image, const f64 image_matrix[6],
                   const f64 device_matrix[6], f32 alpha, u32 blend_mode, const u8 *paint_rgb) {
  if (!pixels || width < 1 || height < 1) return;
  if (!image || !image->pixels || image->width < 1 || image->height < 1) return;
  f64 t[6];
  PDF_MatrixConcat(t, image_matrix, device_matrix);
  if (!PDF_MatrixFinite(t)) return;
  f64 det = t[0] * t[3] - t[2] * t[1];
  if (!isfinite(det) || fabs(det) < 1e-12) return;
  // Inverse of (u, v) -> (a·u + c·v + e, b·u + d·v + f).
  f64 ia = t[3] / det, ic = -t[2] / det, ib = -t[1] / det, id = t[0] / det;
  if (!isfinite(ia) || !isfinite(ib) || !isfinite(ic) || !isfinite(id)) return;

  // The footprint's bounding box: pixel centres outside it cannot map into the unit square.
  f64 min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (u32 corner = 0; corner < 4; corner += 1) {
    f64 u = corner & 1, v = corner >> 1;
    f64 x = t[0] * u + t[2] * v + t[4], y = t[1] * u + t[3] * v + t[5];
    if (!isfinite(x) || !isfinite(y)) return;
    min_x = Min(min_x, x), max_x = Max(max_x, x), min_y = Min(min_y, y), max_y = Max(max_y, y);
  }
  i32 x_start = PDF_ClampToI32(floor(min_x), width), x_end = PDF_ClampToI32(ceil(max_x), width);
  i32 y_start = PDF_ClampToI32(floor(min_y), height), y_end = PDF_ClampToI32(ceil(max_y), height);

  f64 iw = image->width, ih = image->height;
  u64 stride = 4 * (u64)image->width;
  if (t[1] == 0 && t[2] == 0 && x_end - x_start <= PDF_DRAW_UPRIGHT_COLUMNS) {
    // Upright (no rotation or skew): u depends on the column alone and v on the row alone (the
    // other terms are zeros), so each column's sample is found once per draw rather than per
    // pixel. The same arithmetic as below, so the same pixels.
    i32 sample_x[PDF_DRAW_UPRIGHT_COLUMNS];  // -1 outside the unit square
    for (i32 x = x_start; x < x_end; x += 1) {
      f64 u = ia * (x + 0.5 - t[4]);
      sample_x[x - x_start] = u >= 0 && u < 1 ? (i32)Min(Max((i64)(iw * u), 0), (i64)image->width - 1) : -1;
    }
    for (i32 y = y_start; y < y_end; y += 1) {
      f64 v = id * (y + 0.5 - t[5]);
      if (!(v >= 0 && v < 1)) continue;
      i64 sy = Min(Max((i64)((1 - v) * ih), 0), (i64)image->height - 1);
      const u8 *samples = image->pixels + stride * (u64)sy;
      u8 *row = pixels + 4 * (u64)width * (u64)y;
      for (i32 x = x_start; x < x_end; x += 1) {
        i32 sx = sample_x[x - x_start];
        if (sx < 0) continue;
        const u8 *s = samples + 4 * (u64)sx;
        const u8 *rgb = paint_rgb ? paint_rgb : s;
        u8 a = alpha == 1.0f ? s[3] : PDF_UnitToByte(s[3] * (f64)alpha / 255.0);
        u8 *d = row + 4 * (u64)x;
        if (blend_mode == PdfBlend_Normal && (a == 0 || a == 255)) {
          // What PDF_BlendPixel gives (the pixel kept, or the colour opaque), chosen without a
          // branch: a mask's clear and painted samples alternate too finely to predict.
          u32 kept, painted = (u32)rgb[0] | (u32)rgb[1] << 8 | (u32)rgb[2] << 16 | 0xFF000000u;
          memcpy(&kept, d, 4);
          u32 value = a ? painted : kept;
          memcpy(d, &value, 4);
        } else {
          PDF_BlendPixel(d, rgb[0], rgb[1], rgb[2], a, blend_mode);
        }
      }
    }
    return;
  }
  for (i32 y = y_start; y < y_end; y += 1) {
    u8 *row = pixels + 4 * (u64)width * (u64)y;
    f64 dy = y + 0.5 - t[5];
    for (i32 x = x_start; x < x_end; x += 1) {
      f64 dx = x + 0.5 - t[4];
      f64 u = ia * dx + ic * dy;
      f64 v = ib * dx + id * dy;
      if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
      i64 sx = (i64)(iw * u), sy = (i64)((1 - v) * ih);
      sx = Min(Max(sx, 0), (i64)image->width - 1);
      sy = Min(Max(sy, 0), (i64)image->height - 1);
      const u8 *s = image->pixels + stride * (u64)sy + 4 * (u64)sx;
      const u8 *rgb = paint_rgb ? paint_rgb : s;
      u8 a = alpha == 1.0f ? s[3] : PDF_UnitToByte(s[3] * (f64)alpha / 255.0);
      PDF_BlendPixel(row + 4 * (u64)x, rgb[0], rgb[1], rgb[2], a, blend_mode);
    }
  }
}

void PDF_MultiplyAlphaByMask(u8 *pixels, i32 width, i32 height, const u8 *mask, i32 mask_width, i32 mask_height,
                             u32 luminosity) {
  if (!pixels || !mask || width < 1 || height < 1 || mask_width < 1 || mask_height < 1) return;
  for (i32 y = 0; y < height; y += 1) {
    u64 my = (u64)mask_height * (u64)y / (u64)height;
    const u8 *mask_row = mask + 4 * (u64)mask_width * my;
    u8 *row = pixels + 4 * (u64)width * (u64)y;
    for (i32 x = 0; x < width; x += 1) {
      u64 mx = (u64)mask_width * (u64)x / (u64)width;
      const u8 *m = mask_row + 4 * mx;
      u32 factor = m[3];
      if (luminosity) {
        f64 l = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2] + 0.5;
        factor = (u32)fmin(fmax(l, 0.0), 255.0);
      }
      row[4 * (u64)x + 3] = (u8)(row[4 * (u64)x + 3] * factor / 255);
    }
  }
}
