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
// A switch the user chose (the pin follows when pin-on-switch is on); waits for the unsaved
// edits like every command below.
void App_SwitchWorkspaceByUser(Str8 name);
void App_NewWorkspace(void);
void App_DuplicateActiveWorkspace(void);
void App_DeleteActiveWorkspace(void);
void App_ToggleWorkspacePin(void);
// Called once after each installed image, once its pixel-art score is known.
void App_RouteImageToWorkspace(void);

// The commands that leave the workspace being edited.
enum AppWorkspaceCommand : u32 {
  AppWorkspaceCommand_None,
  AppWorkspaceCommand_Switch,
  AppWorkspaceCommand_New,
  AppWorkspaceCommand_Duplicate,
  AppWorkspaceCommand_Delete,
  AppWorkspaceCommand_Import,
};
enum AppWorkspacePromptChoice : u32 {
  AppWorkspacePromptChoice_Save,
  AppWorkspacePromptChoice_Discard,
  AppWorkspacePromptChoice_KeepEditing,
};
// 1 while the editor is open on a workspace that differs from what it was when the editor opened.
b32 App_WorkspaceHasUnsavedEdits(AppState *state);
// 1 when the command may run now; otherwise it is kept (with the name for a switch) for the
// prompt that asks to save or discard the edits, and 0 is returned.
b32 App_WorkspaceCommandMayRun(u32 command, Str8 name);
// The prompt's answer: Save writes the edits and runs the kept command (not when saving
// failed), Discard leaves the editor and runs it, KeepEditing drops it.
void App_ResolveWorkspacePrompt(u32 choice);
