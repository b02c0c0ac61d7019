/*
 * Finds where each object of a PDF lives and opens the document on that table. The open looks for
 * the last startxref near the end of the file, then walks the sections from newest to oldest,
 * filling doc->xref and keeping the first trailer met. A slot that already holds an entry is left
 * alone during this walk, so the order of reading decides which revision wins. When the chain
 * gives no usable section, a scan of the raw bytes rebuilds the table, and there the later
 * definition wins instead. The object caches are sized from the finished table, and authentication
 * comes before the catalog is resolved.
 */
#include "tw_protocols/pdf/pdf_xref.h"

#include <string.h>

#include "tw_protocols/pdf/pdf_crypt.h"
#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_base/byte_reader.h"

// Grows by copying into a new array on doc->arena, so pointers into the old doc->xref go stale
// after any call that may grow it.
b32 PDF_XrefReserve(PdfDocument *doc, u64 count) {
  u64 max_objects = doc->limits.max_objects;
  if (count > max_objects) return 0;
  if (count <= doc->xref_capacity) return 1;
  // Doubling keeps the copies few: a first request for 1000 entries goes 256, 512, 1024.
  u64 capacity = doc->xref_capacity ? doc->xref_capacity : 256;
  while (capacity < count) capacity *= 2;
  // The clamp cannot drop below count, which was checked against max_objects above.
  capacity = Min(capacity, max_objects);
  PdfXrefEntry *grown = PushArray(doc->arena, PdfXrefEntry, capacity);
  if (doc->xref_capacity) MemoryCopy(grown, doc->xref, doc->xref_capacity * sizeof(PdfXrefEntry));
  doc->xref = grown;
  doc->xref_capacity = capacity;
  return 1;
}

// An in-use or compressed entry has a nonzero type, so it never counts as empty, even at offset 0.
static b32 PdfXrefEmpty(const PdfXrefEntry *e) { return e->type == 0 && e->offset == 0 && e->index == 0; }

// Stores an entry unless a newer section filled the slot; numbers at or past max objects drop.
static void PdfXrefStore(PdfDocument *doc, u64 number, PdfXrefEntry entry) {
  // The limit test comes first, so number + 1 cannot wrap.
  if (number >= doc->limits.max_objects || !PDF_XrefReserve(doc, number + 1)) return;
  if (PdfXrefEmpty(&doc->xref[number])) doc->xref[number] = entry;
}

// Expects the lexer just past "xref". Reads subsections, each a "first count" pair followed by its
// entries, until "trailer". Returns 1 only once the trailer dictionary has parsed; entries stored
// before a failure stay in the table.
b32 PDF_ReadXrefTable(PdfDocument *doc, PdfLexer *lx, PdfObject **trailer_out) {
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  b32 ok = 0;
  for (;;) {
    u64 before = lx->position;
    PdfToken t = PDF_NextToken(scratch.arena, lx);
    if (PDF_TokenIsKeyword(&t, Str8Lit("trailer"))) {
      // From here tokens go to doc->arena, because the trailer outlives the scratch arena.
      PdfToken open = PDF_NextToken(doc->arena, lx);
      if (open.kind != PdfToken_DictOpen) break;
      u32 parsed = 1;
      PdfObject *trailer = PDF_ParseDict(doc->arena, lx, &doc->limits, 0, &parsed);
      if (!parsed) break;
      *trailer_out = trailer;
      ok = 1;
      break;
    }
    PdfToken count_token = PDF_NextToken(scratch.arena, lx);
    if (t.kind != PdfToken_Integer || count_token.kind != PdfToken_Integer) {
      lx->position = before;
      break;
    }
    // Bounds the loop below by max_objects, whatever count the file declares.
    if (count_token.integer < 0 || (u64)count_token.integer > doc->limits.max_objects) break;
    u64 first = (u64)t.integer;
    u64 count = (u64)count_token.integer;
    b32 short_table = 0;
    for (u64 i = 0; i < count; i += 1) {
      PDF_SkipWhitespace(lx);
      // An entry is 18 bytes without its line end: ten offset digits, a space, five generation
      // digits, a space and the type letter. "0000000017 00000 n" gives offset 17, generation 0,
      // and the letter at e[17].
      if (lx->size - lx->position < 18) {
        short_table = 1;
        break;
      }
      const u8 *e = lx->data + lx->position;
      u64 offset = 0, generation = 0;
      for (u32 k = 0; k < 10; k += 1) offset = offset * 10 + (u64)(u8)(e[k] - '0');
      for (u32 k = 11; k < 16; k += 1) generation = generation * 10 + (u64)(u8)(e[k] - '0');
      PdfXrefEntry entry = {};
      if (e[17] == 'n') {
        entry.type = 1;
        entry.offset = offset;
        // Five digits reach 99999, more than a u16 holds, so the value is reduced first.
        entry.generation = (u16)(generation % 65536);
      }
      u64 number = first + i;
      // A negative first turns into a huge u64 and the sum may wrap: with first -1, i = 1 gives 0,
      // which number >= first rejects.
      if (number >= first && number < doc->limits.max_objects) PdfXrefStore(doc, number, entry);
      lx->position += 18;
      // Line ends are skipped separately, so one-byte and two-byte endings both work.
      while (lx->position < lx->size &&
             (lx->data[lx->position] == ' ' || lx->data[lx->position] == 13 || lx->data[lx->position] == 10)) {
        lx->position += 1;
      }
    }
    if (short_table) break;
  }
  ScratchEnd(scratch);
  return ok;
}

