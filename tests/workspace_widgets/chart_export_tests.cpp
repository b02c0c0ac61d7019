// The chart export picture against the numpy model of chart_export_model.py (exact bytes): the
// fill and stamp primitives, palettes and image series as bars and lines, both hue grids, "Copy
// view" zoom and its fall-back, a zoom so deep that the lines' ends lie 10^14 px away, and the
// charts with nothing to draw, which leave the clipboard alone.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/chart_export.h"
#include "apps/orlet/workspace/widgets/chart_render.h"
#include "tw_color/color_spaces.h"

namespace chart_export_test {

// Renders charts with the application's code and again with a Python model run as a separate
// process, then requires identical RGBA bytes. A test prepares the state, renders, describes the
// same inputs as JSON and hands that to Model, which runs the script and reads its raw pixels
// back. The finished picture goes through chart_export_seams to Capture, which keeps it in the
// fixture. Renderer and JSON read the same palette and chart_data, so the state must not change
// between the two. The seams, app_state and chart_data are globals that the fixture sets up and
// clears.
static const i32 W = CHART_EXPORT_WIDTH, H = CHART_EXPORT_HEIGHT;

struct Captured {
  std::vector<u8> pixels;
  u32 calls = 0;
};

// Copies the bytes, so the test does not depend on how long the caller keeps its buffer. The call
// count tells a picture that never arrived from one that is wrong.
static void Capture(void *user, const u8 *pixels, i32 width, i32 height) {
  Captured *c = (Captured *)user;
  c->pixels.assign(pixels, pixels + (size_t)width * height * 4);
  c->calls += 1;
}

// A JSON writer just big enough for the model's cases.
struct Json {
  std::string text = "{";
  void Key(const char *k) {
    // The text starts as a lone brace, so a length above 1 means a member is already there and
    // needs a comma after it.
    if (text.size() > 1) text += ",";
    text += "\"";
    text += k;
    text += "\":";
  }
  static std::string Num(f64 v) {
    char buf[64];
    // Seventeen significant digits bring a double back bit for bit, so the model computes with the
    // same inputs: 0.1 is written as 0.10000000000000001.
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  static std::string Colour(Vec4F32 c) {
    return "[" + Num(c.x) + "," + Num(c.y) + "," + Num(c.z) + "," + Num(c.w) + "]";
  }
  void Raw(const char *k, const std::string &v) {
    Key(k);
    text += v;
  }
  void Number(const char *k, f64 v) { Raw(k, Num(v)); }
  // Nothing is escaped, so names and values must not hold quotes or backslashes.
  void Text(const char *k, const char *v) { Raw(k, std::string("\"") + v + "\""); }
  template <typename T>
  static std::string List(const T *values, u32 count) {
    std::string s = "[";
    for (u32 i = 0; i < count; i += 1) s += (i ? "," : "") + Num((f64)values[i]);
    return s + "]";
  }
  static std::string Colours(const std::vector<Vec4F32> &colours) {
    std::string s = "[";
    for (size_t i = 0; i < colours.size(); i += 1) s += (i ? "," : "") + Colour(colours[i]);
    return s + "]";
  }
  // Returns a closed copy and leaves the writer itself open.
  std::string Done() const { return text + "}"; }
};

class ChartExport : public testing::Test {
 protected:
  AppState state = {};
  std::vector<u8> picture;
  Captured captured;
  std::string folder;

