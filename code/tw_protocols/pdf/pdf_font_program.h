// Embedded font programs read for their character map: the program is extracted from the
// font descriptor and a TrueType program's cmap (format 4 subtables) completes the font's
// Unicode map. CFF-flavoured OpenType and Type1 programs are extracted but not read.
#pragma once

#include "tw_protocols/pdf/pdf_font.h"

// A cmap read gives at most this many (code, glyph) pairs.
#define PDF_TRUETYPE_MAX_CMAP_PAIRS 65536

// The decoded program of FontFile2, FontFile3 or FontFile (in that order) of the leaf's font
// descriptor, else the font's own; empty with status (0, 4) and a message when there is none.
Str8 PDF_ExtractFontFile(Arena *arena, PdfDocument *doc, PdfObject *font, PdfDecodeStatus *status);
// The best-scored cmap subtable of a TrueType program, when it is format 4: (3,1) 30, (0,3)
// and (0,4) 20, (3,10) 10, (1,0) 5, earlier records winning ties. 1 when it gave pairs.
b32 PDF_TrueTypeFindCmap(Arena *arena, Str8 program, u32 **codes, u32 **glyphs, u64 *count);
// The (code, non-zero glyph) pairs of a format 4 subtable in segment order.
u64 PDF_TrueTypeCmapFormat4(Arena *arena, const u8 *subtable, u64 length, u32 **codes, u32 **glyphs);
// Completes the font's Unicode map from its embedded TrueType cmap (simple fonts without a
// ToUnicode entry, and every Type0 font).
void PDF_FontProgramUnicode(Arena *arena, PdfDocument *doc, PdfFont *font);
