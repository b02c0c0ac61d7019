// The workspace host: every frame it lays the active workspace's split tree out as nested rows
// and columns with a splitter between the children of every split, and hands each leaf's pane
// to the pane renderer. The only lasting change is a dragged split's ratio in the model.
#pragma once

#include "apps/orlet/workspace/host_state.h"
#include "apps/orlet/workspace/model/workspace.h"

// Splitter thickness in pixels.
#define WORKSPACE_SPLITTER_PX 5.f

// Builds this frame's boxes for the whole workspace under the current UI parent.
void WorkspaceHost_Draw(Workspace *ws, WorkspaceHostParams *params);
// One node of the split tree in a slot of width x height pixels; path id 1 for the root, 2p + 1
// and 2p + 2 for the children of p (it names the splitter of a node without an id).
void Layout_DrawSplit(LayoutNode *node, WorkspaceHostParams *params, f32 width, f32 height, u32 path_id);
// The two children's lengths along a split's axis of length L (fixed children keep their size
// and shrink in proportion only when they do not fit; a fixed child gives way so that a fluid
// sibling keeps min_fluid where the slot has room). Sets *frozen when a child is fixed.
void Layout_SplitLengths(LayoutNode *node, f32 length, f32 min_fluid, f32 *a, f32 *b, b32 *frozen);

// The workspace editor's shells, which the host and the panes call in edit mode.
void WorkspaceEditor_PaneShell(WorkspacePane *pane, WorkspaceHostParams *params);
void WorkspaceEditor_WidgetShell(WorkspacePane *pane, WorkspaceWidget *widget, WorkspaceHostParams *params);
