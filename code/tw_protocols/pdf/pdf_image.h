// Image XObjects (and inline images made into streams) decoded to RGBA8: JPEG and JPEG 2000
// through the system's decoders, called on this thread; CCITT fax and JBIG2 through the raster
// core's bilevel decoders; raw samples of 1 or 8 bits through the colour space, with image masks,
// soft masks (SMask) and colour-key masks.
#pragma once

#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_interp.h"

struct RasterImage;

// SMask images nest at most this deep (an SMask naming itself ends there).
#define PDF_SMASK_MAX_DEPTH 8

b32 PDF_IsImageMask(PdfDocument *doc, PdfObject *node);
b32 PDF_IsDctImage(PdfDocument *doc, PdfObject *stream);
b32 PDF_IsJpxImage(PdfDocument *doc, PdfObject *stream);
b32 PDF_IsJbig2Image(PdfDocument *doc, PdfObject *stream);
b32 PDF_IsCcittImage(PdfDocument *doc, PdfObject *stream);
// DecodeParms (else DP), resolved; the last element of an array.
PdfObject *PDF_ImageDecodeParms(PdfDocument *doc, PdfObject *stream);

// Decodes the image onto arena; fill is the colour of an image mask (null: black). The pixel
// bytes are charged to the budget (when given) before they are allocated; tint transforms are
// evaluated through the function cache (when given). A zeroed image on failure, with the status
// (when given): 4 invalid image or too little data, 8 decode failure, 10 size limit or budget.
RasterImage *PDF_DecodeImageXObject(RasterImage *out, Arena *arena, PdfDocument *doc, PdfObject *stream,
                                    const f32 *fill, PdfDecodeStatus *status, PdfPageBudget *budget,
                                    PdfFunctionCache *functions);

// The page's decode of an image, made once per image and kept on the page arena; null when it
// fails. An image mask's is its coverage in black (the alpha), which each use paints in its own
// fill colour (PDF_DrawImage's paint colour).
const RasterImage *PDF_PageImage(PdfDocument *doc, PdfPageBudget *budget, PdfObject *stream);
