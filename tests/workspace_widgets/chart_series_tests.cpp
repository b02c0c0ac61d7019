// Plot series and the image chart renderer through the draw layer's recorded instances: bar edges,
// gaps and insets, line runs across gaps, the drag overlay's clipped band, count labels, series
// colours and the renderer's margins and stubs.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tw_draw/draw_test_helpers.h"

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/chart_render.h"
#include "apps/orlet/workspace/widgets/plot_series.h"
#include "tw_color/color_spaces.h"

namespace chart_series_test {
using namespace draw_test;

struct Drawn {
  std::vector<DR_RectInstance> rects;
  std::vector<DR_LineInstance> lines;
};

static Drawn Collect(DR_Bucket *bucket) {
  Drawn out;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
    if (p->kind != GPU_PassKind_Rect && p->kind != GPU_PassKind_Stroke2D) continue;
    for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
      for (u32 i = 0; i < InstanceCount(b); i += 1) {
        if (p->kind == GPU_PassKind_Rect) out.rects.push_back(*InstanceAt<DR_RectInstance>(b, i));
        else out.lines.push_back(*InstanceAt<DR_LineInstance>(b, i));
      }
    }
  }
  return out;
}

class ChartSeries : public testing::Test {
 protected:
  Arena *arena = 0;
  DR_Bucket *bucket = 0;
  void SetUp() override {
    arena = ArenaAllocDefault();
    bucket = BeginFrameWithBucket();
  }
  void TearDown() override { ArenaRelease(arena); }
  PlotSeriesStyle Style(f64 x0, f64 x1, f32 px0, f32 px1, f32 gap) {
    PlotSeriesStyle s = {};
    s.x_scale = PlotScale{x0, x1, px0, px1};
    s.y_scale = PlotScale{0, 1, 100, 0};
    s.color = Vec4F32{1, 1, 1, 1};
    s.line_thickness = 1;
    s.bar_gap = gap;
    return s;
  }
};

