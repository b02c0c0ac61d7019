// The frame's pacing: the frame-rate choice, the own frame cap, the frames a settled window draws,
// the frame's icon set and colours, and the GPU switch the frame runs.
#include <gtest/gtest.h>
#include <math.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "app_open_support.h"
#include "app_loopback_http.h"
#include "app_test_support.h"
#include "apps/orlet/document/animation.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "lane_test_support.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_ui/widgets/ui_bitmap_view.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "apps/orlet/services/messages.h"
#include "tw_ui/ui_inc.h"

// The cache the decode goes through, ended after the application that pins its entries.
struct PacingCacheScope {
  PacingCacheScope() { AC_Init(); }
  ~PacingCacheScope() { AC_Shutdown(); }
};

// Frames until the opened image is shown and its open has ended (an animation also playing).
static bool FramesUntilOpenShown(app_test::AppUnderTest &app, bool animated) {
  return app.FramesUntil(
      [&] { return app_state->document->has_image && !App_IsBusy() && (!animated || App_AnimIsActive()); });
}

TEST(AppFramePacing, TargetFrameRateChoice) {
  struct Case {
    b32 light_chrome, ui_animating, editor_holds_frame;
    f32 rate;
  };
  const Case cases[] = {
      {0, 0, 0, 15},
      {0, 1, 0, 30},
      {1, 0, 0, 0},  // the window layer's default applies
      {1, 1, 0, 30},
      {1, 0, 1, 8},  // the editor holds its frame
      {1, 1, 1, 30},
      {0, 0, 1, 15},
      {0, 1, 1, 30},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(App_TargetFrameRate(c.light_chrome, c.ui_animating, c.editor_holds_frame), c.rate)
        << c.light_chrome << " " << c.ui_animating << " " << c.editor_holds_frame;
  }
}

TEST(AppFramePacing, CapDeadlineFollowsTheRefreshRateWithinItsRange) {
  struct Case {
    u64 last_tick_us;
    f32 refresh_hz;
    u64 deadline_us;
  };
  const Case cases[] = {
      {0, 60, 0},                  // no tick yet: no cap
      {1000000, 60, 1016667},      // rounded period
      {1000000, 144, 1006944},
      {1000000, 30, 1033333},
      {1000000, 240, 1004167},
      {1000000, 0, 1016667},       // unknown rate: 60
      {1000000, 29.9f, 1016667},   // outside 30..240: 60
      {1000000, 500, 1016667},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(App_FrameCapDeadline(c.last_tick_us, c.refresh_hz), c.deadline_us) << c.refresh_hz;
  }
}

