// The Linux crash handler: fatal signals on an alternate stack and failed assertions end here,
// write the crash text with a symbolised call stack, hand it to the report writer and exit 1.
#include "tw_os/os_crash.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_entry.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_time.h"

// Build settings shown in the crash text.
#ifndef ORLET_VERSION_STRING
#define ORLET_VERSION_STRING "0.0.0"
#endif
#ifndef ORLET_BUILD_TAG
#define ORLET_BUILD_TAG " [00000000]"
#endif
#ifndef ORLET_ISSUE_URL
#define ORLET_ISSUE_URL ""
#endif

#define CRASH_ALT_STACK_SIZE MB(1)
// Frames captured beyond the printed ones: the handler's own frames come first.
#define CRASH_CAPTURE_MAX (CRASH_STACK_FRAMES_MAX + 64)
// A handler that hangs (a lock held by the crashed code) still ends the process.
#define CRASH_WATCHDOG_SECONDS 60

static OS_CrashReportWriter *crash_report_writer;
static std::atomic<u32> crash_in_progress;
static std::atomic<pid_t> crash_thread;
static Arena *crash_arena;
static char crash_text[CRASH_TEXT_CAP];
static u64 crash_text_size;
static char crash_message[CRASH_TEXT_CAP + 1024];
static u8 crash_folder_override[4096];
static u64 crash_folder_override_size;

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void OS_SetCrashReportWriter(OS_CrashReportWriter *writer) { crash_report_writer = writer; }

void OS_LNX_SetCrashReportFolder(Str8 folder) {
  crash_folder_override_size = Min(folder.size, (u64)sizeof(crash_folder_override));
  MemoryCopy(crash_folder_override, folder.str, crash_folder_override_size);
}

Str8 OS_CrashAppName(void) {
  Str8 name = Str8Lit("orlet");
  while (name.size > 0 && name.str[name.size - 1] == '_') name.size -= 1;
  return name.size ? name : Str8Lit("app");
}

const char *OS_LNX_SourcePathTail(const char *path) {
  if (!path) return path;
  for (const char *p = path; p[0]; p += 1) {
    if ((p[0] | 0x20) == 'c' && p[1] && (p[1] | 0x20) == 'o' && p[2] && (p[2] | 0x20) == 'd' && p[3] &&
        (p[3] | 0x20) == 'e' && (p[4] == '/' || p[4] == '\\')) {
      return p + 5;
    }
  }
  return path;
}

Str8 OS_LNX_CrashReportFolder(Arena *arena) {
  Str8 folder = {};
  if (crash_folder_override_size) {
    folder = PushStr8Copy(arena, Str8Make(crash_folder_override, crash_folder_override_size));
  } else {
    Str8 exe_folder = OS_SystemInfoGet()->exe_folder;
    if (exe_folder.size && OS_FolderIsWritable(exe_folder)) {
      folder = PushStr8F(arena, "%S/crashes", exe_folder);
    } else {
      Str8 user_folder = UserDataFolderPath(arena);
      if (user_folder.size) {
        OS_MakeDirectory(user_folder);
        folder = PushStr8F(arena, "%S/crashes", user_folder);
      }
    }
  }
  if (folder.size) OS_MakeDirectory(folder);
  return folder;
}

Str8 OS_LNX_CrashReportPath(Arena *arena) {
  Str8 folder = OS_LNX_CrashReportFolder(arena);
  if (folder.size == 0) return Str8{};
  Str8 name = PushStr8F(arena, "tolvan_crash_%S_%u_%u%s", OS_CrashAppName(), OS_SystemFactsGet()->process_id,
                        OS_NowUnixSeconds(), ".encr");
  return PushStr8F(arena, "%S/%S", folder, name);
}

////////////////////////////////
// Output

static void CrashWriteStderr(const char *bytes, u64 size) {
  while (size > 0) {
    ssize_t written = write(2, bytes, size);
    if (written <= 0) return;
    bytes += written;
    size -= (u64)written;
  }
}

// Bounded appends: the text stops at the buffer's end.
template <class... A>
static void CrashTextAppend(FmtArg<A...> fmt, A... args) {
  u64 room = sizeof(crash_text) - crash_text_size;
  if (room <= 1) return;
  i32 n = FmtSnprintfRaw(crash_text + crash_text_size, (i32)room, fmt.text, FmtPass(args)...);
  if (n > 0) crash_text_size += Min((u64)n, room - 1);
}

static Str8 CrashCStr(const char *text) { return Str8C(text ? text : ""); }

////////////////////////////////
// Entry: quiet mode and the one-crash rule

static void CrashWatchdogFired(int) { _exit(1); }

