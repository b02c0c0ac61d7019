// The palette on a real window (lavapipe on Xvfb): an opened photo's strip within a few frames,
// the markers while the pointer rests on a swatch and none once it leaves, the strip's menu, and
// a sprite scored as pixel art before it is routed, drawn with hard pixels.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/palette/strip.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/app/app_bare_viewport.h"
#include "tests/app/app_reference_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace app_palette_window_test {
using namespace app_test;
using namespace wm_display;

static Vec2F32 OnScreen(Vec2F32 client) {
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  return Vec2F32{rect.x0 + client.x, rect.y0 + client.y};
}

static void MoveTo(xcb_connection_t *c, Vec2F32 client) {
  Vec2F32 at = OnScreen(client);
  FakeMotion(c, (i32)at.x, (i32)at.y);
}

static Vec2F32 Centre(Rect2F32 r) { return Vec2F32{floorf((r.x0 + r.x1) / 2), floorf((r.y0 + r.y1) / 2)}; }

static UI_Box *Swatch(u32 index) {
  UI_Box *strip = UI_BoxFromKeyLookup(App_PaletteStripKey());
  if (UI_BoxIsNil(strip)) return strip;
  UI_Box *b = strip->first->first;
  for (u32 i = 0; i < index && !UI_BoxIsNil(b); i += 1) b = b->next;
  return b;
}

// The artifact cache the decodes go through, ended after the application that pins its entries:
// a later test decoding the same bytes would otherwise find them finished.
struct CacheScope {
  CacheScope() { AC_Init(); }
  ~CacheScope() { AC_Shutdown(); }
};

// Opens the fixture and runs frames until its palette is installed; the frames it took, 0 for
// never.
static u32 OpenUntilPalette(AppUnderTest &app, const char *name) {
  App_OpenPath(Str8C((std::string(ORLET_FIXTURES_DIR "/app/") + name).c_str()));
  u32 frames = 0;
  bool installed = app.FramesUntil([&] {
    frames += 1;
    return app_state->document->has_image && !app_state->document->open_pending && app_state->palette->marker_count > 0;
  });
  return installed ? frames : 0;
}

TEST(AppPaletteWindow, APhotosStripShowsAndHoveringASwatchShowsTheMarkers) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  // Without rulers: their bands ease to a rest that depends on the frame times, which would move
  // the image, and the markers' sharp edges with it, by a pixel from run to run.
  app_test::BareViewports(app_state->workspaces->workspace);
  xcb_connection_t *driver = DriverConnect();
  ASSERT_NE(driver, nullptr);
  // The pointer starts away from where the strip will be.
  MoveTo(driver, Vec2F32{300, 300});
  InputDelivered(driver);
  u32 frames = OpenUntilPalette(app, "photo.png");
  ASSERT_GT(frames, 0u) << "no palette";
  EXPECT_LE(frames, 30u);
  app.FramesUntil([] { return !App_PaletteWantsFrame(); });
  EXPECT_EQ(app_state->palette->palette_opacity, 1.0f);
  ASSERT_GE(app_state->palette->marker_count, 2u);
  // A still image's full pixels are given up once the small copy is kept.
  EXPECT_EQ(app_state->document->decoded_pixels, nullptr);
  EXPECT_NE(app_state->palette->sample_pixels, nullptr);

  // The pointer on the second swatch: every marker shows, the second one larger.
  UI_Box *swatch = Swatch(1);
  ASSERT_FALSE(UI_BoxIsNil(swatch));
  MoveTo(driver, Centre(swatch->rect));
  InputDelivered(driver);
  app.FramesUntil([] { return app_state->palette->highlighted == 1; });
  ASSERT_TRUE(app_state->palette->markers_shown);
  EXPECT_EQ(app_state->palette->highlighted, 1);
  // Resting there, the strip's tooltip comes after 0.4 s: the picture is taken once it is in.
  UI_State *ui = UI_StateGet();
  app.FramesUntil([&] { return ui->tooltip.shown && ui->tooltip.fade >= 1; });
  EXPECT_TRUE(ui->tooltip.shown);
  // The frame at rest, the tooltip and the markers in.
  ASSERT_TRUE(app.FramesUntilSettled());
  EXPECT_EQ(app_state->palette->highlighted, 1);
  ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window), "palette_markers.rgbz");

  // Off the strip, over the image: the table stays, the markers go.
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  const f32 *c = view->canvas_rect;
  MoveTo(driver, Centre(Rect2F32{c[0], c[1], c[2], c[3]}));
  InputDelivered(driver);
  app.FramesUntil([] { return !app_state->palette->markers_shown; });
  EXPECT_FALSE(app_state->palette->markers_shown);
  EXPECT_EQ(app_state->palette->highlighted, -1);
  EXPECT_GE(app_state->palette->marker_count, 2u);

  // A right click on the strip opens the palette menu.
  MoveTo(driver, Centre(Swatch(0)->rect));
  app.FrameWithInput(driver);
  FakeButton(driver, 3, 1);
  FakeButton(driver, 3, 0);
  App_MenuKeysInit();
  InputDelivered(driver);
  app.FramesUntil([] { return UI_CtxMenuIsOpen(app_menu_keys.palette) != 0; });
  EXPECT_TRUE(UI_CtxMenuIsOpen(app_menu_keys.palette));
  // Later tests' windows open where this one was: the pointer leaves the strip's place.
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
}

