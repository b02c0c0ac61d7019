// Rulers and axis ticks: band sizes and their easing, unit conversion, nice steps and label
// decimals, the decimals remembered over zooming, pixel rulers on pixel boundaries, line spans,
// edge labels pushing interior labels aside, and label fades (test font, injected frame times).
#include <math.h>

#include <string>

#include "tests/tw_ui/ui_test_support.h"
#include "tw_ui/widgets/ui_bitmap_view.h"
#include "tw_ui/widgets/ui_rulers_internal.h"

namespace ui_rulers_tests {
using namespace ui_test;

TEST(UIRulerSizes, FontSizeSixteen) {
  EXPECT_FLOAT_EQ(UI_RulerTickLength(16), 10);
  EXPECT_FLOAT_EQ(UI_RulerThickness(16), 17);
  EXPECT_FLOAT_EQ(UI_RulerBandWidth(16), 49.12f);
  // A label narrower than the font size takes the font size's room; a wider one its own.
  EXPECT_FLOAT_EQ(UI_RulerBandWidthForLabel(16, 10), 49.12f);
  EXPECT_FLOAT_EQ(UI_RulerBandWidthForLabel(16, 40), 49.12f + 24);
  // Small fonts keep a tick of at least 2 px beyond the inset and 5 px of gap.
  EXPECT_FLOAT_EQ(UI_RulerTickLength(2), 4);
  EXPECT_FLOAT_EQ(UI_RulerBandWidth(2), 1 + 4 + 5 + 2 + 11);
}

TEST(UIRulerSizes, UnitsAtNinetySixPixelsPerInch) {
  EXPECT_NEAR(UI_RulerPixelsToUnit(UI_RulerUnit_Centimetres, 96, 96), 2.54, 1e-12);
  EXPECT_NEAR(UI_RulerPixelsToUnit(UI_RulerUnit_Inches, 96, 96), 1, 1e-12);
  EXPECT_NEAR(UI_RulerPixelsToUnit(UI_RulerUnit_Pixels, 96, 96), 96, 1e-12);
  EXPECT_NEAR(UI_RulerUnitToPixels(UI_RulerUnit_Centimetres, 96, 2.54), 96, 1e-9);
  EXPECT_NEAR(UI_RulerUnitToPixels(UI_RulerUnit_Inches, 96, 1), 96, 1e-9);
  // No scale: no physical unit.
  EXPECT_NEAR(UI_RulerPixelsToUnit(UI_RulerUnit_Centimetres, 0, 96), 96, 1e-12);
}

TEST(UIRulerSizes, BandsEaseOncePerFrameStampAndSnapToTheTargetWithinAQuarterPixel) {
  ImageViewState state = {};
  f32 band = UI_RulerBandWidth(16);
  f32 left = 0, right = 0;
  // A fresh state snaps to the targets (the plain band while nothing is known).
  EXPECT_FALSE(UI_BitmapInspectorRulerSizes(&state, FNT_KeyZero(), 16, 1, 96, 1, 1 / 60.f, 1, &left, &right));
  EXPECT_FLOAT_EQ(left, band);
  EXPECT_FLOAT_EQ(state.ruler_bands[2], band);

  state.ruler_bands[0] = band + 100;
  state.ruler_bands[1] = band + 100;
  f32 remaining = 100;
  u32 frames = 0;
  for (u32 stamp = 2;; stamp += 1) {
    b32 moving = UI_BitmapInspectorRulerSizes(&state, FNT_KeyZero(), 16, 1, 96, stamp, 1 / 60.f, 1, &left, &right);
    f32 now = left - band;
    frames += 1;
    EXPECT_EQ(moving, now > 0.25f) << stamp;
    if (!moving) {
      // The step that would end within a quarter pixel lands on the target.
      EXPECT_LE(remaining * 0.88f, 0.25f + 0.005f);
      EXPECT_EQ(left, band);
      EXPECT_EQ(right, state.ruler_bands[3]);
      break;
    }
    EXPECT_NEAR(now / remaining, exp2f(-1 / 60.f / 0.09f), 1e-4);
    EXPECT_NEAR(now / remaining, 0.88f, 0.005f);
    remaining = now;
    ASSERT_LT(frames, 200u);
  }
  EXPECT_GT(frames, 20u);

  // The same stamp again: no second step in one frame.
  state.ruler_bands[0] = band + 50;
  UI_BitmapInspectorRulerSizes(&state, FNT_KeyZero(), 16, 1, 96, 500, 1 / 60.f, 1, &left, &right);
  f32 once = left;
  UI_BitmapInspectorRulerSizes(&state, FNT_KeyZero(), 16, 1, 96, 500, 1 / 60.f, 1, &left, &right);
  EXPECT_FLOAT_EQ(left, once);
  // The snap flag jumps to the target and clears itself.
  state.snap_rulers = 1;
  EXPECT_FALSE(UI_BitmapInspectorRulerSizes(&state, FNT_KeyZero(), 16, 1, 96, 501, 1 / 60.f, 1, &left, &right));
  EXPECT_FLOAT_EQ(left, band);
  EXPECT_EQ(state.snap_rulers, 0u);

  // Without a state both bands are the plain band and nothing moves.
  EXPECT_FALSE(UI_BitmapInspectorRulerSizes(0, FNT_KeyZero(), 20, 1, 96, 1, 1 / 60.f, 1, &left, &right));
  EXPECT_FLOAT_EQ(right, UI_RulerBandWidth(20));
}

TEST(UIAxisTicks, NiceStepsAndDecimals) {
  struct StepCase {
    f64 range;
    u64 count;
    f64 step;
  } steps[] = {{10, 6, 2}, {0, 6, 1}, {-10, 6, 2}, {1, 3, 0.5}, {7, 4, 2.5}, {100, 2, 100}, {0.03, 4, 0.01}, {45, 4, 20}};
  for (const StepCase &k : steps) EXPECT_NEAR(Plot_NiceStep(k.range, k.count), k.step, 1e-12) << k.range << " " << k.count;
  struct DecimalCase {
    f64 step;
    u32 decimals;
  } decimals[] = {{0.5, 1}, {0.25, 2}, {0.0005, 4}, {2.5, 0}, {1, 0}, {1000, 4}, {0.001, 3}, {0.1 + 0.2, 1}, {1.0 / 3, 4}};
  for (const DecimalCase &k : decimals) EXPECT_EQ(Plot_TickDecimals(k.step), k.decimals) << k.step;
}

TEST(UIAxisTicks, TickListsOnMultiplesOfTheStep) {
  Arena *arena = ArenaAllocDefault();
  PlotTickList list;
  Plot_AxisTicks(&list, arena, -0.3, 0.95, 6);
  // Step 0.25 from the first multiple above the low end; 1.0 lies beyond the high end.
  ASSERT_EQ(list.count, 5u);
  const char *want[] = {"-0.25", "0.00", "0.25", "0.50", "0.75"};
  for (u32 i = 0; i < 5; i += 1) EXPECT_EQ(std::string((char *)list.ticks[i].label.str, list.ticks[i].label.size), want[i]) << i;
  // A large step is labelled in the short general form.
  Plot_AxisTicks(&list, arena, 0, 20000, 3);
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(std::string((char *)list.ticks[1].label.str, list.ticks[1].label.size), "1e+04");
  // No domain, no arena: nothing.
  EXPECT_EQ(Plot_AxisTicks(&list, arena, 5, 5, 6)->count, 0u);
  EXPECT_EQ(Plot_AxisTicks(&list, 0, 0, 1, 6)->count, 0u);
  // At most 64 ticks whatever is asked.
  EXPECT_LE(Plot_AxisTicks(&list, arena, 0, 1000, 1000)->count, 64u);
  ArenaRelease(arena);
}

class UIRulerTicks : public UITest {
 protected:
  Arena *arena = 0;
  ImageViewState state = {};
  void SetUp() override {
    UITest::SetUp();
    arena = ArenaAllocDefault();
    state.image_size[0] = 1000;
    state.image_size[1] = 500;
  }
  void TearDown() override {
    ArenaRelease(arena);
    UITest::TearDown();
  }
  // The whole image, centred in an 800 px canvas, at the zoom.
  UI_RulerTickSet Ticks(ImageViewState *s, f32 zoom, u32 unit, f32 ppi) {
    s->zoom = zoom;
    Rect2F32 image;
    UI_BitmapScreenRect(&image, 0, 0, zoom, Rect2F32{0, 0, 800, 800}, 1000, 500);
    UI_RulerTickSet set;
    UI_RulerTicks(&set, arena, s, 0, unit, ppi, TestFontKey(), 16, 0, 800, image);
    return set;
  }
  // The decimals the ticks at this zoom want by themselves: a copy with nothing remembered.
  u32 Natural(f32 zoom) {
    ImageViewState fresh = state;
    fresh.decimals_zoom_low[0] = fresh.decimals_zoom_high[0] = 0;
    return Ticks(&fresh, zoom, UI_RulerUnit_Centimetres, 96).decimals;
  }
};

TEST_F(UIRulerTicks, RememberedDecimalsGrowOnlyZoomingInAndShrinkOnlyZoomingOut) {
  // Two zooms whose own ticks want different decimals.
  f32 low = 0.5f, high = 0;
  for (f32 z : {2.f, 4.f, 8.f, 16.f, 32.f}) {
    if (Natural(z) > Natural(low)) {
      high = z;
      break;
    }
  }
  ASSERT_GT(high, 0.f);
  u32 want = Natural(high), few = Natural(low);
  struct Case {
    const char *name;
    u32 remembered;
    f32 range_low, range_high;  // zoom range the remembered decimals were chosen over
    f32 zoom;
    u32 kept;   // remembered afterwards
    u32 shown;  // on the labels: never fewer than the step needs
  } cases[] = {
      {"2 % beyond the largest zoom seen", 0, high / 1.02f, high / 1.02f, high, 0, want},
      {"5 % beyond it", 0, high / 1.05f, high / 1.05f, high, want, want},
      {"zooming out never adds", few, low * 2, low * 2, low, few, few},
      {"zooming out may drop some", 4, high * 2, high * 2, high, want, want},
      {"within the slack extra decimals stay", 3, high, high, high * 1.02f, 3, 3},
      {"nothing remembered yet", 3, 0, 0, high, want, want},
  };
  for (const Case &k : cases) {
    state.ruler_decimals[0] = k.remembered;
    state.decimals_zoom_low[0] = k.range_low;
    state.decimals_zoom_high[0] = k.range_high;
    UI_RulerTickSet set = Ticks(&state, k.zoom, UI_RulerUnit_Centimetres, 96);
    EXPECT_EQ(state.ruler_decimals[0], k.kept) << k.name;
    EXPECT_EQ(set.decimals, k.shown) << k.name;
    // Every label carries the decimals.
    for (u64 i = 0; i < set.count; i += 1) {
      std::string l((char *)set.ticks[i].label.str, set.ticks[i].label.size);
      size_t dot = l.find('.');
      EXPECT_EQ(dot == std::string::npos ? 0 : l.size() - dot - 1, (size_t)k.shown) << k.name << " " << l;
    }
  }
  // The pixel memory is the second set: untouched by unit rulers.
  EXPECT_EQ(state.decimals_zoom_high[1], 0.f);
}

TEST_F(UIRulerTicks, PixelRulersCountWholePixelsOnTheSnappedBoundaries) {
  for (f32 zoom : {0.3f, 1.f, 7.3f, 256.f}) {
    UI_RulerTickSet set = Ticks(&state, zoom, UI_RulerUnit_Pixels, 96);
    ASSERT_GE(set.count, 1u) << zoom;
    EXPECT_EQ(set.decimals, 0u) << zoom;
    EXPECT_GE(set.step, 1.0) << zoom;
    Rect2F32 image;
    UI_BitmapScreenRect(&image, 0, 0, zoom, Rect2F32{0, 0, 800, 800}, 1000, 500);
    for (u64 i = 0; i < set.count; i += 1) {
      f64 v = set.ticks[i].value;
      EXPECT_EQ(v, floor(v)) << zoom;
      // The boundary the bitmap view snaps pixel v to.
      i64 e = (i64)fmaxf(1, roundf(image.x1 - image.x0)), k = (i64)v;
      f32 boundary = image.x0 + (f32)(k <= 0 ? 0 : k >= 1000 ? e : (999 + k * e) / 1000);
      EXPECT_FLOAT_EQ(UI_RulerValueToScreen(UI_RulerUnit_Pixels, image, 1000, 0, v), boundary) << zoom << " " << v;
    }
  }
  struct Case {
    f32 near_edge, extent;
    i64 size, k;
    f32 screen;
  } cases[] = {
      {10, 12.5f, 5, -3, 10},       // before the image: its near edge
      {10, 12.5f, 5, 0, 10},        //
      {10, 12.5f, 5, 5, 10 + 13},   // the far edge, on the rounded extent
      {10, 12.5f, 5, 9, 10 + 13},   //
      {10, 12.5f, 5, 2, 10 + 6},    // ceil(2 x 13 / 5)
      {10, 12.5f, 5, 3, 10 + 8},    // ceil(3 x 13 / 5)
      {10, 0.2f, 3, 1, 10 + 1},     // an extent below one pixel counts as one
      {10, 40, 0, 1, 10},           // no image
  };
  for (const Case &k : cases) EXPECT_FLOAT_EQ(UI_PixelBoundaryToScreen(k.near_edge, k.extent, k.size, k.k), k.screen) << k.k;
}

TEST(UIRulerGeometry, LineSpansEvenCentredOddEndingAtTheCoordinate) {
  struct Case {
    f32 thickness;
    Vec2F32 span;
  } cases[] = {{2, {9, 11}}, {3, {7, 10}}, {1, {9, 10}}, {0.2f, {9, 10}}, {4, {8, 12}}, {2.6f, {7, 10}}};
  for (const Case &k : cases) {
    Vec2F32 s = UI_LineSpan(10, k.thickness);
    EXPECT_FLOAT_EQ(s.x, k.span.x) << k.thickness;
    EXPECT_FLOAT_EQ(s.y, k.span.y) << k.thickness;
  }
}

class UIRulerLabels : public UITest {
 protected:
  ImageViewState state = {};
  UI_InspectorFrame frame = {};
  UI_RulerSide side = {};
  UI_RulerLabelList list = {};
  void SetUp() override {
    UITest::SetUp();
    // One centimetre per pixel, a 100 px image over 1000 screen pixels.
    state.image_size[0] = 100;
    state.image_size[1] = 10;
    state.zoom = 10;
    frame.state = &state;
    frame.ppi = 2.54f;
    frame.unit = UI_RulerUnit_Centimetres;
    frame.font = TestFontKey();
    frame.font_size = 16;
    side = UI_RulerSide{&frame, UI_RulerSide_Top, 0, 1, UI_RulerUnit_Centimetres};
  }
  const UI_RulerLabel *At(f32 position) {
    for (u32 i = 0; i < list.count; i += 1) {
      if (fabsf(list.items[i].position - position) < 0.01f) return &list.items[i];
    }
    return 0;
  }
};

TEST_F(UIRulerLabels, EdgeLabelsRemoveTheInteriorTextsTheyOverlapButTheNearestTickKeepsItsMark) {
  PlotTick ticks[] = {{0.3, Str8Lit("a")}, {0.6, Str8Lit("b")}, {3, Str8Lit("c")}, {50, Str8Lit("d")}, {99.5, Str8Lit("e")}};
  UI_RulerTickSet set = {};
  set.ticks = ticks;
  set.count = 5;
  set.min_label_spacing = 8.8f;
  set.size_in_unit = 100;
  set.zero_label = Str8Lit("z");
  set.size_label = Str8Lit("s");
  // The ruler reaches past the image, so that the edge labels sit centred on their ticks.
  Rect2F32 image = {0, 60, 1000, 160}, ruler = {-50, 0, 1050, 49};
  UI_RulerLabels(&list, &side, ruler, &set, image, 30);

  // The zero label took the place of "a" and "b": "a" (nearest to the edge) keeps its mark.
  const UI_RulerLabel *a = At(3), *b = At(6), *c = At(30), *d = At(500), *e = At(995);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text.size, 0u);
  EXPECT_FLOAT_EQ(a->collide.x0, 2);
  EXPECT_FLOAT_EQ(a->collide.x1, 4);
  EXPECT_EQ(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Str8Match(c->text, Str8Lit("c"), 0));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(Str8Match(d->text, Str8Lit("d"), 0));
  // At the far edge "e" gives way to the size label and keeps its mark, once.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text.size, 0u);
  ASSERT_NE(At(0), nullptr);
  EXPECT_TRUE(Str8Match(At(0)->text, Str8Lit("z"), 0));
  ASSERT_NE(At(1000), nullptr);
  EXPECT_TRUE(Str8Match(At(1000)->text, Str8Lit("s"), 0));
  EXPECT_EQ(list.count, 6u);