// Reads a section stored as a stream of packed binary records. The stream object itself is handed
// back as the trailer, since its dictionary carries keys such as Root and Prev.
b32 PDF_ReadXrefStream(PdfDocument *doc, u64 offset, PdfObject **trailer_out) {
  PdfObject *stm = PDF_ReadIndirectObject(doc, offset, 0);
  if (!stm || stm->type != PdfObj_Stream) return 0;
  PdfObject *w = PDF_DictGet(doc, stm, Str8Lit("W"));
  if (!w || w->type != PdfObj_Array || w->array.count < 3) return 0;
  u64 widths[3];
  for (u32 i = 0; i < 3; i += 1) {
    PdfObject *e = w->array.items[i];
    i64 v = PDF_IsNumber(e) ? PDF_NumberI64(e) : 0;
    // Each field is at most eight bytes, so the sum cannot wrap and every field fits a u64.
    if (v < 0 || v > 8) return 0;
    widths[i] = (u64)v;
  }
  u64 entry_size = widths[0] + widths[1] + widths[2];
  // Zero-width records would never use up the data, so the loop below would have no end but count.
  if (entry_size == 0) return 0;
  PdfObject *size_obj = PDF_DictGet(doc, stm, Str8Lit("Size"));
  i64 size = PDF_IsNumber(size_obj) ? PDF_NumberI64(size_obj) : 0;
  PdfObject *index = PDF_DictGet(doc, stm, Str8Lit("Index"));
  u64 pair_count = 1;
  b32 use_index = index && index->type == PdfObj_Array && index->array.count >= 2;
  // Index holds pairs of first number and count; an odd last item is dropped by the division, so
  // five items give two pairs.
  if (use_index) pair_count = index->array.count / 2;
  // The entries are copied into the table, so the decoded bytes need not outlive the section.
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  PdfDecodeStatus status = {};
  Str8 data = PDF_DecodeDocumentStream(scratch.arena, doc, stm, &status);
  if (!status.ok) {
    ScratchEnd(scratch);
    return 0;
  }
  ByteReader reader = ByteReader_Make(data);
  for (u64 pair = 0; pair < pair_count; pair += 1) {
    // Without Index a single run covers objects 0 to Size - 1.
    i64 first = 0, count = size;
    if (use_index) {
      PdfObject *a = index->array.items[2 * pair];
      PdfObject *b = index->array.items[2 * pair + 1];
      first = PDF_IsNumber(a) ? PDF_NumberI64(a) : 0;
      count = PDF_IsNumber(b) ? PDF_NumberI64(b) : size;
    }
    for (i64 j = 0; j < count; j += 1) {
      // The data, not the declared count, is the real bound, so an oversized count stops here.
      if (ByteReader_Remaining(&reader) < entry_size) break;
      u64 fields[3];
      for (u32 f = 0; f < 3; f += 1) {
        // A type field of width 0 means type 1, while the other fields default to 0.
        u64 value = (f == 0 && widths[0] == 0) ? 1 : 0;
        if (widths[f]) {
          value = 0;
          // Big-endian fields: with widths 1, 2, 1 the bytes 01 02 10 00 give type 1, offset
          // 0x0210 = 528 and generation 0.
          for (u64 k = 0; k < widths[f]; k += 1) value = (value << 8) | ByteReader_U8(&reader);
        }
        fields[f] = value;
      }
      PdfXrefEntry entry = {};
      if (fields[0] == 1) {
        entry = PdfXrefEntry{1, fields[1], 0, (u16)fields[2]};
      } else if (fields[0] == 2) {
        // For a compressed object, offset holds the number of the containing object stream and
        // index the position inside it.
        entry = PdfXrefEntry{2, fields[1], (u32)fields[2], 0};
      }
      i64 number = 0;
      // A number that overflows or is negative is dropped after its bytes were read, so the
      // following records stay aligned.
      if (!__builtin_add_overflow(first, j, &number) && number >= 0) PdfXrefStore(doc, (u64)number, entry);
    }
  }
  ScratchEnd(scratch);
  *trailer_out = stm;
  return 1;
}

