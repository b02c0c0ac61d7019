// The workspace host: every frame it lays the active workspace's split tree out as nested rows
// and columns with a splitter between the children of every split, and hands each leaf's pane
// to the pane renderer. The only lasting change is a dragged split's ratio in the model.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"

// Draws the title bar with the given height, font size and display scale.
typedef void WorkspaceTitleBarFn(u64 ctx, f32 height, f32 font_px, f32 scale);

// Filled by the application frame once per frame and read by the host, the editor and every
// renderer; the renderers overwrite the slot and field sizes while they draw.
struct WorkspaceHostParams {
  f32 dpi;  // 96 without a window
  f32 font_px;
  f32 avail_width;
  f32 title_bar_height;
  u32 has_image;
  f32 slot_width;  // the layout slot being drawn; 0 before the first leaf
  f32 slot_height;
  f32 field_width;  // the fields-pane cell being drawn; 0 elsewhere
  u32 editing;
  u32 title_bar_in_frame;
  WorkspaceTitleBarFn *draw_title_bar;
  u64 draw_title_bar_ctx;
};

#define WORKSPACE_FRAME_REGION_MAX 8

// Palette strips (kind 0) and colour roses (kind 1) drawn this frame, for the editor's
// right-click routing.
struct PaletteRoseMenuRegion {
  Rect2F32 rect;
  u32 kind;
};
struct PaletteRoseMenuRegions {
  PaletteRoseMenuRegion regions[WORKSPACE_FRAME_REGION_MAX];
  u32 count;
};

// Chart widgets drawn this frame with what their chart menu needs.
struct ChartFrameBox {
  Rect2F32 rect;
  u64 box_key;
  u32 line_style;
  u32 palette_kind;
  u8 chart_kind[32];
  u32 chart_kind_size;
};
struct ChartFrameBoxes {
  ChartFrameBox boxes[WORKSPACE_FRAME_REGION_MAX];
  u32 count;
};

extern PaletteRoseMenuRegions palette_rose_menu_regions;
extern ChartFrameBoxes chart_frame_boxes;

// Splitter thickness in pixels.
#define WORKSPACE_SPLITTER_PX 5.f

// Builds this frame's boxes for the whole workspace under the current UI parent.
void WorkspaceHost_Draw(Workspace *ws, WorkspaceHostParams *params);
// One node of the split tree in a slot of width x height pixels; path id 1 for the root, 2p + 1
// and 2p + 2 for the children of p (it names the splitter of a node without an id).
void Layout_DrawSplit(LayoutNode *node, WorkspaceHostParams *params, f32 width, f32 height, u32 path_id);
// The two children's lengths along a split's axis of length L (fixed children keep their size
// and shrink in proportion only when they do not fit). Sets *frozen when a child is fixed.
void Layout_SplitLengths(LayoutNode *node, f32 length, f32 *a, f32 *b, b32 *frozen);

// The workspace editor's shells, which the host and the panes call in edit mode.
void WorkspaceEditor_PaneShell(WorkspacePane *pane, WorkspaceHostParams *params);
void WorkspaceEditor_WidgetShell(WorkspacePane *pane, WorkspaceWidget *widget, WorkspaceHostParams *params);