  // A ruler showing only the middle of the image: no edge labels, and ticks far outside skipped.
  Rect2F32 narrow = {400, 0, 600, 49};
  UI_RulerLabels(&list, &side, narrow, &set, image, 30);
  EXPECT_EQ(At(0), nullptr);
  EXPECT_EQ(At(1000), nullptr);
  ASSERT_NE(At(500), nullptr);
  EXPECT_EQ(At(30), nullptr);
}

TEST_F(UIRulerLabels, ALabelNearAnEndMovesInwardsToLieWholeButNotOffItsTick) {
  // Test-font letters are one em (16 px) wide: "ab" is 32 px, 16 px either side of its tick.
  Rect2F32 ruler = {100, 0, 500, 49};
  struct Case {
    UI_RulerSide side;
    f32 position;
    f32 low;  // the label's low end along the axis
  } cases[] = {
      {UI_RulerSide{&frame, UI_RulerSide_Top, 0, 1, 1}, 300, 284},     // away from the ends: centred
      {UI_RulerSide{&frame, UI_RulerSide_Top, 0, 1, 1}, 110, 100},     // near the start: moved in
      {UI_RulerSide{&frame, UI_RulerSide_Top, 0, 1, 1}, 100, 100},     // on the start
      {UI_RulerSide{&frame, UI_RulerSide_Top, 0, 1, 1}, 99.5f, 100},   // a tick within a pixel of the start
      {UI_RulerSide{&frame, UI_RulerSide_Top, 0, 1, 1}, 90, 91},       // a tick beyond: the label stays at it
      {UI_RulerSide{&frame, UI_RulerSide_Bottom, 0, 0, 0}, 495, 468},  // near the far end
      {UI_RulerSide{&frame, UI_RulerSide_Bottom, 0, 0, 0}, 520, 487},  //
      {UI_RulerSide{&frame, UI_RulerSide_Left, 1, 1, 1}, 3, 0},        // vertical: the label's height
  };
  for (const Case &k : cases) {
    Rect2F32 vertical = {0, 0, 60, 400};
    Rect2F32 r = UI_RulerLabelRect(&k.side, k.side.axis ? vertical : ruler, k.position, Str8Lit("ab"), 16, 10);
    f32 low = k.side.axis ? r.y0 : r.x0, high = k.side.axis ? r.y1 : r.x1;
    EXPECT_FLOAT_EQ(low, k.low) << k.side.side << " " << k.position;
    if (k.side.axis == 0) EXPECT_FLOAT_EQ(high - low, 32) << k.position;
  }
}

