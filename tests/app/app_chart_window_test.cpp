// Chart widgets on a real window (Xvfb, lavapipe): a workspace of rgb lines, hue bars, lightness
// bars, a hue x lightness grid and a palette chart over tests/fixtures/app/photo.png against a
// reference picture, and the lightness bars' heights read back from the screen against the numpy
// histogram of the same picture; the frames a pointer on a chart brings, and none while it rests.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_frames.h"
#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/chart_render.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tests/app/app_open_support.h"
#include "tests/app/app_reference_shot.h"
#include "tests/app/app_test_support.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/arena.h"
#include "tw_color/color_spaces.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace app_chart_window_test {
using namespace wm_display;

class AppChartWindow : public ::testing::Test {
 protected:
  xcb_connection_t *driver = 0;
  DisplayLock *lock = 0;
  Arena *arena = 0;
  TestTempFolder *root = 0;

  void SetUp() override {
    driver = DriverConnect();
    if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    lock = new DisplayLock;
    root = new TestTempFolder;
    setenv("TOLVAN_WORKBENCH_ROOT", root->Path().c_str(), 1);
    OS_WM_Init();
    ASSERT_TRUE(OS_WM_Available());
    GPU_Init();
    FNT_Init();
    AC_Init();
    arena = ArenaAllocDefault();
    Str8List args = {};
    Str8ListPush(arena, &args, Str8Lit("orlet"));
    Str8ListPush(arena, &args, Str8Lit("--clean"));
    CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
    App_OpenRecordReset();
    App_Init(&cmd_line, 0);
    ASSERT_NE(app_state, nullptr);
    ASSERT_NE(app_state->chrome->window, nullptr);
  }
  void TearDown() override {
    if (!driver) return;
    if (app_state) App_Shutdown(0);
    FNT_Shutdown();
    GPU_Shutdown();
    OS_WM_Shutdown();
    ArenaRelease(arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    app_lifecycle = AppLifecycle{};
    delete root;
    delete lock;
  }
  void Frames(u32 count) {
    for (u32 i = 0; i < count; i += 1) {
      app_lifecycle.run_loop.frame_requested = 1;
      FNT_BeginFrame();
      App_Frame();
      usleep(10000);
    }
  }
  template <class Done>
  bool FramesUntil(Done done, u64 timeout_ms = 30000) {
    return app_test::FramesUntilWith([&] { Frames(1); }, done, timeout_ms);
  }
  bool PictureRepeats(std::vector<u8> &last) { return app_test::PictureRepeats(arena, last); }
  void PointerTo(f32 x, f32 y) {
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    FakeMotion(driver, (i32)w.x0 + (i32)x, (i32)w.y0 + (i32)y);
  }
  // One pane of five charts: four in a 2 x 2 block, the palette chart in a strip below (cells
  // 300 x 32 px).
  void ChartWorkspace(void) {
    Arena *a = app_state->workspaces->workspace_arena;
    Workspace *ws = Workspace_New(a, Str8Lit("charts"), Str8Lit("Charts"));
    WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("charts"), 4);
    pane->kind = 0;  // lattice: the widgets keep their cells
    struct Chart {
      const char *name, *params;
      u16 x, y, w, h;
    } charts[] = {
        {"rgb", "chart_kind=rgb;show_x=1;show_y=1", 0, 0, 2, 10},
        {"hue", "chart_kind=hue;series=bins", 2, 0, 2, 10},
        {"lightness", "chart_kind=lightness", 0, 10, 2, 10},
        {"grid", "chart_kind=hue_lightness", 2, 10, 2, 10},
        {"palette", "chart_kind=palette", 0, 20, 4, 2},
    };
    for (const Chart &c : charts) {
      ASSERT_NE(Pane_AddWidget(ws, pane, WidgetKind_Chart, Str8C(c.name), c.x, c.y, c.w, c.h, Str8C(c.params)), nullptr);
    }
    WorkspacePane *panes[1] = {pane};
    ws->layout_root = LayoutTree_BuildEven(ws, panes, 1);
    LayoutTree_Refresh(ws);
    app_state->workspaces->workspace = ws;
  }
};

