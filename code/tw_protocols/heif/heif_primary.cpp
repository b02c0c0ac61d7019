// The primary item of a HEIC file with its own decoder configuration, size and clean aperture,
// and the Exif item of either HEIF kind.
#include "tw_protocols/heif/heif_meta.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/exif.h"

// Picks one item out of the parsed item list and returns its bytes with what a decoder needs:
// coded size, display rectangle, colour description and parameter sets. Parsing happens in scratch
// memory, so the item's bytes and parameter sets are copied to the caller's arena before the
// scratch is released. The display rectangle comes from clap, or from ispe without a usable one,
// and the parameter sets come from hvcC. The Exif look-up shares the copying step, then chooses a
// parser by the block's first bytes.
i32 HEIF_ParseMetaWithPitm(Str8 *data, Arena *arena, HeifMeta *out, b32 *pitm_seen);

// The HEIC look-ups keep their fixed table: the first 64 items of iloc, at most 8 extents each.
// An item with more extents is refused rather than read short.
#define HEIF_HEIC_MAX_ITEMS 64
#define HEIF_HEIC_MAX_EXTENTS 8

static HeifItem *Heif_HeicItem(HeifMeta *meta, u16 item_id) {
  // The limit counts the items HEIF_ParseIloc kept, not those it listed as unreadable.
  u32 count = Min(meta->item_count, (u32)HEIF_HEIC_MAX_ITEMS);
  for (u32 i = 0; i < count; i += 1) {
    HeifItem *item = &meta->items[i];
    // The first item with the id decides; a later duplicate is not tried when this one has too
    // many extents.
    if (item->item_id == item_id) return item->extent_count <= HEIF_HEIC_MAX_EXTENTS ? item : 0;
  }
  return 0;
}

// a / b truncating, or 0 when b is 0 or the quotient does not fit (-2^31 / -1).
static b32 Heif_DivI32(i32 a, i32 b, i64 *out) {
  if (b == 0) return 0;
  // Dividing in 64 bits makes -2^31 / -1 give 2^31, which the range check refuses, instead of
  // overflowing.
  i64 q = (i64)a / (i64)b;
  if (q > INT32_MAX || q < INT32_MIN) return 0;
  *out = q;
  return 1;
}

i32 HEIF_ReadClap(Str8 p, u32 ispe_width, u32 ispe_height, HeifClap *out) {
  MemoryZeroStruct(out);
  // The eight fields take 32 bytes. A payload of 36 bytes or more is read from byte 4, a shorter
  // one from byte 0.
  u64 at = p.size >= 36 ? 4 : 0;
  if (p.size < at + 32) return 0;
  u32 f[8];
  // Numerator and denominator pairs, in the order width, height, horizontal offset, vertical
  // offset.
  for (u32 i = 0; i < 8; i += 1) f[i] = LoadU32BE(p.str + at + 4 * i);
  if (f[1] == 0 || f[3] == 0 || f[5] == 0 || f[7] == 0) return 0;
  u32 clean_width = f[0] / f[1], clean_height = f[2] / f[3];
  if (clean_width == 0 || clean_height == 0) return 0;
  i64 off_x = 0, off_y = 0;
  if (!Heif_DivI32((i32)f[4], (i32)f[5], &off_x) || !Heif_DivI32((i32)f[6], (i32)f[7], &off_y)) return 0;
  out->clean_width = clean_width;
  out->clean_height = clean_height;
  // Without a full ispe size there is nothing to centre in, and the crop stays 0.
  if (ispe_width && ispe_height) {
    i64 dx = (i32)(ispe_width - clean_width), dy = (i32)(ispe_height - clean_height);
    // clap offsets are measured between centres, so half the spare size is added. Width 4032 with
    // clean width 4000 and offset 0 gives x = 32 / 2 = 16.
    i64 x = off_x + dx / 2, y = off_y + dy / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // Pushes the rectangle back to the far edge: with offset 20 in that example x is 36, 36 + 4000
    // passes 4032, and x becomes 32.
    if (x + clean_width > ispe_width) x = dx;
    if (y + clean_height > ispe_height) y = dy;
    // dx is negative when the clean width exceeds the ispe width; the crop then starts at 0.
    out->crop_x = x < 0 ? 0 : (u32)x;
    out->crop_y = y < 0 ? 0 : (u32)y;
  }
  return 1;
}

