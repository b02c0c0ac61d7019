// Frame pacing: the frame deadline and whether the gathering blocks, from the run loop's flags.
#include <gtest/gtest.h>

#include "tw_os/os_window.h"

namespace wm_pacing_test {

TEST(WmPacing, DeadlineAndBlocking) {
  const u64 now = 5000000;
  struct Case {
    const char *what;
    b32 focused, minimised, waiting_allowed, background_idling, frame_requested, timed_frames;
    f32 rate;
    u64 deadline;  // 0 = none
    b32 block;
  } cases[] = {
      {"rate 0 runs at 15 frames per second", 1, 0, 1, 1, 0, 1, 0.0f, now + 66666, 1},
      {"rate 0.5 too", 1, 0, 1, 1, 0, 1, 0.5f, now + 66666, 1},
      {"negative rate too", 1, 0, 1, 1, 0, 1, -3.0f, now + 66666, 1},
      {"60 per second", 1, 0, 1, 1, 0, 1, 60.0f, now + 16666, 1},
      {"1 per second", 1, 0, 1, 1, 0, 1, 1.0f, now + 1000000, 1},
      {"timed without waiting: deadline, no block", 1, 0, 0, 1, 0, 1, 60.0f, now + 16666, 0},
      {"a requested frame neither waits nor has a deadline", 1, 0, 1, 1, 1, 1, 60.0f, 0, 0},
      {"idle and focused: block until input", 1, 0, 1, 1, 0, 0, 60.0f, 0, 1},
      {"minimised with idling: no deadline, block", 1, 1, 0, 1, 0, 1, 60.0f, 0, 1},
      {"minimised without idling wakes at the rate", 1, 1, 1, 0, 0, 1, 30.0f, now + 33333, 1},
      {"minimised without idling or waiting spins", 1, 1, 0, 0, 0, 1, 30.0f, now + 33333, 0},
      {"unfocused with idling: no deadline, block", 0, 0, 0, 1, 0, 1, 60.0f, 0, 1},
      {"unfocused with a requested frame runs", 0, 0, 0, 1, 1, 1, 60.0f, 0, 0},
      {"unfocused without idling follows waiting", 0, 0, 1, 0, 0, 0, 60.0f, 0, 1},
  };
  for (const Case &c : cases) {
    AppRunLoop loop = {};
    loop.focused = c.focused;
    loop.minimised = c.minimised;
    loop.waiting_allowed = c.waiting_allowed;
    loop.background_idling = c.background_idling;
    loop.frame_requested = c.frame_requested;
    loop.timed_frames = c.timed_frames;
    loop.target_frame_rate = c.rate;
    OS_FramePacing pacing = OS_FramePacingFromRunLoop(&loop, now);
    EXPECT_FALSE(pacing.keep_deadline) << c.what;
    EXPECT_EQ(pacing.deadline_us, c.deadline) << c.what;
    EXPECT_EQ(pacing.block, c.block) << c.what;
  }
  // Without a run loop nothing blocks and the stored deadline stays.
  OS_FramePacing none = OS_FramePacingFromRunLoop(0, now);
  EXPECT_TRUE(none.keep_deadline);
  EXPECT_FALSE(none.block);
}

// A frame due at a time: the deadline is that time (now when past), or the timed frames'
// deadline when that comes first; a requested frame runs at once, and a minimised window that
// idles sleeps through it, while an unfocused one still wakes for it.
TEST(WmPacing, ADueFrameSetsTheDeadline) {
  const u64 now = 5000000;
  struct Case {
    const char *what;
    b32 focused, minimised, frame_requested, timed_frames;
    f32 rate;
    u64 due, deadline;
    b32 block;
  } cases[] = {
      {"due in 100 ms", 1, 0, 0, 0, 60, now + 100000, now + 100000, 1},
      {"due already past: at once", 1, 0, 0, 0, 60, now - 5000, now, 1},
      {"due before the timed frame", 1, 0, 0, 1, 15, now + 20000, now + 20000, 1},
      {"the timed frame before the due one", 1, 0, 0, 1, 60, now + 100000, now + 16666, 1},
      {"a requested frame neither waits nor has a deadline", 1, 0, 1, 0, 60, now + 100000, 0, 0},
      {"unfocused: still wakes for it", 0, 0, 0, 0, 60, now + 100000, now + 100000, 1},
      {"minimised: sleeps through it", 1, 1, 0, 0, 60, now + 100000, 0, 1},
  };
  for (const Case &c : cases) {
    AppRunLoop loop = {};
    loop.focused = c.focused;
    loop.minimised = c.minimised;
    loop.waiting_allowed = 1;
    loop.background_idling = 1;
    loop.frame_requested = c.frame_requested;
    loop.timed_frames = c.timed_frames;
    loop.target_frame_rate = c.rate;
    loop.frame_due_us = c.due;
    OS_FramePacing pacing = OS_FramePacingFromRunLoop(&loop, now);
    EXPECT_EQ(pacing.deadline_us, c.deadline) << c.what;
    EXPECT_EQ(pacing.block, c.block) << c.what;
  }
}

}  // namespace wm_pacing_test
