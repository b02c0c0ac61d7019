// TIFF structure reading: headers, entries, value arrays, directory walks, the directory and
// page records, and the size and decodability rules built on them.
#include "tw_protocols/raster/tiff_structure.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_image.h"

namespace {

enum : u16 {
  TiffType_Short = 3,
  TiffType_Long = 4,
  TiffType_Long8 = 16,
};

// A SHORT array (bits, sample formats, colour map) never holds more values than this.
const u64 tiff_short_array_max = 4096;

u64 TiffReadSized(const u8 *p, u64 size, b32 little_endian) {
  u64 v = 0;
  for (u64 i = 0; i < size; i++) v = (v << 8) | p[little_endian ? size - 1 - i : i];
  return v;
}

u64 TiffFieldWidth(const TiffHeaderInfo *header) { return header->big ? 8 : 4; }
u64 TiffEntrySize(const TiffHeaderInfo *header) { return header->big ? 20 : 12; }
u64 TiffCountSize(const TiffHeaderInfo *header) { return header->big ? 8 : 2; }

// count x size when it does not overflow and fits in the value field.
b32 TiffFitsInField(const TiffHeaderInfo *header, const TiffEntry *entry, u64 size) {
  return entry->count <= TiffFieldWidth(header) / size;
}

// Position (base added) of an entry's out-of-field values when count x size bytes lie there.
b32 TiffValuesAt(Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *entry, u64 size, u64 *out_position) {
  u64 position = 0, total = 0;
  if (AddU64Overflow(header->base, entry->value, &position) || MulU64Overflow(entry->count, size, &total)) return 0;
  if (!Bytes_Has(bytes, position, total)) return 0;
  *out_position = position;
  return 1;
}

b32 TiffIsSignature(Str8 bytes, u64 position, b32 *out_little) {
  if (Bytes_MatchLit(bytes, position, "II\x2A\x00") || Bytes_MatchLit(bytes, position, "II\x2B\x00")) {
    *out_little = 1;
    return 1;
  }
  if (Bytes_MatchLit(bytes, position, "MM\x00\x2A") || Bytes_MatchLit(bytes, position, "MM\x00\x2B") ||
      Bytes_MatchLit(bytes, position, "MM\x2B\x00")) {
    *out_little = 0;
    return 1;
  }
  return 0;
}

b32 TiffSingle(const TiffEntry *e, u16 type) { return e->type == type && e->count == 1; }
b32 TiffSingleShortOrLong(const TiffEntry *e) { return e->count == 1 && (e->type == TiffType_Short || e->type == TiffType_Long); }
b32 TiffSingleDimension(const TiffEntry *e) { return TiffSingleShortOrLong(e) || TiffSingle(e, TiffType_Long8); }

u32 TiffClampRowsPerStrip(u32 rows_per_strip, u32 height) {
  if (height != 0 && (rows_per_strip == 0 || rows_per_strip == U32Max || rows_per_strip > height)) return height;
  return rows_per_strip;
}

u64 TiffCeilDiv(u64 a, u64 b) { return b ? a / b + (a % b != 0) : 0; }

// (bits x pixels + 7) / 8, or 0 when the product overflows.
u64 TiffPackedBytes(u64 bits, u64 pixels) {
  u64 total = 0;
  if (MulU64Overflow(bits, pixels, &total) || total > U64Max - 7) return 0;
  return (total + 7) / 8;
}

u64 TiffMulOrZero(u64 a, u64 b) {
  u64 r = 0;
  return MulU64Overflow(a, b, &r) ? 0 : r;
}

// Children of a directory in walk order: SubIFDs and the Exif IFD in entry order, then the next
// directory of the chain.
u32 TiffChildOffsets(Str8 bytes, const TiffHeaderInfo *header, u64 offset, u64 entry_count, u64 *children) {
  u64 dir = header->base + offset + TiffCountSize(header);
  u32 child_count = 0;
  for (u64 i = 0; i < entry_count; i++) {
    TiffEntry e;
    TIFF_ReadEntry(bytes, header, dir + i * TiffEntrySize(header), &e);
    if (e.tag != 330 && e.tag != 34665) continue;
    u64 values[16];
    u32 count = 0;
    if (e.tag == 34665 && e.count == 1 && (e.type == TiffType_Long || e.type == TiffType_Long8)) {
      values[0] = TIFF_InlineValue(header, &e, 0);
      count = 1;
    } else {
      TIFF_ReadOffsetList(bytes, header, &e, values, 16, &count);
    }
    for (u32 k = 0; k < count && child_count < TIFF_MAX_WALK; k++) children[child_count++] = values[k];
  }
  u64 next = TIFF_NextIFDOffset(bytes, header, header->base + offset, entry_count);
  if (next && child_count < TIFF_MAX_WALK) children[child_count++] = next;
  return child_count;
}

b32 TiffVisit(u64 offset, u64 *visited, u32 *io_visited_count) {
  if (*io_visited_count >= TIFF_MAX_WALK) return 0;
  for (u32 i = 0; i < *io_visited_count; i++) {
    if (visited[i] == offset) return 0;
  }
  visited[(*io_visited_count)++] = offset;
  return 1;
}

}  // namespace

