// The palette on a real window (lavapipe on Xvfb): an opened photo's strip within a few frames,
// the markers while the pointer rests on a swatch and none once it leaves or a modal covers the
// strip, the strip's menu, a sprite scored as pixel art before it is routed, drawn with hard
// pixels, and snap to palette and the player on the same animation as a GIF and as a WebP.
#include <gtest/gtest.h>
#include <math.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/chrome/dialogs.h"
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
#include "tw_color/color_spaces.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_bitmap_view.h"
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

// Later tests' windows open where this one was: the pointer leaves the strip's place for the
// screen's far corner.
static void PointerLeavesTheStrip(xcb_connection_t *driver) {
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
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
  PointerLeavesTheStrip(driver);
}

// A modal takes the pointer from everything behind it: with Options open, the pointer on the
// dimmed strip beside the dialog shows no markers, over a still picture (which stays as it was
// with the pointer away) and over a playing animation, frame change after frame change.
TEST(AppPaletteWindow, TheStripUnderAModalShowsNoMarkers) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  app_test::BareViewports(app_state->workspaces->workspace);
  xcb_connection_t *driver = DriverConnect();
  ASSERT_NE(driver, nullptr);
  UI_State *ui = UI_StateGet();
  struct Case {
    const char *name;
    bool plays;
  } cases[] = {{"photo.png", false}, {"playing_160x96.webp", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MoveTo(driver, Vec2F32{300, 300});
    InputDelivered(driver);
    ASSERT_GT(OpenUntilPalette(app, c.name), 0u) << "no palette";
    app.FramesUntil([] { return !App_PaletteWantsFrame(); });
    ASSERT_GE(app_state->palette->marker_count, 2u);
    ASSERT_EQ(app_state->document->playing != 0, c.plays);

    UI_ModalOpenFrom(App_OptionsModalKey(), Rect2F32{});
    auto modal_in = [&] { return ui->modal_active && ui->modal.fade >= 1; };
    ASSERT_TRUE(c.plays ? app.FramesUntil(modal_in) : app.FramesUntilSettled(modal_in));
    Rect2F32 dialog = ui->modal.content->rect;
    // A swatch beside the dialog, not under it.
    UI_Box *beside = &UI_NilBox;
    for (u32 i = 0; i < app_state->palette->marker_count && UI_BoxIsNil(beside); i += 1) {
      UI_Box *swatch = Swatch(i);
      Vec2F32 at = Centre(swatch->rect);
      b32 under = at.x >= dialog.x0 && at.x < dialog.x1 && at.y >= dialog.y0 && at.y < dialog.y1;
      if (!UI_BoxIsNil(swatch) && !under) beside = swatch;
    }
    ASSERT_FALSE(UI_BoxIsNil(beside)) << "every swatch lies under the dialog";
    std::vector<u8> away;
    app_test::PictureRepeats(app.arena(), away);
    ASSERT_FALSE(away.empty());

    Vec2F32 at = Centre(beside->rect);
    MoveTo(driver, at);
    InputDelivered(driver);
    ASSERT_TRUE(app.FramesUntil([&] { return fabsf(ui->mouse.x - at.x) < 1 && fabsf(ui->mouse.y - at.y) < 1; }))
        << "the pointer never reached the strip";
    EXPECT_FALSE(app_state->palette->markers_shown);
    EXPECT_EQ(app_state->palette->highlighted, -1);
    if (c.plays) {
      u32 changes = 0;
      u64 last = app_state->document->current_frame;
      EXPECT_TRUE(app.FramesUntil([&] {
        EXPECT_FALSE(app_state->palette->markers_shown) << "after " << changes << " frame changes";
        if (app_state->document->current_frame != last) changes += 1, last = app_state->document->current_frame;
        return changes >= 3 || app_state->palette->markers_shown;
      }));
    } else {
      ASSERT_TRUE(app.FramesUntilSettled());
      EXPECT_FALSE(app_state->palette->markers_shown);
      std::vector<u8> over = away;
      EXPECT_TRUE(app_test::PictureRepeats(app.arena(), over)) << "the pointer on the strip changed the picture";
    }
    EXPECT_TRUE(ui->modal_active);

    // Closed, the strip has the pointer again.
    ui->modal.requested = 0;
    EXPECT_TRUE(app.FramesUntil([] { return app_state->palette->markers_shown != 0; }));
  }
  PointerLeavesTheStrip(driver);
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
  // Playback goes on through both frames, a few times over; at a tenth of the speed, so that a
  // loaded machine's slow frames do not step over a frame and back between two looks.
  app_state->document->playback_speed = 0.1f;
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

// Snap to palette on a playing animation, driven through the window: every frame the window
// presents while the box is ticked shows the frame the counter names, in its palette colours; a
// pause and a step show the new frame snapped in the frame that shows it. The same frames play as
// a GIF and as an animated WebP, each with the player's toolbar and keys.
namespace app_snap_window {

// The fixtures' frames: a gradient of some 250 colours with a black bar over the frame's tenth
// of the width (tests/fixtures/app/make_playing_gif.sh).
const i32 kFrames = 10;
const char *const kView = "###ImageView_viewport";

// What one presented frame shows in the image's rectangle.
struct Shown {
  bool read = false;
  f64 in_palette = 0;  // share of the pixels within 3 levels of a palette colour
  i32 bar = -1;        // the darkest tenth of the width: the frame the picture is of
  u64 counter = 0;     // the frame the counter names
};

std::string Describe(const Shown &s) {
  char text[128];
  snprintf(text, sizeof(text), "in palette %.2f, picture of frame %d, counter at frame %llu", s.in_palette, s.bar,
           (unsigned long long)s.counter);
  return text;
}

bool Snapped(const Shown &s) { return s.read && s.in_palette >= 0.9 && s.bar == (i32)s.counter; }

// The box whose key string ends in suffix, in the window's tree or an open menu's.
UI_Box *BoxEndingIn(const std::string &suffix) {
  UI_State *ui = UI_StateGet();
  for (UI_Box *root : {ui->root, ui->ctx_menu_root, ui->modal_root}) {
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      std::string s((const char *)b->string.str, b->string.size);
      if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) return b;
    }
  }
  return &UI_NilBox;
}

