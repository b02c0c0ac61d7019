// The workspace editor's state record: entering and leaving, selection, the recorded drop, grid
// metrics, the pane menu's target, the held frame, and replacing a pane's widgets by kind.
#include "apps/orlet/workspace/editor/editor.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"

// Both pointers hold the nil box rather than null until WorkspaceEditor_SetFrameBoxes sets them,
// so the rect copy needs just one nil test.
static UI_Box *editor_main_column_box = &UI_NilBox;
static UI_Box *editor_live_frame_box = &UI_NilBox;

// Null while app_state is unset, so the functions here test the result before they touch the
// record.
static WorkspaceEditorState *EditorState(void) { return app_state ? &app_state->workspaces->workspace_editor : 0; }

// Cut to 63 bytes, the rest of the buffer zero.
static u32 EditorStoreName(char *buffer, Str8 name) {
  // The buffer is cleared before the copy, so name must not point into this same buffer, as the
  // strings from WorkspaceEditor_SelectedPaneName and WorkspaceEditor_SelectedWidgetName do.
  MemoryZero(buffer, WORKSPACE_EDITOR_NAME_CAP);
  u32 size = (u32)Min(name.size, (u64)(WORKSPACE_EDITOR_NAME_CAP - 1));
  if (size) MemoryCopy(buffer, name.str, size);
  return size;
}

// An empty stored name matches nothing, not even an empty name, so a cleared selection cannot pick
// out an unnamed pane or widget.
b32 WorkspaceEditor_NameIs(const char *stored, u32 stored_len, Str8 name) {
  if (stored_len == 0 || name.size != stored_len) return 0;
  return MemoryMatch(stored, name.str, stored_len);
}

// The string points into the record's own buffer and is not a copy; the next change of selection
// rewrites its bytes.
Str8 WorkspaceEditor_SelectedPaneName(void) {
  WorkspaceEditorState *s = EditorState();
  return s ? Str8Make((u8 *)s->selected_pane, s->selected_pane_len) : Str8Zero();
}

Str8 WorkspaceEditor_SelectedWidgetName(void) {
  WorkspaceEditorState *s = EditorState();
  return s ? Str8Make((u8 *)s->selected_widget, s->selected_widget_len) : Str8Zero();
}

// Panes are looked up by name each time, so a stored name whose pane is gone gives null instead of
// a stale pointer. With duplicate names the first in the list wins.
static WorkspacePane *EditorFindPane(Workspace *ws, const char *name, u32 len) {
  if (!ws || len == 0) return 0;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    if (WorkspaceEditor_NameIs(name, len, pane->name)) return pane;
  }
  return 0;
}

void WorkspaceEditor_SetFrameBoxes(UI_Box *main_column, UI_Box *live_frame) {
  editor_main_column_box = main_column ? main_column : &UI_NilBox;
  editor_live_frame_box = live_frame ? live_frame : &UI_NilBox;
}

// Leaves dst as it was when the box is nil or is 8 pixels or less in either direction, so a
// collapsed frame does not replace the last usable rectangle. A box from (100, 50) to (900, 56) is
// skipped because it is 6 high.
static void EditorCopyRectIfLarge(f32 *dst, UI_Box *box) {
  if (UI_BoxIsNil(box)) return;
  Rect2F32 r = box->rect;
  if (r.x1 - r.x0 <= 8 || r.y1 - r.y0 <= 8) return;
  dst[0] = r.x0;
  dst[1] = r.y0;
  dst[2] = r.x1;
  dst[3] = r.y1;
}

// Refreshes the live rectangles from which WorkspaceEditor_HoldFrameRect takes its frozen copy.
// Does nothing outside an editing session.
void WorkspaceEditor_RecordFrameRects(UI_Box *host_box) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !s->editing) return;
  EditorCopyRectIfLarge(s->live_main_column, editor_main_column_box);
  EditorCopyRectIfLarge(s->live_live_frame, editor_live_frame_box);
  EditorCopyRectIfLarge(s->live_host, host_box);
}