TEST_F(ChartSeries, BarEdgesGapsAndInsets) {
  struct Case {
    const char *name;
    std::vector<f64> xs;
    f64 domain_end;
    f32 pixels;
    f32 gap;
    std::vector<f32> x0s, x1s;
  } cases[] = {
      // Edges 0, 100, 200, 300; gap floor(100 * 0.2 + 0.5) = 20, so 80 px bars inset 10.
      {"three bars", {0, 1, 2}, 3, 300, 0.2f, {10, 110, 210}, {90, 190, 290}},
      // Equal x values: the width falls back to 1 and each snapped edge is pushed 1 px past its
      // predecessor; the last one ends a data step (10 px) after the x value.
      {"equal x", {5, 5, 5}, 10, 100, 0, {50, 51, 52}, {51, 52, 60}},
      // Bars 2 px wide with gap 0.95: g = 2 >= 2 becomes 1, inset 0.5.
      {"narrow", {0, 1}, 2, 4, 0.95f, {0.5f, 2.5f}, {1.5f, 3.5f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bucket = BeginFrameWithBucket();
    std::vector<f64> ys(c.xs.size(), 0.5);
    const f64 *series[1] = {ys.data()};
    PlotDataset data = {c.xs.data(), series, 0, c.xs.size(), 1};
    PlotSeriesStyle style = Style(0, c.domain_end, 0, c.pixels, c.gap);
    Plot_DrawBars(arena, &data, 0, &style);
    Drawn d = Collect(bucket);
    ASSERT_EQ(d.rects.size(), c.x0s.size());
    for (u64 i = 0; i < d.rects.size(); i += 1) {
      EXPECT_FLOAT_EQ(d.rects[i].dst.x0, c.x0s[i]) << i;
      EXPECT_FLOAT_EQ(d.rects[i].dst.x1, c.x1s[i]) << i;
      EXPECT_FLOAT_EQ(d.rects[i].dst.y0, 50);
      EXPECT_FLOAT_EQ(d.rects[i].dst.y1, 100);
    }
  }
}

TEST_F(ChartSeries, MissingValueBreaksTheLineUnlessGapsConnect) {
  f64 xs[5] = {0, 1, 2, 3, 4}, ys[5] = {0.1, 0.9, 0.5, 0.9, 0.1};
  u64 mask = 0x1B;  // value 2 missing
  const f64 *series[1] = {ys};
  const u64 *masks[1] = {&mask};
  PlotDataset data = {xs, series, masks, 5, 1};
  for (u32 connect = 0; connect < 2; connect += 1) {
    bucket = BeginFrameWithBucket();
    PlotSeriesStyle style = Style(0, 4, 0, 400, 0);
    style.connect_gaps = connect;
    Plot_DrawLines(arena, &data, 0, &style);
    Drawn d = Collect(bucket);
    // Two runs of two points draw two segments; one run of four draws three, one across the gap.
    ASSERT_EQ(d.lines.size(), connect ? 3u : 2u);
    if (connect) {
      EXPECT_FLOAT_EQ(d.lines[1].p0.x, 100);
      EXPECT_FLOAT_EQ(d.lines[1].p1.x, 300);
    } else {
      EXPECT_FLOAT_EQ(d.lines[0].p1.x, 100);
      EXPECT_FLOAT_EQ(d.lines[1].p0.x, 300);
    }
  }
}

TEST_F(ChartSeries, DragBandIsClippedAtThePlotEdge) {
  ChartViewState drag = {};
  drag.dragging = 1;
  drag.axis_lock = 10;
  drag.drag_start[0] = 105;
  drag.drag_start[1] = 150;
  Vec4F32 band = {1, 1, 1, 0.35f}, sel = {1, 1, 1, 0.55f}, centre = {1, 0, 0, 0.7f};
  Plot_DrawDragOverlay(&drag, Rect2F32{100, 100, 300, 200}, band, sel, centre);
  Drawn d = Collect(bucket);
  ASSERT_GE(d.rects.size(), 3u);
  // The vertical band runs from the plot's left edge to sx + 10.
  EXPECT_FLOAT_EQ(d.rects[0].dst.x0, 100);
  EXPECT_FLOAT_EQ(d.rects[0].dst.x1, 115);
  EXPECT_FLOAT_EQ(d.rects[0].dst.y0, 100);
  EXPECT_FLOAT_EQ(d.rects[0].dst.y1, 200);
  // No drag, no overlay.
  bucket = BeginFrameWithBucket();
  drag.dragging = 0;
  Plot_DrawDragOverlay(&drag, Rect2F32{100, 100, 300, 200}, band, sel, centre);
  Drawn none = Collect(bucket);
  EXPECT_TRUE(none.rects.empty() && none.lines.empty());
}

TEST(ChartRender, CountLabels) {
  struct Case {
    u32 count;
    const char *text;
  } cases[] = {{999, "999"}, {1000, "1.0k"}, {1260000, "1.3M"}, {999999, "1000.0k"}, {0, "0"}};
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    Str8 s = Chart_CountLabel(arena, c.count);
    EXPECT_EQ(std::string((const char *)s.str, s.size), c.text) << c.count;
  }
  ArenaRelease(arena);
  EXPECT_FLOAT_EQ(Chart_CountLabelWidth(FNT_Key{}, 12, 1000), 28.0f);
}

static void ExpectColourNear(Vec4F32 a, Vec4F32 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5);
  EXPECT_NEAR(a.y, b.y, 1e-5);
  EXPECT_NEAR(a.z, b.z, 1e-5);
  EXPECT_NEAR(a.w, b.w, 1e-5);
}

TEST(ChartRender, SeriesColours) {
  ExpectColourNear(Chart_SeriesColour(Str8Lit("lightness"), 0.5f), LinearFromSrgbColor(SRGB_FromOKLCH(OKLCH{0.5f, 0, 0})));
  ExpectColourNear(Chart_SeriesColour(Str8Lit("rgb"), 2.0f), Vec4F32{1, 1, 1, 1});
  ExpectColourNear(Chart_SeriesColour(Str8Lit("hue"), 0), Chart_SeriesColour(Str8Lit("hue"), 1));
  ExpectColourNear(Chart_SeriesColour(Str8Lit("lightness"), -1), Vec4F32{0, 0, 0, 1});
}

TEST(ChartRender, PlotRectMargins) {
  Rect2F32 box = {0, 0, 400, 300};
  ChartAxes hidden = {};
  ExpectRectEq(Chart_PlotRect(box, Str8Lit("rgb"), &hidden), Rect2F32{8, 10, 392, 292});
  ChartAxes shown = {1, 1, 0, {}, 12, 5000};
  // A missing font measures 28: 10 + 28.
  ExpectRectEq(Chart_PlotRect(box, Str8Lit("hue"), &shown), Rect2F32{38, 10, 392, 272});
  ExpectRectEq(Chart_PlotRect(box, Str8Lit("hue_chroma"), &shown), Rect2F32{22, 10, 392, 272});
  ExpectRectEq(Chart_PlotRect(box, Str8Lit("rgb"), 0), Rect2F32{38, 10, 392, 272});
}