TEST(AppFramePacing, RequestedFramesAreHeldToTheCapAndCarryTheIconSetAndColours) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
  ASSERT_FALSE(GPU_Vsync());
  app.Frame();
  app.Frame();
  // A frame asked for at once still ends no earlier than one refresh period after it began:
  // the next frame's tick comes after that deadline.
  f32 refresh = OS_RefreshRate();
  for (u32 i = 0; i < 5; i += 1) {
    u64 began = app_state->chrome->frame_clock.last_time_us;
    app.Frame();
    EXPECT_GE(app_state->chrome->frame_clock.last_time_us, App_FrameCapDeadline(began, refresh));
  }

  // The frame hands the program's own icon font to the UI and the draw layer.
  ASSERT_FALSE(FNT_KeyIsZero(app_state->chrome->icon_font));
  UI_State *ui = UI_StateGet();
  ASSERT_NE(ui, nullptr);
  EXPECT_TRUE(FNT_KeyMatch(ui->icons.font, app_state->chrome->icon_font));
  U128 draw_icon = DR_IconFontKeyBytes();
  EXPECT_EQ(draw_icon.u64s[0], app_state->chrome->icon_font.low);
  EXPECT_EQ(draw_icon.u64s[1], app_state->chrome->icon_font.high);

  // The invert passes lift from the theme's surface colour, and the frame counted its passes.
  UI_Theme *theme = ui->theme;
  ASSERT_NE(theme, nullptr);
  Vec4F32 surface = UI_ThemeColorFromPhrase(theme, Str8Lit("surface_0"));
  EXPECT_EQ(gpu_invert_params.surface[0], surface.x);
  EXPECT_EQ(gpu_invert_params.surface[2], surface.z);
  EXPECT_EQ(gpu_invert_params.lift[1], 1.45f);
  EXPECT_GT(app_state->chrome->pass_stats.pass_count, 0u);

  // The frame's border, one pixel of "window_border" around the client area, over the
  // background's clear.
  GPU_Pixels shot = GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window);
  ASSERT_NE(shot.rgba, nullptr);
  Vec4F32 border = UI_ThemeColorFromPhrase(theme, Str8Lit("window_border"));
  Vec4F32 background = UI_ThemeColorFromPhrase(theme, Str8Lit("background"));
  // Theme colours are linear; the window holds sRGB.
  auto near = [](const u8 *p, Vec4F32 c) {
    auto srgb = [](f32 v) { return (i32)(255 * (v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1 / 2.4f) - 0.055f) + 0.5f); };
    return abs(p[0] - srgb(c.x)) <= 2 && abs(p[1] - srgb(c.y)) <= 2 && abs(p[2] - srgb(c.z)) <= 2;
  };
  const i32 points[][2] = {{0, 400}, {shot.width - 1, 400}, {600, 0}, {600, shot.height - 1}};
  for (const auto &pt : points) {
    EXPECT_TRUE(near(shot.rgba + 4 * ((u64)pt[1] * shot.width + pt[0]), border)) << pt[0] << "," << pt[1];
  }
  // Inside, below the title bar, the content's background.
  EXPECT_TRUE(near(shot.rgba + 4 * ((u64)400 * shot.width + 20), background));
}

// Runs frames as the run loop runs them, asking for none, until `until_us` or until `done`
// holds after a frame; a thread wakes the loop at `until_us` and every 10 ms after it, so a loop
// that waits ends its wait there. Returns the frames begun before `until_us`.
template <class Done>
static u32 FramesUntil(u64 until_us, Done done) {
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop.load()) {
      u64 now = OS_NowMicroseconds();
      if (now < until_us) {
        usleep((useconds_t)Min(until_us - now, (u64)20000));
        continue;
      }
      OS_LNX_WakeWait();
      usleep(10000);
    }
  });
  u32 frames = 0;
  while (OS_NowMicroseconds() < until_us) {
    FNT_BeginFrame();
    App_Frame();
    frames += 1;
    if (done()) break;
  }
  stop = true;
  waker.join();
  return frames;
}
static u32 FramesUntil(u64 until_us) {
  return FramesUntil(until_us, [] { return false; });
}

// The start, an open or a pointer move settle: frames run while one is asked for at once or
// due within 5 s (a loaded machine draws slowly; the limit of 30 s only ends a test that would
// otherwise hang).
static void FramesUntilSettled(void) {
  FramesUntil(OS_NowMicroseconds() + 300000);
  AppRunLoop *loop = &app_lifecycle.run_loop;
  u64 horizon = OS_NowMicroseconds() + 5000000, limit = OS_NowMicroseconds() + 30000000;
  while ((loop->frame_requested || (loop->frame_due_us && loop->frame_due_us < horizon)) &&
         OS_NowMicroseconds() < limit) {
    FNT_BeginFrame();
    App_Frame();
  }
}

