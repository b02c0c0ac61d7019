// What the update check found.
#pragma once

#include "apps/orlet/app_state.h"

struct AppUpdateFound {
  // The newer build the last update check found; empty when none (the Help menu reads it).
  u8 available_version[64];
  u32 available_version_size;
};
