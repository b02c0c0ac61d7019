// The application in a benchmark's process on lavapipe (needs an X display): the thread context,
// the layers brought up once under a private data root, and a clean start and stop of the
// application with its window.
#pragma once

#include <stdlib.h>

#include "apps/orlet/app.h"
#include "apps/orlet/app_state.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_window.h"

inline void BenchApp_EnsureThreadCtx(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

// Once per process; root_template is a mkdtemp template that must live as long as the process.
inline b32 BenchApp_LayersUp(char *root_template) {
  static b32 up = 0, tried = 0;
  if (tried) return up;
  tried = 1;
  if (mkdtemp(root_template)) setenv("TOLVAN_WORKBENCH_ROOT", root_template, 1);
  OS_WM_Init();
  if (!OS_WM_Available()) return 0;
  GPU_Init();
  FNT_Init();
  AC_Init();
  Async_Init(0);
  up = 1;
  return 1;
}

// The application on a clean start; the arena returned holds its command line.
inline Arena *BenchApp_Start(void) {
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  App_Init(&cmd_line, 0);
  return arena;
}

inline void BenchApp_Stop(Arena *arena) {
  App_Shutdown(0);
  app_lifecycle = AppLifecycle{};
  ArenaRelease(arena);
}
