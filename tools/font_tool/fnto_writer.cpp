// FNTO writing: curves chained into the curve texture, per-glyph bands listing the curves
// each slab of the glyph crosses, the section encodings and the assembled file.
#include "tools/font_tool/fnto_writer.h"

#include <math.h>

#include "tw_base/checksum.h"
#include "tw_font_cache/fnt_bands.h"

////////////////////////////////
// Byte output

struct FntoBytes {
  u8 *data;
  u64 size;
  u64 capacity;
};

static FntoBytes FntoBytes_Make(Arena *arena, u64 capacity) {
  return FntoBytes{PushArray(arena, u8, capacity), 0, capacity};
}

static void FntoBytes_Put(FntoBytes *out, const void *data, u64 size) {
  Assert(size <= out->capacity - out->size);
  MemoryCopy(out->data + out->size, data, size);
  out->size += size;
}

static void FntoBytes_U8(FntoBytes *out, u8 v) { FntoBytes_Put(out, &v, 1); }
static void FntoBytes_U32(FntoBytes *out, u32 v) { FntoBytes_Put(out, &v, 4); }
static void FntoBytes_U64(FntoBytes *out, u64 v) { FntoBytes_Put(out, &v, 8); }
static void FntoBytes_F32(FntoBytes *out, f32 v) { FntoBytes_Put(out, &v, 4); }

////////////////////////////////
// Sections

Str8 Fnto_SectionData(Arena *arena, const FNT_OutlineFace *face, u32 id) {
  FntoBytes out = {};
  switch (id) {
    case FNT_Section_FaceHeader: {
      out = FntoBytes_Make(arena, FNTO_FACE_HEADER_SIZE + face->name_size);
      FntoBytes_U32(&out, 0);
      FntoBytes_F32(&out, face->units_per_em);
      FntoBytes_F32(&out, face->ascent);
      FntoBytes_F32(&out, face->descent);
      FntoBytes_F32(&out, face->line_gap);
      FntoBytes_F32(&out, face->fourth_metric);
      FntoBytes_U32(&out, face->glyph_count);
      FntoBytes_U32(&out, (u32)face->name_size);
      FntoBytes_Put(&out, face->name, face->name_size);
    } break;
    case FNT_Section_CharMap: {
      out = FntoBytes_Make(arena, 4 + 8ull * face->char_map_count);
      FntoBytes_U32(&out, face->char_map_count);
      for (u32 i = 0; i < face->char_map_count; i += 1) {
        FntoBytes_U32(&out, face->char_map[i].codepoint);
        FntoBytes_U32(&out, face->char_map[i].glyph);
      }
    } break;
    case FNT_Section_Glyphs: {
      out = FntoBytes_Make(arena, 4 + (u64)FNTO_GLYPH_RECORD_SIZE * face->glyph_count);
      FntoBytes_U32(&out, face->glyph_count);
      for (u32 i = 0; i < face->glyph_count; i += 1) {
        const FNT_OutlineGlyph *g = &face->glyphs[i];
        FntoBytes_F32(&out, g->advance);
        FntoBytes_F32(&out, g->box_left);
        FntoBytes_F32(&out, g->box_top);
        FntoBytes_F32(&out, g->box_right);
        FntoBytes_F32(&out, g->box_bottom);
        for (u32 k = 0; k < 4; k += 1) FntoBytes_F32(&out, g->band_transform[k]);
        FntoBytes_U32(&out, g->band_column);
        FntoBytes_U32(&out, g->band_row);
        FntoBytes_U8(&out, (u8)g->first_band_count);
        FntoBytes_U8(&out, (u8)g->second_band_count);
        FntoBytes_U8(&out, (u8)g->flag);
        FntoBytes_U8(&out, 0);
        FntoBytes_U32(&out, g->outline_size);
      }
    } break;
    case FNT_Section_Kerning: {
      out = FntoBytes_Make(arena, 4 + 12ull * face->kerning_count);
      FntoBytes_U32(&out, face->kerning_count);
      for (u32 i = 0; i < face->kerning_count; i += 1) {
        FntoBytes_U32(&out, face->kerning[i].left);
        FntoBytes_U32(&out, face->kerning[i].right);
        FntoBytes_F32(&out, face->kerning[i].value);
      }
    } break;
    case FNT_Section_CurveTexture:
    case FNT_Section_BandTexture: {
      b32 curves = id == FNT_Section_CurveTexture;
      i32 width = curves ? face->curve_width : face->band_width;
      i32 height = curves ? face->curve_height : face->band_height;
      const void *texels = curves ? (const void *)face->curve_texels : (const void *)face->band_texels;
      u64 texel_bytes = (width > 0 && height > 0) ? (u64)width * (u64)height * FNTO_TEXEL_SIZE : 0;
      out = FntoBytes_Make(arena, 8 + texel_bytes);
      FntoBytes_U32(&out, (u32)width);
      FntoBytes_U32(&out, (u32)height);
      FntoBytes_Put(&out, texels, texel_bytes);
    } break;
    default: break;
  }
  return Str8Make(out.data, out.size);
}

