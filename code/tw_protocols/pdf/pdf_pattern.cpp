// Axial and radial shadings sampled per pixel, tiling cells copied over a target, path masks.
#include "tw_protocols/pdf/pdf_pattern.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_canvas.h"
#include "tw_protocols/raster/raster_image.h"

// Goes from page space through the placement's unit square to pixels, flipping y because row 0 is
// the top. With placement [100 0 0 50 10 20] and a 200 by 100 bitmap, page point (10, 70) becomes
// (0, 1) in the unit square and then pixel (0, 0). A placement that can't be inverted gives the
// identity.
void PDF_PageToBitmapMatrix(f64 out[6], const f64 placement[6], i32 width, i32 height) {
  f64 inverse[6];
  if (!PDF_InvertMatrix(placement, inverse)) {
    const f64 identity[6] = {1, 0, 0, 1, 0, 0};
    memcpy(out, identity, sizeof(identity));
    return;
  }
  const f64 scale[6] = {(f64)width, 0, 0, -(f64)height, 0, (f64)height};
  PDF_MatrixConcat(out, inverse, scale);
}

// The side sizes for a page-space extent, at most PDF_PATTERN_MAX_SIDE on the longer side.
static void PDF_PatternSize(f64 width, f64 height, u32 *w, u32 *h) {
  // One pixel per page unit, rounded up, and at least one pixel for a flat extent.
  f64 W = fmax(1.0, ceil(width)), H = fmax(1.0, ceil(height));
  if (W > PDF_PATTERN_MAX_SIDE || H > PDF_PATTERN_MAX_SIDE) {
    // One factor for both sides keeps the proportions: an extent of twice the cap by the cap
    // becomes the cap by half the cap.
    f64 s = PDF_PATTERN_MAX_SIDE / fmax(W, H);
    W = fmax(1.0, ceil(W * s));
    H = fmax(1.0, ceil(H * s));
  }
  *w = (u32)W;
  *h = (u32)H;
}

static u8 *PDF_PatternPixels(Arena *output, PdfPageBudget *budget, u32 w, u32 h) {
  // The budget is charged before the allocation, so a refused bitmap takes no memory from output.
  // The cast keeps the byte count from wrapping in 32 bits.
  if (!Raster_DimensionsOk(w, h, 4) || !PDF_BudgetChargeBitmap(budget, (u64)w * h * 4)) return 0;
  u64 size = 0;
  return Raster_AllocPixels(output, w, h, 4, &size);
}

// Multiplies the bitmap's alpha by the coverage of the path.
static void PDF_CutToPath(u8 *pixels, u32 w, u32 h, const f64 placement[6], const PdfPathElem *elements, u64 count,
                          u32 fill_rule, Arena *avoid) {
  TempArena scratch = ScratchBegin(&avoid, 1);
  // A second bitmap of the same size and placement, so that mask and pixels line up index by
  // index. The path is filled in opaque white, and just the resulting alpha is used as coverage.
  u8 *mask = PushArray(scratch.arena, u8, (u64)w * h * 4);
  f64 m[6];
  PDF_PageToBitmapMatrix(m, placement, (i32)w, (i32)h);
  const f32 white[3] = {1, 1, 1};
  PDF_FillPath(mask, (i32)w, (i32)h, elements, count, m, white, 1.0f, PdfBlend_Normal, fill_rule);
  // Integer product, rounded down: alpha 200 under coverage 128 becomes 100, and coverage 0 clears
  // the pixel. The colour bytes stay as they are.
  for (u64 i = 0; i < (u64)w * h; i += 1) pixels[4 * i + 3] = (u8)(pixels[4 * i + 3] * mask[4 * i + 3] / 255);
  ScratchEnd(scratch);
}

