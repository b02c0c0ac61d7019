// The updater's flow: the phase machine the frame advances, the manifest address, the checks,
// the piecewise download and the hand-over (each run beside the frame), and the installation run.
#include "apps/orlet/update/updater.h"

#include "apps/orlet/services/messages.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/fetch.h"
#include "apps/orlet/update/install.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_http/http.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

static u64 App_UpdateNowMs(void) { return OS_NowMicroseconds() / 1000; }
static u64 App_UpdateWallUs(void) { return (u64)OS_NowUnixSeconds() * 1000000ull; }
static void App_UpdateExit(u32 code) { OS_Exit(code); }

AppUpdateSeams app_update_seams = {App_UpdateNowMs, App_UpdateWallUs, App_UpdateExit};

#define APP_UPDATE_APPLY_ATTEMPTS 300u
#define APP_UPDATE_APPLY_WAIT_MS 100u
#define APP_UPDATE_URL_READ_MAX 65536ull

static Str8 App_UpdateVersionText(void) { return Str8Lit(APP_VERSION_TEXT); }

static u32 App_UpdateCopy(u8 *buffer, u32 capacity, Str8 text) {
  u32 size = (u32)Min(text.size, (u64)capacity);
  MemoryCopy(buffer, text.str, size);
  return size;
}

// The update area's record; none without the application state (the installation run).
static AppUpdateState *App_UpdateRecord(void) {
  AppState *state = app_state;
  return state ? state->update : 0;
}

void App_SetUpdateMessage(Str8 text) {
  AppUpdateState *update = App_UpdateRecord();
  if (update) update->message_size = App_UpdateCopy(update->message, APP_UPDATE_MESSAGE_MAX, text);
}

Str8 App_UpdateMessage(void) {
  AppUpdateState *update = App_UpdateRecord();
  return update ? Str8Make(update->message, update->message_size) : Str8Zero();
}

Str8 App_UpdateOfferedVersion(void) {
  AppUpdateState *update = App_UpdateRecord();
  return update ? Str8Make(update->version, update->version_size) : Str8Zero();
}

static void App_UpdateSetAvailable(Str8 version) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return;
  update->available_version_size =
      App_UpdateCopy(update->available_version, sizeof(update->available_version), version);
}

////////////////////////////////
// Manifest address and loading

// The preferences of a run without the application state (the installation run): read once
// from the file, never written.
static Cfg *App_UpdatePrefsForRead(void) {
  if (app_state && app_state->preferences->prefs) return app_state->preferences->prefs;
  static Cfg *cfg;
  if (!cfg) {
    Arena *arena = ArenaAllocDefault();
    cfg = PushStruct(arena, Cfg);
    cfg->arena = arena;
    Str8 root = DataRootPath(arena, Str8Lit("orletapp"));
    if (root.size) Cfg_Parse(cfg, PushStr8F(arena, "%S/prefs/orletapp.cfg", root));
  }
  return cfg;
}

// The address on the first line of "<base>/local/update.url", on the arena; empty when the file
// names none.
static Str8 App_UpdateUrlFromFile(Arena *arena, Str8 base) {
  if (base.size == 0) return Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 text = OS_DataFromFilePathRange(scratch.arena, PushStr8F(scratch.arena, "%S/local/update.url", base),
                                       Rng1U64{0, APP_UPDATE_URL_READ_MAX});
  u64 end = 0;
  while (end < text.size && text.str[end] != '\n' && text.str[end] != '\r') end += 1;
  // A first line that does not end within the read is longer than any address.
  b32 whole_line = end < text.size || text.size < APP_UPDATE_URL_READ_MAX;
  while (end > 0 && (text.str[end - 1] == ' ' || text.str[end - 1] == '\t')) end -= 1;
  Str8 address =
      whole_line && end >= 1 && end <= APP_UPDATE_ADDRESS_MAX ? PushStr8Copy(arena, Str8Prefix(text, end)) : Str8Zero();
  ScratchEnd(scratch);
  return address;
}

// The folder given to "--apply", else the executable's.
static Str8 App_UpdateBaseFolder(void) {
  return app_lifecycle.apply_folder.size ? app_lifecycle.apply_folder : OS_SystemInfoGet()->exe_folder;
}

