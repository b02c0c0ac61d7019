// Font loading into PdfFont records, the per-character look-ups of text showing and the glyph
// forms of Type3 fonts.
#include "tw_protocols/pdf/pdf_font.h"

#include <stdlib.h>

#include "tw_protocols/pdf/pdf_font_program.h"
#include "tw_protocols/pdf/pdf_raster.h"
#include "tw_base/byte_reader.h"

// Turns a font dictionary into a PdfFont record on the caller's arena and answers per-character
// questions from it. Loading picks the leaf dictionary, reads widths, encoding and CMap from it,
// and only then builds the sorted CMap pairs and the width spans that the look-ups binary-search,
// so a record is usable once loading has returned. Showing text runs from bytes to codes, then to
// a CID or straight to a width or Unicode value. Type3 glyphs take a side path: a code finds its
// glyph stream, which is wrapped as a form with a box and resources.
PdfObject *PDF_FontLeaf(PdfDocument *doc, PdfObject *font) {
  PdfObject *dict = font ? PDF_ResolveObject(doc, font) : 0;
  if (!PDF_IsDictLike(dict)) return 0;
  if (!PDF_IsName(PDF_DictGet(doc, dict, Str8C("Subtype")), Str8C("Type0"))) return dict;
  PdfObject *descendants = PDF_DictGet(doc, dict, Str8C("DescendantFonts"));
  // A Type0 font whose DescendantFonts yields no dictionary falls through to its own dictionary,
  // so the result is null only when the font itself is not a dictionary.
  if (descendants && descendants->type == PdfObj_Array && descendants->array.count > 0) {
    PdfObject *first = PDF_ResolveObject(doc, descendants->array.items[0]);
    if (PDF_IsDictLike(first)) return first;
  }
  return dict;
}

// ---- CID widths --------------------------------------------------------------------------

void PDF_ReadCidWidths(Arena *arena, PdfDocument *doc, PdfObject *w, PdfFont *font) {
  PdfObject *array = w ? PDF_ResolveObject(doc, w) : 0;
  if (!array || array->type != PdfObj_Array || array->array.count < 2) return;
  u64 count = array->array.count;
  // Every range uses up at least two array elements, so count / 2 entries are enough for any mix
  // of the two forms.
  u64 capacity = count / 2 + 1;
  // The entries must start zeroed: a null widths pointer is how PDF_CidWidth recognises a range
  // with one width for all its CIDs.
  PdfCidWidthRange *ranges = PushArray(arena, PdfCidWidthRange, capacity);
  u64 n = 0;
  u64 i = 0;
  // Two forms may alternate: a first CID with a list of widths, or first, last and one width. A
  // malformed element ends the loop, because the start of the next entry is then unknown; the
  // ranges read before it are kept.
  while (i + 2 <= count && n < capacity) {
    PdfObject *first_obj = PDF_ResolveObject(doc, array->array.items[i]);
    if (!PDF_IsNumber(first_obj)) break;
    i64 first = PDF_NumberI64(first_obj);
    if (first < 0 || first > (i64)U32Max) break;
    PdfObject *next = PDF_ResolveObject(doc, array->array.items[i + 1]);
    if (next && next->type == PdfObj_Array) {
      u64 len = next->array.count;
      // A list running past the largest CID keeps only the CIDs that exist.
      u64 usable = Min(len, (u64)U32Max - (u64)first + 1);
      // An empty list adds no range, but its two elements are still stepped over. With 10 [500
      // 600], usable is 2 and the range covers CIDs 10 to 11.
      if (usable > 0) {
        PdfCidWidthRange *r = &ranges[n++];
        r->first = (u32)first;
        r->last = (u32)(first + (i64)usable - 1);
        r->widths = PushArrayNoZero(arena, f64, usable);
        for (u64 k = 0; k < usable; k += 1) {
          PdfObject *v = PDF_ResolveObject(doc, next->array.items[k]);
          // A list item that is not a number still takes its slot, so the widths after it stay
          // with their CIDs. It gets default_width, which is why DW has to be read before W.
          r->widths[k] = PDF_IsNumber(v) ? PDF_NumberF64(v) : font->default_width;
        }
      }
      i += 2;
      continue;
    }
    if (i + 3 > count) break;
    PdfObject *width = PDF_ResolveObject(doc, array->array.items[i + 2]);
    if (!PDF_IsNumber(next) || !PDF_IsNumber(width)) break;
    i64 last = PDF_NumberI64(next);
    // As first is not negative, this also turns away a negative last, so the cast to u32 below is
    // sound.
    if (last < first) break;
    PdfCidWidthRange *r = &ranges[n++];
    r->first = (u32)first;
    r->last = (u32)Min(last, (i64)U32Max);
    r->width = PDF_NumberF64(width);
    i += 3;
  }
  font->cid_widths = ranges;
  font->cid_width_count = n;
}

