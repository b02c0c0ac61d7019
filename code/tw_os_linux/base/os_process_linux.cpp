// Processes and the console: posix_spawnp with an argument vector, waits through waitpid and
// a pidfd, standard output through write(2), the resident set from /proc/self/statm, the
// private pages from /proc/self/smaps_rollup, and process exit after flushing the logs.
#include "tw_os/os_process.h"
#include "tw_os_linux/base/os_process_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tw_base/log.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"

extern char **environ;

static b32 OS_LNX_HasZeroByte(Str8 s) { return s.size != 0 && memchr(s.str, 0, s.size) != 0; }

static char *OS_LNX_CStringCopy(Arena *arena, Str8 s) { return (char *)PushStr8Copy(arena, s).str; }

// Length of the name part of a "name=value" string (the whole string when it has no '=').
static u64 OS_LNX_EnvNameLength(const char *entry) {
  const char *equals = strchr(entry, '=');
  return equals ? (u64)(equals - entry) : strlen(entry);
}

static char **OS_LNX_EnvironmentBlock(Arena *arena, OS_ProcessLaunchParams *params) {
  if (params->inherit_env && params->env.node_count == 0) return environ;
  u64 inherited = 0;
  if (params->inherit_env) {
    for (char **entry = environ; entry && *entry; entry += 1) inherited += 1;
  }
  char **block = PushArray(arena, char *, params->env.node_count + inherited + 1);
  u64 count = 0;
  for (Str8Node *node = params->env.first; node != 0; node = node->next) {
    if (OS_LNX_HasZeroByte(node->string)) continue;
    block[count] = OS_LNX_CStringCopy(arena, node->string);
    count += 1;
  }
  u64 given = count;
  for (u64 i = 0; i < inherited; i += 1) {
    // A variable given explicitly replaces the parent's of the same name, so the child never
    // sees two values and has to guess which one counts.
    const char *entry = environ[i];
    u64 name_length = OS_LNX_EnvNameLength(entry);
    b32 overridden = 0;
    for (u64 j = 0; j < given && !overridden; j += 1) {
      overridden = OS_LNX_EnvNameLength(block[j]) == name_length && memcmp(block[j], entry, name_length) == 0;
    }
    if (!overridden) {
      block[count] = (char *)entry;
      count += 1;
    }
  }
  block[count] = 0;
  return block;
}

