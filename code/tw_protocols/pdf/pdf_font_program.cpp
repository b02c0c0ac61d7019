// Embedded font programs: extraction from the font descriptor and the TrueType cmap (format 4)
// read through bounds-checked loads, completing the font's Unicode map.
#include "tw_protocols/pdf/pdf_font_program.h"

#include "tw_base/byte_reader.h"

// Turns a font's embedded program into entries of its Unicode map. PDF_FontProgramUnicode drives
// the work: it has the program found and decoded, PDF_TrueTypeFindCmap picks a subtable, and
// PDF_TrueTypeCmapFormat4 expands that subtable into parallel arrays of character codes and glyph
// ids. The pairs are then applied in reverse, from glyph to character, because shown text leads to
// glyphs. The program and the pairs live on a scratch arena that ends with the call, so what must
// last goes into the font's map.
Str8 PDF_ExtractFontFile(Arena *arena, PdfDocument *doc, PdfObject *font, PdfDecodeStatus *status) {
  PdfDecodeStatus result = {0, 4, Str8Zero()};
  if (!arena || !doc || !font || !status) {
    result.message = Str8C("null font extract args");
    if (status) *status = result;
    return Str8Zero();
  }
  PdfObject *leaf = PDF_FontLeaf(doc, font);
  if (!leaf) {
    result.message = Str8C("font leaf missing");
    *status = result;
    return Str8Zero();
  }
  PdfObject *descriptor = PDF_DictGet(doc, leaf, Str8C("FontDescriptor"));
  if (!PDF_IsDictLike(descriptor)) {
    PdfObject *own = PDF_ResolveObject(doc, font);
    descriptor = PDF_IsDictLike(own) ? PDF_DictGet(doc, own, Str8C("FontDescriptor")) : 0;
  }
  if (!PDF_IsDictLike(descriptor)) {
    result.message = Str8C("font descriptor missing");
    *status = result;
    return Str8Zero();
  }
  const char *keys[3] = {"FontFile2", "FontFile3", "FontFile"};
  for (u32 k = 0; k < 3; k += 1) {
    PdfObject *stream = PDF_DictGet(doc, descriptor, Str8C(keys[k]));
    if (!stream || stream->type != PdfObj_Stream) continue;
    // A failed or empty decode may leave data on the arena; popping to this mark gives it back
    // before the next key is tried. Successful bytes stay on the caller's arena.
    u64 mark = ArenaPos(arena);
    PdfDecodeStatus decode = {};
    Str8 bytes = PDF_DecodeStream(arena, doc, stream, &decode);
    if (decode.ok && bytes.size > 0) {
      *status = decode;
      return bytes;
    }
    ArenaPopTo(arena, mark);
  }
  result.message = Str8C("embedded font stream missing");
  *status = result;
  return Str8Zero();
}

// Appends one pair; the caller advances count. Both arrays grow together, 256, 512 and so on up to
// the pair limit, by copying into new blocks, so pointers held from before a call may be stale.
// Returns 0 when the limit is reached.
static b32 PDF_PushCmapPair(Arena *arena, u32 **codes, u32 **glyphs, u64 count, u64 *capacity, u32 code, u32 glyph) {
  if (count >= *capacity) {
    if (count >= PDF_TRUETYPE_MAX_CMAP_PAIRS) return 0;
    u64 grown = *capacity ? Min(*capacity * 2, (u64)PDF_TRUETYPE_MAX_CMAP_PAIRS) : 256;
    u32 *nc = PushArrayNoZero(arena, u32, grown);
    u32 *ng = PushArrayNoZero(arena, u32, grown);
    if (count) {
      MemoryCopy(nc, *codes, count * sizeof(u32));
      MemoryCopy(ng, *glyphs, count * sizeof(u32));
    }
    *codes = nc;
    *glyphs = ng;
    *capacity = grown;
  }
  (*codes)[count] = code;
  (*glyphs)[count] = glyph;
  return 1;
}

