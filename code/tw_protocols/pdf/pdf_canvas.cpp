// The canvas interpreter and form bitmaps.
#include "tw_protocols/pdf/pdf_canvas.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_image.h"
#include "tw_protocols/pdf/pdf_softmask.h"
#include "tw_protocols/raster/raster_image.h"

// Renders a PDF form into an RGBA8 bitmap by interpreting its content stream.
// PDF_RenderFormToBitmap sizes the bitmap, prepares its first pixels and fills a PdfFormCanvas;
// PDF_CanvasRunForm then decodes the stream, and PDF_CanvasRunContent gathers operands and passes
// operators to PDF_CanvasExecuteOperator. Path operators append to canvas->path until a fill or
// "n" empties it, and "Do" enters PDF_CanvasRunForm again for nested forms. Points go through ctm
// into page space when appended and through page_to_pixel when painted. The shared PdfPageBudget
// limits the work, and interpretation ends once its operators reach 0.
#define PDF_CANVAS_MIN_SIDE 16
#define PDF_CANVAS_MAX_SIDE 2048

static b32 PDF_AllFinite(const f64 *v, u32 n) {
  for (u32 i = 0; i < n; i += 1) {
    if (!isfinite(v[i])) return 0;
  }
  return 1;
}

static b32 PDF_CanvasSizeOk(u64 w, u64 h) {
  return w >= 1 && h >= 1 && w <= PDF_CANVAS_MAX_SIDE && h <= PDF_CANVAS_MAX_SIDE && Raster_DimensionsOk(w, h, 4);
}

// Clamps before the cast, so a huge extent can't overflow u32: 3 gives 16, 16.2 gives 17 and 5000
// gives 2048.
static u32 PDF_CanvasSide(f64 extent) {
  f64 c = ceil(extent);
  if (c < PDF_CANVAS_MIN_SIDE) return PDF_CANVAS_MIN_SIDE;
  if (c > PDF_CANVAS_MAX_SIDE) return PDF_CANVAS_MAX_SIDE;
  return (u32)c;
}

// On failure width and height stay 0 and placement is not written, so callers must check the size
// before reading placement. On success placement maps the unit square onto the form's bounding box
// in page space.
void PDF_FormBitmapGeometry(PdfDocument *doc, PdfObject *form, const f64 ctm[6], u32 *width, u32 *height,
                            f64 placement[6]) {
  *width = 0;
  *height = 0;
  // The unit square stands in for a BBox that is absent, not an array or shorter than four
  // entries.
  f64 box[4] = {0, 0, 1, 1};
  PdfObject *bbox = PDF_DictGet(doc, form, Str8Lit("BBox"));
  if (bbox && bbox->type == PdfObj_Array && bbox->array.count >= 4) {
    f64 b[4];
    for (u32 i = 0; i < 4; i += 1) {
      PdfObject *e = PDF_ResolveObject(doc, bbox->array.items[i]);
      b[i] = PDF_IsNumber(e) ? PDF_NumberF64(e) : 0;
    }
    // The two corners may come in either order; sorting them makes box[0], box[1] the lower one.
    box[0] = fmin(b[0], b[2]), box[2] = fmax(b[0], b[2]);
    box[1] = fmin(b[1], b[3]), box[3] = fmax(b[1], b[3]);
  }
  f64 matrix[6], m[6];
  PDF_ReadMatrix(doc, PDF_DictGet(doc, form, Str8Lit("Matrix")), matrix);
  PDF_MatrixConcat(m, matrix, ctm);
  if (!PDF_AllFinite(box, 4) || !PDF_AllFinite(m, 6)) return;
  f64 min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (u32 i = 0; i < 4; i += 1) {
    // The bits of i pick the corner: 0 is lower left, 1 lower right, 2 upper left, 3 upper right.
    // All four are needed because a rotation or skew can make any of them the extreme.
    PdfPoint p = PDF_TransformPoint(m, box[(i & 1) ? 2 : 0], box[(i & 2) ? 3 : 1]);
    min_x = fmin(min_x, p.x), max_x = fmax(max_x, p.x);
    min_y = fmin(min_y, p.y), max_y = fmax(max_y, p.y);
  }
  // Finite inputs can still overflow in the transform or in the subtraction, so the extents are
  // tested again.
  if (!isfinite(max_x - min_x) || !isfinite(max_y - min_y)) return;
  // An extent of at least 1 keeps the placement invertible for a flat or empty box.
  f64 w = fmax(1.0, max_x - min_x), h = fmax(1.0, max_y - min_y);
  u32 W = PDF_CanvasSide(w), H = PDF_CanvasSide(h);
  // Both sides halve together, which roughly keeps the aspect ratio until one reaches the minimum.
  // The loop also ends with both at the minimum, so the caller still has to test the size.
  while (!PDF_CanvasSizeOk(W, H) && (W > PDF_CANVAS_MIN_SIDE || H > PDF_CANVAS_MIN_SIDE)) {
    W = W / 2 < PDF_CANVAS_MIN_SIDE ? PDF_CANVAS_MIN_SIDE : W / 2;
    H = H / 2 < PDF_CANVAS_MIN_SIDE ? PDF_CANVAS_MIN_SIDE : H / 2;
  }
  *width = W;
  *height = H;
  // Uses the page extents w and h, not the pixel counts. A form 5000 units wide therefore gets
  // 2048 pixels but still covers 5000 units on the page.
  placement[0] = w, placement[1] = 0, placement[2] = 0, placement[3] = h, placement[4] = min_x,
  placement[5] = min_y;
}

