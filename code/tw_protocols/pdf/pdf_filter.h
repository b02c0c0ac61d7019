// Stream filters: the filter chain of a stream (Flate, LZW, ASCIIHex, ASCII85, RunLength) with
// the PNG and TIFF predictors; image filters end the chain and hand their input back.
#pragma once

#include "tw_protocols/pdf/pdf_object.h"

struct PdfDecodeStatus {
  u32 ok;
  u32 error;
  Str8 message;
};

enum PdfFilterId : u32 {
  PdfFilter_Flate = 1,
  PdfFilter_Lzw = 2,
  PdfFilter_AsciiHex = 3,
  PdfFilter_Ascii85 = 4,
  PdfFilter_RunLength = 5,
  PdfFilter_Image = 6,
  PdfFilter_Unknown = 7,
};

// A chain of more filters than this fails with error 8.
#define PDF_MAX_FILTER_CHAIN 16

u32 PDF_FilterFromName(Str8 name);
void PDF_StreamFilterList(Arena *arena, PdfDocument *doc, PdfObject *dict, PdfObject ***filters, u64 *filter_count,
                          PdfObject ***params, u64 *param_count);
// The decoded bytes of a stream: its own data without filters, else pushed on arena. On failure
// the bytes decoded before the failing filter.
Str8 PDF_DecodeStream(Arena *arena, PdfDocument *doc, PdfObject *stream, PdfDecodeStatus *status);
// A decode for the document itself (cross-reference and object streams, font programs): its
// output is charged to the document budget; one that would pass it fails with error 10 and
// marks the budget spent, without producing more than the budget left.
Str8 PDF_DecodeDocumentStream(Arena *arena, PdfDocument *doc, PdfObject *stream, PdfDecodeStatus *status);

// The single filters; each stops its output at limit bytes (Flate fails instead).
b32 PDF_FlateDecode(Arena *arena, Str8 input, u64 limit, Str8 *out);
Str8 PDF_LzwDecode(Arena *arena, Str8 input, u64 limit, i64 early_change);
Str8 PDF_DecodeAsciiHex(Arena *arena, Str8 input, u64 limit);
Str8 PDF_DecodeAscii85(Arena *arena, Str8 input, u64 limit);
Str8 PDF_RunLengthDecode(Arena *arena, Str8 input, u64 limit);
// Undoes the predictor named by a Flate or LZW parameter dictionary; 0 (error 8) when its
// BitsPerComponent is not 1, 2, 4, 8 or 16.
b32 PDF_ApplyPredictor(Arena *arena, PdfDocument *doc, PdfObject *params, Str8 *data);
