// The updater's flow: the phase machine the frame advances, the manifest address, the checks,
// the piecewise download, the hand-over and the installation run.
#include "apps/orlet/update/app_update.h"

#include "apps/orlet/app_instance.h"
#include "apps/orlet/app_open.h"
#include "apps/orlet/app_prefs.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/update/update_fetch.h"
#include "apps/orlet/update/update_install.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_net/http.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// The checks, the download and the hand-over share this record: App_UpdateCheckNow fills the
// offer, App_UpdateDownloadBundle works only while offer_valid is set, and App_UpdateFrame moves
// the phase. Its text buffers carry no terminating zero, so each must be read together with its
// size field.
AppUpdateState app_update;

static u64 App_UpdateNowMs(void) { return OS_NowMicroseconds() / 1000; }
static u64 App_UpdateWallUs(void) { return (u64)OS_NowUnixSeconds() * 1000000ull; }
static void App_UpdateExit(u32 code) { OS_Exit(code); }

// The wall clock and the exit are called through this table, so both can be replaced. wall_us
// counts from the Unix epoch because update.last_check_us is compared across runs, which a clock
// that starts with the machine could not serve.
AppUpdateSeams app_update_seams = {App_UpdateNowMs, App_UpdateWallUs, App_UpdateExit};

// The wait comes before each attempt but the first, so the installation run sleeps at most 299 *
// 100 ms = 29.9 s while the old program is still in use.
#define APP_UPDATE_APPLY_ATTEMPTS 300u
#define APP_UPDATE_APPLY_WAIT_MS 100u
#define APP_UPDATE_URL_READ_MAX 65536ull

static Str8 App_UpdateVersionText(void) { return Str8Lit(APP_VERSION_TEXT); }

// Cuts text that does not fit and returns the size kept. Empty text gives 0, which is how a
// message or version is cleared. Callers for which a cut text would be wrong must check the size
// first.
static u32 App_UpdateCopy(u8 *buffer, u32 capacity, Str8 text) {
  u32 size = (u32)Min(text.size, (u64)capacity);
  MemoryCopy(buffer, text.str, size);
  return size;
}

void App_SetUpdateMessage(Str8 text) {
  app_update.message_size = App_UpdateCopy(app_update.message, APP_UPDATE_MESSAGE_MAX, text);
}

Str8 App_UpdateMessage(void) { return Str8Make(app_update.message, app_update.message_size); }
Str8 App_UpdateOfferedVersion(void) { return Str8Make(app_update.version, app_update.version_size); }

static void App_UpdateSetAvailable(Str8 version) {
  AppState *state = app_state;
  if (!state) return;
  state->available_version_size = App_UpdateCopy(state->available_version, sizeof(state->available_version), version);
}

////////////////////////////////
// Manifest address and loading

// The preferences of a run without the application state (the installation run): read once
// from the file, never written.
static Cfg *App_UpdatePrefsForRead(void) {
  // Live preferences come first, so a changed manifest address counts even before it is saved.
  if (app_state && app_state->prefs) return app_state->prefs;
  static Cfg *cfg;
  // The record and its arena are kept until the process ends, since App_UpdateManifestUrl returns
  // strings that lie in it. Without a data root the record stays empty and the file is not tried
  // again.
  if (!cfg) {
    Arena *arena = ArenaAllocDefault();
    cfg = PushStruct(arena, Cfg);
    cfg->arena = arena;
    Str8 root = DataRootPath(arena, Str8Lit("orletapp"));
    if (root.size) Cfg_Parse(cfg, PushStr8F(arena, "%S/prefs/orletapp.cfg", root));
  }
  return cfg;
}

