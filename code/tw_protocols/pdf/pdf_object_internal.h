// Shared between the object reader, the filters and the security handler; not for other users.
#pragma once

#include "tw_protocols/pdf/pdf_object.h"

// Marks an object number as being read; 0 when it is already being read (a cycle) or the
// nesting of reads is at its cap.
b32 PDF_ReadEnter(PdfDocument *doc, u32 number);
void PDF_ReadLeave(PdfDocument *doc);
// Decrypts a freshly read object in place (nothing when the document is not encrypted).
void PDF_DecryptObjectHook(PdfDocument *doc, PdfObject *obj, u32 number, u16 generation);