////////////////////////////////
// Headers and walks

b32 TIFF_HasMagic(Str8 bytes) { return Bytes_MatchLit(bytes, 0, "II\x2A\x00") || Bytes_MatchLit(bytes, 0, "MM\x00\x2A"); }

b32 TIFF_HasSignature(Str8 bytes) {
  return TIFF_HasMagic(bytes) || Bytes_MatchLit(bytes, 0, "II\x2B\x00") || Bytes_MatchLit(bytes, 0, "MM\x00\x2B");
}

b32 TIFF_IsBigTiffAt(Str8 bytes, u64 position) {
  if (!Bytes_Has(bytes, position, 8)) return 0;
  b32 little = Bytes_MatchLit(bytes, position, "II\x2B\x00");
  if (!little && !Bytes_MatchLit(bytes, position, "MM\x00\x2B") && !Bytes_MatchLit(bytes, position, "MM\x2B\x00")) return 0;
  return TIFF_ReadU16(bytes.str + position + 4, little) == 8;
}

b32 TIFF_ReadHeaderAt(Str8 bytes, u64 position, TiffHeaderInfo *out) {
  MemoryZeroStruct(out);
  b32 little = 0;
  if (!Bytes_Has(bytes, position, 8) || !TiffIsSignature(bytes, position, &little)) return 0;
  const u8 *h = bytes.str + position;
  if (TIFF_IsBigTiffAt(bytes, position)) {
    if (!Bytes_Has(bytes, position, 16)) return 0;
    u64 offset = TIFF_ReadU64(h + 8, little);
    if (offset > bytes.size || bytes.size - offset < 8) return 0;
    *out = TiffHeaderInfo{1, (u32)little, 1, position, offset};
    return 1;
  }
  if (TIFF_ReadU16(h + 2, little) != 42) return 0;
  u64 offset = TIFF_ReadU32(h + 4, little);
  if (offset + 2 > bytes.size) return 0;
  *out = TiffHeaderInfo{1, (u32)little, 0, position, offset};
  return 1;
}

b32 TIFF_FindHeader(Str8 bytes, u64 limit, TiffHeaderInfo *out) {
  if (TIFF_ReadHeaderAt(bytes, 0, out)) return 1;
  u64 end = Min(bytes.size, limit);
  if (end < 12) return 0;
  for (u64 position = 4; position + 8 <= end; position++) {
    if (TIFF_ReadHeaderAt(bytes, position, out)) return 1;
  }
  return 0;
}

u32 TIFF_WalkChain(Str8 bytes, const TiffHeaderInfo *header, u64 *out_offsets, u32 max, b32 *out_cycle) {
  *out_cycle = 0;
  u32 count = 0;
  u64 offset = header->first_ifd;
  while (count < max && count < TIFF_MAX_WALK) {
    for (u32 i = 0; i < count; i++) {
      if (out_offsets[i] == offset) {
        *out_cycle = 1;
        return count;
      }
    }
    out_offsets[count++] = offset;
    u64 position = 0;
    if (AddU64Overflow(header->base, offset, &position) || !Bytes_Has(bytes, position, TiffCountSize(header))) break;
    u64 entry_count = TiffReadSized(bytes.str + position, TiffCountSize(header), header->little_endian);
    offset = TIFF_NextIFDOffset(bytes, header, position, entry_count);
    if (offset == 0) break;
  }
  return count;
}

void TIFF_WalkIFDs(Str8 bytes, const TiffHeaderInfo *header, u64 offset, u64 *out_offsets, u32 *io_count, u32 max,
                   u64 *visited, u32 *io_visited_count) {
  if (*io_count >= max || !TiffVisit(offset, visited, io_visited_count)) return;
  out_offsets[(*io_count)++] = offset;
  i64 entry_count = TIFF_EntryCount(bytes, header, offset);
  if (entry_count < 0) return;
  u64 children[TIFF_MAX_WALK];
  u32 child_count = TiffChildOffsets(bytes, header, offset, (u64)entry_count, children);
  for (u32 i = 0; i < child_count; i++) {
    TIFF_WalkIFDs(bytes, header, children[i], out_offsets, io_count, max, visited, io_visited_count);
  }
}

