// Image views without a window: the table by name, fits, zoom changes and their animation, the
// deferred fit of a viewport that keeps changing, the zoom limits and the content layout.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_ui/widgets/ui_rulers.h"

namespace {

class AppViews : public ::testing::Test {
 protected:
  static AppState record;
  void SetUp() override {
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
  }
  void TearDown() override { app_state = 0; }
  static void SetRect(f32 r[4], f32 x0, f32 y0, f32 x1, f32 y1) {
    r[0] = x0, r[1] = y0, r[2] = x1, r[3] = y1;
  }
};
AppState AppViews::record;

TEST_F(AppViews, TableFindsByNameCutsLongNamesAndReusesRecordZero) {
  // The empty name is the default view.
  ImageView *def = ImageView_FindOrCreate(Str8{});
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(std::string(def->name, def->name_len), "###ImageView");
  EXPECT_EQ(ImageView_FindOrCreate(Str8Lit("###ImageView")), def);
  EXPECT_EQ(record.view->view_count, 1u);
  EXPECT_FLOAT_EQ(def->state.min_zoom, 0.01f);
  EXPECT_FLOAT_EQ(def->state.max_zoom, 256.f);
  EXPECT_FLOAT_EQ(def->state.checker_cell_size, 16.f);
  EXPECT_EQ(def->state.smooth, 1u);
  EXPECT_EQ(def->state.checkerboard, 0u);

  // 90 bytes are stored as 79 and found again by the long name.
  char long_name[91];
  for (u32 i = 0; i < 90; i += 1) long_name[i] = (char)('a' + i % 26);
  long_name[90] = 0;
  ImageView *cut = ImageView_FindOrCreate(Str8C(long_name));
  EXPECT_EQ(cut->name_len, 79u);
  EXPECT_EQ(cut->name[79], 0);
  EXPECT_EQ(memcmp(cut->name, long_name, 79), 0);
  EXPECT_EQ(ImageView_FindOrCreate(Str8C(long_name)), cut);
  EXPECT_EQ(record.view->view_count, 2u);

  // Twelve in use; the 13th name takes record 0 with zoom 0 and keeps its overlays.
  for (u32 i = 2; i < IMAGE_VIEW_MAX; i += 1) {
    char name[16];
    snprintf(name, sizeof(name), "###v%u", i);
    ImageView_FindOrCreate(Str8C(name));
  }
  EXPECT_EQ(record.view->view_count, 12u);
  def->state.zoom = 3;
  def->grid_shown = 1;
  def->grid_divisions = 6;
  def->golden_corner = 2;
  def->canvas_rect[2] = 640;
  def->animating = 1;
  ImageView *taken = ImageView_FindOrCreate(Str8Lit("###thirteenth"));
  EXPECT_EQ(taken, &record.view->views[0]);
  EXPECT_EQ(record.view->view_count, 12u);
  EXPECT_EQ(std::string(taken->name, taken->name_len), "###thirteenth");
  EXPECT_EQ(strlen(taken->name), 13u);
  EXPECT_FLOAT_EQ(taken->state.zoom, 0.f);
  EXPECT_EQ(taken->animating, 0u);
  EXPECT_EQ(taken->grid_shown, 1u);
  EXPECT_EQ(taken->grid_divisions, 6u);
  EXPECT_EQ(taken->golden_corner, 2);
  EXPECT_FLOAT_EQ(taken->canvas_rect[2], 640.f);

  // Without a state there is no view.
  app_state = 0;
  EXPECT_EQ(ImageView_FindOrCreate(Str8Lit("x")), nullptr);
  EXPECT_EQ(ImageView_Current(), nullptr);
}

TEST_F(AppViews, CurrentFallsBackToTheDefaultViewAndTgaGetsTheCheckerboard) {
  record.document->image_format = RasterFormat_Tga;
  ImageViewState *s = ImageView_Current();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, &record.view->views[0].state);
  EXPECT_EQ(s->checkerboard, 1u);
  ImageView *other = ImageView_FindOrCreate(Str8Lit("###other"));
  record.view->current_view = other;
  EXPECT_EQ(ImageView_Current(), &other->state);

  record.document->pixel_art_score = 0.55f;
  ImageView_SetSmoothingAll();
  EXPECT_EQ(record.view->views[0].state.smooth, 0u);
  EXPECT_EQ(other->state.smooth, 0u);
  record.document->pixel_art_score = 0.5f;
  ImageView_SetSmoothingAll();
  EXPECT_EQ(other->state.smooth, 1u);
}

