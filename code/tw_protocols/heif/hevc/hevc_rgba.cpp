// Conversion of the decoded planes to RGBA: the displayed rectangle, the matrix and range the
// stream (or its container) signals, chroma sampled at the subsampled position, and only the
// final R, G and B clamped.
#include "tw_protocols/heif/hevc/hevc_picture.h"

#include "tw_protocols/raster/raster_image.h"

// Cr to R, Cb to G, Cr to G and Cb to B: 2(1 - Kr), 2Kb(1 - Kb)/Kg, 2Kr(1 - Kr)/Kg, 2(1 - Kb),
// in 16.16 for full range and scaled by 255/224 in 8.8 for limited range (luma 255/219 = 298).
struct HevcYcbcrCoefficients {
  i32 full[4];
  i32 limited[4];
};
static const HevcYcbcrCoefficients hevc_bt601 = {{91881, 22554, 46802, 116130}, {409, 100, 208, 516}};
static const HevcYcbcrCoefficients hevc_bt709 = {{103206, 12276, 30679, 121609}, {459, 55, 136, 541}};
static const HevcYcbcrCoefficients hevc_bt2020 = {{96639, 10784, 37444, 123299}, {430, 48, 167, 548}};

static inline u8 Hevc_Clamp255(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }
static inline i32 Hevc_Sample(const u16 *plane, u32 stride, u32 x, u32 y) {
  return (plane[(u64)(y + HEVC_PLANE_BORDER) * stride + x + HEVC_PLANE_BORDER] >> 4) & 0x7FF;
}

RasterImage *HEVC_PictureToRgba(RasterImage *out, Arena *arena, HevcPicture *picture, u32 display_width,
                                u32 display_height, u32 crop_x, u32 crop_y) {
  if (!out) return out;
  MemoryZeroStruct(out);
  if (!arena || !picture || !picture->luma || picture->width == 0 || picture->height == 0) return out;
  u32 out_w = display_width, out_h = display_height;
  if (out_w == 0 || out_h == 0) {
    out_w = picture->width;
    out_h = picture->height;
  }
  u32 origin_x = crop_x, origin_y = crop_y;
  if (origin_x >= picture->width || origin_y >= picture->height) origin_x = origin_y = 0;
  out_w = Min(out_w, picture->width - origin_x);
  out_h = Min(out_h, picture->height - origin_y);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, out_w, out_h, 4, &size);
  if (!pixels) return out;

  const HevcSps *sps = &picture->sps;
  u32 matrix = 2;
  if (sps->colour_description_present_flag && sps->matrix_coeffs != 2) {
    matrix = sps->matrix_coeffs;
  } else if (picture->container_colour_present) {
    matrix = picture->container_matrix_coeffs;
  }
  b32 full_range = sps->video_signal_type_present_flag ? sps->video_full_range_flag
                   : picture->container_colour_present ? picture->container_full_range
                                                       : 0;
  const HevcYcbcrCoefficients *k = matrix == 1 ? &hevc_bt709 : matrix == 9 ? &hevc_bt2020 : &hevc_bt601;
  b32 identity = matrix == 0;
  u32 format = picture->cb ? sps->chroma_format_idc : 0;
  u32 shift_x = format == 1 || format == 2 ? 1 : 0;
  u32 shift_y = format == 1 ? 1 : 0;
  i32 cr_r = full_range ? k->full[0] : k->limited[0];
  i32 cb_g = full_range ? k->full[1] : k->limited[1];
  i32 cr_g = full_range ? k->full[2] : k->limited[2];
  i32 cb_b = full_range ? k->full[3] : k->limited[3];

  for (u32 j = 0; j < out_h; j += 1) {
    u32 py = origin_y + j;
    u8 *row = pixels + (u64)j * out_w * 4;
    for (u32 i = 0; i < out_w; i += 1) {
      u32 px = origin_x + i;
      i32 y = Hevc_Sample(picture->luma, picture->luma_stride, px, py);
      i32 cb = 128, cr = 128;
      if (format != 0) {
        cb = Hevc_Sample(picture->cb, picture->chroma_stride, px >> shift_x, py >> shift_y);
        cr = Hevc_Sample(picture->cr, picture->chroma_stride, px >> shift_x, py >> shift_y);
      }
      i32 r, g, b;
      if (identity) {
        // GBR: the planes carry G, B and R themselves.
        r = cr;
        g = y;
        b = cb;
        if (!full_range) {
          r = (298 * r - 298 * 16 + 128) >> 8;
          g = (298 * g - 298 * 16 + 128) >> 8;
          b = (298 * b - 298 * 16 + 128) >> 8;
        }
      } else if (full_range) {
        r = y + ((cr_r * cr - cr_r * 128) >> 16);
        g = y - ((cb_g * cb + cr_g * cr - (cb_g + cr_g) * 128) >> 16);
        b = y + ((cb_b * cb - cb_b * 128) >> 16);
      } else {
        r = (298 * y + cr_r * cr - (298 * 16 + cr_r * 128 - 128)) >> 8;
        g = (298 * y - cb_g * cb - cr_g * cr + (-298 * 16 + (cb_g + cr_g) * 128 + 128)) >> 8;
        b = (298 * y + cb_b * cb - (298 * 16 + cb_b * 128 - 128)) >> 8;
      }
      row[i * 4 + 0] = Hevc_Clamp255(r);
      row[i * 4 + 1] = Hevc_Clamp255(g);
      row[i * 4 + 2] = Hevc_Clamp255(b);
      row[i * 4 + 3] = 255;
    }
  }
  // Luma alone is grey; an alpha plane is an image of its own, not drawn here.
  Raster_SetStillImage(out, pixels, size, out_w, out_h, Raster_SourceChannels(format != 0, 0), RasterFormat_Heic);
  return out;
}
