// CMap and ToUnicode reading as a forward text search over the decoded stream; simple
// encodings from the base tables and Differences; the Unicode map's pairs and their index.
#include "tw_protocols/pdf/pdf_cmap.h"

#include <stdlib.h>

#include "tw_protocols/pdf/pdf_font.h"

// ---- Pair arrays -------------------------------------------------------------------------

// Makes room for one more pair in two parallel arrays (256 at first, doubling, at most the
// pair limit); 0 when full.
static b32 PDF_PairsReserve(Arena *arena, u32 **a, u32 **b, u64 count, u64 *capacity) {
  // Both arrays share one capacity, so they are grown as a pair and an index below the capacity is
  // valid in each.
  if (count < *capacity) return 1;
  // A full map and a missing arena are refused alike; the pairs already stored stay usable.
  if (count >= PDF_CMAP_MAX_PAIRS || !arena) return 0;
  // Doubling from 256 lands exactly on the limit: 256 × 2^10 = 262144. The outgrown arrays are not
  // released, they remain on the arena until it is popped.
  u64 grown = *capacity ? Min(*capacity * 2, (u64)PDF_CMAP_MAX_PAIRS) : 256;
  u32 *na = PushArrayNoZero(arena, u32, grown);
  u32 *nb = PushArrayNoZero(arena, u32, grown);
  if (count) {
    MemoryCopy(na, *a, count * sizeof(u32));
    MemoryCopy(nb, *b, count * sizeof(u32));
  }
  *a = na;
  *b = nb;
  *capacity = grown;
  return 1;
}

// Compares instead of subtracting, since the difference of two 64-bit keys does not fit the int
// that qsort expects.
static int PDF_CompareU64(const void *x, const void *y) {
  u64 a = *(const u64 *)x, b = *(const u64 *)y;
  return a < b ? -1 : a > b ? 1 : 0;
}

u64 PDF_SortPairsFirstWins(Arena *arena, const u32 *codes, const u32 *values, u64 count, u32 **sorted_codes,
                           u32 **sorted_values) {
  *sorted_codes = 0;
  *sorted_values = 0;
  if (count == 0) return 0;
  // The position has to fit the low 32 bits of the key; a larger index would spill into the code.
  Assert(count <= U32Max);
  // The arena is named as a conflict so that the scratch is a different one: the results are
  // pushed on arena while the keys are live, and must survive the ScratchEnd.
  TempArena scratch = ScratchBegin(&arena, 1);
  // The key holds the original position below the code, so equal codes keep their order.
  u64 *keys = PushArrayNoZero(scratch.arena, u64, count);
  // Code 5 stored at positions 2 and 7 gives the keys 5·2^32 + 2 and 5·2^32 + 7, so the earlier
  // pair sorts first although qsort itself is not stable.
  for (u64 i = 0; i < count; i += 1) keys[i] = ((u64)codes[i] << 32) | i;
  qsort(keys, count, sizeof(u64), PDF_CompareU64);
  // Sized for the case without duplicates; only the first kept entries are filled, so readers must
  // go by the returned count.
  u32 *out_codes = PushArrayNoZero(arena, u32, count);
  u32 *out_values = PushArrayNoZero(arena, u32, count);
  u64 kept = 0;
  for (u64 i = 0; i < count; i += 1) {
    u32 code = (u32)(keys[i] >> 32);
    // Equal codes are adjacent after the sort, so comparing with the last kept code is enough to
    // drop every later duplicate.
    if (kept && out_codes[kept - 1] == code) continue;
    out_codes[kept] = code;
    out_values[kept] = values[keys[i] & U32Max];
    kept += 1;
  }
  ScratchEnd(scratch);
  *sorted_codes = out_codes;
  *sorted_values = out_values;
  return kept;
}

