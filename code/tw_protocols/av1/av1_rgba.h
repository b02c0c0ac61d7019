// Decoded AV1 planes to RGBA rows: the matrix the planes carry (identity, BT.709, otherwise
// BT.601), full or limited range, chroma by repetition, alpha 255, cropped to the display size.
#pragma once

#include "tw_base/arena.h"
#include "tw_protocols/raster/raster_image.h"

struct Av1Planes;

// The matrix_coefficients values with their own conversion; every other value converts as
// BT.601.
constexpr u8 AV1_MATRIX_IDENTITY = 0;
constexpr u8 AV1_MATRIX_BT709 = 1;

// One pixel's RGB from Y, U, V under matrix (identity, BT.709, else BT.601) and range.
void AV1_YuvPixelToRgb(u8 matrix, u32 full_range, i32 y, i32 u, i32 v, u8 *rgb);

// The planes' display_width x display_height top-left area as RGBA (format id format_id, frame
// count 1, channels 4), pixels pushed on arena. The record is zeroed first and stays zeroed for
// null arguments, an empty picture or a failed push.
RasterImage AV1_YuvToRgba(Arena *arena, const Av1Planes *planes, u32 format_id);
