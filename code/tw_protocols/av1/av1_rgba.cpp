// Planes to RGBA. The integer forms: full range scales the chroma terms by 65536, limited range
// scales everything by 256 around the offsets 16 and 128 with a rounding of 128 folded into the
// constant.
#include "tw_protocols/av1/av1_rgba.h"

#include "tw_protocols/av1/av1_decode.h"

static inline u8 Av1_Clip255(i32 v) { return (u8)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void AV1_YuvPixelToRgb(u8 matrix, u32 full_range, i32 y, i32 u, i32 v, u8 *rgb) {
  i32 r, g, b;
  if (matrix == AV1_MATRIX_IDENTITY) {
    // GBR stored as Y = G, U = B, V = R.
    r = v;
    g = y;
    b = u;
  } else if (matrix == AV1_MATRIX_BT709) {
    if (full_range) {
      r = y + ((103206 * v - 13210368) >> 16);
      g = y - ((12276 * u + 30679 * v - 5498240) >> 16);
      b = y + ((121609 * u - 15565952) >> 16);
    } else {
      r = (298 * y + 459 * v - 63392) >> 8;
      g = (298 * y - 136 * v - 55 * u + 19808) >> 8;
      b = (298 * y + 541 * u - 73888) >> 8;
    }
  } else if (full_range) {
    r = y + ((91881 * v - 11760768) >> 16);
    g = y - ((22554 * u + 46802 * v - 8877568) >> 16);
    b = y + ((116130 * u - 14864640) >> 16);
  } else {
    r = (298 * y + 409 * v - 56992) >> 8;
    g = (298 * y - 208 * v - 100 * u + 34784) >> 8;
    b = (298 * y + 516 * u - 70688) >> 8;
  }
  rgb[0] = Av1_Clip255(r);
  rgb[1] = Av1_Clip255(g);
  rgb[2] = Av1_Clip255(b);
}

RasterImage AV1_YuvToRgba(Arena *arena, const Av1Planes *planes, u32 format_id) {
  RasterImage out;
  MemoryZeroStruct(&out);
  if (!arena || !planes || !planes->y) return out;
  u32 width = planes->display_width, height = planes->display_height;
  if (width < 1 || height < 1 || width > planes->width || height > planes->height) return out;
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return out;
  b32 chroma = !planes->mono_chrome && planes->u && planes->v;
  u32 sx = planes->subsampling_x, sy = planes->subsampling_y;
  u8 matrix = planes->matrix_coefficients;
  u32 full = planes->color_range;
  for (u32 row = 0; row < height; row += 1) {
    const u8 *yrow = planes->y + (u64)row * planes->luma_stride;
    const u8 *urow = chroma ? planes->u + (u64)(row >> sy) * planes->chroma_stride : nullptr;
    const u8 *vrow = chroma ? planes->v + (u64)(row >> sy) * planes->chroma_stride : nullptr;
    u8 *dst = pixels + (u64)row * width * 4;
    for (u32 col = 0; col < width; col += 1) {
      i32 u = chroma ? urow[col >> sx] : 128, v = chroma ? vrow[col >> sx] : 128;
      AV1_YuvPixelToRgb(matrix, full, yrow[col], u, v, dst + 4 * col);
      dst[4 * col + 3] = 255;
    }
  }
  Raster_SetStillImage(&out, pixels, size, width, height, 4, format_id);
  out.frame_count = 1;
  return out;
}