// Needs codes in ascending order. On a miss *value is left untouched, which PDF_UnicodeMapLookup
// relies on for its 0; a count of 0 reads neither array, so both may then be null.
b32 PDF_SortedPairsFind(const u32 *codes, const u32 *values, u64 count, u32 code, u32 *value) {
  u64 lo = 0, hi = count;
  // Lower bound over [lo, hi): entries before lo are below the code, entries from hi on are at or
  // above it. lo ends at count when every code is smaller, hence the range test after the loop.
  while (lo < hi) {
    u64 mid = lo + (hi - lo) / 2;
    if (codes[mid] < code) lo = mid + 1;
    else hi = mid;
  }
  if (lo < count && codes[lo] == code) {
    *value = values[lo];
    return 1;
  }
  return 0;
}

// ---- Unicode map -------------------------------------------------------------------------

b32 PDF_UnicodeMapAdd(PdfUnicodeMap *map, Arena *arena, u32 code, u32 unicode) {
  // In the table the last write wins, so a ToUnicode entry replaces what the simple encoding put
  // there. For larger codes the first stored pair wins instead.
  if (code <= 255) {
    map->table[code] = unicode;
    map->has_mapping = 1;
    return 1;
  }
  if (!PDF_PairsReserve(arena, &map->codes, &map->unicodes, map->count, &map->capacity)) return 0;
  map->codes[map->count] = code;
  map->unicodes[map->count] = unicode;
  map->count += 1;
  map->has_mapping = 1;
  return 1;
}

// Reads the pairs as they are now: a pair added afterwards is not found by lookups until this is
// called again. Each call pushes new arrays on the arena.
void PDF_UnicodeMapIndex(PdfUnicodeMap *map, Arena *arena) {
  map->sorted_count =
      PDF_SortPairsFirstWins(arena, map->codes, map->unicodes, map->count, &map->sorted_codes, &map->sorted_unicodes);
}

u32 PDF_UnicodeMapLookup(const PdfUnicodeMap *map, u32 code) {
  if (code <= 255) return map->table[code];
  u32 value = 0;
  // With no pairs at all the search runs over zero entries and gives 0. Pairs without an index are
  // scanned in stored order below, which gives the same first-wins answer, only slower.
  if (map->sorted_codes || map->count == 0) {
    PDF_SortedPairsFind(map->sorted_codes, map->sorted_unicodes, map->sorted_count, code, &value);
    return value;
  }
  for (u64 i = 0; i < map->count; i += 1) {
    if (map->codes[i] == code) return map->unicodes[i];
  }
  return 0;
}

// ---- Simple encodings --------------------------------------------------------------------

void PDF_FillBaseEncoding(u32 table[256], u32 base) {
  for (u32 c = 0; c < 256; c += 1) {
    u32 u = base == PdfBaseEncoding_MacRoman ? PDF_MacRomanToUnicode((u8)c) : PDF_WinAnsiToUnicode((u8)c);
    if (u) table[c] = u;
  }
}

static u32 PDF_BaseFromName(PdfObject *name, u32 default_base) {
  if (PDF_IsName(name, Str8C("MacRomanEncoding"))) return PdfBaseEncoding_MacRoman;
  if (PDF_IsName(name, Str8C("WinAnsiEncoding"))) return PdfBaseEncoding_WinAnsi;
  return default_base;
}