// The returned sets are views into p, so the caller copies whatever must outlive it.
i32 HEIF_ReadHvcC(Str8 p, HevcDecoderConfig *out) {
  MemoryZeroStruct(out);
  if (p.size < 23) return 0;
  Str8 found[3] = {};
  ByteReader r = ByteReader_Make(p);
  ByteReader_Seek(&r, 22);
  u32 arrays = ByteReader_U8(&r);
  for (u32 a = 0; a < arrays; a += 1) {
    if (!ByteReader_CanRead(&r, 3)) break;
    // The low six bits are the NAL unit type: 32 is VPS, 33 SPS and 34 PPS.
    u32 type = ByteReader_U8(&r) & 63;
    u32 count = ByteReader_U16BE(&r);
    for (u32 n = 0; n < count; n += 1) {
      if (!ByteReader_CanRead(&r, 2)) break;
      u32 length = ByteReader_U16BE(&r);
      Str8 nal = ByteReader_Bytes(&r, length);
      // A NAL cut short refuses the whole record, while a missing array or length header merely
      // ends the reading.
      if (r.failed) return 0;
      // Keeps the first non-empty set of each kind; further ones are skipped.
      if (type >= 32 && type <= 34 && length > 0 && found[type - 32].size == 0) found[type - 32] = nal;
    }
  }
  // SPS and PPS are required, VPS may be absent.
  if (found[1].size == 0 || found[2].size == 0) return 0;
  // The field stores the size minus one, so the result is 1 to 4 and 3 means 4-byte lengths.
  out->nal_length_size = (u8)((p.str[21] & 3) + 1);
  out->vps = found[0];
  out->sps = found[1];
  out->pps = found[2];
  return 1;
}

static Str8 Heif_CopyStr8(Arena *arena, Str8 s) {
  if (s.size == 0) return Str8Zero();
  u8 *copy = (u8 *)ArenaPush(arena, s.size, 8, 0);
  memcpy(copy, s.str, s.size);
  return Str8Make(copy, s.size);
}

// The item's bytes copied into the arena, with leading mdat headers stripped (extents that point
// at an mdat header instead of its payload).
static i32 Heif_ItemCopy(Arena *arena, Str8 *data, HeifItem *item, Str8 *out) {
  *out = Str8Zero();
  const u8 *bytes = 0;
  u64 size = 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  i32 ok = HEIF_ItemData(data, item, scratch.arena, &bytes, &size);
  if (ok) {
    u64 s = 0;
    if (size >= 8) {
      // The four type bytes follow the 4-byte box size, so a match drops 8 bytes and looks for
      // another header right behind it.
      while (Bytes_RangeOk(size, s, 8) && memcmp(bytes + s + 4, "mdat", 4) == 0) {
        b32 again = Bytes_RangeOk(size, s, 16);
        s += 8;
        if (!again) break;
      }
    }
    *out = Heif_CopyStr8(arena, Str8Make(bytes + s, size - s));
    // An item made up of nothing but such headers ends up empty and counts as a failure.
    ok = out->size > 0;
  }
  ScratchEnd(scratch);
  return ok;
}