void WorkspaceEditor_Enter(void) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !app_state->workspaces->workspace) return;
  Workspace *ws = app_state->workspaces->workspace;
  // Runs before the workspace is serialized below, so whatever the refresh alters is part of the
  // base and does not count as an edit.
  LayoutTree_Refresh(ws);
  s->editing = 1;
  // What the workspace was when the editor opened; commands that would leave it ask first when
  // it changed.
  if (!app_state->workspaces->workspace_edit_base_arena)
    app_state->workspaces->workspace_edit_base_arena = ArenaAllocDefault();
  // The arena is reused by each session. Clearing it frees the text the old base points at, so the
  // base is emptied before the new one is written.
  ArenaClear(app_state->workspaces->workspace_edit_base_arena);
  app_state->workspaces->workspace_edit_base = Str8Zero();
  Workspace_Serialize(app_state->workspaces->workspace_edit_base_arena, ws,
                      &app_state->workspaces->workspace_edit_base);
  s->resize_key = 0;
  MemoryZero(s->resize_anim_pos, sizeof(s->resize_anim_pos));
  MemoryZero(s->resize_anim_size, sizeof(s->resize_anim_size));
  s->move_key = 0;
  MemoryZero(s->move_anim_pos, sizeof(s->move_anim_pos));
  MemoryZero(s->move_grab_offset, sizeof(s->move_grab_offset));
  s->move_cell_x = s->move_cell_y = 0;
  s->selected_widget_len = EditorStoreName(s->selected_widget, Str8Zero());
  s->drop_pending = 0;
  s->drop_cell_x = s->drop_cell_y = 0;
  // Zero means not measured yet: the cell size getters fall back to the font size until
  // WorkspaceEditor_UpdateGridMetrics runs.
  s->cell_w_px = s->cell_h_px = 0;
  if (ws->first_pane) WorkspaceEditor_SelectPane(ws->first_pane->name);
  else s->selected_pane_len = EditorStoreName(s->selected_pane, Str8Zero());
}

// Ends the session without touching the workspace or the base text, so a caller that wants the
// edits on disk must write them first, as WorkspaceEditor_Save does.
void WorkspaceEditor_Leave(void) {
  WorkspaceEditorState *s = EditorState();
  if (!s) return;
  s->editing = 0;
  // With no command pending, WorkspaceEditor_UnsavedPrompt closes its modal on its next run.
  app_state->workspaces->workspace_prompt_command = 0;
  s->move_key = 0;
  s->resize_key = 0;
  MemoryZero(s->resize_anim_pos, sizeof(s->resize_anim_pos));
  MemoryZero(s->resize_anim_size, sizeof(s->resize_anim_size));
  WorkspaceEditor_ClearMenuTarget();
  s->selected_widget_len = EditorStoreName(s->selected_widget, Str8Zero());
  s->selected_pane_len = EditorStoreName(s->selected_pane, Str8Zero());
}

// Also drops the widget selection; WorkspaceEditor_SetSelectedPane is the variant that keeps it.
void WorkspaceEditor_SelectPane(Str8 name) {
  WorkspaceEditorState *s = EditorState();
  if (!s) return;
  s->selected_pane_len = EditorStoreName(s->selected_pane, name);
  s->selected_widget_len = EditorStoreName(s->selected_widget, Str8Zero());
}

void WorkspaceEditor_SetSelectedPane(WorkspacePane *pane) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !pane) return;
  s->selected_pane_len = EditorStoreName(s->selected_pane, pane->name);
}

void WorkspaceEditor_SelectWidget(Str8 name) {
  WorkspaceEditorState *s = EditorState();
  if (!s) return;
  s->selected_widget_len = EditorStoreName(s->selected_widget, name);
}

// Not a pure getter: when the stored name matches no pane, it selects the first pane, which also
// clears the widget selection. With a workspace given, null means it has no panes.
WorkspacePane *WorkspaceEditor_SelectedPane(Workspace *ws) {
  WorkspaceEditorState *s = EditorState();
  if (!ws || !ws->first_pane) return 0;
  if (!s) return ws->first_pane;
  WorkspacePane *pane = EditorFindPane(ws, s->selected_pane, s->selected_pane_len);
  if (pane) return pane;
  WorkspaceEditor_SelectPane(ws->first_pane->name);
  return ws->first_pane;
}

WorkspacePane *WorkspaceEditor_MenuPane(Workspace *ws) {
  WorkspaceEditorState *s = EditorState();
  if (!ws || !s) return 0;
  // A menu target that no longer exists gives null and not the selected pane, so a menu command
  // cannot land on a pane the menu was not opened for.
  if (s->menu_pane_len) return EditorFindPane(ws, s->menu_pane, s->menu_pane_len);
  return EditorFindPane(ws, s->selected_pane, s->selected_pane_len);
}

