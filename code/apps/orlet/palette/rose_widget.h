// The colour rose widget: the rose disc ringed by four dials (chroma right, dither left, palette
// count bottom, breathing top), the settings every rose shares, and what it publishes for the
// rose export. Main thread only.
#pragma once

#include "apps/orlet/palette/rose_raster.h"
#include "tw_ui/ui_events.h"

struct WorkspaceWidget;
struct WorkspaceHostParams;

struct RoseSettings {
  f32 chroma;   // 0.02..0.32
  f32 dither;   // 0..0.2; dithering is on from 0.01
  f32 count;    // 2..24
  f32 animate;  // 0 or 1
  u32 count_set_by_user;
  u32 count_commit_pending;
  u32 hold;   // the chroma is held by a drag while it breathes
  f32 phase;  // breathing phase in turns
  u32 was_animating;
  u32 reset_requested;
};
extern RoseSettings rose_settings;

enum RoseDial {
  RoseDial_Right,
  RoseDial_Left,
  RoseDial_Bottom,
  RoseDial_Top,
  RoseDial_COUNT,
};

// The dials' geometry for a dial box of the size, at font size f.
struct RoseGeometry {
  f32 band;       // w
  f32 margin;     // m
  f32 side;       // s, the rose's diameter
  f32 radius;     // R, the dials' circle
  f32 half_span;  // h, turns
};
RoseGeometry Rose_Geometry(f32 width, f32 height, f32 font_size);

// Draws the widget of kinds "dials" and "rose" for this frame.
void Widget_DrawRose(WorkspaceWidget *widget, WorkspaceHostParams *params);
// The dial box with the rose inside; values may be null (dither, count, animate), which leaves
// that dial inert. Ranges with max <= min take the built-in defaults. *reset_dial is -1 or the
// dial double-clicked this frame.
UI_Signal Palette_DrawRose(UI_Signal *out, RoseRaster *raster, f32 *chroma, Vec2F32 chroma_range, f32 chroma_snap,
                           f32 *dither, Vec2F32 dither_range, f32 *count, Vec2F32 count_range, f32 count_step,
                           f32 *animate, Vec2F32 animate_range, f32 animate_step, i32 *reset_dial, Str8 id);
// Asks the next rose frame to put every dial back.
void Rose_RequestReset(void);
