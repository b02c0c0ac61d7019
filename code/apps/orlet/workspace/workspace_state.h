// The active workspace, its switch, the editor and the routing rules.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/editor/state.h"

struct AppWorkspaceState {
  // Workspaces and routing (the pinned and pin-on-switch flags are in `pref`).
  Arena *workspace_arena;  // holds the active workspace; emptied on every switch
  Str8 workspaces_folder;  // empty until known
  Workspace *workspace;    // the active workspace, null until loaded
  b32 workspace_auto_pinned;
  b32 workspace_switch_pending;  // its read starts at the start of the next frame
  b32 workspace_switch_by_user;
  b32 workspace_switch_edit;  // enter the editor once the switch is applied
  WorkspaceEditorState workspace_editor;  // `editing` is set while the editor replaces the host
  u32 workspace_switch_name_size;
  u8 workspace_switch_name[256];
  // A workspace command the user gave while the editor held unsaved edits (`AppWorkspaceCommand`,
  // 0: none): it waits for the edits to be saved or discarded.
  u32 workspace_prompt_command;
  // The workspace as the editor was opened on it, serialised: what counts as saved.
  Arena *workspace_edit_base_arena;
  Str8 workspace_edit_base;
  u32 workspace_prompt_name_size;
  u8 workspace_prompt_name[256];
  // The workspaces folder's listing while a menu or the rules page shows it.
  Arena *workspace_list_arena;
  struct WorkspaceList *workspace_list;
  OS_FileStamp workspace_list_stamp;  // the folder's, when it was listed
  u64 workspace_list_frame;           // the frame that last asked for it
  u32 workspace_listings;             // listings made, for tests
  // The switch's workspace, read beside the frame; superseded reads wait for their thread here.
  struct AppWorkspaceLoad *workspace_load;
  struct AppWorkspaceLoad *finished_workspace_loads;
  // The routing rules, parsed once and kept until the rules file changes.
  Arena *rules_arena;
  struct RuleSet *rules;
  OS_FileStamp rules_stamp;
  u32 rules_loads;  // parses made, for tests
};
