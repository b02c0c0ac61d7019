/*
 * Builds object trees from tokens and finds indirect objects by number. PDF_GetObject answers from
 * doc->object_cache or lets the xref entry choose between a read at a file offset and a read out
 * of an object stream. Either read may resolve further references and so come back into
 * PDF_GetObject; doc->read_stack lists the numbers being read and turns a cycle into a null
 * result. Objects read this way live on doc->arena, and failures are remembered as well as
 * results, so that repeated lookups do not repeat the work.
 */
#include "tw_protocols/pdf/pdf_object.h"

#include <string.h>

#include "tw_base/cmdline.h"
#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_object_internal.h"

// Sets only the type; the dictionary code counts on the other fields starting at zero.
PdfObject *PDF_NewObject(Arena *arena, u32 type) {
  PdfObject *o = PushStruct(arena, PdfObject);
  o->type = type;
  return o;
}

// Reals are cut toward zero, so -2.7 gives -2. NaN gives 0, and values near or past the i64 range
// are clamped first, because casting an out-of-range f64 is undefined. Null and non-numbers give
// 0.
i64 PDF_NumberI64(PdfObject *o) {
  if (!o) return 0;
  if (o->type == PdfObj_Integer) return o->integer;
  if (o->type == PdfObj_Real) {
    f64 v = o->real;
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return I64Max;
    if (v <= -9.2e18) return -I64Max;
    return (i64)v;
  }
  return 0;
}

f64 PDF_NumberF64(PdfObject *o) {
  if (!o) return 0;
  if (o->type == PdfObj_Integer) return (f64)o->integer;
  if (o->type == PdfObj_Real) return o->real;
  return 0;
}

b32 PDF_IsName(PdfObject *o, Str8 name) {
  return o && o->type == PdfObj_Name && o->str.length == name.size && memcmp(o->str.bytes, name.str, name.size) == 0;
}

// Adds at the tail, so entries keep their file order. The key bytes are not copied and must live
// as long as the dictionary. Duplicate keys are all kept, and PDF_DictGetRaw finds the first.
void PDF_DictAppend(Arena *arena, PdfObject *dict, Str8 key, PdfObject *value) {
  PdfDictEntry *e = PushStruct(arena, PdfDictEntry);
  e->key = key.str;
  e->key_length = key.size;
  e->value = value;
  if (dict->dict.last) {
    dict->dict.last->next = e;
  } else {
    dict->dict.first = e;
  }
  dict->dict.last = e;
  dict->dict.count += 1;
}

// --- Parser ---

static b32 PDF_IsDigit(u8 c) { return c >= '0' && c <= '9'; }

// After an integer: 1 when "n R" follows for certain (the generation's digits in *generation,
// the position past R in *after), 0 when it certainly does not, -1 when only the full tokens can
// tell (a sign or a dot starts the next token). Looks at bytes only, so a long run of numbers is
// not lexed three times over.
static i32 PDF_ReferenceFollows(const PdfLexer *lexer, Str8 *generation, u64 *after) {
  // Works on a copy, so the caller's lexer does not move whatever the answer is.
  PdfLexer l = *lexer;
  PDF_SkipWhitespace(&l);
  if (l.position >= l.size) return 0;
  u8 c = l.data[l.position];
  if (c == '+' || c == '-' || c == '.') return -1;
  if (!PDF_IsDigit(c)) return 0;
  u64 start = l.position;
  while (l.position < l.size && PDF_IsDigit(l.data[l.position])) l.position += 1;
  if (l.position < l.size && l.data[l.position] == '.') return 0;  // a real
  *generation = Str8Make(l.data + start, l.position - start);
  PDF_SkipWhitespace(&l);
  if (l.position >= l.size || l.data[l.position] != 'R') return 0;
  // The keyword is R alone when no regular byte follows it.
  *after = l.position + 1;
  // "1 0 R]" is a reference, but in "1 0 RG" the R only begins a longer keyword.
  return l.position + 1 >= l.size || !PDF_IsRegular(l.data[l.position + 1]);
}

