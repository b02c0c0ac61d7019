// Message boxes and file dialogs: the dialog kind from the path, the chain of providers, and
// the zenity and kdialog providers, started with an argument vector and never through a shell.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tw_base/fmt.h"
#include "tw_base/log.h"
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

OS_FileDialogResult OS_FileDialogRun(Arena *arena, Str8 title, Str8 path) {
  OS_FileDialogRequest request = OS_FileDialogRequestFromPath(title, path);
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

b32 OS_LNX_ProgramOnPath(Str8 name) {
  const char *path = getenv("PATH");
  if (!path || name.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  b32 found = 0;
  Str8 all = Str8C(path);
  u64 start = 0;
  while (start <= all.size && !found) {
    u64 end = start;
    while (end < all.size && all.str[end] != ':') end += 1;
    Str8 dir = Str8Substr(all, start, end);
    if (dir.size == 0) dir = Str8Lit(".");
    Str8 candidate = PushStr8F(scratch.arena, "%S/%S", dir, name);
    found = access((const char *)candidate.str, X_OK) == 0;
    start = end + 1;
  }
  ScratchEnd(scratch);
  return found;
}

OS_LNX_SpawnResult OS_LNX_SpawnAndWait(Arena *arena, Str8List *argv) {
  OS_LNX_SpawnResult result = {};
  result.exit_code = -1;
  if (argv->node_count == 0) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  char **args = PushArray(scratch.arena, char *, argv->node_count + 1);
  u64 index = 0;
  for (Str8Node *node = argv->first; node; node = node->next) {
    args[index++] = (char *)PushStr8Copy(scratch.arena, node->string).str;
  }
  i32 pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ScratchEnd(scratch);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = 0;
  i32 spawned = posix_spawnp(&pid, args[0], &actions, 0, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned == 0) {
    result.started = 1;
    // Keep reading to the end so the program never blocks on a full pipe.
    u64 capacity = KB(64);
    u8 *buffer = PushArrayNoZero(arena, u8, capacity + 1);
    u64 size = 0;
    u8 discard[4096];
    for (;;) {
      ssize_t got = size < capacity ? read(pipe_fds[0], buffer + size, capacity - size)
                                    : read(pipe_fds[0], discard, sizeof(discard));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (size < capacity) size += (u64)got;
    }
    buffer[size] = 0;
    result.output = Str8Make(buffer, size);
    i32 status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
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
  OS_LNX_SpawnResult run = OS_LNX_SpawnAndWait(scratch.arena, &args);
  Str8 path = OS_LNX_DialogOutputPath(run.output);
  if (!run.started) {
    result.status = OS_DialogStatus_Unavailable;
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
