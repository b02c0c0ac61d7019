// Soft masks set by an ExtGState: fills, images and forms under a mask are painted into a
// bitmap of the mask group's box (or the form's) whose alpha is multiplied by the group's
// luminosity or alpha, and recorded as one bitmap item.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

// 1 when the value is a mask dictionary whose G is a form.
b32 PDF_ParseSoftMask(PdfDocument *doc, PdfObject *value, PdfSoftMask *out);
// Each renders into a bitmap on output (charged to the page's bitmap budget); 0 records nothing.
b32 PDF_FillPathWithSoftMask(Arena *output, PdfDocument *doc, PdfPageBudget *budget, const PdfSoftMask *mask,
                             const f64 ctm[6], const PdfPathElem *elements, u64 count, const f32 rgb[3], f64 alpha,
                             u32 blend_mode, u32 fill_rule, PdfBitmap *out);
b32 PDF_RenderImageWithSoftMask(Arena *output, PdfDocument *doc, PdfPageBudget *budget, const PdfSoftMask *mask,
                                const f64 ctm[6], PdfObject *image, f64 alpha, PdfBitmap *out);
b32 PDF_RenderFormWithSoftMask(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *form,
                               const PdfSoftMask *mask, const f64 ctm[6], f64 alpha, PdfBitmap *out);