// Returns only on the first crashing thread; every other way out ends the process.
static void CrashBegin(const AssertRecord *record) {
  if (os_process_state.crash_fatal_mode == CrashFatalMode_Quiet) {
    if (record && record->expression) {
      char line[2048];
      i32 n = 0;
      if (record->function) {
        n = FmtSnprintf(line, (i32)sizeof(line), "Assert failed: %s in %s at %s line %u\n", record->expression,
                        record->function, OS_LNX_SourcePathTail(record->file), record->line);
      } else {
        n = FmtSnprintf(line, (i32)sizeof(line), "Assert failed: %s at %s line %u\n", record->expression,
                        OS_LNX_SourcePathTail(record->file), record->line);
      }
      CrashWriteStderr(line, (u64)Min(Max(n, 0), (i32)sizeof(line) - 1));
    }
    _exit(1);
  }
  pid_t self = gettid();
  u32 expected = 0;
  if (!crash_in_progress.compare_exchange_strong(expected, 1)) {
    // The handler itself failed: nothing more can be done.
    if (crash_thread.load() == self) _exit(1);
    // Another thread is writing its report; ending the process now would cut the file off.
    for (u32 i = 0; i < CRASH_WATCHDOG_SECONDS * 10; i += 1) {
      struct timespec tenth = {0, 100 * 1000 * 1000};
      nanosleep(&tenth, 0);
    }
    _exit(1);
  }
  crash_thread.store(self);
  struct sigaction watchdog = {};
  watchdog.sa_handler = CrashWatchdogFired;
  sigemptyset(&watchdog.sa_mask);
  sigaction(SIGALRM, &watchdog, 0);
  alarm(CRASH_WATCHDOG_SECONDS);
}

////////////////////////////////
// Crash text, report and exit

static void CrashAppendFrame(u32 number, void *address, b32 exact) {
  CrashTextAppend("%u. [0x%I64x]", number, (u64)(uintptr_t)address);
  // A return address points after the call; looking up one byte before stays inside the
  // calling function even when the call was its last instruction.
  void *lookup = exact ? address : (void *)((uintptr_t)address - 1);
  Dl_info info = {};
  if (dladdr(lookup, &info) && info.dli_sname && info.dli_saddr) {
    int status = -1;
    char *demangled = abi::__cxa_demangle(info.dli_sname, 0, 0, &status);
    const char *name = (status == 0 && demangled) ? demangled : info.dli_sname;
    u32 displacement = (u32)((uintptr_t)address - (uintptr_t)info.dli_saddr);
    CrashTextAppend(" %s +%u", name, displacement);
    free(demangled);
  } else if (info.dli_fname) {
    const char *module = info.dli_fname;
    for (const char *p = info.dli_fname; *p; p += 1) {
      if (*p == '/') module = p + 1;
    }
    CrashTextAppend(" %s", module);
  }
  CrashTextAppend("\n");
}

// frames[0] is the faulting instruction when first_exact is set, else a return address.
[[noreturn]] static void CrashReportAndExit(u32 code, const AssertRecord *record, void **frames, u32 frame_count,
                                            b32 null_call, b32 first_exact) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  crash_text_size = 0;
  CrashTextAppend("Application: %S\n", OS_CrashAppName());
  CrashTextAppend("A fatal exception (code 0x%x) occurred. The process is terminating.\n", code);
  if (record && record->file) {
    Str8 tail = CrashCStr(OS_LNX_SourcePathTail(record->file));
    if (record->function) {
      CrashTextAppend("AssertAlways failed in %S at %S line %u\n", CrashCStr(record->function), tail, record->line);
    } else {
      CrashTextAppend("AssertAlways failed at %S line %u\n", tail, record->line);
    }
    if (record->expression) CrashTextAppend("Expression: %S\n", CrashCStr(record->expression));
  }

  Str8 issue_url = Str8Lit(ORLET_ISSUE_URL);
  CrashTextAppend("\nCreate a new issue at\n<a href=\"%S\">%S</a>\n\n", issue_url, issue_url);
  CrashTextAppend("Call stack:\n");
  u32 number = 1;
  if (null_call) {
    CrashTextAppend("1. [NULL]\n");
    number = 2;
  }
  u32 shown = Min(frame_count, (u32)CRASH_STACK_FRAMES_MAX);
  for (u32 i = 0; i < shown; i += 1) CrashAppendFrame(number + i, frames[i], first_exact && i == 0);
  if (frame_count > CRASH_STACK_FRAMES_MAX) CrashTextAppend("...");
  CrashTextAppend("\nVersion: %S%S", Str8Lit(ORLET_VERSION_STRING), Str8Lit(ORLET_BUILD_TAG));

  Arena *arena = crash_arena ? crash_arena : ArenaAllocDefault();
  Str8 text = Str8Make(crash_text, crash_text_size);
  AssertRecord none = {};
  Str8 path = OS_LNX_CrashReportPath(arena);
  b32 written = 0;
  if (crash_report_writer && path.size) written = crash_report_writer(arena, code, record ? record : &none, text, path);

  i32 n = 0;
  if (written) {
    n = FmtSnprintf(crash_message, (i32)sizeof(crash_message),
                    "%S\n\n---\nAn encrypted crash report was saved to:\n%S\n\n"
                    "Include the file when submitting a bug report.\n",
                    text, path);
  } else {
    n = FmtSnprintf(crash_message, (i32)sizeof(crash_message),
                    "%S\n\n---\nFailed to write the encrypted crash report file.\n", text);
  }
  Str8 message = Str8Make(crash_message, (u64)Min(Max(n, 0), (i32)sizeof(crash_message) - 1));
  // Without a dialog on this system, the normal mode writes to standard error as well.
  Str8 banner = Str8Lit("\n--- Fatal Exception ---\n");
  CrashWriteStderr((const char *)banner.str, banner.size);
  CrashWriteStderr((const char *)message.str, message.size);
  CrashWriteStderr("\n\n", 2);
  _exit(1);
}