// The caller has already read first, and lexer stands just past it. *ok is written only on
// failure, so it must be set to 1 before the call. A broken array or dictionary may come back as a
// partial node with *ok at 0, so the pointer alone does not tell success.
PdfObject *PDF_ParseObject(Arena *arena, PdfLexer *lexer, const PdfLimits *limits, u32 depth, PdfToken first,
                           u32 *ok) {
  if (depth > limits->max_nesting_depth || first.kind == PdfToken_End || first.kind == PdfToken_ArrayClose ||
      first.kind == PdfToken_DictClose) {
    *ok = 0;
    return 0;
  }
  switch (first.kind) {
    case PdfToken_Integer: {
      Str8 generation = {};
      u64 after = 0;
      i32 follows = PDF_ReferenceFollows(lexer, &generation, &after);
      if (follows == 0) {
        PdfObject *o = PDF_NewObject(arena, PdfObj_Integer);
        o->integer = first.integer;
        return o;
      }
      if (follows == 1) {
        PdfObject *r = PDF_NewObject(arena, PdfObj_Ref);
        r->ref.number = (u32)first.integer;
        r->ref.generation = (u16)S64FromStr8(generation, 10);
        // The look-ahead ran on a copy, so the lexer still has to be moved past the R.
        lexer->position = after;
        return r;
      }
      // Reached when a sign or dot follows, as in "5 +0 R", which is still a reference, or "5 -2",
      // which is two numbers.
      u64 after_first = lexer->position;
      // The look-ahead tokens are read again when they are not "n R", so any string or name
      // among them goes to a scratch arena.
      TempArena scratch = ScratchBegin(&arena, 1);
      PdfToken second = PDF_NextToken(scratch.arena, lexer);
      b32 is_ref = 0;
      if (second.kind == PdfToken_Integer) {
        PdfToken third = PDF_NextToken(scratch.arena, lexer);
        is_ref = PDF_TokenIsKeyword(&third, Str8Lit("R"));
      }
      ScratchEnd(scratch);
      if (is_ref) {
        PdfObject *r = PDF_NewObject(arena, PdfObj_Ref);
        r->ref.number = (u32)first.integer;
        r->ref.generation = (u16)second.integer;
        return r;
      }
      // Goes back to just after the first integer, so that the tokens looked at are read again as
      // objects of their own. In "[1 -2 3]" the -2 becomes the next element.
      lexer->position = after_first;
      PdfObject *o = PDF_NewObject(arena, PdfObj_Integer);
      o->integer = first.integer;
      return o;
    }
    case PdfToken_Real: {
      PdfObject *o = PDF_NewObject(arena, PdfObj_Real);
      o->real = first.real;
      return o;
    }
    case PdfToken_String:
    case PdfToken_Name: {
      PdfObject *o = PDF_NewObject(arena, first.kind == PdfToken_String ? PdfObj_String : PdfObj_Name);
      // Shares the token's bytes, so the token must have been read on an arena that lives as long
      // as the object.
      o->str.bytes = first.text.str;
      o->str.length = first.text.size;
      return o;
    }
    case PdfToken_ArrayOpen: return PDF_ParseArray(arena, lexer, limits, depth, ok);
    case PdfToken_DictOpen: return PDF_ParseDict(arena, lexer, limits, depth, ok);
    case PdfToken_Keyword: {
      if (PDF_TokenIsKeyword(&first, Str8Lit("true")) || PDF_TokenIsKeyword(&first, Str8Lit("false"))) {
        PdfObject *o = PDF_NewObject(arena, PdfObj_Boolean);
        // The text is known to be "true" or "false" here, so its length tells them apart.
        o->boolean = first.text.size == 4;
        return o;
      }
      if (PDF_TokenIsKeyword(&first, Str8Lit("null"))) return PDF_NewObject(arena, PdfObj_Null);
      break;
    }
    default: break;
  }
  *ok = 0;
  return 0;
}

