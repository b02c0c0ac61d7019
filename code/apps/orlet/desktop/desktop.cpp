// File associations: the desktop entry orlet.desktop and the product's media types in the
// user's mimeapps.list, written only when they differ, and the "Default apps…" click.
#include "apps/orlet/desktop/desktop.h"

#include "apps/orlet/services/messages.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/raster_image.h"

static b32 App_ListHas(Str8List *list, Str8 s) {
  for (Str8Node *n = list->first; n; n = n->next) {
    if (Str8Match(n->string, s, 0)) return 1;
  }
  return 0;
}

static void App_ListAdd(Arena *arena, Str8List *list, Str8 type, b32 images_only) {
  if (type.size == 0 || App_ListHas(list, type)) return;
  if (images_only && !Str8Match(Str8Prefix(type, 6), Str8Lit("image/"), 0)) return;
  Str8ListPush(arena, list, type);
}

// Every registered ending's types, each once: its format's own, and the name the desktop's MIME
// database gives the ending where that is another; the "image/" types alone when asked.
static Str8List App_RegisteredTypes(Arena *arena, b32 images_only) {
  Str8List types = {};
  RasterEndingTable table = Raster_EndingTable();
  for (u32 i = 0; i < table.count; i += 1) {
    const RasterEnding *row = &table.rows[i];
    if (!(row->flags & RasterEndingFlag_Registers)) continue;
    App_ListAdd(arena, &types, Raster_FormatMediaType(row->format), images_only);
    if (row->media_type) App_ListAdd(arena, &types, Str8C(row->media_type), images_only);
  }
  return types;
}

Str8List App_ProductMimeTypes(Arena *arena) { return App_RegisteredTypes(arena, 0); }

////////////////////////////////
// The desktop entry

Str8 App_DesktopEntryText(Arena *arena, Str8 exe_path) {
  if (!App_DesktopValueAllowed(exe_path)) return Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List types = App_ProductMimeTypes(scratch.arena);
  Str8List lines = {};
  Str8ListPush(scratch.arena, &lines, Str8Lit("[Desktop Entry]\nType=Application\nName=Orlet\nComment=Image viewer\n"));
  Str8ListPushF(scratch.arena, &lines, "Exec=%S %%f\nMimeType=", App_DesktopExecProgram(scratch.arena, exe_path));
  for (Str8Node *n = types.first; n; n = n->next) Str8ListPushF(scratch.arena, &lines, "%S;", n->string);
  Str8ListPush(scratch.arena, &lines, Str8Lit("\nStartupWMClass=Orlet\n"));
  Str8 text = Str8ListJoin(arena, &lines, 0);
  ScratchEnd(scratch);
  return text;
}

////////////////////////////////
// mimeapps.list

////////////////////////////////
// Writing

// Makes the folder and any missing parent.
static void App_MakeFolders(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  for (u64 i = 1; i <= path.size; i += 1) {
    if (i == path.size || path.str[i] == '/') OS_MakeDirectory(PushStr8Copy(scratch.arena, Str8Prefix(path, i)));
  }
  ScratchEnd(scratch);
}

// 1 when the file now holds the text; *written when it had to be written for that.
static b32 App_WriteIfDifferent(Str8 path, Str8 text, b32 *written) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 old = OS_DataFromFilePath(scratch.arena, path);
  b32 same = old.size == text.size && Str8Match(old, text, 0);
  b32 ok = same || OS_WriteDataToFilePath(path, text);
  *written = !same && ok;
  ScratchEnd(scratch);
  return ok;
}

// The start's registration and "Default apps…" (in this process or another) each read, merge
// and rewrite mimeapps.list: a lock file beside it orders them, so that neither writes over what
// the other merged. It is waited for at most this long.
#define APP_MIMEAPPS_LOCK_TRIES 100
#define APP_MIMEAPPS_LOCK_GAP_MS 10

static u32 app_mimeapps_lock_refusals;  // atomic

u32 App_MimeAppsLockRefusals(void) { return __atomic_load_n(&app_mimeapps_lock_refusals, __ATOMIC_RELAXED); }