// A still image and a paused animation, the pointer resting over the image: once settled, two
// seconds bring only the frame of the wake that ends the span (and one it may ask for), never a
// steady stream.
TEST(AppFramePacing, ASettledStillImageOrPausedAnimationDrawsNoFrames) {
  xcb_connection_t *driver = wm_display::DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  struct Case {
    const char *name;
    std::string path;
    bool pause;
  } cases[] = {
      {"still", std::string(ORLET_FIXTURES_DIR) + "/app/picture_64x48.png", false},
      {"paused", std::string(ORLET_FIXTURES_DIR) + "/gif/im_anim.gif", true},
  };
  for (const Case &c : cases) {
    wm_display::DisplayLock display_lock;
    PacingCacheScope cache;
    app_test::AppUnderTest app;
    if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
    ASSERT_TRUE(app.FramesUntilMapped()) << c.name;
    App_OpenPath(Str8C(c.path.c_str()));
    ASSERT_TRUE(FramesUntilOpenShown(app, c.pause)) << c.name;
    if (c.pause) {
      ASSERT_TRUE(App_AnimIsActive()) << c.name;
      ASSERT_TRUE(app_state->document->playing) << c.name;
      app_state->document->playing = 0;
    }
    // The pointer rests over the middle of the image in the view drawn last.
    ImageView *view = 0;
    for (u32 i = 0; i < app_state->view->view_count; i += 1) {
      if (app_state->view->views[i].drawn_frame == (u32)app_state->frame_counter) view = &app_state->view->views[i];
    }
    ASSERT_NE(view, nullptr) << c.name;
    ImageViewState *vs = &view->state;
    Rect2F32 canvas = {view->canvas_rect[0], view->canvas_rect[1], view->canvas_rect[2], view->canvas_rect[3]}, image;
    UI_BitmapScreenRect(&image, vs->pan[0], vs->pan[1], vs->zoom, canvas, vs->image_size[0], vs->image_size[1]);
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    wm_display::FakeMotion(driver, (i32)(w.x0 + (image.x0 + image.x1) / 2), (i32)(w.y0 + (image.y0 + image.y1) / 2));
    wm_display::InputDelivered(driver);
    FramesUntilSettled();
    AppRunLoop *loop = &app_lifecycle.run_loop;
    EXPECT_FALSE(loop->frame_requested) << c.name;
    EXPECT_EQ(loop->frame_due_us, 0u) << c.name;
    ASSERT_TRUE(app_state->view->pointer_over_image) << c.name;
    u32 frames = FramesUntil(OS_NowMicroseconds() + 2000000);
    EXPECT_GE(frames, 1u) << c.name;
    EXPECT_LE(frames, 3u) << c.name;
  }
}

// The box of the frame's tree whose key string is exactly this.
static UI_Box *BoxByString(const char *string) {
  UI_Box *root = UI_StateGet()->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8Match(b->string, Str8C(string), 0)) return b;
  }
  return &UI_NilBox;
}

