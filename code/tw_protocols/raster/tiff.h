// TIFF and BigTIFF decoding: choosing the directory to show, filling raw sample buffers from its
// strips or tiles (interleaved or one plane per sample), converting them to RGBA8, the page
// decode for camera-raw directories, and the one-strip-per-call step of the incremental wrapper.
// TIFF_Decode and TIFF_ProgressiveStep are declared with the other formats (raster_formats.h).
#pragma once

#include "tw_protocols/raster/raster_view.h"
#include "tw_protocols/raster/tiff_structure.h"

// The raw samples of one directory. Interleaved images use planes[0] with the stride
// TIFF_RowBytes; planar images (and subsampled YCbCr, whose data units are spread into a luma
// plane and two chroma planes) hold one buffer per sample with its own stride. Every buffer is
// cleared, so rows no chunk covers stay 0.
struct TiffRawBuffers {
  u8 *planes[4];
  u64 row_bytes[4];
  u32 rows[4];
  u32 plane_count;
  u32 ycbcr_units;  // 1 when subsampled YCbCr data units were spread into planes
};

// The TIFF form of the stepwise state.
struct TiffProgressiveState {
  TiffHeaderInfo header;
  TiffIfd directory;
  u8 *raw;
  u32 next_strip;
  u32 rows_done;
  u32 started;
  u32 strip_mode;
  u32 whole_image_mode;
  u32 whole_image_phase;
  // 1 once a call has ended the decode: later calls (a cache asking again) change nothing.
  u32 ended;
};

// Strips or tiles decoded to more than this many bytes are refused.
#define TIFF_MAX_CHUNK_BYTES 0x10000000ull

void TIFF_DecodeBestImage(RasterImage *out, Arena *arena, Str8 bytes, const TiffHeaderInfo *header, u64 offset,
                          u32 format_id);
void TIFF_DecodeIFD(RasterImage *out, Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                    u32 format_id);
void TIFF_DecodePage(RasterImage *out, Arena *arena, Str8 bytes, const TiffPageInfo *page, u32 format_id);
void TIFF_DecodePlainPage(RasterImage *out, Arena *arena, Str8 bytes, const TiffPageInfo *page, u32 format_id);
b32 TIFF_PageIsUncompressed8(Str8 bytes, const TiffPageInfo *page);

// Buffers as TIFF_AllocRawBuffers made them; false on any failing chunk.
b32 TIFF_AllocRawBuffers(Arena *arena, const TiffIfd *ifd, TiffRawBuffers *out);
b32 TIFF_DecodeStrips(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                      TiffRawBuffers *buffers);
b32 TIFF_DecodePlanarStrips(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                            TiffRawBuffers *buffers);
b32 TIFF_DecodeTiles(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                     TiffRawBuffers *buffers);
// Spreads a chunk of subsampled YCbCr data units (h x v luma samples, then Cb and Cr, 8 bits)
// covering `columns` x `rows` pixels with its top left at (x0, y0) into the planes; units are
// `units_across` to a row, and pixels beyond the image are dropped.
void TIFF_SpreadYCbCrUnits(const TiffIfd *ifd, const u8 *source, u64 source_size, TiffRawBuffers *buffers, u32 x0,
                           u32 y0, u32 units_across, u32 rows);
// Writes `count` samples of fewer than 8 bits from the source row at sample index start on.
void TIFF_RepackSamples(const u8 *source_row, u8 *destination_row, u64 start, u32 count, u32 bits);

b32 TIFF_OpenProgressive(Arena *arena, Str8 bytes, TiffHeaderInfo *out_header, TiffIfd *out_ifd);
b32 TIFF_DecodeNextStrip(TiffProgressiveState *state, Arena *arena, Str8 bytes, RasterImageView *view);

// Exif metadata of a TIFF-structured buffer (classic TIFF header within the first 8192 bytes).
ImageMetadata *TIFF_ReadExif(Arena *arena, Str8 bytes);

// JPEG inside TIFF (tiff_jpeg.cpp).
b32 TIFF_ChunkIsJpeg(Str8 bytes, const TiffIfd *ifd);
void TIFF_DecodeJpegChunk(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u64 offset, u64 byte_count,
                          u32 width, u32 height);
void TIFF_DecodeJpegStrips(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id);
void TIFF_DecodeJpegTiles(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id);
// An upper bound of the rebuilt old-style stream's size, and the stream itself (empty when a
// quantisation table is missing or outside the file).
u64 TIFF_OldJpegStreamSize(const TiffIfd *ifd, u64 chunk_length);
Str8 TIFF_BuildOldJpegStream(Arena *arena, Str8 bytes, const TiffIfd *ifd, const u8 *chunk, u64 chunk_length,
                             u32 width, u32 height);
