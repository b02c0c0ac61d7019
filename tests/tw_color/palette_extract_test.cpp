// Palette extraction front half: options, input preparation and statistics, the histogram and
// its weights, tile chroma peaks, representative pixels, weighting, composition and the driver's
// invariants on numpy-made scenes (tests/fixtures/palette/make_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_color_table.h"
#include "tw_color/palette_working.h"

namespace palette_extract_test {

struct Image {
  i32 w = 0, h = 0;
  std::vector<u8> px;
  u8 *at(i32 x, i32 y) { return px.data() + ((size_t)y * w + x) * 4; }
};

static Image Solid(i32 w, i32 h, u8 r, u8 g, u8 b, u8 a) {
  Image img;
  img.w = w, img.h = h;
  img.px.resize((size_t)w * h * 4);
  for (size_t i = 0; i < img.px.size(); i += 4) img.px[i] = r, img.px[i + 1] = g, img.px[i + 2] = b, img.px[i + 3] = a;
  return img;
}

static void Set(Image &img, i32 x, i32 y, u8 r, u8 g, u8 b, u8 a) {
  u8 *p = img.at(x, y);
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

static Image Fixture(const char *name, i32 w, i32 h) {
  Image img;
  img.w = w, img.h = h;
  img.px.resize((size_t)w * h * 4);
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/" + name;
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_TRUE(f) << path;
  if (f) {
    EXPECT_EQ(fread(img.px.data(), 1, img.px.size(), f), img.px.size());
    fclose(f);
  }
  return img;
}

struct ArenaScope {
  Arena *arena = ArenaAllocDefault();
  ~ArenaScope() { ArenaRelease(arena); }
};

////////////////////////////////
// Options

TEST(PaletteOptions, DefaultsOnlyWhenFirstFieldIsZero) {
  ArenaScope a;
  Image img = Solid(8, 8, 200, 40, 40, 255);
  PaletteOptions zero = {};
  zero.gamut = ColorGamut_SRGB;
  zero.autoCount = 1;
  PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &zero, 0);
  EXPECT_EQ(zero.binsL, 16u);
  EXPECT_EQ(zero.binsH, 48u);
  EXPECT_EQ(zero.space, 0u);
  EXPECT_FLOAT_EQ(zero.distance, 0.08f);
  EXPECT_EQ(zero.finalOrder, 1u);
  EXPECT_FLOAT_EQ(zero.hueCentre[1], 5.2359877f);
  EXPECT_EQ(zero.autoCount, 1u) << "never defaulted";

  PaletteOptions set = {};
  set.binsL = 8;  // every other field stays as given, even the zero ones
  set.space = 1;
  PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &set, 0);
  EXPECT_EQ(set.binsL, 8u);
  EXPECT_EQ(set.binsC, 0u);
  EXPECT_FLOAT_EQ(set.distance, 0.0f);
  EXPECT_EQ(set.finalOrder, 0u);
}

TEST(PaletteOptions, SettingsKeysConvertAndClamp) {
  struct Row {
    const char *key;
    f64 value;
    u64 offset;
    b32 isFloat;
    f64 expected;
  };
  const Row rows[] = {
      {"pal_count", 7.5, offsetof(PaletteOptions, count), 0, 8},
      {"pal_count", 7.49, offsetof(PaletteOptions, count), 0, 7},
      {"pal_count", 1, offsetof(PaletteOptions, count), 0, 2},
      {"pal_count", 500, offsetof(PaletteOptions, count), 0, 64},
      {"pal_lsec", 3, offsetof(PaletteOptions, binsL), 0, 4},
      {"pal_lsec", 40, offsetof(PaletteOptions, binsL), 0, 32},
      {"pal_csec", 12.6, offsetof(PaletteOptions, binsC), 0, 13},
      {"pal_hsec", 10, offsetof(PaletteOptions, binsH), 0, 16},
      {"pal_hsec", 200, offsetof(PaletteOptions, binsH), 0, 96},
      {"pal_hsec", NAN, offsetof(PaletteOptions, binsH), 0, 16},
      {"pal_hbias", -2, offsetof(PaletteOptions, hueBoost), 1, 0},
      {"pal_hbias", 0.7, offsetof(PaletteOptions, hueBoost), 1, 0.7},
      {"pal_hsig", 0.2, offsetof(PaletteOptions, hueSigma), 1, 0.017453292},
      {"pal_hsig", 120, offsetof(PaletteOptions, hueSigma), 1, 90 * 0.017453292},
      {"pal_hsig", 25, offsetof(PaletteOptions, hueSigma), 1, 0.43633232},
      {"pal_dist", 3.5, offsetof(PaletteOptions, distance), 1, 3.5},
      {"pal_rep", -1, offsetof(PaletteOptions, repulsion), 1, -1},
      {"pal_mbias", -0.4, offsetof(PaletteOptions, chromaBias), 1, -0.4},
      {"pal_lbias", 0.3, offsetof(PaletteOptions, lightnessBias), 1, 0.3},
      {"pal_auto", 0, offsetof(PaletteOptions, autoCount), 0, 0},
      {"pal_mov", 1, offsetof(PaletteOptions, chromaBiasManual), 0, 1},
      {"pal_lov", 2, offsetof(PaletteOptions, lightnessBiasManual), 0, 1},
  };
  for (const Row &row : rows) {
    PaletteOptions o = PaletteOptions_Application();
    ASSERT_TRUE(PaletteOptions_ApplySetting(&o, Str8C(row.key), row.value)) << row.key;
    const u8 *field = (const u8 *)&o + row.offset;
    if (row.isFloat) {
      EXPECT_NEAR(*(const f32 *)field, row.expected, 1e-6) << row.key << " " << row.value;
    } else {
      EXPECT_EQ(*(const u32 *)field, (u32)row.expected) << row.key << " " << row.value;
    }
  }
  PaletteOptions o = PaletteOptions_Application();
  EXPECT_EQ(o.autoCount, 1u);
  EXPECT_EQ(o.count, 8u);
  EXPECT_FLOAT_EQ(o.distance, 2.8f);
  EXPECT_FLOAT_EQ(o.repulsion, 1.75f);
  ASSERT_TRUE(PaletteOptions_ApplySetting(&o, Str8C("pal_sort"), 1));
  EXPECT_EQ(o.hueSort, 1u);
  EXPECT_EQ(o.finalOrder, 0u);
  EXPECT_FALSE(PaletteOptions_ApplySetting(&o, Str8C("pal_unknown"), 1));
}

////////////////////////////////
// Input preparation and statistics

TEST(PaletteDownsample, SizesAndNearestNeighbour) {
  ArenaScope a;
  struct Row {
    i32 w, h;
    u32 maxSide, ew, eh;
  };
  const Row rows[] = {{4000, 1000, 1024, 1024, 256}, {1, 5000, 1024, 1, 1024}, {300, 200, 0, 300, 200},
                      {300, 200, 300, 300, 200},     {300, 200, 900, 300, 200}, {3, 2, 1, 1, 1}};
  for (const Row &row : rows) {
    Image img = Solid(row.w, row.h, 1, 2, 3, 4);
    u32 nw = 0, nh = 0;
    u8 *out = PaletteExtract_Downsample(a.arena, img.px.data(), row.w, row.h, row.maxSide, &nw, &nh);
    ASSERT_TRUE(out);
    EXPECT_EQ(nw, row.ew) << row.w << "x" << row.h;
    EXPECT_EQ(nh, row.eh) << row.w << "x" << row.h;
  }
  // Destination column x takes source column width · x / newWidth.
  Image ramp = Solid(8, 1, 0, 0, 0, 255);
  for (i32 x = 0; x < 8; x += 1) ramp.at(x, 0)[0] = (u8)(x * 10);
  u32 nw, nh;
  u8 *out = PaletteExtract_Downsample(a.arena, ramp.px.data(), 8, 1, 3, &nw, &nh);
  ASSERT_EQ(nw, 3u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 20);
  EXPECT_EQ(out[8], 50);
  EXPECT_EQ(PaletteExtract_Downsample(a.arena, 0, 8, 1, 3, &nw, &nh), nullptr);
  EXPECT_EQ(PaletteExtract_Downsample(a.arena, ramp.px.data(), 0, 1, 3, &nw, &nh), nullptr);
}

