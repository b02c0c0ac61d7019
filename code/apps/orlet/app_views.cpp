#include "apps/orlet/app_views.h"

#include "apps/orlet/app_decode.h"
#include "apps/orlet/app_state.h"

// Placeholder table: one view, until the view operations are built.
ImageView *ImageView_FindOrCreate(Str8 name) {
  (void)name;
  if (!app_state) return 0;
  if (app_state->view_count == 0) app_state->view_count = 1;
  return &app_state->views[0];
}

ImageViewState *ImageView_Current(void) {
  if (!app_state) return 0;
  ImageView *view = app_state->current_view ? app_state->current_view : ImageView_FindOrCreate(Str8{});
  return view ? &view->state : 0;
}

void ImageView_ResetAll(u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h) {
  (void)keep, (void)old_w, (void)old_h, (void)new_w, (void)new_h;
}

void App_ResetForNewImage(void) {
  if (!app_state) return;
  App_ResetDocument();
  app_state->gpu_failed = 0;
  app_state->view_reset_pending = 1;
  App_ReleaseDecodedImage();
}