// A range of CIDs 5 to 9 gives a start at 5 and an end at 10. The position is 64 bits wide because
// one past the largest CID does not fit in a u32.
struct PdfWidthEvent {
  u64 at;     // a range's first CID, or one past its last
  u32 range;  // index of the range
  u32 start;  // 1 start, 0 end
};

// Compares instead of subtracting, since a 64-bit difference could lose its sign in an int. The
// sweep takes all events of one position together, so only the order by position affects its
// spans; the other keys make the order total.
static int PDF_CompareWidthEvents(const void *x, const void *y) {
  const PdfWidthEvent *a = (const PdfWidthEvent *)x, *b = (const PdfWidthEvent *)y;
  if (a->at != b->at) return a->at < b->at ? -1 : 1;
  if (a->range != b->range) return a->range < b->range ? -1 : 1;
  return (int)a->start - (int)b->start;
}

// Sifts the new index up until its parent is no larger, which keeps the smallest index at heap[0].
// The caller provides the room: the sweep pushes each range once into an array of n.
static void PDF_HeapPush(u32 *heap, u64 *size, u32 v) {
  u64 i = (*size)++;
  heap[i] = v;
  while (i > 0 && heap[(i - 1) / 2] > heap[i]) {
    u32 t = heap[i];
    heap[i] = heap[(i - 1) / 2];
    heap[(i - 1) / 2] = t;
    i = (i - 1) / 2;
  }
}

// Moves the last index to the root and sifts it down towards the smaller child. The heap must not
// be empty, or the size would wrap.
static void PDF_HeapPop(u32 *heap, u64 *size) {
  heap[0] = heap[--(*size)];
  u64 i = 0;
  for (;;) {
    u64 l = 2 * i + 1, r = l + 1, m = i;
    if (l < *size && heap[l] < heap[m]) m = l;
    if (r < *size && heap[r] < heap[m]) m = r;
    if (m == i) break;
    u32 t = heap[i];
    heap[i] = heap[m];
    heap[m] = t;
    i = m;
  }
}

// The W ranges as disjoint spans, each naming the first range (in W order) that holds its
// CIDs: a sweep over range starts and ends with a heap of the open ranges' indices.
static void PDF_IndexCidWidths(Arena *arena, PdfFont *font) {
  u64 n = font->cid_width_count;
  if (n == 0) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfWidthEvent *events = PushArrayNoZero(scratch.arena, PdfWidthEvent, 2 * n);
  for (u64 i = 0; i < n; i += 1) {
    events[2 * i] = PdfWidthEvent{font->cid_widths[i].first, (u32)i, 1};
    events[2 * i + 1] = PdfWidthEvent{(u64)font->cid_widths[i].last + 1, (u32)i, 0};
  }
  qsort(events, 2 * n, sizeof(PdfWidthEvent), PDF_CompareWidthEvents);
  u32 *heap = PushArrayNoZero(scratch.arena, u32, n);
  // The heap can only drop its top, so a range that ends further down is just marked here and is
  // removed when it reaches the top.
  u8 *closed = PushArray(scratch.arena, u8, n);
  u64 heap_size = 0;
  // At most one span starts at each event.
  PdfCidWidthSpan *spans = PushArrayNoZero(arena, PdfCidWidthSpan, 2 * n);
  u64 span_count = 0;
  u64 e = 0;
  while (e < 2 * n) {
    u64 at = events[e].at;
    // All starts and ends at this position are applied before a span is chosen, so a range ending
    // at CID 9 and one starting at 10 hand over without an empty or overlapping span.
    for (; e < 2 * n && events[e].at == at; e += 1) {
      if (events[e].start) PDF_HeapPush(heap, &heap_size, events[e].range);
      else closed[events[e].range] = 1;
    }
    while (heap_size > 0 && closed[heap[0]]) PDF_HeapPop(heap, &heap_size);
    // With no range open the CIDs up to the next event get no span, and PDF_CidWidth reports them
    // as not found.
    if (heap_size == 0 || e >= 2 * n) continue;
    u64 next = events[e].at;  // the open range's end is an event, so next exists
    u32 range = heap[0];
    // Events of a range hidden behind an earlier one must not split the span. With range 0 over
    // CIDs 0 to 9 and range 1 over 5 to 14, the event at 5 extends the span 0 to 4 up to 9, and 10
    // to 14 then goes to range 1.
    if (span_count > 0 && spans[span_count - 1].range == range && (u64)spans[span_count - 1].last + 1 == at) {
      spans[span_count - 1].last = (u32)(next - 1);
    } else {
      spans[span_count++] = PdfCidWidthSpan{(u32)at, (u32)(next - 1), range};
    }
  }
  font->cid_width_spans = spans;
  font->cid_width_span_count = span_count;
  ScratchEnd(scratch);
}

