// A child process for the crash tests: installs the crash handler as the process entry does,
// leaves a few log records pending, then fails the way its arguments say.
// Usage: crash_helper <process option, e.g. --quiet, or -> <assert|null|nullcall|abort|deep|race|stuck>
//        <crash folder>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "tw_base/async.h"
#include "tw_base/log.h"
#include "tw_base/thread_ctx.h"
#include "tw_crash_report/crash_report.h"
#include "tw_file_stream/file_stream.h"
#include "tw_os/os_crash.h"
#include "tw_os/os_entry.h"
#include "tw_os/os_memory.h"

typedef void HelperFn(void);

TW_EXPORT __attribute__((noinline)) void HelperAssert(void) { Assert(1 + 1 == 3); }

// The sanitizers would report the null access themselves; the point is the fault.
TW_EXPORT __attribute__((noinline, no_sanitize("address", "undefined"))) void HelperNullDeref(void) {
  volatile int *volatile pointer = 0;
  *pointer = 7;
}

TW_EXPORT __attribute__((noinline)) void HelperNullCall(void) {
  HelperFn *volatile function = 0;
  function();
  fprintf(stderr, "not reached\n");
}

TW_EXPORT __attribute__((noinline)) void HelperDeep(u32 depth) {
  if (depth == 0) {
    HelperNullDeref();
  } else {
    HelperDeep(depth - 1);
  }
  fprintf(stderr, "%u\n", depth);  // keeps the recursion from becoming a loop
}

// Two threads without thread contexts fault at the same moment.
static pthread_barrier_t helper_barrier;
static void *HelperRaceThread(void *) {
  pthread_barrier_wait(&helper_barrier);
  HelperNullDeref();
  return 0;
}

static void HelperRace(void) {
  pthread_barrier_init(&helper_barrier, 0, 2);
  pthread_t threads[2];
  for (pthread_t &thread : threads) pthread_create(&thread, 0, HelperRaceThread, 0);
  for (pthread_t &thread : threads) pthread_join(thread, 0);
}

// The caches run with one async lane, which then hangs in its content tick: anything that
// waits on the lanes or the caches (a whole-file read through the file streams) never returns.
static std::atomic<int> helper_lane_stuck;
static void HelperStuckTick(void) {
  helper_lane_stuck.store(1);
  for (;;) pause();
}

static void HelperStuckCaches(void) {
  C_Init();
  AC_Init();
  FS_Init();
  TempArena scratch = ScratchBegin(0, 0);
  Str8List args = {};
  Str8ListPush(scratch.arena, &args, Str8Lit("orlet"));
  Str8ListPush(scratch.arena, &args, Str8Lit("--async_thread_count=1"));
  CmdLine cmd_line = CmdLine_FromArgList(scratch.arena, &args, 0);
  Async_Init(&cmd_line);
  ScratchEnd(scratch);
  Async_RegisterTick(AsyncTickSlot_Content, HelperStuckTick);
  while (!helper_lane_stuck.load()) {
    Async_Wake(1);
    usleep(1000);
  }
  HelperNullDeref();
}

int main(int argc, char **argv) {
  OS_SystemFactsGet();
  OS_LNX_InstallCrashHandler();
  CrashReport_Install();
  ThreadCtx_Set(ThreadCtx_Alloc());
  if (argc < 4) return 2;
  OS_ApplyProcessOption(argv[1]);
  OS_LNX_SetCrashReportFolder(Str8C(argv[3]));

  Log *log = LogAlloc();
  ThreadLog_Set(log);
  LogMsgF(LogLevel_Info, "helper started with %s", argv[1]);
  LogMsgF(LogLevel_Warn, "about to %s", argv[2]);

  const char *action = argv[2];
  if (strcmp(action, "assert") == 0) HelperAssert();
  if (strcmp(action, "null") == 0) HelperNullDeref();
  if (strcmp(action, "nullcall") == 0) HelperNullCall();
  if (strcmp(action, "abort") == 0) abort();
  if (strcmp(action, "deep") == 0) HelperDeep(40);
  if (strcmp(action, "race") == 0) HelperRace();
  if (strcmp(action, "stuck") == 0) HelperStuckCaches();
  return 3;
}
