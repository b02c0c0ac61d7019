// The window keeps presenting frames while work runs beside it: the frame-gap probe itself, and
// the file dialog standing open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "app_frame_gap_probe.h"
#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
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
  ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->chrome->window_shown != 0; }));
  probe.FramesFor(300000);
  probe.Reset();
  probe.Frame();
  EXPECT_EQ(probe.presented, 1u);
  usleep(400000);
  probe.Frame();
  EXPECT_EQ(probe.presented, 2u);
  EXPECT_GE(probe.longest_gap_us, 400000u);
}

// A stand-in zenity first on PATH that answers after 4 s: while it stands open the frames go on
// being presented, and then the chosen file opens.
TEST(AppFrameGap, FramesGoOnWhileTheOpenDialogStandsOpen) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  TestTempFolder bin;
  std::string image = app_open_support::FixturePath("one.png");
  {
    std::ofstream tool(bin.Join("zenity"));
    tool << "#!/bin/sh\nsleep 4\necho '" << image << "'\n";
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
    ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->chrome->window_shown != 0; }));
    App_OpenRecordReset();
    probe.Reset();
    App_ShowOpenDialog();
    EXPECT_TRUE(OS_FileDialogIsOpen());
    ASSERT_TRUE(probe.FramesUntil(20000000, [] { return !OS_FileDialogIsOpen(); }));
    RecordProperty("presented", std::to_string(probe.presented));
    RecordProperty("longest_gap_us", std::to_string(probe.longest_gap_us));
    // Four seconds of dialog: frames all along, none held for half of it.
    EXPECT_GT(probe.presented, 10u);
    EXPECT_LT(probe.longest_gap_us, 2000000u);
    ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
    EXPECT_EQ(std::string((const char *)App_OpenRecordGet()->paths[0].str, App_OpenRecordGet()->paths[0].size), image);
    EXPECT_TRUE(probe.FramesUntil(20000000, [] { return app_state->document->has_image != 0; }));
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
    ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->chrome->window_shown != 0; }));
    App_OpenPath(Str8C(image.c_str()));
    ASSERT_TRUE(probe.FramesUntil(60000000, [] {
      return app_state->document->has_image && !app_state->document->open_pending && !app_state->document->decode_in_flight && app_state->palette->marker_count > 0 &&
             !App_PaletteWantsFrame();
    }));
    ASSERT_EQ(app_state->document->image_width, 4000);
    ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
    ASSERT_NE(view, nullptr);
    view->snap_to_palette = 1;
    probe.Reset();
    // The bands as their frames submit them (a frame submits one at most).
    std::vector<GPU_ColorLookupParams> bands;
    ASSERT_TRUE(probe.FramesUntil(60000000, [&bands] {
      GPU_ColorLookupParams sent = {};
      GPU_VK_LastColorLookupParams(&sent);
      if (app_state->palette->palette_view_band_count > bands.size()) bands.push_back(sent);
      return app_state->palette->palette_view_texture != 0;
    }));
    // Several bands, a frame presented between any two of them.
    EXPECT_GT(app_state->palette->palette_view_band_count, 1u);
    EXPECT_GE(probe.presented, app_state->palette->palette_view_band_count);
    // The first frame queues the smallest band (a 64th of the rows, rounded up to a multiple of
    // 8), and no band is more than twice the one before.
    ASSERT_EQ(bands.size(), app_state->palette->palette_view_band_count);
    EXPECT_EQ(bands[0].first_row, 0u);
    EXPECT_EQ(bands[0].row_count, 48u);
    for (size_t i = 1; i < bands.size(); i += 1) {
      EXPECT_EQ(bands[i].first_row, bands[i - 1].first_row + bands[i - 1].row_count) << "band " << i;
      EXPECT_LE(bands[i].row_count, 2 * bands[i - 1].row_count) << "band " << i;
    }
    EXPECT_EQ(app_state->palette->palette_view_key, App_PaletteViewKey());
    // The view shows it from the frame that takes it up.
    probe.FramesUntil(30000000, [view] { return view->state.texture == app_state->palette->palette_view_texture; });
    EXPECT_EQ(view->state.texture, app_state->palette->palette_view_texture);
  }
  AC_Shutdown();
}

