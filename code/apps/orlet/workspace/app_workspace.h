// The application's side of workspaces: the data folders, start-up's active workspace,
// switching (queued to the start of the next frame), new, duplicate, delete, the pin, and
// routing an installed image to the workspace of the first matching rule.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/workspace.h"

// Creates the data root and its "prefs" folder; returns "<root>/prefs/workspaces".
Str8 App_DataFolders(Arena *arena);
// Start-up: folders, default.oaw and rules.oar kept current, the active workspace loaded from
// its file, else the embedded default, else the built-in one.
void App_LoadStartupWorkspace(AppState *state);
// Asks for a switch; it is applied by App_ApplyWorkspaceSwitch at the start of the next frame,
// so nothing of the current frame uses a workspace after its arena was emptied.
void App_SwitchWorkspace(Str8 name, b32 by_user);
void App_ApplyWorkspaceSwitch(AppState *state);
void App_NewWorkspace(void);
void App_DuplicateActiveWorkspace(void);
void App_DeleteActiveWorkspace(void);
void App_ToggleWorkspacePin(void);
// Called once after each installed image, once its pixel-art score is known.
void App_RouteImageToWorkspace(void);