TEST_F(AppChartWindow, FourImageChartsAndAPaletteChart) {
  Frames(1);
  App_OpenPath(app_open_support::S8(app_open_support::FixturePath("photo.png")));
  app_open_support::RunOpen();
  ASSERT_TRUE(app_state->document->has_image);
  ChartWorkspace();
  PointerTo(-50, -50);
  // The pointer's move read, the palette made for the image and the picture at rest: the frame
  // asks for no other and shows what the frame before it showed.
  InputDelivered(driver);
  std::vector<u8> last;
  ASSERT_TRUE(FramesUntil([&] {
    bool settled = !app_lifecycle.run_loop.frame_requested && !app_lifecycle.run_loop.timed_frames &&
                   !App_PaletteWorkerRuns() &&
                   app_state->palette->palette_done_for == app_state->palette->palette_source_serial;
    if (!settled) last.clear();
    return settled && PictureRepeats(last);
  }));
  ASSERT_EQ(chart_frame_boxes.count, 5u);
  EXPECT_GT(app_state->palette->marker_count, 0u) << "the palette driver's colours";
  GPU_Pixels shot = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  ASSERT_NE(shot.rgba, nullptr);

  // The lightness chart: each bar's top, read down the middle of its bin, lies within a pixel of
  // the plot's mapping of the bin's count.
  const ChartFrameBox *box = 0;
  for (u32 i = 0; i < chart_frame_boxes.count; i += 1) {
    if (std::string((const char *)chart_frame_boxes.boxes[i].chart_kind) == "lightness") box = &chart_frame_boxes.boxes[i];
  }
  ASSERT_NE(box, nullptr);
  Chart_ComputeData();
  // The lightness histogram of the same picture from the numpy reference of the chart data (its
  // functions, without its fixture writer).
  std::string counts_path = root->Path() + "/lightness.txt";
  std::string command = "/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
                        "src = open(sys.argv[1]).read().rsplit('main()', 1)[0]; g = {'__file__': sys.argv[1]}; "
                        "exec(src, g); o, _ = g['compute'](np.asarray(Image.open(sys.argv[2]).convert('RGBA'))); "
                        "print(' '.join(map(str, o['lightness'])))\" " ORLET_FIXTURES_DIR "/charts/make_chart_reference.py " +
                        app_open_support::FixturePath("photo.png") + " > " + counts_path;
  ASSERT_EQ(system(command.c_str()), 0);
  std::vector<u32> numpy_counts;
  FILE *counts_file = fopen(counts_path.c_str(), "r");
  ASSERT_NE(counts_file, nullptr);
  for (u32 v; fscanf(counts_file, "%u", &v) == 1;) numpy_counts.push_back(v);
  fclose(counts_file);
  ASSERT_EQ(numpy_counts.size(), (size_t)CHART_LEVEL_BINS);
  ChartAxes axes = {1, 1, 0, UI_StateGet() ? app_state->chrome->body_font : FNT_Key{}, 0, 0};
  u32 top = Max(1u, Chart_MaxCount(numpy_counts.data(), CHART_LEVEL_BINS));
  // The widget's label size: the UI font size x 0.72.
  f32 font_px = roundf(app_state->chrome->base_font_size);
  axes.font_size = font_px * 0.72f;
  axes.largest_count = top;
  Rect2F32 plot = Chart_PlotRect(box->rect, Str8Lit("lightness"), &axes);
  f32 ybar = plot.y1 - 8 < plot.y0 + 8 ? plot.y0 : plot.y0 + 8;
  u32 checked = 0;
  for (u32 i = 0; i < CHART_LEVEL_BINS; i += 1) {
    u32 k = numpy_counts[i];
    f32 bx0 = plot.x0 + (plot.x1 - plot.x0) * (f32)i / 32, bx1 = plot.x0 + (plot.x1 - plot.x0) * (f32)(i + 1) / 32;
    if (k == 0 || bx1 - bx0 < 3) continue;
    i32 x = (i32)((bx0 + bx1) / 2);
    f32 want = plot.y1 - (f32)k / (f32)top * (plot.y1 - ybar);
    if (plot.y1 - want < 3) continue;
    // The bar's colour is what the ramp below shows for the bin; the bar's top is where the
    // column first turns to it from the background above.
    const u8 *bottom = shot.rgba + 4 * ((i32)(plot.y1 - 2) * shot.width + x);
    i32 y = (i32)plot.y1 - 2;
    while (y > (i32)plot.y0) {
      const u8 *p = shot.rgba + 4 * ((y - 1) * shot.width + x);
      if (abs(p[0] - bottom[0]) > 6 || abs(p[1] - bottom[1]) > 6 || abs(p[2] - bottom[2]) > 6) break;
      y -= 1;
    }
    EXPECT_NEAR((f32)y, want, 1.0f) << "bin " << i;
    checked += 1;
  }
  EXPECT_GT(checked, 4u);
  app_test::ExpectFrameMatchesReference(shot, "chart_workspace_photo.rgbz");
}

// The readout the chart's tooltip shows, or "" while none shows.
static std::string ChartReadout(void) {
  UI_Box *tips = UI_StateGet()->tooltip_root;
  for (UI_Box *b = tips; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, tips)) {
    Str8 text = UI_BoxDisplayString(b);
    if ((b->flags & UI_BoxFlag_DrawText) && Str8Match(Str8Prefix(text, 4), Str8Lit("Hue "), 0)) {
      return std::string((const char *)text.str, text.size);
    }
  }
  return "";
}