TEST_F(AppViews, AutomaticFitNeverEnlargesButFitImageDoes) {
  EXPECT_FLOAT_EQ(ImageView_FitZoom(100, 50, 1000, 1000), 1.f);
  EXPECT_FLOAT_EQ(ImageView_FitZoom(2000, 1000, 1000, 1000), 0.49f);
  EXPECT_FLOAT_EQ(ImageView_FitZoom(0, 50, 1000, 1000), 0.f);
  EXPECT_FLOAT_EQ(ImageView_FitZoom(100, 50, 1, 1000), 0.f);

  record.document->image_width = 100, record.document->image_height = 50;
  ImageView *view = ImageView_FindOrCreate(Str8{});
  SetRect(view->canvas_rect, 0, 0, 1000, 1000);
  record.view->current_view = view;
  ImageView_FitCurrent(100, 50);
  // No zoom yet: the fit applies at once.
  EXPECT_NEAR(view->state.zoom, 9.8f, 1e-4);
  EXPECT_EQ(view->animating, 0u);

  // Without a usable viewport the bitmap view is asked to fit.
  SetRect(view->canvas_rect, 0, 0, 0, 0);
  record.chrome->window_size[0] = record.chrome->window_size[1] = 0;
  ImageView_FitCurrent(0, 0);
  EXPECT_EQ(view->state.fit_request, 1u);
  EXPECT_FLOAT_EQ(view->state.zoom, 0.f);

  // The viewport size falls back to the image area, then to 72 % of the window.
  SetRect(record.chrome->image_area, 10, 10, 510, 310);
  Vec2F32 v = ImageView_ViewportSize();
  EXPECT_FLOAT_EQ(v.x, 500.f);
  EXPECT_FLOAT_EQ(v.y, 300.f);
  SetRect(record.chrome->image_area, 0, 0, 0, 0);
  record.chrome->window_size[0] = 1000, record.chrome->window_size[1] = 500;
  v = ImageView_ViewportSize();
  EXPECT_FLOAT_EQ(v.x, 720.f);
  EXPECT_FLOAT_EQ(v.y, 360.f);
}

TEST_F(AppViews, ZoomChangesInvisibleAtOnceVisibleAnimatedInLogSpace) {
  record.document->image_width = 100, record.document->image_height = 80;
  ImageView *view = ImageView_FindOrCreate(Str8{});
  record.view->current_view = view;
  view->state.zoom = 1;
  // 0.0001 x 100 px = 0.01 px: at once.
  ImageView_ZoomTo(1.0001f, 0, 0);
  EXPECT_EQ(view->animating, 0u);
  EXPECT_FLOAT_EQ(view->state.zoom, 1.0001f);
  EXPECT_EQ(ImageView_ZoomChangeInvisible(1, 1.002f, Vec2F32{0, 0}, Vec2F32{0, 0}), 1u);
  EXPECT_EQ(ImageView_ZoomChangeInvisible(1, 1.003f, Vec2F32{0, 0}, Vec2F32{0, 0}), 0u);
  EXPECT_EQ(ImageView_ZoomChangeInvisible(2, 2, Vec2F32{0, 0}, Vec2F32{0.1f, 0.1f}), 0u);

  view->state.zoom = 1;
  ImageView_ZoomTo(4, 8, 0);
  EXPECT_EQ(view->animating, 1u);
  EXPECT_EQ(ImageView_AnyAnimating(), 1u);
  EXPECT_FLOAT_EQ(view->state.zoom, 1.f);
  // Half way in log space after one half-life, in three frames.
  ImageView_AnimateZoom(0.03f);
  ImageView_AnimateZoom(0.03f);
  ImageView_AnimateZoom(0.03f);
  EXPECT_NEAR(view->state.zoom, 2.f, 1e-3);
  EXPECT_NEAR(view->state.pan[0], 4.f, 1e-3);
  // A negative frame time does not move it.
  ImageView_AnimateZoom(-1);
  EXPECT_NEAR(view->state.zoom, 2.f, 1e-3);
  for (u32 i = 0; i < 200 && view->animating; i += 1) ImageView_AnimateZoom(1 / 60.f);
  EXPECT_EQ(view->animating, 0u);
  EXPECT_FLOAT_EQ(view->state.zoom, 4.f);
  EXPECT_FLOAT_EQ(view->state.pan[0], 8.f);
  EXPECT_EQ(ImageView_AnyAnimating(), 0u);

  // The user takes over.
  ImageView_ZoomTo(1, 0, 0);
  EXPECT_EQ(view->animating, 1u);
  App_StopViewAnimation();
  EXPECT_EQ(view->animating, 0u);
  EXPECT_FLOAT_EQ(view->state.zoom, 4.f);
}

