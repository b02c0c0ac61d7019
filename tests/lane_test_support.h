// Test helpers for the lanes and the caches: starting the lanes with a given option, moving
// the global update tick, waiting for a condition with a time limit.
#pragma once

#include <string>

#include "tw_base/async.h"
#include "tw_base/run_loop.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

namespace lane_test {

// A command line holding "--async_thread_count=<value>" (no option when value is null).
inline CmdLine CmdLineWithLaneCount(Arena *arena, const char *value) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  if (value) {
    std::string option = std::string("--async_thread_count=") + value;
    Str8ListPush(arena, &args, PushStr8Copy(arena, Str8Make(option.data(), option.size())));
  }
  return CmdLine_FromArgList(arena, &args, 0);
}

// Starts the lanes with the requested count (the processor count may cap it).
inline void StartLanes(u64 count) {
  TempArena scratch = ScratchBegin(0, 0);
  std::string value = std::to_string(count);
  CmdLine cmd_line = CmdLineWithLaneCount(scratch.arena, value.c_str());
  Async_Init(&cmd_line);
  ScratchEnd(scratch);
}

// One frame of the run loop with no frame function moves the update tick by one.
inline void AdvanceUpdateTicks(u64 count) {
  for (u64 i = 0; i < count; i += 1) {
    AppRunLoop loop = {};
    AppRunLoop_Run(&loop);
  }
}

inline void SleepMs(u64 ms) {
  u64 until = OS_NowMicroseconds() + ms * 1000;
  while (OS_NowMicroseconds() < until) {
    OS_Handle mutex = OS_MutexAlloc();
    OS_Handle cond_var = OS_CondVarAlloc();
    OS_MutexTake(mutex);
    OS_CondVarWait(cond_var, mutex, until);
    OS_MutexDrop(mutex);
    OS_CondVarRelease(cond_var);
    OS_MutexRelease(mutex);
  }
}

// Polls the condition every millisecond until it holds or the seconds pass.
template <class F>
inline bool WaitFor(F condition, u64 seconds = 20) {
  u64 deadline = OS_NowMicroseconds() + seconds * 1000000;
  while (!condition()) {
    if (OS_NowMicroseconds() > deadline) return false;
    SleepMs(1);
  }
  return true;
}

}  // namespace lane_test