  void SetUp() override {
    TestApp_AttachAreas(&state);
    MemoryZeroStruct(&chart_data);
    // Every level of every channel, and hues all round, on a 96 x 64 picture.
    u32 w = 96, h = 64;
    picture.resize((size_t)w * h * 4);
    for (u32 y = 0; y < h; y += 1) {
      for (u32 x = 0; x < w; x += 1) {
        u8 *p = &picture[((size_t)y * w + x) * 4];
        p[0] = (u8)(x * 255 / (w - 1));
        p[1] = (u8)((x * 7 + y * 3) % 256);
        p[2] = (u8)(y * 255 / (h - 1));
        p[3] = 255;
      }
    }
    state.document->has_image = 1;
    state.document->displayed_pixels = picture.data();
    state.document->displayed_size[0] = (i32)w;
    state.document->displayed_size[1] = (i32)h;
    state.document->displayed_rows = (i32)h;
    state.document->image_width = (i32)w;
    state.document->image_height = (i32)h;
    state.document->image_generation = 1;
    app_state = &state;
    chart_export_seams = ChartExportSeams{Capture, &captured, 0};
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/chart_export_XXXXXX";
    folder = mkdtemp(tmpl);
  }
  void TearDown() override {
    // The seams point at captured, a member of this fixture, and must let go of it before it is
    // destroyed.
    chart_export_seams = ChartExportSeams{};
    app_state = 0;
    MemoryZeroStruct(&chart_data);
    std::string command = "rm -rf " + folder;
    EXPECT_EQ(system(command.c_str()), 0);
  }

  void Palette(u32 count) {
    state.palette->marker_count = count;
    for (u32 i = 0; i < count; i += 1) {
      // Shares are percentages that need not add up to 100: the first three are 50, about 34.3 and
      // 27.
      state.palette->marker_shares[i] = 100.0f / (f32)(i + 2) + (f32)(i % 3);
      // The blue term is unsigned and would wrap for an index above 66; the largest palette used
      // here has 40 colours and gets down to 83.
      state.palette->marker_colors[i] = LinearFromSrgbColor(Vec4F32{(f32)(i * 37 % 255) / 255.f, (f32)(i * 91 % 255) / 255.f,
                                                           (f32)(200 - i * 3) / 255.f, 0.5f});
    }
  }

  // The model's picture for the case.
  std::vector<u8> Model(const std::string &json) {
    std::string in = folder + "/case.json", out = folder + "/model.rgba";
    FILE *f = fopen(in.c_str(), "wb");
    fwrite(json.data(), 1, json.size(), f);
    fclose(f);
    std::string command =
        "/usr/bin/python3 " ORLET_SOURCE_DIR "/tests/workspace_widgets/chart_export_model.py " + in + " " + out;
    EXPECT_EQ(system(command.c_str()), 0);
    std::vector<u8> bytes((size_t)W * H * 4);
    f = fopen(out.c_str(), "rb");
    // A missing or short file gives an empty vector, which then fails the size check in
    // ExpectSame.
    if (!f) return {};
    size_t got = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (got != bytes.size()) return {};
    return bytes;
  }

  Json Base(void) {
    Json j;
    // The primitives test fills its own picture with this same colour, so the two must change
    // together.
    j.Raw("background", Json::Colour(LinearFromSrgbColor(Vec4F32{0.1f, 0.1f, 0.12f, 1})));
    return j;
  }

