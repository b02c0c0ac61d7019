// The colour histogram made by the colour table's lanes gives the bins of the plain single pass:
// exact integer sums and the least first pixel, so how the colours and rows fell to the lanes
// does not show.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/arena.h"
#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"

namespace palette_histogram_lanes_test {

static void ExpectSameBins(const PaletteBins &a, const PaletteBins &b, u64 lanes) {
  ASSERT_EQ(a.binCount, b.binCount);
  u64 n = a.binCount;
  EXPECT_EQ(memcmp(a.counts, b.counts, n * sizeof(u32)), 0) << lanes;
  EXPECT_EQ(memcmp(a.x, b.x, n * sizeof(u16)), 0) << lanes;
  EXPECT_EQ(memcmp(a.y, b.y, n * sizeof(u16)), 0) << lanes;
  EXPECT_EQ(memcmp(a.hasPixel, b.hasPixel, n), 0) << lanes;
  EXPECT_EQ(memcmp(a.sum0, b.sum0, n * sizeof(f64)), 0) << lanes;
  EXPECT_EQ(memcmp(a.sum1, b.sum1, n * sizeof(f64)), 0) << lanes;
  EXPECT_EQ(memcmp(a.sum2, b.sum2, n * sizeof(f64)), 0) << lanes;
  EXPECT_EQ(a.maxChroma, b.maxChroma) << lanes;
  EXPECT_EQ(a.minChroma, b.minChroma) << lanes;
}

TEST(PaletteHistogramLanes, LaneRunsEqualTheSinglePass) {
  // 301 × 263 pixels (above the lane threshold) of pseudo-random colours, every fifth pixel from
  // a small set so bins fill up from several lane bands; a band of alpha 0 and 127 is skipped.
  const i32 w = 301, h = 263;
  std::vector<u8> px((size_t)w * h * 4);
  u32 s = 99;
  for (size_t i = 0; i < (size_t)w * h; i += 1) {
    s = s * 1664525u + 1013904223u;
    u32 c = (i % 5 == 0) ? ((s >> 8) & 0x0F0F0F) : (s >> 8);
    px[i * 4 + 0] = (u8)c, px[i * 4 + 1] = (u8)(c >> 8), px[i * 4 + 2] = (u8)(c >> 16);
    px[i * 4 + 3] = (i / w) % 17 == 3 ? (u8)((i & 1) ? 127 : 0) : 255;
  }
  Arena *arena = ArenaAllocDefault();
  for (u32 space = 0; space < 3; space += 1) {
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    o.gpuAllowed = 1;
    o.lanesAllowed = 1;
    PaletteBins single = PaletteExtract_CpuHistogram(arena, px.data(), w, h, &o, 0, space);
    for (u64 lanes : {2ull, 4ull}) {
      lane_test::StartLanes(lanes);
      ASSERT_GE(Async_LaneCount(), 2u);
      PaletteTablePasses parallel = {};
      ASSERT_TRUE(PaletteExtract_TablePasses(arena, arena, px.data(), w, h, &o, 0, space, 1, 1, &parallel));
      ASSERT_TRUE(parallel.table.lanes);
      ExpectSameBins(single, parallel.bins, Async_LaneCount());
      Async_Shutdown();
    }
  }
  ArenaRelease(arena);
}

}  // namespace palette_histogram_lanes_test
