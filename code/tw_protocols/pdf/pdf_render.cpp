// Page runs, widget appearances and the first-page entry.
#include "tw_protocols/pdf/pdf_render.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_canvas.h"
#include "tw_protocols/pdf/pdf_image.h"
#include "tw_protocols/pdf/pdf_xref.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_image.h"

// Turns the first page of a PDF into a still image over white. PDF_DecodeFirstPage opens the
// document, gets the pixel size and matrix from PDF_PageDeviceGeometry, has PDF_RenderPage collect
// display items in page space, then paints those items in order. One PdfPageBudget, set up here
// before any page work, runs through these steps: it holds the remaining limits, the cancel word
// and the caches made on the page arena. That arena must outlive the painting, because images are
// fetched through the budget while items are drawn. Items go on the output arena instead.
void PDF_PageBudgetInit(PdfPageBudget *budget, Arena *page_arena, const volatile u32 *cancel) {
  *budget = PdfPageBudget{};
  budget->operators = PDF_PAGE_OPERATOR_BUDGET;
  budget->stream_bytes = PDF_PAGE_STREAM_BUDGET;
  budget->bitmap_bytes = PDF_PAGE_BITMAP_BUDGET;
  budget->cancel = cancel;
  budget->arena = page_arena;
  budget->functions = PDF_FunctionCacheMake(page_arena);
  budget->fonts.arena = page_arena;
  budget->decoded_forms.arena = page_arena;
  budget->images.arena = page_arena;
  budget->font_cmaps.arena = page_arena;
  budget->dict_indexes.arena = page_arena;
}

// A single stream comes back as decoded, without a copy on arena; only an array of streams is
// joined there. Missing contents, or contents of another type, give an empty string, so the page
// simply has no operators of its own.
Str8 PDF_PageContents(Arena *arena, PdfDocument *doc, PdfPageInfo *page, PdfPageBudget *budget) {
  PdfObject *contents = PDF_DictGet(doc, page->page, Str8Lit("Contents"));
  if (!contents) return Str8{};
  if (contents->type == PdfObj_Stream) return PDF_PageDecodedStream(doc, budget, contents);
  if (contents->type != PdfObj_Array) return Str8{};
  // Each part followed by a newline, so a token never runs from one stream into the next.
  // The join copies every part, a repeated one each time it is listed, so it is charged to the
  // stream budget like a decode; past it the page ends with the budget spent.
  u64 total = 0;
  for (u64 i = 0; i < contents->array.count; i += 1) {
    Str8 part = PDF_PageDecodedStream(doc, budget, PDF_ResolveObject(doc, contents->array.items[i]));
    // An empty part adds neither bytes nor a newline. Parts of 10, 0 and 20 bytes make 11 + 21 =
    // 32.
    if (part.size) total += part.size + 1;
    if (total > budget->stream_bytes) {
      budget->stream_bytes = 0;
      PDF_BudgetRefuse(budget);
      return Str8{};
    }
  }
  // Cannot wrap below zero: the check after the last part compared the full total with what was
  // left.
  budget->stream_bytes -= total;
  u8 *joined = PushArrayNoZero(arena, u8, total + 1);
  u64 at = 0;
  for (u64 i = 0; i < contents->array.count; i += 1) {
    Str8 part = PDF_PageDecodedStream(doc, budget, PDF_ResolveObject(doc, contents->array.items[i]));
    // The first pass fixed the size of the buffer, so a part that comes back larger this time is
    // left out rather than written past the end.
    if (!part.size || at + part.size + 1 > total) continue;
    memcpy(joined + at, part.str, part.size);
    at += part.size;
    joined[at++] = '\n';
  }
  return Str8Make(joined, at);
}

