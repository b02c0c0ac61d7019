// The one signature of every decoder and encoder, and the decode and encode dispatch that picks
// them by format identifier.
#pragma once

#include "tw_protocols/raster/raster_image.h"

// Every decoder: zeroes *out first, allocates only on the arena and leaves *out zeroed when it
// refuses the bytes. Pure function of the bytes, except that the lane-aware decoders share
// their work with the other lanes of the calling lane group.
typedef void RasterDecodeFn(RasterImage *out, Arena *arena, Str8 bytes);

// Handed to every encoder; each word is read only by the encoder it concerns.
struct RasterEncodeOptions {
  u32 quality;      // JPEG, percent; 0 counts as 95
  u32 reserved;     // read by no encoder
  u32 chroma;       // JPEG: 1 keeps full-resolution chroma, else 2 x 2 subsampling
  u32 compression;  // TIFF: 1 selects Deflate, else uncompressed strips; PNG: zlib level 1 to 9, 0 counts as 6
  // PNG: asked before each block of rows (about a megabyte); once it answers nonzero the encode is
  // given up and nothing is written. Null: never given up.
  b32 (*cancelled)(void *user);
  void *cancel_user;
};

// An encoded file on the caller's arena; all zero when nothing was written.
struct RasterEncoded {
  u8 *data;
  u64 size;
  u32 format;
};

// Every encoder: zeroes *out first and sets out->format to its identifier on success.
typedef void RasterEncodeFn(RasterEncoded *out, Arena *arena, const RasterImage *source,
                            const RasterEncodeOptions *options);

// What a thread's scratch arenas keep committed from one image's decode for the next
// (ScratchKeepPeakCommit after each whole decode): a second image of the same size takes no
// page faults for its working memory.
#define RASTER_SCRATCH_KEEP_CAP MB(64)

// Zeroes *out; for an identifier in 1..49 runs that identifier's decoder with the arena and bytes.
void Raster_Decode(RasterImage *out, Arena *arena, RasterFormat format, Str8 bytes);
// Zeroes *out; for an identifier in 1..25 that has an encoder, writes the file onto the arena.
void Raster_Encode(RasterEncoded *out, Arena *arena, RasterFormat format, const RasterImage *source,
                   const RasterEncodeOptions *options);
// Why bytes of the format were refused, when their headers show a kind its decoder leaves out (TGA
// and AVIF) or a size past its limits (AVIF's and HEIC's own, or the pixel limits for every format
// Raster_DeclaredSize reads); empty otherwise, on the arena.
Str8 Raster_RefusalReason(Arena *arena, RasterFormat format, Str8 bytes);
// The decoder of an identifier, null outside 1..49.
RasterDecodeFn *Raster_DecoderFromFormat(RasterFormat format);
