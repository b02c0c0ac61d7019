// Pane grid metrics, hit test, placement and size-fixing rules.
#include "apps/orlet/workspace/model/grid.h"

#include "apps/orlet/workspace/model/params.h"

// Computes the cell grid of a pane from its widgets, maps pixels to cells, tests cells for
// overlap, and adds widgets under each pane kind's rules. Column and row counts are derived from
// the widget list on each call, so they follow edits without a stored size. A widget size of 0
// counts as one cell throughout. Drawing sizes and the hit test share the same counts and
// one-pixel minimum. The fixed-size rules look up the pane's parent split in the layout tree, and
// adding a palette to a fill pane uses them to pick the side to fix.
static u32 PaneGrid_Extent(u16 size) { return size ? (u32)size : 1u; }

u32 PaneGrid_Columns(WorkspacePane *pane) {
  if (!pane) return 24;
  // A lattice of 0 or above 16 falls back to 16 columns. Widgets can widen the grid further:
  // lattice 12 with a widget at x 10, width 4 gives 14 columns.
  u32 columns = (pane->lattice == 0 || pane->lattice > 16) ? 16u : (u32)pane->lattice;
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
    u32 right = (u32)widget->x + PaneGrid_Extent(widget->w);
    columns = Max(columns, right);
  }
  return Min(Max(columns, 1u), (u32)PANE_GRID_MAX_CELLS);
}

// Not capped at 64, unlike the column count; PaneGrid_FullRows and PaneGrid_CellSize apply the cap
// themselves.
u32 PaneGrid_Rows(WorkspacePane *pane) {
  u32 rows = 1;
  for (WorkspaceWidget *widget = pane ? pane->first_widget : 0; widget; widget = widget->next) {
    rows = Max(rows, (u32)widget->y + PaneGrid_Extent(widget->h));
  }
  return rows;
}

u32 PaneGrid_FullRows(WorkspacePane *pane) {
  if (!pane || !pane->first_widget) return 16;
  u32 rows = PaneGrid_Rows(pane);
  return Min(Max(rows, 16u), (u32)PANE_GRID_MAX_CELLS);
}

// On 16 columns, a widget at x 20 with width 3 lands on column 15 with width 1. A null widget
// gives one cell at the origin.
void PaneGrid_ClampCells(WorkspaceWidget *widget, u32 columns, u32 rows, u32 *x, u32 *y, u32 *w, u32 *h) {
  // At least one column and row, or the unsigned "columns - 1" below would wrap.
  columns = Max(columns, 1u);
  rows = Max(rows, 1u);
  u32 cx = widget ? Min((u32)widget->x, columns - 1) : 0;
  u32 cy = widget ? Min((u32)widget->y, rows - 1) : 0;
  *x = cx;
  *y = cy;
  *w = Min(widget ? PaneGrid_Extent(widget->w) : 1u, columns - cx);
  *h = Min(widget ? PaneGrid_Extent(widget->h) : 1u, rows - cy);
}

void PaneGrid_CellSize(WorkspacePane *pane, f32 width, f32 height, b32 full_grid, f32 *cell_w, f32 *cell_h) {
  u32 columns = PaneGrid_Columns(pane);
  // The drawn grid stops at 64 rows, as the columns do; a widget below it is kept on its last row.
  u32 rows = full_grid ? PaneGrid_FullRows(pane) : Min(PaneGrid_Rows(pane), (u32)PANE_GRID_MAX_CELLS);
  f32 cw = width > 1 ? width / (f32)columns : 1;
  f32 ch = height > 1 ? height / (f32)rows : 1;
  // Cells never shrink below one pixel, so in a pane narrower than its column count the grid runs
  // past the pane's edge.
  if (cell_w) *cell_w = Max(cw, 1.0f);
  if (cell_h) *cell_h = Max(ch, 1.0f);
}

