// Processes and the console: launching a program with redirected standard handles, standard
// output, the working set and process exit.
#pragma once

#include "tw_base/str8.h"
#include "tw_base/thread_ctx.h"

struct OS_ProcessLaunchParams {
  Str8List cmd_line;  // program first, then its arguments; each item reaches the program as one argument
  Str8 path;  // working folder; empty: inherit
  Str8List env;  // name=value strings
  b32 inherit_env;
  b32 consoleless;  // no counterpart here: a child never opens a console window
  u64 stdout_file;  // file handles (OS_FileOpen); 0: not redirected
  u64 stderr_file;
  u64 stdin_file;
};

// Starts the program with an argument vector (no shell, no command string). The environment
// is the parent's when inherit_env is set and env is empty; the given strings followed by the
// parent's (a parent entry of a name given in env is left out) when inherit_env is set;
// else the given strings alone. When any handle is given, standard input is the given one or
// the null device, and output and error are the given ones or the parent's.
// Returns a handle whose u64s[0] is the child's process id, or 0 when the start failed; the
// caller reaps the child (OS_ProcessWait or OS_ProcessKill).
OS_Handle OS_LaunchProcess(OS_ProcessLaunchParams *params);
// Waits for a launched child until the deadline (microseconds of OS_NowMicroseconds; U64Max:
// no deadline; 0: just looks). True when it ended and was reaped, with its exit code (128 plus
// the signal's number when a signal ended it); false when it still runs at the deadline or is
// no child of this process.
b32 OS_ProcessWait(OS_Handle process, u64 deadline_us, u32 *out_exit_code);
// Ends a launched child at once and reaps it.
void OS_ProcessKill(OS_Handle process);

// Standard output is always there on this system: attaching only records that it is.
b32 OS_AttachConsole(b32 allow_allocate);
// Raw writes of the UTF-8 bytes until all are written, a write fails or writes nothing.
void OS_WriteStdout(Str8 text);

// Resident bytes of the process; 0 when unavailable.
u64 OS_ProcessWorkingSetBytes(void);
// Bytes of the process's pages no other process shares, clean and dirty; 0 when unavailable.
u64 OS_ProcessPrivateBytes(void);
// Flushes every log and the standard streams and ends the process at once with the code (the system keeps
// its low 8 bits). Does not return.
[[noreturn]] void OS_Exit(u32 exit_code);