// Grows by doubling (0, 64, 128 and so on). The old array stays on the arena but is no longer the
// live one, so callers must reach items through *items after an append.
static void PDF_AppendItem(Arena *output, PdfDisplayItem **items, u64 *count, u64 *capacity,
                           const PdfDisplayItem *item) {
  if (*count == *capacity) {
    u64 grown = *capacity ? *capacity * 2 : 64;
    PdfDisplayItem *moved = PushArrayNoZero(output, PdfDisplayItem, grown);
    if (*count) memcpy(moved, *items, *count * sizeof(PdfDisplayItem));
    *items = moved;
    *capacity = grown;
  }
  (*items)[(*count)++] = *item;
}

// The normal appearance: N itself when a stream, else the first entry of its state dictionary.
static PdfObject *PDF_NormalAppearance(PdfDocument *doc, PdfObject *annot) {
  PdfObject *ap = PDF_DictGet(doc, annot, Str8Lit("AP"));
  if (!PDF_IsDictLike(ap)) return 0;
  PdfObject *n = PDF_ResolveObject(doc, PDF_DictGet(doc, ap, Str8Lit("N")));
  if (!n) return 0;
  if (n->type == PdfObj_Stream) return n;
  if (n->type != PdfObj_Dict || !n->dict.first) return 0;
  PdfObject *first = PDF_ResolveObject(doc, n->dict.first->value);
  return first && first->type == PdfObj_Stream ? first : 0;
}

// Appends to the array it is given, so widgets come after the page content already there and are
// painted on top of it. A widget that lacks a usable appearance or rectangle is skipped and the
// rest still run.
void PDF_RenderAnnotations(Arena *output, PdfDocument *doc, PdfPageInfo *page, PdfPageBudget *budget,
                           PdfDisplayItem **items, u64 *count, u64 *capacity) {
  if (!output || !doc || !page || !page->page || !budget || !items || !count || !capacity) return;
  PdfObject *annots = PDF_DictGet(doc, page->page, Str8Lit("Annots"));
  if (!annots || annots->type != PdfObj_Array) return;
  // The cap counts listed entries, including those skipped below, and not widgets drawn.
  u64 n = annots->array.count < PDF_ANNOTATIONS_MAX ? annots->array.count : PDF_ANNOTATIONS_MAX;
  for (u64 i = 0; i < n; i += 1) {
    if (PDF_BudgetPollCancel(budget)) return;
    PdfObject *a = PDF_ResolveObject(doc, annots->array.items[i]);
    if (!a || a->type != PdfObj_Dict) continue;
    if (!PDF_IsName(PDF_DictGet(doc, a, Str8Lit("Subtype")), Str8Lit("Widget"))) continue;
    PdfObject *form = PDF_NormalAppearance(doc, a);
    if (!form || !PDF_IsName(PDF_DictGet(doc, form, Str8Lit("Subtype")), Str8Lit("Form"))) continue;
    f64 rect[4];
    PDF_ReadRect(rect, doc, PDF_DictGet(doc, a, Str8Lit("Rect")));
    // Written as a negated test so that a NaN coordinate is rejected along with an empty or
    // reversed rectangle.
    if (!(rect[0] < rect[2] && rect[1] < rect[3])) continue;
    // The appearance's BBox, through its Matrix, stretched onto Rect.
    f64 bbox[4], matrix[6];
    PDF_ReadRect(bbox, doc, PDF_DictGet(doc, form, Str8Lit("BBox")));
    PDF_ReadMatrix(doc, PDF_DictGet(doc, form, Str8Lit("Matrix")), matrix);
    f64 bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    // The bits of c pick the corner: bit 0 the right side, bit 1 the top. Four corners are needed
    // because Matrix may rotate or skew the box, and then two opposite corners no longer bound it.
    for (u32 c = 0; c < 4; c += 1) {
      PdfPoint p = PDF_TransformPoint(matrix, bbox[(c & 1) ? 2 : 0], bbox[(c & 2) ? 3 : 1]);
      bx0 = fmin(bx0, p.x), bx1 = fmax(bx1, p.x), by0 = fmin(by0, p.y), by1 = fmax(by1, p.y);
    }
    // An appearance with no width or height cannot be fitted and is skipped.
    if (!(bx1 - bx0 > 0) || !(by1 - by0 > 0)) continue;
    // Scale, then shift, per axis. A transformed box from x 10 to 60 and a Rect from 100 to 200
    // give sx = 2 and a shift of 100 - 20 = 80, so 10 lands on 100 and 60 on 200.
    f64 sx = (rect[2] - rect[0]) / (bx1 - bx0), sy = (rect[3] - rect[1]) / (by1 - by0);
    f64 ctm[6] = {sx, 0, 0, sy, rect[0] - bx0 * sx, rect[1] - by0 * sy};
    PdfBitmap bitmap = {};
    if (!PDF_RenderFormToBitmap(output, doc, budget, form, ctm, 1, 0, 0, 0, &bitmap)) continue;
    if (!bitmap.pixels || !bitmap.width || !bitmap.height) continue;
    PdfDisplayItem item = {};
    item.kind = PdfItem_Bitmap;
    item.bitmap = bitmap;
    PDF_AppendItem(output, items, count, capacity, &item);
  }
}

