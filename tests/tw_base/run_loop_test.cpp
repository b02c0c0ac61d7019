// Frame clock, the run loop's end conditions and hooks, and exponential smoothing.
#include <gtest/gtest.h>

#include "tw_base/run_loop.h"
#include "tw_os/os_time.h"

// The clock tests set the last tick time by hand and check the measured and clamped frame times.
// The loop tests run AppRunLoop_Run with a counting frame function, or with the program-wide
// registered functions when the loop has none of its own, and check what ended the loop and which
// hooks ran. The update tick and the registered functions are shared by the whole program, so
// tests compare ticks with an earlier reading and unregister their functions. The last test checks
// the smoothing formula from a table.
TEST(RunLoop, FrameClockFirstTickAndClamping) {
  FrameClock clock;
  FrameClock_Init(&clock);
  // The first tick has no earlier one to measure from, so it reports 1/60 of a second.
  FrameClock_Tick(&clock, 0.1f);
  EXPECT_EQ(clock.frame_count, 1u);
  EXPECT_EQ(clock.raw_frame_time, 0.016666668f);
  EXPECT_EQ(clock.frame_time, 0.016666668f);

  // A limit of 0.1 cuts the half second down to 0.1. Zero or a negative limit turns clamping off,
  // and 2.0 lies above the frame time.
  struct Case {
    f32 max_frame_time;
    b32 clamped;
  } cases[] = {{0.1f, 1}, {0.0f, 0}, {-1.0f, 0}, {2.0f, 0}};
  for (Case c : cases) {
    // A frame that took half a second.
    clock.last_time_us = OS_NowMicroseconds() - 500000;
    FrameClock_Tick(&clock, c.max_frame_time);
    EXPECT_GE(clock.raw_frame_time, 0.5f);
    // The upper bound leaves a quarter of a second for a slow machine between setting the time and
    // the tick.
    EXPECT_LT(clock.raw_frame_time, 0.75f);
    EXPECT_EQ(clock.frame_time, c.clamped ? c.max_frame_time : clock.raw_frame_time) << c.max_frame_time;
    EXPECT_EQ(clock.frame_time_copy, clock.frame_time);
  }
  EXPECT_EQ(clock.frame_count, 5u);
  // Both functions must accept a null clock.
  FrameClock_Init(0);
  FrameClock_Tick(0, 1);
}

// Shared by CountingFrame and CountingQuit through the loop's user pointers. The two flags are
// rewritten by later frames and so describe the most recent one.
struct LoopCounts {
  u32 frames;
  u32 quits;
  u32 end_after;  // the frame that returns nonzero; 0 never
  b32 saw_current;
  b32 published_matches;
};

// Returns nonzero once end_after frames have run: with 3 the results are 0, 0, 1.
static u32 CountingFrame(void *user_data) {
  LoopCounts *counts = (LoopCounts *)user_data;
  counts->frames += 1;
  AppRunLoop *current = AppRunLoop_Current();
  counts->saw_current = current != 0;
  // Checked inside the frame, because the current loop is null again once the run has returned.
  if (current) counts->published_matches = FrameTime_Published() == current->clock.frame_time;
  return counts->end_after != 0 && counts->frames >= counts->end_after;
}

static void CountingQuit(void *arg) { ((LoopCounts *)arg)->quits += 1; }

TEST(RunLoop, QuitRequestBeforeFirstFrameRunsOneFrameAndQuitsOnce) {
  LoopCounts counts = {};
  AppRunLoop loop = {};
  loop.frame = CountingFrame;
  loop.user_data = &counts;
  loop.on_quit = CountingQuit;
  loop.on_quit_arg = &counts;
  // The request is acted on after a frame rather than before it, hence one frame and not zero.
  loop.quit_requested = 1;
  AppRunLoop_Run(&loop);
  EXPECT_EQ(counts.frames, 1u);
  EXPECT_EQ(counts.quits, 1u);
  EXPECT_TRUE(loop.finished);
  EXPECT_TRUE(counts.saw_current);
  EXPECT_EQ(AppRunLoop_Current(), nullptr);
  // Run again: one more frame, but the on-quit function has had its call.
  AppRunLoop_Run(&loop);
  EXPECT_EQ(counts.frames, 2u);
  EXPECT_EQ(counts.quits, 1u);
}