// The preference, else the built-in address.
static Str8 App_UpdateConfiguredUrl(void) {
  CfgNode *node = Cfg_NodeFromKey(App_UpdatePrefsForRead(), Str8Lit("update.manifest_url"));
  if (node && node->type == CfgType_Str8 && node->string_value.size) return node->string_value;
  return Str8Lit(APP_UPDATE_BUILTIN_URL);
}

// The address on the arena.
static Str8 App_UpdateManifestUrlOn(Arena *arena, Str8 base_folder) {
  Str8 address = App_UpdateUrlFromFile(arena, base_folder.size ? base_folder : App_UpdateBaseFolder());
  return address.size ? address : App_UpdateConfiguredUrl();
}

Str8 App_UpdateManifestUrl(Str8 base_folder) {
  AppUpdateState *update = App_UpdateRecord();
  // A run without the state keeps the address with the preferences it reads.
  if (!update) return App_UpdateManifestUrlOn(App_UpdatePrefsForRead()->arena, base_folder);
  TempArena scratch = ScratchBegin(0, 0);
  Str8 address = App_UpdateUrlFromFile(scratch.arena, base_folder.size ? base_folder : App_UpdateBaseFolder());
  update->manifest_address_size = App_UpdateCopy(update->manifest_address, APP_UPDATE_ADDRESS_MAX, address);
  ScratchEnd(scratch);
  if (address.size) return Str8Make(update->manifest_address, update->manifest_address_size);
  return App_UpdateConfiguredUrl();
}

// Every load of the running program insists on its own product's manifest.
static b32 App_UpdateLoadManifestFrom(Arena *arena, Str8 address, UpdateManifest *out) {
  if (Update_LoadManifestFrom(arena, address, out) != UpdateFetch_Parsed) return 0;
  return Str8Match(out->product, Str8Lit(APP_UPDATE_PRODUCT), 0);
}

b32 App_UpdateLoadManifest(Arena *arena, UpdateManifest *out) {
  return App_UpdateLoadManifestFrom(arena, App_UpdateManifestUrlOn(arena, Str8Zero()), out);
}

static void App_UpdateStamp(Str8 key) {
  AppState *state = app_state;
  if (!state || !state->preferences->prefs) return;
  Cfg_SetS64(state->preferences->prefs, key, (i64)app_update_seams.wall_us());
  App_SavePrefs(state);
}

// Set by a hand-over: the next start checks at once; a check that got its answer clears it.
static void App_UpdateSetCheckAtStart(b32 check) {
  AppState *state = app_state;
  if (!state || !state->preferences->prefs) return;
  if (Cfg_GetB32(state->preferences->prefs, Str8Lit("update.check_at_start"), 0) == check) return;
  Cfg_SetB32(state->preferences->prefs, Str8Lit("update.check_at_start"), check);
  App_SavePrefs(state);
}

void App_UpdateMarkChecked(void) {
  App_UpdateStamp(Str8Lit("update.last_check_us"));
  App_UpdateSetCheckAtStart(0);
}

// A stamp of the wall clock that lies a day or more back; a missing stamp or one from the future
// (a clock set back) counts as old.
static b32 App_UpdateStampOld(Cfg *prefs, Str8 key, u64 now) {
  CfgNode *node = Cfg_NodeFromKey(prefs, key);
  i64 stored = node && node->type == CfgType_S64 ? node->int_value : 0;
  return stored < 1 || (u64)stored > now || now - (u64)stored >= APP_UPDATE_CHECK_INTERVAL_US;
}

////////////////////////////////
// Work beside the frame: the checks, each piece of the download and the hand-over read the
// network and the disk on a thread of their own; the frame starts one at a time and takes its
// answer in a later frame. The worker touches nothing but its job; it wakes the loop's wait
// when its answer is written and, throttled, when bytes of a piece arrive.

enum AppUpdateJobKind : u32 {
  AppUpdateJob_AutomaticCheck = 1,
  AppUpdateJob_Check = 2,
  AppUpdateJob_Piece = 3,
  AppUpdateJob_HandOver = 4,
};

