// The application's side of workspaces: the data folders, start-up's active workspace,
// switching (queued to the start of the next frame), new, duplicate, delete, the pin, and
// routing an installed image to the workspace of the first matching rule.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/model/workspace.h"

// Creates the data root and its "prefs" folder; returns "<root>/prefs/workspaces".
Str8 App_DataFolders(Arena *arena);
// Start-up: folders, default.oaw and rules.oar kept current, the active workspace loaded from
// its file, else the embedded default, else the built-in one.
void App_LoadStartupWorkspace(AppState *state);
// Says in the status message why a workspace's file was not loaded; with no refusal, clears such
// a message that nothing has replaced since.
void App_SayWorkspaceRefusal(AppState *state, Str8 refusal);
// Asks for a switch. At the start of the next frame App_StepWorkspaceSwitch starts reading the
// workspace beside the frame, and the switch takes effect at the start of the frame that finds
// it read, so nothing of a frame uses a workspace after its arena went. A later request
// supersedes a read still running. The read wakes the loop's wait when it ends.
void App_SwitchWorkspace(Str8 name, b32 by_user);
void App_StepWorkspaceSwitch(AppState *state);
// A switch asked for and not yet started: the next frame starts it.
b32 App_WorkspaceSwitchWantsFrame(AppState *state);
// The switch asked for (or under way) applied at once, read on this thread (shut-down's).
void App_ApplyWorkspaceSwitch(AppState *state);
// A switch the user chose (the pin follows when pin-on-switch is on); waits for the unsaved
// edits like every command below.
void App_SwitchWorkspaceByUser(Str8 name);
// Shut-down's: releases the reads that have ended; one still running frees itself when it ends.
void App_ReleaseWorkspaceLoads(AppState *state);
void App_NewWorkspace(void);
void App_DuplicateActiveWorkspace(void);
void App_DeleteActiveWorkspace(void);
void App_ToggleWorkspacePin(void);
// The workspaces folder's listing for the menus and the rules page, on the state: listed when
// one of them opens (nothing asked for it the frame before) and again when the folder changes,
// never in every frame. Valid until the next call; null without a folder.
struct WorkspaceList *App_WorkspaceListing(void);
// Inside a menu level's body that lists the workspaces: the listing as it was when the level
// opened (a copy on the state, kept while the level stays open), so that its rows keep their
// places; the body of a level that is not open gets the listing it is given.
struct WorkspaceList *App_WorkspaceListingAtOpening(struct WorkspaceList *list);
// The listing's entry for the file at path, else null.
struct WorkspaceListEntry *App_WorkspaceListingEntry(struct WorkspaceList *list, Str8 path);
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
  AppWorkspaceCommand_Quit,  // the window's close, the title bar's × or Quit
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
// failed), Discard leaves the editor and runs it, KeepEditing drops it. For a quit the edits are
// those of the editor and of the routing-rules page, and the command ends the program.
void App_ResolveWorkspacePrompt(u32 choice);
// 1 while the routing-rules page is open with edits not saved.
b32 App_RulesHaveUnsavedEdits(AppState *state);
// A quit asked for while the editor or the rules page holds unsaved edits: held back (1 is
// returned, and the caller clears the quit) for the prompt to ask Save / Discard / Keep editing.
b32 App_HoldQuitForUnsavedEdits(AppState *state);
