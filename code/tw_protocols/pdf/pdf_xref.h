// Cross-reference reading: the startxref chain of classic tables and cross-reference streams
// with their XRefStm and Prev links, the recovery scan for "obj" markers, and the document open.
#pragma once

#include "tw_protocols/pdf/pdf_object.h"

b32 PDF_OpenDocument(PdfDocument *doc);
b32 PDF_ReadXrefSection(PdfDocument *doc, u64 offset, u32 depth, PdfObject **trailer_slot);
b32 PDF_ReadXrefTable(PdfDocument *doc, PdfLexer *lexer, PdfObject **trailer_out);
b32 PDF_ReadXrefStream(PdfDocument *doc, u64 offset, PdfObject **trailer_out);
b32 PDF_RecoverXref(PdfDocument *doc, PdfObject **trailer_out);
// Room for entries 0 to count - 1 (never beyond max objects); 0 when count is above it.
b32 PDF_XrefReserve(PdfDocument *doc, u64 count);