// A large image's palette is worked out beside the frames: while its worker is held the frames
// go on with the image shown and no palette; a second image opened meanwhile gives the first
// run up, and the palette that arrives is the second image's, the one the frame's own run makes.
std::atomic<bool> palette_gate_open{true};

void PaletteGate(void) {
  while (!palette_gate_open.load()) usleep(1000);
}

TEST(AppFrameGap, FramesGoOnWhileALargeImagesPaletteIsWorkedOut) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  TestTempFolder folder;
  std::string photo = folder.Join("photo.ppm"), bands = folder.Join("bands.ppm");
  ASSERT_TRUE(app_test::WriteLargePhotoPpm(photo, 4000, 3000));
  {
    // Three bands of flat colour, nothing like the photo.
    const u32 w = 1600, h = 1200;
    const u8 colours[3][3] = {{200, 30, 40}, {30, 160, 60}, {240, 220, 200}};
    std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<u8> px((size_t)w * h * 3);
    for (u32 y = 0; y < h; y += 1) {
      for (u32 x = 0; x < w; x += 1) memcpy(&px[3 * ((size_t)y * w + x)], colours[x * 3 / w], 3);
    }
    std::ofstream out(bands, std::ios::binary);
    out << header;
    out.write((const char *)px.data(), (std::streamsize)px.size());
  }
  AC_Init();
  app_palette_job_before_read = PaletteGate;
  {
    app_test::AppUnderTest app;
    if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
    app_test::FrameGapProbe probe;
    ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->chrome->window_shown != 0; }));
    auto shown = [] { return app_state->document->has_image && !App_IsBusy() && app_state->document->displayed_pixels != 0; };

    palette_gate_open = false;
    App_OpenPath(Str8C(photo.c_str()));
    ASSERT_TRUE(probe.FramesUntil(60000000, shown));
    ASSERT_EQ(app_state->document->image_width, 4000);
    probe.Reset();
    for (u32 i = 0; i < 10; i += 1) probe.Frame();
    EXPECT_EQ(probe.presented, 10u) << "frames go on while the palette is worked out";
    EXPECT_EQ(app_state->palette->marker_count, 0u) << "no palette yet";
    EXPECT_FALSE(App_PaletteWantsFrame()) << "the worker's end wakes the loop, no frames are asked for meanwhile";

    App_OpenPath(Str8C(bands.c_str()));
    ASSERT_TRUE(probe.FramesUntil(60000000, shown));
    ASSERT_EQ(app_state->document->image_width, 1600);
    // What the frame's own run on these pixels makes (the lanes sharing it).
    u8 *pixels = 0;
    i32 size[2] = {};
    ASSERT_TRUE(App_DisplayedPixels(&pixels, size));
    Arena *arena = ArenaAllocDefault();
    AppPaletteWork expected = {};
    App_PaletteWork(arena, pixels, size[0], size[1], App_PaletteRunOptionsNow(size[0], size[1]), 0, &expected, 0);
    ASSERT_TRUE(expected.ok);
    ASSERT_GE(expected.result.count, 2u);
    EXPECT_EQ(app_state->palette->marker_count, 0u);
    palette_gate_open = true;
    ASSERT_TRUE(probe.FramesUntil(60000000, [] {
      return app_state->palette->marker_count > 0 && app_state->palette->palette_done_for == app_state->palette->palette_source_serial;
    }));
    EXPECT_EQ(app_state->document->image_width, 1600);
    ASSERT_EQ(app_state->palette->marker_count, Min(expected.result.count, (u64)APP_PALETTE_MAX));
    for (u64 i = 0; i < app_state->palette->marker_count; i += 1) {
      const PaletteEntry *e = &expected.result.entries[i];
      Vec4F32 want = LinearFromSrgbColor(Vec4F32{e->r, e->g, e->b, e->a});
      EXPECT_EQ(memcmp(&want, &app_state->palette->marker_colors[i], sizeof(want)), 0) << "colour " << i;
    }
    EXPECT_EQ(app_state->palette->palette_stats.meanL, expected.result.stats.meanL);
    ArenaRelease(arena);
  }
  palette_gate_open = true;
  app_palette_job_before_read = 0;
  AC_Shutdown();
}

}  // namespace app_frame_gap_test