// Searches the widgets of every pane, not just the selected one, and reports the owner through
// pane_out, which is null whenever no widget is found.
WorkspaceWidget *WorkspaceEditor_SelectedWidget(Workspace *ws, WorkspacePane **pane_out) {
  WorkspaceEditorState *s = EditorState();
  if (pane_out) *pane_out = 0;
  if (!ws || !s || !s->selected_widget_len) return 0;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
      if (WorkspaceEditor_NameIs(s->selected_widget, s->selected_widget_len, widget->name)) {
        if (pane_out) *pane_out = pane;
        return widget;
      }
    }
  }
  return 0;
}

// The record holds no widget for a move, just a key; the moving widget is taken to be the selected
// one, so the selection must stay put during the drag. WorkspaceEditor_IsResizingWidget relies on
// the same rule.
u32 WorkspaceEditor_IsMovingWidget(WorkspaceWidget *widget) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !widget || !s->move_key) return 0;
  return WorkspaceEditor_NameIs(s->selected_widget, s->selected_widget_len, widget->name) ? 1 : 0;
}

u32 WorkspaceEditor_IsResizingWidget(WorkspaceWidget *widget) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !widget || !s->resize_key) return 0;
  return WorkspaceEditor_NameIs(s->selected_widget, s->selected_widget_len, widget->name) ? 1 : 0;
}

// True only during an interaction and once both cell sizes have been measured, since Enter sets
// them to zero and a measurement gives at least 1.
u32 WorkspaceEditor_GridMetricsLive(void) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !UI_StateGet() || !UI_InteractionActive()) return 0;
  return s->cell_w_px >= 1.f && s->cell_h_px >= 1.f;
}

// Keeps the pane's name, not its pointer. There is room for one drop, so a second call replaces
// the first.
void WorkspaceEditor_RecordDrop(WorkspacePane *pane, u16 cell_x, u16 cell_y, f32 origin_x, f32 origin_y) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !pane) return;
  s->drop_pending = 1;
  s->drop_pane_len = EditorStoreName(s->drop_pane, pane->name);
  s->drop_cell_x = cell_x;
  s->drop_cell_y = cell_y;
  s->drop_origin[0] = origin_x;
  s->drop_origin[1] = origin_y;
}

// The widgets' bottom edge (from 1) clamped to lo..64; lo for a pane without widgets.
static u32 EditorGridRows(WorkspacePane *pane, u32 lo) {
  if (!pane->first_widget) return lo;
  u32 bottom = 1;
  // A height of 0 counts as one cell. A widget at y 60 with h 8 ends at 68, which the clamp below
  // brings to 64; one at y 10 with h 0 ends at 11, which a lo of 16 raises to 16.
  for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) bottom = Max(bottom, (u32)w->y + Max((u32)w->h, 1u));
  return Min(Max(bottom, lo), (u32)PANE_GRID_MAX_CELLS);
}

// Divides the pane's size by its grid, with at least 16 rows. If the lowest widget ends at row 20,
// a height of 600 gives cells 30 pixels high. The floor of 1 keeps the result distinct from the
// unmeasured zero.
void WorkspaceEditor_UpdateGridMetrics(WorkspacePane *pane, f32 width, f32 height) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !pane) return;
  u32 columns = PaneGrid_Columns(pane);
  u32 rows = EditorGridRows(pane, 16);
  s->cell_w_px = width > 1 ? Max(1.f, width / (f32)columns) : 1.f;
  s->cell_h_px = height > 1 ? Max(1.f, height / (f32)rows) : 1.f;
}

f32 WorkspaceEditor_CellWidthPx(void) {
  WorkspaceEditorState *s = EditorState();
  if (s && s->cell_w_px >= 1) return s->cell_w_px;
  return 2 * UI_TopFontSize();
}

f32 WorkspaceEditor_CellHeightPx(void) {
  WorkspaceEditorState *s = EditorState();
  if (s && s->cell_h_px >= 1) return s->cell_h_px;
  // With just the width known, cells are taken as square.
  if (s && s->cell_w_px >= 1) return s->cell_w_px;
  return 2 * UI_TopFontSize();
}