OS_Handle OS_LaunchProcess(OS_ProcessLaunchParams *params) {
  OS_Handle result = {};
  if (params->cmd_line.node_count == 0) return result;
  TempArena scratch = ScratchBegin(0, 0);
  Arena *arena = scratch.arena;

  // Each item is one argument: no quoting, no shell, so nothing in an item can split it.
  char **argv = PushArray(arena, char *, params->cmd_line.node_count + 1);
  u64 argc = 0;
  b32 valid = 1;
  for (Str8Node *node = params->cmd_line.first; node != 0; node = node->next) {
    if (OS_LNX_HasZeroByte(node->string)) valid = 0;
    argv[argc] = OS_LNX_CStringCopy(arena, node->string);
    argc += 1;
  }
  if (argv[0][0] == 0 || OS_LNX_HasZeroByte(params->path)) valid = 0;
  char **envp = OS_LNX_EnvironmentBlock(arena, params);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  // The child starts with default signal handling and an empty mask whatever the parent (or
  // the launching thread) ignores or blocks.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  b32 redirect = params->stdin_file || params->stdout_file || params->stderr_file;
  if (redirect) {
    if (params->stdin_file) {
      posix_spawn_file_actions_adddup2(&actions, OS_FdFromFileHandle(params->stdin_file), 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (params->stdout_file) posix_spawn_file_actions_adddup2(&actions, OS_FdFromFileHandle(params->stdout_file), 1);
    if (params->stderr_file) posix_spawn_file_actions_adddup2(&actions, OS_FdFromFileHandle(params->stderr_file), 2);
  }
  if (params->path.size != 0) {
    posix_spawn_file_actions_addchdir_np(&actions, OS_LNX_CStringCopy(arena, params->path));
  }

  if (valid) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv, envp) == 0 && pid > 0) {
      result.u64s[0] = (u64)pid;
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ScratchEnd(scratch);
  return result;
}

static b32 OS_LNX_ExitCodeFromStatus(int status, u32 *out_exit_code) {
  if (out_exit_code) *out_exit_code = WIFEXITED(status) ? (u32)WEXITSTATUS(status) : 128u + (u32)WTERMSIG(status);
  return 1;
}

b32 OS_ProcessWait(OS_Handle process, u64 deadline_us, u32 *out_exit_code) {
  pid_t pid = (pid_t)process.u64s[0];
  if (pid <= 0) return 0;
  int status = 0;
  if (deadline_us == U64Max) {
    pid_t got;
    do {
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid ? OS_LNX_ExitCodeFromStatus(status, out_exit_code) : 0;
  }
  // The process's descriptor turns readable when it ends; without one the wait polls.
  int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  b32 ended = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      ended = OS_LNX_ExitCodeFromStatus(status, out_exit_code);
      break;
    }
    if (got < 0 && errno != EINTR) break;
    u64 now = OS_NowMicroseconds();
    if (now >= deadline_us) break;
    int wait_ms = (int)Min((deadline_us - now + 999) / 1000, 1000ull);
    if (pidfd >= 0) {
      struct pollfd watch = {pidfd, POLLIN, 0};
      poll(&watch, 1, wait_ms);
    } else {
      OS_SleepMilliseconds(Min(10, (u32)wait_ms));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return ended;
}

void OS_ProcessKill(OS_Handle process) {
  pid_t pid = (pid_t)process.u64s[0];
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

b32 OS_AttachConsole(b32 allow_allocate) {
  (void)allow_allocate;
  return 1;
}

static void OS_LNX_WriteAll(int fd, Str8 text) {
  u64 done = 0;
  while (done < text.size) {
    ssize_t put = write(fd, text.str + done, text.size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += (u64)put;
  }
}

void OS_WriteStdout(Str8 text) { OS_LNX_WriteAll(1, text); }

u64 OS_ProcessWorkingSetBytes(void) {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t length = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (length <= 0) return 0;
  text[length] = 0;
  // Fields: total program size, resident set, ... all in pages.
  const char *at = text;
  while (*at >= '0' && *at <= '9') at += 1;
  while (*at == ' ') at += 1;
  u64 resident_pages = 0;
  b32 any_digit = 0;
  for (; *at >= '0' && *at <= '9'; at += 1) {
    resident_pages = resident_pages * 10 + (u64)(*at - '0');
    any_digit = 1;
  }
  return any_digit ? resident_pages * OS_PageSizeOr4K() : 0;
}

// The value of a "Name:   123 kB" line of smaps_rollup, in bytes.
static u64 OS_LNX_SmapsField(Str8 text, Str8 name) {
  u64 at = Str8FindNeedle(text, 0, name, 0);
  if (at >= text.size) return 0;
  at += name.size;
  while (at < text.size && (text.str[at] == ' ' || text.str[at] == '\t')) at += 1;
  u64 kib = 0;
  while (at < text.size && text.str[at] >= '0' && text.str[at] <= '9') kib = kib * 10 + (u64)(text.str[at++] - '0');
  return kib * 1024;
}

u64 OS_LNX_PrivateBytesFromSmapsRollup(Str8 text) {
  return OS_LNX_SmapsField(text, Str8Lit("\nPrivate_Clean:")) + OS_LNX_SmapsField(text, Str8Lit("\nPrivate_Dirty:"));
}

u64 OS_ProcessPrivateBytes(void) {
  // A file of /proc reports no size: read until the end.
  int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  u64 size = 0;
  for (;;) {
    ssize_t got = read(fd, buffer + size, sizeof(buffer) - 1 - size);
    if (got <= 0) break;
    size += (u64)got;
    if (size == sizeof(buffer) - 1) break;
  }
  close(fd);
  return OS_LNX_PrivateBytesFromSmapsRollup(Str8Make(buffer, size));
}

void OS_Exit(u32 exit_code) {
  LogFlushAll();
  fflush(stdout);
  fflush(stderr);
  // Ends at once: static destructors and exit handlers would race the threads still running.
  _exit((int)exit_code);
}
