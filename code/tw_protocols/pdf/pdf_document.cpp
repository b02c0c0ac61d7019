/*
 * Sets up the record of an opened document and keeps its error state and secrets.
 * PDF_DocumentFromBytes fills in limits, password copy, decode budget and input, and parses
 * nothing; later stages report trouble through PDF_SetError. PDF_WipeSecrets belongs after the
 * last decryption, since it erases the key that decryption uses.
 */
#include "tw_protocols/pdf/pdf_document.h"

#include <sodium.h>

PdfLimits PDF_DefaultLimits(void) {
  PdfLimits limits = {};
  limits.max_file_bytes = MB(512);
  limits.max_objects = 4194304;
  limits.reserved0 = 65536;
  limits.max_decoded_stream_bytes = MB(32);
  limits.reserved1 = 200;
  limits.operator_budget = 524288;
  limits.max_nesting_depth = 256;
  limits.max_reference_chain = 64;
  limits.max_collection_entries = 1048576;
  return limits;
}

Str8 PDF_ErrorMessage(u32 code) {
  switch (code) {
    case PdfError_NotPdf: return Str8Lit("not a PDF (missing %PDF- header)");
    case PdfError_BadXref: return Str8Lit("bad cross-reference");
    case PdfError_BadTrailer: return Str8Lit("bad trailer");
    case PdfError_Encrypted: return Str8Lit("encrypted (bad password or unsupported handler)");
    case PdfError_Limit: return Str8Lit("decode limit exceeded");
    default: return Str8Lit("");
  }
}

PdfDocument *PDF_DocumentFromBytes(Arena *arena, Str8 bytes, Str8 password) {
  // Reads take their temporary memory from the thread's scratch arenas and pop it, so the
  // document's own arena must be neither of them.
  Arena *first_scratch = ScratchArena_Get(0, 0);
  Assert(arena != first_scratch && arena != ScratchArena_Get(&first_scratch, 1));
  PdfDocument *doc = PushStruct(arena, PdfDocument);
  doc->arena = arena;
  doc->limits = PDF_DefaultLimits();
  doc->ok = 1;
  doc->decode_budget = PDF_DOCUMENT_DECODE_BUDGET;
  doc->password = password.size ? PushStr8Copy(arena, password) : Str8Zero();
  // An input over the file limit is not copied; the open refuses it by its size alone.
  if (bytes.size > 0 && bytes.size <= doc->limits.max_file_bytes) {
    u8 *copy = PushArrayNoZero(arena, u8, bytes.size);
    MemoryCopy(copy, bytes.str, bytes.size);
    doc->segments = PushStruct(arena, PdfSegment);
    doc->segments[0] = PdfSegment{0, bytes.size, copy};
    doc->segment_count = 1;
    doc->data = Str8Make(copy, bytes.size);
  } else {
    // Empty or oversized input keeps the caller's pointer and gets no segment, so those bytes
    // remain the caller's to keep alive.
    doc->data = Str8Make(bytes.str, bytes.size);
  }
  doc->file_size = bytes.size;
  return doc;
}

// A later error, often a consequence of the first, does not replace it. If ok is already 0 but no
// code was stored, the code is still taken.
void PDF_SetError(PdfDocument *doc, u32 code) {
  if (!doc->ok && doc->error_code) return;
  doc->ok = 0;
  doc->error_code = code;
  doc->error_message = PDF_ErrorMessage(code);
}

void PDF_WipeSecrets(PdfDocument *doc) {
  sodium_memzero(doc->file_key, sizeof(doc->file_key));
  // The password is the document's own copy on its arena, so the caller's string is not touched.
  if (doc->password.size) sodium_memzero(doc->password.str, doc->password.size);
  doc->key_length = 0;
}
