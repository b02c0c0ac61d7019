// Pieces the GIF decoder's two drawing paths share: set-up, the block walk to the next image,
// placing decoded indices on canvas rows, and finishing.
#pragma once

#include "tw_protocols/raster/gif.h"

// An image descriptor read up to its LZW code size, with the colour table it draws with.
struct GifFrameHeader {
  GifRect rect;
  u32 interlaced;
  u32 table[256];
  u32 table_count;
  u32 minimum_code_size;
  u32 direct;  // full canvas at the origin, not interlaced, no transparency
};

// Acceptance, allocation and set-up: the frames buffer and durations go on `arena`, the canvas
// and saved area (and later the work buffers) on `work_arena`. Without clear_frames the caller
// clears the frames buffer with GIF_ClearFrames before drawing.
b32 GIF_SetUp(GifProgressiveState *s, Arena *arena, Arena *work_arena, Str8 bytes, b32 clear_frames);
// Zeroes the frames buffer, split by pages across the lanes; lane-shared.
void GIF_ClearFrames(GifProgressiveState *s);
// Walks the blocks from the cursor to the next image descriptor and reads it, taking the
// pending graphic control values into the state; 0 when the walk ends there.
b32 GIF_WalkToImage(GifProgressiveState *s, GifFrameHeader *h);
// The row of a frame's decoded index image that holds frame row `row` (interlaced images are
// stored in four passes).
u32 GIF_StoredRow(u32 row, u32 height, u32 interlaced);
// Writes canvas rows [first_row, end_row) that the frame covers from its width x height
// indices: an index equal to skip_index or at or beyond the table leaves its pixel.
void GIF_PlaceIndexRows(u32 *canvas, u32 canvas_width, u32 canvas_height, const GifFrameHeader *h, const u8 *indices,
                        u32 skip_index, u32 first_row, u32 end_row);
// Every stored frame opaque, transparent pixels the background colour; lane-shared.
void GIF_FinishPixels(GifProgressiveState *s, u32 stored);
void GIF_FillImage(RasterImage *image, const GifProgressiveState *s, u32 stored);
// The frames of a file with more than one frame, decoded by every lane of a group of two or
// more: LZW streams split by frames, drawing split by canvas rows. Stores what GIF_DecodeNextFrame
// called in a loop stores. Its scratch avoids `arena` (the image's).
void GIF_DecodeFramesOnLanes(GifProgressiveState *s, Arena *arena, Str8 bytes);