enum AppUpdateJobState : u32 {
  AppUpdateJobState_Running = 0,
  AppUpdateJobState_Done = 1,       // the answer is written; the worker touches the job no more and wakes the loop
  AppUpdateJobState_Abandoned = 2,  // the program is ending; the worker frees the job
};

// At the end of the program a job still running is waited for this long and then left behind.
#define APP_UPDATE_SHUTDOWN_WAIT_US 100000ull
// Bytes of a piece wake the loop at most this often: the dialog's figure, not every read.
#define APP_UPDATE_PROGRESS_WAKE_US 100000ull

struct AppUpdateJob {
  Arena *arena;  // owns the job and everything it points at
  u32 kind;      // AppUpdateJobKind
  u32 state;     // AppUpdateJobState, atomic
  OS_Handle thread;
  // Given by the frame.
  Str8 base_folder;         // holds local/update.url
  Str8 configured_address;  // the preference or the built-in address
  Str8 exe_folder;
  Str8 version;
  Str8 bundle_address;
  b32 bundle_address_local;
  u64 bundle_size;
  u8 bundle_digest[16];
  u8 bundle_signature[64];
  // Answered by the worker.
  UpdateFetchResult fetch;  // automatic check
  b32 manifest_loaded;      // on-demand check
  UpdateManifest manifest;
  b32 ok;  // piece
  u64 downloaded;
  u64 progress;   // atomic: bytes of the bundle present while a piece streams
  u32 hand_over;  // AppUpdateHandOverResult
};

static AppUpdateJob *app_update_job;
static b32 app_update_job_new;            // started by this frame, whose next frame takes its answer
static u64 app_update_progress_woken_us;  // atomic: when bytes of a piece last woke the loop

