// What the workspace host hands the widgets it draws and gets back from them each frame: the
// host's parameters, and the palette strips, colour roses and charts drawn, whose rectangles the
// editor routes right-clicks by.
#pragma once

#include "tw_base/str8.h"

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
