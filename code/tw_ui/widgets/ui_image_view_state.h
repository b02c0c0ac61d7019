// The per-view record the bitmap view reads and writes every frame. The application owns one per
// image view and the session snapshot stores it whole, so its layout is fixed: 3,296 bytes.
#pragma once

#include "tw_base/base_core.h"
#include "tw_gpu/gpu.h"

#define IMAGE_VIEW_FADE_SIDES 4
#define IMAGE_VIEW_FADE_ENTRIES 48

// One ruler label being faded in or out.
struct ImageViewLabelFade {
  f64 value;
  f32 alpha;
  u32 flag;
};

struct ImageViewState {
  f32 zoom;  // screen pixels per image pixel; 0: not fitted yet
  f32 min_zoom;
  f32 max_zoom;
  f32 pan[2];        // image point at the viewport centre, in image pixels from the image centre
  i32 image_size[2]; // effective image size as last shown
  u32 pad0;
  GPU_Texture texture;  // texture the bitmap view last drew
  u32 checkerboard;
  u32 grid;
  f32 checker_cell_size;  // 0 or less: the font size
  u32 fit_request;        // 1 fit, 2 actual size, 0 none
  u32 fit_no_enlarge;
  u32 smooth;  // 1 filtered sampling, else hard pixels
  u32 input_off;
  u32 frozen;
  u32 snap_rulers;
  i32 override_size[2];
  u32 pad1;
  GPU_Texture underlay_texture;
  i32 rows_ready;
  f32 viewport_rect[4];  // image area inside the rulers
  u32 ruler_decimals[2];
  f32 decimals_zoom_low[2];
  f32 decimals_zoom_high[2];
  f32 ruler_bands[6];  // left/right as shown, their targets, as laid out last frame
  u32 rulers_shown;
  u32 band_frame;
  u32 layout_frame;
  i32 fade_image_size[2];
  u32 side_frames[IMAGE_VIEW_FADE_SIDES];
  u32 side_counts[IMAGE_VIEW_FADE_SIDES];
  u32 labels_animating;
  u32 pad2;
  ImageViewLabelFade label_fades[IMAGE_VIEW_FADE_SIDES][IMAGE_VIEW_FADE_ENTRIES];
};
static_assert(sizeof(ImageViewState) == 3296, "the snapshot stores the view state whole");
