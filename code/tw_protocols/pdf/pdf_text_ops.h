// Text showing as the content interpreter calls it. The interpreter keeps the text state (Tm,
// Tlm, Tf, Tc, Tw, Tz, TL, Ts) and moves Tm for TJ's numbers; the font code behind these calls
// draws the glyphs (text-run items, Type3 glyph bitmaps) and advances Tm by the shown widths.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

// Shows one string (Tj, ', " and each string of TJ) with the current graphics-state entry's
// font and text state at interp->tm.
void PDF_ShowText(PdfInterp *interp, Str8 bytes);
