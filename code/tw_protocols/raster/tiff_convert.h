// TIFF pixel conversion: raw samples of any depth, byte order and sample format reduced to 8
// bits, then grey, RGB, palette, CMYK or YCbCr to RGBA8, with fast paths for bilevel, 8-bit grey
// and 8-bit RGB(A) rows.
#pragma once

#include "tw_protocols/raster/tiff_structure.h"

// Sample s of pixel x of a row (interleaved rows hold every sample of a pixel, planes one).
u8 TIFF_ReadSample(const TiffIfd *ifd, b32 little_endian, const u8 *row, u32 x, u32 y, u32 s, b32 interleaved);
// A sample of a depth that is not a whole number of bytes (and the 8- and 16-bit first bytes).
u8 TIFF_ReadPackedSample(const u8 *row, u64 index, u32 bits);
u8 TIFF_UnitToByte(f32 v);
// planes[0] is the one buffer of an interleaved image; planar images pass one pointer per
// sample (null for a missing plane).
void TIFF_ConvertPixel(const TiffIfd *ifd, b32 little_endian, const u8 *const *planes, u32 x, u32 y, u8 *out_rgba);
// Rows [first_row, end_row) of an interleaved image; row y of the output at y x width x 4.
void TIFF_ConvertRows(const TiffIfd *ifd, const TiffHeaderInfo *header, const u8 *raw, u8 *out_rgba, u32 first_row,
                      u32 end_row);