TEST_F(AppViews, ZoomLimitsAreRepairedAndApplied) {
  ImageView *view = ImageView_FindOrCreate(Str8{});
  record.view->current_view = view;
  view->state.min_zoom = view->state.max_zoom = 3;
  ImageView_ZoomTo(1000, 0, 0);
  EXPECT_FLOAT_EQ(view->state.min_zoom, 0.01f);
  EXPECT_FLOAT_EQ(view->state.max_zoom, 256.f);
  EXPECT_FLOAT_EQ(view->state.zoom, 256.f);
  view->state.zoom = 0;
  ImageView_ZoomTo(0.001f, 0, 0);
  EXPECT_FLOAT_EQ(view->state.zoom, 0.01f);
  // Nothing for a zoom that is not positive.
  view->state.fit_request = 1;
  ImageView_ZoomTo(0, 0, 0);
  EXPECT_EQ(view->state.fit_request, 1u);

  Vec2F32 r = ImageView_LogZoomRange(4, 0.25f);
  EXPECT_FLOAT_EQ(r.x, log2f(0.01f));
  EXPECT_FLOAT_EQ(r.y, 8.f);
  r = ImageView_LogZoomRange(0.25f, 4);
  EXPECT_FLOAT_EQ(r.x, -2.f);
  EXPECT_FLOAT_EQ(r.y, 2.f);
}

TEST_F(AppViews, FullResetFitsAtOnceOrWaitsAndKeepAdaptsToANewSize) {
  record.document->image_width = 400, record.document->image_height = 200;
  ImageView *view = ImageView_FindOrCreate(Str8{});
  SetRect(view->canvas_rect, 0, 0, 800, 800);
  view->state.zoom = 5;
  view->state.pan[0] = 7;
  ImageView_ResetAll(0, 0, 0, 400, 200);
  EXPECT_FLOAT_EQ(view->state.zoom, 1.f);
  EXPECT_FLOAT_EQ(view->state.pan[0], 0.f);
  EXPECT_EQ(view->fit_pending, 0u);
  EXPECT_EQ(record.view->current_view, nullptr);

  // keep 1 with a new, larger size zooms to the new fit (animated: it is visible).
  record.document->image_width = 1600, record.document->image_height = 800;
  ImageView_ResetAll(1, 400, 200, 1600, 800);
  EXPECT_EQ(view->animating, 1u);
  EXPECT_NEAR(view->target_zoom, 0.49f, 1e-5);
  // The same size only clears a fit request.
  view->animating = 0;
  view->state.fit_request = 1;
  ImageView_ResetAll(1, 1600, 800, 1600, 800);
  EXPECT_EQ(view->state.fit_request, 0u);
  EXPECT_EQ(view->animating, 0u);

  // No usable size anywhere: the fit waits for the viewport.
  SetRect(view->canvas_rect, 0, 0, 0, 0);
  view->settle_frames = 60;
  ImageView_ResetAll(0, 0, 0, 1600, 800);
  EXPECT_FLOAT_EQ(view->state.zoom, 0.f);
  EXPECT_EQ(view->fit_pending, 1u);
  EXPECT_EQ(view->settle_frames, 0u);
  // keep 1 does nothing while the fit waits.
  ImageView_ResetAll(1, 1600, 800, 100, 100);
  EXPECT_EQ(view->fit_pending, 1u);
  EXPECT_EQ(view->animating, 0u);
}

