// The pixel-art heuristic on the reference's hash-made images (the same bytes, checked by
// CRC-32), the grid sizes and the size term.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "tw_color/pixel_art.h"
#include "tw_color/color_test_support.h"

namespace pixel_art_test {

static void Put(std::vector<u8> &px, i32 width, i32 x, i32 y, u8 r, u8 g, u8 b) {
  u8 *p = px.data() + ((size_t)y * width + x) * 4;
  p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
}

static std::vector<u8> Sprite(void) {
  static const u8 palette[8][3] = {{0, 0, 0},    {255, 255, 255}, {200, 40, 40}, {40, 200, 40},
                                   {40, 40, 200}, {240, 220, 60}, {120, 60, 20}, {140, 140, 140}};
  std::vector<u8> px(16 * 16 * 4);
  for (i32 y = 0; y < 16; y += 1) {
    for (i32 x = 0; x < 16; x += 1) {
      const u8 *c = palette[((x / 4) + 3 * (y / 4)) % 8];
      Put(px, 16, x, y, c[0], c[1], c[2]);
    }
  }
  return px;
}

// 16 × 16 blocks whose colours run in the given run lengths through 200 palette colours.
static std::vector<u8> Runs(const std::vector<i32> &pattern) {
  const i32 w = 1024, h = 768, block = 16, bw = w / block, bh = h / block;
  std::vector<i32> colour(bw * bh);
  i32 run = 0, pos = 0, p = 0;
  while (pos < bw * bh) {
    i32 length = pattern[p % pattern.size()];
    for (i32 i = pos; i < pos + length && i < bw * bh; i += 1) colour[i] = (run * 37) % 200;
    pos += length, run += 1, p += 1;
  }
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      i32 i = colour[(y / block) * bw + x / block];
      Put(px, w, x, y, (u8)((i % 20) * 12), (u8)((i / 20) * 24), 128);
    }
  }
  return px;
}

static std::vector<u8> Photo(i32 w, i32 h, u32 seed) {
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      u32 hsh = ColorTestHash((u32)x, (u32)y, seed);
      i64 r = (i64)x * 255 / (w > 1 ? w - 1 : 1) + (i64)(hsh & 31) - 16;
      i64 g = (i64)y * 255 / (h > 1 ? h - 1 : 1) + (i64)((hsh >> 5) & 31) - 16;
      Put(px, w, x, y, (u8)(r < 0 ? 0 : (r > 255 ? 255 : r)), (u8)(g < 0 ? 0 : (g > 255 ? 255 : g)),
          (u8)((hsh >> 10) & 255));
    }
  }
  return px;
}

static std::vector<u8> ImageByName(const char *name) {
  if (!strcmp(name, "sprite16")) return Sprite();
  if (!strcmp(name, "runs_030")) return Runs({1, 1, 1, 2, 2});
  if (!strcmp(name, "runs_060")) return Runs({3, 3, 2});
  if (!strcmp(name, "photo4000")) return Photo(4000, 3000, 7);
  if (!strcmp(name, "grid100x10")) return Photo(100, 10, 3);
  if (!strcmp(name, "column1x50")) return Photo(1, 50, 5);
  if (!strcmp(name, "wide82x20")) return Photo(82, 20, 9);
  return {};
}

TEST(PixelArt, ReferenceImages) {
  for (const PixelArtReference &ref : pixel_art_reference) {
    std::vector<u8> px = ImageByName(ref.name);
    ASSERT_EQ(px.size(), (size_t)ref.width * ref.height * 4) << ref.name;
    ASSERT_EQ((u32)crc32(0, px.data(), (uInt)px.size()), ref.crc) << ref.name << ": not the reference's image";

    PixelArt_Stats size;
    PixelArt_GridSize(&size, ref.width, ref.height);
    EXPECT_EQ(size.gridColumns, ref.size_columns) << ref.name;
    EXPECT_EQ(size.gridRows, ref.size_rows) << ref.name;

    PixelArt_Result result = PixelArt_Score(px.data(), ref.width, ref.height);
    const PixelArt_Stats &s = result.stats;
    EXPECT_EQ(s.width, ref.width);
    EXPECT_EQ(s.height, ref.height);
    EXPECT_EQ(s.longSide, ref.width > ref.height ? ref.width : ref.height);
    EXPECT_EQ(s.gridColumns, ref.columns) << ref.name;
    EXPECT_EQ(s.gridRows, ref.rows) << ref.name;
    EXPECT_EQ(s.gridCells, ref.columns * ref.rows) << ref.name;
    EXPECT_EQ(s.distinctColours, ref.distinct) << ref.name;
    EXPECT_EQ(s.equalNeighbours, ref.equal) << ref.name;
    EXPECT_EQ(s.neighbourPairs, ref.pairs) << ref.name;
    EXPECT_NEAR(s.runShare, ref.run_share, 1e-6) << ref.name;
    EXPECT_NEAR(result.score, ref.score, 1e-6) << ref.name;
    EXPECT_EQ(result.isPixelArt, ref.score >= 0.55 ? 1u : 0u) << ref.name;
  }
}