// A settled window draws only what changes, and redraws only those pixels: a posted status
// message draws no frame between its slides, and a slide redraws the message strip alone; a
// playing animation with the pointer resting over it (its cross lines and ruler readouts shown)
// redraws the image and the playback bar under the canvas, never the whole window.
TEST(AppFramePacing, MessagesAndAnimationUnderThePointerRedrawOnlyWhatChanges) {
  xcb_connection_t *driver = wm_display::DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  struct Rects {
    Rect2F32 strip, canvas, image;
  };
  struct Case {
    const char *name;
    std::string path;
    const char *message;
    bool pointer_over;
    u64 span_us;  // the strip shows each message for 3.5 s: 4.5 s hold one slide
    bool (*allowed)(const Rects &r, Rect2F32 damage);
  } cases[] = {
      {"message", std::string(ORLET_FIXTURES_DIR) + "/app/picture_64x48.png", "Image copied to the clipboard", false, 4500000,
       [](const Rects &r, Rect2F32 d) { return d.x0 >= r.strip.x0 - 2 && d.y0 >= r.strip.y0 - 2 && d.x1 <= r.strip.x1 + 2 && d.y1 <= r.strip.y1 + 2; }},
      {"animation under the pointer", std::string(ORLET_FIXTURES_DIR) + "/gif/im_anim.gif", 0, true, 1500000,
       [](const Rects &r, Rect2F32 d) {
         bool image = d.x0 >= r.image.x0 - 3 && d.y0 >= r.image.y0 - 3 && d.x1 <= r.image.x1 + 3 && d.y1 <= r.image.y1 + 3;
         return image || d.y0 >= r.canvas.y1;
       }},
  };
  for (const Case &c : cases) {
    wm_display::DisplayLock display_lock;
    PacingCacheScope cache;
    app_test::AppUnderTest app;
    if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
    ASSERT_TRUE(app.FramesUntilMapped()) << c.name;
    App_OpenPath(Str8C(c.path.c_str()));
    ASSERT_TRUE(FramesUntilOpenShown(app, false)) << c.name;
    if (c.message) App_SetStatusMessage(Str8C(c.message));
    FramesUntilSettled();
    ImageView *view = 0;
    for (u32 i = 0; i < app_state->view->view_count; i += 1) {
      if (app_state->view->views[i].drawn_frame == (u32)app_state->frame_counter) view = &app_state->view->views[i];
    }
    ASSERT_NE(view, nullptr) << c.name;
    Rects rects = {};
    ImageViewState *vs = &view->state;
    rects.canvas = Rect2F32{view->canvas_rect[0], view->canvas_rect[1], view->canvas_rect[2], view->canvas_rect[3]};
    UI_BitmapScreenRect(&rects.image, vs->pan[0], vs->pan[1], vs->zoom, rects.canvas, vs->image_size[0], vs->image_size[1]);
    // Over the middle of the image, or over the canvas beside it.
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    f32 x = c.pointer_over ? (rects.image.x0 + rects.image.x1) / 2 : (rects.canvas.x0 + rects.image.x0) / 2;
    wm_display::FakeMotion(driver, (i32)(w.x0 + x), (i32)(w.y0 + (rects.image.y0 + rects.image.y1) / 2));
    wm_display::InputDelivered(driver);
    FramesUntilSettled();
    ASSERT_EQ(app_state->view->hovered_pixel_valid, (b32)c.pointer_over) << c.name;
    UI_Box *strip = BoxByString("##ui_app_messages");
    ASSERT_FALSE(UI_BoxIsNil(strip)) << c.name;
    rects.strip = strip->rect;

    GPU_VK_Window *gw = GPU_VK_WindowFromHandle(app_state->chrome->gpu_window);
    UI_State *ui = UI_StateGet();
    u32 frames = 0, partial = 0, between_slides = 0, slides = 0, outside = 0;
    u32 partial_before = gw->partial_frames;
    FramesUntil(OS_NowMicroseconds() + c.span_us, [&] {
      frames += 1;
      b32 was_partial = gw->partial_frames != partial_before;
      partial_before = gw->partial_frames;
      partial += was_partial ? 1 : 0;
      if (ui->app_message_slide > 0) slides += 1;
      else between_slides += 1;
      for (u32 i = 0; was_partial && i < gw->damage_rect_count; i += 1) {
        GPU_Rect d = gw->damage_rects[i];
        if (!c.allowed(rects, Rect2F32{(f32)d.x0, (f32)d.y0, (f32)d.x1, (f32)d.y1})) outside += 1;
      }
      return false;
    });
    EXPECT_GE(frames, 3u) << c.name;
    EXPECT_EQ(partial, frames) << c.name << ": frames drawn in full";
    EXPECT_EQ(outside, 0u) << c.name << ": damage outside what changed";
    if (c.message) {
      EXPECT_GE(slides, 2u) << c.name;
      // The frame a slide is due in, the one that ends it and the wake that ends the span.
      EXPECT_LE(between_slides, 3u) << c.name;
    }
  }
}

