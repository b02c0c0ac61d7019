// Text showing: a stand-in that draws nothing and leaves Tm where it is until the font code
// fills it in.
#include "tw_protocols/pdf/pdf_text_ops.h"

void PDF_ShowText(PdfInterp *interp, Str8 bytes) { (void)interp, (void)bytes; }