PdfRenderResult *PDF_RenderPage(PdfRenderResult *out, Arena *output, PdfDocument *doc, PdfPageInfo *page,
                                PdfPageBudget *budget) {
  *out = PdfRenderResult{};
  out->ok = 1;
  if (!doc || !doc->ok || !page || !page->page || !budget || !budget->arena) {
    out->ok = 0;
    out->error = PdfError_NotStream;
    return out;
  }
  memcpy(out->page_box, page->media_box, sizeof(out->page_box));
  out->rotation = page->rotate;
  Arena *page_arena = budget->arena;
  // The operand scratch is released before returning, so it must be neither of these arenas: both
  // receive data that has to survive that release.
  Arena *conflicts[2] = {output, page_arena};
  TempArena operands = ScratchBegin(conflicts, 2);
  PdfInterp *interp = PDF_InterpMake(page_arena, operands.arena, output, doc, page->resources, budget);
  Str8 content = PDF_PageContents(page_arena, doc, page, budget);
  PDF_RunContentStream(interp, content);
  // Must follow the content stream, and takes the interpreter's own fields by address because an
  // append may move the array.
  PDF_RenderAnnotations(output, doc, page, budget, &interp->items, &interp->item_count, &interp->item_capacity);
  // Work skipped for a budget, the page's or the document's, leaves a page that would mislead.
  if (budget->operators == 0 || budget->spent || doc->budget_spent) {
    out->ok = 0;
    out->error = PdfError_Limit;
  }
  // Filled in even when the limit error is set, so a caller must look at ok or error before using
  // the items.
  out->items = interp->items;
  out->item_count = interp->item_count;
  ScratchEnd(operands);
  return out;
}

