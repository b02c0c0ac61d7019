// Message boxes and file dialogs: the dialog kind from the path, the chain of providers, the
// dialog shown beside the frame thread, and the zenity and kdialog providers, started with an
// argument vector and never through a shell, and ended with the program that started them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tw_base/fmt.h"
#include "tw_base/log.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

extern char **environ;

////////////////////////////////
// The dialog kind

OS_FileDialogRequest OS_FileDialogRequestFromPath(Str8 title, Str8 path) {
  OS_FileDialogRequest request = {};
  request.title = title;
  u64 separator = path.size;
  for (u64 i = path.size; i > 0; i -= 1) {
    if (path.str[i - 1] == '/' || path.str[i - 1] == '\\') {
      separator = i - 1;
      break;
    }
  }
  request.folder = path;
  if (separator == path.size) return request;
  Str8 last = Str8Skip(path, separator + 1);
  b32 has_dot = 0;
  for (u64 i = 0; i < last.size; i += 1) has_dot |= last.str[i] == '.';
  if (!has_dot) return request;
  request.save = 1;
  // The root folder keeps its separator.
  request.folder = separator == 0 ? Str8Prefix(path, 1) : Str8Prefix(path, separator);
  if (last.size > OS_FILE_DIALOG_NAME_CAP) {
    u64 cut = OS_FILE_DIALOG_NAME_CAP;
    while (cut > 0 && (last.str[cut] & 0xC0) == 0x80) cut -= 1;  // never inside a character
    last = Str8Prefix(last, cut);
  }
  request.name = last;
  return request;
}

////////////////////////////////
// Providers

static OS_DialogProvider os_lnx_dialog_custom[8];
static u32 os_lnx_dialog_custom_count;

void OS_DialogProvidersSet(const OS_DialogProvider *providers, u32 count) {
  count = Min(count, (u32)ArrayCount(os_lnx_dialog_custom));
  for (u32 i = 0; i < count; i += 1) os_lnx_dialog_custom[i] = providers[i];
  os_lnx_dialog_custom_count = count;
}

static u32 OS_LNX_DialogProviders(const OS_DialogProvider **out) {
  static const OS_DialogProvider *system[] = {&os_lnx_portal_provider, &os_lnx_zenity_provider,
                                              &os_lnx_kdialog_provider};
  if (os_lnx_dialog_custom_count) {
    for (u32 i = 0; i < os_lnx_dialog_custom_count; i += 1) out[i] = &os_lnx_dialog_custom[i];
    return os_lnx_dialog_custom_count;
  }
  for (u32 i = 0; i < ArrayCount(system); i += 1) out[i] = system[i];
  return ArrayCount(system);
}

static OS_FileDialogResult OS_LNX_FileDialogRunRequest(Arena *arena, const OS_FileDialogRequest *request_in) {
  OS_FileDialogRequest request = *request_in;
  const OS_DialogProvider *providers[8];
  u32 count = OS_LNX_DialogProviders(providers);
  for (u32 i = 0; i < count; i += 1) {
    if (!providers[i]->file_dialog) continue;
    OS_FileDialogResult result = providers[i]->file_dialog(arena, &request, providers[i]->user);
    if (result.status == OS_DialogStatus_Unavailable) continue;
    if (result.status != OS_DialogStatus_Chosen || result.path.size == 0) {
      result.path = Str8Zero();
      if (result.status == OS_DialogStatus_Chosen) result.status = OS_DialogStatus_Cancelled;
    }
    return result;
  }
  LogMsgF(LogLevel_Error, "No file dialog is available: install xdg-desktop-portal, zenity or kdialog");
  return OS_FileDialogResult{OS_DialogStatus_Unavailable, Str8Zero()};
}

// The window a dialog belongs to: the first of the window manager's.
static u64 OS_LNX_DialogParent(void) {
  return os_lnx_wm && os_lnx_wm->first_window ? os_lnx_wm->first_window->native_window : 0;
}

OS_FileDialogResult OS_FileDialogRun(Arena *arena, Str8 title, Str8 path) {
  OS_FileDialogRequest request = OS_FileDialogRequestFromPath(title, path);
  request.parent = OS_LNX_DialogParent();
  return OS_LNX_FileDialogRunRequest(arena, &request);
}

////////////////////////////////
// The dialog beside the frame thread

