// The PDF reader on arbitrary bytes: open, resolve every object and decode every stream.
#include "fuzz_driver.h"

#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_xref.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  PdfDocument *doc = PDF_DocumentFromBytes(arena, bytes, Str8Zero());
  if (!PDF_OpenDocument(doc)) return;
  for (u64 n = 0; n < doc->xref_capacity && n < 4096; n += 1) {
    PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
    if (o && o->type == PdfObj_Stream) PDF_DecodeStream(arena, doc, o, 0);
  }
  PDF_WipeSecrets(doc);
}
