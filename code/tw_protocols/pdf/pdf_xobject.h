// "Do", "sh" and inline images as the content interpreter meets them.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

void PDF_DoXObject(PdfInterp *interp, Str8 name);
// 1 when the form has a transparency group; the flags are its I and K.
b32 PDF_TransparencyGroupInfo(PdfDocument *doc, PdfObject *form, u32 *isolated, u32 *knockout);
// After "BI": reads the inline image up to and past "EI".
void PDF_InlineImageOperator(PdfInterp *interp, PdfLexer *lexer);
void PDF_PaintShadingOperator(PdfInterp *interp, Str8 name);
// An image mask as a bitmap item in the fill colour; 1 when one was pushed.
b32 PDF_PushImageBitmap(PdfInterp *interp, PdfObject *image, const f64 ctm[6], const f32 fill[3]);