// The right and bottom edges are exclusive: x 2 with w 3 covers columns 2, 3 and 4. A zero size
// still covers one cell, matching EditorGridRows.
static b32 EditorCellCovered(WorkspacePane *pane, u32 x, u32 y) {
  for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) {
    u32 x1 = (u32)w->x + Max((u32)w->w, 1u);
    u32 y1 = (u32)w->y + Max((u32)w->h, 1u);
    if (x >= w->x && x < x1 && y >= w->y && y < y1) return 1;
  }
  return 0;
}

// The cell under the pointer, else the first free cell in row order; (0, 0) when all are taken.
static void EditorMenuCell(WorkspacePane *pane, Rect2F32 content, u32 *cx, u32 *cy) {
  *cx = 0;
  *cy = 0;
  if (!(content.x1 > content.x0 && content.y1 > content.y0)) return;
  Vec2F32 pointer = UI_MousePosition();
  // The outputs are reset after a miss, so nothing the hit test may have left in them reaches the
  // search below.
  if (PaneGrid_HitTest(content, pane, pointer.x, pointer.y, cx, cy)) return;
  *cx = 0;
  *cy = 0;
  if (!pane->first_widget) return;
  u32 columns = PaneGrid_Columns(pane);
  // At least 32 rows are searched, twice the minimum used for the cell size, so a pane whose first
  // 16 rows are full can still offer a free cell lower down.
  u32 rows = EditorGridRows(pane, 32);
  for (u32 y = 0; y < rows && y < PANE_GRID_MAX_CELLS; y += 1) {
    for (u32 x = 0; x < columns && x < PANE_GRID_MAX_CELLS; x += 1) {
      if (!EditorCellCovered(pane, x, y)) {
        *cx = x;
        *cy = y;
        return;
      }
    }
  }
}

void WorkspaceEditor_OpenPaneMenu(Workspace *ws, WorkspacePane *pane, UI_Box *box, f32 x0, f32 y0, f32 x1, f32 y1) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !ws || !pane || UI_BoxIsNil(box)) return;
  WorkspaceEditor_SelectPane(pane->name);
  // The target is stored apart from the selection, so WorkspaceEditor_MenuPane still finds this
  // pane if the selection changes while the menu is open.
  s->menu_pane_len = EditorStoreName(s->menu_pane, pane->name);
  u32 cx = 0, cy = 0;
  EditorMenuCell(pane, Rect2F32{x0, y0, x1, y1}, &cx, &cy);
  s->menu_cell_x = (u16)cx;
  s->menu_cell_y = (u16)cy;
  UI_Key menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu"));
  Vec2F32 anchor = UI_PointerAnchor();
  // The anchor is relative to the box: a pointer at x 340 over a box starting at 300 gives 40.
  UI_CtxMenuOpen(menu, box->key, Vec2F32{anchor.x - box->rect.x0, anchor.y - box->rect.y0});
}

void WorkspaceEditor_ClearMenuTarget(void) {
  WorkspaceEditorState *s = EditorState();
  if (!s) return;
  s->menu_pane_len = EditorStoreName(s->menu_pane, Str8Zero());
  s->menu_cell_x = s->menu_cell_y = 0;
}

// Freezes the frame rectangles at the first usable call of an interaction and keeps them until it
// ends, so layout changes made by the drag do not feed back into the held values. It must also be
// called when no interaction is active, since that call releases the hold.
void WorkspaceEditor_HoldFrameRect(void) {
  WorkspaceEditorState *s = EditorState();
  if (!s || !UI_StateGet()) return;
  if (!UI_InteractionActive()) {
    s->frame_held = 0;
    s->held_host_width = 0;
    return;
  }
  if (s->frame_held) return;
  f32 *m = s->live_main_column;
  f32 w = m[2] > m[0] ? m[2] - m[0] : 0;
  f32 h = m[3] > m[1] ? m[3] - m[1] : 0;
  // Until the main column is larger than 8 pixels both ways nothing is held, and the next call
  // tries again. The host width below is recorded even then.
  if (w > 8 && h > 8) {
    MemoryCopy(s->held_main_column, s->live_main_column, sizeof(s->held_main_column));
    MemoryCopy(s->held_live_frame, s->live_live_frame, sizeof(s->held_live_frame));
    MemoryCopy(s->held_host, s->live_host, sizeof(s->held_host));
    s->frame_held = 1;
  }
  f32 host_w = s->live_host[2] > s->live_host[0] ? s->live_host[2] - s->live_host[0] : 0;
  if (host_w > 1) s->held_host_width = host_w;
}