enum OS_LNX_DialogJobState : u32 {
  OS_LNX_DialogJobState_Running = 0,
  OS_LNX_DialogJobState_Done = 1,       // result written; the worker touches the job no more
  OS_LNX_DialogJobState_Abandoned = 2,  // the window manager shut down; the worker frees the job
};

// The worker writes result and then the state; the thread that began the dialog reads them
// after Done and alone touches the rest.
struct OS_LNX_DialogJob {
  Arena *arena;  // owns the job, its request and its result
  OS_FileDialogRequest request;
  OS_FileDialogResult result;
  u64 tag;
  u32 cancel;  // atomic: set when the dialog is given up
  u32 state;   // OS_LNX_DialogJobState, atomic
  OS_Handle thread;
};

static OS_LNX_DialogJob *os_lnx_dialog_job;

static void OS_LNX_DialogJobRun(void *param) {
  OS_SetThreadName(Str8Lit("file dialog"));
  OS_LNX_DialogJob *job = (OS_LNX_DialogJob *)param;
  job->result = OS_LNX_FileDialogRunRequest(job->arena, &job->request);
  u32 running = OS_LNX_DialogJobState_Running;
  if (__atomic_compare_exchange_n(&job->state, &running, (u32)OS_LNX_DialogJobState_Done, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    // The wake reads nothing of the window manager's, so it may come after a shutdown too.
    OS_LNX_WakeWait();
  } else {
    ArenaRelease(job->arena);
  }
}

b32 OS_FileDialogBegin(Str8 title, Str8 path, u64 tag) {
  if (os_lnx_dialog_job) return 0;
  Arena *arena = ArenaAlloc(ArenaParams{0, MB(1), KB(64), 0, ARENA_SITE});
  OS_LNX_DialogJob *job = PushStruct(arena, OS_LNX_DialogJob);
  job->arena = arena;
  job->tag = tag;
  job->request = OS_FileDialogRequestFromPath(PushStr8Copy(arena, title), PushStr8Copy(arena, path));
  job->request.parent = OS_LNX_DialogParent();
  job->request.cancel = &job->cancel;
  job->thread = OS_ThreadLaunch(OS_LNX_DialogJobRun, job);
  if (OS_HandleIsZero(job->thread)) {
    ArenaRelease(arena);
    return 0;
  }
  os_lnx_dialog_job = job;
  return 1;
}

b32 OS_FileDialogIsOpen(void) { return os_lnx_dialog_job != 0; }

void OS_FileDialogCancel(void) {
  if (os_lnx_dialog_job) __atomic_store_n(&os_lnx_dialog_job->cancel, 1u, __ATOMIC_RELEASE);
}

b32 OS_FileDialogTakeAnswer(Arena *arena, OS_FileDialogAnswer *out) {
  OS_LNX_DialogJob *job = os_lnx_dialog_job;
  if (!job || __atomic_load_n(&job->state, __ATOMIC_ACQUIRE) != OS_LNX_DialogJobState_Done) return 0;
  OS_ThreadJoin(job->thread, U64Max);
  os_lnx_dialog_job = 0;
  out->tag = job->tag;
  out->status = job->result.status;
  out->path = PushStr8Copy(arena, job->result.path);
  ArenaRelease(job->arena);
  return 1;
}

void OS_LNX_DialogPoll(void) {
  Arena *arena = OS_LNX_EventArena();
  if (!arena || !os_lnx_dialog_job) return;
  OS_FileDialogAnswer answer = {};
  if (!OS_FileDialogTakeAnswer(arena, &answer)) return;
  OS_Event *event = OS_LNX_PushEvent(OS_EventKind_FileDialog, 0);
  if (event) event->dialog = answer;
}

void OS_LNX_DialogShutdown(void) {
  OS_LNX_DialogJob *job = os_lnx_dialog_job;
  if (!job) return;
  os_lnx_dialog_job = 0;
  // The providers end soon once cancelled; one that does not (a portal call blocked up to the
  // bus timeout) is left to free its job when it ends, so that closing the program never waits
  // for a dialog.
  __atomic_store_n(&job->cancel, 1, __ATOMIC_RELEASE);
  b32 ended = OS_ThreadJoin(job->thread, OS_NowMicroseconds() + OS_LNX_DIALOG_CANCEL_US);
  u32 running = OS_LNX_DialogJobState_Running;
  if (ended || !__atomic_compare_exchange_n(&job->state, &running, (u32)OS_LNX_DialogJobState_Abandoned, 0,
                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    ArenaRelease(job->arena);
  }
}

b32 OS_LNX_DialogRefusesInput(void) { return os_lnx_dialog_job != 0; }

Str8 OS_FileDialog(Arena *arena, Str8 title, Str8 path) { return OS_FileDialogRun(arena, title, path).path; }

void OS_MessageBox(u32 kind, Str8 title, Str8 text) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 line = PushStr8F(scratch.arena, "%S: %S\n", title, text);
  ssize_t written = write(2, line.str, line.size);
  (void)written;
  ScratchEnd(scratch);
  const OS_DialogProvider *providers[8];
  u32 count = OS_LNX_DialogProviders(providers);
  for (u32 i = 0; i < count; i += 1) {
    if (!providers[i]->message_box) continue;
    if (providers[i]->message_box(kind, title, text, providers[i]->user) != OS_DialogStatus_Unavailable) return;
  }
}

////////////////////////////////
// Starting the outside tools

// The program's file as PATH finds it, or an empty string; a name with a '/' is its own path.
static Str8 OS_LNX_ProgramPath(Arena *arena, Str8 name) {
  const char *path = getenv("PATH");
  if (name.size == 0) return Str8Zero();
  for (u64 i = 0; i < name.size; i += 1) {
    if (name.str[i] != '/') continue;
    Str8 copy = PushStr8Copy(arena, name);
    return access((const char *)copy.str, X_OK) == 0 ? copy : Str8Zero();
  }
  if (!path) return Str8Zero();
  Str8 all = Str8C(path);
  u64 start = 0;
  while (start <= all.size) {
    u64 end = start;
    while (end < all.size && all.str[end] != ':') end += 1;
    Str8 dir = Str8Substr(all, start, end);
    if (dir.size == 0) dir = Str8Lit(".");
    Str8 candidate = PushStr8F(arena, "%S/%S", dir, name);
    if (access((const char *)candidate.str, X_OK) == 0) return candidate;
    start = end + 1;
  }
  return Str8Zero();
}

b32 OS_LNX_ProgramOnPath(Str8 name) {
  TempArena scratch = ScratchBegin(0, 0);
  b32 found = OS_LNX_ProgramPath(scratch.arena, name).size != 0;
  ScratchEnd(scratch);
  return found;
}

static b32 OS_LNX_Cancelled(u32 *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE); }