// On the worker, as bytes of a piece arrive.
static void App_UpdateProgressMoved(void) {
  u64 now = OS_NowMicroseconds();
  u64 last = __atomic_load_n(&app_update_progress_woken_us, __ATOMIC_RELAXED);
  if (now - last < APP_UPDATE_PROGRESS_WAKE_US) return;
  if (__atomic_compare_exchange_n(&app_update_progress_woken_us, &last, now, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    OS_WakeWait();
  }
}

// The offer's size, digest and signature against the built-in key.
static b32 App_UpdateOfferVerifies(const AppUpdateJob *job, Str8 bundle_path) {
  UpdateManifest offer = {};
  offer.bundle_size = job->bundle_size;
  MemoryCopy(offer.digest, job->bundle_digest, sizeof(offer.digest));
  MemoryCopy(offer.signature, job->bundle_signature, sizeof(offer.signature));
  return Update_VerifyBundle(update_builtin_public_key, &offer, bundle_path);
}

static void App_UpdatePieceRun(AppUpdateJob *job) {
  Str8 folder = {};
  job->ok = Update_StagingFolder(job->arena, &folder, Str8Lit(APP_UPDATE_PRODUCT), job->version, 1);
  if (!job->ok) return;
  u64 size = job->bundle_size;
  Str8 bundle_path = PushStr8F(job->arena, "%S/bundle.cvlu", folder);
  b32 complete = size != 0 && OS_FileExists(bundle_path) && OS_FilePropertiesFromPath(bundle_path).size == size;
  // A bundle of the right size that fails verification (damaged, or an earlier publication of
  // this version) would fail every hand-over: it goes, and the pieces start again at byte 0.
  if (complete && !App_UpdateOfferVerifies(job, bundle_path)) {
    OS_DeleteFile(bundle_path);
    complete = 0;
  }
  if (complete) {
    job->downloaded = size;
    return;
  }
  job->ok = Update_DownloadPiece(job->arena, job->bundle_address, job->bundle_address_local,
                                 PushStr8F(job->arena, "%S/bundle.part", folder), size, &job->downloaded,
                                 &job->progress, App_UpdateProgressMoved);
}

// Everything of the hand-over up to the start of the installation run.
static u32 App_UpdateHandOverRun(AppUpdateJob *job, Str8 address) {
  Arena *a = job->arena;
  UpdateManifest manifest;
  if (!App_UpdateLoadManifestFrom(a, address, &manifest)) return AppUpdateHandOver_Unreachable;
  if (Update_CompareBuilds(Str8Lit(APP_UPDATE_TRACK), App_UpdateVersionText(), manifest.track, manifest.version) !=
      UpdateCompare_Newer) {
    return AppUpdateHandOver_UpToDate;
  }
  Str8 folder = {};
  b32 ok = Update_StagingFolder(a, &folder, manifest.product, manifest.version, 1);
  if (ok) {
    Str8 bundle = PushStr8F(a, "%S/bundle.cvlu", folder);
    b32 verified = OS_FileExists(bundle) && Update_VerifyBundle(update_builtin_public_key, &manifest, bundle);
    // A bundle that fails verification is never kept: the next download fetches it afresh.
    if (!verified && OS_FileExists(bundle)) OS_DeleteFile(bundle);
    if (!verified) {
      // Only a part the pieces completed is verified and renamed here; the hand-over never
      // downloads.
      FileProperties part = OS_FilePropertiesFromPath(PushStr8F(a, "%S/bundle.part", folder));
      ok = manifest.bundle_size != 0 && part.size == manifest.bundle_size &&
           Update_DownloadBundle(a, update_builtin_public_key, &manifest, folder).ok;
    }
  }
  if (!ok) return AppUpdateHandOver_NotVerified;
  Str8 user = UserDataFolderPath(a);
  Str8 staging = PushStr8F(a, "%S/.update_staging", user);
  Str8 product = PushStr8F(a, "%S/%S", staging, Str8Lit(APP_UPDATE_PRODUCT));
  Str8 host = PushStr8F(a, "%S/host", product);
  Str8 host_exe = PushStr8F(a, "%S/%S", host, Str8Lit(APP_UPDATE_EXECUTABLE));
  Str8 folders[] = {staging, product, host};
  for (Str8 f : folders) {
    if (!OS_MakeDirectory(f) && !OS_FolderExists(f)) ok = 0;
  }
  ok = ok && user.size && job->exe_folder.size &&
       Update_CopyFile(host_exe, PushStr8F(a, "%S/%S", job->exe_folder, Str8Lit(APP_UPDATE_EXECUTABLE)));
  if (ok) {
    OS_ProcessLaunchParams params = {};
    Str8ListPush(a, &params.cmd_line, host_exe);
    Str8ListPush(a, &params.cmd_line, Str8Lit("--apply"));
    Str8ListPush(a, &params.cmd_line, job->exe_folder);
    params.path = host;
    params.inherit_env = 1;
    params.consoleless = 1;
    ok = !OS_HandleIsZero(OS_LaunchProcess(&params));
  }
  return ok ? AppUpdateHandOver_Started : AppUpdateHandOver_NotStarted;
}

static void App_UpdateJobRun(void *param) {
  OS_SetThreadName(Str8Lit("update"));
  AppUpdateJob *job = (AppUpdateJob *)param;
  Str8 address = App_UpdateUrlFromFile(job->arena, job->base_folder);
  if (address.size == 0) address = job->configured_address;
  switch (job->kind) {
    case AppUpdateJob_AutomaticCheck:
      job->fetch = Update_FetchManifest(job->arena, address, Str8Lit(APP_UPDATE_PRODUCT), Str8Lit(APP_UPDATE_TRACK),
                                        App_UpdateVersionText());
      break;
    case AppUpdateJob_Check:
      job->manifest_loaded = App_UpdateLoadManifestFrom(job->arena, address, &job->manifest);
      break;
    case AppUpdateJob_Piece:
      App_UpdatePieceRun(job);
      break;
    case AppUpdateJob_HandOver:
      job->hand_over = App_UpdateHandOverRun(job, address);
      break;
    default:
      break;
  }
  u32 running = AppUpdateJobState_Running;
  if (__atomic_compare_exchange_n(&job->state, &running, (u32)AppUpdateJobState_Done, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    OS_WakeWait();
  } else {
    ArenaRelease(job->arena);
  }
}

// Starts a job of the kind with what the frame knows now; 0 when one is running already or no
// thread could be started.
static b32 App_UpdateJobStart(u32 kind) {
  AppUpdateState *update = App_UpdateRecord();
  if (app_update_job || !update) return 0;
  Arena *arena = ArenaAllocDefault();
  AppUpdateJob *job = PushStruct(arena, AppUpdateJob);
  job->arena = arena;
  job->kind = kind;
  job->base_folder = PushStr8Copy(arena, App_UpdateBaseFolder());
  job->configured_address = PushStr8Copy(arena, App_UpdateConfiguredUrl());
  job->exe_folder = PushStr8Copy(arena, OS_SystemInfoGet()->exe_folder);
  job->version = PushStr8Copy(arena, App_UpdateOfferedVersion());
  job->bundle_address = PushStr8Copy(arena, Str8Make(update->bundle_address, update->bundle_address_size));
  job->bundle_address_local = update->bundle_address_local;
  job->bundle_size = update->bundle_size;
  MemoryCopy(job->bundle_digest, update->bundle_digest, sizeof(job->bundle_digest));
  MemoryCopy(job->bundle_signature, update->bundle_signature, sizeof(job->bundle_signature));
  job->progress = update->downloaded;
  job->thread = OS_ThreadLaunch(App_UpdateJobRun, job);
  if (OS_HandleIsZero(job->thread)) {
    ArenaRelease(arena);
    return 0;
  }
  app_update_job = job;
  app_update_job_new = 1;
  return 1;
}

b32 App_UpdateBusy(void) { return app_update_job != 0; }

void App_UpdateShutdown(void) {
  AppUpdateJob *job = app_update_job;
  if (!job) return;
  app_update_job = 0;
  b32 ended = OS_ThreadJoin(job->thread, OS_NowMicroseconds() + APP_UPDATE_SHUTDOWN_WAIT_US);
  u32 running = AppUpdateJobState_Running;
  // A job that ended, or answered just now, is the frame's to free; one still fetching frees
  // itself when its request ends.
  if (ended || !__atomic_compare_exchange_n(&job->state, &running, (u32)AppUpdateJobState_Abandoned, 0,
                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    ArenaRelease(job->arena);
  }
}

////////////////////////////////
// Checks

void App_UpdateCheckIfDue(void) {
  AppState *state = app_state;
  if (!state || !state->preferences->prefs) return;
  // After a hand-over the update the installation run could not install is offered again.
  if (Cfg_GetB32(state->preferences->prefs, Str8Lit("update.check_at_start"), 0)) {
    App_UpdateJobStart(AppUpdateJob_AutomaticCheck);
    return;
  }
  if (!state->preferences->pref.check_regularly) return;
  u64 now = app_update_seams.wall_us();
  // A check that failed is tried again a day later, not at every start.
  if (!App_UpdateStampOld(state->preferences->prefs, Str8Lit("update.last_check_us"), now) ||
      !App_UpdateStampOld(state->preferences->prefs, Str8Lit("update.last_attempt_us"), now)) {
    return;
  }
  App_UpdateJobStart(AppUpdateJob_AutomaticCheck);
}

static void App_UpdateCheckedAutomatically(const UpdateFetchResult *result) {
  AppState *state = app_state;
  if (!state) return;
  if (result->status == UpdateFetch_Parsed && result->comparison == UpdateCompare_Newer) {
    App_UpdateSetAvailable(result->version);
    TempArena scratch = ScratchBegin(0, 0);
    App_SetStatusMessage(PushStr8F(scratch.arena, "Update available: %S",
                                   Str8Make(state->update->available_version, state->update->available_version_size)));
    ScratchEnd(scratch);
    App_UpdateMarkChecked();
  } else if (result->status == UpdateFetch_Parsed || result->status == UpdateFetch_NotFound) {
    App_UpdateSetAvailable(Str8Zero());
    App_UpdateMarkChecked();
  } else {
    App_UpdateStamp(Str8Lit("update.last_attempt_us"));
  }
}

static void App_UpdateFail(Str8 message) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return;
  update->phase = AppUpdatePhase_Failed;
  App_SetUpdateMessage(message);
}

void App_UpdateCheckNow(void) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return;
  update->offer_valid = 0;
  if (!App_UpdateJobStart(AppUpdateJob_Check)) App_UpdateFail(Str8Lit("Couldn't reach the update server."));
}

static void App_UpdateChecked(b32 loaded, const UpdateManifest *manifest) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return;
  if (!loaded) {
    App_UpdateFail(Str8Lit("Couldn't reach the update server."));
    return;
  }
  u32 comparison =
      Update_CompareBuilds(Str8Lit(APP_UPDATE_TRACK), App_UpdateVersionText(), manifest->track, manifest->version);
  switch (comparison) {
    case UpdateCompare_Newer: {
      Str8 address = manifest->bundle_address, version = manifest->version;
      if (manifest->bundle_size == 0 || address.size == 0 || address.size > APP_UPDATE_ADDRESS_MAX ||
          version.size == 0 || version.size > APP_UPDATE_VERSION_MAX) {
        App_UpdateFail(Str8Lit("The update manifest could not be read."));
        break;
      }
      update->bundle_address_size = App_UpdateCopy(update->bundle_address, APP_UPDATE_ADDRESS_MAX, address);
      update->bundle_address_local = manifest->read_from_local_path;
      update->version_size = App_UpdateCopy(update->version, APP_UPDATE_VERSION_MAX, version);
      update->bundle_size = manifest->bundle_size;
      MemoryCopy(update->bundle_digest, manifest->digest, sizeof(update->bundle_digest));
      MemoryCopy(update->bundle_signature, manifest->signature, sizeof(update->bundle_signature));
      update->offer_valid = 1;
      App_UpdateSetAvailable(version);
      App_SetUpdateMessage(Str8Zero());
      update->phase = AppUpdatePhase_UpdateAvailable;
      App_UpdateMarkChecked();
    } break;
    case UpdateCompare_Same:
    case UpdateCompare_Older:
      update->phase = AppUpdatePhase_UpToDate;
      App_UpdateSetAvailable(Str8Zero());
      App_SetUpdateMessage(comparison == UpdateCompare_Same ? Str8Lit("This is the latest build.")
                                                            : Str8Lit("The published build is older than this one."));
      App_UpdateMarkChecked();
      break;
    case UpdateCompare_OtherTrack:
      App_UpdateFail(Str8Lit("The update manifest is for a different track."));
      break;
    default:
      App_UpdateFail(Str8Lit("The update manifest could not be compared."));
      break;
  }
}