class UIRulerFades : public ::testing::Test {
 protected:
  ImageViewState state = {};
  f32 alphas[UI_RULER_LABEL_CAP];
  void SetUp() override {
    state.image_size[0] = 640;
    state.image_size[1] = 480;
  }
};

TEST_F(UIRulerFades, ANewImageEmptiesEveryTableAndItsLabelsFadeInOverATenthOfASecond) {
  state.fade_image_size[0] = 320;
  state.fade_image_size[1] = 480;
  for (u32 side = 0; side < 4; side += 1) {
    state.side_counts[side] = 3;
    state.side_frames[side] = 7;
    for (u32 e = 0; e < 3; e += 1) state.label_fades[side][e] = ImageViewLabelFade{100.0 + e, 1, 1};
  }
  state.labels_animating = 1;
  f64 values[] = {0, 100, 200};
  f32 dt = 1 / 60.f;
  for (u32 frame = 1; frame <= 6; frame += 1) {
    state.labels_animating = 0;  // as the inspector does before each frame's draws
    b32 animating = UI_RulerLabelFade(&state, UI_RulerSide_Top, values, 3, frame, dt, alphas);
    if (frame == 1) {
      EXPECT_EQ(state.fade_image_size[0], 640);
      for (u32 side = 1; side < 4; side += 1) EXPECT_EQ(state.side_counts[side], 0u) << side;
      // Even 100, which the old table held at full alpha, starts again.
      EXPECT_NEAR(alphas[1], 1 / 6.f, 1e-5);
    }
    for (u32 i = 0; i < 3; i += 1) EXPECT_NEAR(alphas[i], fminf(1, frame / 6.f), 1e-5) << frame;
    EXPECT_EQ(animating != 0, frame < 6) << frame;
    EXPECT_EQ(state.labels_animating != 0, frame < 6) << frame;
  }
  EXPECT_EQ(state.side_counts[UI_RulerSide_Top], 3u);

  // One frame stamp, one step: drawing a side twice in a frame does not fade it twice.
  f64 more[] = {0, 100, 200, 300};
  UI_RulerLabelFade(&state, UI_RulerSide_Top, more, 4, 7, dt, alphas);
  UI_RulerLabelFade(&state, UI_RulerSide_Top, more, 4, 7, dt, alphas);
  EXPECT_NEAR(alphas[3], 1 / 6.f, 1e-5);

  // A value that left fades out and is dropped once gone.
  f64 fewer[] = {0, 100, 300};
  for (u32 frame = 8; frame < 14; frame += 1) UI_RulerLabelFade(&state, UI_RulerSide_Top, fewer, 3, frame, dt, alphas);
  EXPECT_EQ(state.side_counts[UI_RulerSide_Top], 3u);
  for (u32 e = 0; e < 3; e += 1) EXPECT_NE(state.label_fades[UI_RulerSide_Top][e].value, 200.0);
}

TEST_F(UIRulerFades, AFullTableShowsFurtherLabelsAtFullAlpha) {
  f64 values[UI_RULER_LABEL_CAP];
  for (u32 i = 0; i < 50; i += 1) values[i] = i;
  UI_RulerLabelFade(&state, UI_RulerSide_Left, values, 50, 1, 1 / 60.f, alphas);
  EXPECT_EQ(state.side_counts[UI_RulerSide_Left], (u32)IMAGE_VIEW_FADE_ENTRIES);
  EXPECT_NEAR(alphas[47], 1 / 6.f, 1e-5);
  EXPECT_FLOAT_EQ(alphas[48], 1);
  EXPECT_FLOAT_EQ(alphas[49], 1);
}

}  // namespace ui_rulers_tests