// Tries three sources in order: the first line of local/update.url under the base folder, the
// preference, then the built-in address. The result may point into app_update.manifest_address,
// which a later call can overwrite, so it is a view and not a copy to keep.
Str8 App_UpdateManifestUrl(Str8 base_folder) {
  Str8 base = base_folder;
  if (base.size == 0) base = app_update.installation_root.size ? app_update.installation_root : OS_SystemInfoGet()->exe_folder;
  if (base.size) {
    TempArena scratch = ScratchBegin(0, 0);
    Str8 text = OS_DataFromFilePathRange(scratch.arena, PushStr8F(scratch.arena, "%S/local/update.url", base),
                                         Rng1U64{0, APP_UPDATE_URL_READ_MAX});
    u64 end = 0;
    while (end < text.size && text.str[end] != '\n' && text.str[end] != '\r') end += 1;
    // A first line that does not end within the read is longer than any address.
    b32 whole_line = end < text.size || text.size < APP_UPDATE_URL_READ_MAX;
    while (end > 0 && (text.str[end - 1] == ' ' || text.str[end - 1] == '\t')) end -= 1;
    // For a file holding "abc \r\n" the scan stops at 4, the blank is trimmed and 3 bytes remain.
    // A blank first line leaves 0 and falls through to the preference.
    if (whole_line && end >= 1 && end <= APP_UPDATE_ADDRESS_MAX) {
      // The file's text ends with the scratch arena, so the address has to be copied out before it
      // is returned.
      MemoryCopy(app_update.manifest_address, text.str, end);
      app_update.manifest_address_size = (u32)end;
      ScratchEnd(scratch);
      return Str8Make(app_update.manifest_address, end);
    }
    ScratchEnd(scratch);
  }
  CfgNode *node = Cfg_NodeFromKey(App_UpdatePrefsForRead(), Str8Lit("update.manifest_url"));
  if (node && node->type == CfgType_Str8 && node->string_value.size) return node->string_value;
  return Str8Lit(APP_UPDATE_BUILTIN_URL);
}

// Every load of the running program insists on its own product's manifest.
b32 App_UpdateLoadManifest(Arena *arena, UpdateManifest *out) {
  Str8 address = App_UpdateManifestUrl(Str8Zero());
  // A result of 0 covers every failure, and after a product mismatch out is already filled.
  // Callers may read out only after a 1.
  if (Update_LoadManifestFrom(arena, address, out) != UpdateFetch_Parsed) return 0;
  return Str8Match(out->product, Str8Lit(APP_UPDATE_PRODUCT), 0);
}

// Called only when a check brought an answer. After a failed load the old stamp stays, so the next
// start tries again instead of waiting out the interval.
void App_UpdateMarkChecked(void) {
  AppState *state = app_state;
  if (!state || !state->prefs) return;
  Cfg_SetS64(state->prefs, Str8Lit("update.last_check_us"), (i64)app_update_seams.wall_us());
  App_SavePrefs(state);
}

////////////////////////////////
// Checks

void App_UpdateCheckIfDue(void) {
  AppState *state = app_state;
  if (!state || !state->prefs || !state->pref.check_regularly) return;
  Str8 address = App_UpdateManifestUrl(Str8Zero());
  if (address.size == 0) return;
  CfgNode *node = Cfg_NodeFromKey(state->prefs, Str8Lit("update.last_check_us"));
  // A missing entry or one of another type gives 0, which counts as never checked.
  i64 stored = node && node->type == CfgType_S64 ? node->int_value : 0;
  u64 now = app_update_seams.wall_us();
  // A stamp from the future (a clock set back) counts as old.
  b32 due = stored < 1 || (u64)stored > now || now - (u64)stored >= APP_UPDATE_CHECK_INTERVAL_US;
  if (!due) return;
  TempArena scratch = ScratchBegin(0, 0);
  UpdateFetchResult result = Update_FetchManifest(scratch.arena, address, Str8Lit(APP_UPDATE_PRODUCT),
                                                  Str8Lit(APP_UPDATE_TRACK), App_UpdateVersionText());
  if (result.status == UpdateFetch_Parsed && result.comparison == UpdateCompare_Newer) {
    App_UpdateSetAvailable(result.version);
    // The text lies on the scratch arena, which is fine because App_SetStatusMessage makes its own
    // copy before ScratchEnd.
    App_SetStatusMessage(
        PushStr8F(scratch.arena, "Update available: %S", Str8Make(state->available_version, state->available_version_size)));
    App_UpdateMarkChecked();
  } else if (result.status == UpdateFetch_Parsed || result.status == UpdateFetch_NotFound) {
    // A manifest that offers nothing newer and a missing one (404) are both answers: the notice is
    // withdrawn and the stamp moves on. An unreachable, unreadable or foreign manifest changes
    // neither.
    App_UpdateSetAvailable(Str8Zero());
    App_UpdateMarkChecked();
  }
  ScratchEnd(scratch);
}

