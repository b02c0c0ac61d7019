// Outline faces opened from FNTO artifacts, and the table of six face operations through
// which the font cache and the glyph renderer reach them.
#pragma once

#include "tw_font_cache/fnt_artifact.h"

#define FNT_FACE_TAG_FNTO 0x4F544E46ull  // "FNTO" and four zero bytes

// A handle whose tag is not FNTO or whose pointer is null answers like a missing face.
struct FNT_FaceHandle {
  FNT_OutlineFace *face;
  u64 tag;
};

struct FNT_FaceMetricsRec {
  f32 units_per_em;
  f32 ascent;
  f32 descent;
  f32 line_gap;
  f32 fourth_metric;
};

typedef b32 FNT_FaceOpenFn(Str8 bytes, FNT_FaceHandle *out);
typedef void FNT_FaceCloseFn(FNT_FaceHandle handle);
typedef FNT_FaceMetricsRec FNT_FaceMetricsFn(FNT_FaceHandle handle);
typedef u32 FNT_GlyphFromCodepointFn(FNT_FaceHandle handle, u32 codepoint);
typedef f32 FNT_KerningPairFn(FNT_FaceHandle handle, u32 left_glyph, u32 right_glyph);
typedef b32 FNT_FaceHasGlyphForTextFn(FNT_FaceHandle handle, Str8 text);

// Filled once at start-up; every slot may be null, and a null slot means no face.
struct FNT_FaceBackend {
  FNT_FaceOpenFn *open;
  FNT_FaceCloseFn *close;
  FNT_FaceMetricsFn *face_metrics;
  FNT_GlyphFromCodepointFn *glyph_from_codepoint;
  FNT_KerningPairFn *kerning_pair;
  FNT_FaceHasGlyphForTextFn *has_glyph_for_text;
};

// The process's table, null until the font cache starts.
extern FNT_FaceBackend *fnt_face_backend;
// The six outline-face operations in table order.
FNT_FaceBackend FNT_OutlineFaceBackend(void);

b32 FNT_OutlineFaceOpen(Str8 bytes, FNT_FaceHandle *out);
void FNT_OutlineFaceClose(FNT_FaceHandle handle);
FNT_FaceMetricsRec FNT_FaceMetrics(FNT_FaceHandle handle);
u32 FNT_GlyphFromCodepoint(FNT_FaceHandle handle, u32 codepoint);
f32 FNT_KerningPair(FNT_FaceHandle handle, u32 left_glyph, u32 right_glyph);
b32 FNT_FaceHasGlyphForText(FNT_FaceHandle handle, Str8 text);

// The open face behind a handle, or null for a missing face.
FNT_OutlineFace *FNT_OutlineFaceFromHandle(FNT_FaceHandle handle);