OS_LNX_SpawnResult OS_LNX_SpawnAndWait(Arena *arena, Str8List *argv, u32 *cancel) {
  OS_LNX_SpawnResult result = {};
  result.exit_code = -1;
  if (argv->node_count == 0) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  char **args = PushArray(scratch.arena, char *, argv->node_count + 1);
  u64 index = 0;
  for (Str8Node *node = argv->first; node; node = node->next) {
    args[index++] = (char *)PushStr8Copy(scratch.arena, node->string).str;
  }
  Str8 program = OS_LNX_ProgramPath(scratch.arena, argv->first->string);
  i32 pipe_fds[2];
  // A failed exec writes its errno here; a successful one closes it unwritten.
  i32 exec_fds[2];
  if (program.size == 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ScratchEnd(scratch);
    return result;
  }
  if (pipe2(exec_fds, O_CLOEXEC) != 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    ScratchEnd(scratch);
    return result;
  }
  const char *program_path = (const char *)PushStr8Copy(scratch.arena, program).str;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec: another thread may have held a lock
    // at the fork. The program ends with this process however that ends (a kill, a crash), so
    // that no dialog stays on screen with no window behind it: the signal comes when the forking
    // thread ends, and that thread waits below until the program has ended. A parent that died
    // before the request shows as a changed parent.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    // A group of its own, so that a cancel ends whatever the program started too.
    setpgid(0, 0);
    // The program starts with no signal blocked or ignored (this process ignores SIGPIPE).
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (i32 signal_number = 1; signal_number < NSIG; signal_number += 1) sigaction(signal_number, &default_action, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, 0);
    b32 ready = 1;
    if (pipe_fds[1] == 1) {
      ready = fcntl(1, F_SETFD, 0) == 0;
    } else {
      ready = dup2(pipe_fds[1], 1) == 1;
    }
    i32 null_fd = open("/dev/null", O_RDONLY);
    if (null_fd > 0) {
      ready = ready && dup2(null_fd, 0) == 0;
      close(null_fd);
    } else if (null_fd < 0) {
      ready = 0;
    }
    if (ready) execve(program_path, args, environ);
    i32 error = errno;
    ssize_t written = write(exec_fds[1], &error, sizeof(error));
    (void)written;
    _exit(127);
  }
  close(pipe_fds[1]);
  close(exec_fds[1]);
  i32 spawned = pid > 0 ? 0 : -1;
  if (pid > 0) {
    // Also here, so that a cancel straight away finds the group made.
    setpgid(pid, pid);
    i32 exec_error = 0;
    ssize_t got = 0;
    do {
      got = read(exec_fds[0], &exec_error, sizeof(exec_error));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      while (waitpid(pid, 0, 0) < 0 && errno == EINTR) {
      }
      spawned = -1;
    }
  }
  close(exec_fds[0]);
  if (spawned == 0) {
    result.started = 1;
    // Keep reading to the end so the program never blocks on a full pipe.
    u64 capacity = KB(64);
    u8 *buffer = PushArrayNoZero(arena, u8, capacity + 1);
    u64 size = 0;
    u8 discard[4096];
    b32 cancelled = 0;
    for (;;) {
      if (OS_LNX_Cancelled(cancel)) {
        cancelled = 1;
        break;
      }
      struct pollfd readable = {pipe_fds[0], POLLIN, 0};
      i32 ready = poll(&readable, 1, cancel ? OS_LNX_DIALOG_CANCEL_POLL_MS : -1);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      ssize_t got = size < capacity ? read(pipe_fds[0], buffer + size, capacity - size)
                                    : read(pipe_fds[0], discard, sizeof(discard));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (size < capacity) size += (u64)got;
    }
    buffer[size] = 0;
    result.output = Str8Make(buffer, size);
    i32 status = 0;
    for (;;) {
      if (!cancelled && OS_LNX_Cancelled(cancel)) cancelled = 1;
      if (cancelled) kill(-pid, SIGKILL);
      pid_t ended = waitpid(pid, &status, cancel && !cancelled ? WNOHANG : 0);
      if (ended == pid) break;
      if (ended < 0 && errno != EINTR) break;
      if (ended == 0) OS_SleepMilliseconds(OS_LNX_DIALOG_CANCEL_POLL_MS);
    }
    if (cancelled) {
      result.cancelled = 1;
    } else if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    }
  }
  close(pipe_fds[0]);
  ScratchEnd(scratch);
  return result;
}