TEST(RunLoop, NonzeroFrameResultEndsLoopWithoutMovingTheTick) {
  struct Case {
    u32 end_after;
  } cases[] = {{1}, {3}};
  for (Case c : cases) {
    LoopCounts counts = {};
    counts.end_after = c.end_after;
    AppRunLoop loop = {};
    loop.frame = CountingFrame;
    loop.user_data = &counts;
    loop.on_quit = CountingQuit;
    loop.on_quit_arg = &counts;
    u64 tick_before = UpdateTick_Get();
    AppRunLoop_Run(&loop);
    EXPECT_EQ(counts.frames, c.end_after);
    EXPECT_EQ(counts.quits, 1u);
    EXPECT_TRUE(counts.published_matches);
    EXPECT_EQ(loop.clock.frame_count, c.end_after);
    // A loop with its own frame function leaves the update tick alone, unlike the registered
    // program frame tested below.
    EXPECT_EQ(UpdateTick_Get(), tick_before);
  }
}

// The registered functions take no arguments, so their counts have to be static and are reset at
// the start of the test.
static u32 program_frames;
static u32 begin_frames_before_app;

static void TestBeginFrame(void) { begin_frames_before_app += 1; }

static u32 TestAppFrame(void) {
  program_frames += 1;
  // Equal counts in each frame mean that the begin function ran exactly once before this one.
  EXPECT_EQ(begin_frames_before_app, program_frames);
  return program_frames == 4;
}

TEST(RunLoop, ProgramFrameAdvancesTheUpdateTick) {
  program_frames = 0;
  begin_frames_before_app = 0;
  AppRunLoop_SetBeginFrame(TestBeginFrame);
  AppRunLoop_SetAppFrame(TestAppFrame);
  u64 tick_before = UpdateTick_Get();
  // With no frame function of its own, the loop falls back to the registered ones.
  AppRunLoop loop = {};
  AppRunLoop_Run(&loop);
  EXPECT_EQ(program_frames, 4u);
  EXPECT_EQ(UpdateTick_Get(), tick_before + 4);
  // Without a registered frame the loop has nothing to run and ends after one frame.
  AppRunLoop_SetBeginFrame(0);
  AppRunLoop_SetAppFrame(0);
  AppRunLoop_Run(&loop);
  // Four program frames plus the empty one: even a frame with nothing to run advances the tick.
  EXPECT_EQ(UpdateTick_Get(), tick_before + 5);
}

// The pattern must occur in the assertion message, so rewording the condition in AppRunLoop_Run
// breaks this test.
TEST(RunLoopDeathTest, NullLoopAsserts) { EXPECT_DEATH(AppRunLoop_Run(0), "loop != 0"); }

// The distance to the target halves once per half-life: from 0 towards 8 over 3 half-lives leaves
// 8 / 8 = 1, giving 7. A half-life of zero or less jumps to the target, and a time step of zero or
// less keeps the value.
TEST(RunLoop, ExpSmoothHalfLife) {
  struct Case {
    f32 value, target, dt, half_life, expected;
  } cases[] = {
      {10, 0, 1, 1, 5}, {10, 0, 2, 1, 2.5f}, {10, 0, 1, 0, 0}, {10, 0, 1, -1, 0}, {10, 0, 0, 1, 10}, {10, 0, -1, 1, 10},
      {0, 8, 3, 1, 7},
  };
  for (Case c : cases) EXPECT_FLOAT_EQ(ExpSmoothHalfLife(c.value, c.target, c.dt, c.half_life), c.expected);
}
