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
// Asks for a switch. At the start of the next frame App_StepWorkspaceSwitch starts reading the
// workspace beside the frame, and the switch takes effect at the start of the frame that finds
// it read, so nothing of a frame uses a workspace after its arena went. A later request
// supersedes a read still running.
void App_SwitchWorkspace(Str8 name, b32 by_user);
void App_StepWorkspaceSwitch(AppState *state);
// The switch asked for (or under way) applied at once, read on this thread (shut-down's).
void App_ApplyWorkspaceSwitch(AppState *state);
// Shut-down's: releases the superseded reads that have ended; one still running keeps its arena.
void App_ReleaseWorkspaceLoads(AppState *state);
void App_NewWorkspace(void);
void App_DuplicateActiveWorkspace(void);
void App_DeleteActiveWorkspace(void);
void App_ToggleWorkspacePin(void);
// The workspaces folder's listing for the menus and the rules page, on the state: listed when
// one of them opens (nothing asked for it the frame before) and again when the folder changes,
// never in every frame. Valid until the next call; null without a folder.
struct WorkspaceList *App_WorkspaceListing(void);
// Called once after each installed image, once its pixel-art score is known.
void App_RouteImageToWorkspace(void);
