// The updater's flow in the running program: the phases of the update area's record
// (update_state.h) the frame advances, the automatic and on-demand checks, the piecewise
// download, the hand-over to the installation run and the installation run itself.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

#define APP_UPDATE_PRODUCT "orlet"
#define APP_UPDATE_EXECUTABLE "orlet"
#define APP_UPDATE_TRACK "stable"
#define APP_UPDATE_CHECK_INTERVAL_US 86400000000ull
// The built-in manifest address, a build setting on the vendor's update server.
#define APP_UPDATE_BUILTIN_URL ORLET_UPDATE_MANIFEST_URL

enum AppUpdatePhase : u32 {
  AppUpdatePhase_Idle = 0,
  AppUpdatePhase_CheckRequested = 1,
  AppUpdatePhase_UpToDate = 2,
  AppUpdatePhase_UpdateAvailable = 3,
  AppUpdatePhase_Downloading = 4,
  AppUpdatePhase_Installing = 5,
  AppUpdatePhase_Failed = 6,
};

// What the tests replace: the dialog's pulse clock (milliseconds), the wall clock of the check
// stamps (microseconds) and the end of the process after the hand-over.
struct AppUpdateSeams {
  u64 (*now_ms)(void);
  u64 (*wall_us)(void);
  void (*exit)(u32 code);
};
extern AppUpdateSeams app_update_seams;

// Called first in every frame: the start-up check in the second frame and the phase steps. The
// checks, each 512 KiB piece and the hand-over run beside the frame, one at a time; a frame that
// finds one ended takes its answer and starts nothing more, and while a piece runs it shows the
// bytes present so far.
void App_UpdateFrame(void);
// True while a phase needs a frame to start its next step, or a job's answer waits to be taken.
// A running job asks for none: it wakes the loop's wait when it ends and as bytes arrive.
b32 App_UpdateWantsFrame(void);
// After the loop's wait: takes the answer of a job an earlier frame started that has ended, or
// the bytes a piece has brought.
void App_UpdatePoll(void);
// Work runs beside the frame.
b32 App_UpdateBusy(void);
// The end of the program: waits at most 100 ms for work beside the frame, then leaves it to end
// by itself.
void App_UpdateShutdown(void);

Str8 App_UpdateManifestUrl(Str8 base_folder);
// The manifest of this product, loaded on the calling thread (the installation run).
b32 App_UpdateLoadManifest(Arena *arena, struct UpdateManifest *out);
// Starts the automatic check when it is on and due: a day after the last check, and a day after
// the last one that failed; at the first start after a hand-over, at once.
void App_UpdateCheckIfDue(void);
// Starts the on-demand check; the answer moves the phase.
void App_UpdateCheckNow(void);
void App_UpdateMarkChecked(void);
// Starts the next piece of the download; 0 when it could not start.
b32 App_UpdateDownloadBundle(void);
b32 App_UpdateHasDiskSpace(void);
// Starts the hand-over: the bundle verified, the installation run started, then the program ends
// as a close ends it (asking about unsaved edits first).
void App_UpdateInstallLatest(void);
enum AppUpdateHandOverResult : u32 {
  AppUpdateHandOver_Started = 0,
  AppUpdateHandOver_Unreachable = 1,
  AppUpdateHandOver_UpToDate = 2,
  AppUpdateHandOver_NotVerified = 3,
  AppUpdateHandOver_NotStarted = 4,
};
// The hand-over's answer as the frame takes it: a failure says why; once the installation run
// started, the program ends as a close ends it, and the next start checks for the update whatever
// the setting (update.check_at_start), so that one the run could not install is offered again.
// A quit held for unsaved edits and then not carried out (Keep editing, a failed save) leaves the
// program running past the run's wait: the frame after says so (APP_UPDATE_WAITS_MESSAGE) and
// clears the hand-over, so a later quit is an ordinary one.
#define APP_UPDATE_WAITS_MESSAGE "The update waits until Orlet starts again."
void App_UpdateHandedOver(u32 result);
// After the ordinary shutdown of a program that handed over: the end of the process, with 0.
void App_UpdateEndAfterShutdown(void);
u32 App_UpdateApplyMode(void);
void App_SetUpdateMessage(Str8 text);
Str8 App_UpdateMessage(void);
Str8 App_UpdateOfferedVersion(void);