// The named figures, independent of the table above.
TEST(PixelArt, NamedScores) {
  std::vector<u8> sprite = Sprite();
  PixelArt_Result r = PixelArt_Score(sprite.data(), 16, 16);
  EXPECT_EQ(r.score, 1.0f);
  EXPECT_EQ(r.isPixelArt, 1u);
  EXPECT_EQ(r.stats.distinctColours, 8u);
  std::vector<u8> runs = Runs({1, 1, 1, 2, 2});
  r = PixelArt_Score(runs.data(), 1024, 768);
  EXPECT_NEAR(r.score, 0.28f, 1e-6f);
  EXPECT_EQ(r.isPixelArt, 0u);
  runs = Runs({3, 3, 2});
  r = PixelArt_Score(runs.data(), 1024, 768);
  EXPECT_NEAR(r.score, 0.48f, 1e-6f);
  EXPECT_EQ(r.isPixelArt, 0u);
  std::vector<u8> photo = Photo(4000, 3000, 7);
  r = PixelArt_Score(photo.data(), 4000, 3000);
  EXPECT_EQ(r.score, 0.0f);
  EXPECT_GE(r.stats.distinctColours, 480u);
  EXPECT_LE(r.stats.runShare, 0.15f);
}

TEST(PixelArt, GridSizes) {
  struct Case {
    i32 width, height, columns, rows;
  } cases[] = {{100, 10, 64, 6}, {82, 20, 63, 15}, {20, 82, 15, 63}, {64, 64, 64, 64}, {65, 1, 64, 1},
               {128, 128, 64, 64}, {4000, 3000, 64, 48}, {1, 1, 1, 1}, {0, 5, 0, 0}};
  for (const Case &c : cases) {
    PixelArt_Stats s;
    memset(&s, 0xAB, sizeof s);
    PixelArt_GridSize(&s, c.width, c.height);
    EXPECT_EQ(s.gridColumns, c.columns) << c.width << "x" << c.height;
    EXPECT_EQ(s.gridRows, c.rows) << c.width << "x" << c.height;
    EXPECT_EQ(s.gridCells, c.columns * c.rows);
    EXPECT_EQ(s.distinctColours, 0u);
  }
  // Measuring: a 100-pixel long axis gets step 1 and 100 samples, a 128-pixel one step 2 and 64.
  struct Measured {
    i32 width, height, columns, rows;
  } measured[] = {{100, 60, 100, 60}, {128, 100, 64, 50}, {82, 82, 82, 82}, {4000, 3000, 65, 49}};
  for (const Measured &m : measured) {
    std::vector<u8> px((size_t)m.width * m.height * 4, 7);
    PixelArt_Stats s = PixelArt_Measure(px.data(), m.width, m.height);
    EXPECT_EQ(s.gridColumns, m.columns) << m.width << "x" << m.height;
    EXPECT_EQ(s.gridRows, m.rows) << m.width << "x" << m.height;
    EXPECT_EQ(s.gridCells, m.columns * m.rows);
  }
}

// One-coloured images isolate the size term: colour term 0.4 and run term 0.2 on top.
TEST(PixelArt, SizeTerm) {
  struct Case {
    i32 width, height;
    f32 score;
  } cases[] = {{128, 3, 1.0f}, {129, 3, 0.85f}, {512, 3, 0.85f}, {513, 3, 0.6f}, {2047, 3, 0.6f}, {2048, 3, 0.45f}};
  for (const Case &c : cases) {
    std::vector<u8> px((size_t)c.width * c.height * 4, 90);
    PixelArt_Result r = PixelArt_Score(px.data(), c.width, c.height);
    EXPECT_NEAR(r.score, c.score, 1e-6f) << c.width;
    EXPECT_EQ(r.isPixelArt, c.score >= 0.55f ? 1u : 0u) << c.width;
    EXPECT_EQ(r.stats.distinctColours, 1u);
    EXPECT_EQ(r.stats.runShare, 1.0f);
  }
  u8 pixel[4] = {1, 2, 3, 4};
  struct Input {
    const u8 *pixels;
    i32 width, height;
  } zero_inputs[] = {{nullptr, 10, 10}, {pixel, 0, 1}, {pixel, 1, -3}};
  for (const Input &in : zero_inputs) {
    PixelArt_Result z = PixelArt_Score(in.pixels, in.width, in.height);
    EXPECT_EQ(z.isPixelArt, 0u);
    EXPECT_EQ(z.score, 0.0f);
    const PixelArt_Stats &s = z.stats;
    EXPECT_EQ(s.width | s.height | s.longSide | s.gridColumns | s.gridRows | s.gridCells, 0);
    EXPECT_EQ(s.distinctColours, 0u);
    EXPECT_EQ(s.equalNeighbours | s.neighbourPairs, 0u);
    EXPECT_EQ(s.runShare, 0.0f);
  }
  PixelArt_Result r = PixelArt_Score(pixel, 1, 1);
  EXPECT_EQ(r.stats.neighbourPairs, 0u);
  EXPECT_EQ(r.stats.runShare, 0.0f);
  EXPECT_NEAR(r.score, 0.8f, 1e-6f) << "no run term without pairs";
}

}  // namespace pixel_art_test
