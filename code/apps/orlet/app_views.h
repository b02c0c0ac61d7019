// Image views: one on-screen presentation of the current image per viewport (at most 12, found
// by name), each with its zoom, pan, sampling and overlay choices.
#pragma once

#include "tw_base/str8.h"
#include "tw_ui/widgets/ui_image_view_state.h"

#define IMAGE_VIEW_MAX 12
#define IMAGE_VIEW_NAME_CAP 80  // 79 bytes and a zero

struct ImageView {
  char name[IMAGE_VIEW_NAME_CAP];
  u32 name_len;
  ImageViewState state;
  u32 animating;
  f32 target_zoom;
  f32 target_pan[2];
  u32 drawn_frame;  // frame index of the last frame the viewport panel drew this view
  u32 zoomable;
  f32 canvas_rect[4];
  u32 fit_pending;
  u32 centre_pending;
  u32 prev_rect_valid;
  f32 prev_rect[4];
  u32 settle_frames;
  f32 nav_colour[3];  // hue, saturation, value
  u32 nav_colour_valid;
  u32 grid_shown;
  u32 grid_divisions;  // 2..16; below 2 reads as 4
  u32 thirds_shown;
  u32 golden_shown;
  u8 golden_corner;  // 0 top left, 1 top right, 2 bottom right, 3 bottom left
  u32 guide_colours_set;
  f32 grid_colour[3];
  f32 thirds_colour[3];
  f32 golden_colour[3];
  u32 snap_to_palette;
};

// The view of that name, created when new (an empty name means "###ImageView"); null without
// an application state.
ImageView *ImageView_FindOrCreate(Str8 name);
// The current view's state, falling back to "###ImageView"; null without an application state.
ImageViewState *ImageView_Current(void);
// Resets every view for a new image (creating "###ImageView" when the table is empty).
void ImageView_ResetAll(u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h);
// Called when a new image starts to load: resets the document's derived state and asks for a
// full view reset at the next install.
void App_ResetForNewImage(void);
