// The user's preferences: one store for the whole run, saved to orletapp.cfg in the prefs
// folder of the application's data root, mirrored into the application state.
#pragma once

#include "apps/orlet/app_state.h"

// Builds the store, reads the file over the registered defaults and fills the mirror fields.
void App_LoadPrefs(AppState *state);
// Writes the mirror fields and the window placement into the store and saves the file;
// nothing before App_LoadPrefs.
void App_SavePrefs(AppState *state);
// The opened image becomes session.image and recent[0]; the file is saved.
void App_RecordSessionImage(AppState *state, Str8 path);
// The palette name to save: the family's base display name, "Nord" when unknown.
Str8 App_PaletteSaveName(Str8 name);
