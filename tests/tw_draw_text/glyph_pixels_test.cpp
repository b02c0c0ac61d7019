// Glyphs drawn from curve data on the software adapter, against FreeType's anti-aliased
// rendering of the same TrueType outlines the body font was made from: per-glyph coverage
// overlap and mean difference at three sizes, nothing outside a glyph's quad, and every icon
// glyph drawing something. FreeType is linked into this test only.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

#include "tw_draw/draw_gpu_helpers.h"
#include "apps/orlet/fonts.h"
#include "tw_draw/draw_slug.h"

namespace glyph_pixels_test {
using namespace draw_test;

class GlyphPixels : public DrawPixelTest {
 protected:
  App_Fonts fonts = {};
  void SetUp() override {
    DrawPixelTest::SetUp();
    FNT_Init();
    fonts = App_RegisterFonts();
    ASSERT_FALSE(FNT_KeyIsZero(fonts.body));
    ASSERT_FALSE(FNT_KeyIsZero(fonts.icon));
  }
  void TearDown() override {
    DR_SlugResetContext();
    GPU_WaitIdle();
    FNT_Shutdown();
    DrawPixelTest::TearDown();
  }
};

// A glyph's quad in pixels for a pen: its box grown by the em margin and the half-pixel
// dilation of the vertex stage.
Rect2F32 QuadRect(const DR_SlugGlyphData *g, Vec2F32 pen, f32 size) {
  f32 m = DR_SLUG_QUAD_MARGIN_EM * size + 0.5f;
  return Rect2F32{pen.x + g->x0 * size - m, pen.y + g->y0 * size - m, pen.x + g->x1 * size + m, pen.y + g->y1 * size + m};
}

struct GlyphScore {
  f32 iou;
  f32 mean_difference;  // 0..1
};

TEST_F(GlyphPixels, PrintableAsciiMatchesFreeTypeAtThreeSizes) {
  FT_Library library = 0;
  FT_Face ft_face = 0;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Face(library, ORLET_FONT_SOURCE, 0, &ft_face), 0);
  FNT_FaceHandle face = FNT_FaceFromKey(fonts.body);
  const u32 columns = 16;
  GlyphScore worst = {1, 0};
  char worst_iou_text[64] = {}, worst_mad_text[64] = {};
  for (u32 size : {16u, 32u, 64u}) {
    i32 cell = (i32)(size * 1.6f + 1);
    u32 count = 0x7F - 0x20;
    u32 rows = (count + columns - 1) / columns;
    Equip(cell * (i32)columns, cell * (i32)rows);
    DR_Bucket *bucket = Begin();
    Vec4F32 white = {1, 1, 1, 1};
    Vec2F32 pens[0x60];
    for (u32 i = 0; i < count; i += 1) {
      char c = (char)(0x20 + i);
      pens[i] = Vec2F32{(f32)((i % columns) * cell) + roundf(0.3f * size), (f32)((i / columns) * cell) + roundf(1.1f * size)};
      DR_SlugRun(fonts.body, (f32)size, pens[i], &white, Str8{(u8 *)&c, 1});
    }
    Frame frame = Render(bucket);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ft_face, 0, size), 0);
    for (u32 i = 0; i < count; i += 1) {
      char c = (char)(0x20 + i);
      i32 cx = (i32)((i % columns) * cell), cy = (i32)((i / columns) * cell);
      ASSERT_EQ(FT_Load_Char(ft_face, (FT_ULong)c, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
      FT_Bitmap *bitmap = &ft_face->glyph->bitmap;
      i32 left = (i32)pens[i].x + ft_face->glyph->bitmap_left, top = (i32)pens[i].y - ft_face->glyph->bitmap_top;
      u32 glyph = FNT_GlyphFromCodepoint(face, (u32)c);
      DR_SlugGlyphData *data = DR_SlugGlyph(face, glyph);
      Rect2F32 quad = QuadRect(data, pens[i], (f32)size);
      f32 sum_min = 0, sum_max = 0, sum_diff = 0;
      u32 box_pixels = 0, outside_quad = 0;
      for (i32 y = cy; y < cy + cell; y += 1) {
        for (i32 x = cx; x < cx + cell; x += 1) {
          f32 ours = frame.At(x, y)[3] / 255.0f;
          i32 bx = x - left, by = y - top;
          b32 in_bitmap = bx >= 0 && by >= 0 && bx < (i32)bitmap->width && by < (i32)bitmap->rows;
          f32 theirs = in_bitmap ? bitmap->buffer[by * bitmap->pitch + bx] / 255.0f : 0.0f;
          sum_min += std::fmin(ours, theirs);
          sum_max += std::fmax(ours, theirs);
          // The mean difference is taken over the bitmap's box grown by a pixel.
          if (bx >= -1 && by >= -1 && bx <= (i32)bitmap->width && by <= (i32)bitmap->rows) {
            sum_diff += std::fabs(ours - theirs);
            box_pixels += 1;
          }
          b32 in_quad = x + 1 > quad.x0 && x < quad.x1 && y + 1 > quad.y0 && y < quad.y1;
          if (!in_quad && frame.At(x, y)[3] != 0) outside_quad += 1;
        }
      }
      EXPECT_EQ(outside_quad, 0u) << "'" << c << "' at " << size;
      if (data->outline_size == 0) {
        EXPECT_EQ(sum_max, 0.0f) << "'" << c << "' has no outline and draws nothing";
        continue;
      }
      GlyphScore score = {sum_max > 0 ? sum_min / sum_max : 0, box_pixels ? sum_diff / (f32)box_pixels : 0};
      EXPECT_GE(score.iou, 0.95f) << "'" << c << "' at " << size;
      EXPECT_LE(score.mean_difference, 8.0f / 255.0f) << "'" << c << "' at " << size;
      if (score.iou < worst.iou) {
        worst.iou = score.iou;
        snprintf(worst_iou_text, sizeof(worst_iou_text), "'%c' at %u px", c, size);
      }
      if (score.mean_difference > worst.mean_difference) {
        worst.mean_difference = score.mean_difference;
        snprintf(worst_mad_text, sizeof(worst_mad_text), "'%c' at %u px", c, size);
      }
    }
    GPU_WindowUnequip(0, window);
    window = 0;
  }
  printf("worst coverage overlap %.4f (%s); worst mean difference %.2f/255 (%s)\n", worst.iou, worst_iou_text, worst.mean_difference * 255.0f,
         worst_mad_text);
  FT_Done_Face(ft_face);
  FT_Done_FreeType(library);
}

