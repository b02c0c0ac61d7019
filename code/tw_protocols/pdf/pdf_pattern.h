// Pattern fills and shadings, rendered at once into bitmaps: axial and radial shadings (as
// patterns and through "sh") and tiling patterns whose cell is a form bitmap repeated over the
// path's box; each cut to the path.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

// Pattern and shading bitmaps are at most this many pixels on their longer side.
#define PDF_PATTERN_MAX_SIDE 512
#define PDF_TILING_MAX_TILES 4096
// Cell pixels one tiling fill may copy, as a multiple of its target's pixels (overlapping cells
// of a tiny step would otherwise copy a whole cell thousands of times).
#define PDF_TILING_COPY_FACTOR 8

void PDF_PageToBitmapMatrix(f64 out[6], const f64 placement[6], i32 width, i32 height);
b32 PDF_FillPathWithPattern(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *pattern,
                            const f64 ctm[6], const PdfPathElem *elements, u64 count, u32 fill_rule, PdfBitmap *out);
b32 PDF_RenderTilingPattern(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *pattern,
                            const f64 ctm[6], const PdfPathElem *elements, u64 count, u32 fill_rule, PdfBitmap *out);
// The bitmap covers the shading's extent, or the page-space box given instead (a pattern fill
// passes its path's box, so an extended gradient reaches every part of the shape).
b32 PDF_ParseShading(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *shading, const f64 matrix[6],
                     PdfBitmap *out, const f64 *page_box = 0);