void Fnto_FaceSections(Arena *arena, const FNT_OutlineFace *face, FntoSection out[FNT_Section_KnownCount]) {
  for (u32 id = 1; id <= FNT_Section_KnownCount; id += 1) out[id - 1] = FntoSection{id, Fnto_SectionData(arena, face, id)};
}

Str8 Fnto_Assemble(Arena *arena, const FntoSection *sections, u64 count, FntoAssembleParams params) {
  u64 payload_size = 8;
  for (u64 i = 0; i < count; i += 1) payload_size += FNTO_SECTION_HEADER_SIZE + sections[i].data.size;
  FntoBytes out = FntoBytes_Make(arena, FNTO_HEADER_SIZE + payload_size);
  out.size = FNTO_HEADER_SIZE;
  FntoBytes_U32(&out, (u32)(params.section_count_override ? params.section_count_override : count));
  FntoBytes_U32(&out, 0);
  for (u64 i = 0; i < count; i += 1) {
    FntoBytes_U32(&out, sections[i].id);
    FntoBytes_U32(&out, 0);
    FntoBytes_U64(&out, sections[i].data.size);
    FntoBytes_Put(&out, sections[i].data.str, sections[i].data.size);
  }
  u32 checksum = (params.flags & FNTO_FLAG_CHECKSUM) ? HashCrc32C(out.data + FNTO_HEADER_SIZE, payload_size) : 0;
  FntoBytes header = {out.data, 0, FNTO_HEADER_SIZE};
  FntoBytes_U32(&header, FNTO_MAGIC);
  FntoBytes_U32(&header, FNTO_VERSION);
  FntoBytes_U32(&header, params.flags);
  FntoBytes_U32(&header, params.header_size);
  FntoBytes_U64(&header, payload_size);
  FntoBytes_U32(&header, checksum);
  FntoBytes_U32(&header, 0);
  return Str8Make(out.data, out.size);
}

Str8 Fnto_Write(Arena *arena, const FNT_OutlineFace *face) {
  FntoSection sections[FNT_Section_KnownCount];
  Fnto_FaceSections(arena, face, sections);
  return Fnto_Assemble(arena, sections, FNT_Section_KnownCount, FntoAssembleParams{FNTO_FLAG_CHECKSUM, FNTO_HEADER_SIZE, 0});
}

Str8 Fnto_SharedPackage(Arena *arena, Str8 payload) {
  FntoBytes out = FntoBytes_Make(arena, 16 + payload.size);
  FntoBytes_Put(&out, "CVLP", 4);
  FntoBytes_U32(&out, 1);
  FntoBytes_U64(&out, payload.size);
  FntoBytes_Put(&out, payload.str, payload.size);
  return Str8Make(out.data, out.size);
}

////////////////////////////////
// Curve and band textures

static f32 Min3(f32 a, f32 b, f32 c) { return Min(a, Min(b, c)); }
static f32 Max3(f32 a, f32 b, f32 c) { return Max(a, Max(b, c)); }

struct FntoCurveRef {
  u32 column;
  u32 row;
};