// Finds the first span whose last CID is not below cid; this relies on the spans being sorted and
// disjoint. Returns 0 and leaves width alone when cid falls in a gap or past the end.
static b32 PDF_CidWidth(const PdfFont *font, u32 cid, f64 *width) {
  const PdfCidWidthSpan *spans = font->cid_width_spans;
  u64 lo = 0, hi = font->cid_width_span_count;
  while (lo < hi) {
    u64 mid = lo + (hi - lo) / 2;
    if (spans[mid].last < cid) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= font->cid_width_span_count || spans[lo].first > cid) return 0;
  // The index counts from the range's first CID, not the span's. If a range starts at 5 but its
  // span at 10, CID 12 reads widths[7].
  const PdfCidWidthRange *r = &font->cid_widths[spans[lo].range];
  *width = r->widths ? r->widths[cid - r->first] : r->width;
  return 1;
}

// Sets the identity mapping first and replaces it only when a map stream decodes and holds at
// least one entry, so a name, a missing entry or a failed decode all leave CID equal to glyph
// index.
void PDF_ReadCidToGidMap(Arena *arena, PdfDocument *doc, PdfObject *cid_font, PdfFont *font) {
  font->cid_to_gid_identity = 1;
  font->cid_to_gid = 0;
  font->cid_to_gid_count = 0;
  PdfObject *map = PDF_IsDictLike(cid_font) ? PDF_DictGet(doc, cid_font, Str8C("CIDToGIDMap")) : 0;
  if (!map || map->type != PdfObj_Stream) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfDecodeStatus status = {};
  Str8 bytes = PDF_DecodeStream(scratch.arena, doc, map, &status);
  if (status.ok && bytes.size >= 2) {
    // Entries are two bytes, high byte first: 01 02 is glyph 258. An odd last byte is dropped, and
    // the table stops at PDF_CID_TO_GID_MAX entries.
    u64 count = Min(bytes.size / 2, (u64)PDF_CID_TO_GID_MAX);
    font->cid_to_gid = PushArrayNoZero(arena, u16, count);
    for (u64 i = 0; i < count; i += 1) font->cid_to_gid[i] = LoadU16BE(bytes.str + 2 * i);
    font->cid_to_gid_count = count;
    font->cid_to_gid_identity = 0;
  }
  ScratchEnd(scratch);
}

// ---- Loading -----------------------------------------------------------------------------

// A matrix entry: identity unless an array whose first six entries are numbers.
static void PDF_FontReadMatrix(PdfDocument *doc, PdfObject *array, f64 out[6]) {
  const f64 identity[6] = {1, 0, 0, 1, 0, 0};
  MemoryCopy(out, identity, sizeof(identity));
  if (!array || array->type != PdfObj_Array || array->array.count < 6) return;
  // Collected aside and copied only when all six are numbers, so a bad entry leaves the whole
  // identity in out and not a mix of both.
  f64 m[6];
  for (u32 i = 0; i < 6; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, array->array.items[i]);
    if (!PDF_IsNumber(v)) return;
    m[i] = PDF_NumberF64(v);
  }
  MemoryCopy(out, m, sizeof(m));
}

