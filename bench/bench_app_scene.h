// The application in a benchmark process: the start every scene makes (system facts, a thread
// context, a private data root and runtime folder) and the driver that runs each scene in a
// process of its own, so that no scene inherits another's caches or threads.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/chrome/window_state.h"
#include "test_temp_folder.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_sysinfo.h"

// The process's own start, with the program's data root and runtime folder under root.
inline void BenchApp_ProcessStart(const TestTempFolder &root) {
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  OS_InitSystemInfo();
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  std::string runtime = root.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// The layers and the application as the program starts them ("--clean", then the file when one is
// given), holding the single-instance lock: 0, or 3 without a display and 4 when the application
// did not come up.
inline int BenchApp_Start(Arena *arena, const char *file) {
  OS_WM_Init();
  if (!OS_WM_Available()) return 3;
  FNT_Init();
  GPU_Init();
  AC_Init();
  C_Init();
  FS_Init();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  if (file) Str8ListPush(arena, &args, Str8C(file));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  Async_Init(&cmd_line);
  if (App_InstanceAcquire(&cmd_line) != AppInstanceRole_Running) return 4;
  App_Init(&cmd_line, 0);
  return app_state && app_state->chrome->window ? 0 : 4;
}

// With "--scene NAME" runs that scene; otherwise, on a display, prints "name: heading" and
// starts this executable once per scene (only the scenes named among the arguments, when any
// are), reporting those that failed. The scene's exit code, or 0.
inline int BenchApp_Main(int argc, char **argv, const char *name, const char *heading, int (*run_scene)(const char *scene),
                         const char *const *scenes, u32 scene_count) {
  if (argc >= 3 && strcmp(argv[1], "--scene") == 0) return run_scene(argv[2]);
  if (!getenv("DISPLAY")) {
    printf("%s: no DISPLAY; run it on a display (xvfb-run -a -s \"-screen 0 1600x1000x24\")\n", name);
    return 0;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  printf("%s: %s\n", name, heading);
  for (u32 i = 0; i < scene_count; i += 1) {
    // With scene names among the arguments only those run.
    bool any_named = false, named = false;
    for (int a = 1; a < argc; a += 1) {
      for (u32 k = 0; k < scene_count; k += 1) any_named |= strcmp(argv[a], scenes[k]) == 0;
      named |= strcmp(argv[a], scenes[i]) == 0;
    }
    if (any_named && !named) continue;
    pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "--scene", scenes[i], (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printf("%-9s failed (status %d)\n", scenes[i], status);
  }
  return 0;
}