TEST(PaletteStatistics, ZeroAndGreyBiases) {
  Image clear = Solid(20, 20, 255, 0, 0, 127);
  Image grey = Solid(20, 20, 128, 128, 128, 255);
  struct Row {
    Image *img;
    Palette_WorkingSpace space;
    f32 chromaBias, lightnessBias;
  };
  const Row rows[] = {
      {&clear, Palette_WorkingSpace_OKLab, -0.3f, -0.6f},
      {&clear, Palette_WorkingSpace_CAM16UCS, -0.3f, -0.6f},
      {&clear, Palette_WorkingSpace_PaletteLab, -0.3f, -0.6f},
      {&grey, Palette_WorkingSpace_OKLab, -0.3f, NAN},
  };
  for (const Row &row : rows) {
    PaletteColorStats s = PaletteExtract_Colorfulness(row.img->px.data(), 20, 20, ColorGamut_SRGB, row.space);
    if (row.img == &clear) {
      EXPECT_EQ(s.meanL, 0.0f);
      EXPECT_EQ(s.sdChroma, 0.0f);
    }
    PaletteColorStats b = PaletteColorStats_Biases(s, row.space);
    EXPECT_NEAR(b.chromaBias, row.chromaBias, 1e-6) << row.space;
    if (!std::isnan(row.lightnessBias)) {
      EXPECT_NEAR(b.lightnessBias, row.lightnessBias, 1e-6) << row.space;
    }
    EXPECT_EQ(b.mutedAccents, 0u);
  }
  // Grey: chroma near zero, lightness of mid grey, no spread.
  PaletteColorStats g = PaletteExtract_Colorfulness(grey.px.data(), 20, 20, ColorGamut_SRGB, 0);
  EXPECT_LT(g.meanChroma, 1e-4f);
  EXPECT_NEAR(g.meanL, OklabFromRgb8(128, 128, 128, 0).L, 1e-5);
  EXPECT_NEAR(g.sdL, 0.0f, 1e-6);
}

TEST(PaletteStatistics, SamplingStepAndBiasBranches) {
  // 1000 × 1000 samples every 10th row and column: colour only off the grid is never seen.
  Image big = Solid(1000, 1000, 128, 128, 128, 255);
  for (i32 y = 0; y < 1000; y += 1)
    for (i32 x = 0; x < 1000; x += 1)
      if (x % 10 || y % 10) Set(big, x, y, 255, 0, 0, 255);
  PaletteColorStats s = PaletteExtract_Colorfulness(big.px.data(), 1000, 1000, 0, 0);
  EXPECT_LT(s.meanChroma, 1e-4f);
  // 100 × 100 samples every pixel.
  Image small = Solid(100, 100, 128, 128, 128, 255);
  Set(small, 55, 57, 255, 0, 0, 255);
  EXPECT_GT(PaletteExtract_Colorfulness(small.px.data(), 100, 100, 0, 0).meanChroma, 0.0f);

  // The branches of the automatic chroma bias in OKLab (r 0.15, q 0.08).
  struct Row {
    f32 meanChroma, sdChroma, bias;
    u32 muted;
  };
  const Row rows[] = {
      {0.15f, 0.0f, 0.6f, 0},                   // v = 1 > 0.7: 0.3 + 0.3
      {0.15f, 0.08f, 0.42f, 0},                 // then the spread damping × 0.7
      {0.06f, 0.0f, 0.2f, 0},                   // 0.3 < v = 0.4: 0.5 v
      {0.03f, 0.06f, 0.5f, 1},                  // muted accents raise to 0.5
      {0.03f, 0.01f, 2.0f * (0.2f - 0.15f), 0}, // ratio ≈ 0.33: 2 (v − 0.15)
      {0.03f, 0.02f, (0.2f - 0.1f) * 1.5f, 0},  // ratio ≈ 0.65: (v − 0.1) 1.5
  };
  for (const Row &row : rows) {
    PaletteColorStats in = {0.5f, row.meanChroma, 0.1f, row.sdChroma, 0, 0, 0};
    PaletteColorStats b = PaletteColorStats_Biases(in, 0);
    EXPECT_NEAR(b.chromaBias, row.bias, 1e-5) << row.meanChroma << " " << row.sdChroma;
    EXPECT_EQ(b.mutedAccents, row.muted) << row.meanChroma << " " << row.sdChroma;
    EXPECT_NEAR(b.lightnessBias, 0.0f, 1e-6);
  }
}

////////////////////////////////
// Histogram and weights

