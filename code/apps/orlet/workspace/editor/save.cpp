// Save and Save As from the workspace editor: the edited active workspace written as an OAW1
// file into the workspaces folder. The stock "default" is never overwritten; a failed write
// keeps the editor open with everything as it was and says so in the status bar. And the prompt
// that asks to save or discard unsaved edits before a workspace command or a quit leaves them.
#include "apps/orlet/workspace/editor/panels.h"

#include "apps/orlet/services/messages.h"
#include "apps/orlet/services/refused_press.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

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
  Workspace *ws = state->workspaces->workspace;
  if (!ws) {
    WorkspaceEditor_Leave();
    return;
  }
  WorkspaceEditor_TakeTypedTitle(ws);
  TempArena scratch = ScratchBegin(0, 0);
  Str8 old_name = ws->name;
  Str8 old_title = ws->title;
  b32 saved = 0;
  if (Str8Match(ws->name, Str8Lit("default"), 0)) {
    WorkspaceList *listing = Workspace_ListFolder(scratch.arena, state->workspaces->workspaces_folder);
    Str8 name = Workspace_UniqueName(scratch.arena, listing, Str8Lit("user"));
    if (ws->title.size == 0 || Str8Match(ws->title, Str8Lit("Default"), 0)) {
      ws->title = PushStr8Copy(ws->arena, WorkspaceEditor_UserTitle(scratch.arena, name));
    }
    ws->name = PushStr8Copy(ws->arena, name);
    if (name.size && WorkspaceEditor_WriteFile(scratch.arena, state->workspaces->workspaces_folder, ws)) {
      Workspace_SetActiveName(state->preferences->prefs, ws->name);
      // Routing falls back to the last chosen workspace; one that named the stock default now
      // names the copy the user saved, or the next opened image would leave it.
      if (Str8Match(Workspace_PrefString(state->preferences->prefs, Str8Lit("workspace.last")), old_name, 0)) {
        Cfg_SetStr8(state->preferences->prefs, Str8Lit("workspace.last"), ws->name);
      }
      App_SavePrefs(state);
      saved = 1;
    }
  } else {
    // The preference names the file; a name that is not plain never becomes a path.
    Str8 active = Workspace_ActiveName(state->preferences->prefs);
    if (Workspace_IsPlainName(active)) {
      if (!Str8Match(ws->name, active, 0)) ws->name = PushStr8Copy(ws->arena, active);
      saved = WorkspaceEditor_WriteFile(scratch.arena, state->workspaces->workspaces_folder, ws);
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
  if (!state || !state->workspaces->workspace) return;
  Workspace *ws = state->workspaces->workspace;
  UI_DragPayloadClearAll();
  WorkspaceEditor_TakeTypedTitle(ws);
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = state->workspaces->workspaces_folder;
  WorkspaceList *listing = Workspace_ListFolder(scratch.arena, folder);
  Str8 base = ws->name.size ? ws->name : Str8Lit("workspace");
  Str8 name = Workspace_UniqueName(scratch.arena, listing, base);
  Str8 old_name = ws->name;
  Str8 old_title = ws->title;
  ws->name = PushStr8Copy(ws->arena, name);
  // Numbered as Duplicate and Import number theirs: no two rows of the menu show one title.
  Str8 path = name.size ? Workspace_PathForName(scratch.arena, folder, name) : Str8Zero();
  ws->title =
      PushStr8Copy(ws->arena, Workspace_UniqueTitle(scratch.arena, listing, path, old_title.size ? old_title : base, 1));
  b32 saved = name.size && WorkspaceEditor_WriteFile(scratch.arena, state->workspaces->workspaces_folder, ws);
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

static UI_Key WorkspaceEditor_PromptKey(void) { return UI_KeyFromString(0, Str8Lit("oaw_unsaved_modal")); }

static void WorkspaceEditor_PromptButton(UI_Signal *out, Str8 label) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Button(out, 0, label);
}

// A quit asks about the rules page's edits too, whichever of the two has them.
static Str8 WorkspaceEditor_PromptQuestion(AppState *state) {
  if (state->workspaces->workspace_prompt_command != AppWorkspaceCommand_Quit || !App_RulesHaveUnsavedEdits(state)) {
    return Str8Lit("Save the changes to this workspace?");
  }
  if (App_WorkspaceHasUnsavedEdits(state)) return Str8Lit("Save the changes to this workspace and the routing rules?");
  return Str8Lit("Save the changes to the routing rules?");
}

void WorkspaceEditor_UnsavedPrompt(void) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  if (!state || !ui) return;
  UI_Key key = WorkspaceEditor_PromptKey();
  if (!state->workspaces->workspace_prompt_command) {
    state->workspaces->workspace_prompt_escape = 0;
    if (ui->modal.requested && ui->modal.key == key) ui->modal.requested = 0;
    return;
  }
  if (!(ui->modal.requested && ui->modal.key == key)) UI_ModalOpenFrom(key, Rect2F32{});
  u32 choice = AppWorkspacePromptChoice_KeepEditing;
  b32 chosen = 0;
  if (UI_Modal(key)) {
    f32 fs = UI_TopFontSize();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 22 * fs, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_Dialog(Str8Lit("Unsaved changes"), Str8Lit("##oaw_unsaved_dialog"));
    UI_Signal close_button = ui_dialog_close;
    UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, 0.5f * fs, 1});
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_LabelText(WorkspaceEditor_PromptQuestion(state));
    UI_DialogButtonsBegin();
    UI_Signal save = {}, discard = {}, keep = {};
    WorkspaceEditor_PromptButton(&save, Str8Lit("Save###oaw_unsaved_save"));
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * fs, 1});
    WorkspaceEditor_PromptButton(&discard, Str8Lit("Discard###oaw_unsaved_discard"));
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * fs, 1});
    WorkspaceEditor_PromptButton(&keep, Str8Lit("Keep editing###oaw_unsaved_keep"));
    UI_Signal row = {};
    UI_DialogButtonsEnd(&row);
    UI_Signal dialog = {};
    UI_DialogEnd(&dialog);
    // The answers are taken while a file dialog keeps clicks from the window, as the close is.
    if (UI_SignalClicked(&save) || App_RefusedPressOn(save.box)) choice = AppWorkspacePromptChoice_Save, chosen = 1;
    if (UI_SignalClicked(&discard) || App_RefusedPressOn(discard.box)) {
      choice = AppWorkspacePromptChoice_Discard, chosen = 1;
    }
    if (UI_SignalClicked(&keep) || UI_SignalClicked(&close_button) || UI_SignalClicked(&ui->modal.scrim_signal) ||
        App_RefusedPressOn(keep.box) || App_RefusedPressOn(close_button.box)) {
      chosen = 1;
    }
    if (state->workspaces->workspace_prompt_escape) chosen = 1;
  }
  UI_ModalEnd();
  if (chosen) {
    state->workspaces->workspace_prompt_escape = 0;
    ui->modal.requested = 0;
    App_ResolveWorkspacePrompt(choice);
  }
}
