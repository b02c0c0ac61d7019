// The user's preferences: one store for the whole run, saved to orletapp.cfg in the prefs
// folder of the application's data root, mirrored into the application state.
#pragma once

#include "apps/orlet/app_state.h"

// The least time between two writes of the file; a flush or the end of the run does not wait.
#define APP_PREFS_SAVE_GAP_US 1000000ull

// Builds the store, reads the file over the registered defaults and fills the mirror fields.
void App_LoadPrefs(AppState *state);
// Writes the mirror fields and the window placement into the store and saves the file;
// nothing before App_LoadPrefs. The file is written beside the calling thread (see
// App_FlushPrefs); the store itself is up to date on return.
void App_SavePrefs(AppState *state);
// The opened image becomes session.image and recent[0]; the file is saved as by App_SavePrefs.
// Names that are no file's path (those of dropped or pasted bytes) are not recorded.
void App_RecordSessionImage(AppState *state, Str8 path);
// Waits until every save asked for so far is on disk.
void App_FlushPrefs(AppState *state);
// Writes what waits and ends the saver; a save after it writes on the calling thread.
void App_StopPrefsSaver(AppState *state);
// Files the saver has written so far.
u64 App_PrefsWriteCount(AppState *state);
// True for the path of a file, which on this system is absolute. The names of images that
// came as bytes ("<dropped-image>", "<clipboard-image>", a virtual file's bare name) are not.
b32 App_PathNamesFile(Str8 path);
// The palette name to save: the family's base display name, "Nord" when unknown.
Str8 App_PaletteSaveName(Str8 name);
