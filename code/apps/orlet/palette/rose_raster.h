// The colour rose raster: a square RGBA8 picture of the palette in which distance from the centre
// is OKLab lightness and the angle is hue at one chroma; each pixel takes the nearest palette
// colour, with ordered dithering near the border of two colours. Built on the CPU when its
// settings change, kept in a GPU texture and drawn as a disc. Main thread only.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_gpu/gpu.h"

struct UI_Box;

#define ROSE_MAX_COLORS 24
#define ROSE_DEFAULT_SIZE 256
// While the chroma breathes the raster is rebuilt every frame: its side stays at most this.
#define ROSE_ANIMATING_SIZE_CAP 512
// A second distance at or above this means there is no second colour.
#define ROSE_NO_SECOND 3.402823e38f

struct RoseEntry {
  Vec4F32 linear;  // as the application state stores the palette colour; alpha unused
  f32 srgb[3];
};

struct RoseRaster {
  RoseEntry *entries;
  u64 entry_count;
  u32 size;          // 0 means ROSE_DEFAULT_SIZE; rewritten by the build
  u32 display_size;  // side of the on-screen square at the last draw, when at least 8
  f32 chroma;
  u32 dither_on;
  f32 dither_amount;
  u32 animating;  // the widget's breathing is on: the side is capped
  u8 *pixels;
  u64 pixel_capacity;
  u64 pixel_arena_start, pixel_arena_end;  // arena positions around the pixels' push
  GPU_Texture texture;
  u32 texture_width, texture_height;
  u32 upload_pending;
  u64 colors_used;
  u32 built_size;
  f32 built_chroma;
  u32 built_dither_on;
  f32 built_dither_amount;
  RoseEntry *built_entries;
  u64 built_count;
  u32 valid;
};

struct RoseRasterJob {
  RoseRaster *raster;
  f32 *oklab;  // 3 per colour
  u8 *rgba;    // 4 per colour
  u64 color_count;
  u32 size;
  f32 chroma;
  f32 centre_x, centre_y;
  f32 radius;
  f32 dither_amount;
  u32 dither_on;
};

// The rose widget's raster while it has a palette, so that a GPU switch can release the texture.
extern RoseRaster *RoseRasterCurrent;

// The 8 x 8 ordered-dither matrix, values 0..63.
extern const u8 rose_bayer8[8][8];

// Normalises the settings (written back) and rebuilds the pixels when the cache key changed.
void Palette_BuildRose(Arena *arena, RoseRaster *raster);
// Fills rows [first_row, end_row) of the job's raster: each pixel takes the nearest colour, ties
// keeping the earlier one, or near a border the second nearest by the dither pattern.
void Rose_RasterRows(RoseRasterJob *job, u32 first_row, u32 end_row);
// Custom draw of the rose box: records the on-screen side, keeps the texture in step with the
// pixels and draws it as a disc centred in the box.
void Rose_DrawTexture(UI_Box *box, RoseRaster *raster);
// Releases the texture (deferred) and forgets it; the next draw makes a new one from the pixels.
void Rose_ReleaseTexture(RoseRaster *raster);
