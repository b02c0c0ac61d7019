// The frame's pacing: the frame-rate choice, the own frame cap, and the frame's icon set and
// colours.
#include <gtest/gtest.h>
#include <math.h>

#include "app_test_support.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_ui/ui_inc.h"

TEST(AppFramePacing, TargetFrameRateChoice) {
  struct Case {
    b32 light_chrome, ui_animating;
    f32 rate;
  };
  const Case cases[] = {
      {0, 0, 15},
      {0, 1, 30},
      {1, 0, 0},  // the window layer's default applies
      {1, 1, 30},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(App_TargetFrameRate(c.light_chrome, c.ui_animating), c.rate) << c.light_chrome << " " << c.ui_animating;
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
    u64 began = app_state->frame_clock.last_time_us;
    app.Frame();
    EXPECT_GE(app_state->frame_clock.last_time_us, App_FrameCapDeadline(began, refresh));
  }

  // The frame hands the program's own icon font to the UI and the draw layer.
  ASSERT_FALSE(FNT_KeyIsZero(app_state->icon_font));
  UI_State *ui = UI_StateGet();
  ASSERT_NE(ui, nullptr);
  EXPECT_TRUE(FNT_KeyMatch(ui->icons.font, app_state->icon_font));
  U128 draw_icon = DR_IconFontKeyBytes();
  EXPECT_EQ(draw_icon.u64s[0], app_state->icon_font.low);
  EXPECT_EQ(draw_icon.u64s[1], app_state->icon_font.high);

  // The invert passes lift from the theme's surface colour, and the frame counted its passes.
  UI_Theme *theme = ui->theme;
  ASSERT_NE(theme, nullptr);
  Vec4F32 surface = UI_ThemeColorFromPhrase(theme, Str8Lit("surface_0"));
  EXPECT_EQ(gpu_invert_params.surface[0], surface.x);
  EXPECT_EQ(gpu_invert_params.surface[2], surface.z);
  EXPECT_EQ(gpu_invert_params.lift[1], 1.45f);
  EXPECT_GT(app_state->pass_stats.pass_count, 0u);

  // The frame's border, one pixel of "window_border" around the client area, over the
  // background's clear.
  GPU_Pixels shot = GPU_WindowReadLastFrame(app.arena(), app_state->gpu_window);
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