TEST_F(AppViews, ViewportThatKeepsChangingIsFittedAfterItsFortySixthFrame) {
  record.document->image_width = 300, record.document->image_height = 200;
  ImageView *view = ImageView_FindOrCreate(Str8{});
  ImageView_ResetAll(0, 0, 0, 300, 200);
  ASSERT_EQ(view->fit_pending, 1u);
  for (u32 frame = 1; frame <= 46; frame += 1) {
    // 2 px wider every frame: never stable.
    SetRect(view->canvas_rect, 0, 0, 100 + 2.f * frame, 400);
    ImageView_SettleFit(view);
    if (frame < 46) {
      ASSERT_EQ(view->fit_pending, 1u) << frame;
      ASSERT_FLOAT_EQ(view->state.zoom, 0.f);
      ASSERT_EQ(view->state.frozen, 1u);
    }
  }
  EXPECT_EQ(view->fit_pending, 0u);
  EXPECT_NEAR(view->state.zoom, (100 + 92) / 300.f * 0.98f, 1e-5);
  EXPECT_EQ(view->centre_pending, 1u);
  EXPECT_EQ(view->state.frozen, 1u);
  EXPECT_EQ(view->state.snap_rulers, 1u);
  // The centre phase ends once the rect holds still for a frame (no rulers: both bands 0).
  ImageView_SettleFit(view);
  EXPECT_EQ(view->centre_pending, 0u);
  EXPECT_EQ(view->state.frozen, 0u);
  ImageView_SettleFit(view);
  EXPECT_EQ(view->state.frozen, 0u);

  // A viewport of 8 px or less is never fitted, however long it waits, and stops asking for
  // frames once its settle frames are up; once it grows, the long wait lets it fit at once.
  SetRect(view->canvas_rect, 0, 0, 0, 0);
  ImageView_ResetAll(0, 0, 0, 300, 200);
  SetRect(view->canvas_rect, 0, 0, 8, 400);
  for (u32 frame = 0; frame < 60; frame += 1) {
    EXPECT_EQ(ImageView_SettleWantsFrame(view), frame < 46) << frame;
    ImageView_SettleFit(view);
  }
  EXPECT_EQ(view->fit_pending, 1u);
  EXPECT_FALSE(ImageView_SettleWantsFrame(view));
  SetRect(view->canvas_rect, 0, 0, 600, 400);
  EXPECT_TRUE(ImageView_SettleWantsFrame(view));
  ImageView_SettleFit(view);
  EXPECT_EQ(view->fit_pending, 0u);
  EXPECT_TRUE(ImageView_SettleWantsFrame(view)) << "the centring follows";

  // A fresh wait: a stable viewport is fitted on its second frame.
  SetRect(view->canvas_rect, 0, 0, 0, 0);
  ImageView_ResetAll(0, 0, 0, 300, 200);
  SetRect(view->canvas_rect, 0, 0, 600, 400);
  ImageView_SettleFit(view);
  EXPECT_EQ(view->fit_pending, 1u);
  ImageView_SettleFit(view);
  EXPECT_EQ(view->fit_pending, 0u);
  EXPECT_FLOAT_EQ(view->state.zoom, 1.f);
}

// A fit taken from a rect that held still is centred in the same step when the rulers are
// ready (both bands shown, or none), so that frame shows the image; with one band still easing
// in, the centring waits for a still rect as before.
TEST_F(AppViews, FitOnAStillRectIsCentredInTheSameStepWhenTheRulersAreReady) {
  struct Case {
    f32 left_band, right_band;
    u32 steps_to_show;  // settle steps after the rect first appears
  };
  Case cases[] = {{49.1f, 49.1f, 2}, {0, 0, 2}, {49.1f, 0, 3}};
  for (Case c : cases) {
    record.document->image_width = 300, record.document->image_height = 200;
    ImageView *view = ImageView_FindOrCreate(Str8{});
    SetRect(view->canvas_rect, 0, 0, 0, 0);
    ImageView_ResetAll(0, 0, 0, 300, 200);
    ASSERT_EQ(view->fit_pending, 1u);
    SetRect(view->canvas_rect, 10, 20, 610, 420);
    u32 steps = 0;
    while (steps < 10 && (steps == 0 || view->state.frozen)) {
      view->state.ruler_bands[0] = c.left_band;
      view->state.ruler_bands[1] = c.right_band;
      ImageView_SettleFit(view);
      steps += 1;
      // The rulers settle once the centring waits: the next step finds them ready.
      if (view->centre_pending) c.right_band = c.left_band;
    }
    EXPECT_EQ(steps, c.steps_to_show) << c.left_band << " " << c.right_band;
    EXPECT_EQ(view->fit_pending, 0u);
    EXPECT_EQ(view->centre_pending, 0u);
    EXPECT_FLOAT_EQ(view->state.zoom, 1.f);
    EXPECT_FLOAT_EQ(view->state.pan[0], 0.f);
    EXPECT_FLOAT_EQ(view->state.ruler_bands[4], view->state.ruler_bands[0]);
    EXPECT_FLOAT_EQ(view->state.ruler_bands[5], view->state.ruler_bands[1]);
  }
}

TEST_F(AppViews, SettledRectNeedsAPreviousRectWithinOnePixel) {
  ImageView *view = ImageView_FindOrCreate(Str8{});
  f32 r[4] = {0, 0, 100, 100};
  EXPECT_EQ(ImageView_RectSettled(view, r), 0u);
  r[2] = 100.9f;
  EXPECT_EQ(ImageView_RectSettled(view, r), 1u);
  r[2] = 101.9f;
  EXPECT_EQ(ImageView_RectSettled(view, r), 0u);
  f32 tiny[4] = {0, 0, 8, 100};
  EXPECT_EQ(ImageView_RectSettled(view, tiny), 0u);
  // The tiny rect left the previous one alone.
  EXPECT_EQ(ImageView_RectSettled(view, r), 1u);
}

