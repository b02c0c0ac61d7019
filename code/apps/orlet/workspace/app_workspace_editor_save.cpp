// Save and Save As from the workspace editor: the edited active workspace written as an OAW1
// file into the workspaces folder. The stock "default" is never overwritten; a failed write
// keeps the editor open with everything as it was and says so in the status bar.
#include "apps/orlet/workspace/app_workspace_editor_panels.h"

#include "apps/orlet/app_open.h"
#include "apps/orlet/app_prefs.h"
#include "apps/orlet/workspace/app_workspace.h"
#include "apps/orlet/workspace/workspace_file.h"
#include "apps/orlet/workspace/workspace_folders.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_ui/widgets/ui_widgets.h"

#define WORKSPACE_EDITOR_NOT_SAVED "Workspace was not saved"

Str8 WorkspaceEditor_UserTitle(Arena *arena, Str8 name) {
  if (Str8Match(name, Str8Lit("user"), 0)) return Str8Lit("User");
  Str8 rest = Str8Skip(name, 5);
  if (rest.size >= 2 && rest.str[0] == '_') rest = Str8Skip(rest, 1);
  return PushStr8F(arena, "User %S", rest);
}

// Writes the workspace as <folder>/<name>.oaw; a name that may not become a file name fails.
static b32 WorkspaceEditor_WriteFile(Arena *scratch, Str8 folder, Workspace *ws) {
  if (folder.size == 0) return 0;
  Str8 path = Workspace_PathForName(scratch, folder, ws->name);
  if (path.size == 0) return 0;
  OS_MakeDirectory(folder);
  return Workspace_SaveFile(ws, path);
}

void WorkspaceEditor_Save(void) {
  AppState *state = app_state;
  if (!state) return;
  UI_DragPayloadClearAll();
  Workspace *ws = state->workspace;
  if (!ws) {
    WorkspaceEditor_Leave();
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  Str8 old_name = ws->name;
  Str8 old_title = ws->title;
  b32 saved = 0;
  if (Str8Match(ws->name, Str8Lit("default"), 0)) {
    WorkspaceList *listing = Workspace_ListFolder(scratch.arena, state->workspaces_folder);
    Str8 name = Workspace_UniqueName(scratch.arena, listing, Str8Lit("user"));
    if (ws->title.size == 0 || Str8Match(ws->title, Str8Lit("Default"), 0)) {
      ws->title = PushStr8Copy(ws->arena, WorkspaceEditor_UserTitle(scratch.arena, name));
    }
    ws->name = PushStr8Copy(ws->arena, name);
    if (name.size && WorkspaceEditor_WriteFile(scratch.arena, state->workspaces_folder, ws)) {
      Workspace_SetActiveName(state->prefs, ws->name);
      // Routing falls back to the last chosen workspace; one that named the stock default now
      // names the copy the user saved, or the next opened image would leave it.
      if (Str8Match(Workspace_PrefString(state->prefs, Str8Lit("workspace.last")), old_name, 0)) {
        Cfg_SetStr8(state->prefs, Str8Lit("workspace.last"), ws->name);
      }
      App_SavePrefs(state);
      saved = 1;
    }
  } else {
    // The preference names the file; a name that is not plain never becomes a path.
    Str8 active = Workspace_ActiveName(state->prefs);
    if (Workspace_IsPlainName(active)) {
      if (!Str8Match(ws->name, active, 0)) ws->name = PushStr8Copy(ws->arena, active);
      saved = WorkspaceEditor_WriteFile(scratch.arena, state->workspaces_folder, ws);
    }
  }
  ScratchEnd(scratch);
  if (saved) {
    WorkspaceEditor_Leave();
    return;
  }
  // The edits stay in memory under the identity they had, so a later Save can try again.
  ws->name = old_name;
  ws->title = old_title;
  App_SetStatusMessage(Str8Lit(WORKSPACE_EDITOR_NOT_SAVED));
}

void WorkspaceEditor_SaveAs(void) {
  AppState *state = app_state;
  if (!state || !state->workspace) return;
  Workspace *ws = state->workspace;
  UI_DragPayloadClearAll();
  TempArena scratch = ScratchBegin(0, 0);
  WorkspaceList *listing = Workspace_ListFolder(scratch.arena, state->workspaces_folder);
  Str8 base = ws->name.size ? ws->name : Str8Lit("workspace");
  Str8 name = Workspace_UniqueName(scratch.arena, listing, base);
  Str8 old_name = ws->name;
  Str8 old_title = ws->title;
  ws->name = PushStr8Copy(ws->arena, name);
  ws->title = PushStr8F(ws->arena, "%S copy", old_title.size ? old_title : base);
  b32 saved = name.size && WorkspaceEditor_WriteFile(scratch.arena, state->workspaces_folder, ws);
  ScratchEnd(scratch);
  if (saved) {
    WorkspaceEditor_Leave();
    // Queued: the workspace stays valid for the rest of this frame; the switch copies the name.
    App_SwitchWorkspace(ws->name, 1);
    return;
  }
  ws->name = old_name;
  ws->title = old_title;
  App_SetStatusMessage(Str8Lit(WORKSPACE_EDITOR_NOT_SAVED));
}