static void EditorUnlinkAllWidgets(Workspace *ws, WorkspacePane *pane) {
  u32 n = 0;
  for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) n += 1;
  pane->first_widget = 0;
  pane->last_widget = 0;
  // The counts are unsigned, so the subtraction is capped: removing 3 from a count of 2 gives 0
  // instead of wrapping round.
  pane->widget_count -= Min(pane->widget_count, n);
  ws->widget_count -= Min(ws->widget_count, n);
}

// Empties the pane, adjusts its kind and size mode to suit the new widget, then adds that single
// widget with its starting parameters. Kinds outside 1 to WidgetKind_COUNT - 1 are ignored.
void WorkspaceEditor_SetPaneWidgetKind(Workspace *ws, WorkspacePane *pane, i32 kind) {
  if (!app_state || !ws || !ws->arena || !pane || kind < 1 || kind >= WidgetKind_COUNT) return;
  // Asked before anything changes, with the pane's widgets counted as gone: a kind past the
  // frame budget leaves the pane as it was.
  if (!Pane_HasRoomForWidgetKind(ws, pane, kind)) return;
  // The selected widget may be one of those about to be unlinked, so its name is cleared first.
  WorkspaceEditor_SelectWidget(Str8Zero());
  EditorUnlinkAllWidgets(ws, pane);
  Str8 params = Str8Zero();
  if (kind == WidgetKind_Field) {
    pane->kind = PaneKind_Fields;
    params = Str8Lit("field_id=width");
  } else {
    // A lattice pane stays one only while the experimental preference is on; otherwise it becomes
    // a fill pane.
    if (!(pane->kind == PaneKind_Lattice && app_state->preferences->pref.experimental)) pane->kind = PaneKind_Fill;
    if (kind == WidgetKind_Palette) {
      // A palette gets a 48 strip unless the pane already has a fixed size; fixed with both sides
      // 0 counts as having none. The strip is 48 wide, or 48 high when the parent splits along
      // axis 1 alone.
      if (pane->size_mode != PaneSizeMode_Fixed || (pane->fixed_w == 0 && pane->fixed_h == 0)) {
        pane->size_mode = PaneSizeMode_Fixed;
        pane->fixed_w = 48;
        pane->fixed_h = 0;
        if (!Pane_ParentSplitsAxis(ws, pane, 0) && Pane_ParentSplitsAxis(ws, pane, 1)) {
          pane->fixed_w = 0;
          pane->fixed_h = 48;
        }
      }
    }
    if (kind == WidgetKind_Dials || kind == WidgetKind_Rose) {
      // Undoes the strip a palette left behind. Only the exact sizes 48 by 0 and 0 by 48 qualify,
      // so a fixed pane of 60 by 0 keeps its size.
      b32 strip = (pane->fixed_w == 48 && pane->fixed_h == 0) || (pane->fixed_w == 0 && pane->fixed_h == 48);
      if (pane->size_mode == PaneSizeMode_Fixed && strip) {
        pane->size_mode = PaneSizeMode_Fluid;
        pane->fixed_w = 0;
        pane->fixed_h = 0;
      }
    }
    if (kind == WidgetKind_Viewport || kind == WidgetKind_ViewportBasic) {
      // Both viewport kinds are stored as the plain one, and this must come before the name is
      // made from kind below.
      kind = WidgetKind_Viewport;
      params = Str8Lit("rulers=1;zoom=1;units=metric");
    } else if (kind == WidgetKind_Chart) {
      params = Str8Lit("chart_kind=rgb;show_x=1;show_y=1");
    }
  }
  // The workspace's arena is passed as a conflict so that the scratch memory comes from a
  // different one, and ending the scratch leaves the workspace's own data alone.
  TempArena scratch = ScratchBegin(&ws->arena, 1);
  Str8 name = Workspace_UniqueWidgetName(scratch.arena, ws, kind);
  // Cell (0, 0) is free because the pane was emptied above.
  Pane_AddWidget(ws, pane, kind, name, 0, 0, 1, 1, params);
  ScratchEnd(scratch);
}

void WorkspaceEditor_SectionHeading(Str8 text) {
  // Relative to the current size, so 12 becomes 18. The pops below mirror the pushes in reverse
  // order and give the caller its own style back.
  UI_PushFontSize(1.5f * UI_TopFontSize());
  UI_PushTags(Str8Lit("weak text"));
  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(box, text);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopTags();
  UI_PopFontSize();
}
