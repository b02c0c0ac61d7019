// Form bitmaps: a form XObject painted at once into an RGBA8 bitmap by a small interpreter of
// its own (fills, colours, the CTM, ExtGState alphas and blend modes, nested forms), for
// transparency groups, annotation appearances and the other things drawn as one bitmap item.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

struct PdfFormCanvas {
  Arena *arena;  // operand nodes and temporary buffers, popped as the canvas goes
  PdfDocument *doc;
  PdfObject *resources;
  u8 *pixels;
  u32 width;
  u32 height;
  f64 page_to_pixel[6];
  f64 ctm[6];
  f32 fill_rgb[3];
  f64 fill_alpha;
  u32 blend_mode;
  PdfSoftMask soft_mask;
  u32 soft_mask_active;
  u32 knockout;
  u8 *knockout_backdrop;
  u32 knockout_backdrop_uniform;  // every backdrop pixel alike (an isolated group's is clear)
  PdfPathElem *path;
  u64 path_count;
  u64 path_capacity;
  Arena *path_arena;
  PdfPageBudget *budget;  // operators and nesting shared with the page and every other canvas
};

// Sizes the bitmap from the form's BBox mapped through Matrix × CTM: about one pixel per page
// unit, 16 to 2048 a side, halved until the raster limits pass. 0 × 0 when the BBox, Matrix
// or CTM is not finite.
void PDF_FormBitmapGeometry(PdfDocument *doc, PdfObject *form, const f64 ctm[6], u32 *width, u32 *height,
                            f64 placement[6]);
// Renders the form into a bitmap on arena (its bytes charged to the page's bitmap budget).
// Isolated: transparent black to start; else opaque white with the backdrop items drawn.
b32 PDF_RenderFormToBitmap(Arena *arena, PdfDocument *doc, PdfPageBudget *budget, PdfObject *form,
                           const f64 ctm[6], u32 isolated, u32 knockout, const PdfDisplayItem *backdrop,
                           u64 backdrop_count, PdfBitmap *out);
void PDF_CanvasRunForm(PdfFormCanvas *canvas, PdfObject *form);
void PDF_CanvasRunContent(PdfFormCanvas *canvas, Str8 content);
void PDF_CanvasExecuteOperator(PdfFormCanvas *canvas, Str8 op, PdfObject **operands, u32 count);
void PDF_CanvasFillPath(PdfFormCanvas *canvas, u32 fill_rule);
void PDF_CanvasReservePath(PdfFormCanvas *canvas, u64 n);

// Draws path fills (modes 1 and 2) and bitmaps of the list into a bitmap whose unit square is
// placed by box_matrix in page space.
// Image items are drawn from the page's decodes (doc and budget given).
void PDF_DrawItemsToBitmap(u8 *pixels, i32 width, i32 height, const f64 box_matrix[6], const PdfDisplayItem *items,
                           u64 count, PdfDocument *doc, PdfPageBudget *budget);
void PDF_CanvasDrawImage(PdfFormCanvas *canvas, PdfObject *image);
