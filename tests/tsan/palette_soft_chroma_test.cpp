// The soft-chroma pass as a step of the colour table's lanes gives the same record as the plain
// pass on one thread: equal peaks in a tile that spans lane bands are decided by row order,
// counts add up, and every lane writes only its own rows of the shared OKLab buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/arena.h"
#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"

namespace palette_soft_chroma_test {

// Few distinct colours so that every tile holds many pixels of its peak chroma; alpha 0, 64,
// 128 and 255 so both tile sets differ.
static std::vector<u8> PatternImage(i32 w, i32 h) {
  static const u8 colours[5][3] = {{200, 40, 40}, {40, 40, 200}, {128, 128, 128}, {200, 40, 40}, {30, 160, 60}};
  static const u8 alphas[4] = {255, 64, 0, 128};
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      u8 *p = px.data() + ((size_t)y * w + x) * 4;
      const u8 *c = colours[(x * 7 + y * 3) % 5];
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
      p[3] = alphas[(x + 2 * y) % 4];
    }
  }
  return px;
}

static void ExpectSameRecord(const PaletteSoftChroma &a, const PaletteSoftChroma &b, u64 lanes) {
  ASSERT_EQ(a.ready, 1u);
  ASSERT_EQ(b.ready, 1u);
  EXPECT_EQ(memcmp(&a.visible, &b.visible, sizeof(a.visible)), 0) << lanes << " lanes, visible set";
  EXPECT_EQ(memcmp(&a.opaque, &b.opaque, sizeof(a.opaque)), 0) << lanes << " lanes, opaque set";
  ASSERT_EQ((u64)a.width * a.height, (u64)b.width * b.height);
  for (u64 i = 0; i < (u64)a.width * a.height; i += 1) {
    ASSERT_EQ(memcmp(PaletteSoftChroma_Lab(&a, i), PaletteSoftChroma_Lab(&b, i), 12), 0) << lanes << " lanes, pixel " << i;
  }
}

TEST(PaletteSoftChromaLanes, LaneRunsEqualTheSingleThreadPass) {
  // 301 × 263 = 79,163 pixels: above the lane threshold, and bands that split tile rows unevenly.
  const i32 w = 301, h = 263;
  std::vector<u8> px = PatternImage(w, h);
  Arena *arena = ArenaAllocDefault();
  PaletteSoftChroma single = {};
  PaletteExtract_SoftChroma(arena, &single, px.data(), w, h, 0, 0);
  for (u32 t = 0; t < PALETTE_TILES; t += 1) EXPECT_GT(single.opaque.count[t], 0u) << t;

  for (u64 lanes : {2ull, 4ull}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (int round = 0; round < 3; round += 1) {
      PaletteOptions o = {};
      PaletteOptions_Defaults(&o);
      PaletteTablePasses parallel = {};
      ASSERT_TRUE(PaletteExtract_TablePasses(arena, arena, px.data(), w, h, &o, 0, Palette_WorkingSpace_OKLab, 1, 0,
                                             &parallel));
      ExpectSameRecord(single, parallel.soft, Async_LaneCount());
    }
    Async_Shutdown();
  }
  ArenaRelease(arena);
}

// The whole extraction on a numpy-made scene scaled up past the lane threshold (384 × 256): the
// lane-parallel soft-chroma pass changes nothing in the entries.
TEST(PaletteSoftChromaLanes, ExtractionEqualsTheSingleLaneRun) {
  const i32 sw = 96, sh = 64, scale = 4, w = sw * scale, h = sh * scale;
  std::vector<u8> small((size_t)sw * sh * 4);
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/landscape_96x64.rgba";
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f) << path;
  ASSERT_EQ(fread(small.data(), 1, small.size(), f), small.size());
  fclose(f);
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1)
    for (i32 x = 0; x < w; x += 1) memcpy(&px[((size_t)y * w + x) * 4], &small[((size_t)(y / scale) * sw + x / scale) * 4], 4);
  Arena *arena = ArenaAllocDefault();
  PaletteOptions o = PaletteOptions_Application();
  o.gpuAllowed = 0;
  o.lanesAllowed = 0;
  PaletteResult single = PaletteExtract_Run(arena, px.data(), w, h, &o, 0);
  ASSERT_GE(single.count, 1u);
  for (u64 lanes : {2ull, 4ull}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    PaletteOptions p = PaletteOptions_Application();
    PaletteResult parallel = PaletteExtract_Run(arena, px.data(), w, h, &p, 0);
    ASSERT_EQ(parallel.count, single.count) << lanes;
    EXPECT_EQ(memcmp(parallel.entries, single.entries, single.count * sizeof(PaletteEntry)), 0) << lanes;
    Async_Shutdown();
  }
  ArenaRelease(arena);
}

}  // namespace palette_soft_chroma_test