// Curves of one glyph in the order of its outline, with where each starts in the texture.
struct FntoGlyphBands {
  u32 band_counts[2];  // horizontal, vertical
  u32 *band_curves[2][FNT_BAND_COUNT_MAX];
  u32 band_sizes[2][FNT_BAND_COUNT_MAX];
  u32 entry_texels;
};

static u32 FntoBandCount(u32 curve_count) { return Max(1u, Min((u32)FNT_BAND_COUNT_MAX, (curve_count + 3) / 4)); }

// Sorts curve indices by descending key with insertion sort; bands hold a few dozen curves.
static void FntoSortDescending(u32 *indices, u32 count, const f32 *keys) {
  for (u32 i = 1; i < count; i += 1) {
    u32 v = indices[i];
    u32 j = i;
    while (j > 0 && keys[indices[j - 1]] < keys[v]) {
      indices[j] = indices[j - 1];
      j -= 1;
    }
    indices[j] = v;
  }
}

FNT_OutlineFace Fnto_FaceFromOutlines(Arena *arena, FntoFaceInfo info, FntoGlyphOutline *glyphs, u32 glyph_count,
                                      FNT_CharMapEntry *char_map, u32 char_map_count, FNT_KerningEntry *kerning,
                                      u32 kerning_count) {
  FNT_OutlineFace face = {};
  face.units_per_em = info.units_per_em;
  face.ascent = info.ascent;
  face.descent = info.descent;
  face.line_gap = info.line_gap;
  face.fourth_metric = info.fourth_metric;
  face.name = (u8 *)PushStr8Copy(arena, info.name).str;
  face.name_size = info.name.size;
  face.glyph_count = glyph_count;
  face.glyphs = PushArray(arena, FNT_OutlineGlyph, glyph_count);
  face.char_map_count = char_map_count;
  face.char_map = char_map;
  face.kerning_count = kerning_count;
  face.kerning = kerning;

  // Curve texture: chains of shared texels, broken where a curve would start in the last column.
  const u64 curve_width = FNT_CURVE_TEXTURE_WIDTH;
  u64 total_curves = 0;
  u64 total_contours = 0;
  for (u32 g = 0; g < glyph_count; g += 1) {
    total_curves += glyphs[g].curve_count;
    total_contours += glyphs[g].contour_count;
  }
  u64 texel_bound = 2 * total_curves + total_contours + 2;
  u64 row_bound = texel_bound / (curve_width - 2) + 2;
  FNT_CurveTexel *curve_texels = PushArray(arena, FNT_CurveTexel, row_bound * curve_width);
  FntoCurveRef **curve_refs = PushArray(arena, FntoCurveRef *, glyph_count);
  u64 cursor = 0;
  for (u32 g = 0; g < glyph_count; g += 1) {
    FntoGlyphOutline *glyph = &glyphs[g];
    curve_refs[g] = PushArray(arena, FntoCurveRef, glyph->curve_count);
    u32 curve = 0;
    for (u32 contour = 0; contour < glyph->contour_count; contour += 1) {
      b32 chained = 0;
      for (; curve < glyph->contour_ends[contour]; curve += 1) {
        FntoCurve c = glyph->curves[curve];
        if (chained && cursor % curve_width == curve_width - 1) {
          cursor += 1;
          chained = 0;
        }
        if (!chained) {
          if (cursor % curve_width == curve_width - 1) cursor += 1;
          curve_texels[cursor] = FNT_CurveTexel{{c.p0.x, c.p0.y, c.p1.x, c.p1.y}};
        } else {
          curve_texels[cursor].v[2] = c.p1.x;
          curve_texels[cursor].v[3] = c.p1.y;
        }
        curve_refs[g][curve] = FntoCurveRef{(u32)(cursor % curve_width), (u32)(cursor / curve_width)};
        cursor += 1;
        curve_texels[cursor] = FNT_CurveTexel{{c.p2.x, c.p2.y, 0, 0}};
        chained = 1;
      }
      if (chained) cursor += 1;
    }
  }
  face.curve_width = (i32)curve_width;
  face.curve_height = (i32)Max((u64)1, (cursor + curve_width - 1) / curve_width);
  Assert(face.curve_height <= FNT_TEXTURE_MAX_HEIGHT);
  face.curve_texels = curve_texels;

  // Bands: which curves each horizontal and vertical slab of the glyph box crosses.
  FntoGlyphBands *bands = PushArray(arena, FntoGlyphBands, glyph_count);
  for (u32 g = 0; g < glyph_count; g += 1) {
    FntoGlyphOutline *glyph = &glyphs[g];
    FNT_OutlineGlyph *record = &face.glyphs[g];
    record->advance = glyph->advance;
    u32 n = glyph->curve_count;
    if (n == 0) continue;
    f32 x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    f32 *max_x = PushArray(arena, f32, n);
    f32 *max_y = PushArray(arena, f32, n);
    f32 *min_x = PushArray(arena, f32, n);
    f32 *min_y = PushArray(arena, f32, n);
    for (u32 i = 0; i < n; i += 1) {
      FntoCurve c = glyph->curves[i];
      min_x[i] = Min3(c.p0.x, c.p1.x, c.p2.x);
      max_x[i] = Max3(c.p0.x, c.p1.x, c.p2.x);
      min_y[i] = Min3(c.p0.y, c.p1.y, c.p2.y);
      max_y[i] = Max3(c.p0.y, c.p1.y, c.p2.y);
      x0 = Min(x0, min_x[i]);
      x1 = Max(x1, max_x[i]);
      y0 = Min(y0, min_y[i]);
      y1 = Max(y1, max_y[i]);
    }
    record->box_left = x0;
    record->box_top = y0;
    record->box_right = x1;
    record->box_bottom = y1;
    record->outline_size = n;
    record->flag = glyph->even_odd ? 1 : 0;
    FntoGlyphBands *b = &bands[g];
    u32 count = FntoBandCount(n);
    b->band_counts[0] = b->band_counts[1] = count;
    f32 sx = x1 > x0 ? (f32)count / (x1 - x0) : 0.0f;
    f32 sy = y1 > y0 ? (f32)count / (y1 - y0) : 0.0f;
    record->band_transform[0] = sx;
    record->band_transform[1] = -x0 * sx;
    record->band_transform[2] = sy;
    record->band_transform[3] = -y0 * sy;
    record->first_band_count = count;
    record->second_band_count = count;
    b->entry_texels = 2 * count;
    for (u32 axis = 0; axis < 2; axis += 1) {
      f32 lo = axis == 0 ? y0 : x0;
      f32 step = axis == 0 ? (y1 - y0) / (f32)count : (x1 - x0) / (f32)count;
      const f32 *curve_lo = axis == 0 ? min_y : min_x;
      const f32 *curve_hi = axis == 0 ? max_y : max_x;
      for (u32 band = 0; band < count; band += 1) {
        f32 band_lo = lo + step * (f32)band - (f32)FNT_BAND_MARGIN_EM;
        f32 band_hi = lo + step * (f32)(band + 1) + (f32)FNT_BAND_MARGIN_EM;
        // The first and last bands also take what the clamp of the shader sends to them.
        if (band == 0) band_lo = -1e30f;
        if (band == count - 1) band_hi = 1e30f;
        u32 *list = PushArray(arena, u32, n);
        u32 size = 0;
        for (u32 i = 0; i < n; i += 1) {
          if (curve_hi[i] >= band_lo && curve_lo[i] <= band_hi) list[size++] = i;
        }
        // Horizontal bands are searched along x, vertical bands along y.
        FntoSortDescending(list, size, axis == 0 ? max_x : max_y);
        b->band_curves[axis][band] = list;
        b->band_sizes[axis][band] = size;
        b->entry_texels += size;
      }
    }
  }

  // Band texture: entries placed left to right, never wrapping inside an entry.
  const u64 band_width = FNT_BAND_TEXTURE_WIDTH;
  u64 column = 0;
  u64 row = 0;
  for (u32 g = 0; g < glyph_count; g += 1) {
    u64 size = bands[g].entry_texels;
    if (size == 0) continue;
    Assert(size <= band_width);
    if (column + size > band_width) {
      row += 1;
      column = 0;
    }
    face.glyphs[g].band_column = (u32)column;
    face.glyphs[g].band_row = (u32)row;
    column += size;
  }
  face.band_width = (i32)band_width;
  face.band_height = (i32)(row + 1);
  Assert(face.band_height <= FNT_TEXTURE_MAX_HEIGHT);
  face.band_texels = PushArray(arena, FNT_BandTexel, band_width * (row + 1));
  for (u32 g = 0; g < glyph_count; g += 1) {
    FntoGlyphBands *b = &bands[g];
    if (b->entry_texels == 0) continue;
    FNT_BandTexel *entry = face.band_texels + face.glyphs[g].band_row * band_width + face.glyphs[g].band_column;
    u32 header = 0;
    u32 offset = b->band_counts[0] + b->band_counts[1];
    for (u32 axis = 0; axis < 2; axis += 1) {
      for (u32 band = 0; band < b->band_counts[axis]; band += 1) {
        entry[header++] = FNT_BandTexel{{b->band_sizes[axis][band], offset, 0, 0}};
        for (u32 i = 0; i < b->band_sizes[axis][band]; i += 1) {
          FntoCurveRef ref = curve_refs[g][b->band_curves[axis][band][i]];
          entry[offset++] = FNT_BandTexel{{ref.column, ref.row, 0, 0}};
        }
      }
    }
  }
  return face;
}

