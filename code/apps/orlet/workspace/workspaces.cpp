// Workspace folders, the active workspace, the pin and routing, on the application state.
#include "apps/orlet/workspace/workspaces.h"

#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_ui/ui_inc.h"

Str8 App_DataFolders(Arena *arena) {
  Str8 root = DataRootPath(arena, Str8Lit("orletapp"));
  // One level per call: the root's own parent may not exist on a first run.
  u64 after_slash = Str8FindNeedleReverse(root, 0, Str8Lit("/"), 0);
  if (after_slash > 1) OS_MakeDirectory(Str8Prefix(root, after_slash - 1));
  OS_MakeDirectory(root);
  Str8 prefs = PushStr8F(arena, "%S/prefs", root);
  OS_MakeDirectory(prefs);
  return PushStr8F(arena, "%S/workspaces", prefs);
}

// The named workspace from its file into the arena; the embedded default when that fails
// ("default" itself first tries default.oaw). *name becomes "default" on a fallback, and
// *refusal (on the arena) says which file could not be loaded and why, in the words an import's
// refusal uses. A file without panes or with more widgets than a frame draws fails like an
// unreadable one: drawn, the one shows nothing to edit and the other would drop the frame's
// passes, the chrome's among them, at every start.
static Workspace *App_LoadWorkspaceOrDefault(Arena *arena, Str8 folder, Str8 *name, Str8 *refusal) {
  *refusal = Str8{};
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 path = Workspace_PathForName(scratch.arena, folder, *name);
  u64 before = ArenaPos(arena);
  Workspace *ws = path.size ? Workspace_LoadFile(arena, path) : 0;
  Str8 reason = {};
  if (!ws) {
    b32 missing = path.size && !OS_FileExists(path);
    reason = missing ? Str8Lit(APP_WORKSPACE_REASON_MISSING) : Str8Lit(APP_WORKSPACE_REASON_NOT_READ);
  } else if (!ws->first_pane) {
    reason = Str8Lit(APP_WORKSPACE_REASON_NO_PANES);
  } else if (!Workspace_FitsFrameBudget(ws)) {
    reason = Str8Lit(APP_WORKSPACE_REASON_TOO_MANY_WIDGETS);
  }
  if (reason.size) {
    ws = 0;
    ArenaPopTo(arena, before);
  }
  // The stock default.oaw falls back to the same workspace built in: nothing to say.
  b32 stock = Str8Match(*name, Str8Lit("default"), 0);
  if (!ws && !stock) *refusal = PushStr8F(arena, APP_WORKSPACE_NOT_LOADED, reason, path.size ? PathLeafFromStr8(path) : *name);
  ScratchEnd(scratch);
  if (!ws && stock) ws = Workspace_LoadEmbeddedDefault(arena);
  if (!ws) {
    ws = Workspace_LoadEmbeddedDefault(arena);
    *name = Str8Lit("default");
  }
  return ws;
}

void App_SayWorkspaceRefusal(AppState *state, Str8 refusal) {
  AppWorkspaceState *ws = state->workspaces;
  if (refusal.size) {
    App_SetStatusMessage(refusal);
    ws->refusal_status_serial = App_StatusMessageSerial();
  } else if (ws->refusal_status_serial && ws->refusal_status_serial == App_StatusMessageSerial()) {
    // A workspace that loads ends the word about one that did not, while nothing newer was said.
    App_SetStatusMessage(Str8{});
  }
}

