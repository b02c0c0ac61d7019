// The window keeps presenting frames while work runs beside it: the frame-gap probe itself, and
// the file dialog standing open.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app_frame_gap_probe.h"
#include "app_test_support.h"

namespace app_frame_gap_test {

// The probe counts what happens between two frames as part of the gap.
TEST(AppFrameGap, ProbeSeesAStallBetweenFrames) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "the X display cannot be reached";
  app_test::FrameGapProbe probe;
  ASSERT_TRUE(probe.FramesUntil(10000000, [] { return app_state->window_shown != 0; }));
  probe.Reset();
  probe.FramesFor(200000);
  EXPECT_GT(probe.presented, 2u);
  EXPECT_LT(probe.longest_gap_us, 300000u);
  usleep(400000);
  probe.Frame();
  EXPECT_GE(probe.longest_gap_us, 400000u);
}

}  // namespace app_frame_gap_test