i32 HEIF_PrimaryItem(Arena *arena, Str8 *data, const char *wanted_type, HeifPrimaryItem *out) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (!arena || !data || data->size < 12 || !wanted_type) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  i32 ok = 0;
  HeifMeta meta;
  b32 pitm_seen = 0;
  HeifItem *item = 0;
  // The first-item fallback is not accepted here: a pitm box must have named the item.
  if (HEIF_ParseMetaWithPitm(data, scratch.arena, &meta, &pitm_seen) && pitm_seen && meta.primary_item_id != 0) {
    item = Heif_HeicItem(&meta, meta.primary_item_id);
  }
  const u8 *wanted = (const u8 *)wanted_type;
  b32 type_ok = item != 0;
  // Different names of one family still match, so wanting hvc1 accepts hev1 or hevc.
  if (item && memcmp(item->item_type, wanted, 4) != 0) {
    if (HEIF_IsHevcType(wanted) && !HEIF_IsHevcType(item->item_type)) type_ok = 0;
    if (HEIF_IsAv1Type(wanted) && !HEIF_IsAv1Type(item->item_type)) type_ok = 0;
  }
  if (type_ok && Heif_ItemCopy(arena, data, item, &out->data)) {
    out->item_id = item->item_id;
    out->nclx = item->nclx;
    out->coded_width = item->width;
    out->coded_height = item->height;
    HeifClap clap;
    if (item->clap.size && HEIF_ReadClap(item->clap, item->width, item->height, &clap)) {
      out->display_width = clap.clean_width;
      out->display_height = clap.clean_height;
      out->crop_x = clap.crop_x;
      out->crop_y = clap.crop_y;
      // Without an ispe width the clean aperture also stands in for the coded size.
      if (item->width == 0) {
        out->coded_width = clap.clean_width;
        out->coded_height = clap.clean_height;
      }
    } else {
      out->display_width = item->width;
      out->display_height = item->height;
    }
    if (out->display_width == 0 && out->display_height != 0) out->display_width = out->display_height;
    // Runs after the display size is settled, since that is the fallback for a missing coded size.
    if (out->coded_width == 0) out->coded_width = out->display_width;
    if (out->coded_height == 0) out->coded_height = out->display_height;
    HevcDecoderConfig config;
    b32 hvcc_ok = item->hvcc.size && HEIF_ReadHvcC(item->hvcc, &config);
    if (hvcc_ok) {
      out->config.nal_length_size = config.nal_length_size;
      out->config.vps = Heif_CopyStr8(arena, config.vps);
      out->config.sps = Heif_CopyStr8(arena, config.sps);
      out->config.pps = Heif_CopyStr8(arena, config.pps);
    }
    // A usable hvcC is required whatever the item type. On failure out may be partly filled, so
    // callers must go by valid or the result.
    ok = hvcc_ok && out->data.size > 0 && out->display_width > 0 && out->display_height > 0;
  }
  out->valid = ok ? 1 : 0;
  ScratchEnd(scratch);
  return ok;
}

i32 HEIF_ItemDataByType(Arena *arena, Str8 *data, const char *type, Str8 *out) {
  if (!out) return 0;
  *out = Str8Zero();
  if (!arena || !data || data->size < 12 || !type) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  i32 ok = 0;
  HeifMeta meta;
  if (HEIF_ParseMeta(data, scratch.arena, &meta)) {
    for (u32 i = 0; i < Min(meta.item_count, (u32)HEIF_HEIC_MAX_ITEMS); i += 1) {
      HeifItem *item = &meta.items[i];
      if (memcmp(item->item_type, type, 4) != 0) continue;
      // The first item of the type decides; if it is refused, no later one is tried.
      ok = item->item_id != 0 && item->extent_count <= HEIF_HEIC_MAX_EXTENTS && Heif_ItemCopy(arena, data, item, out);
      break;
    }
  }
  ScratchEnd(scratch);
  return ok;
}

ImageMetadata *HEIF_ReadExifItem(Arena *arena, Str8 *bytes) {
  if (!arena || !bytes || bytes->size < 8) return 0;
  Str8 b = *bytes;
  // TIFF data starts with "II" or "MM". Read as a length, such a first byte would mean more than a
  // gigabyte, so it hardly collides with the offset form below.
  if (b.str[0] == 'I' || b.str[0] == 'M') return EXIF_ParseTiff(arena, b);
  if (memcmp(b.str, "Exif\0\0", 6) == 0) return EXIF_ParseTiff(arena, Str8Make(b.str + 6, b.size - 6));
  u64 n = LoadU32BE(b.str);
  // The offset counts from behind its own 4 bytes, so n = 6 puts the TIFF header at byte 10. n is
  // 64-bit, so 4 + n cannot wrap.
  if (4 + n >= b.size) return 0;
  return EXIF_ParseBlock(arena, Str8Make(b.str + 4 + n, b.size - 4 - n));
}

ImageMetadata *HEIF_ExifOfFile(Arena *arena, Str8 *data) {
  Str8 exif = {};
  return HEIF_ItemDataByType(arena, data, "Exif", &exif) ? HEIF_ReadExifItem(arena, &exif) : 0;
}