PdfObject *PDF_ParseArray(Arena *arena, PdfLexer *lexer, const PdfLimits *limits, u32 depth, u32 *ok) {
  PdfObject *node = PDF_NewObject(arena, PdfObj_Array);
  // The element count is not known ahead, so the pointers gather on scratch and are copied once at
  // their final size. The elements themselves go straight to arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 capacity = 8, count = 0;
  PdfObject **items = PushArrayNoZero(scratch.arena, PdfObject *, capacity);
  b32 closed = 0;
  PdfToken t = PDF_NextToken(arena, lexer);
  if (t.kind == PdfToken_ArrayClose) {
    closed = 1;
  } else {
    // The closing bracket is looked for right after each element, so an array of exactly
    // max_collection_entries still closes. One more element ends the loop with closed at 0.
    while (t.kind != PdfToken_End && count < limits->max_collection_entries) {
      u32 element_ok = 1;
      PdfObject *element = PDF_ParseObject(arena, lexer, limits, depth + 1, t, &element_ok);
      if (!element_ok || !element) break;
      if (count == capacity) {
        PdfObject **grown = PushArrayNoZero(scratch.arena, PdfObject *, capacity * 2);
        MemoryCopy(grown, items, capacity * sizeof(*items));
        items = grown;
        capacity *= 2;
      }
      items[count++] = element;
      t = PDF_NextToken(arena, lexer);
      if (t.kind == PdfToken_ArrayClose) {
        closed = 1;
        break;
      }
    }
  }
  // Covers a failed element, the entry limit and the end of input alike. The elements read so far
  // are still returned in the node.
  if (!closed) *ok = 0;
  node->array.items = PushArrayNoZero(arena, PdfObject *, Max(count, 1));
  MemoryCopy(node->array.items, items, count * sizeof(*items));
  node->array.count = count;
  ScratchEnd(scratch);
  return node;
}

// Called just past "<<". Each round takes a name and a value; a key that is not a name ends the
// loop unclosed and clears *ok.
PdfObject *PDF_ParseDict(Arena *arena, PdfLexer *lexer, const PdfLimits *limits, u32 depth, u32 *ok) {
  PdfObject *node = PDF_NewObject(arena, PdfObj_Dict);
  PdfToken t = PDF_NextToken(arena, lexer);
  if (t.kind == PdfToken_DictClose) return node;
  b32 closed = 0;
  while (t.kind == PdfToken_Name) {
    if (node->dict.count >= limits->max_collection_entries) break;
    Str8 key = t.text;
    PdfToken v = PDF_NextToken(arena, lexer);
    // A key with no value, as in "/Key >>", makes the dictionary fail.
    if (v.kind == PdfToken_End || v.kind == PdfToken_DictClose) break;
    u32 value_ok = 1;
    PdfObject *value = PDF_ParseObject(arena, lexer, limits, depth + 1, v, &value_ok);
    if (!value_ok || !value) break;
    PDF_DictAppend(arena, node, key, value);
    t = PDF_NextToken(arena, lexer);
    if (t.kind == PdfToken_DictClose) {
      closed = 1;
      break;
    }
  }
  if (!closed) *ok = 0;
  return node;
}

// --- Dictionary access ---

PdfObject *PDF_DictGetRaw(PdfObject *dict, Str8 key) {
  if (!PDF_IsDictLike(dict)) return 0;
  // The search is bounded, so a key beyond the first PDF_DICT_LOOKUP_MAX entries is reported as
  // absent. The value returned may still be a reference; PDF_DictGet resolves it.
  u64 examined = 0;
  for (PdfDictEntry *e = dict->dict.first; e && examined < PDF_DICT_LOOKUP_MAX; e = e->next, examined += 1) {
    if (e->key_length == key.size && memcmp(e->key, key.str, key.size) == 0) return e->value;
  }
  return 0;
}

PdfObject *PDF_DictGet(PdfDocument *doc, PdfObject *dict, Str8 key) {
  PdfObject *raw = PDF_DictGetRaw(dict, key);
  return raw ? PDF_ResolveObject(doc, raw) : 0;
}

// --- Reads under way ---

