// The file menu with its Workspace, Routing and Help submenus, the workspace switch list and
// actions, the workspace export and import dialogs, and the image menu's opener at the pointer.
#include "apps/orlet/chrome/menus.h"

#include "apps/orlet/desktop/desktop.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/status_grid.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/updater.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_os/os_dialog.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

#define APP_MENU_CHECK_ICON 10

UI_Key App_FileMenuKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_FILE_MENU_NAME));
  return key;
}

// The row's text box is its last text child (the icon glyph, when there is one, comes before it).
static void App_MenuRowSetWholeText(UI_Box *row, Str8 text) {
  UI_Box *label = &UI_NilBox;
  for (UI_Box *child = row->first; !UI_BoxIsNil(child); child = child->next) {
    if (child->flags & UI_BoxFlag_DrawText) label = child;
  }
  if (UI_BoxIsNil(label)) return;
  label->flags |= UI_BoxFlag_DisplayWholeString;
  UI_BoxSetDisplayString(label, text);
}

static void App_AutoPinAfterUserSwitch(AppState *state) {
  if (state->preferences->pref.workspace_pin_on_switch) state->workspaces->workspace_auto_pinned = 1;
}

// Every level is built every frame: a level nobody builds closes at the frame's end.
void App_FileMenu(void) {
  UI_Key workspace_key = UI_KeyFromString(0, Str8Lit("###oa_file_workspace_menu"));
  UI_Key routing_key = UI_KeyFromString(0, Str8Lit("###oa_file_routing_menu"));
  UI_Key help_key = UI_KeyFromString(0, Str8Lit("###oa_file_help_menu"));
  UI_Signal row = {};
  if (UI_ContextMenu(App_FileMenuKey())) {
    // The hotkey caption is text only: the frame handles Ctrl+O itself.
    UI_MenuItemHotkey(&row, 0, Str8Lit("Ctrl+O"), Str8Lit("Open..."));
    if (UI_SignalClicked(&row)) App_ShowOpenDialog();
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Default apps..."));
    if (UI_SignalClicked(&row)) App_DefaultAppsApply();
    UI_MenuSeparator();
    UI_SubmenuItem(&row, Str8Lit("Workspace###oa_file_workspace"), 0);
    if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(workspace_key);
    UI_SubmenuItem(&row, Str8Lit("Routing###oa_file_routing"), 0);
    if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(routing_key);
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Options"));
    if (UI_SignalClicked(&row)) UI_ModalOpenFrom(App_OptionsModalKey(), Rect2F32{});
    UI_SubmenuItem(&row, Str8Lit("Help###oa_file_help"), 0);
    if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(help_key);
  }
  UI_ContextMenuEnd();

  if (UI_ContextMenu(workspace_key)) {
    UI_SubmenuItem(&row, Str8Lit("Back###oa_file_workspace_back"), 1);
    if (UI_SignalClicked(&row)) UI_CtxMenuPopLevel();
    App_WorkspaceSwitchList();
    UI_MenuSeparator();
    App_WorkspaceMenu();
  }
  UI_ContextMenuEnd();

  if (UI_ContextMenu(routing_key)) {
    UI_SubmenuItem(&row, Str8Lit("Back###oa_file_routing_back"), 1);
    if (UI_SignalClicked(&row)) UI_CtxMenuPopLevel();
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Routing rules"));
    if (UI_SignalClicked(&row) && app_state) app_state->chrome->rules_page_open = 1;
  }
  UI_ContextMenuEnd();

  if (UI_ContextMenu(help_key)) {
    UI_SubmenuItem(&row, Str8Lit("Back###oa_file_help_back"), 1);
    if (UI_SignalClicked(&row)) UI_CtxMenuPopLevel();
    App_HelpMenu();
  }
  UI_ContextMenuEnd();
}

void App_HelpMenu(void) {
  AppState *state = app_state;
  UI_Signal row = {};
  // Both labels share one key, so that the row keeps its state when the label changes: only a
  // "###" id leaves the text before it out of the key.
  b32 update_found = state && state->update->available_version_size > 0;
  UI_MenuItemHotkey(
      &row, 0, Str8Zero(),
      update_found ? Str8Lit("Update Available###oa_help_version") : Str8Lit("Version###oa_help_version"));
  if (UI_SignalClicked(&row)) {
    UI_ModalOpenFrom(App_VersionsModalKey(), Rect2F32{});
    // A download or an installation under way is not interrupted by a new check.
    AppUpdateState *updater = state ? state->update : 0;
    if (updater && updater->phase != AppUpdatePhase_Downloading && updater->phase != AppUpdatePhase_Installing) {
      updater->phase = AppUpdatePhase_CheckRequested;
      updater->check_delay = 1;
      UI_StateGet()->frame_requested = 1;
    }
  }
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Licenses"));
  if (UI_SignalClicked(&row)) UI_ModalOpenFrom(App_LicensesModalKey(), Rect2F32{});
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Status grid"));
  if (UI_SignalClicked(&row)) App_StatusGridModalOpen(row.box->rect);
}

