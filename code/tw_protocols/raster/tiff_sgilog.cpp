// SGILog decoding of TIFF directories (compressions 34676 and 34677, photometrics 32844 and
// 32845).
#include "tw_protocols/raster/tiff_sgilog.h"

#include <math.h>

#include "tw_base/byte_reader.h"

namespace {

u8 TiffToneByte(f64 v) {
  if (v <= 0) return 0;
  if (v >= 1) return 255;
  return (u8)(sqrt(v) * 256.0);
}

// Luminance of a 15-bit log code, signed by the sign bit.
f64 TiffLogL16ToY(u32 code) {
  u32 le = code & 0x7FFF;
  if (le == 0) return 0;
  f64 y = exp(M_LN2 / 256.0 * (le + 0.5) - 64.0 * M_LN2);
  return (code & 0x8000) ? -y : y;
}

void TiffUvToRgba(f64 y, f64 u, f64 v, u8 *out) {
  f64 s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
  f64 x = 9.0 * u * s, yy = 4.0 * v * s;
  f32 X = (f32)(x / yy * y), Y = (f32)y, Z = (f32)((1.0 - x - yy) / yy * y);
  TIFF_XyzToRgba(X, Y, Z, out);
}

void TiffBlack(u8 *out) {
  out[0] = out[1] = out[2] = 0;
  out[3] = 255;
}

// Run-coded byte plane `shift` (the byte at bits shift..shift+7) of `width` values.
template <typename T>
b32 TiffDecodePlane(const u8 **io_source, u64 *io_left, T *values, u32 width, u32 shift) {
  const u8 *p = *io_source;
  u64 left = *io_left;
  u32 x = 0;
  while (x < width) {
    if (left == 0) return 0;
    u32 b = *p++;
    left--;
    if (b >= 128) {
      if (left == 0) return 0;
      u32 value = *p++;
      left--;
      for (u32 n = b - 126; n > 0 && x < width; n--) values[x++] |= (T)((T)value << shift);
    } else {
      if (b > left) return 0;
      for (u32 n = 0; n < b; n++) {
        if (x < width) values[x++] |= (T)((T)p[n] << shift);
      }
      p += b;
      left -= b;
    }
  }
  *io_source = p;
  *io_left = left;
  return 1;
}

}  // namespace

b32 TIFF_IsSGILog(const TiffIfd *ifd) {
  return (ifd->compression == 34676 || ifd->compression == 34677) &&
         (ifd->photometric == 32844 || ifd->photometric == 32845);
}

void TIFF_XyzToRgba(f32 x, f32 y, f32 z, u8 *out) {
  f64 X = x, Y = y, Z = z;
  out[0] = TiffToneByte(2.690 * X - 1.276 * Y - 0.414 * Z);
  out[1] = TiffToneByte(-1.022 * X + 1.978 * Y + 0.044 * Z);
  out[2] = TiffToneByte(0.061 * X - 0.224 * Y + 1.163 * Z);
  out[3] = 255;
}