b32 PDF_ReadEnter(PdfDocument *doc, u32 number) {
  // Refuses a number that is already being read, which breaks cycles, and a nesting that would
  // overrun the stack. Each successful call needs one PDF_ReadLeave.
  if (doc->read_depth >= PDF_MAX_READ_DEPTH) return 0;
  for (u32 i = 0; i < doc->read_depth; i += 1) {
    if (doc->read_stack[i] == number) return 0;
  }
  doc->read_stack[doc->read_depth++] = number;
  return 1;
}

// Pops the top entry whichever number it is, so it must not be called after a PDF_ReadEnter that
// returned 0.
void PDF_ReadLeave(PdfDocument *doc) {
  Assert(doc->read_depth > 0);
  doc->read_depth -= 1;
}

// --- Indirect objects ---

static u64 PdfFind(Str8 hay, u64 from, Str8 needle) {
  // Not found is reported as hay.size, never as a valid index, so callers compare the result with
  // the size.
  if (from > hay.size) return hay.size;
  const void *p = memmem(hay.str + from, hay.size - from, needle.str, needle.size);
  return p ? (u64)((const u8 *)p - hay.str) : hay.size;
}

// Measures the bytes from offset through the first "endobj" after an " obj", or 0 when that cannot
// be told. For "5 0 obj 7 endobj" the hits are at 3 and 10, and the extent is 16. The window
// starts at 16384 bytes and doubles up to 8388608, so small objects need only a small read.
u64 PDF_ObjectExtent(PdfDocument *doc, Arena *scratch, u64 offset) {
  u64 file_size = PDF_SourceFileSize(doc);
  if (offset >= file_size) return 0;
  u64 cap = Min(file_size - offset, (u64)8388608);
  u64 window = Min(cap, (u64)16384);
  u64 previous = 0;
  for (;;) {
    window = Min(window, PDF_SourceBytesAvailable(doc, offset));
    // No more bytes are loaded than the last round had, so another search would find nothing new.
    if (window == 0 || window <= previous) return 0;
    Str8 bytes = PDF_SourceRead(scratch, doc, offset, window);
    if (!bytes.size) return 0;
    u64 obj_at = PdfFind(bytes, 0, Str8Lit(" obj"));
    u64 end_at = obj_at < bytes.size ? PdfFind(bytes, obj_at, Str8Lit("endobj")) : bytes.size;
    // The scan work counted against the document: up to the hit, or the whole window.
    u64 scanned = end_at < bytes.size ? end_at + 6 : window;
    // The budget is shared by the whole document. Once it is zero each later call returns 0 here,
    // and PDF_ReadIndirectObject falls back to its fixed window.
    if (doc->extent_scan_budget < scanned) {
      doc->extent_scan_budget = 0;
      return 0;
    }
    doc->extent_scan_budget -= scanned;
    if (obj_at >= bytes.size) return 0;
    if (end_at < bytes.size) return end_at + 6;
    if (window == cap) return 0;
    previous = window;
    window = Min(cap, window * 2);
  }
}