// Reads the shading's geometry, fixes a page-space extent, then maps each pixel centre back
// through the inverse of matrix to find its colour. With page_box (x0 y0 x1 y1, or null) the
// caller sets the extent itself. The pixels come from output, everything temporary from scratch,
// so each exit after ScratchBegin has to end the scratch.
b32 PDF_ParseShading(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *shading, const f64 matrix[6],
                     PdfBitmap *out, const f64 *page_box) {
  *out = PdfBitmap{};
  PdfObject *sh = PDF_ResolveObject(doc, shading);
  if (!PDF_IsDictLike(sh) || !budget) return 0;
  PdfObject *type_node = PDF_DictGet(doc, sh, Str8Lit("ShadingType"));
  i64 type = PDF_IsNumber(type_node) ? PDF_NumberI64(type_node) : 0;
  if (type != 2 && type != 3) return 0;
  TempArena scratch = ScratchBegin(&output, 1);
  PdfColorSpace space;
  // A colour space that can't be parsed falls back to three-component RGB instead of failing the
  // shading.
  if (!PDF_ParseColorSpace(scratch.arena, doc, PDF_DictGet(doc, sh, Str8Lit("ColorSpace")), &space)) {
    space = PdfColorSpace{};
    space.kind = PdfCs_Rgb;
    space.component_count = 3;
  }
  PdfObject *function = PDF_DictGet(doc, sh, Str8Lit("Function"));
  f64 t0 = 0, t1 = 1;
  PdfObject *domain = PDF_DictGet(doc, sh, Str8Lit("Domain"));
  if (domain && domain->type == PdfObj_Array && domain->array.count >= 2) {
    PdfObject *a = PDF_ResolveObject(doc, domain->array.items[0]), *b = PDF_ResolveObject(doc, domain->array.items[1]);
    // The domain is taken as a pair; if either end is not a number, 0 to 1 stays in force.
    if (PDF_IsNumber(a) && PDF_IsNumber(b)) t0 = PDF_NumberF64(a), t1 = PDF_NumberF64(b);
  }
  b32 e0 = 0, e1 = 0;
  PdfObject *extend = PDF_DictGet(doc, sh, Str8Lit("Extend"));
  if (extend && extend->type == PdfObj_Array && extend->array.count >= 2) {
    PdfObject *a = PDF_ResolveObject(doc, extend->array.items[0]), *b = PDF_ResolveObject(doc, extend->array.items[1]);
    if (a && a->type == PdfObj_Boolean) e0 = a->boolean;
    if (b && b->type == PdfObj_Boolean) e1 = b->boolean;
  }
  PdfObject *coords = PDF_DictGet(doc, sh, Str8Lit("Coords"));
  // Axial coordinates are x0 y0 x1 y1; radial ones are x0 y0 r0 x1 y1 r1, which is why the end
  // point sits at different indices below.
  u32 need = type == 2 ? 4 : 6;
  f64 k[6] = {};
  if (!coords || coords->type != PdfObj_Array || coords->array.count < need) {
    ScratchEnd(scratch);
    return 0;
  }
  for (u32 i = 0; i < need; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, coords->array.items[i]);
    if (!PDF_IsNumber(v)) {
      ScratchEnd(scratch);
      return 0;
    }
    k[i] = PDF_NumberF64(v);
  }
  f64 x0 = k[0], y0 = k[1], x1 = type == 2 ? k[2] : k[3], y1 = type == 2 ? k[3] : k[4];
  f64 r0 = type == 3 ? k[2] : 0, r1 = type == 3 ? k[5] : 0;
  // An axis parallel to x or y has no area of its own, so one unit is added around it: (0, 0) to
  // (100, 0) gives -1 -1 101 1. For radial shadings the larger radius makes room for both end
  // circles.
  f64 grow = type == 2 ? 1 : fmax(r0, r1);
  f64 ext[4] = {fmin(x0, x1) - grow, fmin(y0, y1) - grow, fmax(x0, x1) + grow, fmax(y0, y1) + grow};
  PdfObject *bbox = PDF_DictGet(doc, sh, Str8Lit("BBox"));
  if (bbox && bbox->type == PdfObj_Array && bbox->array.count >= 4) {
    for (u32 i = 0; i < 4; i += 1) {
      PdfObject *v = PDF_ResolveObject(doc, bbox->array.items[i]);
      if (PDF_IsNumber(v)) ext[i] = PDF_NumberF64(v);
    }
    // An empty or reversed box is given a side of one unit, so the size test below does not reject
    // it for that.
    if (!(ext[0] < ext[2])) ext[2] = ext[0] + 1;
    if (!(ext[1] < ext[3])) ext[3] = ext[1] + 1;
  }
  // The matrix may rotate or skew, so all four corners are mapped and their bounds taken. Bit 0 of
  // i picks the x side, bit 1 the y side.
  f64 min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (u32 i = 0; i < 4; i += 1) {
    PdfPoint p = PDF_TransformPoint(matrix, ext[(i & 1) ? 2 : 0], ext[(i & 2) ? 3 : 1]);
    min_x = fmin(min_x, p.x), max_x = fmax(max_x, p.x), min_y = fmin(min_y, p.y), max_y = fmax(max_y, p.y);
  }
  if (page_box) min_x = page_box[0], min_y = page_box[1], max_x = page_box[2], max_y = page_box[3];
  f64 width = max_x - min_x, height = max_y - min_y;
  f64 inverse[6];
  // The negated comparisons also catch NaN, which would pass a test for width <= 0.
  if (!(width > 0) || !(height > 0) || !isfinite(width) || !isfinite(height) || !PDF_InvertMatrix(matrix, inverse)) {
    ScratchEnd(scratch);
    return 0;
  }
  u32 W, H;
  PDF_PatternSize(width, height, &W, &H);
  u8 *pixels = PDF_PatternPixels(output, budget, W, H);
  if (!pixels) {
    ScratchEnd(scratch);
    return 0;
  }
  u32 n = space.component_count ? space.component_count : 3;
  // comp below holds eight values, and n bounds the writes into it.
  if (n > 8) n = 8;
  f64 dx = x1 - x0, dy = y1 - y0, L = dx * dx + dy * dy;
  for (u32 r = 0; r < H; r += 1) {
    // Cancellation is polled once in 16 rows. A cancel ends the loop, and the bitmap is still
    // returned with the rows painted so far.
    if ((r & 15) == 0 && PDF_BudgetPollCancel(budget)) break;
    for (u32 c = 0; c < W; c += 1) {
      // Samples at pixel centres, with row 0 at the top, hence max_y minus the row offset.
      PdfPoint q = PDF_TransformPoint(inverse, min_x + (c + 0.5) * width / W, max_y - (r + 0.5) * height / H);
      f64 s = t0;
      b32 paint = 1;
      if (type == 2) {
        s = L < 1e-12 ? t0 : ((q.x - x0) * dx + (q.y - y0) * dy) / L;
        // s is the position of the point projected on the axis, 0 at the start and 1 at the end.
        // Beyond an end it is clamped and painted when that end extends: on an axis from (0, 0) to
        // (100, 0), point (150, 7) gives 1.5, so it takes the end colour if e1 is set.
        if (s < 0) s = 0, paint = e0;
        else if (s > 1) s = 1, paint = e1;
      } else {
        // A search over 65 circles between the start and end circle, not an exact solution: the
        // one whose edge lies nearest to the point gives s, in steps of 1/64. On a tie the smaller
        // s stays.
        f64 best = INFINITY, best_distance = 0, best_radius = 0;
        for (u32 i = 0; i <= 64; i += 1) {
          f64 si = i / 64.0;
          f64 cx = x0 + si * dx, cy = y0 + si * dy, rad = fabs(r0 + si * (r1 - r0));
          f64 ex = q.x - cx, ey = q.y - cy;
          f64 dist = sqrt(ex * ex + ey * ey);
          f64 e = fabs(dist - rad);
          if (e < best) best = e, s = si, best_distance = dist, best_radius = rad;
        }
        if (best_distance > best_radius + 0.5 && !e0 && !e1) paint = 0;
      }
      if (!paint) continue;
      f64 t = t0 + s * (t1 - t0);
      f64 comp[8] = {};
      if (!function) {
        for (u32 i = 0; i < n; i += 1) comp[i] = t;
      } else if (function->type == PdfObj_Array) {
        // An array holds one function per component, each writing its own slot. Components past
        // the end of a short array stay 0.
        for (u32 i = 0; i < n && i < function->array.count; i += 1) {
          PDF_EvalFunction(&budget->functions, doc, function->array.items[i], &t, 1, &comp[i], 1);
        }
      } else {
        PDF_EvalFunction(&budget->functions, doc, function, &t, 1, comp, n);
      }
      f32 rgb[3];
      PDF_ColorToRgb(rgb, &budget->functions, doc, &space, comp, n);
      u8 *p = pixels + 4 * ((u64)r * W + c);
      // NaN is replaced and the range clamped before the cast, because converting an out-of-range
      // float to u8 is undefined. The fraction is dropped: 0.5 gives 127.
      for (u32 i = 0; i < 3; i += 1) p[i] = (u8)fmin(fmax(255.0 * (isnan(rgb[i]) ? 0 : rgb[i]), 0.0), 255.0);
      p[3] = 255;
    }
  }
  ScratchEnd(scratch);
  *out = PdfBitmap{pixels, W, H, {width, 0, 0, height, min_x, min_y}, 0, {}};
  return 1;
}

