// Text showing as the content interpreter calls it. The interpreter keeps the text state (Tm,
// Tlm, Tf, Tc, Tw, Tz, TL, Ts) and moves Tm for TJ's numbers; the calls here record text runs,
// draw Type3 glyphs as bitmap items and advance Tm by the shown widths.
#pragma once

#include "tw_protocols/pdf/pdf_interp.h"

// Shows one string (Tj, ', " and each string of TJ) with the current graphics-state entry's
// font and text state at interp->tm: Type3 glyphs become bitmap items, any other font one
// text-run item (measured, never painted); Tm advances by the string's width.
void PDF_ShowText(PdfInterp *interp, Str8 bytes);
// The string's horizontal displacement in text space (before Tm) with the current text state.
f64 PDF_TextAdvance(PdfInterp *interp, Str8 bytes);
// Draws the string's glyphs when the current font is a Type3 font with CharProcs and advances
// Tm glyph by glyph; 0 (nothing drawn, no advance) for any other font.
b32 PDF_ShowType3Text(PdfInterp *interp, Str8 bytes);