PdfObject *PDF_ReadIndirectObject(PdfDocument *doc, u64 offset, u32 *number_out) {
  u64 file_size = PDF_SourceFileSize(doc);
  if (offset >= file_size || PDF_SourceBytesAvailable(doc, offset) == 0) return 0;
  // The raw bytes and header tokens live on scratch, while the object is parsed onto doc->arena
  // because it outlives this call.
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  PdfObject *result = 0;
  b32 entered = 0;
  do {
    u64 window = PDF_ObjectExtent(doc, scratch.arena, offset);
    // With no extent, up to 65536 bytes are tried instead, and that whole window must be loaded.
    if (window == 0) window = Min((u64)65536, file_size - offset);
    if (!PDF_SourceEnsureRange(doc, offset, window)) break;
    Str8 bytes = PDF_SourceRead(scratch.arena, doc, offset, window);
    if (!bytes.size) break;
    PdfLexer lx = PDF_LexerMake(bytes);
    PdfToken t1 = PDF_NextToken(scratch.arena, &lx);
    PdfToken t2 = PDF_NextToken(scratch.arena, &lx);
    PdfToken t3 = PDF_NextToken(scratch.arena, &lx);
    if (t1.kind != PdfToken_Integer || t2.kind != PdfToken_Integer || !PDF_TokenIsKeyword(&t3, Str8Lit("obj"))) {
      break;
    }
    u32 number = (u32)t1.integer;
    u16 generation = (u16)t2.integer;
    // Set before the body is parsed, so the caller may get a number even when the result is null.
    if (number_out) *number_out = number;
    // A read asked for by number has entered already; any other number in progress is a cycle.
    if (!(doc->read_depth > 0 && doc->read_stack[doc->read_depth - 1] == number)) {
      if (!PDF_ReadEnter(doc, number)) break;
      entered = 1;
    }
    u32 ok = 1;
    PdfObject *obj = PDF_ParseObject(doc->arena, &lx, &doc->limits, 0, PDF_NextToken(doc->arena, &lx), &ok);
    if (!ok || !obj) break;
    PdfToken after = PDF_NextToken(scratch.arena, &lx);
    if (PDF_TokenIsKeyword(&after, Str8Lit("stream")) && obj->type == PdfObj_Dict) {
      u64 data_start = lx.position;
      // Skips one line end after the keyword, be it CR, LF or CR LF; further bytes belong to the
      // data.
      if (data_start < bytes.size && bytes.str[data_start] == 13) data_start += 1;
      if (data_start < bytes.size && bytes.str[data_start] == 10) data_start += 1;
      u64 data_end = 0;
      // Length may be a reference, which starts a nested read while this object is still on the
      // read stack. A Length that refers back to this object resolves to null instead of
      // recursing.
      PdfObject *length = PDF_ResolveObject(doc, PDF_DictGetRaw(obj, Str8Lit("Length")));
      if (PDF_IsNumber(length) && PDF_NumberI64(length) >= 0) {
        u64 n = (u64)PDF_NumberI64(length);
        // Bounding n by the file size keeps the sum below from wrapping.
        if (n > file_size) break;
        data_end = data_start + n;
        if (data_end > bytes.size) {
          // The data runs past the window, so a wider range is read from the same offset, which
          // keeps data_start and data_end valid. With data_end at 100060, wide is 100124, or less
          // near the end of the file. A wide below data_end means the file is too short.
          u64 wide = Min(data_end + 64, file_size - offset);
          if (wide < data_end || !PDF_SourceEnsureRange(doc, offset, wide)) break;
          bytes = PDF_SourceRead(scratch.arena, doc, offset, wide);
          if (bytes.size < data_end) break;
        }
      } else {
        // Without a usable Length the data ends at the first "endstream". One line end before it
        // is trimmed, LF before CR, so that CR LF goes as a pair.
        u64 at = PdfFind(bytes, data_start, Str8Lit("endstream"));
        if (at >= bytes.size) break;
        data_end = at;
        if (data_end > data_start && bytes.str[data_end - 1] == 10) data_end -= 1;
        if (data_end > data_start && bytes.str[data_end - 1] == 13) data_end -= 1;
      }
      // The type changes only once the data's bounds are known; the breaks above leave result
      // null.
      obj->type = PdfObj_Stream;
      if (data_end > data_start) {
        u64 n = data_end - data_start;
        // The bytes may sit on scratch or in a segment, so the object gets its own copy. An empty
        // stream gets no buffer.
        obj->dict.data = PushArrayNoZero(doc->arena, u8, n);
        MemoryCopy(obj->dict.data, bytes.str + data_start, n);
        obj->dict.data_length = n;
      }
    }
    // Runs after the stream data is attached and gets the number and generation from the object's
    // own header.
    PDF_DecryptObjectHook(doc, obj, number, generation);
    result = obj;
  } while (0);
  // Leaves only what this call entered; otherwise it would pop the entry of PDF_GetObject, which
  // pops its own.
  if (entered) PDF_ReadLeave(doc);
  ScratchEnd(scratch);
  return result;
}

