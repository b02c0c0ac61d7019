// TIFF pixel conversion: sample reading at every depth, the photometric interpretations and the
// row fast paths.
#include "tw_protocols/raster/tiff_convert.h"

#include "tw_protocols/raster/rgba_pixels.h"

#include <string.h>

namespace {

struct TiffBilevelTables {
  u8 entries[2][256][32];  // [photometric][byte]: 8 RGBA pixels, most significant bit leftmost
};

TiffBilevelTables *TiffBuildBilevelTables(void) {
  static TiffBilevelTables tables;
  for (u32 photometric = 0; photometric < 2; photometric++) {
    for (u32 byte = 0; byte < 256; byte++) {
      for (u32 bit = 0; bit < 8; bit++) {
        b32 set = (byte >> (7 - bit)) & 1;
        u8 v = (set == (photometric == 1)) ? 255 : 0;
        u8 *pixel = &tables.entries[photometric][byte][bit * 4];
        pixel[0] = pixel[1] = pixel[2] = v;
        pixel[3] = 255;
      }
    }
  }
  return &tables;
}

const TiffBilevelTables *TiffBilevel(void) {
  static const TiffBilevelTables *tables = TiffBuildBilevelTables();
  return tables;
}

u64 TiffLoad(const u8 *p, u32 bytes, b32 little_endian) {
  u64 v = 0;
  for (u32 i = 0; i < bytes; i++) v = (v << 8) | p[little_endian ? bytes - 1 - i : i];
  return v;
}

// `bits` bits (at most 32) read most significant bit first from bit offset bits x index.
u64 TiffPackedBits(const u8 *row, u64 index, u32 bits) {
  u64 offset = (u64)bits * index;
  u64 first = offset >> 3, last = (offset + bits - 1) >> 3;
  u64 v = 0;
  for (u64 i = first; i <= last; i++) v = (v << 8) | row[i];
  v >>= 7 - ((offset + bits - 1) & 7);
  return v & ((1ull << bits) - 1);
}

f32 TiffHalfToFloat(u16 h) {
  u32 sign = (u32)(h >> 15) << 31, exponent = (h >> 10) & 31, mantissa = h & 1023;
  if (exponent == 0) {
    f32 magnitude = (f32)mantissa * (1.0f / 16777216.0f);  // subnormal: mantissa x 2^-24
    return sign ? -magnitude : magnitude;
  }
  u32 bits = exponent == 31 ? (sign | 0x7F800000u | (mantissa << 13)) : (sign | ((exponent + 112) << 23) | (mantissa << 13));
  f32 f;
  memcpy(&f, &bits, 4);
  return f;
}

// The sample's value as stored (palette indices), for integer depths up to 32 bits.
u32 TiffRawSample(const TiffIfd *ifd, b32 little_endian, const u8 *row, u64 index, u32 s) {
  u32 bits = ifd->bits_per_sample[s];
  switch (bits) {
    case 8: return row[index];
    case 16: return (u32)TiffLoad(row + 2 * index, 2, little_endian);
    case 24: return (u32)TiffLoad(row + 3 * index, 3, little_endian);
    case 32: return (u32)TiffLoad(row + 4 * index, 4, little_endian);
    default: return bits >= 1 && bits < 32 ? (u32)TiffPackedBits(row, index, bits) : 0;
  }
}

u8 TiffClampByte(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

u8 TIFF_UnitToByte(f32 v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return (u8)(v * 255.0f);
}

u8 TIFF_ReadPackedSample(const u8 *row, u64 index, u32 bits) {
  switch (bits) {
    case 8: return row[index];
    case 16: return row[2 * index];
    case 1: return ((row[index >> 3] >> (7 - (index & 7))) & 1) ? 255 : 0;
    case 2: return (u8)(((row[index >> 2] >> (6 - 2 * (index & 3))) & 3) * 85);
    case 4: return (u8)(((row[index >> 1] >> ((index & 1) ? 0 : 4)) & 15) * 17);
    default: break;
  }
  if (bits == 0 || bits >= 32) return 0;
  u64 v = TiffPackedBits(row, index, bits);
  // Full scale maps to 255 as other readers show it: shallow samples are stretched (truncated,
  // as ImageMagick and libtiff do) and deep ones keep their top eight bits.
  if (bits <= 7) return (u8)(v * 255 / (((u64)1 << bits) - 1));
  return (u8)(v >> (bits - 8));
}

u8 TIFF_ReadSample(const TiffIfd *ifd, b32 little_endian, const u8 *row, u32 x, u32 y, u32 s, b32 interleaved) {
  (void)y;
  u64 index = interleaved ? (u64)ifd->samples_per_pixel * x + s : x;
  u32 bits = ifd->bits_per_sample[s];
  u32 format = ifd->sample_format[s] ? ifd->sample_format[s] : 1;
  if (format == 3) {
    if (bits == 32) {
      u32 raw = (u32)TiffLoad(row + 4 * index, 4, little_endian);
      f32 f;
      memcpy(&f, &raw, 4);
      return TIFF_UnitToByte(f);
    }
    if (bits == 16) return TIFF_UnitToByte(TiffHalfToFloat((u16)TiffLoad(row + 2 * index, 2, little_endian)));
    if (bits == 64) {
      u64 raw = TiffLoad(row + 8 * index, 8, little_endian);
      f64 d;
      memcpy(&d, &raw, 8);
      return TIFF_UnitToByte((f32)d);
    }
  }
  switch (bits) {
    case 8: return row[index];
    case 16: return row[2 * index + (little_endian ? 1 : 0)];
    case 24: return row[3 * index + (little_endian ? 2 : 0)];
    case 32: return row[4 * index + (little_endian ? 3 : 0)];
    case 64: return row[8 * index + (little_endian ? 7 : 0)];
    default: return TIFF_ReadPackedSample(row, index, bits);
  }
}

void TIFF_ConvertPixel(const TiffIfd *ifd, b32 little_endian, const u8 *const *planes, u32 x, u32 y, u8 *out_rgba) {
  u32 sample_count = Min((u32)ifd->samples_per_pixel, 4u);
  u8 s[4] = {0, 0, 0, 0};
  u32 palette_index = 0;
  b32 interleaved = ifd->planar_configuration != 2;
  u32 h = ifd->ycbcr_subsampling_h ? ifd->ycbcr_subsampling_h : 1;
  u32 v = ifd->ycbcr_subsampling_v ? ifd->ycbcr_subsampling_v : 1;
  u64 row_bytes = interleaved ? TIFF_RowBytes(ifd) : 0;
  for (u32 k = 0; k < sample_count; k++) {
    const u8 *row = 0;
    u32 column = x;
    if (interleaved) {
      // Samples of unequal depths (or subsampled YCbCr rows) do not sit at spp x x + k
      // samples of their own depth; one that would end past the row reads as missing.
      u64 end_bit = ((u64)ifd->samples_per_pixel * x + k + 1) * ifd->bits_per_sample[k];
      if (planes[0] && end_bit <= row_bytes * 8) row = planes[0] + (u64)y * row_bytes;
    } else if (planes[k]) {
      b32 chroma = ifd->photometric == 6 && k > 0;
      u64 plane_width = chroma ? ((u64)ifd->width + h - 1) / h : ifd->width;
      u64 plane_row_bytes = ((u64)ifd->bits_per_sample[k] * plane_width + 7) / 8;
      row = planes[k] + (u64)(chroma ? y / v : y) * plane_row_bytes;
      if (chroma) column = x / h;
    }
    if (!row) continue;
    s[k] = TIFF_ReadSample(ifd, little_endian, row, column, y, k, interleaved);
    if (k == 0 && ifd->photometric == 3) {
      u64 index = interleaved ? (u64)ifd->samples_per_pixel * x : x;
      palette_index = TiffRawSample(ifd, little_endian, row, index, 0);
    }
  }
  u8 r = 0, g = 0, b = 0, a = 255;
  switch (ifd->photometric) {
    case 0: r = g = b = (u8)(255 - s[0]); break;
    case 1: r = g = b = s[0]; break;
    case 2:
      r = s[0], g = s[1], b = s[2];
      if (ifd->samples_per_pixel >= 4) a = s[3];
      break;
    case 3: {
      u32 n = ifd->color_map_count / 3;
      if (ifd->color_map && palette_index < n) {
        r = (u8)(ifd->color_map[palette_index] >> 8);
        g = (u8)(ifd->color_map[n + palette_index] >> 8);
        b = (u8)(ifd->color_map[2 * n + palette_index] >> 8);
      }
    } break;
    case 5: {
      f32 k = ifd->samples_per_pixel >= 4 ? 1.0f - (f32)s[3] / 255.0f : 1.0f;
      if (ifd->samples_per_pixel >= 4) {
        r = (u8)((1.0f - (f32)s[0] / 255.0f) * k * 255.0f);
        g = (u8)((1.0f - (f32)s[1] / 255.0f) * k * 255.0f);
        b = (u8)((1.0f - (f32)s[2] / 255.0f) * k * 255.0f);
      } else {
        r = (u8)((1.0f - (f32)s[0] / 255.0f) * 255.0f);
        g = (u8)((1.0f - (f32)s[1] / 255.0f) * 255.0f);
        b = (u8)((1.0f - (f32)s[2] / 255.0f) * 255.0f);
      }
    } break;
    case 6: {
      i32 luma = s[0], cb = s[1], cr = s[2];
      r = TiffClampByte(luma + ((1436 * cr - 183808) >> 10));
      g = TiffClampByte(luma - ((352 * cb + 731 * cr - 138624) >> 10));
      b = TiffClampByte(luma + ((1814 * cb - 232192) >> 10));
    } break;
    default: break;
  }
  out_rgba[0] = r;
  out_rgba[1] = g;
  out_rgba[2] = b;
  out_rgba[3] = a;
}

void TIFF_ConvertRows(const TiffIfd *ifd, const TiffHeaderInfo *header, const u8 *raw, u8 *out_rgba, u32 first_row,
                      u32 end_row) {
  if (!ifd || !header || !raw || !out_rgba || first_row >= end_row || end_row > ifd->height) return;
  u64 row_bytes = TIFF_RowBytes(ifd), width = ifd->width;
  u32 spp = ifd->samples_per_pixel;
  const u16 *bits = ifd->bits_per_sample;
  b32 photometric_grey = ifd->photometric == 0 || ifd->photometric == 1;
  b32 interleaved = ifd->planar_configuration != 2;
  for (u64 y = first_row; y < end_row; y++) {
    const u8 *row = raw + y * row_bytes;
    u8 *out = out_rgba + y * width * 4;
    if (interleaved && spp == 1 && bits[0] == 1 && photometric_grey) {
      const u8(*table)[32] = TiffBilevel()->entries[ifd->photometric];
      u64 x = 0;
      for (; x + 8 <= width; x += 8) memcpy(out + x * 4, table[row[x / 8]], 32);
      if (x < width) memcpy(out + x * 4, table[row[x / 8]], (width - x) * 4);
    } else if (interleaved && spp == 1 && bits[0] == 8 && photometric_grey) {
      u8 flip = ifd->photometric == 0 ? 255 : 0;
      if (!flip) {
        Rgba_FromGrey(out, row, width);
        continue;
      }
      for (u64 x = 0; x < width; x++) {
        u8 v = (u8)(row[x] ^ flip);
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
        out[4 * x + 3] = 255;
      }
    } else if (interleaved && ifd->photometric == 2 && spp >= 3 && bits[0] == 8 && bits[1] == 8 && bits[2] == 8 &&
               (spp == 3 || (spp == 4 && bits[3] == 8))) {
      if (spp == 4) {
        memcpy(out, row, width * 4);
      } else {
        Rgba_FromRgb(out, row, width);
      }
    } else {
      const u8 *planes[4] = {raw, 0, 0, 0};
      for (u64 x = 0; x < width; x++) TIFF_ConvertPixel(ifd, header->little_endian, planes, (u32)x, (u32)y, out + 4 * x);
    }
  }
}