TEST(PaletteHistogram, GreyImageAndBinEdges) {
  ArenaScope a;
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  Image grey = Solid(6, 4, 90, 90, 90, 255);
  Set(grey, 5, 3, 90, 90, 90, 100);  // translucent: not counted
  PaletteBins bins = PaletteExtract_CpuHistogram(a.arena, grey.px.data(), 6, 4, &o, 0, Palette_WorkingSpace_OKLab);
  u64 filled = 0, index = 0;
  for (u64 i = 0; i < bins.binCount; i += 1)
    if (bins.counts[i]) filled += 1, index = i;
  ASSERT_EQ(filled, 1u);
  EXPECT_EQ(bins.counts[index], 23u);
  EXPECT_EQ(index % 48, 0u) << "hue bin 0";
  EXPECT_EQ((index / 48) % 16, 0u) << "lowest chroma bin";
  EXPECT_EQ(bins.maxChroma < 1e-4f, true);
  EXPECT_FLOAT_EQ(bins.chromaRange, 0.4f);
  EXPECT_EQ(bins.hasPixel[index], 1);
  EXPECT_EQ(bins.x[index], 0);

  // White lands in the last lightness bin; saturated red beyond the range in the last chroma bin.
  Image edge = Solid(2, 1, 255, 255, 255, 255);
  Set(edge, 1, 0, 255, 0, 0, 255);
  o.chromaRange = 0.2f;
  bins = PaletteExtract_CpuHistogram(a.arena, edge.px.data(), 2, 1, &o, 0, Palette_WorkingSpace_OKLab);
  b32 white = 0, red = 0;
  for (u64 i = 0; i < bins.binCount; i += 1) {
    if (!bins.counts[i]) continue;
    u64 iL = i / (48 * 16), iC = (i / 48) % 16;
    if (bins.x[i] == 0) white = iL == 15 && iC == 0;
    if (bins.x[i] == 1) red = iC == 15;
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(red);
  EXPECT_FLOAT_EQ(PaletteExtract_CpuHistogram(a.arena, edge.px.data(), 2, 1, &o, 0, 1).chromaRange, 1.0f);
}

// A bin's sums are the exact sums: a million pixels of one saturated colour sum to the count
// times the coordinate (exact in double), without the colour table (pixel by pixel) and with it
// (colour by colour), in every working space.
TEST(PaletteHistogram, BinSumsAreExact) {
  ArenaScope a;
  const i32 w = 1000, h = 1000;
  Image img = Solid(w, h, 200, 40, 90, 255);
  for (u32 space = 0; space < 3; space += 1) {
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    o.gpuAllowed = 1;
    o.lanesAllowed = 1;
    Palette_WorkingSpace ws = (Palette_WorkingSpace)space;
    f32 c[3];
    Color_WorkingFromRGB8(200, 40, 90, ColorGamut_SRGB, ws, c);
    PaletteTablePasses passes = {};
    ASSERT_TRUE(PaletteExtract_TablePasses(a.arena, a.arena, img.px.data(), w, h, &o, ColorGamut_SRGB, ws, 0, 0,
                                           &passes));
    PaletteBins plain = PaletteExtract_CpuHistogram(a.arena, img.px.data(), w, h, &o, ColorGamut_SRGB, ws);
    for (const PaletteBins *bins : {&plain, &passes.bins}) {
      u64 filled = 0;
      for (u64 i = 0; i < bins->binCount; i += 1) {
        if (!bins->counts[i]) continue;
        filled += 1;
        EXPECT_EQ(bins->counts[i], (u32)(w * h));
        EXPECT_EQ(bins->sum0[i], (f64)c[0] * (w * h)) << space;
        EXPECT_EQ(bins->sum1[i], (f64)c[1] * (w * h)) << space;
        EXPECT_EQ(bins->sum2[i], (f64)c[2] * (w * h)) << space;
      }
      EXPECT_EQ(filled, 1u);
    }
  }
}

TEST(PaletteHistogram, BinWeightRampAndNormalisation) {
  // Bias 0: weight is max(0.0001, ramp); the darkest greyest bin of 16 × 16 with range 0.4.
  EXPECT_NEAR(PaletteBin_Weight(0.03125f, 0.0125f, 0, 0, 0, 0, 0.4f), 0.028f, 5e-4);
  const f32 full[][2] = {{2.0f / 3.0f, 0.0125f}, {0.03125f, 0.125f}, {0.9f, 0.3f}};
  for (const auto &lc : full) EXPECT_FLOAT_EQ(PaletteBin_Weight(lc[0], lc[1], 0, 0, 0, 0, 0.4f), 1.0f);
  EXPECT_FLOAT_EQ(PaletteBin_Weight(0, 0, 0, 0, 0, 0, 0.4f), 0.0001f);
  // A chroma bias favours chroma, a negative one the greys.
  EXPECT_GT(PaletteBin_Weight(0.7f, 0.3f, 0.5f, 0, 0.35f, 0.01f, 0.4f),
            PaletteBin_Weight(0.7f, 0.02f, 0.5f, 0, 0.35f, 0.01f, 0.4f));
  EXPECT_LT(PaletteBin_Weight(0.7f, 0.3f, -0.5f, 0, 0.35f, 0.01f, 0.4f),
            PaletteBin_Weight(0.7f, 0.02f, -0.5f, 0, 0.35f, 0.01f, 0.4f));

  ArenaScope a;
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  o.binsL = o.binsC = 32;  // the black bin's centre ramp is then 0.0073: one pixel weighs ≤ 0.01
  Image img = Solid(100, 10, 230, 230, 230, 255);  // 1,000 light greys
  Set(img, 0, 0, 0, 0, 0, 255);
  Set(img, 1, 0, 20, 120, 220, 255);                // one blue
  PaletteBins bins = PaletteExtract_CpuHistogram(a.arena, img.px.data(), 100, 10, &o, 0, 0);
  f32 *w;
  u64 positive;
  PaletteExtract_BinWeights(a.arena, &bins, &o, 0, 0, &w, &positive);
  f32 maxW = 0;
  u64 zeroed = 0;
  for (u64 i = 0; i < bins.binCount; i += 1) {
    maxW = Max(maxW, w[i]);
    if (bins.counts[i] && w[i] == 0) zeroed += 1;
  }
  EXPECT_NEAR(maxW, 1.0f, 1e-6);
  EXPECT_EQ(zeroed, 1u) << "the black bin";
  EXPECT_EQ(positive, 2u);
  u64 n;
  PaletteCandidate *c = PaletteCandidates_FromBins(a.arena, w, &bins, &o, &n);
  ASSERT_EQ(n, 2u);
  // Bin order: the blue (darker) comes before the light grey.
  EXPECT_GT(c[0].chroma, 0.1f);
  EXPECT_EQ(c[0].count, 1u);
  EXPECT_EQ(c[0].x, 1u);
  EXPECT_EQ(c[1].count, 998u);
  EXPECT_NEAR(c[1].c0, OklabFromRgb8(230, 230, 230, 0).L, 1e-5);
  EXPECT_FLOAT_EQ(c[1].weight, 1.0f);
}

TEST(PaletteHistogram, ColourCacheGivesTheDirectConversion) {
  // 256 × 256 pixels of random colours, some repeated: cache slots collide and are refilled,
  // and every bin's sums still equal those of the direct conversion (up to the rounding of the
  // reference's one-by-one double sums).
  ArenaScope a;
  Image img = Solid(256, 256, 0, 0, 0, 255);
  u32 h = 7;
  for (i32 y = 0; y < 256; y += 1)
    for (i32 x = 0; x < 256; x += 1) {
      h = h * 1664525u + 1013904223u;
      u32 c = (x & 1) ? (h >> 8) : ((h >> 8) & 0x0F0F0F);  // every other pixel from a small set
      Set(img, x, y, (u8)c, (u8)(c >> 8), (u8)(c >> 16), 255);
    }
  for (u32 space = 0; space < 3; space += 1) {
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    PaletteBins bins = PaletteExtract_CpuHistogram(a.arena, img.px.data(), 256, 256, &o, 0, space);
    std::vector<f64> sums(bins.binCount * 3, 0.0);
    std::vector<u32> counts(bins.binCount, 0);
    f32 range = space == 1 ? 1.0f : 0.4f;
    for (i32 y = 0; y < 256; y += 1)
      for (i32 x = 0; x < 256; x += 1) {
        const u8 *p = img.at(x, y);
        f32 c[3];
        Color_WorkingFromRGB8(p[0], p[1], p[2], 0, space, c);
        f32 C = sqrtf(c[1] * c[1] + c[2] * c[2]);
        f32 hue = atan2f(c[2], c[1]);
        if (hue < 0) hue += 6.2831855f;
        u32 iL = (u32)Min(15.0f, Max(0.0f, truncf(16 * c[0])));
        u32 iC = (u32)Min(15.0f, truncf(C / range * 16));
        u32 iH = C < 0.025f * range ? 0 : (u32)Min(47.0f, truncf(hue / 6.2831855f * 48));
        u64 i = ((u64)iL * 16 + iC) * 48 + iH;
        counts[i] += 1;
        sums[i * 3] += c[0], sums[i * 3 + 1] += c[1], sums[i * 3 + 2] += c[2];
      }
    for (u64 i = 0; i < bins.binCount; i += 1) {
      ASSERT_EQ(bins.counts[i], counts[i]) << space << " " << i;
      ASSERT_NEAR(bins.sum0[i], sums[i * 3], 1e-9) << space << " " << i;
      ASSERT_NEAR(bins.sum1[i], sums[i * 3 + 1], 1e-9) << space << " " << i;
      ASSERT_NEAR(bins.sum2[i], sums[i * 3 + 2], 1e-9) << space << " " << i;
    }
  }
}

TEST(PaletteHistogram, HueSectorEqualsAtan2fAtTheBorders) {
  // Points on and a few float steps either side of every sector border, at small and large
  // chroma: the estimate with its fallback gives atan2f's sector everywhere, the wrap at 2π
  // (tiny negative b) included.
  auto exact = [](f32 a, f32 b, u32 binsH) {
    f32 h = atan2f(b, a);
    if (h < 0) h += 6.2831855f;
    return (u32)Min((f32)binsH - 1, Max(0.0f, truncf(h / 6.2831855f * (f32)binsH)));
  };
  u64 checked = 0;
  for (u32 binsH : {16u, 37u, 48u, 96u}) {
    for (u32 k = 0; k < binsH; k += 1) {
      f64 angle = 6.283185307179586 * k / binsH;
      for (f32 r : {0.004f, 0.03f, 0.3f, 40.0f}) {
        f32 a0 = (f32)(r * cos(angle)), b0 = (f32)(r * sin(angle));
        for (i32 da = -3; da <= 3; da += 1) {
          for (i32 db = -3; db <= 3; db += 1) {
            f32 a = a0, b = b0;
            for (i32 s = 0; s < (da < 0 ? -da : da); s += 1) a = nextafterf(a, da < 0 ? -INFINITY : INFINITY);
            for (i32 s = 0; s < (db < 0 ? -db : db); s += 1) b = nextafterf(b, db < 0 ? -INFINITY : INFINITY);
            if (a == 0 && b == 0) continue;
            ASSERT_EQ(PaletteHueBin(a, b, binsH), exact(a, b, binsH)) << binsH << " " << k << " " << a << " " << b;
            checked += 1;
          }
        }
      }
    }
  }
  const f32 axes[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1e-30f}, {1, 1e-30f}, {-1, -1e-30f}, {-1, 1e-30f}};
  for (const auto &p : axes) EXPECT_EQ(PaletteHueBin(p[0], p[1], 48), exact(p[0], p[1], 48)) << p[0] << " " << p[1];
  EXPECT_GT(checked, 38000u);
}

