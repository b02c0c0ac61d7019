// SGILog TIFF decoding: LogL16, LogLuv32 (run-coded byte planes) and LogLuv24 pixels to RGBA8,
// luminance from its log code, chromaticity from u'v' or the cell table, colour through CIE XYZ
// and a square-root tone curve.
#pragma once

#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/tiff_structure.h"

struct TiffUvRow {
  f32 u_start;
  i16 count;
  i16 cumulative;
};
#define TIFF_UV_ROWS 163
#define TIFF_UV_CELLS 16289
extern const TiffUvRow tiff_uv_rows[TIFF_UV_ROWS];

b32 TIFF_IsSGILog(const TiffIfd *ifd);
void TIFF_DecodeSGILog(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id);
// One row; the source position and bytes left move past it.
b32 TIFF_DecodeSGILogRow(const TiffIfd *ifd, const u8 **io_source, u64 *io_left, u32 width, u8 *out_rgba,
                         u16 *scratch16, u32 *scratch32);
void TIFF_XyzToRgba(f32 x, f32 y, f32 z, u8 *out_rgba);