////////////////////////////////
// Download

b32 App_UpdateDownloadBundle(void) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update || !update->offer_valid) return 0;
  return App_UpdateJobStart(AppUpdateJob_Piece);
}

static void App_UpdatePieceDone(b32 ok, u64 downloaded) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return;
  update->downloaded = downloaded;
  if (!ok) {
    App_UpdateFail(Str8Lit("The download stopped."));
  } else if (update->bundle_size != 0 && downloaded >= update->bundle_size) {
    update->phase = AppUpdatePhase_Installing;
    App_SetUpdateMessage(Str8Lit("Checking the download\xE2\x80\xA6"));
  }
}

b32 App_UpdateHasDiskSpace(void) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = {};
  b32 ok = Update_StagingFolder(scratch.arena, &folder, Str8Lit(APP_UPDATE_PRODUCT), App_UpdateOfferedVersion(), 1);
  if (ok) {
    OS_DiskSpace space = Update_DiskSpace(folder);
    ok = space.used_percent >= 0 && space.free_bytes / 2 >= update->bundle_size;
  }
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// Hand-over

static void App_UpdateHandOverFailed(Str8 message) {
  App_SetUpdateMessage(message);
  App_SetStatusMessage(message);
}

void App_UpdateInstallLatest(void) {
  if (!App_UpdateJobStart(AppUpdateJob_HandOver)) App_UpdateHandOverFailed(Str8Lit("Couldn't start the update."));
}

