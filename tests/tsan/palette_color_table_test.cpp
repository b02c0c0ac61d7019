// The colour table made over the async lanes, and the histogram and soft-chroma passes that
// read it, give what the single-thread passes give: the same entries and opaque counts in colour
// order, the same bins, the same tile peaks and OKLab buffer, and so the same palette from a whole
// extraction, with the table on one thread or on the lanes or without it; also where the colours
// crowd into a few buckets of the split into pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/arena.h"
#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"

namespace palette_color_table_test {

// 301 × 263 pixels (above the lane threshold): pseudo-random colours, every fifth from a small
// set so colours and bins repeat across lane bands; a band of alpha 0, 64 and 127 rows.
static std::vector<u8> NoiseImage(i32 w, i32 h, u32 seed) {
  std::vector<u8> px((size_t)w * h * 4);
  u32 s = seed;
  for (size_t i = 0; i < (size_t)w * h; i += 1) {
    s = s * 1664525u + 1013904223u;
    u32 c = (i % 5 == 0) ? ((s >> 8) & 0x0F0F0F) : (s >> 8);
    px[i * 4 + 0] = (u8)c, px[i * 4 + 1] = (u8)(c >> 8), px[i * 4 + 2] = (u8)(c >> 16);
    u32 row = (u32)(i / (size_t)w);
    px[i * 4 + 3] = row % 17 == 3 ? (u8)(i % 3 == 0 ? 0 : (i % 3 == 1 ? 64 : 127)) : 255;
  }
  return px;
}

static void ExpectSameBins(const PaletteBins &a, const PaletteBins &b) {
  ASSERT_EQ(a.binCount, b.binCount);
  u64 n = a.binCount;
  EXPECT_EQ(memcmp(a.counts, b.counts, n * sizeof(u32)), 0);
  EXPECT_EQ(memcmp(a.x, b.x, n * sizeof(u16)), 0);
  EXPECT_EQ(memcmp(a.y, b.y, n * sizeof(u16)), 0);
  EXPECT_EQ(memcmp(a.hasPixel, b.hasPixel, n), 0);
  EXPECT_EQ(memcmp(a.sum0, b.sum0, n * sizeof(f64)), 0);
  EXPECT_EQ(memcmp(a.sum1, b.sum1, n * sizeof(f64)), 0);
  EXPECT_EQ(memcmp(a.sum2, b.sum2, n * sizeof(f64)), 0);
  EXPECT_EQ(a.maxChroma, b.maxChroma);
  EXPECT_EQ(a.minChroma, b.minChroma);
  EXPECT_EQ(a.chromaRange, b.chromaRange);
}

static void ExpectSameSoft(const PaletteSoftChroma &a, const PaletteSoftChroma &b) {
  ASSERT_EQ(a.ready, 1u);
  ASSERT_EQ(b.ready, 1u);
  EXPECT_EQ(memcmp(&a.visible, &b.visible, sizeof(a.visible)), 0);
  EXPECT_EQ(memcmp(&a.opaque, &b.opaque, sizeof(a.opaque)), 0);
  ASSERT_EQ((u64)a.width * a.height, (u64)b.width * b.height);
  for (u64 i = 0; i < (u64)a.width * a.height; i += 1) {
    ASSERT_EQ(memcmp(PaletteSoftChroma_Lab(&a, i), PaletteSoftChroma_Lab(&b, i), 12), 0) << "pixel " << i;
  }
}

TEST(PaletteColorTableLanes, TablePassesEqualTheSingleThreadPasses) {
  const i32 w = 301, h = 263;
  std::vector<u8> px = NoiseImage(w, h, 7);
  Arena *arena = ArenaAllocDefault();
  for (u32 space = 0; space < 3; space += 1) {
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    o.gpuAllowed = 1;
    o.lanesAllowed = 1;
    Palette_WorkingSpace ws = (Palette_WorkingSpace)space;
    PaletteBins single = PaletteExtract_CpuHistogram(arena, px.data(), w, h, &o, ColorGamut_SRGB, ws);
    PaletteSoftChroma soft = {};
    PaletteExtract_SoftChroma(arena, &soft, px.data(), w, h, ColorGamut_SRGB, 0);
    PaletteTablePasses alonePasses = {};
    ASSERT_TRUE(PaletteExtract_TablePasses(arena, arena, px.data(), w, h, &o, ColorGamut_SRGB, ws, 0, 1, &alonePasses));
    const PaletteColorTable &alone = alonePasses.table;
    ExpectSameBins(single, alonePasses.bins);
    ExpectSameSoft(soft, alonePasses.soft);
    for (u64 lanes : {2ull, 4ull}) {
      lane_test::StartLanes(lanes);
      ASSERT_GE(Async_LaneCount(), 2u);
      for (int round = 0; round < 2; round += 1) {
        PaletteTablePasses passes = {};
        ASSERT_TRUE(PaletteExtract_TablePasses(arena, arena, px.data(), w, h, &o, ColorGamut_SRGB, ws, 1, 1, &passes));
        const PaletteColorTable &table = passes.table;
        ASSERT_TRUE(table.lanes);
        ASSERT_EQ(table.count, alone.count) << space << " " << lanes;
        EXPECT_EQ(memcmp(table.entries, alone.entries, alone.count * sizeof(PaletteColorEntry)), 0) << space;
        EXPECT_EQ(memcmp(table.coords, alone.coords, alone.count * sizeof(PaletteColorCoords)), 0) << space;
        EXPECT_EQ(memcmp(table.opaque, alone.opaque, alone.count * sizeof(u32)), 0) << space;
        for (u64 i = 0; i < (u64)w * h; i += 1) {
          if (px[i * 4 + 3] == 0) continue;
          ASSERT_EQ(table.entryOf[i], alone.entryOf[i]) << i;
        }
        ExpectSameBins(single, passes.bins);
        ExpectSameSoft(soft, passes.soft);
        EXPECT_EQ(passes.haveColorStats, alonePasses.haveColorStats);
        EXPECT_EQ(memcmp(&passes.colorStats, &alonePasses.colorStats, sizeof(PaletteColorStats)), 0) << space;
        EXPECT_EQ(passes.autoCount, alonePasses.autoCount) << space;
      }
      Async_Shutdown();
    }
  }
  ArenaRelease(arena);
}

TEST(PaletteColorTableLanes, ExtractionWithLanesEqualsTheSingleThreadRun) {
  const i32 w = 320, h = 240;
  std::vector<u8> px = NoiseImage(w, h, 31);
  // Smooth fields over the noise so the palette has real clusters to pick.
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      u8 *p = px.data() + ((size_t)y * w + x) * 4;
      if ((x / 40 + y / 60) % 3 == 0) continue;
      p[0] = (u8)(x * 255 / w), p[1] = (u8)(y * 255 / h), p[2] = (u8)((x + y) % 97 + 80);
    }
  }
  Arena *arena = ArenaAllocDefault();
  for (u32 space = 0; space < 3; space += 1) {
    // Without the table (and the lanes) the histogram and the soft-chroma pass convert every
    // pixel; the table on this thread alone and on the lanes must give the same palette.
    PaletteOptions plainOptions = PaletteOptions_Application();
    plainOptions.space = space;
    plainOptions.gpuAllowed = 0;
    plainOptions.lanesAllowed = 0;
    PaletteResult plain = PaletteExtract_Run(arena, px.data(), w, h, &plainOptions, 0);
    PaletteOptions o = PaletteOptions_Application();
    o.space = space;
    ASSERT_TRUE(o.lanesAllowed);
    PaletteResult single = PaletteExtract_Run(arena, px.data(), w, h, &o, 0);
    ASSERT_GT(single.count, 0u);
    ASSERT_EQ(single.count, plain.count) << space;
    EXPECT_EQ(memcmp(single.entries, plain.entries, plain.count * sizeof(PaletteEntry)), 0) << space;
    for (u64 lanes : {2ull, 4ull}) {
      lane_test::StartLanes(lanes);
      PaletteOptions o2 = PaletteOptions_Application();
      o2.space = space;
      PaletteResult parallel = PaletteExtract_Run(arena, px.data(), w, h, &o2, 0);
      Async_Shutdown();
      ASSERT_EQ(parallel.count, single.count) << space << " " << lanes;
      EXPECT_EQ(memcmp(parallel.entries, single.entries, single.count * sizeof(PaletteEntry)), 0) << space;
    }
  }
  ArenaRelease(arena);
}