  // The chart's inputs as the model reads them.
  std::string ChartCase(const char *kind, u32 line, u32 full, const f64 zoom[6]) {
    Json j = Base();
    j.Text("kind", kind);
    j.Number("line", line);
    j.Number("full", full);
    j.Raw("zoom", Json::List(zoom, 6));
    Str8 k = Str8C(kind);
    b32 palette = (Str8Match(k, Str8Lit("palette"), 0) || Str8Match(k, Str8Lit("hist"), 0) ||
                   Str8Match(k, Str8Lit("line"), 0));
    if (palette) {
      // At most 32 colours are sent, so the 40-colour cases also check that the renderer stops
      // there.
      u32 n = (u32)Min(state.palette->marker_count, (u64)32);
      std::vector<f64> shares;
      std::vector<Vec4F32> colours;
      for (u32 i = 0; i < n; i += 1) {
        // The model takes fractions: a share of 50 is sent as 0.5.
        shares.push_back((f64)state.palette->marker_shares[i] / 100.0);
        colours.push_back(state.palette->marker_colors[i]);
      }
      j.Raw("shares", Json::List(shares.data(), n));
      j.Raw("colours", Json::Colours(colours));
      return j.Done();
    }
    // Brings chart_data up to date with the current picture before its counts are copied into the
    // JSON.
    Chart_ComputeData();
    const ChartData *d = &chart_data;
    if (Str8Match(k, Str8Lit("rgb"), 0)) {
      // Counts and colours pair up by position, so blue's counts go with Chart_ChannelColour(0)
      // and red's with Chart_ChannelColour(2).
      j.Raw("channels", "[" + Json::List(d->blue, 32) + "," + Json::List(d->green, 32) + "," + Json::List(d->red, 32) + "]");
      j.Raw("channel_colours", Json::Colours({Chart_ChannelColour(0), Chart_ChannelColour(1), Chart_ChannelColour(2)}));
    } else if (Str8Match(k, Str8Lit("hue_lightness"), 0) || Str8Match(k, Str8Lit("hue_chroma"), 0)) {
      b32 hc = Str8Match(k, Str8Lit("hue_chroma"), 0);
      j.Raw("grid", Json::List(hc ? d->hue_chroma : d->hue_lightness, CHART_GRID_CELLS));
      std::vector<Vec4F32> cells;
      for (u32 h = 0; h < CHART_HUE_BINS; h += 1) {
        // Hue is the outer loop because the grid counts are stored hue by hue; swapping the loops
        // would give cells the wrong colours.
        for (u32 r = 0; r < CHART_GRID_ROWS; r += 1) cells.push_back(Chart_GridCellColour(hc, h, r));
      }
      j.Raw("cell_colours", Json::Colours(cells));
    } else {
      // Lightness is the default, and the two lines below replace it for hue, which also has its
      // own bin count, and for chroma.
      const u32 *counts = d->lightness;
      u32 bins = CHART_LEVEL_BINS;
      Str8 colour_name = Str8Lit("lightness");
      if (Str8Match(k, Str8Lit("hue"), 0)) counts = d->hue, bins = CHART_HUE_BINS, colour_name = Str8Lit("hue");
      if (Str8Match(k, Str8Lit("chroma"), 0)) counts = d->chroma, colour_name = Str8Lit("chroma");
      std::vector<Vec4F32> colours;
      // Each bin takes the colour at its middle: bin 0 of 32 is sampled at 0.5 / 32 = 0.015625.
      for (u32 i = 0; i < bins; i += 1) colours.push_back(Chart_SeriesColour(colour_name, (f32)((i + 0.5) / bins)));
      j.Raw("counts", Json::List(counts, bins));
      j.Raw("bin_colours", Json::Colours(colours));
    }
    return j.Done();
  }

