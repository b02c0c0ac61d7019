// Writing FNTO artifacts: glyph outlines packed into curve and band textures, sections, and
// the assembled file with its checksum. Used by the font tool and by the tests, which also
// assemble damaged files section by section.
#pragma once

#include "tw_font_cache/fnt_artifact.h"

struct FntoPoint {
  f32 x;
  f32 y;
};

// A quadratic curve in em units, y growing down; a line is a quadratic whose control point is
// its midpoint.
struct FntoCurve {
  FntoPoint p0;
  FntoPoint p1;
  FntoPoint p2;
};

// One glyph as the tool hands it over: its advance and its closed contours, each a chain of
// curves in which every curve starts where the previous one ended.
struct FntoGlyphOutline {
  f32 advance;
  FntoCurve *curves;
  u32 *contour_ends;  // index one past the last curve of each contour
  u32 contour_count;
  u32 curve_count;
  b32 even_odd;
};

struct FntoFaceInfo {
  f32 units_per_em;
  f32 ascent;
  f32 descent;
  f32 line_gap;
  f32 fourth_metric;
  Str8 name;
};

// Builds the face record (glyph records, curve and band textures) from outlines; the character
// map and kerning are the caller's, already sorted.
FNT_OutlineFace Fnto_FaceFromOutlines(Arena *arena, FntoFaceInfo info, FntoGlyphOutline *glyphs, u32 glyph_count,
                                      FNT_CharMapEntry *char_map, u32 char_map_count, FNT_KerningEntry *kerning,
                                      u32 kerning_count);

struct FntoSection {
  u32 id;
  Str8 data;
};

struct FntoAssembleParams {
  u32 flags;        // FNTO_FLAG_CHECKSUM to store and check the payload's CRC-32C
  u32 header_size;  // 32 normally
  u64 section_count_override;  // 0: the number of sections given
};

// The data of one known section (ids 1 to 6) of a face.
Str8 Fnto_SectionData(Arena *arena, const FNT_OutlineFace *face, u32 id);
// The six sections of a face, in id order.
void Fnto_FaceSections(Arena *arena, const FNT_OutlineFace *face, FntoSection out[FNT_Section_KnownCount]);
Str8 Fnto_Assemble(Arena *arena, const FntoSection *sections, u64 count, FntoAssembleParams params);
// The whole artifact of a face, checksum present.
Str8 Fnto_Write(Arena *arena, const FNT_OutlineFace *face);

// A shared package file: "CVLP", version 1, u64 payload size, the payload.
Str8 Fnto_SharedPackage(Arena *arena, Str8 payload);

// Winding number of the point against curves (a ray along +x); the same solver serves the
// tool's self-check and the tests.
i32 Fnto_WindingAlongX(const FntoCurve *curves, u64 count, FntoPoint point);
i32 Fnto_WindingAlongY(const FntoCurve *curves, u64 count, FntoPoint point);
// The curve a band reference names in the face's curve texture.
FntoCurve Fnto_CurveAt(const FNT_OutlineFace *face, u32 column, u32 row);
