// Outline faces: opening an FNTO artifact into a face with its own arena, and the look-ups
// of the face-operation table (metrics, character map, kerning).
#include "tw_font_cache/fnt_outline_face.h"

FNT_FaceBackend *fnt_face_backend = 0;

FNT_FaceBackend FNT_OutlineFaceBackend(void) {
  return FNT_FaceBackend{FNT_OutlineFaceOpen,    FNT_OutlineFaceClose, FNT_FaceMetrics,
                         FNT_GlyphFromCodepoint, FNT_KerningPair,      FNT_FaceHasGlyphForText};
}

FNT_OutlineFace *FNT_OutlineFaceFromHandle(FNT_FaceHandle handle) {
  return handle.tag == FNT_FACE_TAG_FNTO ? handle.face : 0;
}

b32 FNT_OutlineFaceOpen(Str8 bytes, FNT_FaceHandle *out) {
  if (!bytes.str || bytes.size < FNTO_HEADER_SIZE || !out) return 0;
  u32 magic;
  memcpy(&magic, bytes.str, sizeof(magic));
  if (magic != FNTO_MAGIC) return 0;
  Arena *arena = ArenaAllocDefault();
  FNT_OutlineFace *face = PushStruct(arena, FNT_OutlineFace);
  if (!FNT_ParseArtifact(arena, bytes, face)) {
    ArenaRelease(arena);
    return 0;
  }
  face->arena = arena;
  *out = FNT_FaceHandle{face, FNT_FACE_TAG_FNTO};
  return 1;
}

void FNT_OutlineFaceClose(FNT_FaceHandle handle) {
  FNT_OutlineFace *face = FNT_OutlineFaceFromHandle(handle);
  if (face && face->arena) ArenaRelease(face->arena);
}

FNT_FaceMetricsRec FNT_FaceMetrics(FNT_FaceHandle handle) {
  FNT_OutlineFace *face = FNT_OutlineFaceFromHandle(handle);
  if (!face) return FNT_FaceMetricsRec{};
  return FNT_FaceMetricsRec{face->units_per_em, face->ascent, face->descent, face->line_gap, face->fourth_metric};
}

u32 FNT_GlyphFromCodepoint(FNT_FaceHandle handle, u32 codepoint) {
  FNT_OutlineFace *face = FNT_OutlineFaceFromHandle(handle);
  if (!face || face->char_map_count == 0 || face->char_map_count >= 0x80000000u) return 0;
  i64 low = 0;
  i64 high = (i64)face->char_map_count - 1;
  while (low <= high) {
    i64 mid = low + (high - low) / 2;
    u32 key = face->char_map[mid].codepoint;
    if (key == codepoint) return face->char_map[mid].glyph;
    if (key < codepoint) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return 0;
}

f32 FNT_KerningPair(FNT_FaceHandle handle, u32 left_glyph, u32 right_glyph) {
  FNT_OutlineFace *face = FNT_OutlineFaceFromHandle(handle);
  if (!face || face->kerning_count == 0 || face->kerning_count >= 0x80000000u) return 0.0f;
  u64 wanted = ((u64)left_glyph << 32) | right_glyph;
  i64 low = 0;
  i64 high = (i64)face->kerning_count - 1;
  while (low <= high) {
    i64 mid = low + (high - low) / 2;
    const FNT_KerningEntry *entry = &face->kerning[mid];
    u64 key = ((u64)entry->left << 32) | entry->right;
    if (key == wanted) return entry->value;
    if (key < wanted) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return 0.0f;
}

b32 FNT_FaceHasGlyphForText(FNT_FaceHandle handle, Str8 text) {
  if (!FNT_OutlineFaceFromHandle(handle) || text.size == 0 || !text.str) return 0;
  UnicodeDecode decode = UTF8Decode(text.str, text.size, 0);
  if (decode.codepoint == 0) return 0;
  return FNT_GlyphFromCodepoint(handle, decode.codepoint) != 0;
}
