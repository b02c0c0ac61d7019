// PDF fonts on arbitrary bytes: every object of the opened file loaded as a font and measured,
// read as Unicode and, for Type3 fonts, turned into glyph forms; and the input's bytes read
// directly as a ToUnicode CMap, an embedded CMap and a TrueType program.
#include "fuzz_driver.h"
#include "tw_protocols/pdf/pdf_font_program.h"
#include "tw_protocols/pdf/pdf_xref.h"

static void Fuzz_Fonts(Arena *arena, Str8 bytes) {
  PdfDocument *doc = PDF_DocumentFromBytes(arena, bytes, Str8Zero());
  if (!PDF_OpenDocument(doc)) return;
  PdfFont *cache = 0;
  Str8 text = Str8Skip(bytes, bytes.size > 64 ? bytes.size - 64 : 0);
  for (u64 n = 0; n < doc->xref_capacity && n < 1024; n += 1) {
    PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
    PdfFont *font = o ? PDF_LoadFont(arena, doc, o, &cache) : 0;
    if (!font) continue;
    PDF_FontTextAdvance(font, text, 12, 0.5, 1, 0.9);
    u64 at = 0;
    u32 code = 0;
    while (PDF_FontNextCode(font, text, &at, &code)) PDF_FontCodeToUnicode(font, code);
    if (font->type3) {
      for (u64 i = 0; i < text.size; i += 1) {
        PdfObject *proc = PDF_Type3CharProc(doc, font, text.str[i]);
        PdfObject *form = PDF_Type3GlyphForm(arena, doc, proc, font->font_bbox, font->resources);
        if (form) {
          PdfDecodeStatus status = {};
          PDF_DecodeStream(arena, doc, form, &status);
        }
      }
    }
  }
  PDF_WipeSecrets(doc);
}

static void Fuzz_Maps(Arena *arena, Str8 bytes) {
  PdfUnicodeMap map = {};
  PDF_ParseToUnicode(arena, bytes, &map);
  PDF_UnicodeMapIndex(&map, arena);
  PDF_UnicodeMapLookup(&map, 0x1234);
  PdfFont font = {};
  PDF_ParseCMap(arena, bytes, &font);
  u32 *codes = 0, *glyphs = 0;
  u64 count = 0;
  PDF_TrueTypeFindCmap(arena, bytes, &codes, &glyphs, &count);
  PDF_TrueTypeCmapFormat4(arena, bytes.str, bytes.size, &codes, &glyphs);
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Fuzz_Fonts(arena, bytes);
  Fuzz_Maps(arena, bytes);
}