// The colour table files CAM16-UCS colours by the conversion's own hue instead of working the
// angle out again: every colour of a 4-step grid (and its neighbours one step up in each
// channel) lands in the bin and with the chroma that the working coordinates alone give, for
// the fewest, the default and the most hue sectors.
TEST(PaletteHistogram, ConversionHueFilesColoursAsTheCoordinatesDo) {
  std::vector<u32> keys;
  for (u32 r = 0; r < 256; r += 4) {
    for (u32 g = 0; g < 256; g += 4) {
      for (u32 b = 0; b < 256; b += 4) {
        keys.push_back(r | (g << 8) | (b << 16));
        keys.push_back(Min(r + 1, 255u) | (Min(g + 1, 255u) << 8) | (Min(b + 1, 255u) << 16));
      }
    }
  }
  std::vector<CAM16UCS> ucs(keys.size());
  std::vector<f32> hue(keys.size());
  CAM16UCS_FromSrgb8BatchHue(keys.data(), keys.size(), ucs.data(), hue.data());
  u64 chromatic = 0;
  for (u32 binsH : {16u, 48u, 96u}) {
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    o.binsH = binsH;
    for (size_t i = 0; i < keys.size(); i += 1) {
      f32 c[3], scalarChroma = 0, chroma = 0;
      Color_WorkingFromCam16(ucs[i], c);
      u64 bin = PaletteBin_OfCoords(c, &o, 1.0f, &scalarChroma);
      ASSERT_EQ(PaletteBin_OfCoordsEstimated(c, &o, 1.0f, &chroma, hue[i]), bin) << std::hex << keys[i] << " " << binsH;
      ASSERT_EQ(chroma, scalarChroma);
      chromatic += scalarChroma >= 0.025f ? 1 : 0;
    }
  }
  EXPECT_GT(chromatic, keys.size());
}

TEST(PaletteHistogram, GpuSumsAndPixelFill) {
  ArenaScope a;
  const u32 counts[3] = {2, 0, 4};
  const i32 s0[3] = {1000000, 0, 2000000}, s1[3] = {600000, 0, -400000}, s2[3] = {800000, 0, 0};
  const u32 packed[3] = {3u | (5u << 16), 0xFFFFFFFFu, 0xFFFFFFFFu};
  PaletteGpuHistogram g = PaletteHistogram_FromGpuSums(a.arena, counts, s0, s1, s2, packed, 3, 1000000);
  EXPECT_DOUBLE_EQ(g.sum0[2], 2.0);
  EXPECT_NEAR(g.maxChroma, 0.5f, 1e-6);  // bin 0: (0.3, 0.4)
  EXPECT_NEAR(g.minChroma, 0.1f, 1e-6);  // bin 2: (−0.1, 0)
  PaletteBins bins = PaletteBins_FromGpuHistogram(a.arena, g, 0.4f);
  EXPECT_EQ(bins.hasPixel[0], 1);
  EXPECT_EQ(bins.x[0], 3);
  EXPECT_EQ(bins.y[0], 5);
  EXPECT_EQ(bins.hasPixel[2], 0);
  EXPECT_EQ(PaletteExtract_GpuHistogram(a.arena, (const u8 *)counts, 0, &g), 0) << "no hook, no params";

  // The fill gives a bin without a pixel the first opaque pixel in row order that falls into it.
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  Image img = Solid(4, 3, 10, 200, 30, 255);
  Set(img, 0, 0, 10, 200, 30, 60);
  PaletteBins cpu = PaletteExtract_CpuHistogram(a.arena, img.px.data(), 4, 3, &o, 0, 0);
  u64 bin = 0;
  while (!cpu.counts[bin]) bin += 1;
  EXPECT_EQ(cpu.x[bin], 1);
  cpu.hasPixel[bin] = 0;
  cpu.x[bin] = cpu.y[bin] = 0;
  PaletteBins_FillPixels(&cpu, 0, img.px.data(), 4, 3, &o, 0, 0);
  EXPECT_EQ(cpu.hasPixel[bin], 1);
  EXPECT_EQ(cpu.x[bin], 1);
  EXPECT_EQ(cpu.y[bin], 0);
}

////////////////////////////////
// Tile chroma peaks

TEST(PaletteSoftChroma, TilesPeaksAndTies) {
  ArenaScope a;
  PaletteSoftChroma rec = {};
  Image one = Solid(1, 1, 200, 10, 10, 255);
  PaletteExtract_SoftChroma(a.arena, &rec, one.px.data(), 1, 1, 0, 0);
  ASSERT_EQ(rec.ready, 1u);
  for (u32 t = 0; t < 64; t += 1) {
    EXPECT_EQ(rec.visible.count[t], t == 63 ? 1u : 0u) << t;
    EXPECT_EQ(rec.visible.x[t], 0u);
  }
  EXPECT_GT(rec.opaque.oklab[63][1], 0.1f);

  // 16 × 16: tiles of 2 × 2. Tile 0 is transparent, tile 1 has alpha 64 and 128 pixels, tile 2
  // has two pixels of equal chroma, tile 3 is grey.
  Image img = Solid(16, 16, 128, 128, 128, 255);
  for (i32 y = 0; y < 2; y += 1)
    for (i32 x = 0; x < 2; x += 1) Set(img, x, y, 255, 0, 0, 0);
  Set(img, 2, 0, 0, 0, 255, 64);
  Set(img, 3, 1, 0, 200, 0, 128);
  Set(img, 5, 0, 255, 0, 0, 255);
  Set(img, 4, 1, 255, 0, 0, 255);
  PaletteExtract_SoftChroma(a.arena, &rec, img.px.data(), 16, 16, 0, 0);
  EXPECT_EQ(rec.visible.count[0], 0u);
  EXPECT_EQ(rec.visible.x[0], 0u);
  EXPECT_EQ(rec.oklab[0], 0.0f) << "transparent pixels stay zero";
  EXPECT_EQ(rec.visible.count[1], 4u);
  EXPECT_EQ(rec.opaque.count[1], 3u);
  EXPECT_EQ(rec.visible.x[1], 2u) << "blue is the most chromatic";
  EXPECT_EQ(rec.opaque.x[1], 3u);
  EXPECT_EQ(rec.opaque.y[1], 1u);
  EXPECT_EQ(rec.opaque.x[2], 5u) << "the first in row order wins a tie";
  EXPECT_EQ(rec.opaque.y[2], 0u);
  EXPECT_EQ(rec.opaque.count[3], 4u);
  EXPECT_EQ(rec.opaque.x[3], 6u) << "a grey pixel still beats the start of −1";

  // A 5-pixel-wide image: column tile ranges overlap and the last tile takes the column.
  u8 map[5];
  PaletteSoftChroma_TileMap(5, map);
  const u8 expected[5] = {1, 3, 4, 6, 7};
  EXPECT_EQ(memcmp(map, expected, 5), 0);
}

////////////////////////////////
// Representative pixels