// A w x h RGB PNG of a smooth pattern: small to send, slow enough to decode that its rows arrive
// over several frames.
static std::string PatternPng(u32 w, u32 h) {
  std::string raw;
  raw.reserve((size_t)(3 * w + 1) * h);
  for (u32 y = 0; y < h; y += 1) {
    raw.push_back(0);
    for (u32 x = 0; x < w; x += 1) {
      raw.push_back((char)(x * 255 / w));
      raw.push_back((char)(y * 255 / h));
      raw.push_back((char)((x + y) & 0xFF));
    }
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, 0);
  compress2((Bytef *)packed.data(), &packed_size, (const Bytef *)raw.data(), raw.size(), 6);
  packed.resize(packed_size);
  auto be32 = [](u32 v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; };
  auto chunk = [&](const char *type, const std::string &data) {
    std::string body = std::string(type, 4) + data;
    return be32((u32)data.size()) + body + be32((u32)crc32(0, (const Bytef *)body.data(), body.size()));
  };
  std::string header = be32(w) + be32(h) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// An open with nothing new for a span, its link's server holding the answer, draws a bounded few
// frames in it rather than one every refresh. Once the answer comes, the read's end and the rows
// as they arrive bring frames, at most one a refresh, while the lanes decode on their own; the
// image ends installed.
TEST(AppFramePacing, AnOpenDrawsFramesWhenItsBytesOrRowsArriveAndNoneWhileNothingArrives) {
  xcb_connection_t *driver = wm_display::DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  const u32 w = 3000, h = 2000;
  app_loopback_http::LoopbackHttp server({{"/pattern.png", PatternPng(w, h)}});
  ASSERT_NE(server.Port(), 0);
  wm_display::DisplayLock display_lock;
  // The cache the decode goes through and the lanes it runs on, ended after the application.
  struct LayersScope {
    LayersScope() {
      AC_Init();
      lane_test::StartLanes(2);
    }
    ~LayersScope() {
      Async_Shutdown();
      AC_Shutdown();
    }
  } layers;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
  ASSERT_TRUE(app.FramesUntilMapped());
  FramesUntilSettled();
  std::string link = app.Root().Join("pattern.url");
  app_open_support::WriteBytes(link, "[InternetShortcut]\r\nURL=" + server.Url("/pattern.png") + "\r\n");
  server.Hold(30000);
  App_OpenPath(Str8C(link.c_str()));
  // The open's first frame launches the read; the frames after it settle.
  app.Frame();
  FramesUntilSettled();
  u32 frames = FramesUntil(OS_NowMicroseconds() + 1500000);
  ASSERT_TRUE(App_IsBusy()) << app_open_support::Std(app_state->document->status_message);
  EXPECT_FALSE(app_state->document->has_image);
  EXPECT_LE(frames, 3u);

  server.Release();
  u32 partial_frames = 0;
  u64 began = OS_NowMicroseconds();
  frames = FramesUntil(began + 60000000, [&] {
    i32 rows = app_state->document->rows_uploaded;
    if (app_state->document->decode_in_flight && rows > 0 && rows < (i32)h) partial_frames += 1;
    return !App_IsBusy();
  });
  u64 took = OS_NowMicroseconds() - began;
  EXPECT_FALSE(App_IsBusy()) << app_open_support::Std(app_state->document->status_message);
  EXPECT_TRUE(app_state->document->has_image);
  EXPECT_EQ(app_open_support::Std(app_state->document->image_path), server.Url("/pattern.png"));
  EXPECT_EQ(app_state->document->image_width, (i32)w);
  EXPECT_EQ(app_state->document->image_height, (i32)h);
  EXPECT_GE(partial_frames, 1u) << "no frame showed the rows as they arrived";
  f32 refresh = OS_RefreshRate() >= 30 ? OS_RefreshRate() : 60;
  EXPECT_LE(frames, (u32)(refresh * (f32)took / 1e6f) + 2);
}

// A GPU switch asked of the frame runs there and says how it went in the status message.
TEST(AppFramePacing, AGpuSwitchRunsInTheFrameAndSaysItSwitched) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
  ASSERT_TRUE(app.FramesUntilMapped());
  app_state->document->gpu_switch_requested = 1;
  app.Frame();
  EXPECT_FALSE(app_state->document->gpu_switch_requested);
  EXPECT_TRUE(Str8Match(app_state->document->status_message, Str8Lit("GPU switched"), 0))
      << std::string((const char *)app_state->document->status_message.str, app_state->document->status_message.size);
  EXPECT_NE(app_state->chrome->gpu_window, 0u);
  app.Frame();
}
