// The passes over candidates and pixels that the lanes share once the colour table is done:
// the refinement (candidates split over the lanes), the snap to real pixels (grid rows split,
// lanes merged in order), the colourfulness and auto-count samples taken in the table's row
// bands, and the isolated-candidate pruning of the selection (pairs split over the lanes).
// Each gives with 2 and 4 lanes exactly what it gives on the calling thread alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/arena.h"
#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"
#include "tw_color/palette_select_steps.h"

namespace palette_pixels_lanes_test {

// 300 × 250 pixels (above the lane threshold): smooth ramps with noise, every seventh pixel
// from eight colours so equal distances turn up in every lane's rows, and rows of alpha 0/100.
static std::vector<u8> TestImage(i32 w, i32 h) {
  std::vector<u8> px((size_t)w * h * 4);
  u32 s = 99;
  static const u8 repeats[8][3] = {{200, 40, 40}, {40, 160, 60},  {30, 60, 200},  {230, 220, 210},
                                   {20, 20, 25},  {180, 120, 60}, {120, 60, 160}, {90, 200, 220}};
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      size_t i = (size_t)y * w + x;
      s = s * 1664525u + 1013904223u;
      u8 *p = px.data() + i * 4;
      if (i % 7 == 0) {
        memcpy(p, repeats[(s >> 9) % 8], 3);
      } else {
        p[0] = (u8)(x * 255 / w + ((s >> 8) & 15)), p[1] = (u8)(y * 255 / h), p[2] = (u8)((x + y) % 120 + (s >> 28));
      }
      p[3] = y % 23 == 5 ? (u8)(x % 2 ? 0 : 100) : 255;
    }
  }
  return px;
}

// Candidates as the driver makes them; four spread over the list lose their pixels so the
// refinement searches (a whole-image search each, so only a few).
static std::vector<PaletteCandidate> Candidates(Arena *arena, const std::vector<u8> &px, i32 w, i32 h,
                                                Palette_WorkingSpace ws) {
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  PaletteBins bins = PaletteExtract_CpuHistogram(arena, px.data(), w, h, &o, ColorGamut_SRGB, ws);
  f32 *weights = 0;
  u64 positive = 0, n = 0;
  PaletteExtract_BinWeights(arena, &bins, &o, 0.2f, 0, &weights, &positive);
  PaletteCandidate *list = PaletteCandidates_FromBins(arena, weights, &bins, &o, &n);
  std::vector<PaletteCandidate> out(list, list + n);
  for (size_t k = 1; k <= 4; k += 1) out[out.size() * k / 5].hasPixel = 0;
  return out;
}

static void ExpectSameCandidates(const std::vector<PaletteCandidate> &a, const std::vector<PaletteCandidate> &b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(PaletteCandidate)), 0);
}

TEST(PalettePixelsLanes, RefineAndSnapEqualTheSingleThreadPasses) {
  const i32 w = 300, h = 250;
  std::vector<u8> px = TestImage(w, h);
  Arena *arena = ArenaAllocDefault();
  PaletteSoftChroma soft = {};
  PaletteExtract_SoftChroma(arena, &soft, px.data(), w, h, ColorGamut_SRGB, 0);
  ASSERT_TRUE(soft.ready);
  for (u32 space = 0; space < 3; space += 1) {
    Palette_WorkingSpace ws = (Palette_WorkingSpace)space;
    std::vector<PaletteCandidate> base = Candidates(arena, px, w, h, ws);
    ASSERT_GT(base.size(), 16u) << space;
    std::vector<PaletteCandidate> single = base;
    f32 *cam = PaletteCandidates_Refine(arena, single.data(), single.size(), px.data(), w, h, ColorGamut_SRGB, ws, 0);
    // The snap of a selection: a handful of candidates, targets both on and off image colours.
    Palette_WorkingSpace snapSpace = ws == Palette_WorkingSpace_PaletteLab ? ws : Palette_WorkingSpace_OKLab;
    const PaletteSoftChroma *buffer = snapSpace == Palette_WorkingSpace_OKLab ? &soft : 0;
    std::vector<PaletteCandidate> picks(single.begin(), single.begin() + 12);
    for (size_t i = 0; i < picks.size(); i += 2) picks[i].c0 += 0.01f, picks[i].hasPixel = 0;
    std::vector<PaletteCandidate> snapped = picks;
    PaletteEntries_SnapToPixels(snapped.data(), snapped.size(), px.data(), w, h, ColorGamut_SRGB, snapSpace, buffer, 0);
    for (u64 lanes : {2ull, 4ull}) {
      lane_test::StartLanes(lanes);
      ASSERT_GE(Async_LaneCount(), 2u);
      std::vector<PaletteCandidate> parallel = base;
      f32 *cam2 =
          PaletteCandidates_Refine(arena, parallel.data(), parallel.size(), px.data(), w, h, ColorGamut_SRGB, ws, 1);
      ExpectSameCandidates(single, parallel);
      ASSERT_EQ(cam == 0, cam2 == 0);
      if (cam) {
        EXPECT_EQ(memcmp(cam, cam2, base.size() * 3 * sizeof(f32)), 0) << space;
      }
      std::vector<PaletteCandidate> snapped2 = picks;
      PaletteEntries_SnapToPixels(snapped2.data(), snapped2.size(), px.data(), w, h, ColorGamut_SRGB, snapSpace,
                                  buffer, 1);
      ExpectSameCandidates(snapped, snapped2);
      Async_Shutdown();
    }
  }
  ArenaRelease(arena);
}

