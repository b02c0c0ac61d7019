// The PNG codec: chunk reading with the system's own inflate, row unfiltering, expansion of
// every colour type, depth and Adam7 pass to RGBA8 (shared across the lanes of a group), the
// stepwise decode of the incremental wrapper, APNG frames and compositing, the PNG and APNG
// encoders with their zlib streams, and the first image of an MNG stream.
#pragma once

#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_view.h"

#define PNG_SIGNATURE "\x89PNG\r\n\x1a\n"
#define MNG_SIGNATURE "\x8aMNG\r\n\x1a\n"

// From tRNS.
struct PngTransparency {
  u32 present;  // 1 for colour types 0 and 2 when a key was read
  u16 grey_key;  // compared with the raw sample at the image's depth
  u16 red_key;
  u16 green_key;
  u16 blue_key;
  u8 *palette_alphas;  // colour type 3; null when absent
  u32 palette_alpha_count;
};

// The decoded header and buffers of one PNG, filled by PNG_ReadChunks in the caller's arena.
struct PngDecodeState {
  u32 width;
  u32 height;
  u8 bit_depth;
  u8 color_type;
  u8 compression_method;
  u8 filter_method;
  u8 interlace_method;  // 0 none, 1 Adam7
  u8 *palette;  // RGB triples; null when absent
  u32 palette_count;
  PngTransparency transparency;
  u8 *filtered;  // all passes' rows, each behind its filter-type byte; null when decoded in bands
  u64 filtered_size;
  u8 *pixels;  // width x height RGBA8
  u64 pixel_size;
};

// One IDAT chunk's data inside the file bytes.
struct PngIdatPiece {
  PngIdatPiece *next;
  const u8 *data;
  u64 size;
};
struct PngIdatList {
  PngIdatPiece *first;
  PngIdatPiece *last;
  u64 count;
  u64 total_size;
};

// Adam7 pass geometry, as the PNG standard (ISO/IEC 15948) defines it.
struct PngPass {
  u32 start_column;
  u32 start_row;
  u32 column_step;
  u32 row_step;
};
extern const PngPass png_adam7_passes[7];
// Rows (or columns) of a pass: the image extent from `start` on, every `step`-th.
inline u64 PNG_PassExtent(u64 image_extent, u32 start, u32 step) {
  return image_extent > start ? (image_extent - start + step - 1) / step : 0;
}

////////////////////////////////
// Chunks and sizes

b32 PNG_IsValidColorDepth(u32 color_type, u32 bit_depth);
// Samples per pixel of a colour type; 0 for an invalid one.
u32 PNG_ChannelCount(u32 color_type);
// The image's channel count: grey 1 and colour 3 (a palette's colours), one more for an alpha
// channel or a tRNS chunk (palette alphas or a transparent colour key).
u8 PNG_SourceChannels(u32 color_type, const PngTransparency *transparency);
// Bytes of one filtered row of `width` pixels, without the filter byte; 0 on overflow.
u64 PNG_RowBytes(u64 width, u32 color_type, u32 bit_depth);
// Size of the inflated image data of all passes; 0 for an empty image or on overflow.
u64 PNG_RawSize(u64 width, u64 height, u32 color_type, u32 bit_depth, u32 interlace);
// Inflates the pieces, in order, into exactly `output_size` bytes.
b32 PNG_InflateIdat(const PngIdatList *list, u8 *output, u64 output_size);
// Parses and checks the chunks, inflates all image data (on filtered_arena, or on arena) and
// allocates the pixels zeroed, so that rows not decoded yet read as transparent black (the
// arena writes only memory it has handed out before; fresh pages are zero already). The bytes
// must sniff as PNG (format 1); an APNG is refused.
b32 PNG_ReadChunks(Arena *arena, Str8 bytes, PngDecodeState *state, Arena *filtered_arena = 0);
// PNG_ReadChunks without the inflate: the pixels are allocated (zeroed only when asked), the
// image data's pieces listed (nodes on list_arena) for the caller to inflate, and the buffer
// for all of the inflated data only when filtered_arena is given.
b32 PNG_ParseChunks(Arena *arena, Arena *list_arena, Str8 bytes, PngDecodeState *state, PngIdatList *idat,
                    b32 zero_pixels, Arena *filtered_arena = 0);

////////////////////////////////
// Rows and pixels