// The hue chart of tests/fixtures/workspace/mixed.oaw (beside a viewport, fields and dials) over a
// photo, the frames run as the run loop runs them: the pointer brought onto the chart shows its
// readout and then the program asks for no frame, as over any other widget; a move to another
// bin brings the few frames that show the new readout, then none again.
TEST(AppChartRest, APointerRestingOnAChartAsksForNoFrame) {
  xcb_connection_t *driver = getenv("DISPLAY") ? DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  DisplayLock display_lock;
  struct CacheScope {
    CacheScope() { AC_Init(); }
    ~CacheScope() { AC_Shutdown(); }
  } cache;
  app_test::AppUnderTest app;
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(app.FramesUntilMapped());
  // The pointer off the window while the workspace and the photo come up.
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
  InputDelivered(driver);
  App_OpenPath(app_open_support::S8(app_open_support::FixturePath("photo.png")));
  app_open_support::RunOpen();
  ASSERT_TRUE(app_state->document->has_image);
  Str8 path = Workspace_PathForName(app.arena(), app_state->workspaces->workspaces_folder, Str8Lit("mixed"));
  ASSERT_GT(path.size, 0u);
  app_open_support::WriteBytes(std::string((const char *)path.str, path.size),
                               app_open_support::ReadBytes(ORLET_FIXTURES_DIR "/workspace/mixed.oaw"));
  App_SwitchWorkspace(Str8Lit("mixed"), 1);
  const ChartFrameBox *chart = 0;
  ASSERT_TRUE(app.FramesUntilSettled([&] {
    chart = 0;
    for (u32 i = 0; i < chart_frame_boxes.count; i += 1) {
      if (std::string((const char *)chart_frame_boxes.boxes[i].chart_kind) == "hue") chart = &chart_frame_boxes.boxes[i];
    }
    return chart && app_state->palette->palette_done_for == app_state->palette->palette_source_serial;
  }));
  Rect2F32 r = chart->rect;
  Rect2F32 w = OS_WindowRect(app_state->chrome->window);
  auto pointer_to = [&](f32 share) {
    FakeMotion(driver, (i32)(w.x0 + r.x0 + share * (r.x1 - r.x0)), (i32)(w.y0 + (r.y0 + r.y1) / 2));
    InputDelivered(driver);
  };
  // The loop's own frames until the readout shows, its fade is over and nothing asks for a frame
  // or is due; the test's wake (after a limit that only ends a test that would otherwise hang)
  // means the program kept drawing with the pointer at rest.
  AppRunLoop *loop = &app_lifecycle.run_loop;
  std::string readout;
  auto rests_with_readout = [&](const std::string &not_this) {
    readout = ChartReadout();
    return !readout.empty() && readout != not_this && UI_StateGet()->tooltip.fade == 1 && app_test::Settled() &&
           loop->frame_due_us == 0;
  };
  struct Case {
    const char *what;
    f32 share;       // across the chart
    u32 asking_max;  // frames from the move to rest that ask for another
  } cases[] = {
      // The move, the hot fade and the tooltip's delay and fade.
      {"onto the chart", 0.3f, 0},
      // The move and the frame its new readout asks for.
      {"to another bin", 0.6f, 3},
  };
  // A frame that leaves the loop a frame to draw, now or when one falls due. A frame may also come
  // without being asked for (on a loaded machine, an event of the display that ends the wait
  // late); it counts only when it asks for another.
  auto asks = [&] { return !app_test::Settled() || loop->frame_due_us != 0; };
  // The frames asked for without a wait so far leave the wakes of the start's jobs standing: a
  // wait takes them before the pointer comes.
  bool drained = false;
  app_test::LoopFrames(OS_NowMicroseconds() + 300000, [] { return false; }, &drained);
  ASSERT_TRUE(app_test::Settled());
  std::string before;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pointer_to(c.share);
    bool test_woke = false;
    u32 asking = 0;
    u32 frames = app_test::LoopFrames(OS_NowMicroseconds() + 20000000,
                                      [&] {
                                        asking += asks();
                                        return rests_with_readout(before);
                                      },
                                      &test_woke);
    ASSERT_FALSE(test_woke) << "the chart asked for frames with the pointer at rest; " << frames << " frames";
    if (c.asking_max) {
      EXPECT_LE(asking, c.asking_max) << frames << " frames";
    }
    // At rest the loop waits: the test's wake ends the wait, and no frame asks for another.
    asking = 0;
    frames = app_test::LoopFrames(OS_NowMicroseconds() + 300000,
                                  [&] {
                                    asking += asks();
                                    return false;
                                  },
                                  &test_woke);
    EXPECT_TRUE(test_woke);
    EXPECT_EQ(asking, 0u) << frames << " frames";
    EXPECT_EQ(ChartReadout(), readout);
    before = readout;
  }
}

}  // namespace app_chart_window_test
