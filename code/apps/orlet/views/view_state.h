// The image views and what the viewport panels found under the pointer.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"

struct AppViewState {
  // Image views.
  ImageView views[IMAGE_VIEW_MAX];
  u32 view_count;
  ImageView *current_view;  // null until one is made current
  u64 canvas_key;            // canvas box under the view the viewport panel drew, 0 without image
  b32 pointer_over_image;    // the frame clears these three; the viewport panels set them
  b32 hovered_pixel_valid;
  f32 hovered_pixel[2];      // image pixels
  b32 ruler_bands_moving;    // the content layout eased the current view's ruler bands and they still move
};