// Records the offset and returns 1 on a first visit; returns 0 for a repeat or a full list. This
// is what ends a Prev chain that loops back on itself.
static b32 PdfSectionVisit(PdfDocument *doc, u64 offset) {
  for (u32 i = 0; i < doc->visited_section_count; i += 1) {
    if (doc->visited_sections[i] == offset) return 0;
  }
  if (doc->visited_section_count >= PDF_MAX_XREF_SECTIONS) return 0;
  doc->visited_sections[doc->visited_section_count++] = offset;
  return 1;
}

// Reads one section and then the ones it links to. Its own entries are stored first, then those of
// XRefStm, then those of Prev, and PdfXrefStore keeps the first, so this order must not change.
b32 PDF_ReadXrefSection(PdfDocument *doc, u64 offset, u32 depth, PdfObject **trailer_slot) {
  u64 file_size = PDF_SourceFileSize(doc);
  if (depth > doc->limits.max_reference_chain || offset >= file_size || PDF_SourceBytesAvailable(doc, offset) == 0) {
    return 0;
  }
  if (!PdfSectionVisit(doc, offset)) return 0;
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  // A classic table is parsed from this window alone, so its trailer must lie within 262144 bytes
  // of the offset. A stream section is read again by offset instead.
  u64 window = Min(file_size - offset, (u64)262144);
  Str8 bytes = PDF_SourceRead(scratch.arena, doc, offset, window);
  PdfObject *trailer = 0;
  b32 ok = 0;
  if (bytes.size) {
    PdfLexer lx = PDF_LexerMake(bytes);
    PdfToken t = PDF_NextToken(scratch.arena, &lx);
    ok = PDF_TokenIsKeyword(&t, Str8Lit("xref")) ? PDF_ReadXrefTable(doc, &lx, &trailer)
                                                 : PDF_ReadXrefStream(doc, offset, &trailer);
  }
  ScratchEnd(scratch);
  if (!ok || !trailer) return 0;
  // The newest section fills the slot; older trailers leave it alone.
  if (trailer_slot && !*trailer_slot) *trailer_slot = trailer;
  PdfObject *xrefstm = PDF_DictGet(doc, trailer, Str8Lit("XRefStm"));
  if (PDF_IsNumber(xrefstm) && PDF_NumberI64(xrefstm) > 0) {
    // The linked stream adds entries only: its dictionary goes to a local slot, and its failure
    // does not fail this section.
    PdfObject *own = 0;
    PDF_ReadXrefSection(doc, (u64)PDF_NumberI64(xrefstm), depth + 1, &own);
  }
  PdfObject *prev = PDF_DictGet(doc, trailer, Str8Lit("Prev"));
  if (prev && !PDF_IsNumber(prev)) return 1;
  if (PDF_IsNumber(prev) && PDF_NumberI64(prev) > 0) {
    // The result is ignored, so a broken older section still leaves the newer entries in use.
    PDF_ReadXrefSection(doc, (u64)PDF_NumberI64(prev), depth + 1, trailer_slot);
  }
  return 1;
}