// Objects are found by number alone; the generation plays no part. Null stands for a number out of
// range, an entry of another type, a cycle or a failed read.
PdfObject *PDF_GetObject(PdfDocument *doc, u32 number, u16 generation) {
  (void)generation;
  if (number >= doc->xref_capacity) return 0;
  b32 cached = doc->object_cache && number < doc->cache_slots;
  if (cached && doc->object_cache[number]) return doc->object_cache[number];
  // A read that failed leaves its partial tree on the document arena; reading it again at every
  // use would pile up as many trees as there are uses.
  if (cached && doc->object_failed && doc->object_failed[number]) return 0;
  PdfXrefEntry entry = doc->xref[number];
  if (entry.type != 1 && entry.type != 2) return 0;
  // Only an outermost read is final: a nested one may have failed for its depth or a cycle.
  b32 outermost = doc->read_depth == 0;
  // The depth had to be tested before this call, because entering raises read_depth.
  if (!PDF_ReadEnter(doc, number)) return 0;
  PdfObject *obj = 0;
  // For type 1, entry.offset is a place in the file. For type 2 it is the number of the object
  // stream, and entry.index is the object's place in that stream.
  if (entry.type == 1) {
    obj = PDF_ReadIndirectObject(doc, entry.offset, 0);
  } else if (entry.offset <= U32Max) {
    obj = PDF_LoadObjectFromStream(doc, (u32)entry.offset, entry.index);
  }
  PDF_ReadLeave(doc);
  // Stored only after the read has ended, so a nested request for the same number meets the read
  // stack rather than a half-built object.
  if (obj && cached) doc->object_cache[number] = obj;
  if (!obj && cached && outermost) {
    if (!doc->object_failed) doc->object_failed = PushArray(doc->arena, u8, doc->cache_slots);
    doc->object_failed[number] = 1;
  }
  return obj;
}

PdfObject *PDF_ResolveObject(PdfDocument *doc, PdfObject *object) {
  u32 steps = 0;
  while (object && object->type == PdfObj_Ref) {
    // Two objects that are bare references to each other are read one after the other, not nested,
    // so the read stack does not stop them; this count does. With a limit of 2, three lookups are
    // made before giving up.
    if (steps > doc->limits.max_reference_chain) return 0;
    object = PDF_GetObject(doc, object->ref.number, object->ref.generation);
    steps += 1;
  }
  return object;
}

PdfObject *PDF_FollowReferences(PdfDocument *doc, PdfObject *object) { return PDF_ResolveObject(doc, object); }

// The header's pair table of an object stream, read once per stream.
static PdfObjStmIndex *PdfObjStmHeader(PdfDocument *doc, u32 stream_number, Str8 data, i64 n) {
  b32 cached = doc->object_cache && stream_number < doc->cache_slots;
  if (cached && !doc->objstm_index) doc->objstm_index = PushArray(doc->arena, PdfObjStmIndex *, doc->cache_slots);
  PdfObjStmIndex *slot = cached ? doc->objstm_index[stream_number] : 0;
  // State 1 means the table is ready and 2 that it failed; a failed one is not tried again.
  if (slot) return slot->state == 1 ? slot : 0;
  slot = PushStruct(doc->arena, PdfObjStmIndex);
  // Marked as failed and recorded up front, so each early return below leaves the failure behind
  // without further work.
  slot->state = 2;
  if (cached) doc->objstm_index[stream_number] = slot;
  // Every pair takes at least four bytes ("0 0 "), so a longer header cannot be complete.
  if ((u64)n > data.size / 4 + 1) return 0;
  u64 *offsets = PushArrayNoZero(doc->arena, u64, (u64)n);
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  PdfLexer lx = PDF_LexerMake(data);
  b32 good = 1;
  for (i64 i = 0; i < n && good; i += 1) {
    PdfToken a = PDF_NextToken(scratch.arena, &lx);
    PdfToken b = PDF_NextToken(scratch.arena, &lx);
    // The object number in each pair is checked for its kind but not kept, since lookups go by
    // index. A header "11 0 12 5" gives the offsets 0 and 5.
    good = a.kind == PdfToken_Integer && b.kind == PdfToken_Integer;
    offsets[i] = (u64)b.integer;
  }
  ScratchEnd(scratch);
  if (!good) return 0;
  slot->offsets = offsets;
  slot->count = (u64)n;
  slot->state = 1;
  return slot;
}