void TIFF_WalkPages(Str8 bytes, const TiffHeaderInfo *header, u64 offset, TiffPageInfo *out_pages, u32 *io_count,
                    u32 max, u64 *visited, u32 *io_visited_count) {
  if (*io_count >= max || !TiffVisit(offset, visited, io_visited_count)) return;
  i64 entry_count = TIFF_EntryCount(bytes, header, offset);
  if (entry_count < 0) return;
  TiffPageInfo page;
  if (TIFF_ParsePage(bytes, header, offset, &page) && page.strip_count > 0) out_pages[(*io_count)++] = page;
  u64 children[TIFF_MAX_WALK];
  u32 child_count = TiffChildOffsets(bytes, header, offset, (u64)entry_count, children);
  for (u32 i = 0; i < child_count; i++) {
    TIFF_WalkPages(bytes, header, children[i], out_pages, io_count, max, visited, io_visited_count);
  }
}

////////////////////////////////
// Entries and values

u16 TIFF_ReadU16(const u8 *p, b32 little_endian) { return little_endian ? LoadU16LE(p) : LoadU16BE(p); }
u32 TIFF_ReadU32(const u8 *p, b32 little_endian) { return little_endian ? LoadU32LE(p) : LoadU32BE(p); }
u64 TIFF_ReadU64(const u8 *p, b32 little_endian) { return little_endian ? LoadU64LE(p) : LoadU64BE(p); }

u64 TIFF_TypeSize(u16 type) {
  switch (type) {
    case 1: case 2: case 7: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: case 16: return 8;
    default: return 0;
  }
}

i64 TIFF_EntryCount(Str8 bytes, const TiffHeaderInfo *header, u64 offset) {
  u64 position = 0;
  if (AddU64Overflow(header->base, offset, &position) || !Bytes_Has(bytes, position, TiffCountSize(header))) return -1;
  u64 count = TiffReadSized(bytes.str + position, TiffCountSize(header), header->little_endian);
  if (count > 65535) return -1;
  if (!Bytes_Has(bytes, position + TiffCountSize(header), count * TiffEntrySize(header))) return -1;
  return (i64)count;
}

void TIFF_ReadEntry(Str8 bytes, const TiffHeaderInfo *header, u64 entry_position, TiffEntry *out) {
  MemoryZeroStruct(out);
  if (!Bytes_Has(bytes, entry_position, TiffEntrySize(header))) return;
  const u8 *e = bytes.str + entry_position;
  b32 little = header->little_endian;
  out->tag = TIFF_ReadU16(e, little);
  out->type = TIFF_ReadU16(e + 2, little);
  out->count = header->big ? TIFF_ReadU64(e + 4, little) : TIFF_ReadU32(e + 4, little);
  out->value = header->big ? TIFF_ReadU64(e + 12, little) : TIFF_ReadU32(e + 8, little);
}

u64 TIFF_InlineValue(const TiffHeaderInfo *header, const TiffEntry *entry, u64 index) {
  u64 field = TiffFieldWidth(header), size = TIFF_TypeSize(entry->type);
  if (size == 0 || (index + 1) * size > field) return 0;
  // The field's bytes back in file order, then the value read from them as stored.
  u8 field_bytes[8];
  for (u64 j = 0; j < field; j++) {
    u64 shift = header->little_endian ? 8 * j : 8 * (field - 1 - j);
    field_bytes[j] = (u8)(entry->value >> shift);
  }
  return TiffReadSized(field_bytes + index * size, size, header->little_endian);
}

b32 TIFF_ReadShortArray(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *entry, u16 **out,
                        u32 *out_count) {
  *out = 0;
  *out_count = 0;
  if (entry->type != TiffType_Short || entry->count < 1 || entry->count > tiff_short_array_max) return 0;
  if (entry->count * 2 > bytes.size) return 0;
  u64 position = 0;
  b32 in_field = TiffFitsInField(header, entry, 2);
  if (!in_field && !TiffValuesAt(bytes, header, entry, 2, &position)) return 0;
  u16 *values = PushArrayNoZero(arena, u16, entry->count);
  for (u64 i = 0; i < entry->count; i++) {
    values[i] = in_field ? (u16)TIFF_InlineValue(header, entry, i)
                         : TIFF_ReadU16(bytes.str + position + 2 * i, header->little_endian);
  }
  *out = values;
  *out_count = (u32)entry->count;
  return 1;
}

