// The image view records (one per viewport, found by name) and what the viewport panels found
// under the pointer.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_ui/widgets/ui_image_view_state.h"

#define IMAGE_VIEW_MAX 12
#define IMAGE_VIEW_NAME_CAP 80  // 79 bytes and a zero

enum ImageViewFit : u32 {
  ImageViewFit_None,
  ImageViewFit_Capped,     // the automatic fit, never above zoom 1
  ImageViewFit_Enlarging,  // the toolbar's fit, which may enlarge
};

// One on-screen presentation of the current image with its zoom, pan, sampling and overlay choices.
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
  // Fitted again to the canvas in every frame until the canvas holds still (an ImageViewFit):
  // the fit was made before the canvas was known (from the client area), or the canvas of a
  // fitted view changed (a playback bar, a pane resized, a workspace switch).
  u32 fit_follows_canvas;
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

struct AppViewState {
  // Image views.
  ImageView views[IMAGE_VIEW_MAX];
  u32 view_count;
  ImageView *current_view;  // null until one is made current
  u64 canvas_key;           // canvas box under the view the viewport panel drew, 0 without image
  b32 pointer_over_image;   // the frame clears these three; the viewport panels set them
  b32 hovered_pixel_valid;
  f32 hovered_pixel[2];    // image pixels
  b32 ruler_bands_moving;  // the content layout eased the current view's ruler bands and they still move
};