// The outputs are written only on a hit. With 16 columns over 160 pixels a cell is 10 wide, so an
// offset of 35 falls in column 3.
b32 PaneGrid_HitTest(Rect2F32 rect, WorkspacePane *pane, f32 x, f32 y, u32 *column_out, u32 *row_out) {
  if (!pane || !column_out || !row_out) return 0;
  f32 width = rect.x1 - rect.x0 > 0 ? rect.x1 - rect.x0 : 0;
  f32 height = rect.y1 - rect.y0 > 0 ? rect.y1 - rect.y0 : 0;
  u32 columns = PaneGrid_Columns(pane);
  // Uses the full grid's rows, so hits agree with PaneGrid_CellSize only when that is called with
  // full_grid set.
  u32 rows = PaneGrid_FullRows(pane);
  f32 cell_w = width > 1 ? width / (f32)columns : 1;
  f32 cell_h = height > 1 ? height / (f32)rows : 1;
  f32 dx = x - rect.x0;
  f32 dy = y - rect.y0;
  // Also refuses NaN coordinates, which fail every comparison.
  if (!(dx >= 0) || !(dy >= 0)) return 0;
  f32 column = dx / Max(1.0f, cell_w);
  f32 row = dy / Max(1.0f, cell_h);
  // The far edge is outside: offset 160 of 160 gives column 16 of 16 and is refused, which keeps
  // the indices below the counts.
  if (!(column < (f32)columns) || !(row < (f32)rows)) return 0;
  *column_out = (u32)column;
  *row_out = (u32)row;
  return 1;
}

// A null pane or a rectangle reaching past cell 64 counts as blocked. Passing a widget as ignore
// leaves it out of the test.
b32 PaneGrid_IsRectBlocked(WorkspacePane *pane, u32 x, u32 y, u32 w, u32 h, WorkspaceWidget *ignore) {
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  // 64-bit sums: the arguments are 32-bit and may come straight from 16-bit file fields.
  if (!pane || (u64)x + w > PANE_GRID_MAX_CELLS || (u64)y + h > PANE_GRID_MAX_CELLS) return 1;
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
    if (widget == ignore) continue;
    u32 wx0 = widget->x, wy0 = widget->y;
    u32 wx1 = wx0 + PaneGrid_Extent(widget->w), wy1 = wy0 + PaneGrid_Extent(widget->h);
    // Ranges are half-open, so touching is allowed: a widget on columns 2 and 3 does not block one
    // starting at column 4.
    if (wx0 < x + w && x < wx1 && wy0 < y + h && y < wy1) return 1;
  }
  return 0;
}

static LayoutNode *Pane_ParentSplit(Workspace *ws, WorkspacePane *pane, LayoutNode **leaf_out) {
  if (!ws || !pane) return 0;
  // Refreshed before layout_root is read, so the search runs on the tree the refresh leaves.
  LayoutTree_Refresh(ws);
  LayoutNode *root = ws->layout_root;
  // A root that is a leaf means there is no split above the pane, so there is no parent to return.
  if (!root || !root->is_split) return 0;
  LayoutNode *leaf = LayoutTree_FindPaneLeaf(root, pane);
  if (!leaf) return 0;
  if (leaf_out) *leaf_out = leaf;
  if (root->first == leaf || root->second == leaf) return root;
  return LayoutTree_FindParent(root, leaf);
}

b32 Pane_ParentSplitsAxis(Workspace *ws, WorkspacePane *pane, u32 axis) {
  LayoutNode *parent = Pane_ParentSplit(ws, pane, 0);
  return parent && parent->is_split && parent->axis == axis;
}

// Refuses when the sibling pane is already fixed along the same axis, so one side of the split
// stays free to take the remaining space. A sibling with fixed_w 48 blocks axis 0 but, with
// fixed_h 0, not axis 1.
b32 Pane_CanFixSize(Workspace *ws, WorkspacePane *pane, u32 axis) {
  LayoutNode *leaf = 0;
  LayoutNode *parent = Pane_ParentSplit(ws, pane, &leaf);
  if (!parent || !parent->is_split || parent->axis != axis) return 0;
  LayoutNode *sibling = parent->first == leaf ? parent->second : parent->first;
  // A sibling that is itself a split is treated as flexible, without looking at the panes inside
  // it.
  if (!sibling || sibling->is_split || !sibling->pane || sibling->pane->size_mode != PaneSizeMode_Fixed) return 1;
  return (axis == 0 ? sibling->pane->fixed_w : sibling->pane->fixed_h) == 0;
}