b32 TIFF_ReadOffsetArray(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *entry, u64 **out,
                         u32 *out_count) {
  *out = 0;
  *out_count = 0;
  if (entry->type != TiffType_Short && entry->type != TiffType_Long && entry->type != TiffType_Long8) return 0;
  // A strip holds at least one row, so no image within the pixel limits has more chunks than
  // the limit has pixels; the file itself must also hold every value.
  u64 max_count = Raster_PixelLimits.max_pixels ? Min(Raster_PixelLimits.max_pixels, (u64)U32Max) : (u64)U32Max;
  u64 size = TIFF_TypeSize(entry->type);
  if (entry->count < 1 || entry->count > max_count || entry->count > bytes.size / size) return 0;
  u64 position = 0;
  // Several values inside the field (two SHORT offsets in a classic file) are read from it too.
  b32 in_field = TiffFitsInField(header, entry, size);
  if (!in_field && !TiffValuesAt(bytes, header, entry, size, &position)) return 0;
  u64 *values = PushArrayNoZero(arena, u64, entry->count);
  for (u64 i = 0; i < entry->count; i++) {
    values[i] = in_field ? TIFF_InlineValue(header, entry, i)
                         : TiffReadSized(bytes.str + position + i * size, size, header->little_endian);
  }
  *out = values;
  *out_count = (u32)entry->count;
  return 1;
}

b32 TIFF_ReadOffsetList(Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *given, u64 *out, u32 max,
                        u32 *out_count) {
  *out_count = 0;
  // SubIFDs are commonly typed IFD (13) or IFD8 (18), which hold the same numbers as LONG and
  // LONG8 (TIFF Technical Note 1).
  TiffEntry typed = *given;
  if (typed.type == 13) typed.type = TiffType_Long;
  if (typed.type == 18) typed.type = TiffType_Long8;
  const TiffEntry *entry = &typed;
  if (entry->count < 1 || entry->count > max) return 0;
  if (entry->type != TiffType_Short && entry->type != TiffType_Long && entry->type != TiffType_Long8) return 0;
  u64 size = TIFF_TypeSize(entry->type);
  if (TiffFitsInField(header, entry, size)) {
    for (u64 i = 0; i < entry->count; i++) out[i] = TIFF_InlineValue(header, entry, i);
    *out_count = (u32)entry->count;
    return 1;
  }
  if (entry->type == TiffType_Short || (entry->type == TiffType_Long && entry->count > 16)) return 0;
  u64 position = 0;
  if (!TiffValuesAt(bytes, header, entry, size, &position)) return 0;
  for (u64 i = 0; i < entry->count; i++) out[i] = TiffReadSized(bytes.str + position + i * size, size, header->little_endian);
  *out_count = (u32)entry->count;
  return 1;
}

u64 TIFF_NextIFDOffset(Str8 bytes, const TiffHeaderInfo *header, u64 directory_position, u64 entry_count) {
  if (entry_count > 65535) return 0;
  u64 at = directory_position + TiffCountSize(header) + TiffEntrySize(header) * entry_count;
  u64 size = header->big ? 8 : 4;
  if (at < directory_position || !Bytes_Has(bytes, at, size)) return 0;
  return TiffReadSized(bytes.str + at, size, header->little_endian);
}

////////////////////////////////
// Directories