static void PDF_LoadType3(Arena *arena, PdfDocument *doc, PdfObject *leaf, PdfFont *font) {
  font->glyphs = PushStruct(arena, PdfType3Glyphs);
  PDF_FontReadMatrix(doc, PDF_DictGet(doc, leaf, Str8C("FontMatrix")), font->font_matrix);
  PdfObject *bbox = PDF_DictGet(doc, leaf, Str8C("FontBBox"));
  if (bbox && bbox->type == PdfObj_Array && bbox->array.count >= 4) {
    f64 b[4];
    for (u32 i = 0; i < 4; i += 1) {
      PdfObject *v = PDF_ResolveObject(doc, bbox->array.items[i]);
      b[i] = PDF_IsNumber(v) ? PDF_NumberF64(v) : 0;
    }
    // The box may name any two opposite corners, so they are sorted: 100 700 0 -200 becomes 0 -200
    // 100 700. Without a FontBBox the 0 0 1000 1000 set by the loader stays.
    font->font_bbox[0] = Min(b[0], b[2]);
    font->font_bbox[1] = Min(b[1], b[3]);
    font->font_bbox[2] = Max(b[0], b[2]);
    font->font_bbox[3] = Max(b[1], b[3]);
  }
  font->char_procs = PDF_DictGet(doc, leaf, Str8C("CharProcs"));
  font->resources = PDF_DictGet(doc, leaf, Str8C("Resources"));
  PdfObject *encoding = PDF_DictGet(doc, leaf, Str8C("Encoding"));
  PdfObject *diff = PDF_IsDictLike(encoding) ? PDF_DictGet(doc, encoding, Str8C("Differences")) : 0;
  if (!diff || diff->type != PdfObj_Array) return;
  // An integer sets the code and each name takes the next one: 65 /A /B 97 /a fills 65, 66 and 97.
  // Names at a code outside 0 to 255 are skipped until another integer brings the code back into
  // range.
  i64 code = 0;
  for (u64 i = 0; i < diff->array.count; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, diff->array.items[i]);
    if (!v) continue;
    if (v->type == PdfObj_Integer) {
      code = v->integer;
    } else if (v->type == PdfObj_Name && code >= 0 && code <= 255) {
      font->glyphs->names[code] = PDF_Bytes(v);
      code += 1;
    }
  }
}

static void PDF_LoadSimpleWidths(PdfDocument *doc, PdfObject *leaf, PdfFont *font) {
  i64 first = PDF_NumberI64(PDF_DictGet(doc, leaf, Str8C("FirstChar")));
  i64 last = PDF_NumberI64(PDF_DictGet(doc, leaf, Str8C("LastChar")));
  PdfObject *widths = PDF_DictGet(doc, leaf, Str8C("Widths"));
  if (widths && widths->type == PdfObj_Array) {
    for (i64 code = Max(first, (i64)0); code <= last && code < 256; code += 1) {
      // index = code − FirstChar without overflow for any FirstChar.
      u64 index = 0;
      if (first >= 0) {
        index = (u64)(code - first);
      } else {
        // Adding 1 before negating keeps the smallest i64 from overflowing. For FirstChar -3,
        // below is 2 + 1 = 3, so code 0 reads Widths[3].
        u64 below = (u64)(-(first + 1)) + 1;
        index = (u64)code + below;
        if (index < below) break;
      }
      if (index >= widths->array.count) break;
      PdfObject *v = PDF_ResolveObject(doc, widths->array.items[index]);
      // A code skipped here keeps has_width 0 and so takes the default width, while a width given
      // as 0 is kept as a real one.
      if (!PDF_IsNumber(v)) continue;
      font->widths[code] = PDF_NumberF64(v);
      font->has_width[code] = 1;
    }
  }
  PdfObject *descriptor = PDF_DictGet(doc, leaf, Str8C("FontDescriptor"));
  PdfObject *missing = PDF_IsDictLike(descriptor) ? PDF_DictGet(doc, descriptor, Str8C("MissingWidth")) : 0;
  b32 has_missing = PDF_IsNumber(missing) && PDF_NumberF64(missing) > 0;
  if (has_missing) font->default_width = PDF_NumberF64(missing);
  if (font->type3) {
    // Type3 widths are in glyph space: the FontMatrix's horizontal scale turns them into
    // thousandths of text space (a factor of 1 for the usual 0.001 matrix). The built-in
    // default is already in thousandths.
    f64 scale = font->font_matrix[0] * 1000;
    // With a horizontal scale of 0.01 the factor is 10, and a glyph width of 60 becomes 600.
    for (u32 c = 0; c < 256; c += 1) {
      if (font->has_width[c]) font->widths[c] *= scale;
    }
    if (has_missing) font->default_width *= scale;
  }
}

