// The GIF codec: the block-structure probe, LZW decoding (to colour indices, or straight to RGBA
// from the data sub-blocks) and encoding, colour tables, the rectangle fills and copies of frame
// disposal (lane-shared and single-threaded), the frame-by-frame decoder behind both the
// lane-shared one-call decode and the incremental step, and the exact-colour encoder.
#pragma once

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_view.h"

// A cursor over the GIF bytes; a short read fails the cursor (see ByteReader).
typedef ByteReader GifReader;

#define GIF_MAX_FRAMES 4096
#define GIF_MAX_CODES 4096

// A frame rectangle on the canvas. Every operation clips it to the canvas with 64-bit sums.
struct GifRect {
  i32 x;
  i32 y;
  u32 width;
  u32 height;
};

////////////////////////////////
// Core routines

// Validates the block structure up to the trailer and counts the image descriptors (1 to 4096).
b32 GIF_Probe(const u8 *bytes, u64 size, u32 *out_frame_count, u16 *out_width, u16 *out_height,
              u8 *out_background_index, u8 *out_screen_flags, u64 *out_data_offset);
// LZW codes of contiguous data into colour indices. True when exactly index_capacity indices
// were written (further ones are dropped); *out_index_count reports the count either way.
b32 GIF_LzwDecode(u32 minimum_code_size, const u8 *data, u64 data_size, u8 *out_indices, u64 index_capacity,
                  u64 *out_index_count);
// LZW codes read from the data sub-blocks at the reader, written as palette colours into
// pixel_count consecutive RGBA pixels; an index at or beyond palette_count leaves its pixel as
// it was. On success the reader stands after the sub-blocks' terminator.
b32 GIF_LzwDecodeRgba(GifReader *reader, u32 minimum_code_size, const u32 *palette, u32 palette_count,
                      u32 *out_pixels, u64 pixel_count);
// The LZW code stream of the indices (not divided into sub-blocks): a clear code first, the end
// code last. False when the output does not hold it or an index does not fit the code size.
b32 GIF_LzwEncode(u8 *out, u64 out_capacity, const u8 *indices, u64 index_count, u32 minimum_code_size,
                  u64 *out_byte_count);
// count RGB triples as (r, g, b, 255) entries; at most 256.
b32 GIF_ReadColorTable(GifReader *reader, u32 entry_count, u32 *out_rgba);
// Moves past data sub-blocks and their zero-length terminator.
b32 GIF_SkipSubBlocks(GifReader *reader);

// Rectangle fills and copies on canvas_width x canvas_height RGBA canvases, clipped. The Lanes
// and FrameRect forms are lane-shared: every lane of the group calls them with the same
// arguments, takes its share of rows and waits at the group barrier.
void GIF_FillFrameRect(u8 *canvas, u32 canvas_width, u32 canvas_height, GifRect rect, u32 color);
void GIF_FillRect(u8 *canvas, u32 canvas_width, u32 canvas_height, GifRect rect, u32 color);
void GIF_CopyRectLanes(u8 *destination, const u8 *source, u32 canvas_width, u32 canvas_height, GifRect rect);
void GIF_CopyRect(u8 *destination, const u8 *source, u32 canvas_width, u32 canvas_height, GifRect rect);
void GIF_CopyCanvasLanes(u8 *destination_base, u64 destination_offset, const u8 *source, u32 width, u32 height);

////////////////////////////////
// Decoder

// One incremental decode, in the artifact's arena; all zero before the first call. GIF_Decode
// keeps one on lane 0's scratch arena and shares it with the group.
struct GifProgressiveState {
  u32 initialised;
  u32 frame_count;  // image descriptors counted by the probe
  u16 width;
  u16 height;
  u8 background_index;
  u64 frame_bytes;
  u64 pixel_count;
  u8 *frames;  // frame_count canvases: the image's pixels
  u32 *durations;
  u8 *canvas;  // the frames buffer itself for a one-frame file
  u8 *saved_area;
  u8 *data_buffer;  // one frame's joined sub-blocks; capacity = file size
  u8 *index_buffer;  // pixel_count indices
  u32 global_table[256];
  u32 global_count;
  u32 background_color;  // RGBA bytes in memory order
  u32 pending_fill;
  GifReader cursor;
  u32 frames_stored;
  u8 disposal;
  u16 delay;
  u32 transparency;
  u32 transparency_seen;  // some frame read so far names a transparent palette entry
  u8 transparent_index;
  u8 previous_disposal;
  GifRect previous_rect;
  u32 saved_valid;
  u32 ended;
  // The frame being drawn, as lane 0 read it; the other lanes of GIF_Decode read it after the
  // broadcast that follows.
  GifRect frame_rect;
  u32 frame_disposal;
  u32 frame_direct;  // decoded straight into the canvas
};

// Draws and stores the next frame: 1 when a frame was stored, 0 when the walk ended (ended
// set). Lane-shared: lane 0 walks the blocks and decodes, every lane shares the fills and
// copies; in the incremental step the group is one lane.
u32 GIF_DecodeNextFrame(GifProgressiveState *state, Arena *arena, Str8 bytes);
