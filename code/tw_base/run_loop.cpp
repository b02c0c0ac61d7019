// The frame run loop, its clock and the process-wide values it publishes.
#include "tw_base/run_loop.h"

#include <math.h>

#include <atomic>

#include "tw_base/log.h"
#include "tw_os/os_time.h"

static std::atomic<u64> run_loop_update_tick;
static f32 run_loop_published_frame_time;
static AppRunLoop *run_loop_current;
static AppRunLoop_BeginFrameFn *run_loop_begin_frame;
static AppRunLoop_AppFrameFn *run_loop_app_frame;

void AppRunLoop_SetBeginFrame(AppRunLoop_BeginFrameFn *begin_frame) { run_loop_begin_frame = begin_frame; }
void AppRunLoop_SetAppFrame(AppRunLoop_AppFrameFn *app_frame) { run_loop_app_frame = app_frame; }

u64 UpdateTick_Get(void) { return run_loop_update_tick.load(std::memory_order_acquire); }
void UpdateTick_Advance(void) { run_loop_update_tick.fetch_add(1, std::memory_order_acq_rel); }
f32 FrameTime_Published(void) { return run_loop_published_frame_time; }
AppRunLoop *AppRunLoop_Current(void) { return run_loop_current; }

void FrameClock_Init(FrameClock *clock) {
  if (!clock) return;
  // The same time fills both the start and the last tick, and the zero frame count makes the next
  // tick count as the first.
  u64 now = OS_NowMicroseconds();
  *clock = FrameClock{now, now, 0, 0, 0, 0};
}

void FrameClock_Tick(FrameClock *clock, f32 max_frame_time) {
  if (!clock) return;
  u64 now = OS_NowMicroseconds();
  u64 previous = clock->last_time_us;
  clock->last_time_us = now;
  // The first tick has no earlier frame to measure, so it reports 1/60 s instead.
  b32 first = clock->frame_count == 0;
  clock->frame_count += 1;
  f32 raw = 1.0f / 60.0f;
  // A clock that stood still or went back gives 0; the unsigned subtraction would otherwise wrap
  // to a huge time. 16000 µs gives 0.016 s.
  if (!first) raw = now > previous ? (f32)((f64)(now - previous) / 1000000.0) : 0.0f;
  f32 clamped = max_frame_time > 0 ? Min(max_frame_time, raw) : raw;
  clock->raw_frame_time = raw;
  clock->frame_time = clamped;
  clock->frame_time_copy = clamped;
}

void AppRunLoop_Run(AppRunLoop *loop) {
  Assert(loop != 0);
  FrameClock_Init(&loop->clock);
  run_loop_current = loop;
  for (;;) {
    FrameClock_Tick(&loop->clock, loop->max_frame_time);
    // Published before the frame runs, so code inside the frame reads its own time.
    run_loop_published_frame_time = loop->clock.frame_time;
    u32 result;
    if (loop->frame) {
      result = loop->frame(loop->user_data);
    } else {
      // Advanced before the begin-frame function, so both registered functions see the new tick. A
      // loop with its own frame function leaves the tick alone.
      UpdateTick_Advance();
      if (run_loop_begin_frame) run_loop_begin_frame();
      result = run_loop_app_frame ? run_loop_app_frame() : 1;
    }
    LogFlush(ThreadLog_Get());
    if (result != 0 || loop->quit_requested) {
      if (loop->on_quit && !loop->on_quit_called) {
        loop->on_quit_called = 1;
        loop->on_quit(loop->on_quit_arg);
      }
      break;
    }
  }
  loop->finished = 1;
  // Comes after the on-quit function so that whatever it logged is written as well.
  LogFlushAll();
  run_loop_current = 0;
}

f32 ExpSmoothHalfLife(f32 value, f32 target, f32 dt, f32 half_life) {
  if (half_life <= 0) return target;
  if (dt <= 0) return value;
  // The distance to the target halves with each half-life: from 0 toward 10, a dt of one half-life
  // gives 10 + (0 - 10) * 0.5 = 5.
  return target + (value - target) * exp2f(-dt / half_life);
}
