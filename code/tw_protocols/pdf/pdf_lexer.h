// The byte source over the document's loaded segments and the PDF lexer: white space,
// comments, delimiters, numbers, literal and hexadecimal strings, names and keywords.
#pragma once

#include "tw_protocols/pdf/pdf_document.h"

struct PdfLexer {
  const u8 *data;
  u64 size;
  u64 position;
};

enum PdfTokenKind : u32 {
  PdfToken_End = 0,
  PdfToken_Integer = 1,
  PdfToken_Real = 2,
  PdfToken_String = 3,
  PdfToken_Name = 4,
  PdfToken_ArrayOpen = 5,
  PdfToken_ArrayClose = 6,
  PdfToken_DictOpen = 7,
  PdfToken_DictClose = 8,
  PdfToken_Keyword = 9,
};

struct PdfToken {
  u32 kind;
  Str8 text;
  i64 integer;
  f64 real;
};

inline PdfLexer PDF_LexerMake(Str8 bytes) { return PdfLexer{bytes.str, bytes.size, 0}; }
inline b32 PDF_IsWhite(u8 c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline b32 PDF_IsDelimiter(u8 c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}';
}
inline b32 PDF_IsRegular(u8 c) { return !PDF_IsWhite(c) && !PDF_IsDelimiter(c); }
// The value of a hexadecimal digit, or -1.
inline i32 PDF_HexValue(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline b32 PDF_TokenIsKeyword(const PdfToken *t, Str8 word) {
  return t->kind == PdfToken_Keyword && t->text.size == word.size && memcmp(t->text.str, word.str, word.size) == 0;
}

// Byte source. Offsets are file offsets; the logical size is the document's file size when set.
u64 PDF_SourceFileSize(PdfDocument *doc);
i64 PDF_SourceFindSegment(PdfDocument *doc, u64 offset);
u64 PDF_SourceBytesAvailable(PdfDocument *doc, u64 offset);
b32 PDF_SourceEnsureRange(PdfDocument *doc, u64 offset, u64 length);
// A span into one segment when it holds the range, else a copy assembled on arena; empty when
// any byte of the range is unavailable.
Str8 PDF_SourceRead(Arena *arena, PdfDocument *doc, u64 offset, u64 length);

void PDF_SkipWhitespace(PdfLexer *lexer);
// The next token; strings and names are pushed on arena (at least one byte each).
PdfToken PDF_NextToken(Arena *arena, PdfLexer *lexer);