static void PDF_LoadType0(Arena *arena, PdfDocument *doc, PdfObject *dict, PdfObject *leaf, PdfFont *font,
                          PdfNodeMap *cmaps) {
  PdfObject *subtype = PDF_DictGet(doc, leaf, Str8C("Subtype"));
  if (PDF_IsName(subtype, Str8C("CIDFontType2"))) font->cid_font_type2 = 1;
  if (PDF_IsName(subtype, Str8C("CIDFontType0"))) font->cid_font_type0 = 1;
  PdfObject *dw = PDF_DictGet(doc, leaf, Str8C("DW"));
  // A DW that is missing or below 1 gives 1000, in place of the 500 set for simple fonts.
  font->default_width = PDF_IsNumber(dw) && PDF_NumberF64(dw) >= 1 ? PDF_NumberF64(dw) : 1000;
  PDF_ReadCidWidths(arena, doc, PDF_DictGet(doc, leaf, Str8C("W")), font);
  font->cid_to_gid_identity = 1;
  if (font->cid_font_type2) PDF_ReadCidToGidMap(arena, doc, leaf, font);
  PdfObject *encoding = PDF_DictGet(doc, dict, Str8C("Encoding"));
  if (encoding && encoding->type == PdfObj_Stream) {
    font->cmap_stream = encoding;
    // Fonts that use the same CMap stream take the arrays of the first one loaded with this map,
    // which saves decoding and parsing it again.
    const PdfFont *parsed = (const PdfFont *)PDF_NodeMapGet(cmaps, encoding);
    if (parsed) {
      // Shared read-only: capacity equal to the count, so an added pair would copy first.
      font->cmap_codes = parsed->cmap_codes;
      font->cmap_cids = parsed->cmap_cids;
      font->cmap_count = font->cmap_capacity = parsed->cmap_count;
      font->has_cmap = parsed->has_cmap;
      font->two_byte |= parsed->two_byte;
      return;
    }
    TempArena scratch = ScratchBegin(&arena, 1);
    PdfDecodeStatus status = {};
    Str8 text = PDF_DecodeStream(scratch.arena, doc, encoding, &status);
    if (status.ok && text.size > 0) PDF_ParseCMap(arena, text, font);
    ScratchEnd(scratch);
  }
}

// Looks for the resolved dictionary in the caller's list, so different references to one
// dictionary give the same record. A new font goes to the head of the list and lives on arena,
// which must therefore outlast the cache.
PdfFont *PDF_LoadFont(Arena *arena, PdfDocument *doc, PdfObject *font_node, PdfFont **cache) {
  if (!arena || !doc || !font_node) return 0;
  PdfObject *dict = PDF_ResolveObject(doc, font_node);
  if (!PDF_IsDictLike(dict)) return 0;
  for (PdfFont *f = cache ? *cache : 0; f; f = f->next) {
    if (f->dict == dict) return f;
  }
  PdfFont *font = PDF_LoadFontSharing(arena, doc, dict, 0);
  if (font && cache) {
    font->next = *cache;
    *cache = font;
  }
  return font;
}