static void App_UpdateFail(Str8 message) {
  app_update.phase = AppUpdatePhase_Failed;
  App_SetUpdateMessage(message);
}

void App_UpdateCheckNow(void) {
  // The old offer is dropped before anything can fail, so App_UpdateDownloadBundle cannot go on
  // with it after a failed check.
  app_update.offer_valid = 0;
  TempArena scratch = ScratchBegin(0, 0);
  UpdateManifest manifest;
  if (!App_UpdateLoadManifest(scratch.arena, &manifest)) {
    App_UpdateFail(Str8Lit("Couldn't reach the update server."));
    ScratchEnd(scratch);
    return;
  }
  u32 comparison = Update_CompareBuilds(Str8Lit(APP_UPDATE_TRACK), App_UpdateVersionText(), manifest.track, manifest.version);
  switch (comparison) {
    case UpdateCompare_Newer: {
      Str8 address = manifest.bundle_address, version = manifest.version;
      // Sizes are tested before copying because App_UpdateCopy cuts silently: a cut address would
      // name another file, and a cut version another staging folder. A bundle size of 0 could
      // never count as complete.
      if (manifest.bundle_size == 0 || address.size == 0 || address.size > APP_UPDATE_ADDRESS_MAX ||
          version.size == 0 || version.size > APP_UPDATE_VERSION_MAX) {
        App_UpdateFail(Str8Lit("The update manifest could not be read."));
        break;
      }
      app_update.bundle_address_size = App_UpdateCopy(app_update.bundle_address, APP_UPDATE_ADDRESS_MAX, address);
      // Remembers where the manifest came from, because Update_DownloadPiece accepts a local
      // bundle path only when this is set.
      app_update.bundle_address_local = manifest.read_from_local_path;
      app_update.version_size = App_UpdateCopy(app_update.version, APP_UPDATE_VERSION_MAX, version);
      app_update.bundle_size = manifest.bundle_size;
      MemoryCopy(app_update.bundle_digest, manifest.digest, sizeof(app_update.bundle_digest));
      MemoryCopy(app_update.bundle_signature, manifest.signature, sizeof(app_update.bundle_signature));
      // Set only once every field of the offer is in place.
      app_update.offer_valid = 1;
      App_UpdateSetAvailable(version);
      App_SetUpdateMessage(Str8Zero());
      app_update.phase = AppUpdatePhase_UpdateAvailable;
      App_UpdateMarkChecked();
    } break;
    case UpdateCompare_Same:
    case UpdateCompare_Older:
      // An older published build ends in the same phase as an equal one, so no downgrade is
      // offered; only the message differs.
      app_update.phase = AppUpdatePhase_UpToDate;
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
  ScratchEnd(scratch);
}

////////////////////////////////
// Download

// The offer's size, digest and signature against the built-in key.
static b32 App_UpdateOfferVerifies(Str8 bundle_path) {
  // The manifest of App_UpdateCheckNow ended with that call, so one is rebuilt here from the saved
  // fields. Everything except size, digest and signature stays zero.
  UpdateManifest offer = {};
  offer.bundle_size = app_update.bundle_size;
  MemoryCopy(offer.digest, app_update.bundle_digest, sizeof(offer.digest));
  MemoryCopy(offer.signature, app_update.bundle_signature, sizeof(offer.signature));
  return Update_VerifyBundle(update_builtin_public_key, &offer, bundle_path);
}

static b32 App_UpdateStaging(Arena *arena, Str8 *out_folder) {
  return Update_StagingFolder(arena, out_folder, Str8Lit(APP_UPDATE_PRODUCT), App_UpdateOfferedVersion(), 1);
}

// Moves at most one piece per call, so the frame can draw progress in between. A result of 1 does
// not mean finished: the caller compares downloaded with bundle_size. The pieces gather in
// bundle.part, while bundle.cvlu appears only after verification in the hand-over.
b32 App_UpdateDownloadBundle(void) {
  if (!app_update.offer_valid) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = {};
  b32 ok = App_UpdateStaging(scratch.arena, &folder);
  if (ok) {
    u64 size = app_update.bundle_size;
    Str8 bundle_path = PushStr8F(scratch.arena, "%S/bundle.cvlu", folder);
    // The size is compared first, so verification runs only on a file of the offered length.
    b32 complete = size != 0 && OS_FileExists(bundle_path) && OS_FilePropertiesFromPath(bundle_path).size == size;
    // A bundle of the right size that fails verification (damaged, or an earlier publication of
    // this version) would fail every hand-over: it goes, and the pieces start again at byte 0.
    if (complete && !App_UpdateOfferVerifies(bundle_path)) {
      OS_DeleteFile(bundle_path);
      complete = 0;
    }
    if (complete) {
      app_update.downloaded = size;
    } else {
      Str8 address = Str8Make(app_update.bundle_address, app_update.bundle_address_size);
      u64 downloaded = 0;
      ok = Update_DownloadPiece(scratch.arena, address, app_update.bundle_address_local,
                                PushStr8F(scratch.arena, "%S/bundle.part", folder), size, &downloaded);
      // Stored even when the piece failed, because bytes that arrived before the failure stay in
      // the part file and the next attempt resumes after them.
      app_update.downloaded = downloaded;
    }
  }
  ScratchEnd(scratch);
  return ok;
}

b32 App_UpdateHasDiskSpace(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = {};
  b32 ok = App_UpdateStaging(scratch.arena, &folder);
  if (ok) {
    OS_DiskSpace space = Update_DiskSpace(folder);
    // Requires twice the bundle's size: a bundle of 100 bytes needs at least 200 free. Halving the
    // free space instead of doubling the size avoids an overflow. A negative percentage counts as
    // no space.
    ok = space.used_percent >= 0 && space.free_bytes / 2 >= app_update.bundle_size;
  }
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// Hand-over

static void App_UpdateHandOverFailed(Str8 message) {
  // Tells both the update dialog and the status bar. The phase is left alone, since
  // App_UpdateFrame turns a returned hand-over into a failed one.
  App_SetUpdateMessage(message);
  App_SetStatusMessage(message);
}

// Works from a freshly loaded manifest, not from the saved offer, so a build published since the
// check is compared and verified by its own data. After a successful start of the installer this
// ends the process; returning means the hand-over failed.
void App_UpdateInstallLatest(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Arena *a = scratch.arena;
  UpdateManifest manifest;
  if (!App_UpdateLoadManifest(a, &manifest)) {
    App_UpdateHandOverFailed(Str8Lit("Couldn't reach the update server."));
    ScratchEnd(scratch);
    return;
  }
  if (Update_CompareBuilds(Str8Lit(APP_UPDATE_TRACK), App_UpdateVersionText(), manifest.track, manifest.version) !=
      UpdateCompare_Newer) {
    // The published build may have changed since the check, so the notice is withdrawn as well.
    App_UpdateSetAvailable(Str8Zero());
    App_UpdateHandOverFailed(Str8Lit("You're up to date."));
    ScratchEnd(scratch);
    return;
  }
  Str8 folder = {};
  b32 ok = Update_StagingFolder(a, &folder, manifest.product, manifest.version, 1);
  if (ok) {
    Str8 bundle = PushStr8F(a, "%S/bundle.cvlu", folder);
    // Verified again although the download step may have done so, because the manifest loaded
    // above can differ from the offer.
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
  if (!ok) {
    App_UpdateHandOverFailed(Str8Lit("The update could not be verified."));
    ScratchEnd(scratch);
    return;
  }
  // The executable is copied out of the installation and the copy is started with the installation
  // folder as its argument. The installing process therefore does not run from the folder it has
  // to replace.
  Str8 exe_folder = OS_SystemInfoGet()->exe_folder;
  Str8 user = UserDataFolderPath(a);
  Str8 staging = PushStr8F(a, "%S/.update_staging", user);
  Str8 product = PushStr8F(a, "%S/%S", staging, Str8Lit(APP_UPDATE_PRODUCT));
  Str8 host = PushStr8F(a, "%S/host", product);
  Str8 host_exe = PushStr8F(a, "%S/%S", host, Str8Lit(APP_UPDATE_EXECUTABLE));
  // Parents stand before their children because each call makes one level. A folder that already
  // exists counts as success.
  Str8 folders[] = {staging, product, host};
  for (Str8 f : folders) {
    if (!OS_MakeDirectory(f) && !OS_FolderExists(f)) ok = 0;
  }
  ok = ok && user.size && exe_folder.size &&
       Update_CopyFile(host_exe, PushStr8F(a, "%S/%S", exe_folder, Str8Lit(APP_UPDATE_EXECUTABLE)));
  if (ok) {
    OS_ProcessLaunchParams params = {};
    Str8ListPush(a, &params.cmd_line, host_exe);
    Str8ListPush(a, &params.cmd_line, Str8Lit("--apply"));
    Str8ListPush(a, &params.cmd_line, exe_folder);
    params.path = host;
    params.inherit_env = 1;
    params.consoleless = 1;
    ok = !OS_HandleIsZero(OS_LaunchProcess(&params));
  }
  ScratchEnd(scratch);
  if (!ok) {
    App_UpdateHandOverFailed(Str8Lit("Couldn't start the update."));
    return;
  }
  if (app_state) {
    // The process ends below without returning to the frame loop, so the preferences have to be on
    // disk now. This waits until the launch succeeded, as otherwise the program keeps running.
    App_SavePrefs(app_state);
    App_FlushPrefs(app_state);
  }
  // The started copy may already be trying to install; its repeated attempts in
  // App_UpdateApplyMode bridge the time until this process is gone.
  App_ReleaseInstanceMutex();
  app_update_seams.exit(0);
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

// Runs in the copied executable without the application state. It returns 0 when the update was
// installed, but also when it failed and the installed build could be started again, so only
// apply-result.txt tells the two apart.
u32 App_UpdateApplyMode(void) {
  Net_Init();
  TempArena scratch = ScratchBegin(0, 0);
  Arena *a = scratch.arena;
  Str8 root = app_update.installation_root.size ? app_update.installation_root : OS_SystemInfoGet()->exe_folder;
  // Splits the root at its last slash: "/opt/prog" gives split 5, parent "/opt" and name "prog".
  // For "/prog" the parent is empty, and a trailing slash leaves the name empty; both are refused
  // below.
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
  // The folder must bear the product's name because the installed path is later built as
  // parent/product. Any other name would lead to a different folder.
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
    // Only a program still in use is worth waiting for; any other result is final and would come
    // out the same again.
    if (result != UpdateApply_InUse) break;
  }
  Str8 word = Str8Lit("failed\n");
  switch (result) {
    case UpdateApply_Installed: word = Str8Lit("ok\n"); break;
    case UpdateApply_VerifyFailed: word = Str8Lit("verify\n"); break;
    case UpdateApply_ProbeFailed: word = Str8Lit("probe\n"); break;
    case UpdateApply_NotNewer: word = Str8Lit("offer\n"); break;
    case UpdateApply_FileStepFailed: word = Str8Lit("io\n"); break;
    case UpdateApply_InUse: word = Str8Lit("running\n"); break;
    default: break;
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
  // These are the phases in which App_UpdateFrame has work. A new working phase must be added in
  // both places, or it would stand still until something else causes a frame.
  u32 phase = app_update.phase;
  return phase == AppUpdatePhase_CheckRequested || phase == AppUpdatePhase_Downloading ||
         phase == AppUpdatePhase_Installing;
}

void App_UpdateFrame(void) {
  // App_Frame turns the start-up phase from 2 to 0 right after this hook: the second frame.
  if (app_lifecycle.startup_phase == 2) App_UpdateCheckIfDue();
  // Takes one step per frame. A phase set here is acted on in the next frame, so its message can
  // be drawn before the work blocks.
  switch (app_update.phase) {
    case AppUpdatePhase_CheckRequested:
      if (app_update.check_delay) {
        // One frame drawn first, so the dialog shows "Checking…" before the check blocks.
        app_update.check_delay = 0;
      } else {
        App_UpdateCheckNow();
      }
      break;
    case AppUpdatePhase_Downloading:
      if (!App_UpdateDownloadBundle()) {
        App_UpdateFail(Str8Lit("The download stopped."));
      } else if (app_update.bundle_size != 0 && app_update.downloaded >= app_update.bundle_size) {
        app_update.phase = AppUpdatePhase_Installing;
        App_SetUpdateMessage(Str8Lit("Checking the download\xE2\x80\xA6"));
      }
      break;
    case AppUpdatePhase_Installing:
      App_UpdateInstallLatest();
      // A successful hand-over ends the process, so coming back in this phase means failure. The
      // message that the hand-over set is kept.
      if (app_update.phase == AppUpdatePhase_Installing) app_update.phase = AppUpdatePhase_Failed;
      break;
    default:
      break;
  }
}
