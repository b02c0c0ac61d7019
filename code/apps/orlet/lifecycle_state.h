// The program's life: its exit, the start-up's phase and timings and the run loop. One per
// process rather than in the state record: the command words set the exit and the folder given
// to "--apply" before any state exists, the installation run reads that folder without one, and
// the run reads the exit after the state is gone.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_base/run_loop.h"

struct AppLifecycle {
  b32 exit_early;
  u32 exit_code;
  u32 startup_phase;  // 1 after App_Init, 2 after the first frame, 0 from the second
  b32 developer_soak;
  Str8 apply_folder;
  AppRunLoop run_loop;
  b32 update_handed_over;  // an installation run waits for this process to end
  // Begin and end (OS_NowMicroseconds) of the start-up's window and font steps, which the
  // start-up benchmark reports.
  u64 startup_window_us[2];
  u64 startup_fonts_us[2];
};

extern AppLifecycle app_lifecycle;
