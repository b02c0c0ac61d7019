// What the update check found and the updater's flow through its phases.
#pragma once

#include "apps/orlet/app_state.h"

#define APP_UPDATE_ADDRESS_MAX 768u
#define APP_UPDATE_VERSION_MAX 64u
#define APP_UPDATE_MESSAGE_MAX 192u

struct AppUpdateState {
  // The newer build the last update check found; empty when none (the Help menu reads it).
  u8 available_version[64];
  u32 available_version_size;

  // The phases the frame advances (updater.h), read and written on the frame's thread only: the
  // work beside the frame gets a copy of what it needs and answers in its own job.
  u32 phase;        // AppUpdatePhase
  b32 check_delay;  // set with phase 1: the frame clears it once instead of checking
  b32 offer_valid;  // the offer fields describe a build newer than this one
  u8 bundle_address[APP_UPDATE_ADDRESS_MAX];
  u32 bundle_address_size;
  b32 bundle_address_local;  // the manifest came from a locally configured path
  u8 version[APP_UPDATE_VERSION_MAX];
  u32 version_size;
  u64 bundle_size;
  u8 bundle_digest[16];
  u8 bundle_signature[64];
  u64 downloaded;
  u8 message[APP_UPDATE_MESSAGE_MAX];
  u32 message_size;
  u8 manifest_address[APP_UPDATE_ADDRESS_MAX];
  u32 manifest_address_size;
  UI_TextSelection selection;  // of the versions dialog's version text
};
