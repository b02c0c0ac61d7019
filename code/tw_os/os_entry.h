// Process entry of the OS layer: process options, the process state they set, the main
// thread's context and the hand-over to the base start-up.
#pragma once

#include "tw_base/entry.h"

enum CrashFatalMode : u32 {
  CrashFatalMode_Normal = 0,
  CrashFatalMode_Quiet = 1,
  CrashFatalMode_Console = 2,
};

struct OS_ProcessState {
  u32 crash_fatal_mode;
  u32 crash_dump_request;
  b32 timer_resolution_granted;
};

extern OS_ProcessState os_process_state;

// Applies one argument if it is a process option ("--quiet", "--fatal_console", "--large_pages",
// "--gen_crash_dump", one or two dashes, any case, the whole argument only).
void OS_ApplyProcessOption(const char *arg);

// Runs the whole program on the main thread; returns when the program entry is over.
void OS_LNX_EntryPoint(i32 argc, char **argv, App_EntryFn *entry);
