// Decoded AV1 planes to RGBA rows: the matrix the planes carry (identity, BT.709, otherwise
// BT.601), full or limited range, chroma by repetition, alpha 255, cropped to the display size.
// Rectangle by rectangle as the decoder finishes them.
#pragma once

#include "tw_base/arena.h"
#include "tw_protocols/raster/raster_image.h"

struct Av1Planes;

// The matrix_coefficients values with their own conversion; every other value converts as
// BT.601.
constexpr u8 AV1_MATRIX_IDENTITY = 0;
constexpr u8 AV1_MATRIX_BT709 = 1;

// The integer coefficients of one matrix and range. Full range:
//   R = Y + ((rv * V - rv * 128) >> 16), G = Y - ((gu * U + gv * V - (gu + gv) * 128) >> 16),
//   B = Y + ((bu * U - bu * 128) >> 16);
// limited range: R = (298 * Y + rv * V + r0) >> 8, G = (298 * Y - gv * V - gu * U + g0) >> 8,
//   B = (298 * Y + bu * U + b0) >> 8.
struct Av1Matrix {
  u32 identity, full;
  i32 rv, gu, gv, bu;
  i32 r0, g0, b0;
};

// Where converted pixels go and what they are made from: the planes' sample pointers and
// layout, and the display-sized RGBA buffer (width x height x 4, rows packed).
struct Av1RgbaTarget {
  u8 *pixels;
  u32 width, height;
  const u8 *y, *u, *v;
  u32 luma_stride, chroma_stride;
  u32 subsampling_x, subsampling_y;
  u32 chroma;  // 0: grey (monochrome), U and V taken as 128
  Av1Matrix matrix;
};

// The target of planes (their pointers, layout, display size, matrix and range) into pixels.
void AV1_RgbaTargetInit(Av1RgbaTarget *target, const Av1Planes *planes, u8 *pixels);
// Converts luma columns [x0, x1) of rows [y0, y1), clipped to the display size. Rectangles
// that do not overlap may be converted by different threads at once.
void AV1_ConvertRgbaRect(const Av1RgbaTarget *target, u32 x0, u32 x1, u32 y0, u32 y1);
// The same one pixel at a time: the reference of the AVX2 loop above, which it equals byte for
// byte.
void AV1_ConvertRgbaRectScalar(const Av1RgbaTarget *target, u32 x0, u32 x1, u32 y0, u32 y1);