b32 TIFF_ParseIFD(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, u64 offset, TiffIfd *out) {
  MemoryZeroStruct(out);
  i64 entry_count = TIFF_EntryCount(bytes, header, offset);
  if (entry_count < 0) return 0;
  u64 dir = header->base + offset + TiffCountSize(header);
  u64 *offsets = 0, *byte_counts = 0;
  u32 offset_count = 0, byte_count_count = 0;
  u64 interchange_offset = 0, interchange_length = 0;
  u16 *bits = 0;
  u32 bits_count = 0;
  // A repeated tag would push a fresh array each time, so the first occurrence wins; and the
  // values of all the directory's entries together never exceed the file, so a directory of
  // 65,535 entries costs at most the file's size once.
  u64 seen_tags[65536 / 64] = {};
  u64 value_bytes = 0;
  for (u64 i = 0; i < (u64)entry_count; i++) {
    TiffEntry e;
    TIFF_ReadEntry(bytes, header, dir + i * TiffEntrySize(header), &e);
    u64 tag_bit = 1ull << (e.tag % 64);
    if (seen_tags[e.tag / 64] & tag_bit) continue;
    seen_tags[e.tag / 64] |= tag_bit;
    u64 entry_bytes = 0, total_bytes = 0;
    if (MulU64Overflow(e.count, TIFF_TypeSize(e.type), &entry_bytes) ||
        AddU64Overflow(value_bytes, entry_bytes, &total_bytes) || total_bytes > bytes.size) {
      continue;
    }
    value_bytes = total_bytes;
    u64 single = TIFF_InlineValue(header, &e, 0);
    b32 single_short = TiffSingle(&e, TiffType_Short);
    switch (e.tag) {
      case 256: if (TiffSingleDimension(&e)) out->width = (u32)single; break;
      case 257: if (TiffSingleDimension(&e)) out->height = (u32)single; break;
      case 258: {
        u16 *values = 0;
        u32 value_count = 0;
        if (TIFF_ReadShortArray(arena, bytes, header, &e, &values, &value_count)) {
          bits = values;
          bits_count = value_count;
          for (u32 k = 0; k < 4; k++) out->bits_per_sample[k] = k < bits_count ? bits[k] : 0;
        }
      } break;
      case 259: if (single_short) out->compression = (u16)single; break;
      case 262: if (single_short) out->photometric = (u16)single; break;
      case 266: if (single_short) out->fill_order = (u16)single; break;
      case 277: if (single_short) out->samples_per_pixel = (u16)single; break;
      case 278: if (TiffSingleShortOrLong(&e)) out->rows_per_strip = (u32)single; break;
      case 284: if (single_short) out->planar_configuration = (u16)single; break;
      case 292: if (TiffSingleShortOrLong(&e)) out->t4_options = (u32)single; break;
      case 293: if (TiffSingleShortOrLong(&e)) out->t6_options = (u32)single; break;
      case 317: if (single_short) out->predictor = (u16)single; break;
      case 273: if (!out->tiled) TIFF_ReadOffsetArray(arena, bytes, header, &e, &offsets, &offset_count); break;
      case 279: if (!out->tiled) TIFF_ReadOffsetArray(arena, bytes, header, &e, &byte_counts, &byte_count_count); break;
      case 320: TIFF_ReadShortArray(arena, bytes, header, &e, &out->color_map, &out->color_map_count); break;
      case 322:
      case 323: {
        out->tiled = 1;
        if (TiffSingleShortOrLong(&e)) (e.tag == 322 ? out->tile_width : out->tile_length) = (u32)single;
      } break;
      case 324: out->tiled = 1; TIFF_ReadOffsetArray(arena, bytes, header, &e, &offsets, &offset_count); break;
      case 325: out->tiled = 1; TIFF_ReadOffsetArray(arena, bytes, header, &e, &byte_counts, &byte_count_count); break;
      case 339: {
        u16 *formats = 0;
        u32 format_count = 0;
        if (TIFF_ReadShortArray(arena, bytes, header, &e, &formats, &format_count)) {
          for (u32 k = 0; k < 4; k++) out->sample_format[k] = k < format_count ? formats[k] : 0;
        }
      } break;
      case 347: {
        u64 size = TIFF_TypeSize(e.type);
        if (size == 0 || e.count < 1 || e.count > 4096 || e.count * size > bytes.size) break;
        // The record holds count bytes whatever the type; they are the first count bytes of the
        // values, from the field or from the offset.
        u8 field_bytes[8];
        const u8 *source = field_bytes;
        if (TiffFitsInField(header, &e, size)) {
          for (u64 j = 0; j < TiffFieldWidth(header); j++) {
            TiffEntry byte_entry = e;
            byte_entry.type = 1;
            field_bytes[j] = (u8)TIFF_InlineValue(header, &byte_entry, j);
          }
        } else {
          u64 position = 0;
          if (!TiffValuesAt(bytes, header, &e, size, &position)) break;
          source = bytes.str + position;
        }
        out->jpeg_tables = PushArrayNoZero(arena, u8, e.count);
        MemoryCopy(out->jpeg_tables, source, e.count);
        out->jpeg_tables_length = (u32)e.count;
      } break;
      case 513: if (TiffSingle(&e, TiffType_Long)) interchange_offset = header->base + single; break;
      case 514: if (TiffSingle(&e, TiffType_Long)) interchange_length = single; break;
      case 519:
      case 520:
      case 521: {
        u64 *positions = 0;
        u32 position_count = 0;
        if (!TIFF_ReadOffsetArray(arena, bytes, header, &e, &positions, &position_count)) break;
        u64 *target = e.tag == 519 ? out->ojpeg_q_tables : e.tag == 520 ? out->ojpeg_dc_tables : out->ojpeg_ac_tables;
        u32 kept = Min(position_count, 3u);
        for (u32 k = 0; k < kept; k++) target[k] = header->base + positions[k];
        out->ojpeg_table_count = e.tag == 519 ? kept : Max(out->ojpeg_table_count, kept);
      } break;
      case 530: {
        u16 *factors = 0;
        u32 factor_count = 0;
        if (TIFF_ReadShortArray(arena, bytes, header, &e, &factors, &factor_count)) {
          out->ycbcr_subsampling_h = factors[0];
          out->ycbcr_subsampling_v = factor_count > 1 ? factors[1] : 0;
        }
      } break;
      default: break;
    }
  }

  if (out->samples_per_pixel == 0) out->samples_per_pixel = 1;
  // Without the tag every sample has TIFF's default of 1 bit (libtiff leaves the tag out of
  // bilevel and fax files); values missing from a short tag stay 8.
  u16 missing_bits = bits_count == 0 ? 1 : 8;
  for (u32 k = 0; k < 4; k++) {
    if (out->bits_per_sample[k] == 0) out->bits_per_sample[k] = missing_bits;
    if (out->sample_format[k] == 0) out->sample_format[k] = 1;
  }
  if (out->predictor == 0) out->predictor = 1;
  if (out->planar_configuration == 0) out->planar_configuration = 1;
  if (out->fill_order == 0) out->fill_order = 1;
  out->rows_per_strip = TiffClampRowsPerStrip(out->rows_per_strip, out->height);
  for (u32 k = 0; k < out->samples_per_pixel; k++) {
    u32 sample_bits = k < 4 ? out->bits_per_sample[k] : k < bits_count && bits[k] ? bits[k] : missing_bits;
    out->bits_per_pixel += sample_bits;
  }

  b32 interchange = interchange_offset != 0 && interchange_length != 0;
  if (!interchange) {
    if (offset_count == 0 || offset_count != byte_count_count) return 0;
  } else if (offset_count > 0) {
    if (out->compression == 6 && offset_count == 1) {
      b32 chunk_is_jpeg = Bytes_MatchLit(bytes, header->base + offsets[0], "\xFF\xD8\xFF");
      if (!chunk_is_jpeg && Bytes_MatchLit(bytes, interchange_offset, "\xFF\xD8\xFF")) {
        // The old-style writers' stream sits at the interchange offset; the strip is garbage.
        offsets[0] = interchange_offset - header->base;
        if (byte_count_count == 0) {
          byte_counts = PushArrayNoZero(arena, u64, 1);
          byte_count_count = 1;
        }
        byte_counts[0] = interchange_length;
      }
    }
    if (offset_count != byte_count_count) return 0;
  } else {
    offsets = PushArrayNoZero(arena, u64, 1);
    byte_counts = PushArrayNoZero(arena, u64, 1);
    offsets[0] = interchange_offset - header->base;
    byte_counts[0] = interchange_length;
    offset_count = byte_count_count = 1;
  }

  // Every strip holds at least one row and every tile one pixel: more chunks than that are
  // not this directory's.
  u64 planes = out->planar_configuration == 2 ? out->samples_per_pixel : 1;
  u64 per_plane = out->tiled ? (u64)out->width * out->height : out->height;
  if (out->tiled && out->tile_width && out->tile_length) {
    per_plane = TiffCeilDiv(out->width, out->tile_width) * TiffCeilDiv(out->height, out->tile_length);
  }
  u64 chunk_bound = 0;
  if (MulU64Overflow(per_plane, planes, &chunk_bound)) chunk_bound = U64Max;
  if (offset_count > chunk_bound && out->height != 0) return 0;
  out->chunk_count = offset_count;
  out->chunk_byte_counts = byte_counts;
  out->chunk_offsets = offsets;
  for (u32 i = 0; i < offset_count; i++) {
    // A position past the end of the address space can never lie in the buffer.
    if (AddU64Overflow(offsets[i], header->base, &offsets[i])) offsets[i] = U64Max;
  }
  return out->width != 0 && out->height != 0;
}

