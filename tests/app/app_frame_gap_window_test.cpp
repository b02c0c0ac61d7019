// The window keeps presenting frames while work runs beside it: the frame-gap probe itself, and
// the file dialog standing open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app_frame_gap_probe.h"
#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/app_palette_view.h"
#include "apps/orlet/palette/palette_driver.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/gpu_compute.h"
#include "tw_os/os_dialog.h"

namespace app_frame_gap_test {

// The probe counts what happens between two frames as part of the gap.
TEST(AppFrameGap, ProbeSeesAStallBetweenFrames) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
  app_test::FrameGapProbe probe;
  ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->window_shown != 0; }));
  probe.FramesFor(300000);
  probe.Reset();
  probe.Frame();
  EXPECT_EQ(probe.presented, 1u);
  usleep(400000);
  probe.Frame();
  EXPECT_EQ(probe.presented, 2u);
  EXPECT_GE(probe.longest_gap_us, 400000u);
}

// A stand-in zenity first on PATH that answers after 2 s: while it stands open the frames go on
// being presented, and then the chosen file opens.
TEST(AppFrameGap, FramesGoOnWhileTheOpenDialogStandsOpen) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  TestTempFolder bin;
  std::string image = app_open_support::FixturePath("one.png");
  {
    std::ofstream tool(bin.Join("zenity"));
    tool << "#!/bin/sh\nsleep 2\necho '" << image << "'\n";
  }
  chmod(bin.Join("zenity").c_str(), 0755);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.Path() + ":" + old_path).c_str(), 1);
  const char *bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string old_bus = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no portal: zenity answers
  AC_Init();
  {
    app_test::AppUnderTest app;
    if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
    app_test::FrameGapProbe probe;
    ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->window_shown != 0; }));
    App_OpenRecordReset();
    probe.Reset();
    App_ShowOpenDialog();
    EXPECT_TRUE(OS_FileDialogIsOpen());
    ASSERT_TRUE(probe.FramesUntil(20000000, [] { return !OS_FileDialogIsOpen(); }));
    // Two seconds of dialog: frames all along, none held for half of it.
    EXPECT_GT(probe.presented, 10u);
    EXPECT_LT(probe.longest_gap_us, 1000000u);
    ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
    EXPECT_EQ(std::string((const char *)App_OpenRecordGet()->paths[0].str, App_OpenRecordGet()->paths[0].size), image);
    EXPECT_TRUE(probe.FramesUntil(20000000, [] { return app_state->has_image != 0; }));
  }
  AC_Shutdown();
  setenv("PATH", old_path.c_str(), 1);
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
}

// Snap to palette on a 12 MP image: the view is made beside the frames, band by band, and
// shows once made.
TEST(AppFrameGap, FramesGoOnWhileALargePaletteViewIsMade) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  TestTempFolder folder;
  std::string image = folder.Join("large.ppm");
  ASSERT_TRUE(app_test::WriteLargePhotoPpm(image, 4000, 3000));
  AC_Init();
  {
    app_test::AppUnderTest app;
    if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
    app_test::FrameGapProbe probe;
    ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->window_shown != 0; }));
    App_OpenPath(Str8C(image.c_str()));
    ASSERT_TRUE(probe.FramesUntil(60000000, [] {
      return app_state->has_image && !app_state->open_pending && !app_state->decode_in_flight && app_state->marker_count > 0 &&
             !App_PaletteWantsFrame();
    }));
    ASSERT_EQ(app_state->image_width, 4000);
    ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
    ASSERT_NE(view, nullptr);
    view->snap_to_palette = 1;
    probe.Reset();
    // The bands as their frames submit them (a frame submits one at most).
    std::vector<GPU_ColorLookupParams> bands;
    ASSERT_TRUE(probe.FramesUntil(60000000, [&bands] {
      GPU_ColorLookupParams sent = {};
      GPU_VK_LastColorLookupParams(&sent);
      if (app_state->palette_view_band_count > bands.size()) bands.push_back(sent);
      return app_state->palette_view_texture != 0;
    }));
    // Several bands, a frame presented between any two of them.
    EXPECT_GT(app_state->palette_view_band_count, 1u);
    EXPECT_GE(probe.presented, app_state->palette_view_band_count);
    // The first frame queues the smallest band (a 64th of the rows, rounded up to a multiple of
    // 8), and no band is more than twice the one before.
    ASSERT_EQ(bands.size(), app_state->palette_view_band_count);
    EXPECT_EQ(bands[0].first_row, 0u);
    EXPECT_EQ(bands[0].row_count, 48u);
    for (size_t i = 1; i < bands.size(); i += 1) {
      EXPECT_EQ(bands[i].first_row, bands[i - 1].first_row + bands[i - 1].row_count) << "band " << i;
      EXPECT_LE(bands[i].row_count, 2 * bands[i - 1].row_count) << "band " << i;
    }
    EXPECT_EQ(app_state->palette_view_key, App_PaletteViewKey());
    probe.FramesFor(300000);
    EXPECT_EQ(view->state.texture, app_state->palette_view_texture);
  }
  AC_Shutdown();
}

}  // namespace app_frame_gap_test