TEST(PalettePixels, SearchStepFindAndSnap) {
  EXPECT_EQ(PaletteExtract_SearchStep(256, 256), 1u);
  EXPECT_EQ(PaletteExtract_SearchStep(512, 512), 2u);
  EXPECT_EQ(PaletteExtract_SearchStep(1024, 1024), 4u);
  ArenaScope a;
  // 512 × 512 grey with one 1-pixel blue off the coarse grid: the fine pass finds it next to
  // the nearest coarse hit (a slightly different blue on the grid).
  Image img = Solid(512, 512, 128, 128, 128, 255);
  Set(img, 100, 100, 20, 40, 200, 255);
  Set(img, 101, 101, 20, 40, 230, 255);
  f32 target[3];
  Color_WorkingFromRGB8(20, 40, 230, 0, 0, target);
  PaletteCandidate c = {};
  ASSERT_EQ(PaletteCandidate_FindPixel(&c, target, img.px.data(), 512, 512, 0, 0), 1);
  EXPECT_EQ(c.x, 101u);
  EXPECT_EQ(c.y, 101u);
  EXPECT_EQ(c.hasPixel, 1u);

  // Ties: the first in row order of the coarse pass.
  Image tie = Solid(8, 8, 128, 128, 128, 255);
  Set(tie, 6, 2, 250, 10, 10, 255);
  Set(tie, 1, 5, 250, 10, 10, 255);
  Color_WorkingFromRGB8(250, 10, 10, 0, 0, target);
  ASSERT_EQ(PaletteCandidate_FindPixel(&c, target, tie.px.data(), 8, 8, 0, 0), 1);
  EXPECT_EQ(c.x, 6u);
  EXPECT_EQ(c.y, 2u);

  // The snap moves every entry onto an opaque pixel; the transparent red is never chosen.
  Image snap = Solid(64, 64, 30, 160, 40, 255);
  Set(snap, 10, 10, 250, 0, 0, 100);
  Set(snap, 40, 50, 200, 60, 60, 255);
  PaletteCandidate list[2] = {};
  OKLab red = OklabFromRgb8(250, 0, 0, 0), green = OklabFromRgb8(30, 160, 40, 0);
  list[0].c0 = red.L, list[0].c1 = red.a, list[0].c2 = red.b;
  list[1].c0 = green.L, list[1].c1 = green.a, list[1].c2 = green.b;
  PaletteEntries_SnapToPixels(list, 2, snap.px.data(), 64, 64, 0, 0, 0, 0);
  EXPECT_EQ(list[0].x, 40u);
  EXPECT_EQ(list[0].y, 50u);
  EXPECT_EQ(list[1].x, 0u);
  EXPECT_EQ(list[1].hasPixel, 1u);

  // Fully transparent: no pixel found, the snap leaves entries as they were.
  Image clear = Solid(16, 16, 255, 0, 0, 0);
  PaletteCandidate keep = {};
  keep.x = 3, keep.y = 4;
  EXPECT_EQ(PaletteCandidate_FindPixel(&keep, target, clear.px.data(), 16, 16, 0, 0), 0);
  PaletteEntries_SnapToPixels(&keep, 1, clear.px.data(), 16, 16, 0, 0, 0, 0);
  EXPECT_EQ(keep.x, 3u);
  EXPECT_EQ(keep.hasPixel, 0u);
}

TEST(PalettePixels, Cam16DistanceUnits) {
  // 0.01 in J'/100 weighs as 0.02 in scaled a': one CAM16-UCS unit each. With a target between
  // two pixels 1 unit away each, the first one in row order wins.
  Image img = Solid(2, 1, 0, 0, 0, 255);
  Set(img, 0, 0, 180, 120, 90, 255);
  Set(img, 1, 0, 90, 130, 180, 255);
  f32 p0[3], p1[3];
  Color_WorkingFromRGB8(180, 120, 90, 0, 1, p0);
  Color_WorkingFromRGB8(90, 130, 180, 0, 1, p1);
  PaletteCandidate c = {};
  f32 nearP1[3] = {p1[0] + 0.01f, p1[1], p1[2]};
  ASSERT_EQ(PaletteCandidate_FindPixel(&c, nearP1, img.px.data(), 2, 1, 0, 1), 1);
  EXPECT_EQ(c.x, 1u);
}

////////////////////////////////
// Weighting

TEST(PaletteWeighting, HueBoostChromaWeightAndSalience) {
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  o.hueBoost = 1;
  PaletteCandidate c[4] = {};
  c[0].hue = o.hueCentre[0], c[0].chroma = 0.1f, c[0].weight = 0.8f;
  c[1].hue = o.hueCentre[0], c[1].chroma = 0.1f, c[1].weight = 0.3f;
  c[2].hue = o.hueCentre[0], c[2].chroma = 0.029f, c[2].weight = 0.3f;
  // Opposite every centre is impossible with three; take one opposite the first alone.
  c[3].hue = o.hueCentre[0] - 3.14159265f, c[3].chroma = 0.1f, c[3].weight = 0.5f;
  PaletteCandidates_HueBoost(c, 4, &o);
  EXPECT_FLOAT_EQ(c[0].weight, 1.6f);
  EXPECT_FLOAT_EQ(c[1].weight, 0.6f);
  EXPECT_FLOAT_EQ(c[2].weight, 0.3f) << "chroma below 0.03";
  f32 sigma = o.hueSigma;
  f32 d1 = fabsf(c[3].hue - o.hueCentre[1]), d2 = fabsf(c[3].hue - o.hueCentre[2]);
  while (d1 > 3.14159265f) d1 = 6.2831855f - d1;
  while (d2 > 3.14159265f) d2 = 6.2831855f - d2;
  f32 g = Max(expf(-3.14159265f * 3.14159265f / (2 * sigma * sigma)),
              Max(expf(-d1 * d1 / (2 * sigma * sigma)), expf(-d2 * d2 / (2 * sigma * sigma))));
  EXPECT_NEAR(c[3].weight, 0.5f * (1 + g), 1e-6);
  PaletteCandidate cap = {};
  cap.hue = o.hueCentre[2], cap.chroma = 0.2f, cap.weight = 1.5f;
  PaletteCandidates_HueBoost(&cap, 1, &o);
  EXPECT_FLOAT_EQ(cap.weight, 2.0f) << "capped at max weight · s + 1";

  // Chroma weight in OKLab: 0.05 → × 1.275, 0.1 and more unchanged; no pixel, no placement factor.
  PaletteCandidate w[3] = {};
  w[0].chroma = 0.05f, w[1].chroma = 0.1f, w[2].chroma = 0.3f;
  for (auto &x : w) x.weight = 1;
  PaletteCandidates_ChromaPlacementWeights(w, 3, 0, 1, PaletteComposition{0.5f, 0.5f, 0.5f}, 10, 10);
  EXPECT_FLOAT_EQ(w[0].weight, 1.275f);
  EXPECT_FLOAT_EQ(w[1].weight, 1.0f);
  EXPECT_FLOAT_EQ(w[2].weight, 1.0f);
  // With a pixel on a line (score 1): × (1 + 0.65 placement) (1 + 0.3 complexity).
  PaletteCandidate on = {};
  on.chroma = 0.2f, on.weight = 1, on.hasPixel = 1, on.x = 49, on.y = 49;
  PaletteCandidates_ChromaPlacementWeights(&on, 1, 0, 1, PaletteComposition{1, 1, 0}, 99, 99);
  EXPECT_NEAR(on.weight, 1.65f * 1.3f, 1e-5);

  PaletteCandidate s = {};
  s.count = 1, s.chroma = 0.2f;
  EXPECT_FLOAT_EQ(PaletteCandidate_ChromaSalience(&s, 0, 0, 0.2f), 0.5f);
  s.c1 = 0.07f;
  EXPECT_FLOAT_EQ(PaletteCandidate_ChromaSalience(&s, 0, 0, 0.2f), 0.5f * 1.55f);
  const f32 triple[3] = {50, 3, 4};
  EXPECT_FLOAT_EQ(PaletteCandidate_ChromaSalience(&s, triple, 1, 10), 0.5f * 0.5f * 1.55f);
}