u64 PDF_TrueTypeCmapFormat4(Arena *arena, const u8 *subtable, u64 length, u32 **codes, u32 **glyphs) {
  *codes = 0;
  *glyphs = 0;
  Str8 t = Str8Make(subtable, length);
  if (!subtable || length < 14) return 0;
  u64 seg_count = Bytes_U16BE(t, 6) / 2;
  // The layout is a 14-byte header and four arrays of 2 bytes per segment, with 2 bytes of padding
  // after the first. Three segments put ends at 14, starts at 22, deltas at 28 and offsets at 34,
  // finishing at 40.
  if (seg_count < 1 || seg_count > 8192 || !Bytes_Has(t, 0, 16 + 8 * seg_count)) return 0;
  u64 ends = 14, starts = 16 + 2 * seg_count, deltas = 16 + 4 * seg_count, offsets = 16 + 6 * seg_count;
  u64 count = 0, capacity = 0;
  for (u64 s = 0; s < seg_count && count < PDF_TRUETYPE_MAX_CMAP_PAIRS; s += 1) {
    u32 end = Bytes_U16BE(t, ends + 2 * s);
    u32 start = Bytes_U16BE(t, starts + 2 * s);
    u16 delta = Bytes_U16BE(t, deltas + 2 * s);
    u64 range_at = offsets + 2 * s;
    u32 range_offset = Bytes_U16BE(t, range_at);
    // The format closes its segment list with this 0xFFFF entry, which maps no character.
    if (start == 0xFFFF && end == 0xFFFF) break;
    if (start > end) continue;
    // c is wider than 16 bits so that the loop still ends when a segment's end is 0xFFFF.
    for (u32 c = start; c <= end && count < PDF_TRUETYPE_MAX_CMAP_PAIRS; c += 1) {
      u32 glyph = 0;
      if (range_offset == 0) {
        // The delta is added modulo 65536, which lets it act as a negative number: code 65 with
        // delta 65504 gives 65569, masked to glyph 33.
        glyph = (c + delta) & 0xFFFF;
      } else {
        // A range offset counts from its own position in the subtable: stored at 34 with value 6,
        // it puts the third code of the segment at 34 + 6 + 4 = 44.
        u64 at = range_at + range_offset + 2 * (u64)(c - start);
        // Leaves this segment only; later segments are still read.
        if (!Bytes_Has(t, at, 2)) break;
        u32 g = Bytes_U16BE(t, at);
        glyph = g ? (g + delta) & 0xFFFF : 0;
      }
      if (glyph == 0) continue;
      if (!PDF_PushCmapPair(arena, codes, glyphs, count, &capacity, c, glyph)) break;
      count += 1;
    }
  }
  return count;
}

b32 PDF_TrueTypeFindCmap(Arena *arena, Str8 program, u32 **codes, u32 **glyphs, u64 *count) {
  *codes = 0;
  *glyphs = 0;
  *count = 0;
  if (program.size < 12) return 0;
  u64 num_tables = Bytes_U16BE(program, 4);
  if (num_tables < 1 || !Bytes_Has(program, 0, 12 + 16 * num_tables)) return 0;
  u64 cmap = 0;
  for (u64 i = 0; i < num_tables; i += 1) {
    u64 record = 12 + 16 * i;
    if (Bytes_MatchLit(program, record, "cmap")) {
      cmap = Bytes_U32BE(program, record + 8);
      break;
    }
  }
  if (cmap == 0 || !Bytes_Has(program, cmap, 4)) return 0;
  u64 records = Bytes_U16BE(program, cmap + 2);
  if (records < 1) return 0;
  i32 best_score = -1;
  u64 best_offset = 0;
  for (u64 i = 0; i < records; i += 1) {
    u64 record = cmap + 4 + 8 * i;
    // A truncated record list ends the search, but the best record found so far is still used.
    if (!Bytes_Has(program, record, 8)) break;
    u32 platform = Bytes_U16BE(program, record);
    u32 encoding = Bytes_U16BE(program, record + 2);
    i32 score = -1;
    if (platform == 3 && encoding == 1) score = 30;
    else if (platform == 0 && (encoding == 3 || encoding == 4)) score = 20;
    else if (platform == 3 && encoding == 10) score = 10;
    else if (platform == 1 && encoding == 0) score = 5;
    if (score > best_score) {
      best_score = score;
      best_offset = Bytes_U32BE(program, record + 4);
    }
  }
  if (best_score < 0) return 0;
  // Subtable offsets count from the start of the cmap table, while table offsets count from the
  // start of the program.
  u64 sub = cmap + best_offset;
  if (!Bytes_Has(program, sub, 4) || Bytes_U16BE(program, sub) != 4) return 0;
  u64 length = Bytes_U16BE(program, sub + 2);
  if (length < 14 || !Bytes_Has(program, sub, length)) return 0;
  *count = PDF_TrueTypeCmapFormat4(arena, program.str + sub, length, codes, glyphs);
  return *count > 0;
}

