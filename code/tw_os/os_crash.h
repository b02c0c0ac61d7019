// The fatal-error path: handlers for fatal signals and failed assertions that write the crash
// text, hand it to the report writer of the layer above and end the process with exit code 1.
#pragma once

#include "tw_base/str8.h"

// The exception code of a failed assertion; a fatal signal reports its signal number.
#define CRASH_ASSERT_CODE 0xE4B00001u
#define CRASH_TEXT_CAP 16384
#define CRASH_STACK_FRAMES_MAX 32

// Builds and writes the sealed report from the crash text; true when the file was written.
// The report layer registers it, so the handler never includes anything above the OS layer.
typedef b32 OS_CrashReportWriter(Arena *arena, u32 exception_code, const AssertRecord *record, Str8 text, Str8 path);
void OS_SetCrashReportWriter(OS_CrashReportWriter *writer);

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack
// and the assertion hook. The process entry calls it first thing; the fatal mode is read from
// the process state when a crash happens.
void OS_LNX_InstallCrashHandler(void);
// Gives the calling thread its own alternate signal stack, so that a stack overflow on it
// still reaches the handler. Threads other than the installing one call it at their start.
void OS_LNX_InstallCrashAltStack(void);
// Removes and frees the calling thread's alternate stack; threads call it before they end.
void OS_LNX_ReleaseCrashAltStack(void);

// The part of a source path after the earliest "code/" or "code\" (letters in any case);
// the whole path when there is none.
const char *OS_LNX_SourcePathTail(const char *path);

// "<exe folder>/crashes", or "<user data folder>/crashes" when the executable's folder is not
// writable; the folder is created. Empty when neither is available.
Str8 OS_LNX_CrashReportFolder(Arena *arena);
// The report file in that folder: "tolvan_crash_<app>_<pid>_<unix time>.encr".
Str8 OS_LNX_CrashReportPath(Arena *arena);
// Points reports at another folder (tests); an empty path restores the default.
void OS_LNX_SetCrashReportFolder(Str8 folder);

// "orlet" without trailing '_' ("app" when nothing remains).
Str8 OS_CrashAppName(void);
