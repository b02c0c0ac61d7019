// FNTO font artifacts: the file layout the reader accepts and the parsed outline face, whose
// arrays are copies in the face's own arena.
#pragma once

#include "tw_base/str8.h"

#define FNTO_MAGIC 0x4F544E46u  // "FNTO" in file order
#define FNTO_VERSION 1
#define FNTO_HEADER_SIZE 32
#define FNTO_FLAG_CHECKSUM 1u
#define FNTO_SECTION_HEADER_SIZE 16
#define FNTO_GLYPH_RECORD_SIZE 52
#define FNTO_FACE_HEADER_SIZE 32
#define FNTO_TEXEL_SIZE 16

enum FNT_SectionId : u32 {
  FNT_Section_FaceHeader = 1,
  FNT_Section_CharMap = 2,
  FNT_Section_Glyphs = 3,
  FNT_Section_Kerning = 4,
  FNT_Section_CurveTexture = 5,
  FNT_Section_BandTexture = 6,
  FNT_Section_KnownCount = 6,
};

// One glyph record widened to fifteen 32-bit values. Geometry is in em units, y growing down.
struct FNT_OutlineGlyph {
  f32 advance;
  f32 box_left;
  f32 box_top;
  f32 box_right;
  f32 box_bottom;
  f32 band_transform[4];
  u32 band_column;
  u32 band_row;
  u32 first_band_count;
  u32 second_band_count;
  u32 outline_size;  // 0: no outline (space, missing glyph)
  u32 flag;          // 0 or 1, for the glyph renderer
};

struct FNT_CharMapEntry {
  u32 codepoint;
  u32 glyph;
};

struct FNT_KerningEntry {
  u32 left;
  u32 right;
  f32 value;  // em
};

struct FNT_CurveTexel {
  f32 v[4];
};

struct FNT_BandTexel {
  u32 v[4];
};

struct FNT_OutlineFace {
  Arena *arena;
  f32 units_per_em;
  f32 ascent;   // font units, positive
  f32 descent;  // font units, positive below the baseline
  f32 line_gap;
  f32 fourth_metric;
  u8 *name;  // zero-terminated
  u64 name_size;
  u32 glyph_count;
  FNT_OutlineGlyph *glyphs;
  u32 char_map_count;
  FNT_CharMapEntry *char_map;
  u32 kerning_count;
  FNT_KerningEntry *kerning;
  i32 curve_width;
  i32 curve_height;
  FNT_CurveTexel *curve_texels;
  i32 band_width;
  i32 band_height;
  FNT_BandTexel *band_texels;
};

// Validates the artifact and copies every section into arena. The record is zeroed first, so
// a failed parse leaves a partly filled record for the caller to discard.
b32 FNT_ParseArtifact(Arena *arena, Str8 bytes, FNT_OutlineFace *out);