// The inverse of the placement, then the unit square onto W × H pixels with row 0 at the top.
static b32 PDF_PixelMatrix(const f64 placement[6], u32 width, u32 height, f64 out[6]) {
  f64 inverse[6];
  if (!PDF_InvertMatrix(placement, inverse)) return 0;
  // The negative y scale flips the rows: with height 100, unit y 0 lands on 100, 0.25 on 75 and 1
  // on 0.
  const f64 scale[6] = {(f64)width, 0, 0, -(f64)height, 0, (f64)height};
  PDF_MatrixConcat(out, inverse, scale);
  return 1;
}

// Paints in array order, so later items cover earlier ones. Paths contribute their fill only, and
// items that match no branch are skipped.
void PDF_DrawItemsToBitmap(u8 *pixels, i32 width, i32 height, const f64 box_matrix[6], const PdfDisplayItem *items,
                           u64 count, PdfDocument *doc, PdfPageBudget *budget) {
  f64 d[6];
  if (count == 0 || !PDF_PixelMatrix(box_matrix, (u32)width, (u32)height, d)) return;
  for (u64 i = 0; i < count; i += 1) {
    // Polls at item 0 and then at every 16th; a cancel leaves the items painted so far in the
    // bitmap.
    if (budget && (i & 15) == 0 && PDF_BudgetPollCancel(budget)) return;
    const PdfDisplayItem *it = &items[i];
    if (it->kind == PdfItem_Image && it->image && doc && budget) {
      const RasterImage *image = PDF_PageImage(doc, budget, it->image);
      if (image) PDF_DrawImage(pixels, width, height, image, it->image_matrix, d, 1.0f, PdfBlend_Normal);
    } else if (it->kind == PdfItem_Bitmap && it->bitmap.pixels) {
      // A view over the item's own pixels, made only to fit PDF_DrawImage; nothing is copied here.
      RasterImage image = {};
      image.pixels = it->bitmap.pixels;
      image.width = it->bitmap.width;
      image.height = it->bitmap.height;
      PDF_DrawImage(pixels, width, height, &image, it->bitmap.placement, d, 1.0f, PdfBlend_Normal,
                    it->bitmap.is_mask ? it->bitmap.mask_rgb : 0);
    } else if (it->kind == PdfItem_Path && it->element_count &&
               (it->paint_mode == PdfPaint_Fill || it->paint_mode == PdfPaint_FillStroke)) {
      PDF_FillPath(pixels, width, height, it->elements, it->element_count, d, it->fill_rgb, it->fill_alpha,
                   PdfBlend_Normal, it->fill_rule);
    }
  }
}