////////////////////////////////
// Handlers

// True when [sp, sp + 8) lies inside the calling thread's stack.
static b32 CrashStackHolds(u64 sp) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void *base = 0;
  size_t size = 0;
  b32 inside = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0) {
    u64 low = (u64)(uintptr_t)base;
    inside = sp >= low && sp + 8 <= low + size;
  }
  pthread_attr_destroy(&attr);
  return inside;
}

static void CrashSignalHandler(int signal_number, siginfo_t *info, void *context) {
  (void)info;
  CrashBegin(0);
  ucontext_t *uc = (ucontext_t *)context;
  u64 pc = (u64)uc->uc_mcontext.gregs[REG_RIP];
  u64 sp = (u64)uc->uc_mcontext.gregs[REG_RSP];
  b32 null_call = pc == 0;
  if (null_call && CrashStackHolds(sp)) {
    // A call through a null pointer: continue from the caller, whose return address the call
    // left at the stack pointer. The unwinder reads the interrupted context from the signal
    // frame, so rewriting it here lets the walk below go on from the caller.
    pc = *(u64 *)(uintptr_t)sp - 1;
    uc->uc_mcontext.gregs[REG_RIP] = (greg_t)pc;
    uc->uc_mcontext.gregs[REG_RSP] = (greg_t)(sp + 8);
  }
  void *frames[CRASH_CAPTURE_MAX];
  int count = backtrace(frames, CRASH_CAPTURE_MAX);
  // The handler's own frames and the signal trampoline come first; the interrupted code
  // starts at the frame of its program counter.
  int start = 0;
  for (int i = 0; i < count; i += 1) {
    if ((u64)(uintptr_t)frames[i] == pc) {
      start = i;
      break;
    }
  }
  b32 found = count > 0 && (u64)(uintptr_t)frames[start] == pc;
  CrashReportAndExit((u32)signal_number, 0, frames + start, (u32)(count - start), null_call, found && pc != 0);
}

[[gnu::noinline]] static void CrashAssertHook(const AssertRecord *record) {
  CrashBegin(record);
  void *frames[CRASH_CAPTURE_MAX];
  int count = backtrace(frames, CRASH_CAPTURE_MAX);
  // The walk starts at the assertion function, found by the return address into it (how
  // many frames come before it depends on the build).
  void *caller = __builtin_return_address(0);
  int start = 0;
  for (int i = 0; i < count; i += 1) {
    if (frames[i] == caller) {
      start = i;
      break;
    }
  }
  CrashReportAndExit(CRASH_ASSERT_CODE, record, frames + start, (u32)(count - start), 0, 0);
}

static thread_local void *tl_alt_stack_mapping;
static thread_local u64 tl_alt_stack_mapping_size;

void OS_LNX_InstallCrashAltStack(void) {
  if (tl_alt_stack_mapping) return;
  u64 page = OS_PageSizeOr4K();
  u64 size = CRASH_ALT_STACK_SIZE + page;
  void *memory = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  // The lowest page is a guard, so a handler that runs out of stack faults instead of
  // writing below it.
  mprotect(memory, page, PROT_NONE);
  stack_t stack = {};
  stack.ss_sp = (u8 *)memory + page;
  stack.ss_size = CRASH_ALT_STACK_SIZE;
  if (sigaltstack(&stack, 0) != 0) {
    munmap(memory, size);
    return;
  }
  tl_alt_stack_mapping = memory;
  tl_alt_stack_mapping_size = size;
}

void OS_LNX_ReleaseCrashAltStack(void) {
  if (!tl_alt_stack_mapping) return;
  stack_t disable = {};
  disable.ss_flags = SS_DISABLE;
  if (sigaltstack(&disable, 0) == 0) munmap(tl_alt_stack_mapping, tl_alt_stack_mapping_size);
  tl_alt_stack_mapping = 0;
  tl_alt_stack_mapping_size = 0;
}

void OS_LNX_InstallCrashHandler(void) {
  if (!crash_arena) crash_arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, ARENA_SITE});
  // The first backtrace loads the unwinder library; doing it now keeps that out of a crash.
  void *warm[2];
  backtrace(warm, 2);
  OS_LNX_InstallCrashAltStack();
  struct sigaction action = {};
  action.sa_sigaction = CrashSignalHandler;
  // SA_NODEFER lets a fault inside the handler re-enter it, where the one-crash rule ends the
  // process with exit code 1 instead of the system killing it with the signal.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal_number : crash_signals) sigaction(signal_number, &action, 0);
  Assert_SetFailureHook(CrashAssertHook);
}