// The few glyph names Differences are read for: one ASCII letter or digit, and a handful of
// punctuation names. 0 for any other name.
static u32 PDF_DifferenceNameToUnicode(Str8 name) {
  if (name.size == 1) {
    u8 c = name.str[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  static const struct {
    const char *name;
    u32 unicode;
  } names[] = {{"space", 0x20},      {"comma", 0x2C},      {"period", 0x2E}, {"hyphen", 0x2D},
               {"parenleft", 0x28}, {"parenright", 0x29}, {"Euro", 0x20AC}};
  for (u32 i = 0; i < ArrayCount(names); i += 1) {
    if (Str8Match(name, Str8C(names[i].name), 0)) return names[i].unicode;
  }
  return 0;
}

void PDF_SimpleEncodingToUnicode(PdfDocument *doc, PdfObject *encoding, u32 table[256], u32 default_base) {
  PdfObject *e = encoding ? PDF_ResolveObject(doc, encoding) : 0;
  if (e && e->type == PdfObj_Name) {
    PDF_FillBaseEncoding(table, PDF_BaseFromName(e, default_base));
    return;
  }
  if (!PDF_IsDictLike(e)) {
    PDF_FillBaseEncoding(table, default_base);
    return;
  }
  // The base goes in first, so codes that Differences leaves out, or names with an unknown glyph,
  // keep their base value.
  PDF_FillBaseEncoding(table, PDF_BaseFromName(PDF_DictGet(doc, e, Str8C("BaseEncoding")), default_base));
  PdfObject *diff = PDF_DictGet(doc, e, Str8C("Differences"));
  if (!diff || diff->type != PdfObj_Array) return;
  // Names that come before any number are assigned from code 0.
  u16 code = 0;
  for (u64 i = 0; i < diff->array.count; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, diff->array.items[i]);
    if (!v) continue;
    if (v->type == PdfObj_Integer) {
      // A number sets the code for the names that follow: [65 /A /space] puts 'A' at 65 and U+0020
      // at 66. Past 255 names are ignored until another number brings the code back into the
      // table.
      code = (u16)v->integer;
    } else if (v->type == PdfObj_Name && code <= 255) {
      u32 u = PDF_DifferenceNameToUnicode(PDF_Bytes(v));
      if (u) table[code] = u;
      // The code advances for an unrecognised name too, otherwise all later names of the run would
      // shift down by one.
      code = (u16)(code + 1);
    }
  }
}

// ---- Text search helpers -----------------------------------------------------------------

static b32 PDF_CMapSpace(u8 c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

static i32 PDF_HexDigit(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spaces are skipped between bytes but not inside one: "41" gives the byte 0x41, while "4 1" gives
// 0x04 and 0x01.
u64 PDF_HexToBytes(const u8 *text, u64 length, u8 *out, u64 n) {
  u64 count = 0;
  u64 i = 0;
  while (i < length && count < n) {
    u8 c = text[i];
    if (PDF_CMapSpace(c) || c == '<' || c == '>') {
      i += 1;
      continue;
    }
    i32 hi = PDF_HexDigit(c);
    if (hi < 0) break;
    // The bound is tested before the look-ahead, so an odd digit at the very end never reads past
    // the text.
    i32 lo = i + 1 < length ? PDF_HexDigit(text[i + 1]) : -1;
    if (lo >= 0) {
      out[count++] = (u8)(hi * 16 + lo);
      i += 2;
    } else {
      out[count++] = (u8)hi;
      i += 1;
    }
  }
  return count;
}

// Leading zero bytes vanish in the value, so <41> and <0041> are the same code 0x41 to the maps.
// Bytes after the fourth are ignored.
u32 PDF_HexToU32(const u8 *text, u64 length) {
  u8 bytes[4];
  u64 n = PDF_HexToBytes(text, length, bytes, 4);
  u32 v = 0;
  for (u64 i = 0; i < n; i += 1) v = (v << 8) | bytes[i];
  return v;
}

// The next keyword occurrence at or after a position; remembered so that searching for a
// keyword the text lacks costs one scan in all, not one per block.
struct PdfKeywordCursor {
  Str8 keyword;
  u64 at;
  b32 valid;
};

static u64 PDF_KeywordNext(Str8 text, PdfKeywordCursor *k, u64 from) {
  if (!k->valid || (k->at < from && k->at < text.size)) {
    k->at = Str8FindNeedle(text, from, k->keyword, 0);
    k->valid = 1;
  }
  return k->at;
}

// The next "<…>" inside [*pos, limit): its inner bytes; *pos moves past '>'.
static b32 PDF_NextHexString(Str8 text, u64 *pos, u64 limit, Str8 *inner) {
  const u8 *base = text.str;
  u64 p = *pos;
  if (p >= limit) return 0;
  const u8 *lt = (const u8 *)memchr(base + p, '<', limit - p);
  if (!lt) return 0;
  u64 start = (u64)(lt - base) + 1;
  if (start >= limit) return 0;
  const u8 *gt = (const u8 *)memchr(base + start, '>', limit - start);
  if (!gt) return 0;
  u64 end = (u64)(gt - base);
  *inner = Str8Make(base + start, end - start);
  *pos = end + 1;
  return 1;
}

static u64 PDF_SkipCMapSpace(Str8 text, u64 pos, u64 limit) {
  while (pos < limit && PDF_CMapSpace(text.str[pos])) pos += 1;
  return pos;
}

// A decimal number after white space, with an optional '-' when allowed. 0 when there are no
// digits; *overflow set past 2^32 − 1.
static b32 PDF_ReadCMapDecimal(Str8 text, u64 *pos, u64 limit, b32 allow_minus, b32 *negative, u64 *value) {
  u64 p = PDF_SkipCMapSpace(text, *pos, limit);
  *negative = 0;
  if (allow_minus && p < limit && text.str[p] == '-') {
    *negative = 1;
    p += 1;
  }
  u64 v = 0;
  u64 digits = 0;
  while (p < limit && text.str[p] >= '0' && text.str[p] <= '9') {
    // Stops accumulating once the value exceeds 32 bits, so v cannot wrap however many digits
    // follow. The remaining digits are still consumed, and callers recognise the overflow by value
    // > U32Max.
    if (v <= U32Max) v = v * 10 + (text.str[p] - '0');
    digits += 1;
    p += 1;
  }
  // A lone '-' also fails here, with *pos unmoved.
  if (digits == 0) return 0;
  *value = v;
  *pos = p;
  return 1;
}

// The Unicode value of a bfchar or bfrange destination: one byte as is; two or three bytes the
// first two; four bytes a surrogate pair when they form one, else the first two.
static u32 PDF_ToUnicodeValue(Str8 dst) {
  u8 b[4];
  u64 n = PDF_HexToBytes(dst.str, dst.size, b, 4);
  if (n == 0) return 0;
  if (n == 1) return b[0];
  // With three bytes the last one is dropped; with four that form no surrogate pair only the first
  // UTF-16 unit is kept.
  u32 first = ((u32)b[0] << 8) | b[1];
  if (n == 4) {
    u32 second = ((u32)b[2] << 8) | b[3];
    if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) {
      // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  return first;
}

// ---- ToUnicode ---------------------------------------------------------------------------

void PDF_ParseToUnicode(Arena *arena, Str8 text, PdfUnicodeMap *map) {
  PdfKeywordCursor bfchar = {Str8C("beginbfchar"), 0, 0};
  PdfKeywordCursor bfrange = {Str8C("beginbfrange"), 0, 0};
  u64 pos = 0;
  for (;;) {
    u64 c = PDF_KeywordNext(text, &bfchar, pos);
    u64 r = PDF_KeywordNext(text, &bfrange, pos);
    // An absent keyword reports a position at or past text.size, so the loop ends only when
    // neither kind is left.
    if (c >= text.size && r >= text.size) return;
    b32 is_range = r < c;
    u64 begin = is_range ? r + bfrange.keyword.size : c + bfchar.keyword.size;
    u64 end = Str8FindNeedle(text, begin, Str8C(is_range ? "endbfrange" : "endbfchar"), 0);
    // A block without its end keyword is not read, and ends the parse; entries from earlier blocks
    // stay in the map.
    if (end >= text.size) return;
    u64 p = begin;
    if (!is_range) {
      Str8 src, dst;
      while (PDF_NextHexString(text, &p, end, &src) && PDF_NextHexString(text, &p, end, &dst)) {
        PDF_UnicodeMapAdd(map, arena, PDF_HexToU32(src.str, src.size), PDF_ToUnicodeValue(dst));
      }
    } else {
      Str8 lo_text, hi_text, dst;
      while (PDF_NextHexString(text, &p, end, &lo_text) && PDF_NextHexString(text, &p, end, &hi_text)) {
        // A destination array of strings is skipped whole: its strings are not read as entries.
        u64 q = PDF_SkipCMapSpace(text, p, end);
        if (q < end && text.str[q] == '[') {
          const u8 *close = (const u8 *)memchr(text.str + q, ']', end - q);
          // An unclosed array gives up on this block only; the outer loop carries on after the end
          // keyword.
          if (!close) break;
          p = (u64)(close - text.str) + 1;
          continue;
        }
        if (!PDF_NextHexString(text, &p, end, &dst)) break;
        u32 lo = PDF_HexToU32(lo_text.str, lo_text.size);
        u32 hi = PDF_HexToU32(hi_text.str, hi_text.size);
        // Tested after the destination has been consumed, so a rejected entry does not shift the
        // triples after it. A reversed or too wide range is dropped whole, unlike in
        // PDF_ParseCMap, which shortens a wide one.
        if (hi < lo || hi - lo >= PDF_CMAP_MAX_RANGE) continue;
        u32 value = PDF_ToUnicodeValue(dst);
        // Codes and values rise together: <0041> <0043> <0061> maps 0x41 to 0x61, 0x42 to 0x62 and
        // 0x43 to 0x63.
        for (u32 i = 0; i <= hi - lo; i += 1) {
          // Leaves this range only. At the pair limit later entries are still tried, and those
          // with codes up to 255 still reach the table.
          if (!PDF_UnicodeMapAdd(map, arena, lo + i, value + i)) break;
        }
      }
    }
    pos = end + Str8C(is_range ? "endbfrange" : "endbfchar").size;
  }
}

// ---- Embedded CMap -----------------------------------------------------------------------

b32 PDF_CMapAddCid(PdfFont *font, Arena *arena, u32 code, u32 cid) {
  if (!PDF_PairsReserve(arena, &font->cmap_codes, &font->cmap_cids, font->cmap_count, &font->cmap_capacity)) {
    return 0;
  }
  font->cmap_codes[font->cmap_count] = code;
  font->cmap_cids[font->cmap_count] = cid;
  font->cmap_count += 1;
  return 1;
}

// Same forward search as PDF_ParseToUnicode with three kinds of block. Pairs are appended to
// whatever the font already holds, and the flags at the end are only ever set, not cleared.
void PDF_ParseCMap(Arena *arena, Str8 text, PdfFont *font) {
  PdfKeywordCursor kinds[3] = {
      {Str8C("begincodespacerange"), 0, 0}, {Str8C("begincidchar"), 0, 0}, {Str8C("begincidrange"), 0, 0}};
  const char *ends[3] = {"endcodespacerange", "endcidchar", "endcidrange"};
  u64 pos = 0;
  b32 two_byte = 0;
  b32 malformed = 0;
  while (!malformed) {
    // Kind 3 stands for "no block left"; the loop below picks the nearest of the three keywords.
    u32 kind = 3;
    u64 at = text.size;
    for (u32 k = 0; k < 3; k += 1) {
      u64 found = PDF_KeywordNext(text, &kinds[k], pos);
      if (found < at) at = found, kind = k;
    }
    if (kind == 3) break;
    u64 begin = at + kinds[kind].keyword.size;
    u64 end = Str8FindNeedle(text, begin, Str8C(ends[kind]), 0);
    if (end >= text.size) break;
    u64 p = begin;
    Str8 a, b;
    if (kind == 0) {
      while (PDF_NextHexString(text, &p, end, &a) && PDF_NextHexString(text, &p, end, &b)) {
        u8 bytes[4];
        // The byte length of the low bound alone decides, and one range of two or more bytes is
        // enough to mark the font. The high bound is read just to keep the strings paired.
        if (PDF_HexToBytes(a.str, a.size, bytes, 4) >= 2) two_byte = 1;
      }
    } else if (kind == 1) {
      while (PDF_NextHexString(text, &p, end, &a)) {
        b32 negative = 0;
        u64 cid = 0;
        if (!PDF_ReadCMapDecimal(text, &p, end, 1, &negative, &cid)) {
          // Without a number the strings and CIDs can no longer be matched up, so reading ends
          // after this block. Pairs added so far are kept.
          malformed = 1;
          break;
        }
        // The number has already been consumed, so only this entry is lost and the next string
        // starts a new one.
        if (negative || cid > U32Max) continue;
        PDF_CMapAddCid(font, arena, PDF_HexToU32(a.str, a.size), (u32)cid);
      }
    } else {
      while (PDF_NextHexString(text, &p, end, &a) && PDF_NextHexString(text, &p, end, &b)) {
        b32 negative = 0;
        u64 cid = 0;
        if (!PDF_ReadCMapDecimal(text, &p, end, 0, &negative, &cid)) {
          malformed = 1;
          break;
        }
        u32 lo = PDF_HexToU32(a.str, a.size);
        u32 hi = PDF_HexToU32(b.str, b.size);
        if (hi < lo || cid > U32Max) continue;
        // Widened before the subtraction: 0 to FFFFFFFF counts 2^32 codes, where 32-bit arithmetic
        // would wrap to 0. A wider range keeps its first PDF_CMAP_MAX_RANGE codes.
        u64 n = Min((u64)hi - lo + 1, (u64)PDF_CMAP_MAX_RANGE);
        for (u64 i = 0; i < n; i += 1) {
          // Ends the range where the CID would leave 32 bits or the pair limit is reached.
          if (cid + i > U32Max || !PDF_CMapAddCid(font, arena, lo + (u32)i, (u32)(cid + i))) break;
        }
      }
    }
    pos = end + Str8C(ends[kind]).size;
  }
  // Reached after a malformed or unterminated block as well, so a partly read CMap is still used.
  if (font->cmap_count > 0) font->has_cmap = 1;
  if (two_byte) font->two_byte = 1;
}

// ---- Setup -------------------------------------------------------------------------------

void PDF_FontUnicodeSetup(PdfDecodeStatus *status, Arena *arena, PdfDocument *doc, PdfObject *font,
                          PdfUnicodeMap *map) {
  // Cleared before any check, so after a failure lookups in the map give 0 instead of stale
  // values. The sorted index is not built here: PDF_UnicodeMapIndex has to follow once all pairs
  // are in.
  if (map) MemoryZeroStruct(map);
  PdfDecodeStatus result = {};
  if (!doc || !font || !map) {
    result.error = 4;
    result.message = Str8C("null font");
    if (status) *status = result;
    return;
  }
  PdfObject *dict = PDF_ResolveObject(doc, font);
  if (!PDF_IsDictLike(dict)) {
    result.error = 4;
    result.message = Str8C("font is not a dict");
    if (status) *status = result;
    return;
  }
  result.ok = 1;
  // Reported before ToUnicode is read: a ToUnicode stream that is missing or fails to decode does
  // not make the font an error.
  if (status) *status = result;
  PdfObject *leaf = dict;
  // A Type0 font gets no base table, so its Unicode values come from ToUnicode alone. A simple
  // font has its encoding filled first, for ToUnicode to overwrite.
  if (PDF_IsName(PDF_DictGet(doc, dict, Str8C("Subtype")), Str8C("Type0"))) {
    PdfObject *encoding = PDF_DictGet(doc, dict, Str8C("Encoding"));
    if (PDF_IsName(encoding, Str8C("Identity-H")) || PDF_IsName(encoding, Str8C("Identity-V"))) map->two_byte = 1;
    PdfObject *descendant = PDF_FontLeaf(doc, dict);
    if (descendant) leaf = descendant;
  } else {
    PDF_SimpleEncodingToUnicode(doc, PDF_DictGet(doc, dict, Str8C("Encoding")), map->table,
                                PdfBaseEncoding_WinAnsi);
  }
  PdfObject *to_unicode = PDF_DictGet(doc, dict, Str8C("ToUnicode"));
  // The font's own ToUnicode has precedence; the descendant's is a fallback for Type0 fonts.
  if (!to_unicode && leaf != dict) to_unicode = PDF_DictGet(doc, leaf, Str8C("ToUnicode"));
  if (to_unicode && to_unicode->type == PdfObj_Stream) {
    // The decoded text is needed only while parsing. The map keeps numbers, pushed on arena, and
    // no pointers into the text.
    TempArena scratch = ScratchBegin(&arena, 1);
    PdfDecodeStatus decode = {};
    Str8 text = PDF_DecodeStream(scratch.arena, doc, to_unicode, &decode);
    if (decode.ok && text.size > 0) PDF_ParseToUnicode(arena, text, map);
    ScratchEnd(scratch);
  }
}