// Creates a new record on every call; only CMap tables are shared, through cmaps. The defaults are
// written first because the loading steps overwrite just what the dictionary provides.
PdfFont *PDF_LoadFontSharing(Arena *arena, PdfDocument *doc, PdfObject *font_node, PdfNodeMap *cmaps) {
  if (!arena || !doc || !font_node) return 0;
  PdfObject *dict = PDF_ResolveObject(doc, font_node);
  if (!PDF_IsDictLike(dict)) return 0;
  PdfFont *font = PushStruct(arena, PdfFont);
  font->dict = dict;
  font->cid_to_gid_identity = 1;
  const f64 identity[6] = {1, 0, 0, 1, 0, 0};
  MemoryCopy(font->font_matrix, identity, sizeof(identity));
  font->font_bbox[2] = font->font_bbox[3] = 1000;
  PdfDecodeStatus status = {};
  PDF_FontUnicodeSetup(&status, arena, doc, dict, &font->unicode);
  font->default_width = 500;
  PdfObject *subtype = PDF_DictGet(doc, dict, Str8C("Subtype"));
  if (PDF_IsName(subtype, Str8C("Type0"))) font->type0 = 1;
  if (PDF_IsName(subtype, Str8C("Type3"))) font->type3 = 1;
  PdfObject *leaf = PDF_FontLeaf(doc, dict);
  if (leaf) {
    // Has to come before the simple widths, which are scaled by the FontMatrix read here.
    if (font->type3) PDF_LoadType3(arena, doc, leaf, font);
    if (!font->type0) PDF_LoadSimpleWidths(doc, leaf, font);
    else PDF_LoadType0(arena, doc, dict, leaf, font, cmaps);
  }
  if (font->unicode.two_byte) font->two_byte = 1;
  PDF_FontProgramUnicode(arena, doc, font);
  // Indexing follows the steps that are handed the Unicode map or the font, so the index reflects
  // the map as they left it.
  PDF_UnicodeMapIndex(&font->unicode, arena);
  const PdfFont *shared = font->cmap_stream ? (const PdfFont *)PDF_NodeMapGet(cmaps, font->cmap_stream) : 0;
  // The sorted tables fit only while this font still has the very same code array and count as the
  // registered one. If its pairs have changed since, it sorts its own.
  if (shared && shared->cmap_codes == font->cmap_codes && shared->cmap_count == font->cmap_count) {
    font->cmap_sorted_codes = shared->cmap_sorted_codes;
    font->cmap_sorted_cids = shared->cmap_sorted_cids;
    font->cmap_sorted_count = shared->cmap_sorted_count;
  } else {
    font->cmap_sorted_count = PDF_SortPairsFirstWins(arena, font->cmap_codes, font->cmap_cids, font->cmap_count,
                                                     &font->cmap_sorted_codes, &font->cmap_sorted_cids);
    // The first font with a given stream is registered, even if the stream did not decode, so
    // later fonts do not try it again. The map keeps a pointer to the font, which must outlive it.
    if (cmaps && font->cmap_stream && !shared) PDF_NodeMapPut(cmaps, font->cmap_stream, font);
  }
  PDF_IndexCidWidths(arena, font);
  return font;
}

// ---- Per-character look-ups --------------------------------------------------------------

b32 PDF_FontNextCode(const PdfFont *font, Str8 text, u64 *at, u32 *code) {
  u64 p = *at;
  if (font && font->two_byte) {
    // A single byte left over at the end of two-byte text ends the walk. The first test keeps the
    // subtraction from wrapping when the position is past the end.
    if (p >= text.size || text.size - p < 2) return 0;
    *code = ((u32)text.str[p] << 8) | text.str[p + 1];
    *at = p + 2;
    return 1;
  }
  if (p >= text.size) return 0;
  *code = text.str[p];
  *at = p + 1;
  return 1;
}

// Without CMap pairs the code itself is the CID. With pairs, cid starts at 0 to serve for a code
// that is not found.
u32 PDF_FontCodeToCid(const PdfFont *font, u32 code) {
  if (font->cmap_count == 0) return code;
  u32 cid = 0;
  PDF_SortedPairsFind(font->cmap_sorted_codes, font->cmap_sorted_cids, font->cmap_sorted_count, code, &cid);
  return cid;
}

f64 PDF_FontCodeWidth(const PdfFont *font, u32 code) {
  if (!font) return 500;
  if (font->type0) {
    f64 w = 0;
    return PDF_CidWidth(font, PDF_FontCodeToCid(font, code), &w) ? w : font->default_width;
  }
  return code <= 255 && font->has_width[code] ? font->widths[code] : font->default_width;
}

// Sums (w / 1000 * tfs + tc + tw) * th over the codes, with th as a factor and not a percentage. A
// space of width 500 at size 12 with tc 1, tw 2 and th 0.5 advances (6 + 1 + 2) * 0.5 = 4.5.
f64 PDF_FontTextAdvance(const PdfFont *font, Str8 text, f64 tfs, f64 tc, f64 tw, f64 th) {
  f64 total = 0;
  u64 at = 0;
  u32 code = 0;
  b32 two_byte = font && font->two_byte;
  while (PDF_FontNextCode(font, text, &at, &code)) {
    f64 w = PDF_FontCodeWidth(font, code);
    f64 tx = w / 1000 * tfs + tc;
    // Word spacing belongs to the single-byte code 32 only; a two-byte code of the same value gets
    // none.
    if (!two_byte && code == 32) tx += tw;
    total += tx * th;
  }
  return total;
}

u32 PDF_FontCodeToUnicode(const PdfFont *font, u32 code) { return font ? PDF_UnicodeMapLookup(&font->unicode, code) : 0; }