b32 TIFF_ParsePage(Str8 bytes, const TiffHeaderInfo *header, u64 offset, TiffPageInfo *out) {
  MemoryZeroStruct(out);
  i64 entry_count = TIFF_EntryCount(bytes, header, offset);
  if (entry_count < 0) return 0;
  u64 dir = header->base + offset + TiffCountSize(header);
  u64 interchange_offset = 0, interchange_length = 0;
  u32 byte_count_count = 0;
  for (u64 i = 0; i < (u64)entry_count; i++) {
    TiffEntry e;
    TIFF_ReadEntry(bytes, header, dir + i * TiffEntrySize(header), &e);
    u64 single = TIFF_InlineValue(header, &e, 0);
    b32 single_short = TiffSingle(&e, TiffType_Short);
    switch (e.tag) {
      case 256: if (TiffSingleDimension(&e)) out->width = (u32)single; break;
      case 257: if (TiffSingleDimension(&e)) out->height = (u32)single; break;
      case 259: if (single_short) out->compression = (u16)single; break;
      case 262: if (single_short) out->photometric = (u16)single; break;
      case 277: if (single_short) out->samples_per_pixel = (u16)single; break;
      case 278: if (TiffSingleShortOrLong(&e)) out->rows_per_strip = (u32)single; break;
      case 258: {
        if (e.type != TiffType_Short || e.count < 1 || e.count > 4) break;
        u64 position = 0;
        if (TiffFitsInField(header, &e, 2)) {
          out->bits_per_sample = (u16)single;
        } else if (TiffValuesAt(bytes, header, &e, 2, &position)) {
          out->bits_per_sample = TIFF_ReadU16(bytes.str + position, header->little_endian);
        }
      } break;
      case 273:
      case 279: {
        u64 *target = e.tag == 273 ? out->strip_offsets : out->strip_byte_counts;
        u32 count = 0;
        if (!TIFF_ReadOffsetList(bytes, header, &e, target, TIFF_PAGE_MAX_STRIPS, &count)) break;
        if (e.tag == 273) {
          for (u32 k = 0; k < count; k++) target[k] += header->base;
          out->strip_count = count;
        } else {
          byte_count_count = count;
        }
      } break;
      case 513: if (TiffSingle(&e, TiffType_Long)) interchange_offset = header->base + single; break;
      case 514: if (TiffSingle(&e, TiffType_Long)) interchange_length = single; break;
      default: break;
    }
  }
  (void)byte_count_count;
  if (interchange_offset && interchange_length && out->strip_count == 0) {
    out->strip_count = 1;
    out->strip_offsets[0] = interchange_offset;
    out->strip_byte_counts[0] = interchange_length;
  }
  if (out->rows_per_strip == 0) out->rows_per_strip = out->height;
  out->rows_per_strip = TiffClampRowsPerStrip(out->rows_per_strip, out->height);
  if (out->samples_per_pixel == 0) out->samples_per_pixel = 1;
  if (out->bits_per_sample == 0) out->bits_per_sample = 8;
  return 1;
}