b32 TIFF_DecodeSGILogRow(const TiffIfd *ifd, const u8 **io_source, u64 *io_left, u32 width, u8 *out_rgba,
                         u16 *scratch16, u32 *scratch32) {
  if (ifd->photometric == 32844) {
    memset(scratch16, 0, (u64)width * 2);
    if (!TiffDecodePlane(io_source, io_left, scratch16, width, 8)) return 0;
    if (!TiffDecodePlane(io_source, io_left, scratch16, width, 0)) return 0;
    for (u32 x = 0; x < width; x++) {
      u8 g = TiffToneByte(TiffLogL16ToY(scratch16[x]));
      u8 *o = out_rgba + 4 * (u64)x;
      o[0] = o[1] = o[2] = g;
      o[3] = 255;
    }
    return 1;
  }
  if (ifd->compression == 34676) {
    memset(scratch32, 0, (u64)width * 4);
    for (i32 plane = 3; plane >= 0; plane--) {
      if (!TiffDecodePlane(io_source, io_left, scratch32, width, 8 * (u32)plane)) return 0;
    }
    for (u32 x = 0; x < width; x++) {
      u32 v = scratch32[x];
      f64 y = TiffLogL16ToY(v >> 16);
      u8 *o = out_rgba + 4 * (u64)x;
      if (((v >> 16) & 0x7FFF) == 0 || !(y > 0)) {
        TiffBlack(o);
        continue;
      }
      TiffUvToRgba(y, (((v >> 8) & 0xFF) + 0.5) / 410.0, ((v & 0xFF) + 0.5) / 410.0, o);
    }
    return 1;
  }
  if (*io_left < 3ull * width) return 0;
  const u8 *p = *io_source;
  for (u32 x = 0; x < width; x++) {
    u32 v = ((u32)p[3 * x] << 16) | ((u32)p[3 * x + 1] << 8) | p[3 * x + 2];
    u32 l10 = v >> 14, c = v & 0x3FFF;
    u8 *o = out_rgba + 4 * (u64)x;
    if (l10 == 0) {
      TiffBlack(o);
      continue;
    }
    f64 y = exp(M_LN2 / 64.0 * (l10 + 0.5) - 12.0 * M_LN2);
    if (!(y > 0)) {
      TiffBlack(o);
      continue;
    }
    f64 u = 0.210526316, vv = 0.473684211;
    if (c < TIFF_UV_CELLS) {
      i32 lo = 0, hi = TIFF_UV_ROWS;
      while (hi - lo > 1) {
        i32 mid = (lo + hi) / 2;
        if ((i32)c >= tiff_uv_rows[mid].cumulative) {
          lo = mid;
        } else {
          hi = mid;
        }
        if ((i32)c == tiff_uv_rows[mid].cumulative) break;
      }
      i32 row = lo;
      i32 cell = (i32)c - tiff_uv_rows[row].cumulative;
      u = tiff_uv_rows[row].u_start + (cell + 0.5) * 0.0035;
      vv = 0.01694 + (row + 0.5) * 0.0035;
    }
    TiffUvToRgba(y, u, vv, o);
  }
  *io_source += 3ull * width;
  *io_left -= 3ull * width;
  return 1;
}

void TIFF_DecodeSGILog(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id) {
  MemoryZeroStruct(out);
  if (!TIFF_IsSGILog(ifd) || ifd->chunk_count == 0 || ifd->width == 0 || ifd->height == 0 ||
      ifd->planar_configuration == 2) {
    return;
  }
  u32 spp = ifd->photometric == 32844 ? 1 : 3;
  if (ifd->samples_per_pixel != spp) return;
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, ifd->width, ifd->height, 4, &size);
  if (!pixels) return;
  u16 *row16 = PushArrayNoZero(arena, u16, ifd->width);
  u32 *row32 = PushArrayNoZero(arena, u32, ifd->width);
  u32 rows_per_strip = ifd->rows_per_strip ? ifd->rows_per_strip : ifd->height;
  u32 strips = TIFF_StripCount(ifd);
  u32 y = 0;
  for (u32 i = 0; i < ifd->chunk_count && y < ifd->height; i++) {
    u64 at = ifd->chunk_offsets[i], count = ifd->chunk_byte_counts[i];
    if (at >= bytes.size || count == 0 || !Bytes_Has(bytes, at, count)) return;
    u32 rows = i + 1 == strips ? ifd->height - y : Min(rows_per_strip, ifd->height - y);
    const u8 *source = bytes.str + at;
    u64 left = count;
    for (u32 r = 0; r < rows; r++) {
      u8 *row = pixels + (u64)(y + r) * ifd->width * 4;
      if (!TIFF_DecodeSGILogRow(ifd, &source, &left, ifd->width, row, row16, row32)) {
        MemoryZeroStruct(out);
        return;
      }
    }
    y += rows;
  }
  if (y != ifd->height) return;
  Raster_SetStillImage(out, pixels, size, ifd->width, ifd->height, (u8)spp, format_id);
}