Str8 PDF_FontTextUnicode(Arena *arena, const PdfFont *font, Str8 text) {
  // At most one code per byte and four UTF-8 bytes per code.
  u8 *out = PushArrayNoZero(arena, u8, 4 * text.size + 1);
  u64 size = 0, at = 0;
  u32 code = 0;
  while (PDF_FontNextCode(font, text, &at, &code)) {
    u32 u = PDF_FontCodeToUnicode(font, code);
    // Codes without a mapping and values UTF-8 cannot carry, such as surrogates, are left out, so
    // the result can have fewer characters than the text has codes.
    if (u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) continue;
    size += UTF8Encode(out + size, u);
  }
  // Uses the extra byte allocated above; the terminator is not counted in the returned size.
  out[size] = 0;
  return Str8Make(out, size);
}

// ---- Type3 glyphs ------------------------------------------------------------------------

void PDF_TextRenderingMatrix(f64 out[6], f64 tfs, f64 th, f64 ts, const f64 tm[6], const f64 ctm[6]) {
  // Size, horizontal scale and rise apply first, then the text matrix, then the page's. Matrix
  // products do not commute, so this order must stay.
  f64 text_space[6] = {tfs * th, 0, 0, tfs, 0, ts};
  f64 t[6];
  PDF_MatrixConcat(t, text_space, tm);
  PDF_MatrixConcat(out, t, ctm);
}

void PDF_Type3GlyphMatrix(f64 out[6], const PdfFont *font, const f64 trm[6]) {
  PDF_MatrixConcat(out, font->font_matrix, trm);
}

// Looks each code up once and remembers the answer in the font's glyph record, so it writes to the
// font. Returns null for a font without that record, which only Type3 loading creates.
PdfObject *PDF_Type3CharProc(PdfDocument *doc, PdfFont *font, u8 code) {
  PdfType3Glyphs *glyphs = font->glyphs;
  if (!glyphs) return 0;
  if (glyphs->char_proc_state[code]) return glyphs->char_proc_of_code[code];
  // Marked before the look-up so that a code without a name or procedure is remembered as null
  // too.
  glyphs->char_proc_state[code] = 1;
  Str8 name = glyphs->names[code];
  if (name.size == 0 || !PDF_IsDictLike(font->char_procs)) return 0;
  glyphs->char_proc_of_code[code] = PDF_DictGet(doc, font->char_procs, name);
  return glyphs->char_proc_of_code[code];
}

PdfObject *PDF_Type3GlyphForm(Arena *arena, PdfDocument *doc, PdfObject *char_proc, const f64 bbox[4],
                              PdfObject *resources) {
  PdfObject *proc = char_proc ? PDF_ResolveObject(doc, char_proc) : 0;
  if (!proc || proc->type != PdfObj_Stream) return 0;
  PdfObject *form = PDF_NewObject(arena, PdfObj_Stream);
  // The form points at the same undecoded bytes as the glyph stream, so those must live as long as
  // the form. The stream object itself is not changed.
  form->dict.data = proc->dict.data;
  form->dict.data_length = proc->dict.data_length;
  PdfObject *box = PDF_NewObject(arena, PdfObj_Array);
  box->array.items = PushArray(arena, PdfObject *, 4);
  box->array.count = 4;
  for (u32 i = 0; i < 4; i += 1) {
    box->array.items[i] = PDF_NewObject(arena, PdfObj_Real);
    box->array.items[i]->real = bbox[i];
  }
  PDF_DictAppend(arena, form, Str8C("BBox"), box);
  if (resources) PDF_DictAppend(arena, form, Str8C("Resources"), resources);
  u64 seen = 0;
  // The remaining entries are carried over, since the shared bytes still need their filter entries
  // to decode. BBox and Resources come from the arguments, and the glyph's own are dropped even
  // when resources is null. The walk is capped at PDF_DICT_LOOKUP_MAX entries.
  for (PdfDictEntry *e = proc->dict.first; e && seen < PDF_DICT_LOOKUP_MAX; e = e->next, seen += 1) {
    Str8 key = Str8Make(e->key, e->key_length);
    if (Str8Match(key, Str8C("BBox"), 0) || Str8Match(key, Str8C("Resources"), 0) ||
        Str8Match(key, Str8C("Matrix"), 0)) {
      continue;
    }
    PDF_DictAppend(arena, form, key, e->value);
  }
  return form;
}