b32 TIFF_CompressionSupported(const TiffIfd *ifd) {
  u16 c = ifd->compression;
  return (c >= 1 && c <= 8) || c == 32773 || c == 32946 || c == 34676 || c == 34677 || c == 50000 || c == 50001;
}

b32 TIFF_PhotometricSupported(const TiffIfd *ifd) {
  u16 p = ifd->photometric;
  b32 known = p == 0 || p == 1 || p == 2 || p == 3 || p == 5 || p == 6 || p == 32844 || p == 32845;
  return known && ifd->bits_per_sample[0] <= 64;
}

b32 TIFF_IsDecodable(Str8 bytes, const TiffIfd *ifd) {
  if (ifd->chunk_count == 0 || ifd->width == 0 || ifd->height == 0) return 0;
  if (ifd->width > 131072 || ifd->height > 131072 || (u64)ifd->width * ifd->height > 67108864ull) return 0;
  if (ifd->chunk_offsets && ifd->chunk_byte_counts && Bytes_Has(bytes, ifd->chunk_offsets[0], ifd->chunk_byte_counts[0])) {
    if (Bytes_MatchLit(bytes, ifd->chunk_offsets[0], "\xFF\xD8\xFF")) return 1;
    if (ifd->compression == 6 || ifd->compression == 7 || ifd->compression == 34892) return 1;
  }
  if (ifd->compression == 50001) return 1;
  if ((ifd->compression == 34676 || ifd->compression == 34677) && (ifd->photometric == 32844 || ifd->photometric == 32845)) {
    return 1;
  }
  return TIFF_CompressionSupported(ifd) && TIFF_PhotometricSupported(ifd);
}

////////////////////////////////
// Sizes