// Rebuilds the table by finding " obj" and reading the two numbers before it backwards. For "12 0
// obj" at offset 100 the marker is at 104, the generation at 103 and the number at 100 to 101,
// giving object 12 at offset 100. A trailer is then searched for, or made from the catalog.
b32 PDF_RecoverXref(PdfDocument *doc, PdfObject **trailer_out) {
  Str8 data = doc->data;
  b32 found = 0;
  u64 at = 0;
  for (;;) {
    // A plain scan: one pass over the data, whatever the number of markers.
    u64 space = at;
    while (space + 4 <= data.size && !(data.str[space] == ' ' && data.str[space + 1] == 'o' &&
                                       data.str[space + 2] == 'b' && data.str[space + 3] == 'j')) {
      space += 1;
    }
    if (space + 4 > data.size) break;
    // Moves past the marker before any continue, so each round makes progress.
    at = space + 4;
    i64 i = (i64)space - 1;
    while (i >= 0 && data.str[i] == ' ') i -= 1;
    i64 gen_end = i;
    while (i >= 0 && data.str[i] >= '0' && data.str[i] <= '9') i -= 1;
    i64 gen_start = i + 1;
    if (gen_start > gen_end) continue;
    while (i >= 0 && data.str[i] == ' ') i -= 1;
    i64 num_end = i;
    while (i >= 0 && data.str[i] >= '0' && data.str[i] <= '9') i -= 1;
    i64 num_start = i + 1;
    if (num_start > num_end) continue;
    u64 number = 0, generation = 0;
    b32 too_big = 0;
    for (i64 k = num_start; k <= num_end; k += 1) {
      number = number * 10 + (data.str[k] - '0');
      // Stopping at the limit keeps a long run of digits from overflowing number.
      if (number >= doc->limits.max_objects) too_big = 1;
      if (too_big) break;
    }
    for (i64 k = gen_start; k <= gen_end; k += 1) generation = (generation * 10 + (data.str[k] - '0')) % 65536;
    found = 1;
    if (too_big || !PDF_XrefReserve(doc, number + 1)) continue;
    // Written directly rather than through PdfXrefStore, so a later definition in the file
    // replaces an earlier one.
    doc->xref[number] = PdfXrefEntry{1, (u64)num_start, 0, (u16)generation};
  }
  if (!found) return 0;

  const u8 *last_trailer = 0;
  // i is one past the candidate position, which lets an unsigned counter stop at 0. For 100 bytes
  // the first candidate is 93, the last place where seven letters fit.
  for (u64 i = data.size >= 7 ? data.size - 7 + 1 : 0; i > 0; i -= 1) {
    if (Bytes_MatchLit(data, i - 1, "trailer")) {
      last_trailer = data.str + i - 1;
      break;
    }
  }
  if (last_trailer) {
    PdfLexer lx = PDF_LexerMake(data);
    lx.position = (u64)(last_trailer - data.str) + 7;
    PdfToken t = PDF_NextToken(doc->arena, &lx);
    if (t.kind == PdfToken_DictOpen) {
      u32 ok = 1;
      PdfObject *trailer = PDF_ParseDict(doc->arena, &lx, &doc->limits, 0, &ok);
      if (ok && PDF_DictGetRaw(trailer, Str8Lit("Root"))) {
        *trailer_out = trailer;
        return 1;
      }
    }
  }
  // No trailer with a Root was found, so look through the plain objects for a catalog and build a
  // trailer that points to it.
  for (u64 n = 0; n < doc->xref_capacity; n += 1) {
    if (doc->xref[n].type != 1) continue;
    PdfObject *obj = PDF_GetObject(doc, (u32)n, doc->xref[n].generation);
    if (PDF_IsDictLike(obj) && PDF_IsName(PDF_DictGetRaw(obj, Str8Lit("Type")), Str8Lit("Catalog"))) {
      PdfObject *trailer = PDF_NewObject(doc->arena, PdfObj_Dict);
      PdfObject *root = PDF_NewObject(doc->arena, PdfObj_Ref);
      root->ref.number = (u32)n;
      root->ref.generation = doc->xref[n].generation;
      PDF_DictAppend(doc->arena, trailer, Str8Lit("Root"), root);
      *trailer_out = trailer;
      return 1;
    }
  }
  return 0;
}