// The lanes split the colours by where the pixels crowd: pixels nearly all in two blues (so most
// lanes share a few buckets and some get none), a row of other colours and a row of alpha 0,
// and an image with no visible pixel at all, give the table and the bins the single thread gives.
TEST(PaletteColorTableLanes, CrowdedColoursSplitOverTheLanes) {
  const i32 w = 257, h = 260;
  std::vector<u8> crowded = NoiseImage(w, h, 11), clear((size_t)w * h * 4, 0);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      u8 *p = crowded.data() + ((size_t)y * w + x) * 4;
      if (y == 40) continue;
      p[2] = (u8)((x + y) & 1), p[3] = y == 90 ? 0 : 255;
    }
  }
  Arena *arena = ArenaAllocDefault();
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  o.gpuAllowed = 1;
  for (const std::vector<u8> *px : {&crowded, &clear}) {
    PaletteTablePasses alonePasses = {};
    ASSERT_TRUE(PaletteExtract_TablePasses(arena, arena, px->data(), w, h, &o, ColorGamut_SRGB,
                                           Palette_WorkingSpace_OKLab, 0, 0, &alonePasses));
    const PaletteColorTable &alone = alonePasses.table;
    PaletteBins single = PaletteExtract_CpuHistogram(arena, px->data(), w, h, &o, ColorGamut_SRGB, Palette_WorkingSpace_OKLab);
    for (u64 lanes : {2ull, 4ull, 7ull}) {
      lane_test::StartLanes(lanes);
      PaletteTablePasses passes = {};
      ASSERT_TRUE(PaletteExtract_TablePasses(arena, arena, px->data(), w, h, &o, ColorGamut_SRGB,
                                             Palette_WorkingSpace_OKLab, 1, 0, &passes));
      const PaletteColorTable &table = passes.table;
      ExpectSameBins(single, passes.bins);
      Async_Shutdown();
      ASSERT_EQ(table.count, alone.count) << lanes;
      EXPECT_EQ(memcmp(table.entries, alone.entries, alone.count * sizeof(PaletteColorEntry)), 0) << lanes;
      EXPECT_EQ(memcmp(table.coords, alone.coords, alone.count * sizeof(PaletteColorCoords)), 0) << lanes;
      EXPECT_EQ(memcmp(table.opaque, alone.opaque, alone.count * sizeof(u32)), 0) << lanes;
      for (u64 i = 0; i < (u64)w * h; i += 1) {
        if ((*px)[i * 4 + 3] == 0) continue;
        ASSERT_EQ(table.entryOf[i], alone.entryOf[i]) << lanes << " " << i;
      }
    }
  }
  ArenaRelease(arena);
}

}  // namespace palette_color_table_test