static void Pane_RemoveAllWidgets(Workspace *ws, WorkspacePane *pane) {
  // Min keeps the unsigned total from wrapping if the two counts disagree.
  ws->widget_count -= Min(ws->widget_count, pane->widget_count);
  pane->first_widget = 0;
  pane->last_widget = 0;
  pane->widget_count = 0;
}

// A basic viewport is added, and set as a pane's kind, as a full one.
static i32 WidgetKind_AsAdded(i32 kind) { return kind == WidgetKind_ViewportBasic ? WidgetKind_Viewport : kind; }

b32 Pane_HasRoomToAddWidget(Workspace *ws, WorkspacePane *pane, i32 kind) {
  // A fill pane's widget replaces the one it holds.
  return ws && pane && Workspace_HasRoomForWidget(ws, WidgetKind_AsAdded(kind), pane->kind == PaneKind_Fill ? pane : 0);
}

b32 Pane_HasRoomForWidgetKind(Workspace *ws, WorkspacePane *pane, i32 kind) {
  return ws && pane && Workspace_HasRoomForWidget(ws, WidgetKind_AsAdded(kind), pane);
}

void Pane_AddWidgetDefault(Workspace *ws, WorkspacePane *pane, i32 kind, u16 x, u16 y, u16 w, u16 h) {
  if (!ws || !pane || kind == WidgetKind_None) return;
  i32 added = WidgetKind_AsAdded(kind);
  // Checked before the fill branch empties the pane, so a refusal for budget leaves the current
  // widget in place.
  if (!Pane_HasRoomToAddWidget(ws, pane, kind)) return;
  if (pane->kind == PaneKind_Fill) {
    Pane_RemoveAllWidgets(ws, pane);
    x = y = 0;
    w = h = 1;
  } else if (pane->kind == PaneKind_Fields) {
    if (kind == WidgetKind_Viewport || kind == WidgetKind_Palette || kind == WidgetKind_ViewportBasic ||
        kind == WidgetKind_Dials || kind == WidgetKind_Rose) {
      return;
    }
    // Widgets in a fields pane all get the same one-cell position, so no overlap test is made for
    // them.
    x = y = 0;
    w = h = 1;
  } else {
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    if (PaneGrid_IsRectBlocked(pane, x, y, w, h, 0)) return;
  }
  // Named after the requested kind.
  TempArena scratch = ScratchBegin(&ws->arena, 1);
  Str8 name = Workspace_UniqueWidgetName(scratch.arena, ws, kind);
  kind = added;
  WorkspaceWidget *widget = Pane_AddWidget(ws, pane, kind, name, x, y, w, h, Params_DefaultForKind(kind));
  ScratchEnd(scratch);
  if (!widget) return;
  if (pane->kind == PaneKind_Fill && kind == WidgetKind_Palette) {
    // A fixed size that is already set is kept; fixed mode with both sizes 0 counts as unset.
    b32 already_fixed = pane->size_mode == PaneSizeMode_Fixed && (pane->fixed_w != 0 || pane->fixed_h != 0);
    if (!already_fixed) {
      pane->size_mode = PaneSizeMode_Fixed;
      pane->fixed_w = 48;
      pane->fixed_h = 0;
      // The palette gets a 48-pixel width by default, also without a parent split. It becomes a
      // 48-pixel height only when the parent divides along axis 1.
      if (!Pane_ParentSplitsAxis(ws, pane, 0) && Pane_ParentSplitsAxis(ws, pane, 1)) {
        pane->fixed_w = 0;
        pane->fixed_h = 48;
      }
    }
  }
}
