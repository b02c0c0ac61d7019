// The workspace editor: the active workspace rearranged where it is shown. The editor frame (a
// sidebar with the inspectors and a live frame with the workspace in edit mode), the pane
// shells, the edge strips, the drop of a dragged pane, the small controls the editor's parts
// share, and the operations on the editor's state record (selection, grid metrics, the pane
// menu's target and the held frame). Main thread only, inside the application frame.
#pragma once

#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_box.h"
#include "tw_ui/ui_events.h"

// The editor frame in place of the workspace host.
void WorkspaceEditor_Draw(Workspace *ws, WorkspaceHostParams *params);
// Opens the editor on the active workspace: selects its first pane, resets the drags.
void WorkspaceEditor_Enter(void);
// Closes it: clears the selections, the menu target and the drags.
void WorkspaceEditor_Leave(void);
// After layout: copies the laid-out rectangles of the editor's boxes and of the host box into
// the live rectangles (only boxes wider and taller than 8 px).
void WorkspaceEditor_RecordFrameRects(UI_Box *host_box);
// The editor frame names its boxes each frame (none: the nil box).
void WorkspaceEditor_SetFrameBoxes(UI_Box *main_column, UI_Box *live_frame);

// Selection and queries on the state.
void WorkspaceEditor_SelectPane(Str8 name);
void WorkspaceEditor_SetSelectedPane(WorkspacePane *pane);
void WorkspaceEditor_SelectWidget(Str8 name);
// The selected pane; falls back to (and selects) the first pane.
WorkspacePane *WorkspaceEditor_SelectedPane(Workspace *ws);
// The pane a context menu was opened on, else the selected one; none when no pane has the name.
WorkspacePane *WorkspaceEditor_MenuPane(Workspace *ws);
// The first widget of the workspace (pane order) named like the selected widget.
WorkspaceWidget *WorkspaceEditor_SelectedWidget(Workspace *ws, WorkspacePane **pane_out);
u32 WorkspaceEditor_IsMovingWidget(WorkspaceWidget *widget);
u32 WorkspaceEditor_IsResizingWidget(WorkspaceWidget *widget);
u32 WorkspaceEditor_GridMetricsLive(void);
// Stored names compare with model names by length and bytes.
b32 WorkspaceEditor_NameIs(const char *stored, u32 stored_len, Str8 name);
Str8 WorkspaceEditor_SelectedPaneName(void);
Str8 WorkspaceEditor_SelectedWidgetName(void);

// The pane a pane payload is over this frame, at a cell, with the pixel origin of its grid.
void WorkspaceEditor_RecordDrop(WorkspacePane *pane, u16 cell_x, u16 cell_y, f32 origin_x, f32 origin_y);
// Cell size of the pane's full grid for a content size; stored for the widget shells.
void WorkspaceEditor_UpdateGridMetrics(WorkspacePane *pane, f32 width, f32 height);
f32 WorkspaceEditor_CellWidthPx(void);
f32 WorkspaceEditor_CellHeightPx(void);
// Selects the pane, notes the cell under the pointer (else the first free one) and opens the
// pane context menu "###oaw_pane_ctx_menu" anchored to the box.
void WorkspaceEditor_OpenPaneMenu(Workspace *ws, WorkspacePane *pane, UI_Box *box, f32 x0, f32 y0, f32 x1, f32 y1);
void WorkspaceEditor_ClearMenuTarget(void);
// Holds the frame rectangles while a UI interaction (a context menu) runs; once per frame.
void WorkspaceEditor_HoldFrameRect(void);
// Replaces the pane's widgets with one widget of the kind and its default parameters.
void WorkspaceEditor_SetPaneWidgetKind(Workspace *ws, WorkspacePane *pane, i32 kind);
// An inspector's section heading: the text at 1.5 times the font size in "weak text".
void WorkspaceEditor_SectionHeading(Str8 text);

// Small controls.
Str8 WorkspaceEditor_ParamValueLabel(Str8 value);
// Grows the widget towards each requested side as far as the grid is free; 1 when it changed.
u32 PaneGrid_GrowWidget(WorkspacePane *pane, WorkspaceWidget *widget, u32 right, u32 left, u32 down, u32 up);
// Custom draw of a pane's grid intersections over a box; data is the pane.
void WorkspaceEditor_DrawGridDots(UI_Box *box, void *pane);
UI_Signal WorkspaceEditor_TrashButton(UI_Signal *out, Str8 label, Str8 id, f32 size, f32 inset);
void WorkspaceEditor_WeakLabel(Str8 text);
// Removes this frame's presses, releases and scrolls inside the rectangle from the UI events.
void WorkspaceEditor_EatPointerEvents(f32 x0, f32 y0, f32 x1, f32 y1);

// Edge strips around the host, and carrying out a released pane drag.
void WorkspaceEditor_EdgeStrips(Workspace *ws, WorkspaceHostParams *params);
void WorkspaceEditor_ApplyDrop(Workspace *ws);

// The sidebar's inspectors, saving, the drag chip, the pane context menus and the widget shell
// (WorkspaceEditor_PaneShell and WorkspaceEditor_WidgetShell are declared in app_host.h).
void WorkspaceEditor_PanelInspector(Workspace *ws, WorkspaceHostParams *params);
// A name typed into the inspector's name field and not yet committed that would change the
// workspace's title; the unsaved-edits check sees it, and a save takes it into the title first.
b32 WorkspaceEditor_TitleBeingTyped(Workspace *ws);
void WorkspaceEditor_TakeTypedTitle(Workspace *ws);
void WorkspaceEditor_WidgetInspector(Workspace *ws);
void WorkspaceEditor_WidgetOptions(Workspace *ws, WorkspaceWidget *widget);
void WorkspaceEditor_Save(void);
void WorkspaceEditor_SaveAs(void);
// The modal that asks to save or discard the edits while a workspace command or a quit waits for
// them; the editor and the routing-rules page each build it.
void WorkspaceEditor_UnsavedPrompt(void);
void WorkspaceEditor_DragChip(void);
void WorkspaceEditor_PaneContextMenus(Workspace *ws);
