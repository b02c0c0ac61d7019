// Pane drawing: the slot the split layout gives one pane, filled by the pane's kind: the
// viewport-and-sidebar arrangement, one widget filling the pane, field widgets in justified
// rows in a scrolling view, or widgets on the pane's cell grid.
#pragma once

#include "apps/orlet/workspace/host.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

#define PANE_FIELDS_MAX 64
#define PANE_VISUALS_MAX 8
#define PANE_ROWS_MAX 64

// Builds this frame's boxes for one pane under the current UI parent.
void Pane_Draw(WorkspacePane *pane, WorkspaceHostParams *params);
// A viewport, viewport_basic or palette widget of a fields pane, filling the space given to it.
void Pane_DrawFieldsVisual(WorkspacePane *pane, WorkspaceWidget *widget, WorkspaceHostParams *params);

// The fields pane's rows: natural widths (already limited to the view width) packed greedily in
// order into rows of at most view_width, each row justified to the view width. Writes the final
// widths and the index of each row's first entry (row_starts[rows] = count); returns the rows.
u32 Pane_PackFieldRows(const f32 *natural, u32 count, f32 view_width, f32 *final_widths, u32 *row_starts);

// The scroll bar's outcome for the fields view: while the thumb is dragged the bar's whole and
// fractional position, otherwise (arrows, wheel over the bar, track pages, or nothing) the
// clamped whole position when it moved and the old offset when it did not.
f32 Pane_FieldsScrollTarget(f32 old_offset, i64 index, f32 fraction, const UI_ScrollResult *result, f32 max);
