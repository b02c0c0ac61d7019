// The workspace editor's state between frames: one record inside the application state, zero
// at start-up. Only plain fields, so the application state can hold it without the model.
#pragma once

#include "tw_base/base_core.h"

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
