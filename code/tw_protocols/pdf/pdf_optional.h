// Optional content: groups the default configuration turns off, and the marked-content test
// the interpreter asks at every BDC.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

// Membership dictionaries nest at most this deep; a loop counts as visible.
#define PDF_OCMD_MAX_DEPTH 8

b32 PDF_MarkedContentHidden(PdfInterp *interp, u32 operand_count);
b32 PDF_OptionalContentHidden(PdfDocument *doc, PdfObject *node);
void PDF_LoadOptionalContent(PdfDocument *doc);