TEST(PaletteWeighting, MeanShiftAndClusterBoost) {
  ArenaScope a;
  // Two groups far apart and one straggler: three clusters, labels by first appearance.
  const f32 points[] = {0.5f, 0.1f, 0.0f, 0.51f, 0.1f, 0.01f, 0.5f, -0.1f, 0.0f, 0.49f, 0.11f, 0.0f, 0.5f, -0.11f, 0.0f,
                        0.9f, 0.0f, 0.2f};
  const f32 weights[] = {1, 1, 1, 1, 1, 1};
  f32 *centres;
  u32 *labels;
  u64 k;
  PaletteCluster_MeanShift(a.arena, points, weights, 6, 0.05f, &centres, &labels, &k);
  ASSERT_EQ(k, 3u);
  const u32 expected[] = {0, 0, 1, 0, 1, 2};
  for (int i = 0; i < 6; i += 1) EXPECT_EQ(labels[i], expected[i]) << i;
  EXPECT_NEAR(centres[0], 0.5f, 0.01f);
  EXPECT_NEAR(centres[1], 0.1033f, 0.001f);
  PaletteCluster_MeanShift(a.arena, points, weights, 0, 0.05f, &centres, &labels, &k);
  EXPECT_EQ(k, 0u);

  PaletteCandidate c[5] = {};
  for (int i = 0; i < 5; i += 1) {
    c[i].c0 = points[i * 3], c[i].c1 = points[i * 3 + 1], c[i].c2 = points[i * 3 + 2];
    c[i].chroma = sqrtf(c[i].c1 * c[i].c1 + c[i].c2 * c[i].c2);
    c[i].weight = 0.4f;
  }
  u64 clusters = 7;
  PaletteCandidates_BoostChromaticClusters(a.arena, c, 5, 0.04f, 0, &clusters);
  EXPECT_EQ(clusters, 0u) << "bias below 0.05";
  EXPECT_FLOAT_EQ(c[0].weight, 0.4f);
  PaletteCandidates_BoostChromaticClusters(a.arena, c, 2, 0.5f, 0, &clusters);
  EXPECT_EQ(clusters, 0u) << "two chromatic candidates do not cluster";
  PaletteCandidates_BoostChromaticClusters(a.arena, c, 5, 0.5f, 0, &clusters);
  EXPECT_EQ(clusters, 2u);
  // Cluster 0 (three points, W share 0.6) and cluster 1 (two, 0.4) with near-equal mean chroma.
  for (int i = 0; i < 5; i += 1) {
    EXPECT_GT(c[i].weight, 0.4f) << i;
    EXPECT_LE(c[i].weight, 1.0f) << i;
  }
  EXPECT_GT(c[2].weight, c[0].weight) << "the smaller cluster is lifted more";
}

// Mean shift by the definition: every mode against every point, every round, for 300 rounds or
// until no mode moves 0.001; then modes within half the radius of an earlier centre join it.
static void MeanShiftByDefinition(const std::vector<f32> &points, const std::vector<f32> &weights, f32 radius,
                                  std::vector<f32> *centres, std::vector<u32> *labels) {
#ifdef __clang__
#pragma clang fp contract(off)  // as the colour layer is built: no fused multiply-adds
#endif
  u64 m = weights.size();
  std::vector<f32> modes = points, next(points.size());
  f32 r2 = radius * radius;
  for (int iter = 0; iter < 300; iter += 1) {
    f32 largest = 0;
    for (u64 i = 0; i < m; i += 1) {
      const f32 *mode = &modes[i * 3];
      f64 s0 = 0, s1 = 0, s2 = 0, sw = 0;
      for (u64 j = 0; j < m; j += 1) {
        const f32 *p = &points[j * 3];
        f32 d0 = p[0] - mode[0], d1 = p[1] - mode[1], d2 = p[2] - mode[2];
        if (d0 * d0 + d1 * d1 + d2 * d2 > r2) continue;
        sw += weights[j];
        s0 += (f64)weights[j] * p[0], s1 += (f64)weights[j] * p[1], s2 += (f64)weights[j] * p[2];
      }
      f32 *out = &next[i * 3];
      if (sw > 0) out[0] = (f32)(s0 / sw), out[1] = (f32)(s1 / sw), out[2] = (f32)(s2 / sw);
      else out[0] = mode[0], out[1] = mode[1], out[2] = mode[2];
      f32 e0 = out[0] - mode[0], e1 = out[1] - mode[1], e2 = out[2] - mode[2];
      largest = Max(largest, sqrtf(e0 * e0 + e1 * e1 + e2 * e2));
    }
    modes.swap(next);
    if (largest < 0.001f) break;
  }
  centres->clear(), labels->assign(m, 0);
  for (u64 i = 0; i < m; i += 1) {
    const f32 *mode = &modes[i * 3];
    f32 bestD = 0;
    i64 best = -1;
    for (u64 j = 0; j < centres->size() / 3; j += 1) {
      const f32 *c = &(*centres)[j * 3];
      f32 d0 = c[0] - mode[0], d1 = c[1] - mode[1], d2 = c[2] - mode[2];
      f32 d = sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
      if (best < 0 || d < bestD) best = (i64)j, bestD = d;
    }
    if (best >= 0 && bestD < radius / 2) {
      (*labels)[i] = (u32)best;
    } else {
      (*labels)[i] = (u32)(centres->size() / 3);
      centres->insert(centres->end(), mode, mode + 3);
    }
  }
}

// The clustering skips modes that stopped and finds windows through a grid of cells; the bits
// must stay those of the definition: points on a lattice of exactly the radius (neighbours on
// the kernel's edge and on the cells' borders), exact repeats, one far outlier stretching the
// grid to its cap, and random clouds of several sizes.
TEST(PaletteWeighting, MeanShiftEqualsTheDefinitionBitForBit) {
  enum Shape { Lattice, Repeats, Outlier, Cloud };
  struct Case {
    Shape shape;
    u32 count;
    f32 spread;
  } cases[] = {{Lattice, 343, 0.05f}, {Lattice, 1000, 0.025f}, {Repeats, 300, 0.1f},
               {Outlier, 500, 0.2f},  {Cloud, 3, 0.05f},       {Cloud, 60, 0.1f},
               {Cloud, 800, 0.3f},    {Cloud, 2500, 0.6f}};
  ArenaScope a;
  u32 state = 12345;
  auto next = [&state]() {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return (f32)(state >> 8) / 16777216.0f;
  };
  for (const Case &c : cases) {
    std::vector<f32> points, weights;
    u32 side = (u32)lroundf(cbrtf((f32)c.count));
    for (u32 i = 0; i < c.count; i += 1) {
      f32 p[3];
      switch (c.shape) {
        case Lattice:
          p[0] = 0.3f + c.spread * (f32)(i % side), p[1] = -0.2f + c.spread * (f32)(i / side % side);
          p[2] = 0.1f + c.spread * (f32)(i / side / side);
          break;
        case Repeats:
          p[0] = 0.5f + c.spread * (f32)(i % 4), p[1] = c.spread * (f32)(i % 3), p[2] = 0;
          break;
        case Outlier:
        case Cloud:
          for (f32 &v : p) v = (next() - 0.5f) * c.spread;
          if (c.shape == Outlier && i == c.count - 1) p[0] = 40.0f;
          break;
      }
      points.insert(points.end(), p, p + 3);
      weights.push_back(0.2f + next());
    }
    std::vector<f32> centres;
    std::vector<u32> labels;
    MeanShiftByDefinition(points, weights, 0.05f, &centres, &labels);
    f32 *gotCentres;
    u32 *gotLabels;
    u64 k;
    PaletteCluster_MeanShift(a.arena, points.data(), weights.data(), c.count, 0.05f, &gotCentres, &gotLabels, &k);
    ASSERT_EQ(k, centres.size() / 3) << c.shape << " " << c.count;
    EXPECT_EQ(memcmp(gotCentres, centres.data(), centres.size() * sizeof(f32)), 0) << c.shape << " " << c.count;
    EXPECT_EQ(memcmp(gotLabels, labels.data(), labels.size() * sizeof(u32)), 0) << c.shape << " " << c.count;
  }
}