class AppSnapWindow : public ::testing::TestWithParam<const char *> {
 protected:
  DisplayLock display_lock;
  struct CacheScope {
    CacheScope() { AC_Init(); }
    ~CacheScope() { AC_Shutdown(); }
  } cache;
  AppUnderTest app;
  xcb_connection_t *driver = 0;
  ImageView *view = 0;

  void SetUp() override {
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    ASSERT_TRUE(app.FramesUntilMapped());
    driver = DriverConnect();
    ASSERT_NE(driver, nullptr);
    // The keyboard's focus, given with the pointer outside the window (inside it, the focus the
    // window had by the pointer changes nothing the window is told of).
    Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
    if (rect.x0 >= 1 && rect.y0 >= 1) {
      FakeMotion(driver, 0, 0);
    } else {
      FakeMotion(driver, (i32)rect.x1 + 1, (i32)rect.y1 + 1);
    }
    ASSERT_TRUE(app.FramesUntil([&] {
      xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)app_state->chrome->window->native_window,
                          XCB_CURRENT_TIME);
      InputDelivered(driver);
      return OS_WindowIsActive(app_state->chrome->window) != 0;
    }));
    App_OpenPath(Str8C((std::string(ORLET_FIXTURES_DIR "/app/") + GetParam()).c_str()));
    ASSERT_TRUE(app.FramesUntil([] {
      return app_state->document->has_image && !App_IsBusy() && app_state->palette->marker_count > 0 &&
             app_state->palette->palette_opacity == app_state->palette->palette_target &&
             !UI_BoxIsNil(BoxEndingIn(std::string("layers_") + kView));
    })) << "the animation and its palette";
    ASSERT_EQ(app_state->document->frame_count, (u32)kFrames);
    ASSERT_TRUE(app_state->document->playing);
    view = ImageView_FindOrCreate(Str8C(kView));
    ASSERT_NE(view, nullptr);
  }
  // The last presented frame, read in the image's rectangle on screen.
  Shown Read() {
    Shown s;
    s.counter = app_state->document->current_frame;
    u64 mark = ArenaPos(app.arena());
    GPU_Pixels shot = GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window);
    i32 w = app_state->document->image_width, h = app_state->document->image_height;
    Rect2F32 canvas = {view->canvas_rect[0], view->canvas_rect[1], view->canvas_rect[2], view->canvas_rect[3]};
    Rect2F32 r = {};
    UI_BitmapScreenRect(&r, view->state.pan[0], view->state.pan[1], view->state.zoom, canvas, w, h);
    // Inside the edges, which the drawing may blend with the canvas.
    i32 x0 = (i32)ceilf(r.x0) + 2, y0 = (i32)ceilf(r.y0) + 2, x1 = (i32)floorf(r.x1) - 2, y1 = (i32)floorf(r.y1) - 2;
    if (shot.rgba && x0 >= 0 && y0 >= 0 && x1 <= shot.width && y1 <= shot.height && x1 - x0 >= kFrames && y1 > y0) {
      std::vector<std::array<i32, 3>> palette;
      for (u64 i = 0; i < app_state->palette->marker_count; i += 1) {
        Vec4F32 c = app_state->palette->marker_colors[i];
        f32 srgb[3];
        SrgbFromLinearRgb(srgb, &c.x);
        palette.push_back({(i32)(srgb[0] * 255 + 0.5f), (i32)(srgb[1] * 255 + 0.5f), (i32)(srgb[2] * 255 + 0.5f)});
      }
      u64 near = 0, count = 0;
      f64 luma[kFrames] = {};
      u64 luma_count[kFrames] = {};
      for (i32 y = y0; y < y1; y += 1) {
        for (i32 x = x0; x < x1; x += 1) {
          const u8 *p = shot.rgba + ((size_t)y * shot.width + x) * 4;
          bool found = false;
          for (const auto &c : palette) {
            found |= abs(p[0] - c[0]) <= 3 && abs(p[1] - c[1]) <= 3 && abs(p[2] - c[2]) <= 3;
          }
          near += found;
          count += 1;
          i32 tenth = (i32)((i64)(x - x0) * kFrames / (x1 - x0));
          luma[tenth] += 0.3 * p[0] + 0.6 * p[1] + 0.1 * p[2];
          luma_count[tenth] += 1;
        }
      }
      s.read = true;
      s.in_palette = (f64)near / (f64)count;
      f64 darkest = 1e30;
      for (i32 i = 0; i < kFrames; i += 1) {
        f64 mean = luma[i] / (f64)Max(luma_count[i], (u64)1);
        if (mean < darkest) darkest = mean, s.bar = i;
      }
    }
    ArenaPopTo(app.arena(), mark);
    return s;
  }

  void PointerTo(UI_Box *box) {
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    FakeMotion(driver, (i32)(w.x0 + (box->rect.x0 + box->rect.x1) / 2),
               (i32)(w.y0 + (box->rect.y0 + box->rect.y1) / 2));
  }
  // A click on the box, held over frames: the pointer rests on it first.
  void Click(const std::string &suffix) {
    ASSERT_TRUE(app.FramesUntil([&] {
      UI_Box *b = BoxEndingIn(suffix);
      if (UI_BoxIsNil(b)) return false;
      PointerTo(b);
      app.FrameWithInput(driver);
      b = BoxEndingIn(suffix);
      return !UI_BoxIsNil(b) && UI_StateGet()->hot_key == b->key;
    })) << suffix;
    FakeButton(driver, 1, 1);
    ASSERT_TRUE(app.FramesUntil([&] {
      InputDelivered(driver);
      return UI_StateGet()->active_key[0] != 0;
    }));
    FakeButton(driver, 1, 0);
    ASSERT_TRUE(app.FramesUntil([&] {
      InputDelivered(driver);
      return UI_StateGet()->active_key[0] == 0;
    }));
  }
  void Key(u32 keysym) {
    FakeKey(driver, KeycodeForKeysym(keysym), 1);
    FakeKey(driver, KeycodeForKeysym(keysym), 0);
  }
  // Snap to palette ticked in the viewport toolbar's Layers menu, the menu closed with Escape.
  void TurnSnapOn() {
    Click(std::string("layers_") + kView);
    Click(std::string("###oa_guide_snap_") + kView);
    ASSERT_TRUE(view->snap_to_palette);
    Key(0xff1b);
    ASSERT_TRUE(app.FramesUntil([&] {
      InputDelivered(driver);
      return !UI_CtxMenuIsOpenOrFading();
    }));
  }
};