void App_LoadStartupWorkspace(AppState *state) {
  if (!state) return;
  if (!state->workspaces->workspace_arena) state->workspaces->workspace_arena = ArenaAllocDefault();
  ArenaClear(state->workspaces->workspace_arena);
  state->workspaces->workspaces_folder = App_DataFolders(state->arena);
  Workspace_EnsureDefaultFile(state->arena, state->workspaces->workspaces_folder);
  // A rules.oar kept aside here is said by the status bar, since the image opened at start-up
  // clears the status message, and by the Routing page.
  App_EnsureRulesFile(state);
  Str8 name = Workspace_ActiveName(state->preferences->prefs);
  Str8 loaded = name;
  Str8 refusal = {};
  state->workspaces->workspace = App_LoadWorkspaceOrDefault(state->workspaces->workspace_arena,
                                                            state->workspaces->workspaces_folder, &loaded, &refusal);
  state->workspaces->startup_refusal = refusal.size ? PushStr8Copy(state->arena, refusal) : Str8{};
  App_SayWorkspaceRefusal(state, refusal);
  if (!state->workspaces->workspace)
    state->workspaces->workspace = Workspace_BuildDefault(state->workspaces->workspace_arena);
  // The stored name follows what was loaded, and a first start records it explicitly.
  CfgNode *node =
      state->preferences->prefs ? Cfg_NodeFromKey(state->preferences->prefs, Str8Lit("workspace.active")) : 0;
  if (!Str8Match(loaded, name, 0) || !node || node->layer != CfgLayer_Set) {
    Workspace_SetActiveName(state->preferences->prefs, loaded);
  }
}

void App_SwitchWorkspace(Str8 name, b32 by_user) {
  AppState *state = app_state;
  if (!state || name.size == 0) return;
  // A name longer than the buffer is kept at 256 bytes, which is still too long to be plain.
  u64 size = Min(name.size, (u64)sizeof(state->workspaces->workspace_switch_name));
  MemoryCopy(state->workspaces->workspace_switch_name, name.str, size);
  state->workspaces->workspace_switch_name_size = (u32)size;
  state->workspaces->workspace_switch_by_user = by_user ? 1 : 0;
  state->workspaces->workspace_switch_edit = 0;
  state->workspaces->workspace_switch_pending = 1;
}

enum AppWorkspaceLoadState : u32 {
  AppWorkspaceLoadState_Running = 0,
  AppWorkspaceLoadState_Done = 1,       // the workspace is read; the thread touches the record no more
  AppWorkspaceLoadState_Abandoned = 2,  // the program is ending: the thread stops at its next look, frees the record
};

// The workspace of a switch, read and parsed on a thread of its own. The arena owns the record
// and the workspace and becomes the workspace arena once the switch takes effect.
struct AppWorkspaceLoad {
  AppWorkspaceLoad *next;
  Arena *arena;
  Str8 folder;
  Str8 name;  // asked for; once read, the one loaded ("default" on a fallback)
  Str8 refusal;  // why the file asked for was not loaded, on a fallback
  Workspace *workspace;
  b32 by_user;
  b32 edit;
  u32 state;         // AppWorkspaceLoadState, atomic
  OS_Handle thread;  // let go once the read is done; waited for at shutdown while it runs
};