////////////////////////////////
// Winding

FntoCurve Fnto_CurveAt(const FNT_OutlineFace *face, u32 column, u32 row) {
  const FNT_CurveTexel *t = face->curve_texels + (u64)row * (u64)face->curve_width + column;
  return FntoCurve{{t[0].v[0], t[0].v[1]}, {t[0].v[2], t[0].v[3]}, {t[1].v[0], t[1].v[1]}};
}

// Crossings of the ray from point along +u, where u is x (swap 0) or y (swap 1); roots are
// taken on [0, 1) so a crossing at a shared end point counts once.
static i32 FntoWinding(const FntoCurve *curves, u64 count, FntoPoint point, b32 swap) {
  i32 winding = 0;
  f64 pu = swap ? point.y : point.x;
  f64 pv = swap ? point.x : point.y;
  for (u64 i = 0; i < count; i += 1) {
    FntoCurve c = curves[i];
    f64 u0 = swap ? c.p0.y : c.p0.x, u1 = swap ? c.p1.y : c.p1.x, u2 = swap ? c.p2.y : c.p2.x;
    f64 v0 = swap ? c.p0.x : c.p0.y, v1 = swap ? c.p1.x : c.p1.y, v2 = swap ? c.p2.x : c.p2.y;
    f64 a = v0 - 2.0 * v1 + v2;
    f64 b = 2.0 * (v1 - v0);
    f64 k = v0 - pv;
    f64 roots[2];
    u32 root_count = 0;
    if (fabs(a) < 1e-12) {
      if (fabs(b) > 1e-12) roots[root_count++] = -k / b;
    } else {
      f64 d = b * b - 4.0 * a * k;
      if (d >= 0.0) {
        f64 s = sqrt(d);
        roots[root_count++] = (-b - s) / (2.0 * a);
        roots[root_count++] = (-b + s) / (2.0 * a);
      }
    }
    for (u32 r = 0; r < root_count; r += 1) {
      f64 t = roots[r];
      if (!(t >= 0.0 && t < 1.0)) continue;
      f64 u = (1 - t) * (1 - t) * u0 + 2 * t * (1 - t) * u1 + t * t * u2;
      if (u <= pu) continue;
      f64 slope = 2.0 * a * t + b;
      if (slope > 0.0) winding += 1;
      if (slope < 0.0) winding -= 1;
    }
  }
  return winding;
}

i32 Fnto_WindingAlongX(const FntoCurve *curves, u64 count, FntoPoint point) { return FntoWinding(curves, count, point, 0); }
i32 Fnto_WindingAlongY(const FntoCurve *curves, u64 count, FntoPoint point) { return FntoWinding(curves, count, point, 1); }
