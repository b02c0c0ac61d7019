// The vector decoders' shared steps: row runs agree with the per-pixel inside test for both fill
// rules, lines from far outside the image are cut without changing what lies inside, and the
// extent fit handles sides beyond 32 bits and non-finite ones.
#include <gtest/gtest.h>

#include <math.h>
#include <random>

#include "tw_protocols/raster/vector_raster.h"

namespace vector_raster_test {

TEST(VectorRaster, RowSpansEqualThePerPixelTest) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-20.0f, 84.0f);
  const u32 width = 64;
  f32 sample_x[width];
  for (u32 x = 0; x < width; x++) sample_x[x] = (f32)x + 0.5f;
  VectorEdge edges[24];
  VectorCrossing crossings[24];
  VectorSpan spans[25];
  u8 inside[width];
  for (int round = 0; round < 2000; round++) {
    u32 count = 1 + round % 24;
    for (u32 i = 0; i < count; i++) {
      // Some end points on sample centres, where the half-open rules decide.
      auto pick = [&]() { return round % 3 == 0 ? floorf(coordinate(random)) + 0.5f : coordinate(random); };
      edges[i] = VectorEdge{pick(), pick(), pick(), pick()};
    }
    f32 y = round % 5 == 0 ? 7.5f : coordinate(random);
    u32 n = VectorRaster_EdgeCrossings(edges, count, y, crossings);
    for (b32 even_odd : {0u, 1u}) {
      VectorRaster_RowInside(crossings, n, sample_x, width, even_odd, inside);
      u8 from_spans[width] = {};
      u32 span_count = VectorRaster_RowSpans(crossings, n, sample_x, width, even_odd, spans);
      for (u32 k = 0; k < span_count; k++) {
        ASSERT_LT(spans[k].start, spans[k].end);
        if (k > 0) {
          ASSERT_LT(spans[k - 1].end, spans[k].start) << "runs are merged and ascending";
        }
        for (u32 x = spans[k].start; x < spans[k].end; x++) from_spans[x] = 1;
      }
      // And both against the rule itself, edge by edge.
      for (u32 x = 0; x < width; x++) {
        i64 winding = 0, crossed = 0;
        for (u32 i = 0; i < count; i++) {
          const VectorEdge &e = edges[i];
          if (!((y >= e.y0 && y < e.y1) || (y >= e.y1 && y < e.y0))) continue;
          if (e.x0 + (y - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0) > sample_x[x]) {
            winding += e.y1 > e.y0 ? 1 : -1;
            crossed++;
          }
        }
        u8 expected = even_odd ? (u8)(crossed & 1) : (u8)(winding != 0);
        ASSERT_EQ(inside[x], expected) << "round " << round << " x " << x;
        ASSERT_EQ(from_spans[x], expected) << "round " << round << " x " << x;
      }
    }
  }
}

TEST(VectorRaster, FarLinesAreCutNotWalked) {
  const u32 w = 40, h = 30;
  std::vector<u8> near(w * h * 4, 255), far(w * h * 4, 255);
  const u8 black[4] = {0, 0, 0, 255};
  // The same horizontal line, once within the margin, once reaching 10^15 pixels out.
  VectorRaster_DrawLine(near.data(), w, h, -100, 10, 100, 10, black);
  VectorRaster_DrawLine(far.data(), w, h, -1e15, 10, 1e15, 10, black);
  EXPECT_EQ(near, far);
  for (u32 x = 0; x < w; x++) EXPECT_EQ(far[(10 * w + x) * 4], 0) << x;
  // Lines wholly outside draw nothing; non-finite ends are ignored.
  std::vector<u8> untouched(w * h * 4, 255), canvas = untouched;
  VectorRaster_DrawLine(canvas.data(), w, h, -1e12, -5, 1e12, -5, black);
  VectorRaster_DrawLine(canvas.data(), w, h, NAN, 1, 5, 5, black);
  VectorRaster_DrawLine(canvas.data(), w, h, INFINITY, 1, 5, 5, black);
  EXPECT_EQ(canvas, untouched);
}

TEST(VectorRaster, ExtentFit) {
  struct Case {
    f64 width, height;
    u32 fit_width, fit_height;
  } cases[] = {
      {100, 50, 100, 50},       {377.95, 150, 378, 150},  {5000, 1000, 2048, 410},      {0.4, 10, 0, 0},
      {1e12, 1e11, 2048, 205},  {1e300, 1, 2048, 1},      {INFINITY, 10, 0, 0},         {NAN, 10, 0, 0},
      {20000, 20000, 2048, 2048},
  };
  for (const Case &c : cases) {
    RasterSize size = VectorRaster_FitExtent(c.width, c.height);
    EXPECT_EQ(size.width, c.fit_width) << c.width << " x " << c.height;
    EXPECT_EQ(size.height, c.fit_height) << c.width << " x " << c.height;
  }
}

}  // namespace vector_raster_test
