// The frame run loop: the frame clock, the process-wide update tick and published frame time,
// and the exponential smoothing the application uses for animations.
#pragma once

#include "tw_base/base_core.h"

struct FrameClock {
  u64 last_time_us;
  u64 start_time_us;
  u64 frame_count;
  f32 frame_time;      // clamped by the loop's maximum
  f32 raw_frame_time;  // as measured
  f32 frame_time_copy;
};

// Returns nonzero to end the loop.
typedef u32 AppRunLoop_FrameFn(void *user_data);
typedef void AppRunLoop_QuitFn(void *arg);

struct AppRunLoop {
  AppRunLoop_FrameFn *frame;  // may be null: the program's registered frame runs instead
  void *user_data;
  FrameClock clock;
  AppRunLoop_QuitFn *on_quit;  // may be null
  void *on_quit_arg;
  b32 quit_requested;
  b32 on_quit_called;
  f32 max_frame_time;  // seconds; 0 or less: no clamp
  b32 finished;
  // Frame pacing, read by the window manager's event gathering. The window manager keeps
  // focused and minimised from the window's events; the application sets the others.
  b32 focused;
  b32 minimised;
  b32 waiting_allowed;    // a frame may block until input arrives
  b32 background_idling;  // minimised, or unfocused with no frame requested: sleep until input
  b32 frame_requested;    // draw again at once
  b32 timed_frames;       // something animates: wake at the target frame rate
  f32 target_frame_rate;  // frames per second; below 1 means 15
  u64 frame_due_us;       // without input, wake for a frame at this time (OS_NowMicroseconds); 0: none
};

void FrameClock_Init(FrameClock *clock);
void FrameClock_Tick(FrameClock *clock, f32 max_frame_time);

// Runs frames until a frame returns nonzero or the quit request is set, then calls the
// on-quit function (at most once per record) and flushes every registered log.
void AppRunLoop_Run(AppRunLoop *loop);

// The program's own frame, registered at start-up by the layers that own them: the font
// cache's begin-frame and the application's frame. A loop without a frame function runs
// them; with no application frame registered such a loop ends after one frame.
typedef void AppRunLoop_BeginFrameFn(void);
typedef u32 AppRunLoop_AppFrameFn(void);
void AppRunLoop_SetBeginFrame(AppRunLoop_BeginFrameFn *begin_frame);
void AppRunLoop_SetAppFrame(AppRunLoop_AppFrameFn *app_frame);

// Advanced once per frame of the program's own frame; never decreases.
u64 UpdateTick_Get(void);
// The advance the run loop makes before each application frame, for a driver that runs the
// application's frames itself (a benchmark, a test): the caches count frames by it.
void UpdateTick_Advance(void);
// The clamped frame time of the latest frame.
f32 FrameTime_Published(void);
// The running loop, or null; the application asks it to quit through its quit request.
AppRunLoop *AppRunLoop_Current(void);

// Moves value toward target with the given half-life (seconds).
f32 ExpSmoothHalfLife(f32 value, f32 target, f32 dt, f32 half_life);