TEST(PalettePixelsLanes, TableSamplesEqualTheSampledStatistics) {
  const i32 w = 300, h = 250;
  std::vector<u8> px = TestImage(w, h);
  Arena *arena = ArenaAllocDefault();
  for (u32 space = 0; space < 3; space += 1) {
    Palette_WorkingSpace ws = (Palette_WorkingSpace)space;
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    PaletteColorStats expected = PaletteExtract_Colorfulness(px.data(), w, h, ColorGamut_SRGB, ws);
    f32 distance = space == 0 ? 2.8f : 0.08f;  // the application's CAM16 distance, the OKLab default
    i32 expectedCount = PaletteExtract_AutoCount(px.data(), w, h, ColorGamut_SRGB, ws, distance);
    for (u64 lanes : {0ull, 2ull, 4ull}) {
      if (lanes) lane_test::StartLanes(lanes);
      PaletteColorTable table = {};
      ASSERT_TRUE(PaletteColorTable_Alloc(arena, &table, px.data(), w, h, &o, ws, lanes ? 1 : 0));
      PaletteTableSamples samples = {};
      PaletteLaneStep step = PaletteTableSamples_Begin(arena, &table, ColorGamut_SRGB, ws, 1, &samples);
      PaletteColorTable_Fill(&table, &o, ColorGamut_SRGB, ws, &step, 1);
      PaletteColorStats stats = {};
      i32 count = 0;
      ASSERT_TRUE(PaletteTableSamples_Colorfulness(&samples, &stats));
      ASSERT_TRUE(PaletteTableSamples_AutoCount(&samples, ws, distance, &count));
      EXPECT_EQ(memcmp(&stats, &expected, sizeof(stats)), 0) << space << " " << lanes;
      EXPECT_EQ(count, expectedCount) << space << " " << lanes;
      if (lanes) Async_Shutdown();
    }
  }
  ArenaRelease(arena);
}

TEST(PalettePixelsLanes, PruneIsolatedEqualsTheSingleThreadPass) {
  const i32 w = 300, h = 250;
  std::vector<u8> px = TestImage(w, h);
  Arena *arena = ArenaAllocDefault();
  for (u32 space = 0; space < 3; space += 1) {
    Palette_WorkingSpace ws = (Palette_WorkingSpace)space;
    std::vector<PaletteCandidate> base = Candidates(arena, px, w, h, ws);
    f32 *cam = PaletteCandidates_Refine(arena, base.data(), base.size(), px.data(), w, h, ColorGamut_SRGB, ws, 0);
    ASSERT_GT(base.size(), 64u) << space;
    // Counts of 1..3 put the floor at 4: candidates without near neighbours go, crowded ones stay.
    for (size_t i = 0; i < base.size(); i += 1) base[i].count = i % 3 + 1;
    // And one candidate moved far from all others.
    if (cam) cam[0] += 60.0f;
    else base[0].c0 += 3.0f;
    std::vector<PaletteCandidate> single = base;
    PaletteSelect_PruneIsolated(arena, single.data(), single.size(), space, cam);
    u64 pruned = 0;
    for (const PaletteCandidate &c : single) pruned += c.count == 0 ? 1 : 0;
    EXPECT_GT(pruned, 0u) << space;
    EXPECT_LT(pruned, base.size()) << space;
    for (u64 lanes : {2ull, 4ull}) {
      lane_test::StartLanes(lanes);
      std::vector<PaletteCandidate> parallel = base;
      PaletteSelect_PruneIsolatedLanes(arena, parallel.data(), parallel.size(), space, cam, 1);
      ExpectSameCandidates(single, parallel);
      Async_Shutdown();
    }
  }
  ArenaRelease(arena);
}

// The reduction on the lanes gives the one-thread reduction's pixels: shrinking and stretched
// sizes whose output passes the lane threshold, and one that stays below it.
TEST(PalettePixelsLanes, DownsampleOnLanesEqualsOneThread) {
  const i32 w = 1500, h = 700;
  std::vector<u8> px = TestImage(w, h);
  Arena *arena = ArenaAllocDefault();
  struct Case {
    u32 maxSide;
  } cases[] = {{1024}, {999}, {600}, {200}};
  for (const Case &c : cases) {
    u32 w1 = 0, h1 = 0;
    u8 *one = PaletteExtract_Downsample(arena, px.data(), w, h, c.maxSide, &w1, &h1);
    ASSERT_NE(one, nullptr);
    for (u64 lanes : {2ull, 4ull}) {
      lane_test::StartLanes(lanes);
      u32 w2 = 0, h2 = 0;
      u8 *shared = PaletteExtract_Downsample(arena, px.data(), w, h, c.maxSide, &w2, &h2);
      Async_Shutdown();
      ASSERT_EQ(w2, w1);
      ASSERT_EQ(h2, h1);
      EXPECT_EQ(memcmp(shared, one, (size_t)w1 * h1 * 4), 0) << c.maxSide << " on " << lanes << " lanes";
    }
  }
  ArenaRelease(arena);
}

}  // namespace palette_pixels_lanes_test