// Returns 1 with out filled in, or 0 with out untouched. The pixels come from the caller's arena
// and so outlive the scratch arena used while drawing. A run that stops early for lack of budget
// still returns 1, with what was painted by then.
b32 PDF_RenderFormToBitmap(Arena *arena, PdfDocument *doc, PdfPageBudget *budget, PdfObject *form,
                           const f64 ctm[6], u32 isolated, u32 knockout, const PdfDisplayItem *backdrop,
                           u64 backdrop_count, PdfBitmap *out) {
  PdfObject *f = PDF_ResolveObject(doc, form);
  if (!f || f->type != PdfObj_Stream || !budget) return 0;
  // canvas_depth is raised while PDF_CanvasRunForm interprets a form, so a render started from
  // inside another one counts towards the same limit.
  if (budget->operators == 0 || budget->canvas_depth >= PDF_CANVAS_MAX_DEPTH) return 0;
  u32 w = 0, h = 0;
  f64 placement[6];
  PDF_FormBitmapGeometry(doc, f, ctm, &w, &h, placement);
  // Also catches the 0 by 0 size that PDF_FormBitmapGeometry leaves on failure, before placement
  // is read.
  if (!PDF_CanvasSizeOk(w, h)) return 0;
  f64 page_to_pixel[6];
  if (!PDF_PixelMatrix(placement, w, h, page_to_pixel)) return 0;
  u64 bytes = (u64)w * h * 4;
  // A knockout group keeps a second buffer of the same size for its backdrop, so 200 by 100 pixels
  // are charged as 160000 bytes instead of 80000.
  if (!PDF_BudgetChargeBitmap(budget, knockout ? 2 * bytes : bytes)) return 0;
  u8 *pixels = PushArray(arena, u8, bytes);
  // A group that isn't isolated starts as opaque white with the backdrop items redrawn on it; an
  // isolated one keeps the buffer as PushArray returned it.
  if (!isolated) {
    memset(pixels, 0xFF, bytes);
    // Redrawing the backdrop costs each item what a bitmap of this size costs; past the budget
    // the page is refused.
    u64 per_item = (u64)w * h / PDF_PIXELS_PER_OPERATOR + 1;
    // Dividing avoids overflow in the product and guarantees that the subtraction below can't pass
    // zero: with 100 operators left and 30 per item, three items fit and four are refused.
    if (backdrop_count && (backdrop_count > budget->operators / per_item)) {
      PDF_BudgetRefuse(budget);
      return 0;
    }
    budget->operators -= backdrop_count * per_item;
    if (backdrop_count) {
      PDF_DrawItemsToBitmap(pixels, (i32)w, (i32)h, placement, backdrop, backdrop_count, doc, budget);
    }
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfFormCanvas canvas = {};
  canvas.arena = scratch.arena;
  // Path elements must live across operators, while PDF_CanvasRunContent rewinds canvas.arena
  // between them. Growing the path in that arena would let later tokens overwrite it.
  canvas.path_arena = budget->arena;
  canvas.doc = doc;
  canvas.resources = PDF_DictGet(doc, f, Str8Lit("Resources"));
  canvas.pixels = pixels;
  canvas.width = w;
  canvas.height = h;
  memcpy(canvas.page_to_pixel, page_to_pixel, sizeof(page_to_pixel));
  // The form's own Matrix is not included here, since PDF_CanvasRunForm concatenates it; adding it
  // at this point would apply it twice.
  memcpy(canvas.ctm, ctm, sizeof(canvas.ctm));
  canvas.fill_alpha = 1.0;
  canvas.budget = budget;
  if (knockout) {
    canvas.knockout = 1;
    canvas.knockout_backdrop = PushArrayNoZero(scratch.arena, u8, bytes);
    // Must come after the backdrop is drawn and before the form runs, because each knockout
    // element composites against this copy.
    memcpy(canvas.knockout_backdrop, pixels, bytes);
    // Compares the buffer with itself shifted by one pixel. If every pixel equals the next, they
    // are all the same; a single pixel is uniform without a test.
    canvas.knockout_backdrop_uniform = bytes <= 4 || memcmp(pixels, pixels + 4, bytes - 4) == 0;
  }
  PDF_CanvasRunForm(&canvas, f);
  ScratchEnd(scratch);
  out->pixels = pixels;
  out->width = w;
  out->height = h;
  memcpy(out->placement, placement, sizeof(placement));
  return 1;
}

// Makes room for n more elements without changing path_count. Growth moves the array, so pointers
// into canvas->path must not be held across a call.
void PDF_CanvasReservePath(PdfFormCanvas *canvas, u64 n) {
  if (canvas->path_count + n <= canvas->path_capacity) return;
  // Starts at 64 and doubles, so the 65th element brings 128. The old array is not released and
  // stays in path_arena.
  u64 capacity = canvas->path_capacity ? canvas->path_capacity : 64;
  while (capacity < canvas->path_count + n) capacity *= 2;
  PdfPathElem *path = PushArray(canvas->path_arena, PdfPathElem, capacity);
  if (canvas->path_count) memcpy(path, canvas->path, canvas->path_count * sizeof(PdfPathElem));
  canvas->path = path;
  canvas->path_capacity = capacity;
}

// Runs one form on the canvas, for the outermost form and for "Do" alike. The ctm and resources
// are put back afterwards, because the calling content goes on using its own.
void PDF_CanvasRunForm(PdfFormCanvas *canvas, PdfObject *form) {
  PdfPageBudget *budget = canvas->budget;
  if (budget->canvas_depth >= PDF_CANVAS_MAX_DEPTH) return;
  Str8 content = PDF_PageDecodedStream(canvas->doc, budget, form);
  // PDF_BudgetEnterForm is tested last, so an empty stream never enters and no return after a
  // successful entry can miss PDF_BudgetLeaveForm.
  if (content.size == 0 || !PDF_BudgetEnterForm(budget, form)) return;
  f64 saved_ctm[6];
  memcpy(saved_ctm, canvas->ctm, sizeof(saved_ctm));
  PdfObject *saved_resources = canvas->resources;
  PdfObject *resources = PDF_DictGet(canvas->doc, form, Str8Lit("Resources"));
  // A form without Resources looks names up in those of its caller.
  if (resources) canvas->resources = resources;
  f64 matrix[6];
  PDF_ReadMatrix(canvas->doc, PDF_DictGet(canvas->doc, form, Str8Lit("Matrix")), matrix);
  // The form matrix applies first, then the caller's ctm. Reading from the saved copy keeps input
  // and output apart.
  PDF_MatrixConcat(canvas->ctm, matrix, saved_ctm);
  budget->canvas_depth += 1;
  PDF_CanvasRunContent(canvas, content);
  budget->canvas_depth -= 1;
  PDF_BudgetLeaveForm(budget);
  memcpy(canvas->ctm, saved_ctm, sizeof(saved_ctm));
  canvas->resources = saved_resources;
}

static void PDF_CanvasBlitImage(PdfFormCanvas *canvas, const RasterImage *image, const u8 *paint_rgb);

// Reads tokens, stacks operands and runs an operator at each keyword, until the content ends, the
// operators run out or a cancel is seen.
void PDF_CanvasRunContent(PdfFormCanvas *canvas, Str8 content) {
  PdfLexer lexer = PDF_LexerMake(content);
  PdfObject *operands[PDF_OPERAND_MAX];
  u32 count = 0;
  Arena *arena = canvas->arena;
  // Tokens and operand objects live above this mark and are dropped by rewinding to it. A nested
  // form sets its own mark above the caller's pending operands, so its rewinds leave them alone.
  u64 start = ArenaPos(arena);
  PdfPageBudget *budget = canvas->budget;
  while (budget->operators != 0) {
    budget->polls += 1;
    // The low 12 bits are 0 once in 4096 tokens, which keeps the cancel check cheap. The counter
    // sits in the budget, so nested content shares it.
    if ((budget->polls & 4095) == 0 && PDF_BudgetPollCancel(budget)) break;
    u64 before = lexer.position;
    PdfToken t = PDF_NextToken(arena, &lexer);
    // Charges by bytes consumed, so content costs budget even when it yields no operators.
    PDF_BudgetChargeLexed(budget, lexer.position - before);
    if (t.kind == PdfToken_End) break;
    PdfObject *node = 0;
    switch (t.kind) {
      case PdfToken_Integer:
        node = PDF_NewObject(arena, PdfObj_Integer);
        node->integer = t.integer;
        break;
      case PdfToken_Real:
        node = PDF_NewObject(arena, PdfObj_Real);
        node->real = t.real;
        break;
      case PdfToken_String:
      case PdfToken_Name:
        node = PDF_NewObject(arena, t.kind == PdfToken_String ? PdfObj_String : PdfObj_Name);
        node->str.bytes = t.text.str;
        node->str.length = t.text.size;
        break;
      case PdfToken_Keyword:
        if (PDF_TokenIsKeyword(&t, Str8Lit("BI"))) {
          u64 at = lexer.position;
          PdfObject *image = PDF_ReadInlineImage(arena, canvas->doc, canvas->resources, &lexer);
          // PDF_ReadInlineImage moves the lexer on, and the charge above covered only the keyword,
          // so the image's bytes are charged separately.
          PDF_BudgetChargeLexed(budget, lexer.position - at);
          // The charge just made may have used up the operators, so they are tested again before
          // one is subtracted.
          if (image && budget->operators) {
            budget->operators -= 1;
            RasterImage decoded;
            PDF_DecodeImageXObject(&decoded, arena, canvas->doc, image, canvas->fill_rgb, 0, budget,
                                   &budget->functions);
            // Passes no paint colour because the fill colour already went into the decode;
            // PDF_CanvasDrawImage, which uses a shared decode, has to supply it at this step.
            if (Raster_ImageIsValid(&decoded)) PDF_CanvasBlitImage(canvas, &decoded, 0);
          }
        } else if (!PDF_TokenIsKeyword(&t, Str8Lit("null"))) {
          PDF_CanvasExecuteOperator(canvas, t.text, operands, count);
        }
        count = 0;
        break;
      default:
        // A token of any other kind discards the operands gathered so far.
        count = 0;
        break;
    }
    if (node) {
      // Operands beyond PDF_OPERAND_MAX are dropped rather than written past the array.
      if (count < PDF_OPERAND_MAX) operands[count++] = node;
    } else if (count == 0) {
      // Rewinds only when no operand is pending, as pending ones live in this arena. Each operator
      // resets count, so its memory is reclaimed before the next token.
      ArenaPopTo(arena, start);
    }
  }
  // Leaving the loop early can leave operands pending; this drops them too.
  ArenaPopTo(arena, start);
}

// An operand that isn't a number reads as 0. There is no range check, so callers test the operand
// count first.
static f64 PDF_CanvasNumber(PdfObject **operands, u32 i) {
  PdfObject *o = operands[i];
  if (o->type == PdfObj_Integer) return (f64)o->integer;
  if (o->type == PdfObj_Real) return o->real;
  return 0;
}

// Points are stored in page space under the ctm of the moment, so a later "cm" doesn't move them:
// with a ctm that doubles, "10 20 m" stores (20, 40).
static void PDF_CanvasAppend(PdfFormCanvas *canvas, u32 kind, const f64 *xy, u32 points) {
  PDF_CanvasReservePath(canvas, 1);
  PdfPathElem e = {};
  e.kind = kind;
  for (u32 i = 0; i < points; i += 1) e.pts[i] = PDF_TransformPoint(canvas->ctm, xy[2 * i], xy[2 * i + 1]);
  canvas->path[canvas->path_count++] = e;
}

// Each fill of a knockout group composites against the group's initial backdrop and writes the
// pixels it changes. Only the path's box is painted; that box, four times over, is what the fill
// costs, the weight of the copy, fill, compare and copy back it once took.
static void PDF_CanvasKnockoutFill(PdfFormCanvas *canvas, u32 fill_rule) {
  u64 width = canvas->width, height = canvas->height;
  i32 box[4];
  if (!PDF_PathPixelBox(canvas->path, canvas->path_count, canvas->page_to_pixel, (i32)width, (i32)height, box)) return;
  // A box of 10 by 20 pixels costs 800. On either early return PDF_CanvasFillPath still empties
  // the path.
  if (!PDF_BudgetChargePixels(canvas->budget, 4 * (u64)(box[2] - box[0]) * (u64)(box[3] - box[1]))) return;
  PDF_FillPathKnockout(canvas->pixels, canvas->knockout_backdrop, canvas->knockout_backdrop_uniform, (i32)width,
                       (i32)height, box, canvas->path, canvas->path_count, canvas->page_to_pixel, canvas->fill_rgb,
                       (f32)canvas->fill_alpha, canvas->blend_mode, fill_rule);
}

// Paints the current path by one of three routes: through a soft mask, as a knockout element or
// directly. The path is used up either way, including when the budget refuses the fill.
void PDF_CanvasFillPath(PdfFormCanvas *canvas, u32 fill_rule) {
  if (canvas->path_count == 0) return;
  // A fill pays for the pixels of its box, as the page's own fills do (a knockout fill pays its
  // own, heavier charge below).
  b32 knockout = canvas->knockout && canvas->knockout_backdrop;
  if (!knockout && canvas->budget &&
      !PDF_BudgetChargePixels(canvas->budget,
                                           PDF_PathPixelArea(canvas->path, canvas->path_count, canvas->page_to_pixel,
                                                             (i32)canvas->width, (i32)canvas->height))) {
    canvas->path_count = 0;
    return;
  }
  if (canvas->soft_mask_active && canvas->soft_mask.group) {
    // Masked: painted into a bitmap of the mask's box, then laid over the canvas.
    TempArena scratch = ScratchBegin(&canvas->arena, 1);
    PdfBitmap r;
    // The bitmap is allocated in the scratch arena, so it has to be drawn before ScratchEnd.
    if (PDF_FillPathWithSoftMask(scratch.arena, canvas->doc, canvas->budget, &canvas->soft_mask, canvas->ctm,
                                 canvas->path, canvas->path_count, canvas->fill_rgb, canvas->fill_alpha,
                                 canvas->blend_mode, fill_rule, &r) &&
        r.pixels) {
      RasterImage image = {};
      image.pixels = r.pixels;
      image.width = r.width;
      image.height = r.height;
      // Drawn with opacity 1 and Normal because the fill alpha and blend mode were already handed
      // to PDF_FillPathWithSoftMask; passing them again would apply them twice.
      PDF_DrawImage(canvas->pixels, (i32)canvas->width, (i32)canvas->height, &image, r.placement,
                    canvas->page_to_pixel, 1.0f, PdfBlend_Normal);
    }
    ScratchEnd(scratch);
  } else if (knockout) {
    PDF_CanvasKnockoutFill(canvas, fill_rule);
  } else {
    PDF_FillPath(canvas->pixels, (i32)canvas->width, (i32)canvas->height, canvas->path, canvas->path_count,
                 canvas->page_to_pixel, canvas->fill_rgb, (f32)canvas->fill_alpha, canvas->blend_mode, fill_rule);
  }
  canvas->path_count = 0;
}

// Compares length as well as bytes, so "f" doesn't match "f*" and the order of the operator tests
// doesn't matter.
static b32 PDF_CanvasOpIs(Str8 op, const char *name) {
  u64 n = strlen(name);
  return op.size == n && memcmp(op.str, name, n) == 0;
}

// Applies the entries of a named ExtGState. An entry that is absent, or a "ca" or "BM" of another
// type, leaves the current setting alone.
static void PDF_CanvasGraphicsState(PdfFormCanvas *canvas, PdfObject *name) {
  if (name->type != PdfObj_Name) return;
  PdfDocument *doc = canvas->doc;
  PdfObject *r = PDF_ResolveObject(doc, canvas->resources);
  PdfObject *states = PDF_DictGet(doc, r, Str8Lit("ExtGState"));
  PdfObject *gs = PDF_IsDictLike(states) ? PDF_PageResourceGet(doc, canvas->budget, states, PDF_Bytes(name)) : 0;
  if (!PDF_IsDictLike(gs)) return;
  PdfObject *ca = PDF_DictGet(doc, gs, Str8Lit("ca"));
  if (PDF_IsNumber(ca)) {
    f64 v = PDF_NumberF64(ca);
    // A NaN fails both range tests and v == v, and so becomes 1.
    canvas->fill_alpha = v < 0 ? 0 : (v > 1 ? 1 : (v == v ? v : 1));
  }
  PdfObject *bm = PDF_DictGet(doc, gs, Str8Lit("BM"));
  if (bm && bm->type == PdfObj_Name) canvas->blend_mode = PDF_BlendModeFromName(PDF_Bytes(bm));
  PdfObject *smask = PDF_DictGetRaw(gs, Str8Lit("SMask"));
  // Whenever the entry exists the parse result replaces the flag, so an entry that yields no mask
  // turns an earlier one off.
  if (smask) canvas->soft_mask_active = PDF_ParseSoftMask(doc, smask, &canvas->soft_mask);
}

// Executes one operator with the n operands before it. Handlers count back from the end, so
// surplus leading operands are ignored; with too few the operator does nothing. An unknown
// operator is skipped as well.
void PDF_CanvasExecuteOperator(PdfFormCanvas *canvas, Str8 op, PdfObject **operands, u32 n) {
  PdfPageBudget *budget = canvas->budget;
  if (budget->operators == 0) return;
  // Charged before the operator is recognised, so unknown and malformed ones cost the same as
  // valid ones.
  budget->operators -= 1;
  f64 v[6];
  if (PDF_CanvasOpIs(op, "re")) {
    if (n < 4) return;
    for (u32 i = 0; i < 4; i += 1) v[i] = PDF_CanvasNumber(operands, n - 4 + i);
    // The corners in order: "10 20 30 40 re" gives (10, 20), (40, 20), (40, 60) and (10, 60).
    f64 xy[8] = {v[0], v[1], v[0] + v[2], v[1], v[0] + v[2], v[1] + v[3], v[0], v[1] + v[3]};
    PDF_CanvasAppend(canvas, PdfPath_Move, xy, 1);
    PDF_CanvasAppend(canvas, PdfPath_Line, xy + 2, 1);
    PDF_CanvasAppend(canvas, PdfPath_Line, xy + 4, 1);
    PDF_CanvasAppend(canvas, PdfPath_Line, xy + 6, 1);
    PDF_CanvasAppend(canvas, PdfPath_Close, xy, 0);
  } else if (PDF_CanvasOpIs(op, "m") || PDF_CanvasOpIs(op, "l")) {
    if (n < 2) return;
    v[0] = PDF_CanvasNumber(operands, n - 2), v[1] = PDF_CanvasNumber(operands, n - 1);
    PDF_CanvasAppend(canvas, op.str[0] == 'm' ? PdfPath_Move : PdfPath_Line, v, 1);
  } else if (PDF_CanvasOpIs(op, "c")) {
    if (n < 6) return;
    for (u32 i = 0; i < 6; i += 1) v[i] = PDF_CanvasNumber(operands, n - 6 + i);
    PDF_CanvasAppend(canvas, PdfPath_Curve, v, 3);
  } else if (PDF_CanvasOpIs(op, "h")) {
    // v is not set here; with zero points PDF_CanvasAppend never reads it.
    PDF_CanvasAppend(canvas, PdfPath_Close, v, 0);
  } else if (PDF_CanvasOpIs(op, "f") || PDF_CanvasOpIs(op, "F")) {
    PDF_CanvasFillPath(canvas, PdfFill_NonZero);
  } else if (PDF_CanvasOpIs(op, "f*")) {
    PDF_CanvasFillPath(canvas, PdfFill_EvenOdd);
  } else if (PDF_CanvasOpIs(op, "n")) {
    canvas->path_count = 0;
  } else if (PDF_CanvasOpIs(op, "g")) {
    if (n < 1) return;
    f32 g = (f32)PDF_CanvasNumber(operands, n - 1);
    canvas->fill_rgb[0] = canvas->fill_rgb[1] = canvas->fill_rgb[2] = g;
  } else if (PDF_CanvasOpIs(op, "rg")) {
    if (n < 3) return;
    for (u32 i = 0; i < 3; i += 1) canvas->fill_rgb[i] = (f32)PDF_CanvasNumber(operands, n - 3 + i);
  } else if (PDF_CanvasOpIs(op, "k")) {
    if (n < 4) return;
    for (u32 i = 0; i < 4; i += 1) v[i] = PDF_CanvasNumber(operands, n - 4 + i);
    // Each channel is scaled down by its own ink and by black: cyan 0.2 with black 0.5 gives red
    // 0.8 * 0.5 = 0.4.
    for (u32 i = 0; i < 3; i += 1) canvas->fill_rgb[i] = (f32)((1 - v[i]) * (1 - v[3]));
  } else if (PDF_CanvasOpIs(op, "cm")) {
    if (n < 6) return;
    for (u32 i = 0; i < 6; i += 1) v[i] = PDF_CanvasNumber(operands, n - 6 + i);
    f64 r[6];
    // The new matrix applies before the old ctm: scaling by 2 under a shift of 10 takes x 3 to 16.
    // The result goes through r because ctm is also an input.
    PDF_MatrixConcat(r, v, canvas->ctm);
    memcpy(canvas->ctm, r, sizeof(r));
  } else if (PDF_CanvasOpIs(op, "gs")) {
    if (n < 1) return;
    PDF_CanvasGraphicsState(canvas, operands[n - 1]);
  } else if (PDF_CanvasOpIs(op, "Do")) {
    if (n < 1 || operands[n - 1]->type != PdfObj_Name) return;
    PdfDocument *doc = canvas->doc;
    PdfObject *r = PDF_ResolveObject(doc, canvas->resources);
    PdfObject *xobjects = PDF_DictGet(doc, r, Str8Lit("XObject"));
    PdfObject *x =
        PDF_IsDictLike(xobjects) ? PDF_PageResourceGet(doc, canvas->budget, xobjects, PDF_Bytes(operands[n - 1])) : 0;
    if (!x || x->type != PdfObj_Stream) return;
    PdfObject *subtype = PDF_DictGet(doc, x, Str8Lit("Subtype"));
    // This is the recursion of the interpreter. A form that draws itself is bounded by the
    // canvas_depth test in PDF_CanvasRunForm and by the operators each pass spends.
    if (PDF_IsName(subtype, Str8Lit("Form"))) PDF_CanvasRunForm(canvas, x);
    else if (PDF_IsName(subtype, Str8Lit("Image"))) PDF_CanvasDrawImage(canvas, x);
  }
}

// Draws through a copy of the knockout backdrop when the canvas is a knockout group; paint_rgb as
// PDF_DrawImage takes it.
static void PDF_CanvasBlitImage(PdfFormCanvas *canvas, const RasterImage *image, const u8 *paint_rgb) {
  i32 w = (i32)canvas->width, h = (i32)canvas->height;
  // Outside a knockout group the image blends directly with what the canvas already holds.
  if (!(canvas->knockout && canvas->knockout_backdrop)) {
    PDF_DrawImage(canvas->pixels, w, h, image, canvas->ctm, canvas->page_to_pixel, (f32)canvas->fill_alpha,
                  canvas->blend_mode, paint_rgb);
    return;
  }
  u64 bytes = (u64)w * h * 4;
  // The knockout route copies and compares the whole canvas, however small the image, so the
  // charge is four times the canvas area.
  if (!PDF_BudgetChargePixels(canvas->budget, 4 * (u64)w * h)) return;
  TempArena scratch = ScratchBegin(&canvas->arena, 1);
  u8 *buffer = PushArrayNoZero(scratch.arena, u8, bytes);
  memcpy(buffer, canvas->knockout_backdrop, bytes);
  PDF_DrawImage(buffer, w, h, image, canvas->ctm, canvas->page_to_pixel, (f32)canvas->fill_alpha, canvas->blend_mode,
                paint_rgb);
  for (u64 i = 0; i < bytes; i += 4) {
    // Only pixels the image changed are copied back. They replace what earlier elements painted
    // there, while the others keep it.
    if (memcmp(buffer + i, canvas->knockout_backdrop + i, 4) != 0) memcpy(canvas->pixels + i, buffer + i, 4);
  }
  ScratchEnd(scratch);
}

// Image masks paint their one decode in the canvas's fill colour, as "Do" on a page does; each
// draw pays for the pixels it may touch.
void PDF_CanvasDrawImage(PdfFormCanvas *canvas, PdfObject *image) {
  const RasterImage *decoded = PDF_PageImage(canvas->doc, canvas->budget, image);
  if (!decoded) return;
  u64 area = PDF_ImagePixelArea(canvas->ctm, canvas->page_to_pixel, (i32)canvas->width, (i32)canvas->height);
  // Charged after the decode but before drawing; a refusal leaves the canvas as it was.
  if (!PDF_BudgetChargePixels(canvas->budget, area)) return;
  u8 rgb[3];
  b32 masked = PDF_IsImageMask(canvas->doc, image);
  // The loop doesn't run for an ordinary image. rgb then stays unset, and 0 is passed in its place
  // below.
  for (u32 c = 0; masked && c < 3; c += 1) rgb[c] = PDF_UnitToByte(canvas->fill_rgb[c]);
  PDF_CanvasBlitImage(canvas, decoded, masked ? rgb : 0);
}