TEST(PaletteWeighting, SkinToneTestAndBoost) {
  struct Row {
    f32 J, A, B;
    i32 skin;
  };
  const Row rows[] = {
      {60, 12, 10, 1},  {29.9f, 12, 10, 0}, {82, 12, 10, 1},  {83, 12, 10, 0}, {60, 4, 4, 0},
      {60, 2.9f, 10, 0}, {60, 20, 12, 0},   {60, 10, -5, 1},  {60, 3, -6, 1},  {60, 8, -6.5f, 0},
  };
  for (const Row &row : rows) {
    PaletteCandidate c = {};
    c.count = 1, c.weight = 1;
    f32 t[3] = {row.J, row.A, row.B};
    EXPECT_EQ(PaletteCandidate_IsSkinTone(&c, t), row.skin) << row.J << " " << row.A << " " << row.B;
  }
  PaletteCandidate none = {};
  none.weight = 1;
  const f32 skin[3] = {60, 12, 10};
  EXPECT_EQ(PaletteCandidate_IsSkinTone(&none, skin), 0) << "count 0";
  EXPECT_EQ(PaletteCandidate_IsSkinTone(0, skin), 0);
  // Without a triple: (100 L, 120 a, 120 b).
  PaletteCandidate w = {};
  w.count = 1, w.weight = 1, w.c0 = 0.6f, w.c1 = 0.1f, w.c2 = 0.08f;
  EXPECT_EQ(PaletteCandidate_IsSkinTone(&w, 0), 1);

  // Small skin share: × 1.85 and the most chromatic × 1.3 more; at ≥ 70 %: × 1.22 and × 1.08.
  const f32 cam[] = {60, 8, 6, 60, 12, 10, 50, -30, 5};
  PaletteCandidate c[3] = {};
  for (auto &x : c) x.weight = 0.5f;
  c[0].count = 5, c[1].count = 5, c[2].count = 90;
  PaletteCandidates_SkinBoost(c, 3, cam);
  EXPECT_FLOAT_EQ(c[0].weight, 0.5f * 1.85f);
  EXPECT_FLOAT_EQ(c[1].weight, 0.5f * 1.85f * 1.3f);
  EXPECT_FLOAT_EQ(c[2].weight, 0.5f);
  for (auto &x : c) x.weight = 0.5f;
  c[0].count = 40, c[1].count = 40, c[2].count = 20;
  PaletteCandidates_SkinBoost(c, 3, cam);
  EXPECT_NEAR(c[0].weight, 0.5f * 1.22f, 1e-6);
  EXPECT_NEAR(c[1].weight, 0.5f * 1.22f * 1.08f, 1e-6);
}

////////////////////////////////
// Composition and palette size