TEST(AppPaletteWindow, ASpriteIsScoredAsPixelArtBeforeRoutingAndShownWithHardPixels) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_GT(OpenUntilPalette(app, "sprite_16x16.png"), 0u);
  EXPECT_EQ(app_state->document->pixel_art_score, 1.0f);
  ASSERT_GE(app_state->view->view_count, 1u);
  for (u32 i = 0; i < app_state->view->view_count; i += 1) EXPECT_EQ(app_state->view->views[i].state.smooth, 0u) << i;
  // And once the views have come to rest.
  ASSERT_TRUE(app.FramesUntilSettled());
  for (u32 i = 0; i < app_state->view->view_count; i += 1) EXPECT_EQ(app_state->view->views[i].state.smooth, 0u) << i;
}

// An image decoded on its own arena gives that arena up once the palette has its small copy;
// the Exif record the fields show outlives it.
TEST(AppPaletteWindow, TheExifRecordOutlivesTheReleasedPixels) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  std::string bytes = app_open_support::ReadBytes(ORLET_FIXTURES_DIR "/exif/camera_ii.png");
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(App_OpenBytesNow(app.arena(), Str8Lit("camera.png"), Str8Make(bytes.data(), bytes.size())));
  app.FramesUntil([] { return app_state->palette->marker_count > 0 && !app_state->document->decoded_arena; });
  ASSERT_GT(app_state->palette->marker_count, 0u);
  EXPECT_EQ(app_state->document->decoded_arena, nullptr);
  EXPECT_EQ(app_state->document->decoded_pixels, nullptr);
  ASSERT_NE(app_state->document->metadata, nullptr);
  EXPECT_EQ(std::string((const char *)app_state->document->metadata->make.str, app_state->document->metadata->make.size), "Canon");
  EXPECT_EQ(std::string((const char *)app_state->document->metadata->model.str, app_state->document->metadata->model.size), "EOS 5D Mark IV");
}

// Snap to palette over the palette the driver installed: the viewport draws the palette view,
// whose every pixel is one of the palette's colours, made once for that palette; off again it
// draws the image; a new palette makes it once more.
TEST(AppPaletteWindow, SnapToPaletteShowsTheImageInThePaletteColoursMadeOncePerPalette) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_GT(OpenUntilPalette(app, "photo.png"), 0u) << "no palette";
  app.FramesUntil([] { return !App_PaletteWantsFrame(); });
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  ASSERT_EQ(view->state.texture, app_state->document->image_texture);
  view->snap_to_palette = 1;
  // Made beside the frames and installed the frame after the GPU finished it.
  app.FramesUntil([] { return app_state->palette->palette_view_texture != 0; });
  app.Frame();
  GPU_Texture made = app_state->palette->palette_view_texture;
  ASSERT_NE(made, 0u);
  u64 key = app_state->palette->palette_view_key;
  EXPECT_EQ(key, App_PaletteViewKey());
  EXPECT_EQ(view->state.texture, made);
  // Nothing left in flight: a view made again would be pending or installed by then.
  ASSERT_TRUE(app.FramesUntilSettled());
  EXPECT_EQ(app_state->palette->palette_view_texture, made) << "the same palette is not made again";

  i32 w = app_state->document->image_width, h = app_state->document->image_height;
  std::vector<u8> pixels((size_t)w * h * 4);
  ASSERT_TRUE(GPU_VK_TextureReadback(made, GPU_Rect{0, 0, w, h}, pixels.data()));
  std::vector<u32> palette;
  for (u64 i = 0; i < app_state->palette->marker_count; i += 1) {
    Vec4F32 c = app_state->palette->marker_colors[i];
    f32 srgb[3];
    SrgbFromLinearRgb(srgb, &c.x);
    u32 r = (u32)(srgb[0] * 255 + 0.5f), g = (u32)(srgb[1] * 255 + 0.5f), b = (u32)(srgb[2] * 255 + 0.5f);
    palette.push_back(r | g << 8 | b << 16);
  }
  size_t outside = 0;
  for (size_t p = 0; p < (size_t)w * h; p += 1) {
    b32 found = 0;
    for (u32 c : palette) {
      found |= abs((int)pixels[4 * p] - (int)(c & 255)) <= 1 && abs((int)pixels[4 * p + 1] - (int)(c >> 8 & 255)) <= 1 &&
               abs((int)pixels[4 * p + 2] - (int)(c >> 16 & 255)) <= 1;
    }
    outside += !found;
  }
  EXPECT_EQ(outside, 0u);

  view->snap_to_palette = 0;
  app.Frame();
  EXPECT_EQ(view->state.texture, app_state->document->image_texture);

  // A changed palette: made again once, under its new key.
  view->snap_to_palette = 1;
  app_state->palette->marker_colors[0] = Vec4F32{1, 0, 1, 1};
  app.FramesUntil([&] { return app_state->palette->palette_view_key != key; });
  app.Frame();
  u64 new_key = app_state->palette->palette_view_key;
  EXPECT_NE(new_key, key);
  GPU_Texture remade = app_state->palette->palette_view_texture;
  ASSERT_TRUE(app.FramesUntilSettled());
  EXPECT_EQ(app_state->palette->palette_view_key, new_key);
  EXPECT_EQ(app_state->palette->palette_view_texture, remade);
  EXPECT_EQ(view->state.texture, remade);
}