u8 PNG_Paeth(u8 left, u8 up, u8 up_left);
// Undoes one row's filter in place; `previous` null counts as a row of zeros. Filter types
// above 4 leave the row unchanged.
void PNG_UnfilterRow(u32 filter_type, u8 *row, const u8 *previous, u64 row_bytes, u32 bytes_per_pixel);
// Sample `index` of a row: packed most significant bits first below 8 bits, big-endian at 16.
u32 PNG_ReadSample(const u8 *row, u32 bit_depth, u64 index);

// Unfilters one pass (or the whole non-interlaced image) and writes its pixels as RGBA8 at
// their places in the image. Every lane of the calling group calls it with the same arguments:
// lane 0 undoes the filters between two barriers, then each lane converts its share of rows.
void PNG_ExpandPass(u8 *filtered, u32 pass_width, u32 pass_height, u32 image_width, u32 image_height,
                    u32 start_column, u32 start_row, u32 column_step, u32 row_step, u32 bit_depth, u32 color_type,
                    const u8 *palette, u32 palette_count, const PngTransparency *transparency, u8 *pixels);
// Every pass into the pixels, lane-shared; true when the filtered data is used exactly.
b32 PNG_DecodeAllPasses(PngDecodeState *state);
// Rows first_row <= y < end_row of a non-interlaced image into the pixels, on the calling thread,
// from their filtered bytes at `rows` (row first_row's filter byte first), which stay unchanged
// (they are still the inflate's window): an RGBA8 row is unfiltered in its output row, any
// other in the two row buffers of the row's size, by turns. *previous_row carries the row the
// next call's first row refers to (null before row 0).
void PNG_ExpandRows(const PngDecodeState *state, const u8 *rows, u32 first_row, u32 end_row, u8 *row_buffers[2],
                    u8 **previous_row);

////////////////////////////////
// Banded decode

// One buffer's turn of a banded decode: the stream's bytes from `start` on, up to where the
// next turn starts or the inflate stands.
struct PngBandTurn {
  PngBandTurn *next;  // atomic: published before any byte past this turn's end is
  u8 *buffer;
  u64 start;
  u32 complete_rows;  // rows complete when the turn ended: once done, the buffer is free
};

// A non-interlaced image's data inflated a band at a time into buffers by turns: when one is
// full, the inflate's 32 KB window and the row being completed are carried over to a free one
// and it goes on there, while the rows complete in the full one are still read from it. Each
// complete row goes straight into the pixels, so the whole inflated data is never held. The
// inflate side (PNG_BandInflateStep) and the row side (PNG_BandRows) may run on two lanes, the
// atomic fields being how they meet: the inflate side takes a new buffer when the row side has
// not freed one, so on one thread (or with the row side keeping up) there are two buffers; it
// waits for the row side only when PNG_BAND_BUFFERS_MAX are held.
struct PngBand {
  InflateState inflate;
  Arena *arena;               // the inflate side's, for turns and buffers
  const PngIdatPiece *piece;  // the piece being fed, null once all are used
  u64 piece_at;
  u64 buffer_size;
  u64 stride;                 // a row's filter byte and bytes
  PngBandTurn *turn;          // the inflate side's
  PngBandTurn *oldest_held;   // the first turn whose buffer is not free yet
  u8 *free_buffers[2];
  u32 free_count;
  u32 buffer_count;
  PngBandTurn *read_turn;     // the row side's
  u64 inflated;               // atomic: stream bytes ready
  u32 rows_done;              // atomic: rows in the pixels
  u32 stream_ended;           // the inflate reached the stream's end and its size is checked
  u32 full;                   // the buffer has no room: the next step turns to another
  u32 failed;                 // atomic
  u32 *rows_ready;            // a view's row count raised with rows_done, or null
  u8 *previous;
  u8 *row_buffers[2];
};

// The most buffers a band holds: past them the inflate side waits for the row side to free one.
#define PNG_BAND_BUFFERS_MAX 4
// PNG_BandInflateStep's answer when the buffer is full and PNG_BAND_BUFFERS_MAX are held.
#define PNG_BAND_WAIT_ROWS 2

// Bytes of each band buffer past the window and one row. Tests make it small, so that even
// small images move their window many times.
extern u64 png_band_room;

// The band record and its buffers on the arena, for the state's pixels; null when the image is
// interlaced.
PngBand *PNG_BandBegin(Arena *arena, const PngDecodeState *state, const PngIdatList *idat);
// Feeds the inflate its next stretch of input (turning to a free buffer first when this one is
// full) and publishes the bytes ready. 1: the stream ended with exactly the image's data;
// 0: call again; PNG_BAND_WAIT_ROWS: call again once the row side has done more rows; -1: the
// data is invalid, too long or too short.
i32 PNG_BandInflateStep(PngBand *band, const PngDecodeState *state);
// Decodes the complete rows the inflate has made ready, up to end_row.
void PNG_BandRows(PngBand *band, const PngDecodeState *state, u32 end_row);
// Both sides on the calling thread until end_row rows are in the pixels; after the last row the
// stream is read to its end, checked as a whole-buffer inflate checks it. False on bad data.
b32 PNG_BandDecodeRows(PngBand *band, const PngDecodeState *state, u32 end_row);

