// FNTO validation and parsing: header, payload checksum, the six known sections, and the
// checks that keep the glyph renderer's texture reads inside the two textures.
#include "tw_font_cache/fnt_artifact.h"

#include "tw_base/checksum.h"
#include "tw_font_cache/fnt_bands.h"
#include "tw_base/byte_reader.h"

static f32 FNT_F32FromBits(u32 bits) {
  f32 value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

static f32 FNT_ReadF32(ByteReader *r) { return FNT_F32FromBits(ByteReader_U32LE(r)); }

// Reads a u32 element count and checks that count records of record_size bytes fit in what
// remains. Records are never allocated for a count the data cannot hold: such a section can
// only fail, and a hostile count must not reserve gigabytes first.
static b32 FNT_ReadCount(ByteReader *r, u64 record_size, u32 *out_count) {
  *out_count = 0;
  if (!ByteReader_CanRead(r, 4)) return 0;
  u32 count = ByteReader_U32LE(r);
  u64 bytes = 0;
  if (MulU64Overflow(count, record_size, &bytes) || bytes > ByteReader_Remaining(r)) return 0;
  *out_count = count;
  return 1;
}

static b32 FNT_ParseTexture(Arena *arena, ByteReader *r, i32 *out_width, i32 *out_height, void **out_texels) {
  if (!ByteReader_CanRead(r, 8)) return 0;
  i32 width = (i32)ByteReader_U32LE(r);
  i32 height = (i32)ByteReader_U32LE(r);
  *out_width = width;
  *out_height = height;
  // A texture below 1 x 1 has nothing a glyph could reference.
  if (width < 1 || height < 1) return 0;
  u64 texel_count = 0;
  u64 byte_count = 0;
  if (MulU64Overflow((u64)width, (u64)height, &texel_count)) return 0;
  if (MulU64Overflow(texel_count, FNTO_TEXEL_SIZE, &byte_count)) return 0;
  if (byte_count > ByteReader_Remaining(r)) return 0;
  u8 *texels = PushArrayNoZero(arena, u8, byte_count);
  ByteReader_Copy(r, texels, byte_count);
  *out_texels = texels;
  return 1;
}

// Every band entry and curve reference of every outlined glyph lies inside its texture, in
// the layout of fnt_bands.h.
static b32 FNT_BandReferencesValid(const FNT_OutlineFace *face) {
  u64 band_width = (u64)face->band_width;
  u64 band_height = (u64)face->band_height;
  for (u32 glyph_index = 0; glyph_index < face->glyph_count; glyph_index += 1) {
    const FNT_OutlineGlyph *glyph = &face->glyphs[glyph_index];
    if (glyph->outline_size == 0) continue;
    u64 header_count = (u64)glyph->first_band_count + glyph->second_band_count;
    if (glyph->first_band_count == 0 || glyph->second_band_count == 0) return 0;
    if (glyph->band_row >= band_height || glyph->band_column >= band_width) return 0;
    if (header_count > band_width - glyph->band_column) return 0;
    const FNT_BandTexel *row = face->band_texels + (u64)glyph->band_row * band_width;
    for (u64 band = 0; band < header_count; band += 1) {
      const FNT_BandTexel *header = &row[glyph->band_column + band];
      u64 curve_count = header->v[0];
      u64 first = (u64)glyph->band_column + header->v[1];
      if (first > band_width || curve_count > band_width - first) return 0;
      for (u64 i = 0; i < curve_count; i += 1) {
        const FNT_BandTexel *reference = &row[first + i];
        u64 curve_column = reference->v[0];
        u64 curve_row = reference->v[1];
        // A curve reads its texel and the next one in the same row.
        if (curve_row >= (u64)face->curve_height || curve_column + 1 >= (u64)face->curve_width) return 0;
      }
    }
  }
  return 1;
}

b32 FNT_ParseArtifact(Arena *arena, Str8 bytes, FNT_OutlineFace *out) {
  if (!arena || !out || !bytes.str || bytes.size < FNTO_HEADER_SIZE) return 0;
  MemoryZeroStruct(out);
  out->arena = arena;

  ByteReader header = ByteReader_Make(bytes);
  u32 magic = ByteReader_U32LE(&header);
  u32 version = ByteReader_U32LE(&header);
  u32 flags = ByteReader_U32LE(&header);
  u32 header_size = ByteReader_U32LE(&header);
  u64 payload_size = ByteReader_U64LE(&header);
  u32 checksum = ByteReader_U32LE(&header);
  if (magic != FNTO_MAGIC || version != FNTO_VERSION) return 0;
  if ((header_size & ~(u32)FNTO_HEADER_SIZE) != 0) return 0;
  if (payload_size > bytes.size - FNTO_HEADER_SIZE) return 0;
  Str8 payload = Str8Make(bytes.str + FNTO_HEADER_SIZE, payload_size);
  if ((flags & FNTO_FLAG_CHECKSUM) && HashCrc32C(payload.str, payload.size) != checksum) return 0;
  if (payload.size < 8) return 0;

  ByteReader reader = ByteReader_Make(payload);
  u32 section_count = ByteReader_U32LE(&reader);
  ByteReader_U32LE(&reader);
  b32 section_ok[FNT_Section_KnownCount + 1] = {};
  u32 glyph_records = 0;
  for (u32 sections_read = 0; sections_read < section_count; sections_read += 1) {
    if (ByteReader_Remaining(&reader) < FNTO_SECTION_HEADER_SIZE) break;
    u32 id = ByteReader_U32LE(&reader);
    ByteReader_U32LE(&reader);
    u64 data_size = ByteReader_U64LE(&reader);
    if (data_size > ByteReader_Remaining(&reader)) break;
    ByteReader data = ByteReader_Make(ByteReader_Bytes(&reader, data_size));
    b32 ok = 0;
    switch (id) {
      case FNT_Section_FaceHeader: {
        if (data_size < FNTO_FACE_HEADER_SIZE) return 0;
        ByteReader_U32LE(&data);
        out->units_per_em = FNT_ReadF32(&data);
        out->ascent = FNT_ReadF32(&data);
        out->descent = FNT_ReadF32(&data);
        out->line_gap = FNT_ReadF32(&data);
        out->fourth_metric = FNT_ReadF32(&data);
        out->glyph_count = ByteReader_U32LE(&data);
        u32 name_size = ByteReader_U32LE(&data);
        if (name_size > data_size) return 0;
        out->name = PushArray(arena, u8, (u64)name_size + 1);
        out->name_size = name_size;
        ok = ByteReader_Copy(&data, out->name, name_size);
      } break;
      case FNT_Section_CharMap: {
        u32 count = 0;
        ok = FNT_ReadCount(&data, sizeof(FNT_CharMapEntry), &count);
        out->char_map_count = count;
        out->char_map = PushArrayNoZero(arena, FNT_CharMapEntry, count);
        for (u32 i = 0; i < count; i += 1) {
          out->char_map[i].codepoint = ByteReader_U32LE(&data);
          out->char_map[i].glyph = ByteReader_U32LE(&data);
        }
      } break;
      case FNT_Section_Glyphs: {
        u32 count = 0;
        ok = FNT_ReadCount(&data, FNTO_GLYPH_RECORD_SIZE, &count);
        if (!ok) break;
        if (out->glyph_count != 0 && count != out->glyph_count) return 0;
        out->glyph_count = count;
        glyph_records = count;
        out->glyphs = PushArrayNoZero(arena, FNT_OutlineGlyph, count);
        for (u32 i = 0; i < count; i += 1) {
          FNT_OutlineGlyph *glyph = &out->glyphs[i];
          glyph->advance = FNT_ReadF32(&data);
          glyph->box_left = FNT_ReadF32(&data);
          glyph->box_top = FNT_ReadF32(&data);
          glyph->box_right = FNT_ReadF32(&data);
          glyph->box_bottom = FNT_ReadF32(&data);
          for (u32 k = 0; k < 4; k += 1) glyph->band_transform[k] = FNT_ReadF32(&data);
          glyph->band_column = ByteReader_U32LE(&data);
          glyph->band_row = ByteReader_U32LE(&data);
          glyph->first_band_count = ByteReader_U8(&data);
          glyph->second_band_count = ByteReader_U8(&data);
          glyph->flag = ByteReader_U8(&data) & 1;
          ByteReader_U8(&data);
          glyph->outline_size = ByteReader_U32LE(&data);
        }
      } break;
      case FNT_Section_Kerning: {
        u32 count = 0;
        ok = FNT_ReadCount(&data, sizeof(FNT_KerningEntry), &count);
        out->kerning_count = count;
        out->kerning = PushArrayNoZero(arena, FNT_KerningEntry, count);
        for (u32 i = 0; i < count; i += 1) {
          out->kerning[i].left = ByteReader_U32LE(&data);
          out->kerning[i].right = ByteReader_U32LE(&data);
          out->kerning[i].value = FNT_ReadF32(&data);
        }
      } break;
      case FNT_Section_CurveTexture: {
        void *texels = 0;
        ok = FNT_ParseTexture(arena, &data, &out->curve_width, &out->curve_height, &texels);
        out->curve_texels = (FNT_CurveTexel *)texels;
      } break;
      case FNT_Section_BandTexture: {
        void *texels = 0;
        ok = FNT_ParseTexture(arena, &data, &out->band_width, &out->band_height, &texels);
        out->band_texels = (FNT_BandTexel *)texels;
      } break;
      default: continue;
    }
    section_ok[id] = ok;
  }
  for (u32 id = 1; id <= FNT_Section_KnownCount; id += 1) {
    if (!section_ok[id]) return 0;
  }
  // A face header that follows the glyph section may announce another count; the glyph array
  // holds only what the glyph section listed, and every look-up trusts the count.
  if (out->glyph_count != glyph_records) return 0;
  return FNT_BandReferencesValid(out);
}