// A workspace that appears while the level is open gets no row until it opens again; one whose
// file goes keeps its row, greyed.
void App_WorkspaceSwitchList(void) {
  AppState *state = app_state;
  if (!state) return;
  TempArena scratch = ScratchBegin(0, 0);
  WorkspaceList *list = App_WorkspaceListing();
  WorkspaceList *shown = App_WorkspaceListingAtOpening(list);
  // The active workspace is the one file a switch to its name reads: a copy of it saved under
  // another file name holds the same name inside but is not the one shown.
  Str8 active = Workspace_ActiveName(state->preferences->prefs);
  Str8 active_path = shown ? Workspace_PathForName(scratch.arena, shown->folder, active) : Str8Zero();
  for (WorkspaceListEntry *entry = shown ? shown->first : 0; entry; entry = entry->next) {
    WorkspaceListEntry *now = App_WorkspaceListingEntry(list, entry->path);
    WorkspaceListEntry *current = now ? now : entry;
    Str8 label = current->title.size ? current->title : current->name;
    u32 icon = active_path.size && Str8Match(entry->path, active_path, 0) ? APP_MENU_CHECK_ICON : 0;
    // Keyed by the file's name less ".oaw" (the workspace's name for every file the program
    // writes), which is unique in the folder where names inside files need not be; the title is
    // set as display text afterwards, so that a title holding "##" neither changes the key nor
    // loses its end.
    Str8 file = Str8Skip(entry->path, shown->folder.size + 1);
    Str8 stem = Str8Prefix(file, file.size - Min(file.size, (u64)4));
    UI_Signal row = {};
    UI_MenuItemHotkeyEnabled(&row, now != 0, icon, Str8Zero(), PushStr8F(scratch.arena, "###oa_ws_row_%S", stem));
    App_MenuRowSetWholeText(row.box, label);
    if (UI_SignalClicked(&row) && now) App_SwitchWorkspaceByUser(now->name);
  }
  ScratchEnd(scratch);
}

void App_WorkspaceMenu(void) {
  AppState *state = app_state;
  if (!state) return;
  UI_Signal row = {};
  UI_MenuItemHotkey(&row, state->workspaces->workspace_editor.editing ? APP_MENU_CHECK_ICON : 0, Str8Zero(),
                    Str8Lit("Edit workspace"));
  if (UI_SignalClicked(&row)) {
    if (state->chrome->rules_page_open) {
      state->chrome->rules_page_open = 0;
      RulesEditor_ResetState();
    }
    if (!state->workspaces->workspace_editor.editing) WorkspaceEditor_Enter();
  }
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("New workspace"));
  if (UI_SignalClicked(&row)) App_NewWorkspace();
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Duplicate workspace"));
  if (UI_SignalClicked(&row)) App_DuplicateActiveWorkspace();
  // The workspace named "default" is never deleted; a switch while the level is open greys the
  // row or leaves it out until the level opens again.
  b32 can_delete = !Str8Match(Workspace_ActiveName(state->preferences->prefs), Str8Lit("default"), 0);
  if (App_MenuRowKept(Str8Lit("oa_ws_delete"), can_delete)) {
    UI_MenuItemHotkeyEnabled(&row, can_delete, 0, Str8Zero(), Str8Lit("Delete workspace"));
    if (UI_SignalClicked(&row)) App_DeleteActiveWorkspace();
  }
  UI_MenuSeparator();
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Export workspace\xE2\x80\xA6"));
  if (UI_SignalClicked(&row)) App_ExportWorkspace();
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Import workspace\xE2\x80\xA6"));
  if (UI_SignalClicked(&row)) App_ImportWorkspace();
}

////////////////////////////////
// Export and import

