// TIFF chunk expansion: every non-JPEG strip or tile goes through TIFF_DecompressChunk, which
// writes exactly the expected number of bytes or fails, then through the predictor the
// directory names. LZW, PackBits and Deflate (inflate.h) are this system's own; compression
// 50000 is zstd's; the CCITT codes go to the fax decoders.
#pragma once

#include "tw_protocols/raster/tiff_structure.h"

b32 TIFF_DecompressChunk(const TiffIfd *ifd, const u8 *source, u64 source_length, u8 *destination, u64 expected_size,
                         u32 rows);
b32 TIFF_LzwDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size, b32 old_style);
b32 TIFF_PackBitsDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size);
// Window bits below 0: raw deflate; above 0: a zlib stream.
b32 TIFF_InflateChunk(const u8 *source, u64 source_length, u8 *destination, u64 expected_size, i32 window_bits);

// Undoes predictor 2 or 3 of the directory in place over a block of rows; the rows are shared
// between the lanes of the calling group, which all call it and meet at a barrier.
void TIFF_UndoPredictor(const TiffIfd *ifd, const TiffHeaderInfo *header, u8 *first_row, u64 row_bytes, u64 row_count,
                        u32 samples_per_pixel, u32 bytes_per_sample);
// Predictor 3 on one row: byte-plane differences undone, values stored back in file order.
void TIFF_UndoFloatPredictor(u8 *row, u64 row_bytes, u32 samples_per_pixel, u32 bytes_per_sample, b32 little_endian);
