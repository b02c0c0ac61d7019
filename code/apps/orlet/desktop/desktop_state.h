// Usage statistics and the memory report's schedule.
#pragma once

#include "apps/orlet/app_state.h"

struct AppDesktopState {
  // Usage statistics and the memory report's schedule.
  u64 usage_session_id;     // 0 until the first frame assigns it
  u64 usage_pending_us;     // time not yet merged into the usage file
  u64 usage_overall_us;     // the file's total plus every session's time, as of the last flush
  u64 usage_last_flush_us;  // OS_NowMicroseconds of the last flush, 0 before the first
  u32 memory_grind_reports;
  b32 memory_once_done;
};