Str8 OS_LNX_DialogOutputPath(Str8 output) {
  u64 end = 0;
  while (end < output.size && output.str[end] != '\n') end += 1;
  if (end > 0 && output.str[end - 1] == '\r') end -= 1;
  return Str8Prefix(output, end);
}

// An argument that starts with '-' would be read as an option.
static Str8 OS_LNX_PathArgument(Arena *arena, Str8 path) {
  if (path.size && path.str[0] == '-') return PushStr8F(arena, "./%S", path);
  return path;
}

static Str8 OS_LNX_RequestStartPath(Arena *arena, const OS_FileDialogRequest *request) {
  Str8 folder = request->folder.size ? request->folder : Str8Lit(".");
  b32 slash = folder.str[folder.size - 1] == '/';
  Str8 path = request->save ? PushStr8F(arena, "%S%s%S", folder, slash ? "" : "/", request->name)
                            : PushStr8F(arena, "%S%s", folder, slash ? "" : "/");
  return OS_LNX_PathArgument(arena, path);
}

Str8List OS_LNX_ZenityFileArgs(Arena *arena, const OS_FileDialogRequest *request) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("zenity"));
  Str8ListPush(arena, &args, Str8Lit("--file-selection"));
  if (request->title.size) {
    Str8ListPush(arena, &args, Str8Lit("--title"));
    Str8ListPush(arena, &args, request->title);
  }
  if (request->save) {
    Str8ListPush(arena, &args, Str8Lit("--save"));
    Str8ListPush(arena, &args, Str8Lit("--confirm-overwrite"));
  }
  Str8ListPush(arena, &args, Str8Lit("--filename"));
  Str8ListPush(arena, &args, OS_LNX_RequestStartPath(arena, request));
  return args;
}

Str8List OS_LNX_KdialogFileArgs(Arena *arena, const OS_FileDialogRequest *request) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("kdialog"));
  if (request->title.size) {
    Str8ListPush(arena, &args, Str8Lit("--title"));
    Str8ListPush(arena, &args, request->title);
  }
  Str8ListPush(arena, &args, request->save ? Str8Lit("--getsavefilename") : Str8Lit("--getopenfilename"));
  Str8ListPush(arena, &args, OS_LNX_RequestStartPath(arena, request));
  return args;
}