  static void ExpectSame(const std::vector<u8> &got, const std::vector<u8> &want) {
    // Guards the indexing below. A failure returns from this helper only, and the calling test
    // goes on with its next case.
    ASSERT_EQ(got.size(), want.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.size(); i += 1) {
      // The increment runs only for bytes that differ, and its old value is zero just once, so
      // first keeps the earliest difference.
      if (got[i] != want[i] && differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at pixel (" << (first / 4) % W << ", " << (first / 4) / W << ") channel "
                             << first % 4 << ": " << (int)got[first] << " vs " << (int)want[first];
  }
};

TEST_F(ChartExport, PrimitivesMatchTheModel) {
  struct Op {
    b32 line;
    // Wide integers, because line ends may lie far outside the picture.
    i64 x0, y0, x1, y1;
    Vec4F32 colour;
  };
  Vec4F32 half = {0.8f, 0.3f, 0.1f, 0.5f};
  struct Case {
    const char *name;
    std::vector<Op> ops;
  } cases[] = {
      // Eleven half-transparent stamps: overlapping blocks blend more than once.
      {"line (0,0)-(10,3)", {{1, 0, 0, 10, 3, half}}},
      {"zero-length line", {{1, 50, 60, 50, 60, half}}},
      {"steep line leaving the picture", {{1, 600, -40, 660, 400, half}}},
      // Ends far outside: each minor-axis pixel holds for many steps at the picture's edges.
      {"far steep lines", {{1, 0, -5000, 700, 5000, half}, {1, 641, -900000, -2, 800000, half}}},
      {"far flat line", {{1, -3000000, 100, 3000000, 250, half}}},
      {"fill x0 > x1", {{0, 300, 10, 200, 40, half}}},
      {"fill outside", {{0, -50, -50, -1, 400, half}, {0, 640, 0, 700, 10, half}}},
      {"alpha clamped", {{0, 10, 10, 20, 20, Vec4F32{0.2f, 0.9f, 0.4f, 3.0f}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> pixels((size_t)W * H * 4);
    ChartRaster_FillRect(pixels.data(), W, H, 0, 0, W, H, LinearFromSrgbColor(Vec4F32{0.1f, 0.1f, 0.12f, 1}));
    Json j = Base();
    std::string ops = "[";
    for (size_t i = 0; i < c.ops.size(); i += 1) {
      const Op &o = c.ops[i];
      // Each step is drawn and written to the JSON in the same order; blending half-transparent
      // colours makes the order matter.
      if (o.line) ChartRaster_Line(pixels.data(), W, H, o.x0, o.y0, o.x1, o.y1, o.colour);
      else ChartRaster_FillRect(pixels.data(), W, H, o.x0, o.y0, o.x1, o.y1, o.colour);
      ops += (i ? "," : "") + std::string("[\"") + (o.line ? "line" : "fill") + "\"," + Json::Num((f64)o.x0) + "," +
             Json::Num((f64)o.y0) + "," + Json::Num((f64)o.x1) + "," + Json::Num((f64)o.y1) + "," + Json::Colour(o.colour) + "]";
    }
    j.Raw("ops", ops + "]");
    ExpectSame(pixels, Model(j.Done()));
  }
  // The background is about (26, 26, 31).
  std::vector<u8> background = Model(Base().Done());
  ASSERT_FALSE(background.empty());
  // 0.1 * 255 is 25.5 and 0.12 * 255 is 30.6, hence the tolerance of 1. Checking the model alone
  // shows that it really painted something.
  EXPECT_NEAR(background[0], 26, 1);
  EXPECT_NEAR(background[2], 31, 1);
  EXPECT_EQ(background[3], 255);
}

TEST_F(ChartExport, ChartsMatchTheModel) {
  // A zoom is a flag and two ends for x, then the same three for y, in the order Chart_RenderImage
  // takes them.
  const f64 none[6] = {0, 0, 0, 0, 0, 0};
  const f64 zoomed_x[6] = {1, 0.25, 0.6, 0, 0, 0};
  const f64 zoomed_both[6] = {1, 0.1, 0.3, 1, 0, 40};
  // The ends run downwards; renderer and model must treat such a range alike.
  const f64 reversed_x[6] = {1, 0.6, 0.25, 0, 0, 0};
  struct Case {
    const char *kind;
    u32 palette;  // colours, 0 for an image chart
    u32 line;
    u32 full;
    const f64 *zoom;
  } cases[] = {
      {"palette", 1, 0, 1, none},  {"palette", 1, 1, 1, none}, {"hist", 2, 0, 1, none},
      {"line", 2, 0, 1, none},     {"palette", 5, 0, 1, none}, {"palette", 5, 1, 1, none},
      {"palette", 40, 0, 1, none}, {"line", 40, 1, 1, none},   {"rgb", 0, 0, 1, none},
      {"rgb", 0, 1, 1, none},      {"lightness", 0, 0, 1, none}, {"lightness", 0, 1, 1, none},
      {"hue", 0, 0, 1, none},      {"hue", 0, 1, 1, none},     {"chroma", 0, 0, 1, none},
      {"chroma", 0, 1, 1, none},   {"hue_lightness", 0, 0, 1, none}, {"hue_chroma", 0, 0, 1, none},
      {"rgb", 0, 1, 0, zoomed_x},  {"hue", 0, 0, 0, zoomed_both}, {"rgb", 0, 0, 0, reversed_x},
      {"rgb", 0, 0, 1, zoomed_x},  // "Copy chart" ignores the zoom
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " palette " << c.palette << " line " << c.line << " full " << c.full
                                    << " zoom " << c.zoom[1] << ".." << c.zoom[2]);
    // Comes before the render and before ChartCase, which both read these markers; image charts
    // get an empty palette.
    Palette(c.palette);
    // Drops the last case's picture and count, so a render that delivers nothing cannot pass on
    // old pixels.
    captured = Captured{};
    Chart_RenderImage(Str8C(c.kind), c.line, c.full, (u32)c.zoom[0], c.zoom[1], c.zoom[2], (u32)c.zoom[3], c.zoom[4],
                      c.zoom[5]);
    ASSERT_EQ(captured.calls, 1u);
    ExpectSame(captured.pixels, Model(ChartCase(c.kind, c.line, c.full, c.zoom)));
  }
  // One colour: the bar spans 0.1 .. 0.9 of the domain 0 .. 1, x = 76.8 .. 563.2, as the widget
  // draws it.
  Palette(1);
  Chart_RenderImage(Str8Lit("palette"), 0, 1, 0, 0, 0, 0, 0, 0);
  const u8 *row = &captured.pixels[(size_t)343 * W * 4];
  // Blue of the top left pixel stands for the background. Columns 75 and 564 lie just outside the
  // bar, 77 and 562 just inside; 76 and 563 hold the fractional edges and are left out.
  EXPECT_EQ(row[75 * 4 + 2], captured.pixels[2]);
  EXPECT_NE(row[77 * 4 + 2], captured.pixels[2]);
  EXPECT_NE(row[562 * 4 + 2], captured.pixels[2]);
  EXPECT_EQ(row[564 * 4 + 2], captured.pixels[2]);
}

// A domain 1e-12 wide puts the lines' ends about 10^14 px outside the picture: only the steps that
// can touch it are visited, and they give the model's pixels.
TEST_F(ChartExport, DeepZoomLinesMatchTheUnclippedModel) {
  // Doubles near 0.51 are about 1e-16 apart, so the two ends stay distinct and the domain is not
  // empty.
  const f64 deep[6] = {1, 0.51, 0.51 + 1e-12, 0, 0, 0};
  for (const char *kind : {"rgb", "lightness"}) {
    SCOPED_TRACE(kind);
    captured = Captured{};
    Chart_RenderImage(Str8C(kind), 1, 0, 1, deep[1], deep[2], 0, 0, 0);
    ASSERT_EQ(captured.calls, 1u);
    ExpectSame(captured.pixels, Model(ChartCase(kind, 1, 0, deep)));
  }
}

TEST_F(ChartExport, NothingToDrawCopiesNothing) {
  struct Case {
    const char *kind;
    b32 image;
    u32 palette;
  } cases[] = {
      {"rgb", 0, 3}, {"hue_chroma", 0, 3}, {"palette", 1, 0}, {"line", 1, 0}, {"levels", 1, 3}, {"", 1, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // Image charts lose their pixels while three palette colours remain, and palette charts lose
    // their colours while the image remains, so neither source may stand in for the other.
    state.document->displayed_pixels = c.image ? picture.data() : 0;
    Palette(c.palette);
    captured = Captured{};
    // "levels" is refused here, although Chart_SeriesInfo answers that name like lightness.
    EXPECT_EQ(Chart_RenderImage(Str8C(c.kind), 0, 1, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(captured.calls, 0u) << "no picture reaches the clipboard";
  }
  // With no application state the render must report zero instead of reading through the null
  // pointer.
  app_state = 0;
  EXPECT_EQ(Chart_RenderImage(Str8Lit("rgb"), 0, 1, 0, 0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(Clipboard_PutPng(0, 640, 360), 0u);
}

}  // namespace chart_export_test
