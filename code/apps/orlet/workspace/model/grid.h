// The cell grid inside a pane (at most 64 x 64 cells), the hit test, the overlap test, the
// rules for fixing a pane's pixel size and adding a widget with its default parameters.
// Cell sums are taken in 32 bits: the u16 fields come from files and would wrap.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"

#define PANE_GRID_MAX_CELLS 64
static_assert(WORKSPACE_MAX_PANE_WIDGETS == PANE_GRID_MAX_CELLS * PANE_GRID_MAX_CELLS,
              "a pane holds as many widgets as its full grid holds one-cell widgets");

u32 PaneGrid_Columns(WorkspacePane *pane);
u32 PaneGrid_Rows(WorkspacePane *pane);
// Rows of the full grid: 16 without widgets, else the largest bottom edge within 16..64.
u32 PaneGrid_FullRows(WorkspacePane *pane);
// The widget's cells kept on a grid of columns x rows (each at least 1): a position past the grid
// moves to its last cell and a size is cut at its edge, so positions and sizes up to 65535 from
// a file never place a widget outside its pane.
void PaneGrid_ClampCells(WorkspaceWidget *widget, u32 columns, u32 rows, u32 *x, u32 *y, u32 *w, u32 *h);
void PaneGrid_CellSize(WorkspacePane *pane, f32 width, f32 height, b32 full_grid, f32 *cell_w, f32 *cell_h);
b32 PaneGrid_HitTest(Rect2F32 rect, WorkspacePane *pane, f32 x, f32 y, u32 *column_out, u32 *row_out);
b32 PaneGrid_IsRectBlocked(WorkspacePane *pane, u32 x, u32 y, u32 w, u32 h, WorkspaceWidget *ignore);
b32 Pane_ParentSplitsAxis(Workspace *ws, WorkspacePane *pane, u32 axis);
b32 Pane_CanFixSize(Workspace *ws, WorkspacePane *pane, u32 axis);
// Whether the frame budget has room for a widget of the kind added to the pane (replacing a fill
// pane's widget), and for the pane's widgets all replaced by one of the kind.
b32 Pane_HasRoomToAddWidget(Workspace *ws, WorkspacePane *pane, i32 kind);
b32 Pane_HasRoomForWidgetKind(Workspace *ws, WorkspacePane *pane, i32 kind);
// Adds a widget of the kind with its default parameters by the pane kind's rules; refusals
// are silent. The editor's selection of the new widget joins when the editor exists.
void Pane_AddWidgetDefault(Workspace *ws, WorkspacePane *pane, i32 kind, u16 x, u16 y, u16 w, u16 h);