Str8 App_WorkspaceExportBaseName(Arena *arena, Workspace *ws) {
  Str8 source = Str8Lit("workspace");
  if (ws && ws->title.size) {
    source = ws->title;
  } else if (ws && ws->name.size) {
    source = ws->name;
  }
  Str8 name = PushStr8Copy(arena, source);
  for (u64 i = 0; i < name.size; i += 1) {
    u8 c = name.str[i];
    b32 reserved =
        c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
    if (c < 32 || reserved) name.str[i] = '_';
  }
  while (name.size && (name.str[name.size - 1] == ' ' || name.str[name.size - 1] == '.')) name.size -= 1;
  if (name.size == 0) return Str8Lit("workspace");
  return name;
}

// Appended unless the name already ends in the extension, whatever its case: "x.oawx" gets it,
// "x.OAW" does not.
Str8 App_WorkspaceExportPath(Arena *arena, Str8 chosen) {
  Str8 ending = Str8Lit(".oaw");
  if (Str8EndsWith(chosen, ending, StringMatchFlag_CaseInsensitive)) {
    return PushStr8Copy(arena, chosen);
  }
  return PushStr8F(arena, "%S%S", chosen, ending);
}

// Where both dialogs start: the workspaces folder, else the folder the program started in.
static Str8 App_WorkspaceDialogFolder(AppState *state) {
  return state->workspaces->workspaces_folder.size ? state->workspaces->workspaces_folder
                                                   : state->document->start_folder;
}

void App_ExportWorkspace(void) {
  AppState *state = app_state;
  if (!state) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 base = App_WorkspaceExportBaseName(scratch.arena, state->workspaces->workspace);
  Str8 proposed = PushStr8F(scratch.arena, "%S/%S%S", App_WorkspaceDialogFolder(state), base, Str8Lit(".oaw"));
  OS_FileDialogBegin(Str8Lit("Export workspace"), proposed, AppFileDialog_ExportWorkspace);
  ScratchEnd(scratch);
}

// Whether the message was made from the format, whose "%S" ends it.
static b32 App_MessageHasLead(Str8 message, Str8 format) {
  Str8 lead = Str8Prefix(format, format.size - 2);
  return message.size >= lead.size && Str8Match(Str8Prefix(message, lead.size), lead, 0);
}

void App_ExportWorkspaceTo(Str8 chosen) {
  AppState *state = app_state;
  if (!state || !state->workspaces->workspace) return;
  Workspace *ws = state->workspaces->workspace;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = App_WorkspaceExportPath(scratch.arena, chosen);
  // A copy written into the workspaces folder is one of its workspaces: it takes the name a
  // switch and a delete reach its file by (the file's name less ".oaw"), and a title no other
  // row of the menu shows, so that it can be told apart, chosen and deleted.
  Str8 folder = state->workspaces->workspaces_folder;
  while (folder.size > 1 && folder.str[folder.size - 1] == '/') folder.size -= 1;
  Str8 file = Str8Skip(path, folder.size + 1);
  b32 in_folder = folder.size && path.size > folder.size + 1 && path.str[folder.size] == '/' &&
                  Str8Match(Str8Prefix(path, folder.size), folder, 0) &&
                  Str8FindNeedle(file, 0, Str8Lit("/"), 0) == file.size;
  Str8 old_name = ws->name, old_title = ws->title;
  if (in_folder) {
    Str8 stem = Str8Prefix(file, file.size - 4);
    if (Workspace_IsPlainName(stem)) ws->name = stem;
    WorkspaceList *list = Workspace_ListFolder(scratch.arena, folder);
    ws->title = Workspace_UniqueTitle(scratch.arena, list, path, ws->title.size ? ws->title : ws->name);
  }
  b32 written = Workspace_SaveFile(ws, path);
  ws->name = old_name;
  ws->title = old_title;
  if (!written) {
    App_SetStatusMessage(PushStr8F(scratch.arena, APP_WORKSPACE_NOT_EXPORTED, path));
  } else if (App_MessageHasLead(state->document->status_message, Str8Lit(APP_WORKSPACE_NOT_EXPORTED))) {
    // An earlier export's failure is no longer the last word on exporting.
    App_SetStatusMessage(Str8{});
  }
  ScratchEnd(scratch);
}

void App_ImportWorkspace(void) {
  AppState *state = app_state;
  if (!state || !App_WorkspaceCommandMayRun(AppWorkspaceCommand_Import, Str8Zero())) return;
  TempArena scratch = ScratchBegin(0, 0);
  // A trailing separator keeps a folder name with a dot from being taken for a file to save.
  Str8 folder = App_WorkspaceDialogFolder(state);
  if (folder.size && folder.str[folder.size - 1] != '/') folder = PushStr8Cat(scratch.arena, folder, Str8Lit("/"));
  OS_FileDialogBegin(Str8Lit("Import workspace"), folder, AppFileDialog_ImportWorkspace);
  ScratchEnd(scratch);
}

