// The active workspace, its switch, the editor and the routing rules.
#pragma once

#include "apps/orlet/app_state.h"

// The workspace editor's state between frames, zero at start-up; plain fields only.
// Names are kept cut to 63 bytes and zero-filled; a stored name matches a model name only when
// length and bytes are equal.
#define WORKSPACE_EDITOR_NAME_CAP 64

struct WorkspaceEditorState {
  u32 editing;  // 1 while the editor is open
  char selected_widget[WORKSPACE_EDITOR_NAME_CAP];
  u32 selected_widget_len;  // 0: no widget selected
  char selected_pane[WORKSPACE_EDITOR_NAME_CAP];
  u32 selected_pane_len;  // 0: none
  // The pane a pane payload is over in this frame: cleared at the start of every editor frame.
  u32 drop_pending;
  char drop_pane[WORKSPACE_EDITOR_NAME_CAP];
  u32 drop_pane_len;
  u16 drop_cell_x, drop_cell_y;
  f32 drop_origin[2];
  // One grid cell of the pane laid out last; 1 or more counts as known.
  f32 cell_w_px, cell_h_px;
  // Widget resize and move drags.
  u64 resize_key;
  u16 resize_start[4];
  u16 resize_rect[4];
  f32 resize_anim_pos[2];
  f32 resize_anim_size[2];
  f32 resize_cell_px[2];
  u64 move_key;
  f32 move_anim_pos[2];
  f32 move_grab_offset[2];
  u16 move_cell_x, move_cell_y;
  // The pane and cell a pane or widget context menu was opened on; length 0 means the
  // selected pane stands in.
  char menu_pane[WORKSPACE_EDITOR_NAME_CAP];
  u32 menu_pane_len;
  u16 menu_cell_x, menu_cell_y;
  // Frame rectangles (x0, y0, x1, y1) held still while a context menu is up, and the live ones
  // the application frame records after each layout.
  u32 frame_held;
  f32 held_main_column[4];
  f32 held_live_frame[4];
  f32 held_host[4];
  f32 live_live_frame[4];
  f32 live_main_column[4];
  f32 live_host[4];
  f32 held_host_width;
};

struct AppWorkspaceState {
  // Workspaces and routing (the pinned and pin-on-switch flags are in `pref`).
  Arena *workspace_arena;  // holds the active workspace; emptied on every switch
  Str8 workspaces_folder;  // empty until known
  Workspace *workspace;    // the active workspace, null until loaded
  b32 workspace_auto_pinned;
  b32 workspace_switch_pending;  // its read starts at the start of the next frame
  b32 workspace_switch_by_user;
  b32 workspace_switch_edit;              // enter the editor once the switch is applied
  WorkspaceEditorState workspace_editor;  // `editing` is set while the editor replaces the host
  u32 workspace_switch_name_size;
  u8 workspace_switch_name[256];
  // A workspace command the user gave while the editor held unsaved edits (`AppWorkspaceCommand`,
  // 0: none): it waits for the edits to be saved or discarded.
  u32 workspace_prompt_command;
  // Escape was pressed while that prompt was up: it answers Keep editing.
  b32 workspace_prompt_escape;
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
  // The listing as the open menu level that lists the workspaces showed it when it opened: its
  // rows keep their places while it stays open.
  Arena *workspace_rows_arena;
  struct WorkspaceList *workspace_rows;
  u64 workspace_rows_opening;  // the level's UI_ContextMenuOpening it was taken at
  // Why the active workspace's file could not be loaded at start-up (on the state's arena),
  // said again once the start-up image's open has posted its own message.
  Str8 startup_refusal;
  u64 refusal_status_serial;  // the status message's serial once a refusal was said, else 0
  // The switch's workspace, read beside the frame; superseded reads wait for their thread here.
  struct AppWorkspaceLoad *workspace_load;
  struct AppWorkspaceLoad *finished_workspace_loads;
  // The routing rules, parsed once and kept until the rules file changes.
  Arena *rules_arena;
  struct RuleSet *rules;
  OS_FileStamp rules_stamp;
  u32 rules_loads;  // parses made, for tests
  // The file name a rules.oar that was no rules file was kept under when the example rules
  // replaced it; said on the Routing page until the rules are saved or imported, and in the
  // status bar until that page has shown it.
  u8 rules_kept_as[256];
  u32 rules_kept_as_size;
  // Why the example rules could not be written in its place (a full disk), when they were not.
  u8 rules_examples_unwritten[256];
  u32 rules_examples_unwritten_size;
  b32 rules_kept_shown;
};