// Turned on while the animation plays: every frame presented from then on shows the frame the
// counter names in its palette colours, frame change after frame change.
TEST_P(AppSnapWindow, TurnedOnWhilePlayingEveryFrameShowsSnappedInStepWithTheCounter) {
  // The picture is read right: a raw frame is mostly off the palette and shows its own bar.
  Shown raw = Read();
  ASSERT_TRUE(raw.read);
  EXPECT_LT(raw.in_palette, 0.5) << Describe(raw);
  EXPECT_EQ(raw.bar, (i32)raw.counter) << Describe(raw);

  TurnSnapOn();
  ASSERT_TRUE(app_state->document->playing);
  u32 changes = 0, frames = 0;
  u64 last = app_state->document->current_frame;
  bool all = app.FramesUntil(
      [&] {
        Shown s = Read();
        frames += 1;
        EXPECT_TRUE(Snapped(s)) << "presented frame " << frames << ": " << Describe(s);
        if (!Snapped(s)) return true;
        if (s.counter != last) changes += 1, last = s.counter;
        return changes >= 12;
      },
      60000);
  EXPECT_TRUE(all);
  EXPECT_GE(changes, 12u);
}

// Paused, and stepped either way with the arrow keys: the frame that shows the pause or the new
// frame shows it snapped, and so does the picture the program comes to rest on.
TEST_P(AppSnapWindow, APauseAndAStepShowTheNewFrameSnappedAtOnce) {
  TurnSnapOn();
  struct Case {
    const char *what;
    u32 keysym;
    std::function<bool(u64 before)> took;  // the key's change, seen after the frame
  } cases[] = {
      {"pause (Space)", 0x0020, [](u64) { return !app_state->document->playing; }},
      {"step on (Right)", 0xff53,
       [](u64 before) { return app_state->document->current_frame == (before + 1) % kFrames; }},
      {"step on again (Right)", 0xff53,
       [](u64 before) { return app_state->document->current_frame == (before + 1) % kFrames; }},
      {"step back (Left)", 0xff51,
       [](u64 before) { return app_state->document->current_frame == (before + kFrames - 1) % kFrames; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    u64 before = app_state->document->current_frame;
    Key(c.keysym);
    ASSERT_TRUE(app.FramesUntil([&] {
      InputDelivered(driver);
      return c.took(before);
    }));
    Shown s = Read();
    EXPECT_TRUE(Snapped(s)) << "the frame that shows it: " << Describe(s);
    ASSERT_TRUE(app.FramesUntilSettled());
    s = Read();
    EXPECT_TRUE(Snapped(s)) << "at rest: " << Describe(s);
  }
}

// The player takes the animation: its toolbar is on screen below the image, the presented
// frames move on with the counter, Space pauses and plays again and the arrows step.
TEST_P(AppSnapWindow, ThePlayerTakesItWithItsToolbarAndKeys) {
  UI_Box *toolbar = BoxEndingIn("##oa_anim_toolbar");
  ASSERT_FALSE(UI_BoxIsNil(toolbar)) << "no animation toolbar";
  Rect2F32 client = OS_WindowClientRect(app_state->chrome->window);
  EXPECT_GT(toolbar->rect.y1 - toolbar->rect.y0, 8.f);
  EXPECT_LE(toolbar->rect.y1, client.y1 - client.y0);
  EXPECT_FALSE(UI_BoxIsNil(BoxEndingIn("Pause###oa_anim_play")));
  // Frames move on by themselves, each presented picture the frame the counter names.
  auto advances = [&](u32 wanted) {
    u32 changes = 0;
    u64 last = app_state->document->current_frame;
    return app.FramesUntil(
        [&] {
          Shown s = Read();
          EXPECT_TRUE(s.read && s.bar == (i32)s.counter) << Describe(s);
          if (s.counter != last) changes += 1, last = s.counter;
          return changes >= wanted;
        },
        60000);
  };
  EXPECT_TRUE(advances(3));
  struct Case {
    const char *what;
    u32 keysym;
    std::function<bool(u64 before)> took;
  } cases[] = {
      {"pause (Space)", 0x0020, [](u64) { return !app_state->document->playing; }},
      {"step on (Right)", 0xff53,
       [](u64 before) { return app_state->document->current_frame == (before + 1) % kFrames; }},
      {"step back (Left)", 0xff51,
       [](u64 before) { return app_state->document->current_frame == (before + kFrames - 1) % kFrames; }},
      {"play (Space)", 0x0020, [](u64) { return app_state->document->playing != 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    u64 before = app_state->document->current_frame;
    Key(c.keysym);
    ASSERT_TRUE(app.FramesUntil([&] {
      InputDelivered(driver);
      return c.took(before);
    }));
    if (!app_state->document->playing) {
      ASSERT_TRUE(app.FramesUntilSettled());
      Shown s = Read();
      EXPECT_TRUE(s.read && s.bar == (i32)s.counter) << Describe(s);
      EXPECT_FALSE(UI_BoxIsNil(BoxEndingIn("Play###oa_anim_play")));
    }
  }
  EXPECT_TRUE(advances(2)) << "playing again";
}

INSTANTIATE_TEST_SUITE_P(Playing, AppSnapWindow, ::testing::Values("playing_160x96.gif", "playing_160x96.webp"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.index == 0 ? "Gif" : "WebP");
                         });

}  // namespace app_snap_window

}  // namespace app_palette_window_test