b32 PDF_PageDeviceGeometry(const PdfPageInfo *page, u32 *width, u32 *height, f64 device[6]) {
  *width = 0;
  *height = 0;
  // The crop box as far as it lies on the media box; the media box when they do not meet.
  const f64 *m = page->media_box, *c = page->crop_box;
  f64 box[4] = {fmax(m[0], c[0]), fmax(m[1], c[1]), fmin(m[2], c[2]), fmin(m[3], c[3])};
  if (!(box[2] > box[0] && box[3] > box[1])) memcpy(box, m, sizeof(box));
  f64 wpt = box[2] - box[0], hpt = box[3] - box[1];
  if (!(wpt > 0) || !(hpt > 0) || !isfinite(wpt) || !isfinite(hpt)) return 0;
  u64 side[2];
  f64 points[2] = {wpt, hpt};
  for (u32 i = 0; i < 2; i += 1) {
    // Points to inches to pixels at 96 per inch, rounded by the added half: 612 points are 8.5
    // inches, 816.5, so 816 pixels.
    f32 s = (f32)(points[i] / 72.0);
    f32 px = s > 0 ? s * 96.0f + 0.5f : 0;
    // The range is tested before the conversion, since a float too large for the integer type has
    // no defined result.
    side[i] = px >= 1 && px < 1e9f ? (u64)px : (px >= 1e9f ? 1000000000ull : 0);
    if (side[i] < 1) return 0;
  }
  u64 longest = side[0] > side[1] ? side[0] : side[1];
  if (longest > PDF_PAGE_MAX_SIDE) {
    for (u32 i = 0; i < 2; i += 1) {
      // Integer scaling with rounding: the longest side becomes exactly PDF_PAGE_MAX_SIDE, and the
      // other keeps its proportion but never falls below one pixel.
      side[i] = (side[i] * PDF_PAGE_MAX_SIDE + longest / 2) / longest;
      if (side[i] < 1) side[i] = 1;
    }
  }
  f64 w0 = (f64)side[0], h0 = (f64)side[1];
  // Taken from the rounded sides, not from 96/72, so the box fills the bitmap edge to edge.
  f64 sx = w0 / wpt, sy = h0 / hpt;
  // Flips y, as PDF space grows upwards and bitmap rows downwards: the box's top left corner maps
  // to (0, 0) and its bottom edge to h0.
  const f64 upright[6] = {sx, 0, 0, -sy, -box[0] * sx, box[3] * sy};
  // Rotate turns the page clockwise on the screen.
  f64 turn[6] = {1, 0, 0, 1, 0, 0};
  u32 r = page->rotate;
  // Works on upright pixels: at 90 the top left corner (0, 0) goes to (h0, 0), the top right of
  // the turned page. Any value not listed here leaves the page upright.
  if (r == 90) turn[0] = 0, turn[1] = 1, turn[2] = -1, turn[3] = 0, turn[4] = h0, turn[5] = 0;
  else if (r == 180) turn[0] = -1, turn[3] = -1, turn[4] = w0, turn[5] = h0;
  else if (r == 270) turn[0] = 0, turn[1] = -1, turn[2] = 1, turn[3] = 0, turn[4] = 0, turn[5] = w0;
  PDF_MatrixConcat(device, upright, turn);
  b32 swap = r == 90 || r == 270;
  *width = (u32)(swap ? side[1] : side[0]);
  *height = (u32)(swap ? side[0] : side[1]);
  return 1;
}

// May return with the bitmap half painted, on a cancel or a refused charge, so the caller has to
// test the budget before using the pixels.
static void PDF_DrawPageItems(u8 *pixels, i32 width, i32 height, const f64 device[6], const PdfRenderResult *result,
                              PdfDocument *doc, PdfPageBudget *budget) {
  for (u64 i = 0; i < result->item_count; i += 1) {
    if ((i & 63) == 0 && PDF_BudgetPollCancel(budget)) return;
    const PdfDisplayItem *it = &result->items[i];
    // Each item pays for the pixels its box covers, so a page of a few bytes cannot ask for
    // thousands of full-page fills; past the operators left the page is refused.
    if (it->kind == PdfItem_Image && it->image) {
      // Decoded once per page; a failing image is skipped.
      const RasterImage *image = PDF_PageImage(doc, budget, it->image);
      if (!image) continue;
      if (!PDF_BudgetChargePixels(budget, PDF_ImagePixelArea(it->image_matrix, device, width, height))) return;
      PDF_DrawImage(pixels, width, height, image, it->image_matrix, device, 1.0f, PdfBlend_Normal);
    } else if (it->kind == PdfItem_Path) {
      if (it->element_count == 0 || !(it->paint_mode == PdfPaint_Fill || it->paint_mode == PdfPaint_FillStroke)) {
        continue;
      }
      u64 area = PDF_PathPixelArea(it->elements, it->element_count, device, width, height);
      if (!PDF_BudgetChargePixels(budget, area)) return;
      PDF_FillPath(pixels, width, height, it->elements, it->element_count, device, it->fill_rgb, it->fill_alpha,
                   PdfBlend_Normal, it->fill_rule);
    } else if (it->kind == PdfItem_Bitmap && it->bitmap.pixels) {
      if (!PDF_BudgetChargePixels(budget, PDF_ImagePixelArea(it->bitmap.placement, device, width, height))) return;
      // A view that borrows the item's pixels for this one draw; nothing is copied.
      RasterImage image = {};
      image.pixels = it->bitmap.pixels;
      image.width = it->bitmap.width;
      image.height = it->bitmap.height;
      PDF_DrawImage(pixels, width, height, &image, it->bitmap.placement, device, 1.0f, PdfBlend_Normal,
                    it->bitmap.is_mask ? it->bitmap.mask_rgb : 0);
    }
  }
}