////////////////////////////////
// Front

// The PNG part of an incremental artifact: the decoder state and where the decode stands.
struct PngProgressiveState {
  PngDecodeState decoder;
  PngBand *band;  // row mode: the inflate and row sides, on the work arena
  u32 rows_done;
  u32 started;
  u32 row_mode;          // not interlaced: bands of rows
  u32 whole_image_mode;  // interlaced: one empty view, then the whole image
  u32 whole_image_phase;
  // Set by the lane step: the chunks are read and the buffers made, the image data not yet
  // inflated (the group's next step decodes it while it inflates).
  void *lane_job;
  // The band buffer, chunk list and (interlaced) inflated data, apart from the pixels on the
  // record's arena and released once the decode ends; null otherwise.
  Arena *work_arena;
};

// The first non-empty eXIf chunk before IEND, read by the Exif reader; null when none.
ImageMetadata *PNG_ReadExifChunk(Arena *arena, Str8 bytes);

////////////////////////////////
// APNG

// One frame record of the chunk walk.
struct APNG_FrameInfo {
  u32 width;
  u32 height;
  u32 x_offset;
  u32 y_offset;
  u16 delay_numerator;
  u16 delay_denominator;
  u8 dispose_op;  // 0 none, 1 background, 2 previous
  u8 blend_op;    // 0 source, 1 over
  u32 has_fctl;
  PngIdatList pieces;  // the frame's zlib stream, in pieces inside the file bytes
  u64 data_size;
};

// Decodes one frame's zlib stream (the IHDR's 13 data bytes give its layout) into its own RGBA8
// buffer of frame_width x frame_height. Lane-shared like PNG_ExpandPass: lane 0 alone pushes on
// the arena and inflates; every lane returns the same result.
b32 APNG_DecodeFrameData(Arena *arena, const u8 *ihdr, const u8 *palette, u32 palette_count,
                         const PngTransparency *transparency, const u8 *data, u64 data_size, u8 *pixels,
                         u32 frame_width, u32 frame_height);
// Draws a frame at (x, y), clipped to the canvas: blend op 1 composites over the canvas, any
// other value replaces it.
void APNG_ComposeFrame(u8 *canvas, u32 canvas_width, u32 canvas_height, const u8 *frame, u32 frame_width,
                       u32 frame_height, u32 x, u32 y, u32 blend_op);
// Copies a rectangle between two canvas-sized buffers, clipped to the canvas.
void APNG_CopyRect(u8 *destination, const u8 *source, u32 canvas_width, u32 canvas_height, u32 x, u32 y, u32 width,
                   u32 height);

////////////////////////////////
// Encoding

// Every RGBA row behind a filter-type byte 0.
void PNG_PackRowsFilterNone(u8 *destination, const u8 *pixels, u32 width, u32 height);
// The zlib stream of a non-interlaced RGBA8 image's rows at the level (clamped to 1..9);
// *out_data null and *out_size 0 on failure.
void PNG_DeflateImage(u8 **out_data, u64 *out_size, Arena *arena, const u8 *pixels, i32 width, i32 height,
                      u64 pixel_bytes, i32 level);
// Writes a chunk (length, type, data, CRC-32 of type and data); returns the position after it.
u8 *PNG_WriteChunk(u8 *destination, const char *type, const u8 *data, u32 length);
// The output capacity that always holds one compressed image of `raw_size` bytes.
u64 PNG_CompressBound(u64 raw_size);

// Work shared by all lanes of an APNG encode: lane i compresses frames i, i + lane count, ...
struct PngEncodeJob {
  const u8 *frames;
  u64 frame_stride;
  i32 width;
  i32 height;
  i32 level;
  u32 frame_count;
  u32 lane_count;
  u8 **outputs;
  u64 output_capacity;
  u64 *output_sizes;
  u64 failures;  // atomic
};
void PNG_EncodeLaneWorker(void *job);
// One frame's rows (behind filter byte 0) into a zlib stream in `output`; 0 on failure.
u64 PNG_CompressRows(u8 *output, u64 capacity, const u8 *packed_rows, u64 packed_size, i32 level);
