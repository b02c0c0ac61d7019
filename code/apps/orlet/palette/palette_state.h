// The installed palette, its markers, the palette driver and the palette view.
#pragma once

#include "apps/orlet/app_state.h"

struct AppPaletteState {
  b32 palette_recompute;
  GPU_Texture palette_view_texture;  // the image in its nearest palette colours, 0 for none
  u64 palette_view_key;              // key of the inputs that texture was made from, 0 for none
  u64 palette_view_failed_key;       // key whose view could not be made (not tried again), 0 for none
  u64 palette_view_frame;            // the frame that texture was made from
  u32 palette_view_generation;       // the image generation that texture was made from
  b32 palette_view_unshown;          // made this frame into a new texture the frame did not draw
  // Colours of the shown pixels already matched to the palette (RGB and the entry), for the
  // palette they were matched with: an animation's frames repeat their colours.
  Arena *palette_view_cache_arena;
  u32 *palette_view_cache;  // (entry + 1) << 24 | RGB, 0 for an empty slot
  u32 palette_view_cache_used;
  u64 palette_view_cache_palette;  // hash of the palette it was filled for, 0 for none
  // The view being made band by band beside the frames: its texture (0 when none is being made),
  // its lookup colours, its key and frame, the image texture it reads and the next band's first
  // row.
  GPU_Texture palette_view_pending;
  GPU_StorageBuffer palette_view_lookup;
  u64 palette_view_pending_key;
  u64 palette_view_pending_frame;
  u32 palette_view_pending_generation;
  GPU_Texture palette_view_source;
  u32 palette_view_next_row;
  u32 palette_view_band_count;         // bands submitted for the view being made
  u64 palette_view_band_submitted_us;  // when its last band was submitted
  u64 palette_view_band_pixels;        // the next band's size, learnt from the bands before; 0 at first

  // The installed palette (filled by the palette driver) and its location markers.
  u64 marker_count;                        // at most APP_PALETTE_MAX
  Vec4F32 marker_colors[APP_PALETTE_MAX];  // linear RGB decoded from sRGB, alpha as extracted
  f32 marker_shares[APP_PALETTE_MAX];      // percent of the image
  u32 marker_x[APP_PALETTE_MAX];           // the representative pixel in the current image
  u32 marker_y[APP_PALETTE_MAX];
  u32 markers_shown;  // the pointer rests on the palette strip this frame
  i64 highlighted;    // the marker of the swatch under the pointer, -1 for none
  // The palette driver: which pixels the palette belongs to, the settings it was made with, the
  // statistics, the display fade and the small copy the charts keep.
  u64 palette_source_serial;  // given at each hand-over of new or changed pixels, 0 for none
  // The pixels of the last hand-over, which the palette is made from whichever frame playback
  // shows; null for none.
  const u8 *palette_source_pixels;
  i32 palette_source_size[2];
  u64 palette_serial_counter;
  b32 palette_pixels_changed;  // rows arrived since the last hand-over
  u64 palette_done_for;        // serial whose palette was installed or given up, 0 for none
  u32 palette_attempts;        // runs in a row that gave no colours
  u64 palette_generation;      // every run and every new image
  b32 palette_hold_new_image;  // a new image's first run waits for the frame after its pixels show
  // A large image's run beside the frame (null for none), runs given up whose worker may still
  // run, and pixel memory let go while a worker still reads it (released once none does).
  struct AppPaletteJob *palette_job;
  struct AppPaletteJob *palette_jobs_given_up;
  Access *palette_held_access[APP_PALETTE_HELD_MAX];
  Arena *palette_held_arena[APP_PALETTE_HELD_MAX];
  u32 palette_held_access_count;
  u32 palette_held_arena_count;
  b32 palette_settings_valid;
  PaletteOptions palette_settings;
  u32 count_override_auto;  // 1 until the colour rose sets a count
  f32 count_override;
  PaletteColorStats palette_stats;  // the image's OKLab means and deviations, the engine's biases
  PaletteSelectStats image_stats;   // relativeColorfulness holds min(1, mean chroma / 0.1)
  f32 palette_opacity;
  f32 palette_target;
  Arena *sample_arena;
  u8 *sample_pixels;  // RGBA8, at most about 80,000 pixels
  u32 sample_size[2];
};