PdfObject *PDF_LoadObjectFromStream(PdfDocument *doc, u32 stream_number, u32 index) {
  // The stream itself must be a type 1 entry, so an object stream inside another is refused and
  // this path cannot nest through containers.
  if (stream_number >= doc->xref_capacity || doc->xref[stream_number].type != 1) return 0;
  PdfObject *stm = PDF_GetObject(doc, stream_number, 0);
  if (!stm || stm->type != PdfObj_Stream) return 0;
  PdfObject *n_obj = PDF_FollowReferences(doc, PDF_DictGetRaw(stm, Str8Lit("N")));
  PdfObject *first_obj = PDF_FollowReferences(doc, PDF_DictGetRaw(stm, Str8Lit("First")));
  i64 n = PDF_IsNumber(n_obj) ? PDF_NumberI64(n_obj) : 0;
  i64 first = PDF_IsNumber(first_obj) ? PDF_NumberI64(first_obj) : 0;
  if (n < 1 || (i64)index >= n) return 0;

  Str8 data = Str8Zero();
  b32 cached = doc->objstm_cache && stream_number < doc->cache_slots;
  // A stream whose decode or header failed is not decoded again for its next object.
  if (cached && doc->objstm_index && doc->objstm_index[stream_number] && doc->objstm_index[stream_number]->state == 2) {
    return 0;
  }
  if (cached && doc->objstm_cache[stream_number].size) {
    data = doc->objstm_cache[stream_number];
  } else {
    // Decoding works on scratch, and only the final bytes are copied to doc->arena. An empty
    // result counts as a failure.
    TempArena scratch = ScratchBegin(&doc->arena, 1);
    PdfDecodeStatus status = {};
    Str8 decoded = PDF_DecodeDocumentStream(scratch.arena, doc, stm, &status);
    if (status.ok && decoded.size) {
      data = PushStr8Copy(doc->arena, decoded);
      if (cached) doc->objstm_cache[stream_number] = data;
    }
    ScratchEnd(scratch);
    if (!data.size) {
      if (cached) {
        // Uses the same table and state as a failed header, so the test above catches both kinds
        // of failure.
        if (!doc->objstm_index) doc->objstm_index = PushArray(doc->arena, PdfObjStmIndex *, doc->cache_slots);
        doc->objstm_index[stream_number] = PushStruct(doc->arena, PdfObjStmIndex);
        doc->objstm_index[stream_number]->state = 2;
      }
      return 0;
    }
  }

  PdfObjStmIndex *header = PdfObjStmHeader(doc, stream_number, data, n);
  if (!header) return 0;
  i64 start = 0;
  // Offsets count from First: with First 20 and offset 5 the object starts at 25. A negative
  // offset was stored as a huge u64 and fails the first test, and the checked addition catches a
  // sum that overflows.
  if (header->offsets[index] > data.size || __builtin_add_overflow((i64)header->offsets[index], first, &start) ||
      start < 0 || (u64)start >= data.size) {
    return 0;
  }
  if (!header->parsed) {
    header->parsed = PushArray(doc->arena, PdfObject *, header->count);
    header->parsed_state = PushArray(doc->arena, u8, header->count);
  }
  // State 1 is parsed and 2 is failed. Both return at once, and the failed one has null stored.
  if (header->parsed_state[index]) return header->parsed[index];
  PdfLexer lx = PDF_LexerMake(data);
  lx.position = (u64)start;
  u32 ok = 1;
  PdfObject *obj = PDF_ParseObject(doc->arena, &lx, &doc->limits, 0, PDF_NextToken(doc->arena, &lx), &ok);
  // A partial tree is dropped here, so callers see either a whole object or null.
  header->parsed[index] = ok ? obj : 0;
  header->parsed_state[index] = ok ? 1 : 2;
  return header->parsed[index];
}