// Renders the pattern's cell once, copies it at each step over a bitmap the size of the path's
// bounds, then cuts that bitmap to the path. The path points are already in page space, so ctm
// applies to the pattern alone. The cell lives in scratch and just the finished target stays in
// output.
b32 PDF_RenderTilingPattern(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *pattern,
                            const f64 ctm[6], const PdfPathElem *elements, u64 count, u32 fill_rule, PdfBitmap *out) {
  *out = PdfBitmap{};
  PdfObject *p = PDF_ResolveObject(doc, pattern);
  if (!p || p->type != PdfObj_Stream || !budget) return 0;
  PdfObject *xs = PDF_DictGet(doc, p, Str8Lit("XStep")), *ys = PDF_DictGet(doc, p, Str8Lit("YStep"));
  f64 xstep = PDF_IsNumber(xs) ? PDF_NumberF64(xs) : 0, ystep = PDF_IsNumber(ys) ? PDF_NumberF64(ys) : 0;
  // A missing or zero step falls back to the side of BBox, so that the cells touch.
  if (xstep == 0 || ystep == 0) {
    f64 b[4] = {};
    PdfObject *bbox = PDF_DictGet(doc, p, Str8Lit("BBox"));
    if (bbox && bbox->type == PdfObj_Array && bbox->array.count >= 4) {
      for (u32 i = 0; i < 4; i += 1) {
        PdfObject *v = PDF_ResolveObject(doc, bbox->array.items[i]);
        b[i] = PDF_IsNumber(v) ? PDF_NumberF64(v) : 0;
      }
    }
    if (xstep == 0) xstep = fabs(b[2] - b[0]);
    if (ystep == 0) ystep = fabs(b[3] - b[1]);
  }
  // With no usable BBox either, the step is still 0 here; it becomes 1 so that successive copies
  // move.
  if (!(xstep >= 1e-6)) xstep = 1.0;
  if (!(ystep >= 1e-6)) ystep = 1.0;
  TempArena scratch = ScratchBegin(&output, 1);
  PdfBitmap cell;
  if (!PDF_RenderFormToBitmap(scratch.arena, doc, budget, p, ctm, 1, 0, 0, 0, &cell) || !cell.pixels ||
      cell.width < 1 || cell.height < 1) {
    ScratchEnd(scratch);
    return 0;
  }
  f64 min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (u64 i = 0; i < count; i += 1) {
    // The control points are included because a curve lies within the hull of its points. A close
    // carries no point of its own, and its zeros would pull the bounds to the origin.
    u32 points = elements[i].kind == PdfPath_Curve ? 3 : (elements[i].kind == PdfPath_Close ? 0 : 1);
    for (u32 k = 0; k < points; k += 1) {
      min_x = fmin(min_x, elements[i].pts[k].x), max_x = fmax(max_x, elements[i].pts[k].x);
      min_y = fmin(min_y, elements[i].pts[k].y), max_y = fmax(max_y, elements[i].pts[k].y);
    }
  }
  // A path without points leaves the bounds at infinity, and a unit box takes their place.
  if (!(min_x <= max_x)) min_x = 0, min_y = 0, max_x = 1, max_y = 1;
  f64 x0 = min_x - 1, y0 = min_y - 1, width = max_x - min_x + 2, height = max_y - min_y + 2;
  if (!isfinite(width) || !isfinite(height)) {
    ScratchEnd(scratch);
    return 0;
  }
  u32 W, H;
  PDF_PatternSize(width, height, &W, &H);
  u8 *target = PDF_PatternPixels(output, budget, W, H);
  if (!target) {
    ScratchEnd(scratch);
    return 0;
  }
  f64 matrix[6], m[6];
  PDF_ReadMatrix(doc, PDF_DictGet(doc, p, Str8Lit("Matrix")), matrix);
  PDF_MatrixConcat(m, matrix, ctm);
  // One step along each pattern axis, as a page-space vector. With a matrix that scales by 2, an
  // xstep of 10 gives (20, 0). The translation is left out because these are distances.
  f64 s1x = xstep * m[0], s1y = xstep * m[1], s2x = ystep * m[2], s2y = ystep * m[3];
  f64 span = fmax(width, height) + cell.width + cell.height;
  f64 divx = fmax(fabs(s1x), fabs(s2x)), divy = fmax(fabs(s1y), fabs(s2y));
  if (divx < 1e-6) divx = 1.0;
  if (divy < 1e-6) divy = 1.0;
  f64 nx = ceil(span / divx), ny = ceil(span / divy);
  // Tile indices run from -ix to ix and -iy to iy. For bounds of 100 by 50, a 20 by 20 cell and
  // steps of 20, span is 140, nx is 7 and ix is 9. The cap of 64 is tested before the cast, so a
  // huge or non-finite count is not converted.
  i64 ix = nx + 2 > 64 || !isfinite(nx) ? 64 : (i64)nx + 2, iy = ny + 2 > 64 || !isfinite(ny) ? 64 : (i64)ny + 2;
  // Two limits on the work: the number of tiles tried, and the pixels visited, which grow with
  // overlap. Both are tested before a tile starts, so the last one is completed even if it passes
  // copy_limit.
  u64 tiles = 0, copied = 0, copy_limit = (u64)W * H * PDF_TILING_COPY_FACTOR;
  const f64 *pc = cell.placement;
  for (i64 j = -iy; j <= iy && tiles < PDF_TILING_MAX_TILES && copied < copy_limit; j += 1) {
    for (i64 i = -ix; i <= ix && tiles < PDF_TILING_MAX_TILES && copied < copy_limit; i += 1) {
      tiles += 1;
      f64 ox = pc[4] + i * s1x + j * s2x, oy = pc[5] + i * s1y + j * s2y;
      // The row comes from the cell's top edge, oy + pc[3], because rows count downward. With y0 =
      // 0, height and H = 100, oy = 30 and pc[3] = 20, the cell starts at row 50.
      f64 col = floor((ox - x0) * W / width), row = floor((y0 + height - (oy + pc[3])) * H / height);
      if (!isfinite(col) || !isfinite(row)) continue;
      // Only the rows and columns of the cell that land inside the target are visited.
      i64 c0 = (i64)fmax(col, -1e9), r0 = (i64)fmax(row, -1e9);
      // cs to ce and rs to re are ranges within the cell. If c0 is -3, the cell 10 wide and W 5,
      // cs is 3 and ce is 8: cell columns 3 to 7 land on target columns 0 to 4.
      i64 cs = c0 < 0 ? -c0 : 0, rs = r0 < 0 ? -r0 : 0;
      i64 ce = (i64)cell.width, re = (i64)cell.height;
      if (c0 + ce > (i64)W) ce = (i64)W - c0;
      if (r0 + re > (i64)H) re = (i64)H - r0;
      if (ce <= cs || re <= rs) continue;  // the cell misses the target
      for (i64 r = rs; r < re; r += 1) {
        const u8 *src = cell.pixels + 4 * ((u64)r * cell.width);
        u8 *dst = target + 4 * ((u64)(r0 + r) * W);
        for (i64 c = cs; c < ce; c += 1) {
          const u8 *s = src + 4 * c;
          // Blended instead of overwritten, so where tiles overlap the later one lies over the
          // earlier and transparent pixels leave it visible.
          if (s[3]) PDF_BlendPixel(dst + 4 * (c0 + c), s[0], s[1], s[2], s[3], PdfBlend_Normal);
        }
        copied += (u64)(ce - cs);
      }
    }
  }
  const f64 placement[6] = {width, 0, 0, height, x0, y0};
  PDF_CutToPath(target, W, H, placement, elements, count, fill_rule, output);
  ScratchEnd(scratch);
  *out = PdfBitmap{target, W, H, {}, 0, {}};
  memcpy(out->placement, placement, sizeof(placement));
  return 1;
}