void App_UpdateHandedOver(u32 result) {
  switch (result) {
    case AppUpdateHandOver_Unreachable:
      App_UpdateHandOverFailed(Str8Lit("Couldn't reach the update server."));
      return;
    case AppUpdateHandOver_UpToDate:
      App_UpdateSetAvailable(Str8Zero());
      App_UpdateHandOverFailed(Str8Lit("You're up to date."));
      return;
    case AppUpdateHandOver_NotVerified:
      App_UpdateHandOverFailed(Str8Lit("The update could not be verified."));
      return;
    case AppUpdateHandOver_NotStarted:
      App_UpdateHandOverFailed(Str8Lit("Couldn't start the update."));
      return;
    default:
      break;
  }
  // The installation run waits for this process to end. The program ends as a close ends it:
  // unsaved edits are asked about first, then the ordinary shutdown runs, then the exit.
  app_lifecycle.update_handed_over = 1;
  App_UpdateSetCheckAtStart(1);
  if (app_state) app_state->quit = 1;
  app_lifecycle.run_loop.quit_requested = 1;
}

// The hand-over's quit was held for unsaved edits, and the prompt has gone with the program
// still running. The installation run waits 30 s for this process (APP_UPDATE_APPLY_ATTEMPTS),
// then starts the installed build again: the update waits for the next start.
static b32 App_UpdateHandOverKept(void) {
  AppState *state = app_state;
  return app_lifecycle.update_handed_over && state && !state->quit && !app_lifecycle.run_loop.quit_requested &&
         !state->workspaces->workspace_prompt_command;
}

