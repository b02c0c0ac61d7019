// The second-peak scan with its tiles spread over the async lanes picks what the single scan
// picks: per-tile bests merged in tile order keep the first of equal scores.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/arena.h"
#include "tw_base/async.h"
#include "tw_color/palette_extract.h"
#include "tw_color/palette_stages.h"

namespace palette_second_peak_test {

TEST(PaletteSecondPeakLanes, LaneScanEqualsTheSingleScan) {
  // The second-peak scene (an orange beside a covered peak) at 4× in each direction: 384 × 256
  // pixels, above the lane threshold.
  const i32 sw = 96, sh = 64, k = 4, w = sw * k, h = sh * k;
  std::vector<u8> small((size_t)sw * sh * 4);
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/stage_secondpeak_96x64.rgba";
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f) << path;
  ASSERT_EQ(fread(small.data(), 1, small.size(), f), small.size());
  fclose(f);
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) memcpy(&px[((size_t)y * w + x) * 4], &small[((size_t)(y / k) * sw + x / k) * 4], 4);
  }
  Arena *arena = ArenaAllocDefault();
  PaletteSoftChroma soft = {};
  PaletteExtract_SoftChroma(arena, &soft, px.data(), w, h, 0, 0);
  ASSERT_EQ(soft.ready, 1u);
  PaletteOptions o = PaletteOptions_Application();
  o.gpuAllowed = 1;
  o.lanesAllowed = 1;
  // One list per tile: that tile's peak, which covers it, so the scan has tiles to search.
  struct Case {
    PaletteCandidate list[2];
    u64 n;
  };
  std::vector<Case> single(PALETTE_TILES);
  u32 grew = 0;
  for (u32 t = 0; t < PALETTE_TILES; t += 1) {
    const f32 *lab = soft.opaque.oklab[t];
    Case &c = single[t];
    memset(&c, 0, sizeof(c));
    c.list[0] = PaletteCandidate_FromOklab(lab[0], lab[1], lab[2], 1, 100);
    c.n = PaletteStage_SecondPeak(c.list, 1, 2, &soft, &o);
    grew += c.n == 2 ? 1 : 0;
  }
  EXPECT_GT(grew, 0u);
  for (u64 lanes : {2ull, 4ull}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (u32 t = 0; t < PALETTE_TILES; t += 1) {
      Case c;
      memset(&c, 0, sizeof(c));
      const f32 *lab = soft.opaque.oklab[t];
      c.list[0] = PaletteCandidate_FromOklab(lab[0], lab[1], lab[2], 1, 100);
      c.n = PaletteStage_SecondPeak(c.list, 1, 2, &soft, &o);
      ASSERT_EQ(c.n, single[t].n) << t << " " << lanes;
      EXPECT_EQ(memcmp(c.list, single[t].list, sizeof(c.list)), 0) << t << " " << lanes;
    }
    Async_Shutdown();
  }
  ArenaRelease(arena);
}

}  // namespace palette_second_peak_test