// Failure is reported only by an image left zeroed. Once the document exists, each way out must
// wipe its secrets first.
RasterImage *PDF_DecodeFirstPage(RasterImage *image, Arena *arena, Str8 bytes, const volatile u32 *cancel) {
  *image = RasterImage{};
  if (!arena || !bytes.str || bytes.size < 5) return image;
  // The header may start a little way in, so bytes ahead of it are tolerated within the first
  // 1024.
  Str8 head = Str8Make(bytes.str, bytes.size < 1024 ? bytes.size : 1024);
  if (!memmem(head.str, head.size, "%PDF-", 5)) return image;
  PdfDocument *doc = PDF_DocumentFromBytes(arena, bytes, Str8{});
  if (!PDF_OpenDocument(doc) || !doc->ok) {
    PDF_WipeSecrets(doc);
    return image;
  }
  PdfPageInfo page = {};
  u32 width = 0, height = 0;
  f64 device[6];
  if (!PDF_PageFromIndex(doc, 0, &page) || !PDF_PageDeviceGeometry(&page, &width, &height, device)) {
    PDF_WipeSecrets(doc);
    return image;
  }
  Arena *page_arena = ArenaAllocDefault();
  PdfPageBudget budget;
  PDF_PageBudgetInit(&budget, page_arena, cancel);
  PdfRenderResult result;
  PDF_RenderPage(&result, arena, doc, &page, &budget);
  // A page past a budget fails whole rather than showing part of itself as if complete.
  b32 refused = result.error == PdfError_Limit;
  u64 size = 0;
  u8 *pixels = budget.cancelled || refused ? 0 : Raster_AllocPixels(arena, width, height, 4, &size);
  if (pixels) {
    // Opaque white paper, as the fill sets alpha to 255 too.
    memset(pixels, 0xFF, size);
    PDF_DrawPageItems(pixels, (i32)width, (i32)height, device, &result, doc, &budget);
  }
  // Catches a cancel raised since the last check, as painting polls only at every 64th item.
  PDF_BudgetPollCancel(&budget);
  // Asked again because painting charges the budget too, after the first answer was taken.
  refused = refused || budget.spent || doc->budget_spent;
  ArenaRelease(page_arena);
  PDF_WipeSecrets(doc);
  if (!pixels || budget.cancelled || refused) return image;
  Raster_SetStillImage(image, pixels, size, width, height, 4, 0);
  image->dpi_x = 96.0f;
  image->dpi_y = 96.0f;
  return image;
}

static RasterImage *PDF_DecodeFirstPageCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel,
                                                   b32 *cancelled) {
  PDF_DecodeFirstPage(out, arena, bytes, cancel);
  // An empty image alone does not tell a cancel from a broken file, so the word is read again
  // here. A cancel that arrives after the decode has finished is reported as well.
  if (cancelled && cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE)) *cancelled = 1;
  return out;
}

AC_Artifact PDF_ArtifactCompute_FirstPage(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableWrapper(PDF_DecodeFirstPageCancellable, key, cancel_word, status);
}