void App_UpdateEndAfterShutdown(void) {
  if (app_lifecycle.update_handed_over) app_update_seams.exit(0);
}

// Takes the answer of a job that has ended; 0 while it runs.
static b32 App_UpdateJobFinish(AppUpdateState *update) {
  AppUpdateJob *job = app_update_job;
  if (__atomic_load_n(&job->state, __ATOMIC_ACQUIRE) != AppUpdateJobState_Done) {
    if (job->kind == AppUpdateJob_Piece) update->downloaded = __atomic_load_n(&job->progress, __ATOMIC_RELAXED);
    return 0;
  }
  OS_ThreadJoin(job->thread, U64Max);
  app_update_job = 0;
  switch (job->kind) {
    case AppUpdateJob_AutomaticCheck:
      App_UpdateCheckedAutomatically(&job->fetch);
      break;
    case AppUpdateJob_Check:
      App_UpdateChecked(job->manifest_loaded, &job->manifest);
      break;
    case AppUpdateJob_Piece:
      App_UpdatePieceDone(job->ok, job->downloaded);
      break;
    case AppUpdateJob_HandOver:
      App_UpdateHandedOver(job->hand_over);
      if (update->phase == AppUpdatePhase_Installing) update->phase = AppUpdatePhase_Failed;
      break;
    default:
      break;
  }
  ArenaRelease(job->arena);
  return 1;
}

////////////////////////////////
// Installation run