Str8List OS_LNX_ZenityMessageArgs(Arena *arena, u32 kind, Str8 title, Str8 text) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("zenity"));
  Str8ListPush(arena, &args, kind ? Str8Lit("--error") : Str8Lit("--info"));
  Str8ListPush(arena, &args, Str8Lit("--no-markup"));
  if (title.size) {
    Str8ListPush(arena, &args, Str8Lit("--title"));
    Str8ListPush(arena, &args, title);
  }
  Str8ListPush(arena, &args, Str8Lit("--text"));
  Str8ListPush(arena, &args, text);
  return args;
}

Str8List OS_LNX_KdialogMessageArgs(Arena *arena, u32 kind, Str8 title, Str8 text) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("kdialog"));
  if (title.size) {
    Str8ListPush(arena, &args, Str8Lit("--title"));
    Str8ListPush(arena, &args, title);
  }
  Str8ListPush(arena, &args, kind ? Str8Lit("--error") : Str8Lit("--msgbox"));
  Str8ListPush(arena, &args, text);
  return args;
}

// Exit status 0 with a path is a choice, 1 a cancel, anything else a failure.
static OS_FileDialogResult OS_LNX_ToolFileDialog(Arena *arena, Str8 program, Str8List (*make_args)(Arena *, const OS_FileDialogRequest *),
                                                 const OS_FileDialogRequest *request) {
  OS_FileDialogResult result = {OS_DialogStatus_Unavailable, Str8Zero()};
  if (!OS_LNX_ProgramOnPath(program)) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List args = make_args(scratch.arena, request);
  OS_LNX_SpawnResult run = OS_LNX_SpawnAndWait(scratch.arena, &args, request->cancel);
  Str8 path = OS_LNX_DialogOutputPath(run.output);
  if (!run.started) {
    result.status = OS_DialogStatus_Unavailable;
  } else if (run.cancelled) {
    result.status = OS_DialogStatus_Cancelled;
  } else if (run.exit_code == 0 && path.size) {
    result.status = OS_DialogStatus_Chosen;
    result.path = PushStr8Copy(arena, path);
  } else {
    result.status = run.exit_code == 1 || run.exit_code == 0 ? OS_DialogStatus_Cancelled : OS_DialogStatus_Failed;
  }
  ScratchEnd(scratch);
  return result;
}

static u32 OS_LNX_ToolMessageBox(Str8 program, Str8List (*make_args)(Arena *, u32, Str8, Str8), u32 kind, Str8 title,
                                 Str8 text) {
  if (!OS_LNX_ProgramOnPath(program)) return OS_DialogStatus_Unavailable;
  TempArena scratch = ScratchBegin(0, 0);
  Str8List args = make_args(scratch.arena, kind, title, text);
  OS_LNX_SpawnResult run = OS_LNX_SpawnAndWait(scratch.arena, &args);
  ScratchEnd(scratch);
  if (!run.started) return OS_DialogStatus_Unavailable;
  return run.exit_code >= 0 ? OS_DialogStatus_Chosen : OS_DialogStatus_Failed;
}

static OS_FileDialogResult OS_LNX_ZenityFileDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  return OS_LNX_ToolFileDialog(arena, Str8Lit("zenity"), OS_LNX_ZenityFileArgs, request);
}
static OS_FileDialogResult OS_LNX_KdialogFileDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  return OS_LNX_ToolFileDialog(arena, Str8Lit("kdialog"), OS_LNX_KdialogFileArgs, request);
}
static u32 OS_LNX_ZenityMessageBox(u32 kind, Str8 title, Str8 text, void *) {
  return OS_LNX_ToolMessageBox(Str8Lit("zenity"), OS_LNX_ZenityMessageArgs, kind, title, text);
}
static u32 OS_LNX_KdialogMessageBox(u32 kind, Str8 title, Str8 text, void *) {
  return OS_LNX_ToolMessageBox(Str8Lit("kdialog"), OS_LNX_KdialogMessageArgs, kind, title, text);
}

const OS_DialogProvider os_lnx_zenity_provider = {"zenity", OS_LNX_ZenityFileDialog, OS_LNX_ZenityMessageBox, 0};
const OS_DialogProvider os_lnx_kdialog_provider = {"kdialog", OS_LNX_KdialogFileDialog, OS_LNX_KdialogMessageBox, 0};
