// Windows bitmaps: BMP files (all common header versions, palettes, bit fields, RLE8 and RLE4),
// bare device-independent bitmaps as metafiles carry them, and the 32-bit BMP writer.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

// BMP_Decode and BMP_Encode are declared with the other format entry points.

// Run-length decoders into an RGBA destination of width x height that is already zeroed.
// Rows arrive bottom row first when bottom_up is set. palette holds colour_count entries of
// entry_size (3 or 4) bytes, blue, green, red first. 1 on success.
b32 BMP_DecodeRle8(const u8 *data, u64 data_size, u8 *dst, u32 width, u32 height, b32 bottom_up,
                   const u8 *palette, u32 colour_count, u32 entry_size);
b32 BMP_DecodeRle4(const u8 *data, u64 data_size, u8 *dst, u32 width, u32 height, b32 bottom_up,
                   const u8 *palette, u32 colour_count, u32 entry_size);

// A BITMAPINFO block and its separate pixel bits (uncompressed or bit fields) into RGBA pixels
// on the arena. The palette is read only from inside the block; entries the block does not
// hold, and indices past the colour count, are black. 1 with the outputs set, else 0 with the
// outputs zero.
b32 DIB_Decode(Arena *arena, const u8 *info, u64 info_size, const u8 *bits, u64 bits_size, u8 **out_pixels,
               u32 *out_width, u32 *out_height);