void PDF_FontProgramUnicode(Arena *arena, PdfDocument *doc, PdfFont *font) {
  if (!font || !font->dict || !arena || !doc) return;
  if (!font->type0 && font->unicode.has_mapping) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfDecodeStatus status = {};
  Str8 program = PDF_ExtractFontFile(scratch.arena, doc, font->dict, &status);
  u32 *codes = 0, *glyphs = 0;
  u64 count = 0;
  if (program.size >= 12 && !Bytes_MatchLit(program, 0, "OTTO") &&
      PDF_TrueTypeFindCmap(scratch.arena, program, &codes, &glyphs, &count)) {
    PdfUnicodeMap *map = &font->unicode;
    if (!font->type0) {
      // Character codes claim their own entries before glyph ids fill those still empty, so the
      // order of the two passes decides conflicts. Pair (65, 36) sets entry 65 to 65, then entry
      // 36 to 65 if nothing has taken it.
      for (u64 i = 0; i < count; i += 1) {
        if (codes[i] >= 1 && codes[i] <= 255 && map->table[codes[i]] == 0) {
          map->table[codes[i]] = codes[i];
          map->has_mapping = 1;
        }
      }
      // A one-byte code may be a glyph id (symbolic subsets).
      for (u64 i = 0; i < count; i += 1) {
        if (glyphs[i] >= 1 && glyphs[i] <= 255 && map->table[glyphs[i]] == 0 && codes[i] != 0) {
          map->table[glyphs[i]] = codes[i];
          map->has_mapping = 1;
        }
      }
    } else if (font->cid_to_gid_count > 0) {
      // The map inverted once: for each glyph id, its CIDs in increasing order.
      u64 n = font->cid_to_gid_count;
      // A counting sort: counts go in at glyph + 1, so after the running sum the CIDs of glyph g
      // occupy first[g] up to first[g + 1]. For a map of {0, 5, 5}, first[5] is 1 and first[6] is
      // 3, and that slice holds CIDs 1 and 2.
      u32 *first = PushArray(scratch.arena, u32, 65537);
      u32 *cids = PushArrayNoZero(scratch.arena, u32, n);
      for (u64 c = 0; c < n; c += 1) first[font->cid_to_gid[c] + 1] += 1;
      for (u32 g = 0; g < 65536; g += 1) first[g + 1] += first[g];
      u32 *fill = PushArrayNoZero(scratch.arena, u32, 65536);
      // The cursors advance as CIDs are placed, so they work on a copy; first must keep the slice
      // bounds for the look-ups below.
      MemoryCopy(fill, first, 65536 * sizeof(u32));
      for (u64 c = 0; c < n; c += 1) cids[fill[font->cid_to_gid[c]]++] = (u32)c;
      b32 full = 0;
      for (u64 i = 0; i < count; i += 1) {
        u32 glyph = glyphs[i];
        if (codes[i] == 0 || glyph == 0 || glyph > 0xFFFF) continue;
        for (u32 k = first[glyph]; k < first[glyph + 1]; k += 1) {
          // Once the pairs are full only one-byte CIDs can still be stored.
          if (full && cids[k] > 255) break;
          if (!PDF_UnicodeMapAdd(map, arena, cids[k], codes[i])) full = 1;
        }
      }
    } else {
      for (u64 i = 0; i < count; i += 1) {
        // With no map entries loaded, the glyph id itself serves as the CID.
        if (codes[i] != 0 && glyphs[i] != 0) PDF_UnicodeMapAdd(map, arena, glyphs[i], codes[i]);
      }
    }
  }
  ScratchEnd(scratch);
}