TEST_F(GlyphPixels, EveryIconGlyphDraws) {
  FNT_FaceHandle face = FNT_FaceFromKey(fonts.icon);
  FNT_OutlineFace *icons = FNT_OutlineFaceFromHandle(face);
  ASSERT_NE(icons, nullptr);
  const u32 size = 32, columns = 8;
  i32 cell = 48;
  u32 count = icons->char_map_count;
  ASSERT_GT(count, 30u);
  Equip(cell * (i32)columns, cell * (i32)((count + columns - 1) / columns));
  DR_Bucket *bucket = Begin();
  Vec4F32 white = {1, 1, 1, 1};
  for (u32 i = 0; i < count; i += 1) {
    u8 text[4];
    u32 n = UTF8Encode(text, icons->char_map[i].codepoint);
    Vec2F32 pen = {(f32)((i % columns) * cell + 8), (f32)((i / columns) * cell + 38)};
    DR_SlugRun(fonts.icon, size, pen, &white, Str8{text, n});
  }
  Frame frame = Render(bucket);
  FNT_FaceHandle handle = FNT_FaceFromKey(fonts.icon);
  u32 drawn = 0;
  for (u32 i = 0; i < count; i += 1) {
    // The space and any other glyph without contours has nothing to draw.
    if (DR_SlugGlyph(handle, icons->char_map[i].glyph)->outline_size == 0) continue;
    drawn += 1;
    i32 cx = (i32)((i % columns) * cell), cy = (i32)((i / columns) * cell);
    u32 covered = 0;
    for (i32 y = cy; y < cy + cell; y += 1) {
      for (i32 x = cx; x < cx + cell; x += 1) covered += frame.At(x, y)[3] > 128;
    }
    EXPECT_GT(covered, 20u) << std::hex << "U+" << icons->char_map[i].codepoint;
  }
  EXPECT_EQ(drawn, 32u);  // every icon the interface uses
}

}  // namespace glyph_pixels_test