static std::atomic<u32> workers_started{0};
static void CountWorker(void) { workers_started += 1; }

static f32 Reddest() {
  f32 worst = -1;
  for (u64 i = 0; i < app_state->palette->marker_count; i += 1) {
    worst = Max(worst, app_state->palette->marker_colors[i].x - app_state->palette->marker_colors[i].z);
  }
  return worst;
}

// Opens the 1280 x 1000 GIF at 25 frames a second (a warm frame, then a cool one) and runs frames
// until its palette is installed; the microseconds that took, 0 for never.
static u64 OpenAnimationUntilPalette(AppUnderTest &app) {
  u64 start = OS_NowMicroseconds();
  App_OpenPath(Str8Lit(ORLET_FIXTURES_DIR "/app/anim_1280x1000.gif"));
  while (OS_NowMicroseconds() - start < 60000000) {
    app.Frame();
    if (app_state->document->has_image && !app_state->document->open_pending && app_state->palette->marker_count > 0 &&
        app_state->palette->palette_done_for == app_state->palette->palette_source_serial) {
      return OS_NowMicroseconds() - start;
    }
  }
  return 0;
}

// A large animation shows its palette while it plays: made once, by one worker, from its first
// frame, with the image's statistics.
TEST(AppPaletteWindow, ALargeAnimationsPaletteShowsWhileItPlaysMadeOnceByOneWorker) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  workers_started = 0;
  app_palette_job_before_read = CountWorker;
  u64 took = OpenAnimationUntilPalette(app);
  ASSERT_GT(took, 0u) << "no palette";
  printf("palette of the 1280 x 1000 animation after %.2f s\n", (f64)took / 1e6);
  RecordProperty("palette_ms", (int)(took / 1000));
  EXPECT_TRUE(app_state->document->playing);
  u64 generation = app_state->palette->palette_generation;
  // Playback goes on through both frames, a few times over.
  u32 changes = 0;
  u64 frame = app_state->document->current_frame;
  u64 end = OS_NowMicroseconds() + 60000000;
  while (changes < 6 && OS_NowMicroseconds() < end) {
    app.Frame();
    if (app_state->document->current_frame != frame) changes += 1, frame = app_state->document->current_frame;
  }
  EXPECT_EQ(changes, 6u);
  EXPECT_EQ(app_state->palette->palette_generation, generation) << "made once";
  EXPECT_EQ(workers_started.load(), 1u);
  EXPECT_FALSE(App_PaletteWorkerRuns());
  EXPECT_GT(Reddest(), 0.3f) << "the first frame's colours";
  EXPECT_GT(app_state->palette->palette_stats.meanL, 0.5f);
  EXPECT_GT(app_state->palette->palette_stats.meanChroma, 0.05f);
  EXPECT_FALSE(UI_BoxIsNil(Swatch(0))) << "the strip shows the palette";
  app_palette_job_before_read = 0;
}

// Snap to palette on an animation: the view of the frame shown replaces the image; while the
// next frame's view is made the last one stays, so snapped and raw frames never show in turn.
TEST(AppPaletteWindow, SnapToPaletteOnAnAnimationKeepsTheLastViewUntilTheNextIsMade) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_GT(OpenAnimationUntilPalette(app), 0u) << "no palette";
  app_state->document->playing = 0;
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  view->snap_to_palette = 1;
  // The view is made a band a frame, the bands as small as a loaded machine's frames need: the
  // limit only ends a test that would otherwise hang.
  auto made_for_shown = [] {
    return app_state->palette->palette_view_texture && !app_state->palette->palette_view_pending &&
           app_state->palette->palette_view_frame == app_state->document->current_frame;
  };
  app.FramesUntil(made_for_shown, 120000);
  ASSERT_TRUE(made_for_shown());
  app.Frame();
  EXPECT_EQ(view->state.texture, app_state->palette->palette_view_texture);

  // The next frame, as playback shows it.
  u64 next = 1 - app_state->document->current_frame;
  App_ShowFrame(next, 0);
  app.Frame();
  EXPECT_NE(app_state->palette->palette_view_frame, next);
  EXPECT_EQ(view->state.texture, app_state->palette->palette_view_texture) << "the view of the frame before stays";
  EXPECT_NE(view->state.texture, app_state->document->image_texture) << "never the raw frame in between";
  app.FramesUntil(made_for_shown, 120000);
  ASSERT_TRUE(made_for_shown());
  app.Frame();
  EXPECT_EQ(view->state.texture, app_state->palette->palette_view_texture);
}

}  // namespace app_palette_window_test