TEST_F(AppViews, ContentLayoutGivesTheSevenRectanglesForBandSizes) {
  struct Case {
    f32 a, b, c, d, e, s;
  } cases[] = {{0, 0, 0, 0, 0, 16}, {30, 20, 24, 28, 0, 16}, {30, 0, 0, 28, 260, 13}, {0, 40, 50, 0, 100, 20}};
  for (const Case &k : cases) {
    Rect2F32 out[App_ContentRect_COUNT];
    App_ContentLayout(out, Rect2F32{0, 0, 1200, 800}, k.s, 96, 1 / 60.f, k.a, k.b, k.c, k.d, k.e);
    f32 inset = fmaxf(roundf(0.45f * k.s), roundf(0.2f * k.s));
    f32 band = inset + fmaxf(2.f, inset + 3) + fmaxf(5.f, 0.32f * k.s) + k.s + 11;
    EXPECT_FLOAT_EQ(UI_RulerBandWidth(k.s), band);
    Rect2F32 r1 = {1, 1, 1199, 1 + k.a}, r2 = {1, r1.y1, 1199, r1.y1 + k.b};
    Rect2F32 r5 = {1, 799 - k.d, 1199, 799}, r3 = {1, r5.y0 - k.c, 1199, r5.y0};
    Rect2F32 r4 = {1, r2.y1, 1199, r3.y0}, r6 = {1, r4.y0, 1199 - (k.e + 10), r4.y1};
    Rect2F32 r7 = {r6.x0 + k.s / 2 + band, r6.y0 + k.s / 2 + band, r6.x1 - k.s / 2 - band, r6.y1 - k.s / 2 - band};
    Rect2F32 want[] = {r1, r2, r3, r4, r5, r6, r7};
    for (u32 i = 0; i < App_ContentRect_COUNT; i += 1) {
      EXPECT_FLOAT_EQ(out[i].x0, want[i].x0) << "R" << i + 1;
      EXPECT_FLOAT_EQ(out[i].y0, want[i].y0) << "R" << i + 1;
      EXPECT_FLOAT_EQ(out[i].x1, want[i].x1) << "R" << i + 1;
      EXPECT_FLOAT_EQ(out[i].y1, want[i].y1) << "R" << i + 1;
    }
  }
  // A 16 px font: inset 7, tick length 10, thickness 17.
  EXPECT_FLOAT_EQ(UI_RulerBandWidth(16), 17 + 5.12f + 16 + 11);

  // Shown band widths replace the default on their side; with an image the current view
  // gets the image area, the image size and the frame stamp, and its bands take one easing
  // step towards the widths their labels need (with no zoom yet, the plain band).
  ImageViewState *s = ImageView_Current();
  s->ruler_bands[0] = 30;
  s->ruler_bands[1] = 50;
  record.document->has_image = 1;
  record.document->image_width = 64, record.document->image_height = 48;
  record.frame_counter = 77;
  Rect2F32 out[App_ContentRect_COUNT];
  App_ContentLayout(out, Rect2F32{0, 0, 1200, 800}, 16, 96, 1 / 60.f, 0, 0, 0, 0, 0);
  f32 band = UI_RulerBandWidth(16), keep = exp2f(-1 / 60.f / 0.09f);
  f32 left = band + (30 - band) * keep, right = band + (50 - band) * keep;
  EXPECT_FLOAT_EQ(s->ruler_bands[0], left);
  EXPECT_FLOAT_EQ(out[6].x0, 1 + 8 + left);
  EXPECT_FLOAT_EQ(out[6].x1, 1189 - 8 - right);
  EXPECT_TRUE(record.view->ruler_bands_moving);
  // The same frame laid out again takes no second step.
  App_ContentLayout(out, Rect2F32{0, 0, 1200, 800}, 16, 96, 1 / 60.f, 0, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(s->ruler_bands[0], left);
  EXPECT_FLOAT_EQ(out[6].x0, 1 + 8 + left);
  EXPECT_FLOAT_EQ(s->viewport_rect[0], out[6].x0);
  EXPECT_FLOAT_EQ(s->viewport_rect[3], out[6].y1);
  EXPECT_EQ(s->image_size[0], 64);
  EXPECT_EQ(s->image_size[1], 48);
  EXPECT_EQ(s->layout_frame, 77u);
}

}  // namespace