static void App_WorkspaceLoadThread(void *param) {
  OS_SetThreadName(Str8Lit("workspace read"));
  AppWorkspaceLoad *load = (AppWorkspaceLoad *)param;
  Workspace_EnsureDefaultFile(load->arena, load->folder);
  // The program's end waits for this read: it stops at the first look once given up.
  if (__atomic_load_n(&load->state, __ATOMIC_ACQUIRE) == AppWorkspaceLoadState_Running) {
    load->workspace = App_LoadWorkspaceOrDefault(load->arena, load->folder, &load->name, &load->refusal);
  }
  u32 running = AppWorkspaceLoadState_Running;
  if (__atomic_compare_exchange_n(&load->state, &running, (u32)AppWorkspaceLoadState_Done, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    // The frame takes the switch in the wait this ends.
    OS_WakeWait();
  } else {
    ArenaRelease(load->arena);
  }
}

static b32 App_WorkspaceLoadDone(AppWorkspaceLoad *load) {
  return __atomic_load_n(&load->state, __ATOMIC_ACQUIRE) == AppWorkspaceLoadState_Done;
}

static void App_ReclaimWorkspaceLoads(AppState *state) {
  for (AppWorkspaceLoad **link = &state->workspaces->finished_workspace_loads; *link;) {
    AppWorkspaceLoad *load = *link;
    if (App_WorkspaceLoadDone(load)) {
      *link = load->next;
      // Its thread only wakes the loop from here on, which is safe at any time.
      OS_ThreadJoin(load->thread, 0);
      ArenaRelease(load->arena);
    } else {
      link = &load->next;
    }
  }
}

static void App_SupersedeWorkspaceLoad(AppState *state) {
  AppWorkspaceLoad *load = state->workspaces->workspace_load;
  if (!load) return;
  load->next = state->workspaces->finished_workspace_loads;
  state->workspaces->finished_workspace_loads = load;
  state->workspaces->workspace_load = 0;
}

void App_ReleaseWorkspaceLoads(AppState *state) {
  if (!state) return;
  App_SupersedeWorkspaceLoad(state);
  App_ReclaimWorkspaceLoads(state);
  // A read still running reads through the caches the layers free after the program: it is
  // given up and waited for, to its next look, and frees its own record; one that ended meanwhile
  // is released here.
  for (AppWorkspaceLoad *load = state->workspaces->finished_workspace_loads; load;) {
    AppWorkspaceLoad *next = load->next;
    OS_Handle thread = load->thread;
    u32 running = AppWorkspaceLoadState_Running;
    if (!__atomic_compare_exchange_n(&load->state, &running, (u32)AppWorkspaceLoadState_Abandoned, 0, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      ArenaRelease(load->arena);
    }
    OS_ThreadJoin(thread, U64Max);
    load = next;
  }
  state->workspaces->finished_workspace_loads = 0;
}

b32 App_WorkspaceSwitchWantsFrame(AppState *state) { return state && state->workspaces->workspace_switch_pending; }

// The switch's effects once its workspace is the state's: the active name, the last-used
// records, the editor, and the status message when the file asked for was not loaded.
static void App_FinishWorkspaceSwitch(AppState *state, Str8 name, b32 by_user, b32 edit, Str8 refusal) {
  App_SayWorkspaceRefusal(state, refusal);
  // The panes are new: a view that showed the image fitted fits it to its new canvas.
  ImageView_RefitFitted();
  Cfg *prefs = state->preferences->prefs;
  Workspace_SetActiveName(prefs, name);
  if (prefs && by_user) Cfg_SetStr8(prefs, Str8Lit("workspace.last"), name);
  if (prefs) {
    TempArena scratch = ScratchBegin(&state->arena, 1);
    i64 now = (i64)OS_NowUnixSeconds() * 1000000;
    Cfg_SetS64(prefs, Workspace_UsedKey(scratch.arena, name), now);
    ScratchEnd(scratch);
  }
  App_SavePrefs(state);
  // The editor is left without saving; a new workspace asks for it again.
  if (edit) WorkspaceEditor_Enter();
  else WorkspaceEditor_Leave();
}

void App_StepWorkspaceSwitch(AppState *state) {
  if (!state) return;
  App_ReclaimWorkspaceLoads(state);
  if (state->workspaces->workspace_switch_pending) {
    if (state->workspaces->workspaces_folder.size == 0)
      state->workspaces->workspaces_folder = App_DataFolders(state->arena);
    Arena *arena = ArenaAllocDefault();
    AppWorkspaceLoad *load = PushStruct(arena, AppWorkspaceLoad);
    load->arena = arena;
    load->folder = PushStr8Copy(arena, state->workspaces->workspaces_folder);
    load->name = PushStr8Copy(
        arena, Str8Make(state->workspaces->workspace_switch_name, state->workspaces->workspace_switch_name_size));
    load->by_user = state->workspaces->workspace_switch_by_user;
    load->edit = state->workspaces->workspace_switch_edit;
    OS_Handle thread = OS_ThreadLaunch(App_WorkspaceLoadThread, load);
    // Without a thread the request waits for the next frame.
    if (OS_HandleIsZero(thread)) {
      ArenaRelease(arena);
    } else {
      load->thread = thread;
      App_SupersedeWorkspaceLoad(state);
      state->workspaces->workspace_load = load;
      state->workspaces->workspace_switch_pending = 0;
      state->workspaces->workspace_switch_edit = 0;
    }
  }
  AppWorkspaceLoad *load = state->workspaces->workspace_load;
  if (!load || !App_WorkspaceLoadDone(load)) return;
  state->workspaces->workspace_load = 0;
  OS_ThreadJoin(load->thread, 0);
  if (state->workspaces->workspace_arena) ArenaRelease(state->workspaces->workspace_arena);
  state->workspaces->workspace_arena = load->arena;
  state->workspaces->workspace = load->workspace;
  App_FinishWorkspaceSwitch(state, load->name, load->by_user, load->edit, load->refusal);
}

void App_ApplyWorkspaceSwitch(AppState *state) {
  if (!state) return;
  // A read under way is the switch asked for last: its name is still in the request buffer.
  if (state->workspaces->workspace_load) {
    state->workspaces->workspace_switch_pending = 1;
    state->workspaces->workspace_switch_edit =
        state->workspaces->workspace_switch_edit || state->workspaces->workspace_load->edit;
    App_SupersedeWorkspaceLoad(state);
  }
  if (!state->workspaces->workspace_switch_pending) return;
  state->workspaces->workspace_switch_pending = 0;
  if (!state->workspaces->workspace_arena) state->workspaces->workspace_arena = ArenaAllocDefault();
  ArenaClear(state->workspaces->workspace_arena);
  state->workspaces->workspace = 0;
  if (state->workspaces->workspaces_folder.size == 0)
    state->workspaces->workspaces_folder = App_DataFolders(state->arena);
  Workspace_EnsureDefaultFile(state->arena, state->workspaces->workspaces_folder);
  // The name is copied onto the workspace arena: the buffer is free for the next request.
  Str8 name = PushStr8Copy(state->workspaces->workspace_arena, Str8Make(state->workspaces->workspace_switch_name,
                                                                        state->workspaces->workspace_switch_name_size));
  Str8 refusal = {};
  state->workspaces->workspace = App_LoadWorkspaceOrDefault(
      state->workspaces->workspace_arena, state->workspaces->workspaces_folder, &name, &refusal);
  b32 edit = state->workspaces->workspace_switch_edit;
  state->workspaces->workspace_switch_edit = 0;
  App_FinishWorkspaceSwitch(state, name, state->workspaces->workspace_switch_by_user, edit, refusal);
}

static void App_AutoPinAfterUserSwitch(AppState *state) {
  if (state->preferences->pref.workspace_pin_on_switch) state->workspaces->workspace_auto_pinned = 1;
}

b32 App_WorkspaceHasUnsavedEdits(AppState *state) {
  if (!state || !state->workspaces->workspace_editor.editing || !state->workspaces->workspace) return 0;
  if (WorkspaceEditor_TitleBeingTyped(state->workspaces->workspace)) return 1;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 edited = {};
  b32 unsaved = !Workspace_Serialize(scratch.arena, state->workspaces->workspace, &edited) ||
                !Str8Match(edited, state->workspaces->workspace_edit_base, 0);
  ScratchEnd(scratch);
  return unsaved;
}

b32 App_WorkspaceCommandMayRun(u32 command, Str8 name) {
  AppState *state = app_state;
  if (!state) return 0;
  if (!App_WorkspaceHasUnsavedEdits(state)) return 1;
  u64 size = Min(name.size, (u64)sizeof(state->workspaces->workspace_prompt_name));
  MemoryCopy(state->workspaces->workspace_prompt_name, name.str, size);
  state->workspaces->workspace_prompt_name_size = (u32)size;
  state->workspaces->workspace_prompt_command = command;
  return 0;
}

b32 App_RulesHaveUnsavedEdits(AppState *state) {
  return state && state->chrome->rules_page_open && RulesEditor_HasUnsavedEdits();
}

b32 App_HoldQuitForUnsavedEdits(AppState *state) {
  if (!App_RulesHaveUnsavedEdits(state) && !App_WorkspaceHasUnsavedEdits(state)) return 0;
  state->workspaces->workspace_prompt_name_size = 0;
  state->workspaces->workspace_prompt_command = AppWorkspaceCommand_Quit;
  return 1;
}

// Save writes both kinds of edits (a failed write keeps the program running and says so),
// Discard drops them; then the program ends.
static void App_ResolveQuitPrompt(AppState *state, u32 choice) {
  b32 rules = App_RulesHaveUnsavedEdits(state);
  b32 workspace = App_WorkspaceHasUnsavedEdits(state);
  if (choice == AppWorkspacePromptChoice_Save) {
    if (rules && !RulesPage_Save()) return;
    if (workspace) {
      WorkspaceEditor_Save();
      if (state->workspaces->workspace_editor.editing) return;
    }
  } else {
    // The edits live only in memory, which the program gives up as it ends.
    if (rules) RulesPage_Cancel();
    if (workspace) WorkspaceEditor_Leave();
  }
  state->quit = 1;
  app_lifecycle.run_loop.quit_requested = 1;
}

void App_ResolveWorkspacePrompt(u32 choice) {
  AppState *state = app_state;
  if (!state || !state->workspaces->workspace_prompt_command) return;
  u32 command = state->workspaces->workspace_prompt_command;
  state->workspaces->workspace_prompt_command = 0;
  if (choice == AppWorkspacePromptChoice_KeepEditing) return;
  if (command == AppWorkspaceCommand_Quit) {
    App_ResolveQuitPrompt(state, choice);
    return;
  }
  if (choice == AppWorkspacePromptChoice_Save) {
    WorkspaceEditor_Save();
    // A failed save keeps the editor open and says so; the command is not carried out.
    if (state->workspaces->workspace_editor.editing) return;
  } else {
    // The saved workspace comes back, also when the command ends up not switching.
    App_SwitchWorkspace(Workspace_ActiveName(state->preferences->prefs), 1);
    WorkspaceEditor_Leave();
  }
  TempArena scratch = ScratchBegin(0, 0);
  Str8 name = PushStr8Copy(
      scratch.arena, Str8Make(state->workspaces->workspace_prompt_name, state->workspaces->workspace_prompt_name_size));
  switch (command) {
    case AppWorkspaceCommand_Switch:
      App_SwitchWorkspaceByUser(name);
      break;
    case AppWorkspaceCommand_New:
      App_NewWorkspace();
      break;
    case AppWorkspaceCommand_Duplicate:
      App_DuplicateActiveWorkspace();
      break;
    case AppWorkspaceCommand_Delete:
      App_DeleteActiveWorkspace();
      break;
    case AppWorkspaceCommand_Import:
      App_ImportWorkspace();
      break;
    default:
      break;
  }
  ScratchEnd(scratch);
}

void App_SwitchWorkspaceByUser(Str8 name) {
  AppState *state = app_state;
  if (!state || !App_WorkspaceCommandMayRun(AppWorkspaceCommand_Switch, name)) return;
  App_SwitchWorkspace(name, 1);
  App_AutoPinAfterUserSwitch(state);
}

void App_NewWorkspace(void) {
  AppState *state = app_state;
  if (!state || !App_WorkspaceCommandMayRun(AppWorkspaceCommand_New, Str8Zero())) return;
  TempArena scratch = ScratchBegin(0, 0);
  WorkspaceList *listing = Workspace_ListFolder(scratch.arena, state->workspaces->workspaces_folder);
  Str8 name = Workspace_UniqueName(scratch.arena, listing, Str8Lit("workspace"));
  Workspace *ws = Workspace_New(scratch.arena, name, name);
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("pane"), 24);
  if (pane) pane->kind = PaneKind_Fill;
  if (state->workspaces->workspaces_folder.size && name.size) {
    OS_MakeDirectory(state->workspaces->workspaces_folder);
    Str8 path = Workspace_PathForName(scratch.arena, state->workspaces->workspaces_folder, name);
    if (path.size && Workspace_SaveFile(ws, path)) {
      App_SwitchWorkspace(name, 1);
      App_AutoPinAfterUserSwitch(state);
      // The workspace editor opens on the new workspace once the switch is applied.
      state->workspaces->workspace_switch_edit = 1;
    }
  }
  ScratchEnd(scratch);
}

void App_DuplicateActiveWorkspace(void) {
  AppState *state = app_state;
  if (!state || !state->workspaces->workspace || !App_WorkspaceCommandMayRun(AppWorkspaceCommand_Duplicate, Str8Zero()))
    return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 base = state->workspaces->workspace->name.size ? state->workspaces->workspace->name : Str8Lit("workspace");
  WorkspaceList *listing = Workspace_ListFolder(scratch.arena, state->workspaces->workspaces_folder);
  Str8 name = Workspace_UniqueName(scratch.arena, listing, base);
  // The copy is made from the saved file, not from unsaved edits.
  Str8 active = Workspace_ActiveName(state->preferences->prefs);
  Str8 path = Workspace_PathForName(scratch.arena, state->workspaces->workspaces_folder, active);
  Workspace *copy = path.size ? Workspace_LoadFile(scratch.arena, path) : 0;
  if (!copy && Str8Match(active, Str8Lit("default"), 0)) copy = Workspace_LoadEmbeddedDefault(scratch.arena);
  if (!copy) copy = Workspace_BuildDefault(scratch.arena);
  if (copy) {
    // The saved title: edits that were discarded do not name the copy.
    Str8 title = copy->title.size ? copy->title : active;
    copy->name = name;
    // A copy's title no other row of the menu shows: "<title> copy", else "<title> copy 2"…
    copy->title = Workspace_UniqueTitle(
        scratch.arena, listing, Workspace_PathForName(scratch.arena, state->workspaces->workspaces_folder, name), title,
        1);
    if (state->workspaces->workspaces_folder.size && name.size &&
        Workspace_SaveNamed(scratch.arena, state->workspaces->workspaces_folder, copy)) {
      App_SwitchWorkspace(name, 1);
      App_AutoPinAfterUserSwitch(state);
    }
  }
  ScratchEnd(scratch);
}

void App_DeleteActiveWorkspace(void) {
  AppState *state = app_state;
  if (!state || state->workspaces->workspaces_folder.size == 0) return;
  Str8 active = Workspace_ActiveName(state->preferences->prefs);
  if (active.size == 0 || Str8Match(active, Str8Lit("default"), 0)) return;
  if (!App_WorkspaceCommandMayRun(AppWorkspaceCommand_Delete, Str8Zero())) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = Workspace_PathForName(scratch.arena, state->workspaces->workspaces_folder, active);
  if (path.size && OS_DeleteFile(path)) {
    App_SwitchWorkspace(Str8Lit("default"), 1);
    App_AutoPinAfterUserSwitch(state);
  }
  ScratchEnd(scratch);
}

void App_ToggleWorkspacePin(void) {
  AppState *state = app_state;
  if (!state) return;
  if (!state->preferences->pref.workspace_pinned && !state->workspaces->workspace_auto_pinned) {
    state->preferences->pref.workspace_pinned = 1;
  } else {
    state->preferences->pref.workspace_pinned = 0;
    state->workspaces->workspace_auto_pinned = 0;
  }
  App_SavePrefs(state);
}

WorkspaceList *App_WorkspaceListing(void) {
  AppState *state = app_state;
  if (!state || state->workspaces->workspaces_folder.size == 0) return 0;
  u64 frame = state->frame_counter;
  b32 opened = !state->workspaces->workspace_list || frame > state->workspaces->workspace_list_frame + 1;
  state->workspaces->workspace_list_frame = frame;
  // Every save replaces its file by a rename, which the folder's own stamp shows: one look at
  // the folder's stamp per frame, no file read.
  OS_FileStamp stamp = OS_FileStampFromPath(state->workspaces->workspaces_folder);
  if (!opened && OS_FileStampMatch(stamp, state->workspaces->workspace_list_stamp))
    return state->workspaces->workspace_list;
  if (!state->workspaces->workspace_list_arena) state->workspaces->workspace_list_arena = ArenaAllocDefault();
  ArenaClear(state->workspaces->workspace_list_arena);
  state->workspaces->workspace_list =
      Workspace_ListFolder(state->workspaces->workspace_list_arena, state->workspaces->workspaces_folder);
  state->workspaces->workspace_list_stamp = stamp;
  state->workspaces->workspace_listings += 1;
  return state->workspaces->workspace_list;
}

WorkspaceList *App_WorkspaceListingAtOpening(WorkspaceList *list) {
  AppState *state = app_state;
  u64 opening = UI_ContextMenuOpening();
  if (!state || opening == 0) return list;
  AppWorkspaceState *workspaces = state->workspaces;
  if (workspaces->workspace_rows_opening != opening) {
    workspaces->workspace_rows_opening = opening;
    workspaces->workspace_rows = 0;
    if (!workspaces->workspace_rows_arena) workspaces->workspace_rows_arena = ArenaAllocDefault();
    Arena *arena = workspaces->workspace_rows_arena;
    ArenaClear(arena);
    if (list) {
      WorkspaceList *kept = PushArray(arena, WorkspaceList, 1);
      kept->arena = arena;
      kept->folder = PushStr8Copy(arena, list->folder);
      for (WorkspaceListEntry *entry = list->first; entry; entry = entry->next) {
        WorkspaceListEntry *copy = PushArray(arena, WorkspaceListEntry, 1);
        copy->name = PushStr8Copy(arena, entry->name);
        copy->title = PushStr8Copy(arena, entry->title);
        copy->path = PushStr8Copy(arena, entry->path);
        copy->is_default = entry->is_default;
        SLLQueuePush(kept->first, kept->last, copy);
        kept->count += 1;
      }
      workspaces->workspace_rows = kept;
    }
  }
  return workspaces->workspace_rows;
}

WorkspaceListEntry *App_WorkspaceListingEntry(WorkspaceList *list, Str8 path) {
  for (WorkspaceListEntry *entry = list ? list->first : 0; entry; entry = entry->next) {
    if (Str8Match(entry->path, path, 0)) return entry;
  }
  return 0;
}

void App_RouteImageToWorkspace(void) {
  AppState *state = app_state;
  // The editor's workspace stays while it is open, whatever the rules say.
  if (!state || !state->document->has_image || state->preferences->pref.workspace_pinned ||
      state->workspaces->workspace_auto_pinned || state->workspaces->workspaces_folder.size == 0 ||
      state->workspaces->workspace_editor.editing) {
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = App_RulesPath(scratch.arena, state->workspaces->workspaces_folder);
  // The rules are read and parsed again only when the file changed since (a save replaces it).
  OS_FileStamp stamp = OS_FileStampFromPath(path);
  if (!state->workspaces->rules_arena || !stamp.exists || !OS_FileStampMatch(stamp, state->workspaces->rules_stamp)) {
    App_EnsureRulesFile(state);
    if (!state->workspaces->rules_arena) state->workspaces->rules_arena = ArenaAllocDefault();
    ArenaClear(state->workspaces->rules_arena);
    state->workspaces->rules_stamp = OS_FileStampFromPath(path);
    state->workspaces->rules = Rules_LoadFile(state->workspaces->rules_arena, path);
    state->workspaces->rules_loads += 1;
  }
  RuleSet *set = state->workspaces->rules;
  RouteSubject subject = {state->document->image_path, state->document->image_format,
                          Rules_LabelFromPixelArtScore(state->document->pixel_art_score)};
  Str8 current = Workspace_ActiveName(state->preferences->prefs);
  RoutingRule *chosen = 0;
  for (RoutingRule *rule = set ? set->first_rule : 0; rule && !chosen; rule = rule->next) {
    if (rule->workspace.size && Rules_RuleMatches(rule, &subject)) chosen = rule;
  }
  if (chosen) {
    if (!Str8Match(chosen->workspace, current, 0)) App_SwitchWorkspace(chosen->workspace, 0);
  } else {
    CfgNode *last =
        state->preferences->prefs ? Cfg_NodeFromKey(state->preferences->prefs, Str8Lit("workspace.last")) : 0;
    Str8 fallback = (last && last->type == CfgType_Str8) ? last->string_value : current;
    if (fallback.size && !Str8Match(fallback, current, 0)) App_SwitchWorkspace(fallback, 0);
  }
  ScratchEnd(scratch);
}
