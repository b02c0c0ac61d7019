// Page rendering: a page's display list from its content streams and widget appearances, and
// the renderer's only entry, the first page of a PDF file as an RGBA8 image at 96 dpi.
#pragma once

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_protocols/pdf/pdf_interp.h"

struct RasterImage;

struct PdfRenderResult {
  PdfDisplayItem *items;
  u64 item_count;
  f64 page_box[4];  // the MediaBox
  u32 rotation;
  u32 ok;     // 1 when the content ran to its end
  u32 error;  // 4 no usable document or page, 10 a budget ran out
};

#define PDF_ANNOTATIONS_MAX 256
// The longer side of a rendered page.
#define PDF_PAGE_MAX_SIDE 2048

// Initial budgets of one page; cancel is the decode job's cancel word, or null.
void PDF_PageBudgetInit(PdfPageBudget *budget, Arena *page_arena, const volatile u32 *cancel);

// Items and their paths live on output; the bitmaps of image masks and inline images are the
// page's decodes on the budget's arena, which must outlive the drawing of the items.
PdfRenderResult *PDF_RenderPage(PdfRenderResult *out, Arena *output, PdfDocument *doc, PdfPageInfo *page,
                                PdfPageBudget *budget);
// The page's content streams decoded and joined (each followed by a newline) on arena.
Str8 PDF_PageContents(Arena *arena, PdfDocument *doc, PdfPageInfo *page, PdfPageBudget *budget);
void PDF_RenderAnnotations(Arena *output, PdfDocument *doc, PdfPageInfo *page, PdfPageBudget *budget,
                           PdfDisplayItem **items, u64 *count, u64 *capacity);

// The page's size in pixels at 96 dpi, Rotate applied and the longer side at most 2048, and
// the matrix from page space to those pixels (row 0 at the top). 0 when the page box is empty
// or rounds to no pixel.
b32 PDF_PageDeviceGeometry(const PdfPageInfo *page, u32 *width, u32 *height, f64 device[6]);

// Opens the bytes, renders page 0 onto white and returns it on arena; a zeroed image on every
// failure and when cancel (polled while the page runs and draws) becomes nonzero.
RasterImage *PDF_DecodeFirstPage(RasterImage *image, Arena *arena, Str8 bytes, const volatile u32 *cancel);

// The first page as a create function of the artifact cache (its address is the kind, the
// file's bytes the key), like the plain raster wrappers: a page the cancel word stopped ends
// with status "cancelled", so it is never cached as a failed decode.
AC_Artifact PDF_ArtifactCompute_FirstPage(Str8 key, u32 *cancel_word, u32 *status, u64 *generation);