// The lock file opened and locked exclusively; 0 when it stayed busy or cannot be opened.
static u64 App_MimeAppsLock(Str8 lock_path) {
  u64 lock = OS_FileLockOpen(lock_path, OS_FileLockFlag_Create | OS_FileLockFlag_OwnerOnly);
  if (lock == 0) return 0;
  for (u32 attempt = 0; attempt < APP_MIMEAPPS_LOCK_TRIES; attempt += 1) {
    if (OS_FileLockTry(lock, 0)) return lock;
    __atomic_add_fetch(&app_mimeapps_lock_refusals, 1u, __ATOMIC_RELAXED);
    OS_SleepMilliseconds(APP_MIMEAPPS_LOCK_GAP_MS);
  }
  OS_FileClose(lock);
  return 0;
}

static b32 App_MergeMimeApps(Str8 config_home, Str8 section, b32 images_only, b32 *written) {
  *written = 0;
  if (config_home.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  App_MakeFolders(config_home);
  Str8 path = PushStr8F(scratch.arena, "%S/mimeapps.list", config_home);
  u64 lock = App_MimeAppsLock(PushStr8F(scratch.arena, "%S/.orlet-mimeapps.lock", config_home));
  b32 ok = 0;
  if (lock) {
    Str8List types = App_RegisteredTypes(scratch.arena, images_only);
    Str8 merged = App_MimeAppsMerge(scratch.arena, OS_DataFromFilePath(scratch.arena, path), section, &types);
    ok = App_WriteIfDifferent(path, merged, written);
    OS_FileClose(lock);
  }
  ScratchEnd(scratch);
  return ok;
}

// The desktop's cache of which entry opens which type; the result does not matter, and the
// tool may be missing.
static void App_UpdateDesktopDatabase(Str8 folder) {
  TempArena scratch = ScratchBegin(0, 0);
  OS_ProcessLaunchParams params = {};
  Str8ListPush(scratch.arena, &params.cmd_line, Str8Lit("update-desktop-database"));
  Str8ListPush(scratch.arena, &params.cmd_line, folder);
  params.inherit_env = 1;
  u64 null_out = OS_FileOpen(OS_AccessFlag_Write, Str8Lit("/dev/null"));
  params.stdout_file = null_out;
  params.stderr_file = null_out;
  OS_Handle child = OS_LaunchProcess(&params);
  if (child.u64s[0]) OS_ProcessWait(child, U64Max, 0);
  if (null_out) OS_FileClose(null_out);
  ScratchEnd(scratch);
}

u32 App_RegisterDesktopEntry(Str8 exe_path, Str8 data_home, Str8 config_home) {
  if (data_home.size == 0 || config_home.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 entry = App_DesktopEntryText(scratch.arena, exe_path);
  u32 result = 0;
  if (entry.size == 0) {
    result = App_DesktopRefused;
  } else {
    Str8 folder = PushStr8F(scratch.arena, "%S/applications", data_home);
    App_MakeFolders(folder);
    b32 written = 0;
    App_WriteIfDifferent(PushStr8F(scratch.arena, "%S/%s", folder, APP_DESKTOP_ID), entry, &written);
    if (written) result |= App_DesktopWrote_Entry;
    App_MergeMimeApps(config_home, Str8Lit("Added Associations"), 0, &written);
    if (written) result |= App_DesktopWrote_MimeApps;
    if (result) App_UpdateDesktopDatabase(folder);
  }
  ScratchEnd(scratch);
  return result;
}

// The running executable's full path, from the kernel; empty when it cannot be read or the file
// is gone.
static Str8 App_ExecutablePath(Arena *arena) {
  Str8 path = OS_ExecutablePath(arena);
  return path.size && OS_FileExists(path) ? path : Str8Zero();
}

void App_RegisterFileAssociations(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 exe = App_ExecutablePath(scratch.arena);
  const OS_SystemInfo *info = OS_SystemInfoGet();
  if (exe.size) App_RegisterDesktopEntry(exe, info->local_data_folder, info->roaming_data_folder);
  ScratchEnd(scratch);
}

// How long the end of the program waits for a registration still running.
#define APP_REGISTRATION_END_WAIT_US 200000

static OS_Handle app_registration_thread;

static void App_RegistrationRun(void *) {
  OS_SetThreadName(Str8Lit("registration"));
  App_RegisterFileAssociations();
}

void App_RegisterFileAssociationsBegin(void) {
  if (OS_HandleIsZero(app_registration_thread)) app_registration_thread = OS_ThreadLaunch(App_RegistrationRun, 0);
}

void App_RegisterFileAssociationsEnd(void) {
  if (OS_HandleIsZero(app_registration_thread)) return;
  OS_ThreadJoin(app_registration_thread, OS_NowMicroseconds() + APP_REGISTRATION_END_WAIT_US);
  app_registration_thread = OS_HandleZero();
}

u32 App_WriteDefaultApps(Str8 data_home, Str8 config_home) {
  TempArena scratch = ScratchBegin(0, 0);
  b32 entry =
      data_home.size && OS_FileExists(PushStr8F(scratch.arena, "%S/applications/%s", data_home, APP_DESKTOP_ID));
  ScratchEnd(scratch);
  if (!entry) return AppDefaultApps_NoEntry;
  b32 written = 0;
  // Documents (PDF, PostScript, drawings, plotter files, comic books) stay among the
  // associations: their own programs keep opening them.
  return App_MergeMimeApps(config_home, Str8Lit("Default Applications"), 1, &written) ? AppDefaultApps_Written
                                                                                      : AppDefaultApps_NotWritten;
}

////////////////////////////////
// The "Default apps…" click beside the frame

enum : u32 {
  AppDefaultAppsJob_Idle = 0,
  AppDefaultAppsJob_Running = 1,
  AppDefaultAppsJob_Finished = 2,  // the result is stored; the frame takes it
};

// One write at a time; its folders are copied onto its own arena.
struct AppDefaultAppsJob {
  OS_Handle thread;
  Arena *arena;
  Str8 data_home;
  Str8 config_home;
  u32 result;
  u32 state;  // atomic, AppDefaultAppsJob_*
};
static AppDefaultAppsJob app_default_apps_job;

static void App_DefaultAppsJobThread(void *param) {
  OS_SetThreadName(Str8Lit("default apps"));
  AppDefaultAppsJob *job = (AppDefaultAppsJob *)param;
  job->result = App_WriteDefaultApps(job->data_home, job->config_home);
  __atomic_store_n(&job->state, (u32)AppDefaultAppsJob_Finished, __ATOMIC_RELEASE);
  OS_WakeWait();
}

b32 App_DefaultAppsBegin(Str8 data_home, Str8 config_home) {
  AppDefaultAppsJob *job = &app_default_apps_job;
  if (__atomic_load_n(&job->state, __ATOMIC_ACQUIRE) != AppDefaultAppsJob_Idle) return 0;
  job->arena = ArenaAllocDefault();
  job->data_home = PushStr8Copy(job->arena, data_home);
  job->config_home = PushStr8Copy(job->arena, config_home);
  job->result = 0;
  __atomic_store_n(&job->state, (u32)AppDefaultAppsJob_Running, __ATOMIC_RELEASE);
  job->thread = OS_ThreadLaunch(App_DefaultAppsJobThread, job);
  if (OS_HandleIsZero(job->thread)) {
    job->result = AppDefaultApps_NotWritten;
    __atomic_store_n(&job->state, (u32)AppDefaultAppsJob_Finished, __ATOMIC_RELEASE);
  }
  return 1;
}

void App_DefaultAppsApply(void) {
  const OS_SystemInfo *info = OS_SystemInfoGet();
  App_DefaultAppsBegin(info->local_data_folder, info->roaming_data_folder);
}

// Joins a finished or running job and frees it; the result, or U32Max when there was none.
static u32 App_DefaultAppsTake(b32 wait) {
  AppDefaultAppsJob *job = &app_default_apps_job;
  u32 state = __atomic_load_n(&job->state, __ATOMIC_ACQUIRE);
  if (state == AppDefaultAppsJob_Idle || (state == AppDefaultAppsJob_Running && !wait)) return U32Max;
  if (!OS_HandleIsZero(job->thread)) OS_ThreadJoin(job->thread, U64Max);
  job->thread = OS_HandleZero();
  u32 result = job->result;
  ArenaRelease(job->arena);
  job->arena = 0;
  __atomic_store_n(&job->state, (u32)AppDefaultAppsJob_Idle, __ATOMIC_RELEASE);
  return result;
}

void App_DefaultAppsEnd(void) { App_DefaultAppsTake(1); }

void App_DefaultAppsPoll(void) {
  switch (App_DefaultAppsTake(0)) {
    case U32Max:
      break;
    case AppDefaultApps_Written:
      App_SetStatusMessage(Str8Lit("Orlet is now the default app for its image types"));
      break;
    case AppDefaultApps_NoEntry:
      App_SetStatusMessage(Str8Lit("Could not make Orlet the default app: its desktop entry orlet.desktop is missing"));
      break;
    default:
      App_SetStatusMessage(Str8Lit("Could not make Orlet the default app: mimeapps.list not written"));
      break;
  }
}
