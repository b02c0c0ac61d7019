// Helpers of the text-drawing tests: a writer-made font whose letters are squares, registered
// with the font cache, and reading back the glyph quads a bucket recorded.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tools/font_tool/fnto_writer.h"
#include "tw_draw/draw_gpu_helpers.h"
#include "tw_draw/draw_slug.h"
#include "tw_draw/draw_text.h"

namespace text_test {
using namespace draw_test;

// Square font: 1000 units per em, ascent 800, descent 200. Space 0.25 em; 'a' to 'z' 1 em
// wide with a square outline (0.1, -0.7) to (0.9, 0) except 'e', which has no contours and
// advances 0.4 em; '.' 0.5 em with a small square. Kerning: 'a' then 'v' is -0.1 em. The
// name sets the bytes apart, so two names give two fonts.
inline Str8 SquareFont_Bytes(Arena *arena, Str8 name) {
  const u32 glyph_count = 2 + 26 + 1;
  FntoGlyphOutline *glyphs = PushArray(arena, FntoGlyphOutline, glyph_count);
  FNT_CharMapEntry *char_map = PushArray(arena, FNT_CharMapEntry, glyph_count - 1);
  auto square = [&](FntoGlyphOutline *g, f32 x0, f32 y0, f32 x1, f32 y1) {
    g->curves = PushArray(arena, FntoCurve, 4);
    g->contour_ends = PushArray(arena, u32, 1);
    FntoPoint corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (u32 i = 0; i < 4; i += 1) {
      FntoPoint a = corners[i], b = corners[(i + 1) % 4];
      g->curves[i] = FntoCurve{a, {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}, b};
    }
    g->curve_count = 4;
    g->contour_ends[0] = 4;
    g->contour_count = 1;
  };
  glyphs[1].advance = 0.25f;
  char_map[0] = FNT_CharMapEntry{' ', 1};
  glyphs[2].advance = 0.5f;
  square(&glyphs[2], 0.1f, -0.2f, 0.4f, 0.0f);
  char_map[1] = FNT_CharMapEntry{'.', 2};
  for (u32 i = 0; i < 26; i += 1) {
    FntoGlyphOutline *g = &glyphs[3 + i];
    g->advance = 1.0f;
    if ('a' + i == 'e') g->advance = 0.4f;
    else square(g, 0.1f, -0.7f, 0.9f, 0.0f);
    char_map[2 + i] = FNT_CharMapEntry{'a' + i, 3 + i};
  }
  FNT_KerningEntry *kerning = PushArray(arena, FNT_KerningEntry, 1);
  kerning[0] = FNT_KerningEntry{3 + ('a' - 'a'), 3 + ('v' - 'a'), -0.1f};
  FntoFaceInfo info = {1000.0f, 800.0f, 200.0f, 0.0f, 800.0f, name};
  FNT_OutlineFace face = Fnto_FaceFromOutlines(arena, info, glyphs, glyph_count, char_map, glyph_count - 1, kerning, 1);
  return Fnto_Write(arena, &face);
}

// The device, the font cache with the square font (and a second one for icon pieces) and a
// draw frame; the slug context is reset after each test so no texture outlives the device.
class TextTest : public DrawPixelTest {
 protected:
  FNT_Key font = {};
  FNT_Key icon_font = {};
  void SetUp() override {
    DrawPixelTest::SetUp();
    FNT_Init();
    font = FNT_FontFromArtifactCopy(SquareFont_Bytes(arena, Str8Lit("Square")));
    icon_font = FNT_FontFromArtifactCopy(SquareFont_Bytes(arena, Str8Lit("Square Icons")));
    ASSERT_FALSE(FNT_KeyIsZero(font));
    ASSERT_FALSE(FNT_KeyIsZero(icon_font));
  }
  void TearDown() override {
    DR_SlugResetContext();
    GPU_WaitIdle();
    FNT_Shutdown();
    DrawPixelTest::TearDown();
  }
  // A draw frame that knows the icon font.
  DR_Bucket *BeginText(void) {
    DR_BeginFrame(&icon_font);
    DR_Bucket *bucket = DR_BucketMake();
    DR_PushBucket(bucket);
    return bucket;
  }
};

inline GPU_SlugPassParams *SlugParams(GPU_Pass *pass) { return (GPU_SlugPassParams *)pass->payload; }

inline u32 PassCountOfKind(DR_Bucket *bucket, u32 kind) {
  u32 count = 0;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) count += p->kind == kind;
  return count;
}

// Every glyph vertex of the bucket's glyph passes, in order.
inline std::vector<DR_SlugVertex> SlugVertices(DR_Bucket *bucket) {
  std::vector<DR_SlugVertex> out;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
    if (p->kind != GPU_PassKind_Slug2D) continue;
    for (ChunkListChunk *c = SlugParams(p)->vertices.first; c; c = c->next) {
      DR_SlugVertex *v = (DR_SlugVertex *)c->data;
      for (u32 i = 0; i < c->bytes_used / sizeof(DR_SlugVertex); i += 1) out.push_back(v[i]);
    }
  }
  return out;
}

// The left edge of each quad's glyph box (first corner plus the margin), in pixels.
inline std::vector<f32> QuadLefts(DR_Bucket *bucket, f32 size) {
  std::vector<DR_SlugVertex> v = SlugVertices(bucket);
  std::vector<f32> out;
  for (u64 i = 0; i + 3 < v.size(); i += 4) out.push_back(v[i].position.x + DR_SLUG_QUAD_MARGIN_EM * size);
  return out;
}

}  // namespace text_test