// Needs data, limits, arena and password set by the caller. Each failure records an error code
// before returning 0.
b32 PDF_OpenDocument(PdfDocument *doc) {
  doc->ok = 1;
  Str8 data = doc->data;
  if (data.size == 0) {
    PDF_SetError(doc, PdfError_NotPdf);
    return 0;
  }
  if (data.size > doc->limits.max_file_bytes) {
    PDF_SetError(doc, PdfError_Limit);
    return 0;
  }
  // The header may follow other bytes, as long as it starts and ends within the first 1024.
  if (!memmem(data.str, Min(data.size, (u64)1024), "%PDF-", 5)) {
    PDF_SetError(doc, PdfError_NotPdf);
    return 0;
  }
  // Objects are already read while the table is still growing, so the caches stay off, with zero
  // slots, until its size is final.
  doc->object_cache = 0;
  doc->objstm_cache = 0;
  doc->objstm_index = 0;
  doc->cache_slots = 0;
  doc->read_depth = 0;
  doc->visited_section_count = 0;
  // Grows with the file: 2 MB gives 17 MB.
  doc->extent_scan_budget = 8 * PDF_SourceFileSize(doc) + MB(1);

  b32 chain_ok = 0;
  {
    u64 file_size = PDF_SourceFileSize(doc);
    u64 tail_size = Min(file_size, (u64)2048);
    TempArena scratch = ScratchBegin(&doc->arena, 1);
    Str8 tail = PDF_SourceRead(scratch.arena, doc, file_size - tail_size, tail_size);
    const u8 *last = 0;
    // Keeps the last match, because an incremental update appends a newer startxref after the old
    // one.
    for (u64 from = 0; tail.size && from < tail.size;) {
      const u8 *hit = (const u8 *)memmem(tail.str + from, tail.size - from, "startxref", 9);
      if (!hit) break;
      last = hit;
      from = (u64)(hit - tail.str) + 1;
    }
    if (last) {
      PdfLexer lx = PDF_LexerMake(tail);
      lx.position = (u64)(last - tail.str) + 9;
      PdfToken t = PDF_NextToken(scratch.arena, &lx);
      if (t.kind == PdfToken_Integer && t.integer >= 0) {
        chain_ok = PDF_ReadXrefSection(doc, (u64)t.integer, 0, &doc->trailer);
      }
    }
    ScratchEnd(scratch);
  }
  // Sections past the document budget leave a table that cannot be trusted, and a scan for
  // objects would only decode more.
  if (doc->budget_spent) {
    PDF_SetError(doc, PdfError_Limit);
    return 0;
  }
  // Also reached when the tail has no startxref or no valid offset after it.
  if (!chain_ok) {
    doc->trailer = 0;
    if (!PDF_RecoverXref(doc, &doc->trailer)) {
      PDF_SetError(doc, PdfError_BadXref);
      return 0;
    }
  }
  // The caches have one slot per table entry, so they are allocated only after the last growth of
  // the table.
  if (doc->xref_capacity > 0) {
    doc->object_cache = PushArray(doc->arena, PdfObject *, doc->xref_capacity);
    doc->objstm_cache = PushArray(doc->arena, Str8, doc->xref_capacity);
    doc->cache_slots = doc->xref_capacity;
  }
  if (!doc->trailer) {
    PDF_SetError(doc, PdfError_BadTrailer);
    return 0;
  }
  // Must come before Root is resolved, so that the key is ready when objects are read.
  if (PDF_DictGetRaw(doc->trailer, Str8Lit("Encrypt"))) {
    doc->encrypted = 1;
    if (!PDF_AuthenticateStandard(doc, doc->password)) {
      PDF_SetError(doc, PdfError_Encrypted);
      return 0;
    }
  }
  PdfObject *root = PDF_DictGet(doc, doc->trailer, Str8Lit("Root"));
  if (!root || root->type != PdfObj_Dict) {
    PDF_SetError(doc, PdfError_BadTrailer);
    return 0;
  }
  doc->catalog = root;
  return 1;
}
