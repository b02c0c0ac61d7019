// The async lanes of the benchmarks that share their work over them, started as the program's
// command line would start them.
#pragma once

#include <stdlib.h>

#include "tw_base/base_inc.h"
#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_base/str8.h"
#include "tw_os/os_memory.h"

// Runs count lanes from now on, stopping the ones running first when their count differs; 0
// leaves none running.
inline void BenchLanes_Restart(const char *program, u64 count) {
  if (Async_LaneCount() == count) return;
  Async_Shutdown();
  if (count == 0) return;
  Arena *arena = ArenaAllocDefault();
  Str8List arguments = {};
  Str8ListPush(arena, &arguments, Str8C(program));
  Str8ListPush(arena, &arguments, PushStr8F(arena, "--async_thread_count=%llu", (unsigned long long)count));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &arguments, 0);
  Async_Init(&cmd_line);
}

// Starts the lanes once, as many as the environment variable says, else one per processor.
inline void BenchLanes_StartFromEnv(const char *program, const char *variable) {
  if (Async_LaneCount() != 0) return;
  const char *lanes = getenv(variable);
  u64 count = lanes ? strtoull(lanes, 0, 10) : OS_SystemFactsGet()->processor_count;
  BenchLanes_Restart(program, count ? count : 1);
}