// The renderer on a small test picture held by a test application state.
class ChartRenderer : public testing::Test {
 protected:
  AppState state = {};
  u8 pixels[64 * 4] = {};
  DR_Bucket *bucket = 0;
  void SetUp() override {
    TestApp_AttachAreas(&state);
    MemoryZeroStruct(&chart_data);
    for (u32 i = 0; i < 64; i += 1) {
      pixels[i * 4 + 0] = (u8)(i * 4);
      pixels[i * 4 + 1] = (u8)(255 - i * 4);
      pixels[i * 4 + 2] = 128;
      pixels[i * 4 + 3] = 255;
    }
    state.document->has_image = 1;
    state.document->displayed_pixels = pixels;
    state.document->displayed_size[0] = 8;
    state.document->displayed_size[1] = 8;
    state.document->displayed_rows = 8;
    state.document->image_width = 8;
    state.document->image_height = 8;
    state.document->image_generation = 1;
    app_state = &state;
    bucket = BeginFrameWithBucket();
  }
  void TearDown() override {
    app_state = 0;
    MemoryZeroStruct(&chart_data);
  }
  Drawn Draw(Rect2F32 rect, const char *name, const ChartAxes *axes, const ChartHover *hover = 0) {
    bucket = BeginFrameWithBucket();
    UI_Box box = {};
    box.rect = rect;
    Chart_DrawSeriesPlot(&box, Str8C(name), FNT_Key{}, 0, hover, axes);
    return Collect(bucket);
  }
};

TEST_F(ChartRenderer, TinyPlotDrawsNothingAndHiddenAxesKeepStubs) {
  ChartAxes hidden = {0, 0, 0, {}, 0, 0};
  // 8 + 7 + 8 px wide: a plot 7 px wide.
  Drawn tiny = Draw(Rect2F32{0, 0, 23, 200}, "lightness", &hidden);
  EXPECT_TRUE(tiny.rects.empty() && tiny.lines.empty());
  Drawn d = Draw(Rect2F32{0, 0, 400, 300}, "lightness", &hidden);
  ASSERT_GE(d.lines.size(), 2u);
  // The y stub from y1 - 12 to y1 at x 8, the x stub from x 8 to 20 at y 292.
  EXPECT_FLOAT_EQ(d.lines[0].p0.x, 8);
  EXPECT_FLOAT_EQ(d.lines[0].p0.y, 280);
  EXPECT_FLOAT_EQ(d.lines[0].p1.y, 292);
  EXPECT_FLOAT_EQ(d.lines[1].p1.x, 20);
  EXPECT_FLOAT_EQ(d.lines[1].p1.y, 292);
}

TEST_F(ChartRenderer, NarrowRgbBinsSplitInThirdsWithoutGaps) {
  ChartAxes axes = {0, 0, 0, {}, 0, 0};
  // Plot 32 px wide: every bin is 1 px, each channel's bar 1/3 px.
  Drawn d = Draw(Rect2F32{0, 0, 48, 200}, "rgb", &axes);
  ASSERT_FALSE(d.rects.empty());
  for (const DR_RectInstance &r : d.rects) EXPECT_NEAR(r.dst.x1 - r.dst.x0, 1.0f / 3.0f, 1e-4);
}

TEST_F(ChartRenderer, OneSampleGridCellShowsAtOneFifth) {
  // 63 samples in one cell, one in another.
  for (u32 i = 1; i < 64; i += 1) MemoryCopy(pixels + i * 4, pixels, 4);
  pixels[0] = 250, pixels[1] = 10, pixels[2] = 10;
  ChartAxes axes = {0, 0, 0, {}, 0, 0};
  Drawn d = Draw(Rect2F32{0, 0, 400, 300}, "hue_chroma", &axes);
  ASSERT_EQ(d.rects.size(), 2u);
  f32 low = Min(d.rects[0].colors[0].w, d.rects[1].colors[0].w);
  f32 high = Max(d.rects[0].colors[0].w, d.rects[1].colors[0].w);
  EXPECT_FLOAT_EQ(high, 1.0f);
  EXPECT_FLOAT_EQ(low, 0.2f);
}

TEST_F(ChartRenderer, HoverOutlinesTheBin) {
  ChartAxes axes = {0, 0, 0, {}, 0, 0};
  Drawn plain = Draw(Rect2F32{0, 0, 400, 300}, "lightness", &axes);
  Chart_ComputeData();
  u32 bin = 0;
  while (chart_data.lightness[bin] == 0) bin += 1;
  ChartHover hover = {};
  hover.valid = 1;
  hover.x_bin = bin;
  Drawn hovered = Draw(Rect2F32{0, 0, 400, 300}, "lightness", &axes, &hover);
  // A guide and the three edges of the bar.
  EXPECT_EQ(hovered.lines.size(), plain.lines.size() + 4);
}

}  // namespace chart_series_test