static void App_UpdateWriteResult(Str8 parent, Str8 word) {
  // A root without a separator has no parent to write into; the run still fails.
  if (parent.size == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  OS_WriteDataToFilePath(PushStr8F(scratch.arena, "%S/apply-result.txt", parent), word);
  ScratchEnd(scratch);
}

u32 App_UpdateApplyMode(void) {
  Net_Init();
  TempArena scratch = ScratchBegin(0, 0);
  Arena *a = scratch.arena;
  Str8 root = App_UpdateBaseFolder();
  u64 split = root.size;
  while (split > 0 && root.str[split - 1] != '/') split -= 1;
  Str8 parent = split > 0 ? Str8Prefix(root, split - 1) : Str8Zero();
  Str8 name = Str8Skip(root, split);
  UpdateManifest manifest;
  if (!App_UpdateLoadManifest(a, &manifest)) {
    App_UpdateWriteResult(parent, Str8Lit("manifest\n"));
    ScratchEnd(scratch);
    return 1;
  }
  Str8 folder = {};
  b32 staged = Update_StagingFolder(a, &folder, manifest.product, manifest.version, 0);
  if (parent.size == 0 || !Str8Match(name, manifest.product, 0) || !staged) {
    App_UpdateWriteResult(parent, Str8Lit("dir\n"));
    ScratchEnd(scratch);
    return 1;
  }
  UpdateApplyRequest request = {};
  request.public_key = update_builtin_public_key;
  request.manifest = &manifest;
  request.bundle_path = PushStr8F(a, "%S/bundle.cvlu", folder);
  request.installation_parent = parent;
  request.executable_name = Str8Lit(APP_UPDATE_EXECUTABLE);
  request.relaunch = 1;
  u32 result = UpdateApply_InUse;
  for (u32 attempt = 0; attempt < APP_UPDATE_APPLY_ATTEMPTS; attempt += 1) {
    if (attempt > 0) OS_SleepMilliseconds(APP_UPDATE_APPLY_WAIT_MS);
    result = Update_ApplyBundle(a, &request);
    if (result != UpdateApply_InUse) break;
  }
  Str8 word = Str8Lit("failed\n");
  switch (result) {
    case UpdateApply_Installed:
      word = Str8Lit("ok\n");
      break;
    case UpdateApply_VerifyFailed:
      word = Str8Lit("verify\n");
      break;
    case UpdateApply_ProbeFailed:
      word = Str8Lit("probe\n");
      break;
    case UpdateApply_NotNewer:
      word = Str8Lit("offer\n");
      break;
    case UpdateApply_FileStepFailed:
      word = Str8Lit("io\n");
      break;
    case UpdateApply_InUse:
      word = Str8Lit("running\n");
      break;
    default:
      break;
  }
  App_UpdateWriteResult(parent, word);
  if (result == UpdateApply_Installed) {
    ScratchEnd(scratch);
    return 0;
  }
  // The installed build is started again, so that a failed update still ends in a running
  // program.
  Str8 installed = PushStr8F(a, "%S/%S", parent, manifest.product);
  Str8 executable = PushStr8F(a, "%S/%S", installed, Str8Lit(APP_UPDATE_EXECUTABLE));
  u32 code = 1;
  if (OS_FileExists(executable)) {
    OS_ProcessLaunchParams params = {};
    Str8ListPush(a, &params.cmd_line, executable);
    params.path = installed;
    params.inherit_env = 1;
    params.consoleless = 1;
    if (!OS_HandleIsZero(OS_LaunchProcess(&params))) code = 0;
  }
  ScratchEnd(scratch);
  return code;
}

////////////////////////////////
// Frame hook

b32 App_UpdateWantsFrame(void) {
  // A running job wakes the wait with its answer; a frame is wanted for an answer not yet taken
  // and for the step that starts the next job.
  if (App_UpdateHandOverKept()) return 1;
  if (app_update_job) return __atomic_load_n(&app_update_job->state, __ATOMIC_ACQUIRE) == AppUpdateJobState_Done;
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return 0;
  u32 phase = update->phase;
  return phase == AppUpdatePhase_CheckRequested || phase == AppUpdatePhase_Downloading ||
         phase == AppUpdatePhase_Installing;
}

void App_UpdatePoll(void) {
  AppUpdateState *update = App_UpdateRecord();
  if (update && app_update_job && !app_update_job_new) App_UpdateJobFinish(update);
}

void App_UpdateFrame(void) {
  AppUpdateState *update = App_UpdateRecord();
  if (!update) return;
  // App_Frame turns the start-up phase from 2 to 0 right after this hook: the second frame.
  app_update_job_new = 0;
  if (App_UpdateHandOverKept()) {
    app_lifecycle.update_handed_over = 0;
    App_UpdateHandOverFailed(Str8Lit(APP_UPDATE_WAITS_MESSAGE));
  }
  if (app_lifecycle.startup_phase == 2) App_UpdateCheckIfDue();
  // One step at a time: a frame that takes an answer starts nothing more.
  if (app_update_job) {
    App_UpdateJobFinish(update);
    return;
  }
  switch (update->phase) {
    case AppUpdatePhase_CheckRequested:
      if (update->check_delay) {
        // One frame drawn first, so the dialog shows "Checking…" as the check starts.
        update->check_delay = 0;
      } else {
        App_UpdateCheckNow();
      }
      break;
    case AppUpdatePhase_Downloading:
      if (!App_UpdateDownloadBundle()) App_UpdateFail(Str8Lit("The download stopped."));
      break;
    case AppUpdatePhase_Installing:
      App_UpdateInstallLatest();
      if (!app_update_job && update->phase == AppUpdatePhase_Installing) update->phase = AppUpdatePhase_Failed;
      break;
    default:
      break;
  }
}
