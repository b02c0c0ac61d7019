// The preferences file, its saver and the mirror the application reads every frame.
#pragma once

#include "apps/orlet/app_state.h"

struct AppPrefsState {
  // Preferences.
  Cfg *prefs;
  Str8 prefs_path;
  b32 prefs_loaded;
  struct AppPrefsSaver *prefs_saver;  // writes the file beside the frame thread; null until the first save
  Str8 palette_name;
  UI_AppearanceSettings appearance;
  AppPrefsMirror pref;
};
