// The build-time font tool: reads DejaVu Sans with FreeType, writes the body font as a byte
// array in a generated source, the drawn icon font as a compressed blob beside it, and both as
// shared packages. Each artifact is parsed back before anything is written.
//
//   font_tool <font.ttf> <generated source> <artifact folder> <shared folder>...
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <stdio.h>

#include "tools/font_tool/font_tool.h"
#include "tw_base/blob.h"
#include "tw_base/fmt.h"
#include "tw_base/thread_ctx.h"
#include "tw_font_cache/fnt_outline_face.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"

struct FontToolRange {
  u32 first;
  u32 last;
};

// Latin with its supplements, Greek, Cyrillic, general punctuation, letterlike symbols,
// arrows and the common mathematical operators.
static const FontToolRange font_tool_body_ranges[] = {
    {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x0370, 0x03FF}, {0x0400, 0x04FF},
    {0x2000, 0x206F}, {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x2200, 0x22FF},
};

static b32 FontTool_IsSpaceSeparator(u32 c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct FontToolOutline {
  Arena *arena;
  f32 scale;  // 1 / units per em
  FntoCurve *curves;
  u32 curve_count;
  u32 curve_capacity;
  u32 *contour_ends;
  u32 contour_count;
  u32 contour_capacity;
  FntoPoint pen;
  b32 open;
};

static FntoPoint FontTool_Point(FontToolOutline *o, const FT_Vector *v) {
  return FntoPoint{(f32)v->x * o->scale, -(f32)v->y * o->scale};
}

static void FontTool_EndContour(FontToolOutline *o) {
  if (o->open && (o->contour_count == 0 || o->contour_ends[o->contour_count - 1] != o->curve_count)) {
    if (o->contour_count == o->contour_capacity) {
      u32 *grown = PushArray(o->arena, u32, o->contour_capacity * 2 + 16);
      MemoryCopy(grown, o->contour_ends, sizeof(u32) * o->contour_count);
      o->contour_ends = grown;
      o->contour_capacity = o->contour_capacity * 2 + 16;
    }
    o->contour_ends[o->contour_count++] = o->curve_count;
  }
  o->open = 0;
}

static void FontTool_Push(FontToolOutline *o, FntoPoint p1, FntoPoint p2) {
  if (o->curve_count == o->curve_capacity) {
    FntoCurve *grown = PushArray(o->arena, FntoCurve, o->curve_capacity * 2 + 64);
    MemoryCopy(grown, o->curves, sizeof(FntoCurve) * o->curve_count);
    o->curves = grown;
    o->curve_capacity = o->curve_capacity * 2 + 64;
  }
  o->curves[o->curve_count++] = FntoCurve{o->pen, p1, p2};
  o->pen = p2;
  o->open = 1;
}

static int FontTool_MoveTo(const FT_Vector *to, void *user) {
  FontToolOutline *o = (FontToolOutline *)user;
  FontTool_EndContour(o);
  o->pen = FontTool_Point(o, to);
  return 0;
}

static int FontTool_LineTo(const FT_Vector *to, void *user) {
  FontToolOutline *o = (FontToolOutline *)user;
  FntoPoint p = FontTool_Point(o, to);
  if (p.x == o->pen.x && p.y == o->pen.y) return 0;
  FontTool_Push(o, FntoPoint{(o->pen.x + p.x) * 0.5f, (o->pen.y + p.y) * 0.5f}, p);
  return 0;
}

static int FontTool_ConicTo(const FT_Vector *control, const FT_Vector *to, void *user) {
  FontToolOutline *o = (FontToolOutline *)user;
  FontTool_Push(o, FontTool_Point(o, control), FontTool_Point(o, to));
  return 0;
}

// A cubic becomes two quadratics, split at its middle; DejaVu's glyf outlines have none.
static int FontTool_CubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user) {
  FontToolOutline *o = (FontToolOutline *)user;
  FntoPoint p0 = o->pen, p1 = FontTool_Point(o, c1), p2 = FontTool_Point(o, c2), p3 = FontTool_Point(o, to);
  auto mid = [](FntoPoint a, FntoPoint b) { return FntoPoint{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
  FntoPoint a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3), d = mid(a, b), e = mid(b, c), m = mid(d, e);
  FontTool_Push(o, FntoPoint{(3 * (a.x + d.x) - p0.x - m.x) / 4, (3 * (a.y + d.y) - p0.y - m.y) / 4}, m);
  FontTool_Push(o, FntoPoint{(3 * (e.x + c.x) - m.x - p3.x) / 4, (3 * (e.y + c.y) - m.y - p3.y) / 4}, p3);
  return 0;
}

static void FontTool_Fail(const char *message) {
  fprintf(stderr, "font_tool: %s\n", message);
  exit(1);
}

static FNT_OutlineFace FontTool_BodyFace(Arena *arena, const char *font_path) {
  FT_Library library;
  FT_Face ft_face;
  if (FT_Init_FreeType(&library) != 0) FontTool_Fail("FreeType did not start");
  if (FT_New_Face(library, font_path, 0, &ft_face) != 0) FontTool_Fail("the font file did not open");
  f32 units_per_em = (f32)ft_face->units_per_EM;

  u32 capacity = 2;
  for (const FontToolRange &range : font_tool_body_ranges) capacity += range.last - range.first + 1;
  FntoGlyphOutline *glyphs = PushArray(arena, FntoGlyphOutline, capacity);
  FNT_CharMapEntry *char_map = PushArray(arena, FNT_CharMapEntry, capacity);
  u32 glyph_count = 2;
  u32 char_map_count = 0;
  FT_Outline_Funcs funcs = {FontTool_MoveTo, FontTool_LineTo, FontTool_ConicTo, FontTool_CubicTo, 0, 0};
  for (const FontToolRange &range : font_tool_body_ranges) {
    for (u32 c = range.first; c <= range.last; c += 1) {
      FT_UInt index = FT_Get_Char_Index(ft_face, c);
      if (index == 0) continue;
      if (FT_Load_Glyph(ft_face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) continue;
      FontToolOutline outline = {};
      outline.arena = arena;
      outline.scale = 1.0f / units_per_em;
      if (ft_face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline_Decompose(&ft_face->glyph->outline, &funcs, &outline);
        FontTool_EndContour(&outline);
      }
      // Code points that draw nothing are left out, except the space separators.
      if (outline.curve_count == 0 && !FontTool_IsSpaceSeparator(c)) continue;
      u32 glyph_index = c == ' ' ? 1 : glyph_count++;
      FntoGlyphOutline *glyph = &glyphs[glyph_index];
      glyph->advance = (f32)ft_face->glyph->metrics.horiAdvance / units_per_em;
      glyph->curves = outline.curves;
      glyph->curve_count = outline.curve_count;
      glyph->contour_ends = outline.contour_ends;
      glyph->contour_count = outline.contour_count;
      glyph->even_odd = 0;
      char_map[char_map_count++] = FNT_CharMapEntry{c, glyph_index};
    }
  }
  FntoFaceInfo info = {};
  info.units_per_em = units_per_em;
  info.ascent = (f32)ft_face->ascender;
  info.descent = (f32)-ft_face->descender;
  info.line_gap = (f32)(ft_face->height - ft_face->ascender + ft_face->descender);
  info.fourth_metric = info.ascent;
  info.name = Str8Lit("DejaVu Sans");
  FNT_OutlineFace face = Fnto_FaceFromOutlines(arena, info, glyphs, glyph_count, char_map, char_map_count, 0, 0);
  FT_Done_Face(ft_face);
  FT_Done_FreeType(library);
  return face;
}

static FNT_OutlineFace FontTool_IconFace(Arena *arena) {
  u32 glyph_count = 2 + FONT_TOOL_ICON_COUNT;
  FntoGlyphOutline *glyphs = PushArray(arena, FntoGlyphOutline, glyph_count);
  FNT_CharMapEntry *char_map = PushArray(arena, FNT_CharMapEntry, 1 + FONT_TOOL_ICON_COUNT);
  glyphs[1].advance = 0.5f;
  char_map[0] = FNT_CharMapEntry{' ', 1};
  for (u32 i = 0; i < FONT_TOOL_ICON_COUNT; i += 1) {
    glyphs[2 + i] = FontTool_IconOutline(arena, font_tool_icon_codepoints[i]);
    char_map[1 + i] = FNT_CharMapEntry{font_tool_icon_codepoints[i], 2 + i};
  }
  // Vertical metrics of the body font at 1000 units per em, so icons sit on text lines.
  FntoFaceInfo info = {1000.0f, 928.0f, 236.0f, 0.0f, 928.0f, Str8Lit("Orlet Icons")};
  return Fnto_FaceFromOutlines(arena, info, glyphs, glyph_count, char_map, 1 + FONT_TOOL_ICON_COUNT, 0, 0);
}

static void FontTool_AppendArray(Arena *arena, Str8List *out, const char *name, Str8 bytes) {
  Str8ListPushFRaw(arena, out, "alignas(16) extern const u8 %s[] = {\n", name);
  for (u64 i = 0; i < bytes.size; i += 24) {
    char line[24 * 5 + 2];
    u32 at = 0;
    for (u64 k = i; k < Min(bytes.size, i + 24); k += 1) at += (u32)FmtSprintfRaw(line + at, "%u,", bytes.str[k]);
    line[at++] = '\n';
    Str8ListPush(arena, out, PushStr8Copy(arena, Str8Make(line, at)));
  }
  Str8ListPushFRaw(arena, out, "};\nextern const u64 %s_size = %llu;\n", name, (unsigned long long)bytes.size);
}

static void FontTool_Write(Str8 path, Str8 data) {
  if (!OS_WriteDataToFilePath(path, data)) {
    fprintf(stderr, "font_tool: cannot write %.*s\n", (int)path.size, (const char *)path.str);
    exit(1);
  }
}

int main(int argc, char **argv) {
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  if (argc < 5) FontTool_Fail("usage: font_tool <font.ttf> <generated source> <artifact folder> <shared folder>...");
  Arena *arena = ArenaAllocDefault();
  FNT_OutlineFace body = FontTool_BodyFace(arena, argv[1]);
  FNT_OutlineFace icons = FontTool_IconFace(arena);
  Str8 body_bytes = Fnto_Write(arena, &body);
  Str8 icon_bytes = Fnto_Write(arena, &icons);
  FNT_FaceHandle check = {};
  if (!FNT_OutlineFaceOpen(body_bytes, &check)) FontTool_Fail("the body font does not parse back");
  if (!FNT_OutlineFaceOpen(icon_bytes, &check)) FontTool_Fail("the icon font does not parse back");
  Str8 icon_blob = CompressedBlob_Encode(arena, icon_bytes, CompressedBlobMethod_Zstd, 19);
  if (icon_blob.size == 0) FontTool_Fail("the icon font did not compress");

  Str8List source = {};
  Str8ListPushFRaw(arena, &source,
                   "// Generated by the font tool from DejaVu Sans and the drawn icons; do not edit.\n"
                   "#include \"tw_base/base_core.h\"\n\n");
  FontTool_AppendArray(arena, &source, "orlet_body_fnto", body_bytes);
  FontTool_AppendArray(arena, &source, "orlet_icon_fnto_blob", icon_blob);
  FontTool_Write(Str8C(argv[2]), Str8ListJoin(arena, &source, 0));

  Str8 artifacts = Str8C(argv[3]);
  OS_MakeDirectory(artifacts);
  FontTool_Write(PushStr8FRaw(arena, "%.*s/body.fnto", Str8Varg(artifacts)), body_bytes);
  FontTool_Write(PushStr8FRaw(arena, "%.*s/icons.fnto", Str8Varg(artifacts)), icon_bytes);
  for (int i = 4; i < argc; i += 1) {
    Str8 folder = Str8C(argv[i]);
    OS_MakeDirectory(folder);
    FontTool_Write(PushStr8FRaw(arena, "%.*s/a7f3c201", Str8Varg(folder)), Fnto_SharedPackage(arena, body_bytes));
    FontTool_Write(PushStr8FRaw(arena, "%.*s/b91e44d0", Str8Varg(folder)), Fnto_SharedPackage(arena, icon_bytes));
  }
  printf("font_tool: body %llu bytes (%u glyphs), icons %llu bytes, icon blob %llu bytes\n",
         (unsigned long long)body_bytes.size, body.glyph_count, (unsigned long long)icon_bytes.size,
         (unsigned long long)icon_blob.size);
  return 0;
}
