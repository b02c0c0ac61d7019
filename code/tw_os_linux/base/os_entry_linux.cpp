// The Linux process entry: system facts, process options, the main thread's context, the
// argument copies and the system information, then the base start-up.
#include "tw_os/os_entry.h"

#include <signal.h>
#include <stdlib.h>
#include <strings.h>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_crash.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_sysinfo.h"

OS_ProcessState os_process_state;

static b32 ArgIsOption(const char *arg, const char *name) {
  // One or two dashes, then the name; the whole argument must match.
  if (arg[0] != '-') return 0;
  const char *rest = arg[1] == '-' ? arg + 2 : arg + 1;
  return strcasecmp(rest, name) == 0;
}

void OS_ApplyProcessOption(const char *arg) {
  if (arg == 0) return;
  if (ArgIsOption(arg, "quiet")) {
    os_process_state.crash_fatal_mode = CrashFatalMode_Quiet;
  } else if (ArgIsOption(arg, "fatal_console")) {
    os_process_state.crash_fatal_mode = CrashFatalMode_Console;
  } else if (ArgIsOption(arg, "large_pages")) {
    u64 large = OS_SystemFactsGet()->large_page_size;
    u64 size = Max(large, MB(64));
    arena_defaults = ArenaDefaults{ArenaFlag_LargePages, size, size};
  } else if (ArgIsOption(arg, "gen_crash_dump")) {
    os_process_state.crash_dump_request = 1;
  }
}

void OS_LNX_EntryPoint(i32 argc, char **argv, App_EntryFn *entry) {
  // While TZ is unset glibc stats the zone file on every mktime; libzip converts each archive
  // entry's time that way, which made listing a 2,000-page comic five times slower. Naming the
  // same default zone (before any thread starts) keeps the loaded zone.
  if (!getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  // A write to a socket whose peer has gone (the X server, a Vulkan layer's own X connection,
  // the instance socket) must fail with EPIPE, not end the process.
  signal(SIGPIPE, SIG_IGN);
  OS_LNX_InstallCrashHandler();
  OS_SystemFactsGet();

  u64 count = (argv && argc > 0) ? (u64)argc : 0;
  Arena *arg_arena = ArenaAlloc(ArenaParams{arena_defaults.flags, MB(1), KB(32), 0, ARENA_SITE});
  char **args = PushArray(arg_arena, char *, Max(count, (u64)1));
  for (u64 i = 0; i < count; i += 1) {
    const char *arg = argv[i] ? argv[i] : "";
    u64 size = strlen(arg);
    args[i] = PushArrayNoZero(arg_arena, char, size + 1);
    MemoryCopy(args[i], arg, size + 1);
    OS_ApplyProcessOption(args[i]);
  }

  ThreadCtx_Set(ThreadCtx_Alloc());
  OS_InitSystemInfo();
  // clock_nanosleep already sleeps with fine resolution.
  os_process_state.timer_resolution_granted = 1;

  BaseEntryPoint((i32)count, args, entry);
}
