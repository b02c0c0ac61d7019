// The view of an image being decoded that the application reads every frame, and the record
// behind a decoded-image artifact. The stepping lane publishes the view with release stores
// after the pixel writes; readers take a snapshot with acquire loads.
#pragma once

#include "tw_base/async.h"
#include "tw_protocols/raster/raster_image.h"

// How rows arrive.
enum RasterStage : u32 {
  RasterStage_None = 0,
  RasterStage_Rows = 1,    // single rows from the top (non-interlaced PNG); band height 1
  RasterStage_Bands = 2,   // bands of rows from the top (JPEG MCU rows, TIFF strips)
  RasterStage_Passes = 3,  // whole-image passes or frames; passes_ready counts them
  RasterStage_Tiles = 4,   // tiles (tiled TIFF); band height = tile height
  RasterStage_Complete = 5,
};

struct RasterImageView {
  u32 width;
  u32 height;
  u8 *pixels;
  u32 rows_ready;    // rows from the top that hold final or displayable pixels
  u32 passes_ready;  // passes or frames completed; 0 for still, single-pass images
  u32 finished;      // 1 when no further step will change the view
  u32 valid;         // 1 when pixels is set and width and height are at least 1
  u32 stage;         // RasterStage
  u32 band_height;   // height of the unit rows arrive in; the height at stage 5
};

// The record behind a decoded-image artifact, pushed zeroed on its own arena; releasing the
// arena frees it and everything the decoder allocated.
struct RasterArtifact {
  Arena *arena;
  RasterImage image;
  RasterImageView view;
  // Stepwise decoder states, each owned by its format; null for every other format.
  void *jpeg_state;
  void *png_state;
  void *tiff_state;
  void *gif_state;
};

// Writes `next` into the shared view. The descriptive fields go first, then rows_ready and
// passes_ready, then valid and finished, each with a release store: a reader that sees a count
// or the finished flag also sees the pixel writes made before this call. Reported as progress,
// as is every other store of a view's rows.
inline void Raster_ViewPublish(RasterImageView *view, const RasterImageView *next) {
  __atomic_store_n(&view->width, next->width, __ATOMIC_RELAXED);
  __atomic_store_n(&view->height, next->height, __ATOMIC_RELAXED);
  __atomic_store_n(&view->stage, next->stage, __ATOMIC_RELAXED);
  __atomic_store_n(&view->band_height, next->band_height, __ATOMIC_RELAXED);
  __atomic_store_n(&view->pixels, next->pixels, __ATOMIC_RELEASE);
  __atomic_store_n(&view->passes_ready, next->passes_ready, __ATOMIC_RELEASE);
  __atomic_store_n(&view->rows_ready, next->rows_ready, __ATOMIC_RELEASE);
  __atomic_store_n(&view->valid, next->valid, __ATOMIC_RELEASE);
  __atomic_store_n(&view->finished, next->finished, __ATOMIC_RELEASE);
  Async_ReportProgress();
}

// A copy of the shared view, read in the reverse order of the publication: the pixels of the
// first rows_ready rows are safe to read once the copy is taken.
inline RasterImageView Raster_ViewSnapshot(const RasterImageView *view) {
  RasterImageView copy;
  copy.finished = __atomic_load_n(&view->finished, __ATOMIC_ACQUIRE);
  copy.valid = __atomic_load_n(&view->valid, __ATOMIC_ACQUIRE);
  copy.rows_ready = __atomic_load_n(&view->rows_ready, __ATOMIC_ACQUIRE);
  copy.passes_ready = __atomic_load_n(&view->passes_ready, __ATOMIC_ACQUIRE);
  copy.pixels = __atomic_load_n(&view->pixels, __ATOMIC_ACQUIRE);
  copy.band_height = __atomic_load_n(&view->band_height, __ATOMIC_RELAXED);
  copy.stage = __atomic_load_n(&view->stage, __ATOMIC_RELAXED);
  copy.height = __atomic_load_n(&view->height, __ATOMIC_RELAXED);
  copy.width = __atomic_load_n(&view->width, __ATOMIC_RELAXED);
  return copy;
}

// The finished view of a decoded image: every row ready, stage 5; valid when the image is.
inline RasterImageView Raster_ViewComplete(const RasterImage *image) {
  RasterImageView view = {};
  view.width = image->width;
  view.height = image->height;
  view.pixels = image->pixels;
  view.rows_ready = image->height;
  view.passes_ready = 0;
  view.finished = 1;
  view.valid = Raster_ImageIsValid(image);
  view.stage = RasterStage_Complete;
  view.band_height = image->height;
  return view;
}