// Whether the status message is one that an import left.
static b32 App_IsWorkspaceImportMessage(Str8 message) {
  return App_MessageHasLead(message, Str8Lit(APP_WORKSPACE_NOT_READ)) ||
         App_MessageHasLead(message, Str8Lit(APP_WORKSPACE_TOO_LARGE)) ||
         App_MessageHasLead(message, Str8Lit(APP_WORKSPACE_NO_PANES)) ||
         App_MessageHasLead(message, Str8Lit(APP_WORKSPACE_TOO_MANY_WIDGETS)) ||
         Str8Match(message, Str8Lit(APP_WORKSPACE_NOT_IMPORTED), 0);
}

void App_ImportWorkspaceFrom(Str8 chosen) {
  AppState *state = app_state;
  if (!state) return;
  // The file and its workspace live on an arena of their own, given back whole.
  Arena *arena = ArenaAllocDefault();
  WorkspaceImportFailure failure = WorkspaceImportFailure_None;
  if (Workspace_Import(arena, state->workspaces->workspaces_folder, state->preferences->prefs, chosen, &failure)) {
    App_SwitchWorkspace(Workspace_ActiveName(state->preferences->prefs), 1);
    App_AutoPinAfterUserSwitch(state);
    // An earlier import's failure is no longer true of the workspace shown.
    if (App_IsWorkspaceImportMessage(state->document->status_message)) App_SetStatusMessage(Str8{});
  } else if (failure == WorkspaceImportFailure_NotAWorkspace) {
    App_SetStatusMessage(PushStr8F(arena, APP_WORKSPACE_NOT_READ, chosen));
  } else if (failure == WorkspaceImportFailure_TooLarge) {
    App_SetStatusMessage(PushStr8F(arena, APP_WORKSPACE_TOO_LARGE, chosen));
  } else if (failure == WorkspaceImportFailure_NoPanes) {
    App_SetStatusMessage(PushStr8F(arena, APP_WORKSPACE_NO_PANES, chosen));
  } else if (failure == WorkspaceImportFailure_TooManyWidgets) {
    App_SetStatusMessage(PushStr8F(arena, APP_WORKSPACE_TOO_MANY_WIDGETS, chosen));
  } else {
    App_SetStatusMessage(Str8Lit(APP_WORKSPACE_NOT_IMPORTED));
  }
  ArenaRelease(arena);
}

////////////////////////////////
// The image menu's opener

static b32 App_PointInRect(Rect2F32 r, Vec2F32 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

void App_OpenImageMenuAtPointer(void) {
  UI_State *ui = UI_StateGet();
  if (!app_state || !ui) return;
  // The press: the title bar's forwarded one, else this frame's unclaimed right press (taken out
  // of the events), else the last right press a box claimed.
  u64 stamp = 0;
  Vec2F32 at = {};
  TitleBarPendingPress pending = TitleBar_TakePendingPress();
  if (pending.kind) {
    stamp = pending.timestamp;
    at = Vec2F32{pending.x, pending.y};
  } else {
    UI_Event *press = 0;
    for (UI_Event *e = 0; UI_NextEvent(&e);) {
      if (e->kind == UI_EventKind_Press && e->key == OS_Key_RightMouseButton) {
        press = e;
        break;
      }
    }
    if (press) {
      stamp = press->timestamp;
      at = press->position;
      UI_EventConsume(press);
    } else {
      u32 right = OS_Key_RightMouseButton - OS_Key_LeftMouseButton;
      stamp = ui->press_time[right][0];
      at = ui->press_position[right][0];
    }
  }
  if (stamp == 0 || stamp <= image_menu.last_right_press) return;
  image_menu.last_right_press = stamp;

  UI_Key key = App_ImageMenuKey();
  if (image_menu.menu_suppressed || ui->modal_active || ui->modal.requested) return;
  if (UI_CtxMenuIsOpenOrFading() && !UI_CtxMenuIsOpen(key)) return;
  if (UI_CtxMenuIsOpen(key) && !UI_BoxIsNil(ui->ctx_menu_root) && App_PointInRect(ui->ctx_menu_root->rect, at)) return;

  UI_Box *root = ui->root;
  if (root && !UI_BoxIsNil(root)) {
    UI_CtxMenuOpen(key, root->key, Vec2F32{at.x - root->rect.x0, at.y - root->rect.y0});
  } else {
    UI_CtxMenuOpen(key, 0, at);
  }
}