// Chooses by PatternType: 2 is a shading, anything lower or missing is treated as a tiling, and
// higher values fail. Both branches return a bitmap already cut to the path, and out stays empty
// on failure.
b32 PDF_FillPathWithPattern(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *pattern,
                            const f64 ctm[6], const PdfPathElem *elements, u64 count, u32 fill_rule, PdfBitmap *out) {
  *out = PdfBitmap{};
  PdfObject *p = PDF_ResolveObject(doc, pattern);
  if (!p) return 0;
  PdfObject *type_node = PDF_DictGet(doc, p, Str8Lit("PatternType"));
  i64 type = PDF_IsNumber(type_node) ? PDF_NumberI64(type_node) : 1;
  if (type > 2) return 0;
  if (type != 2) return PDF_RenderTilingPattern(output, doc, budget, p, ctm, elements, count, fill_rule, out);
  PdfObject *shading = PDF_DictGet(doc, p, Str8Lit("Shading"));
  if (!shading) return 0;
  f64 matrix[6], m[6];
  PDF_ReadMatrix(doc, PDF_DictGet(doc, p, Str8Lit("Matrix")), matrix);
  PDF_MatrixConcat(m, matrix, ctm);
  // The path's box (grown by a unit) is the bitmap's extent.
  f64 box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (u64 i = 0; i < count; i += 1) {
    u32 points = elements[i].kind == PdfPath_Curve ? 3 : (elements[i].kind == PdfPath_Close ? 0 : 1);
    for (u32 k = 0; k < points; k += 1) {
      box[0] = fmin(box[0], elements[i].pts[k].x), box[2] = fmax(box[2], elements[i].pts[k].x);
      box[1] = fmin(box[1], elements[i].pts[k].y), box[3] = fmax(box[3], elements[i].pts[k].y);
    }
  }
  // A path without points leaves the box inverted and fails here, where the tiling branch would
  // use a unit box.
  if (!(box[0] <= box[2]) || !(box[1] <= box[3])) return 0;
  box[0] -= 1, box[1] -= 1, box[2] += 1, box[3] += 1;
  PdfBitmap s;
  // Passing the box confines the bitmap to the path instead of the shading's full extent. The
  // result goes to a local first, so out is set after the cut is done.
  if (!PDF_ParseShading(output, doc, budget, shading, m, &s, box) || !s.pixels) return 0;
  PDF_CutToPath(s.pixels, s.width, s.height, s.placement, elements, count, fill_rule, output);
  *out = s;
  return 1;
}