namespace {

b32 TiffSubsampledYCbCr(const TiffIfd *ifd) {
  return ifd->photometric == 6 && (ifd->ycbcr_subsampling_h > 1 || ifd->ycbcr_subsampling_v >= 2);
}

u64 TiffPixelBits(const TiffIfd *ifd) {
  if (ifd->bits_per_pixel) return ifd->bits_per_pixel;
  // A record built by hand rather than parsed: the first four samples.
  u64 total = 0;
  for (u32 k = 0; k < Min((u32)ifd->samples_per_pixel, 4u); k++) total += ifd->bits_per_sample[k];
  return total ? total : ifd->bits_per_sample[0];
}

// Subsampled YCbCr in the data units of TIFF 6.0 section 21: each unit is h x v luma samples
// followed by one Cb and one Cr sample, units padded at the right and bottom edges.
u64 TiffYCbCrUnitsBytes(const TiffIfd *ifd, u64 width, u64 rows) {
  u64 h = ifd->ycbcr_subsampling_h ? ifd->ycbcr_subsampling_h : 1;
  u64 v = ifd->ycbcr_subsampling_v ? ifd->ycbcr_subsampling_v : 1;
  u64 unit_bits = (u64)ifd->bits_per_sample[0] * h * v + ifd->bits_per_sample[1] + ifd->bits_per_sample[2];
  u64 unit_row_bytes = TiffPackedBytes(unit_bits, TiffCeilDiv(width, h));
  return TiffMulOrZero(unit_row_bytes, TiffCeilDiv(rows, v));
}

}  // namespace

u64 TIFF_YCbCrRowBytes(const TiffIfd *ifd) {
  u64 h = ifd->ycbcr_subsampling_h ? ifd->ycbcr_subsampling_h : 1;
  u64 luma = TiffMulOrZero(ifd->bits_per_sample[0], ifd->width);
  u64 chroma = TiffMulOrZero((u64)ifd->bits_per_sample[1] + ifd->bits_per_sample[2], TiffCeilDiv(ifd->width, h));
  return (luma + chroma + 7) / 8;
}

u64 TIFF_RowBytes(const TiffIfd *ifd) {
  if (ifd->planar_configuration == 2) return TiffPackedBytes(ifd->bits_per_sample[0], ifd->width);
  if (TiffSubsampledYCbCr(ifd)) return TIFF_YCbCrRowBytes(ifd);
  return TiffPackedBytes(TiffPixelBits(ifd), ifd->width);
}

u32 TIFF_StripCount(const TiffIfd *ifd) {
  u32 rows_per_strip = TiffClampRowsPerStrip(ifd->rows_per_strip, ifd->height);
  return (u32)TiffCeilDiv(ifd->height, rows_per_strip);
}

u64 TIFF_ChunkByteSize(const TiffIfd *ifd, u32 chunk_index) {
  if (ifd->tiled) {
    // Tiles at the right and bottom edges are stored padded to the full tile size (TIFF 6.0
    // section 15), so every tile of a plane has the same size.
    if (ifd->tile_width == 0 || ifd->tile_length == 0) return 0;
    u64 across = TiffCeilDiv(ifd->width, ifd->tile_width), down = TiffCeilDiv(ifd->height, ifd->tile_length);
    u64 per_plane = across * down;
    if (per_plane == 0) return 0;
    u64 w = ifd->tile_width, h = ifd->tile_length;
    if (ifd->planar_configuration == 2) {
      u64 plane = chunk_index / per_plane;
      u64 bits = plane < 4 ? ifd->bits_per_sample[plane] : 8;
      return TiffPackedBytes(bits, w * h);
    }
    if (TiffSubsampledYCbCr(ifd)) return TiffYCbCrUnitsBytes(ifd, w, h);
    return TiffPackedBytes(ifd->samples_per_pixel < 2 ? ifd->bits_per_sample[0] : TiffPixelBits(ifd), w * h);
  }
  u32 rows_per_strip = TiffClampRowsPerStrip(ifd->rows_per_strip, ifd->height);
  if (rows_per_strip == 0) return 0;
  if (ifd->planar_configuration == 2) {
    u64 per_plane = TiffCeilDiv(ifd->height, rows_per_strip);
    if (per_plane == 0) return 0;
    u64 k = chunk_index % per_plane;
    u64 rows = k + 1 == per_plane ? ifd->height - (u64)rows_per_strip * k : rows_per_strip;
    return TiffMulOrZero(TIFF_RowBytes(ifd), rows);
  }
  u64 rows = rows_per_strip;
  if ((u64)chunk_index + 1 == TIFF_StripCount(ifd)) rows = ifd->height - (u64)rows_per_strip * chunk_index;
  if (TiffSubsampledYCbCr(ifd)) return TiffYCbCrUnitsBytes(ifd, ifd->width, rows);
  return TiffMulOrZero(TIFF_RowBytes(ifd), rows);
}