TEST(PaletteComposition, PlacementScore) {
  EXPECT_FLOAT_EQ(PaletteExtract_PlacementScore(0.5f, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(PaletteExtract_PlacementScore(0.05f, 0.95f), 0.0f);
  EXPECT_NEAR(PaletteExtract_PlacementScore(0.36f, 0.9f), 0.741f, 0.001f);
  EXPECT_FLOAT_EQ(PaletteExtract_PlacementScore(1.0f / 3.0f, 0.0f), 1.0f);
}

TEST(PaletteComposition, RegionsAndPlacement) {
  PaletteColorStats stats = {};
  stats.meanL = 50;  // CAM16 J' scale: the threshold falls back to 0.5
  stats.sdL = 0.11f;
  PaletteComposition out;
  Image light = Solid(30, 20, 240, 240, 240, 255);
  PaletteExtract_Composition(&out, light.px.data(), 30, 20, 0, &stats, 0, 0, 0, 1);
  EXPECT_EQ(out.complexity, 0.0f);
  EXPECT_FLOAT_EQ(out.contrast, 0.5f);
  EXPECT_NEAR(out.placement, 0.45f * 0.35f * 0.5f, 1e-6) << "no candidates";
  // A checkerboard of single cells: no region reaches the minimum size.
  Image checker = light;
  for (i32 y = 0; y < 20; y += 1)
    for (i32 x = 0; x < 30; x += 1)
      if ((x + y) & 1) Set(checker, x, y, 10, 10, 10, 255);
  PaletteExtract_Composition(&out, checker.px.data(), 30, 20, 0, &stats, 0, 0, 0, 1);
  EXPECT_EQ(out.complexity, 0.0f);
  // Four dark blocks on light, analysed pixel by pixel (30 × 20): five regions, complexity 1.
  Image blocks = light;
  const i32 corners[4][2] = {{1, 1}, {20, 1}, {1, 12}, {20, 12}};
  for (auto &cr : corners)
    for (i32 y = 0; y < 5; y += 1)
      for (i32 x = 0; x < 5; x += 1) Set(blocks, cr[0] + x, cr[1] + y, 10, 10, 10, 255);
  PaletteExtract_Composition(&out, blocks.px.data(), 30, 20, 0, &stats, 0, 0, 0, 1);
  EXPECT_EQ(out.complexity, 1.0f);
  // 1000 × 10 gets 48 × 1 cells sampled at columns ⌊c · 1000 / 48⌋: a dark band over two cells
  // stays below the minimum of 3 but splits the light; over three cells it counts as well.
  Image wide = Solid(1000, 10, 240, 240, 240, 255);
  for (i32 y = 0; y < 10; y += 1)
    for (i32 x = 500; x < 521; x += 1) Set(wide, x, y, 10, 10, 10, 255);
  PaletteExtract_Composition(&out, wide.px.data(), 1000, 10, 0, &stats, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(out.complexity, 1.0f / 3.0f);
  for (i32 y = 0; y < 10; y += 1)
    for (i32 x = 521; x < 542; x += 1) Set(wide, x, y, 10, 10, 10, 255);
  PaletteExtract_Composition(&out, wide.px.data(), 1000, 10, 0, &stats, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(out.complexity, 2.0f / 3.0f);
  // A transparent image is one dark region.
  Image clear = Solid(10, 10, 255, 255, 255, 0);
  PaletteExtract_Composition(&out, clear.px.data(), 10, 10, 0, &stats, 0, 0, 0, 1);
  EXPECT_EQ(out.complexity, 0.0f);
  // One chromatic candidate at the centre: raw placement 1.
  PaletteCandidate c = {};
  c.hasPixel = 1, c.x = 14, c.y = 9, c.count = 10, c.chroma = 0.2f;
  PaletteExtract_Composition(&out, blocks.px.data(), 29, 19, 0, &stats, &c, 1, 0, 0);
  EXPECT_FLOAT_EQ(out.placement, 1.0f);
}

TEST(PaletteComposition, AutoCount) {
  Image clear = Solid(40, 40, 255, 0, 0, 0);
  EXPECT_EQ(PaletteExtract_AutoCount(clear.px.data(), 40, 40, 0, 0, 0.08f), 8);
  EXPECT_EQ(PaletteExtract_AutoCount(0, 40, 40, 0, 0, 0.08f), 8);
  Image grey = Solid(40, 40, 128, 128, 128, 255);
  EXPECT_EQ(PaletteExtract_AutoCount(grey.px.data(), 40, 40, 0, 0, 0.08f), 1);
  // Black to white: lightness span 1 raises the floor to 6; a grey ramp has no volume.
  Image ramp = Solid(256, 1, 0, 0, 0, 255);
  for (i32 x = 0; x < 256; x += 1) Set(ramp, x, 0, (u8)x, (u8)x, (u8)x, 255);
  EXPECT_EQ(PaletteExtract_AutoCount(ramp.px.data(), 256, 1, 0, 0, 0.08f), 6);
  // Random colours with a tiny distance: capped at 16; also with distance 0.
  Image noise = Solid(64, 64, 0, 0, 0, 255);
  u32 h = 1;
  for (u8 &v : noise.px) h = h * 1664525u + 1013904223u, v = (u8)(h >> 24);
  for (size_t i = 3; i < noise.px.size(); i += 4) noise.px[i] = 255;
  EXPECT_EQ(PaletteExtract_AutoCount(noise.px.data(), 64, 64, 0, 0, 0.01f), 16);
  EXPECT_EQ(PaletteExtract_AutoCount(noise.px.data(), 64, 64, 0, 1, 0.0f), 16);
  EXPECT_LE(PaletteExtract_AutoCount(noise.px.data(), 64, 64, 0, 2, 5.0f), 16);
}

////////////////////////////////
// Selection stand-in and the driver

TEST(PaletteSelection, FarthestFillTiesAndEligibility) {
  ArenaScope a;
  PaletteCandidate c[4] = {};
  c[0].c0 = 0.5f, c[0].count = 10;
  c[1].c0 = 0.7f, c[1].count = 3;
  c[2].c0 = 0.3f, c[2].count = 4;  // same distance from c[0] as c[1], larger count
  c[3].c0 = 0.5f, c[3].count = 50, c[3].c1 = 0;
  u64 n;
  PaletteCandidate *s = PaletteSelection_FillFarthest(a.arena, c, 1, 3, c, 3, 0, 0, &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(s[1].count, 4u);
  EXPECT_EQ(s[2].count, 3u);
  // From nothing the largest count comes first; a candidate equal to a pick is not eligible.
  s = PaletteSelection_FillFarthest(a.arena, 0, 0, 5, c, 4, 0, 0, &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(s[0].count, 50u);
}

static PaletteResult RunOn(Arena *arena, const Image &img, PaletteOptions o) {
  return PaletteExtract_Run(arena, img.px.data(), img.w, img.h, &o, 0);
}

TEST(PaletteExtract, InvariantsOnScenes) {
  ArenaScope a;
  Image scenes[2] = {Fixture("landscape_96x64.rgba", 96, 64), Fixture("stripes_120x40.rgba", 120, 40)};
  for (u32 space = 0; space < 3; space += 1) {
    for (Image &img : scenes) {
      PaletteOptions o = PaletteOptions_Application();
      o.space = space;
      PaletteSelectStats stats = {};
      PaletteOptions o1 = o;
      PaletteResult r1 = PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &o1, &stats);
      PaletteResult r2 = RunOn(a.arena, img, o);
      ASSERT_GE(r1.count, 1u);
      EXPECT_LE(r1.count, 16u);
      ASSERT_EQ(r1.count, r2.count);
      EXPECT_EQ(memcmp(r1.entries, r2.entries, r1.count * sizeof(PaletteEntry)), 0) << "deterministic";
      EXPECT_EQ(stats.finalCount, r1.count);
      EXPECT_GT(stats.candidates, 0u);
      for (u64 i = 0; i < r1.count; i += 1) {
        const PaletteEntry &e = r1.entries[i];
        ASSERT_LT(e.x, (u32)img.w);
        ASSERT_LT(e.y, (u32)img.h);
        const u8 *p = img.px.data() + ((size_t)e.y * img.w + e.x) * 4;
        EXPECT_GE(p[3], 128);
        EXPECT_FLOAT_EQ(e.r, p[0] / 255.0f);
        EXPECT_FLOAT_EQ(e.a, p[3] / 255.0f);
        EXPECT_GE(e.oklch.h, 0.0f);
        EXPECT_LT(e.oklch.h, 6.2831855f);
        EXPECT_GT(e.count, 0u);
      }
      // Explicit counts are met when enough distinct candidates exist. The selection may add
      // beyond them (tonal range, accents, a minimum of five in several-cluster scenes).
      for (u32 count : {2u, 5u, 12u, 64u}) {
        PaletteOptions e = o;
        e.autoCount = 0;
        e.count = count;
        PaletteResult r = RunOn(a.arena, img, e);
        EXPECT_LE(r.count, Max(count + 4, 5u) * 2);
        if (count <= 5) {
          EXPECT_GE(r.count, count - 1) << "at most one dark merge";
        }
      }
    }
  }
}

TEST(PaletteExtract, EmptyTransparentAndDarkMerge) {
  ArenaScope a;
  PaletteOptions o = PaletteOptions_Application();
  EXPECT_EQ(PaletteExtract_Run(a.arena, 0, 4, 4, &o, 0).count, 0u);
  Image img = Solid(4, 4, 1, 2, 3, 255);
  EXPECT_EQ(PaletteExtract_Run(a.arena, img.px.data(), 0, 4, &o, 0).count, 0u);
  Image clear = Solid(32, 32, 200, 30, 30, 0);
  PaletteResult r = RunOn(a.arena, clear, o);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.stats.meanL, 0.0f);
  EXPECT_FLOAT_EQ(r.stats.chromaBias, -0.3f);
  EXPECT_FLOAT_EQ(r.stats.lightnessBias, -0.6f);

  // Three near-black greys and a light colour: one dark entry holds all dark pixels, except in PaletteLab.
  Image dark = Solid(30, 30, 240, 200, 60, 255);
  for (i32 y = 0; y < 30; y += 1)
    for (i32 x = 0; x < 20; x += 1) {
      u8 v = x < 7 ? 2 : (x < 14 ? 14 : 26);
      Set(dark, x, y, v, v, v, 255);
    }
  for (u32 space : {0u, 1u, 2u}) {
    PaletteOptions e = o;
    e.space = space;
    e.autoCount = 0;
    e.count = 4;
    e.binsL = 32;
    PaletteResult m = RunOn(a.arena, dark, e);
    u64 darkEntries = 0, darkCount = 0;
    f32 share = 0;
    for (u64 i = 0; i < m.count; i += 1) {
      if (m.entries[i].oklch.L < 0.22f && m.entries[i].oklch.C < 0.06f) darkEntries += 1, darkCount += m.entries[i].count;
      share += m.entries[i].share;
    }
    if (space == 2) {
      EXPECT_GT(darkEntries, 1u);
    } else {
      EXPECT_EQ(darkEntries, 1u) << space;
      EXPECT_EQ(darkCount, 600u) << space;
      EXPECT_NEAR(share, 100.0f, 0.01f) << space;
    }
  }
}

TEST(PaletteExtract, HueSortAndMaxSide) {
  ArenaScope a;
  Image img = Fixture("stripes_120x40.rgba", 120, 40);
  PaletteOptions o = PaletteOptions_Application();
  PaletteOptions_ApplySetting(&o, Str8C("pal_sort"), 1);
  PaletteOptions_ApplySetting(&o, Str8C("pal_auto"), 0);
  PaletteOptions_ApplySetting(&o, Str8C("pal_count"), 6);
  PaletteResult r = RunOn(a.arena, img, o);
  ASSERT_GE(r.count, 2u);
  // Sorting compares the selection's hues; the entries' OKLCH hue of the same pixels agrees.
  for (u64 i = 1; i < r.count; i += 1) EXPECT_GE(r.entries[i - 1].oklch.h + 1e-4f, r.entries[i].oklch.h) << i;

  o.maxSide = 30;
  PaletteSelectStats stats = {};
  r = PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &o, &stats);
  for (u64 i = 0; i < r.count; i += 1) {
    EXPECT_LT(r.entries[i].x, 30u);
    EXPECT_LT(r.entries[i].y, 10u);
  }
  EXPECT_EQ(PaletteExtract_ElapsedUs(0, 0), 0u);
}

}  // namespace palette_extract_test
