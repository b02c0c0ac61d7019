// The updater's process-wide record: the phase the frame advances and the check delay. Only the
// fields the Help menu and the versions dialog read so far are here.
#pragma once

#include "tw_base/base_core.h"

enum AppUpdatePhase : u32 {
  AppUpdatePhase_Idle = 0,
  AppUpdatePhase_CheckRequested = 1,
  AppUpdatePhase_UpToDate = 2,
  AppUpdatePhase_UpdateAvailable = 3,
  AppUpdatePhase_Downloading = 4,
  AppUpdatePhase_Installing = 5,
  AppUpdatePhase_Failed = 6,
};

struct AppUpdateState {
  u32 phase;        // AppUpdatePhase
  b32 check_delay;  // set with phase 1: the frame clears it once instead of checking
};

extern AppUpdateState app_update;
