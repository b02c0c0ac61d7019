// Chart data from the displayed picture against the numpy reference of
// tests/fixtures/charts/make_chart_reference.py (same pictures, made from the same formulas), the
// fingerprint that decides a recount, and the series answers.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/chart_data.h"

namespace chart_data_test {

// Builds pictures in memory, points the application state at them and checks what
// Chart_ComputeData leaves in the global chart_data. The expected numbers come from a table
// included at build time, one row per picture. A test sets the pixels and size with Show, triggers
// a count, and only then reads chart_data. The fixture resets app_state and chart_data around each
// test because both are global and outlive it.
struct ChartReference {
  const char *name;
  u32 width, height, step, samples;
  // The 864 grid cells are 36 hues times 24 rows, stored hue by hue: cell (h, r) is at h * 24 + r.
  u32 red[32], green[32], blue[32], lightness[32], chroma[32], hue[36], hue_lightness[864], hue_chroma[864];
  u32 slack_lightness[32], slack_chroma[32], slack_hue[36], slack_hue_lightness[864], slack_hue_chroma[864];
  f64 dominant[3];  // hue, lightness, chroma
  // When zero, the dominant hue is not compared; lightness and chroma still are.
  u32 dominant_defined;
};

static const ChartReference chart_references[] = {
#include "fixtures/charts/chart_reference.inc"
};

// The reference script's pictures: one channel high, one low, one free, in tiles that change
// which is which, so no colour is near grey.
static std::vector<u8> Picture(const std::string &name, u32 w, u32 h) {
  static const u32 order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<u8> pixels((size_t)w * h * 4);
  for (u32 y = 0; y < h; y += 1) {
    for (u32 x = 0; x < w; x += 1) {
      u8 *p = &pixels[((size_t)y * w + x) * 4];
      // Tiles are 37 x 23 pixels. Pixel (40, 25) has 40 / 37 + 25 / 23 = 2, so order[2] makes
      // green high, red low and blue free.
      const u32 *o = order[(x / 37 + y / 23) % 6];
      // The remainder is at most 95, so the sum ends at 255 and the cast never wraps. Pixel (40,
      // 25) gets 160 + 330 % 96 = 202 here.
      p[o[0]] = (u8)(160 + (x * 7 + y * 2) % 96);
      p[o[1]] = (u8)((x * 3 + y * 5) % 96);
      p[o[2]] = (u8)((x * 11 + y * 13) % 256);
      p[3] = 255;
      if (name == "transparent") p[3] = (u8)((x + 3 * y) % 128);
      // Alpha climbs from 0 in the left column to 255 in the right one; w must be above 1, or this
      // divides by zero.
      if (name == "gradient") p[3] = (u8)(x * 255 / (w - 1));
      if (name == "white") p[0] = p[1] = p[2] = 255;
    }
  }
  return pixels;
}

class ChartDataTest : public ::testing::Test {
 protected:
  AppState state = {};
  void SetUp() override {
    TestApp_AttachAreas(&state);
    app_state = &state;
    state.document->has_image = 1;
    state.document->image_generation = 1;
    // Without this, the counts and stamp of an earlier test would still be there.
    MemoryZeroStruct(&chart_data);
  }
  // The state is a member of the fixture, so the global pointer must not outlive it.
  void TearDown() override { app_state = 0; }
  // Stores only the pointer: the caller's buffer has to live until the last count that reads it.
  void Show(u8 *pixels, i32 w, i32 h) {
    state.document->displayed_pixels = pixels;
    state.document->displayed_size[0] = w;
    state.document->displayed_size[1] = h;
  }
};

static u64 Sum(const u32 *v, u32 n) {
  u64 s = 0;
  for (u32 i = 0; i < n; i += 1) s += v[i];
  return s;
}

// Each bin equals the reference within the count of samples the reference found near its edges.
static void ExpectWithinSlack(const char *what, const u32 *got, const u32 *want, const u32 *slack, u32 n) {
  SCOPED_TRACE(what);
  // A sample that rounding moves to a neighbouring bin keeps the total, so a lost or doubled
  // sample fails here even where the slack would hide it.
  EXPECT_EQ(Sum(got, n), Sum(want, n));
  // The casts come before the subtraction because u32 would wrap: 3 - 5 must give a distance of 2,
  // not about four billion.
  for (u32 i = 0; i < n; i += 1) EXPECT_LE(fabs((f64)got[i] - (f64)want[i]), (f64)slack[i]) << "bin " << i;
}

TEST_F(ChartDataTest, MatchesTheNumpyReference) {
  for (const ChartReference &ref : chart_references) {
    SCOPED_TRACE(ref.name);
    std::vector<u8> pixels = Picture(ref.name, ref.width, ref.height);
    Show(pixels.data(), (i32)ref.width, (i32)ref.height);
    // The new vector may get the address of the one just freed, with the same size; a new
    // generation forces the recount anyway.
    state.document->image_generation += 1;
    Chart_ComputeData();
    const ChartData &d = chart_data;
    EXPECT_NE(d.stamp, 0u);
    EXPECT_EQ(Chart_SampleStep(ref.width, ref.height), ref.step);
    // Each counted pixel adds one to a single red bin, so the total is the number of samples.
    EXPECT_EQ(Sum(d.red, 32), ref.samples);
    for (u32 i = 0; i < 32; i += 1) {
      EXPECT_EQ(d.red[i], ref.red[i]) << i;
      EXPECT_EQ(d.green[i], ref.green[i]) << i;
      EXPECT_EQ(d.blue[i], ref.blue[i]) << i;
    }
    ExpectWithinSlack("lightness", d.lightness, ref.lightness, ref.slack_lightness, 32);
    ExpectWithinSlack("chroma", d.chroma, ref.chroma, ref.slack_chroma, 32);
    ExpectWithinSlack("hue", d.hue, ref.hue, ref.slack_hue, 36);
    ExpectWithinSlack("hue x lightness", d.hue_lightness, ref.hue_lightness, ref.slack_hue_lightness, 864);
    ExpectWithinSlack("hue x chroma", d.hue_chroma, ref.hue_chroma, ref.slack_hue_chroma, 864);
    if (ref.dominant_defined) {
      EXPECT_NEAR(d.dominant_hue, ref.dominant[0], 1e-5);
    }
    EXPECT_NEAR(d.dominant_lightness, ref.dominant[1], 1e-5);
    EXPECT_NEAR(d.dominant_chroma, ref.dominant[2], 1e-5);
  }
}

TEST_F(ChartDataTest, TransparentAndWhitePictures) {
  // Every alpha below 128: nothing counted, yet the picture is known.
  std::vector<u8> clear = Picture("transparent", 64, 48);
  Show(clear.data(), 64, 48);
  Chart_ComputeData();
  EXPECT_NE(chart_data.stamp, 0u);
  // Reads the counters from red onward as one u32 array, leaving 16 bytes of the struct out of the
  // length, so a single maximum covers the series and both grids. This needs the counters to lie
  // next to each other.
  EXPECT_EQ(Chart_MaxCount((const u32 *)&chart_data.red, (sizeof(ChartData) - 4 - 12) / 4), 0u);
  EXPECT_EQ(chart_data.dominant_hue, 0);
  EXPECT_FLOAT_EQ(chart_data.dominant_lightness, 0.7f);
  EXPECT_EQ(chart_data.dominant_chroma, 0);
  for (const char *series : {"rgb", "lightness", "hue", "chroma"}) {
    f64 y_end = 0;
    Chart_SeriesInfo(Str8C(series), 0, 0, 0, &y_end, 0, 0);
    // With every count at zero the axis still ends at 1, which keeps the domain from having no
    // height.
    EXPECT_EQ(y_end, 1.0) << series;
  }

  u8 white[4] = {255, 255, 255, 255};
  Show(white, 1, 1);
  Chart_ComputeData();
  EXPECT_EQ(chart_data.red[31], 1u);
  EXPECT_EQ(chart_data.green[31], 1u);
  EXPECT_EQ(chart_data.blue[31], 1u);
  EXPECT_EQ(chart_data.lightness[31], 1u);
  EXPECT_EQ(chart_data.chroma[0], 1u);
  // White has no meaningful hue, so the test accepts whichever hue bin the sample falls in, as
  // long as there is exactly one.
  EXPECT_EQ(Sum(chart_data.hue, 36), 1u);
  u32 row23 = 0;
  // Row 23 is the lightest of the 24; it is summed over the hues because the hue bin is left open.
  for (u32 h = 0; h < 36; h += 1) row23 += chart_data.hue_lightness[h * 24 + 23];
  EXPECT_EQ(row23, 1u);

  // No picture, or no image: no data.
  Show(0, 0, 0);
  Chart_ComputeData();
  EXPECT_EQ(chart_data.stamp, 0u);
  // Valid pixels are back, so has_image alone decides the next result.
  Show(white, 1, 1);
  state.document->has_image = 0;
  Chart_ComputeData();
  EXPECT_EQ(chart_data.stamp, 0u);
}

TEST_F(ChartDataTest, RecountsOnlyWhenThePictureChanges) {
  // Pixels rewritten behind the fingerprint's back show whether a call recounted.
  std::vector<u8> a = Picture("square", 40, 30), b = a;
  // Red gets one value everywhere and alpha is opaque, so every sample counts and lands in one red
  // bin: 16 goes to bin 2, 200 to bin 25.
  auto paint = [](std::vector<u8> &p, u8 v) {
    for (size_t i = 0; i < p.size(); i += 4) p[i] = v, p[i + 3] = 255;
  };
  auto recounted = [&](u8 marker) { return chart_data.red[marker / 8] == Sum(chart_data.red, 32); };
  struct Case {
    const char *name;
    void (*change)(AppState *, std::vector<u8> *other);
    b32 recount;
  } cases[] = {
      {"same picture", [](AppState *, std::vector<u8> *) {}, 0},
      {"one more row", [](AppState *s, std::vector<u8> *) { s->document->displayed_size[1] += 1; }, 1},
      {"new image", [](AppState *s, std::vector<u8> *) { s->document->image_generation += 1; }, 1},
      {"new pointer", [](AppState *s, std::vector<u8> *other) { s->document->displayed_pixels = other->data(); }, 1},
      {"new width", [](AppState *s, std::vector<u8> *) { s->document->displayed_size[0] -= 1; }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryZeroStruct(&chart_data);
    paint(a, 16);
    paint(b, 16);
    // Shows 29 of the 30 rows, so the case that adds a row stays inside the buffer.
    Show(a.data(), 40, 29);
    // Undoes the increment of the "new image" case, so each case differs from the first count in
    // one thing only.
    state.document->image_generation = 7;
    Chart_ComputeData();
    ASSERT_TRUE(recounted(16));
    paint(a, 200);
    // Both buffers get the new marker, so a recount shows up in bin 25 whichever of them is read.
    paint(b, 200);
    c.change(&state, &b);
    Chart_ComputeData();
    EXPECT_EQ(recounted(200), c.recount);
    EXPECT_EQ(recounted(16), !c.recount);
  }
}

// Once a still image's full pixels are given up the counts come from the palette driver's small
// copy; with neither there is nothing to count.
TEST_F(ChartDataTest, TheSmallCopyStandsInForReleasedPixels) {
  std::vector<u8> copy = Picture("square", 20, 15);
  for (size_t i = 0; i < copy.size(); i += 4) copy[i] = 100, copy[i + 3] = 255;
  state.palette->sample_pixels = copy.data();
  state.palette->sample_size[0] = 20;
  state.palette->sample_size[1] = 15;
  Chart_ComputeData();
  EXPECT_NE(chart_data.stamp, 0u);
  EXPECT_EQ(chart_data.red[100 / 8], Sum(chart_data.red, 32));
  // Needed beside the line above, which would also hold with all counts at zero.
  EXPECT_GT(Sum(chart_data.red, 32), 0u);
  state.palette->sample_pixels = 0;
  Chart_ComputeData();
  EXPECT_EQ(chart_data.stamp, 0u);
}

TEST_F(ChartDataTest, SeriesNamesAndDomains) {
  std::vector<u8> pixels = Picture("square", 50, 40);
  Show(pixels.data(), 50, 40);
  struct Case {
    const char *name;
    b32 series;
    f64 x_end, y_end;  // y_end < 0: the largest count
    u32 bins, y_bins;
    // Null for rgb, whose top is the largest count of three channels, and for the grids, whose y
    // end is fixed.
    const u32 *counts;
    u32 count;
  } cases[] = {
      {"rgb", 1, 1.0, -1, 32, 1, 0, 0},
      {"lightness", 1, 1.0, -1, 32, 1, chart_data.lightness, 32},
      {"hue", 1, 1.0, -1, 36, 1, chart_data.hue, 36},
      {"chroma", 1, 0.4, -1, 32, 1, chart_data.chroma, 32},
      {"hue_lightness", 1, 1.0, 1.0, 36, 24, 0, 0},
      {"hue_chroma", 1, 1.0, 0.4, 36, 24, 0, 0},
      {"levels", 0, 1.0, -1, 32, 1, chart_data.lightness, 32},  // answered like lightness
      {"rgb ", 0, 1.0, -1, 32, 1, chart_data.lightness, 32},
      {"RGB", 0, 1.0, -1, 32, 1, chart_data.lightness, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Chart_IsSeriesKind(Str8C(c.name)), c.series);
    // Starting at -1 makes an output that was never written fail the checks below.
    f64 x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    u32 bins = 0, y_bins = 0;
    // Nothing has counted the picture before the first pass, so this call has to do it; the
    // expected top must be read from chart_data afterwards.
    Chart_SeriesInfo(Str8C(c.name), &x0, &x1, &y0, &y1, &bins, &y_bins);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    EXPECT_DOUBLE_EQ(x1, c.x_end);
    EXPECT_EQ(bins, c.bins);
    EXPECT_EQ(y_bins, c.y_bins);
    f64 top = c.y_end;
    if (top < 0 && c.counts) top = Chart_MaxCount(c.counts, c.count);
    if (top < 0) {
      top = Max(Max(Chart_MaxCount(chart_data.red, 32), Chart_MaxCount(chart_data.green, 32)), Chart_MaxCount(chart_data.blue, 32));
    }
    if (c.y_end < 0) {
      // An empty series would answer 1, so a larger top proves that real counts were used.
      EXPECT_GT(top, 1);
    }
    EXPECT_EQ(y1, top);
  }
  Chart_SeriesInfo(Str8Lit("hue"), 0, 0, 0, 0, 0, 0);  // every output may be null
  u32 zeros[4] = {};
  u32 some[3] = {4, 9, 2};
  EXPECT_EQ(Chart_MaxCount(zeros, 4), 0u);
  EXPECT_EQ(Chart_MaxCount(some, 3), 9u);
  EXPECT_EQ(Chart_MaxCount(0, 3), 0u);
  EXPECT_EQ(Chart_MaxCount(some, 0), 0u);
}

}  // namespace chart_data_test
