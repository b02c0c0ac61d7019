// The application frame on a real window (Xvfb in the test script): the window stays hidden
// until a frame is drawn, the empty window shows its hint centred, a failed open's message
// replaces the hint, and a close ends the frames.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_draw/draw.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_wm/wm_display.h"

namespace {

struct InkBox {
  i32 x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  u32 count = 0;
};

// The content between the title bar and the status bar (2.725 x 14 px each at font 16).
const i32 kBarHeight = 39;

// Pixels brighter than the dark background between the bars: the text.
InkBox FindInk(GPU_Pixels pixels) {
  InkBox box;
  for (i32 y = kBarHeight; y < pixels.height - kBarHeight; y += 1) {
    for (i32 x = 0; x < pixels.width; x += 1) {
      u8 *p = pixels.rgba + 4 * ((u64)y * pixels.width + x);
      if (p[0] + p[1] + p[2] > 3 * 140) {
        box.count += 1;
        box.x0 = x < box.x0 ? x : box.x0;
        box.y0 = y < box.y0 ? y : box.y0;
        box.x1 = x > box.x1 ? x : box.x1;
        box.y1 = y > box.y1 ? y : box.y1;
      }
    }
  }
  return box;
}

}  // namespace

TEST(AppFrame, WindowShownAfterTheFirstDrawnFrameWithTheHintCentred) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  TestTempFolder root;
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  OS_WM_Init();
  if (!OS_WM_Available()) {
    OS_WM_Shutdown();
    GTEST_SKIP() << "the X display cannot be reached";
  }
  GPU_Init();
  FNT_Init();
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  App_OpenRecordReset();
  App_Init(&cmd_line, 0);
  ASSERT_NE(app_state, nullptr);
  ASSERT_NE(app_state->chrome->window, nullptr);
  EXPECT_FALSE(app_state->chrome->window_shown);
  EXPECT_FALSE(app_state->chrome->window->shown);

  FNT_BeginFrame();
  EXPECT_EQ(App_Frame(), 0u);
  EXPECT_TRUE(app_state->chrome->window_shown);
  GPU_Pixels pixels = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  ASSERT_NE(pixels.rgba, nullptr);
  EXPECT_EQ(pixels.width, 1200);
  EXPECT_EQ(pixels.height, 800);
  InkBox hint = FindInk(pixels);
  ASSERT_GT(hint.count, 200u);
  // Centred within a few pixels both ways, one line high.
  EXPECT_NEAR((hint.x0 + hint.x1) / 2.0, 600, 4);
  EXPECT_NEAR((hint.y0 + hint.y1) / 2.0, 400, 6);
  EXPECT_LT(hint.y1 - hint.y0, 30);

  // A status message (a failed open) takes the hint's place: a different, wider line.
  app_state->document->status_message = Str8Lit("Could not open /pictures/missing-file-with-a-long-name.png");
  // An idle frame waits for input; the test asks for the frame as a wake request would.
  app_lifecycle.run_loop.frame_requested = 1;
  FNT_BeginFrame();
  EXPECT_EQ(App_Frame(), 0u);
  InkBox message = FindInk(GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window));
  EXPECT_GT(message.x1 - message.x0, hint.x1 - hint.x0);

  // The quit request ends the frames, and stays.
  app_lifecycle.run_loop.quit_requested = 1;
  app_lifecycle.run_loop.frame_requested = 1;
  EXPECT_EQ(App_Frame(), 1u);
  App_Shutdown(0);
  EXPECT_EQ(app_state, nullptr);

  FNT_Shutdown();
  GPU_Shutdown();
  OS_WM_Shutdown();
  ArenaRelease(arena);
  unsetenv("TOLVAN_WORKBENCH_ROOT");
  app_lifecycle = AppLifecycle{};
}
