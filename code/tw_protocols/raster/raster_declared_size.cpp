// The picture size a file's headers declare, read where the format keeps it, nothing decoded:
// what a refusal names when the size is past the pixel limits.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

// JPEG: the first frame header (SOF0..SOF15 but DHT, JPG and DAC) found by the segment lengths.
b32 RasterJpegDeclaredSize(Str8 bytes, u64 *width, u64 *height) {
  u64 at = 2;
  while (Bytes_Has(bytes, at, 4) && Bytes_U8(bytes, at) == 0xFF) {
    u8 marker = Bytes_U8(bytes, at + 1);
    if (marker == 0xFF) {
      at += 1;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return 0;
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (!Bytes_Has(bytes, at + 4, 5)) return 0;
      *height = Bytes_U16BE(bytes, at + 5);
      *width = Bytes_U16BE(bytes, at + 7);
      return 1;
    }
    u64 length = Bytes_U16BE(bytes, at + 2);
    if (length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

// BMP: the core header's 16-bit size or the later headers' signed 32-bit one (a negative
// height is a top-down picture).
b32 RasterBmpDeclaredSize(Str8 bytes, u64 *width, u64 *height) {
  if (!Bytes_Has(bytes, 14, 4)) return 0;
  u32 header_size = Bytes_U32LE(bytes, 14);
  if (header_size == 12) {
    if (!Bytes_Has(bytes, 18, 4)) return 0;
    *width = Bytes_U16LE(bytes, 18);
    *height = Bytes_U16LE(bytes, 20);
    return 1;
  }
  if (header_size < 40 || !Bytes_Has(bytes, 18, 8)) return 0;
  i64 signed_width = (i32)Bytes_U32LE(bytes, 18), signed_height = (i32)Bytes_U32LE(bytes, 22);
  if (signed_width <= 0 || signed_height == 0) return 0;
  *width = (u64)signed_width;
  *height = (u64)(signed_height < 0 ? -signed_height : signed_height);
  return 1;
}

// TIFF: ImageWidth (256) and ImageLength (257) of the first directory, SHORT or LONG.
b32 RasterTiffDeclaredSize(Str8 bytes, u64 *width, u64 *height) {
  b32 little = Bytes_MatchLit(bytes, 0, "II*\0");
  if (!little && !Bytes_MatchLit(bytes, 0, "MM\0*")) return 0;
  u64 directory = little ? Bytes_U32LE(bytes, 4) : Bytes_U32BE(bytes, 4);
  if (!Bytes_Has(bytes, directory, 2)) return 0;
  u64 count = little ? Bytes_U16LE(bytes, directory) : Bytes_U16BE(bytes, directory);
  u64 found_width = 0, found_height = 0;
  for (u64 i = 0; i < count; i += 1) {
    u64 entry = directory + 2 + 12 * i;
    if (!Bytes_Has(bytes, entry, 12)) return 0;
    u32 tag = little ? Bytes_U16LE(bytes, entry) : Bytes_U16BE(bytes, entry);
    u32 type = little ? Bytes_U16LE(bytes, entry + 2) : Bytes_U16BE(bytes, entry + 2);
    if (tag != 256 && tag != 257) continue;
    u64 value = 0;
    if (type == 3) value = little ? Bytes_U16LE(bytes, entry + 8) : Bytes_U16BE(bytes, entry + 8);
    if (type == 4) value = little ? Bytes_U32LE(bytes, entry + 8) : Bytes_U32BE(bytes, entry + 8);
    (tag == 256 ? found_width : found_height) = value;
  }
  *width = found_width;
  *height = found_height;
  return found_width && found_height;
}

}  // namespace

b32 Raster_DeclaredSize(RasterFormat format, Str8 bytes, u64 *width, u64 *height) {
  *width = 0;
  *height = 0;
  if (!bytes.str) return 0;
  switch (format) {
    case RasterFormat_Png:
    case RasterFormat_Apng:
      if (!Bytes_MatchLit(bytes, 12, "IHDR")) return 0;
      *width = Bytes_U32BE(bytes, 16);
      *height = Bytes_U32BE(bytes, 20);
      break;
    case RasterFormat_Jpeg:
      if (!Bytes_MatchLit(bytes, 0, "\xFF\xD8") || !RasterJpegDeclaredSize(bytes, width, height)) return 0;
      break;
    case RasterFormat_Gif:  // the logical screen
      if (!Bytes_MatchLit(bytes, 0, "GIF") || !Bytes_Has(bytes, 6, 4)) return 0;
      *width = Bytes_U16LE(bytes, 6);
      *height = Bytes_U16LE(bytes, 8);
      break;
    case RasterFormat_Bmp:
      if (!Bytes_MatchLit(bytes, 0, "BM") || !RasterBmpDeclaredSize(bytes, width, height)) return 0;
      break;
    case RasterFormat_Tga: {
      // No magic: only a header of a kind TGA has (a file merely named so is read too).
      u32 colour_map_type = Bytes_U8(bytes, 1), image_type = Bytes_U8(bytes, 2);
      b32 known_type = (image_type >= 1 && image_type <= 3) || (image_type >= 9 && image_type <= 11);
      if (!Bytes_Has(bytes, 0, 18) || colour_map_type > 1 || !known_type) return 0;
      *width = Bytes_U16LE(bytes, 12);
      *height = Bytes_U16LE(bytes, 14);
      break;
    }
    case RasterFormat_Psd:
      if (!Bytes_MatchLit(bytes, 0, "8BPS") || !Bytes_Has(bytes, 14, 8)) return 0;
      *height = Bytes_U32BE(bytes, 14);
      *width = Bytes_U32BE(bytes, 18);
      break;
    case RasterFormat_WebP:
      // An animation's canvas; a still picture is its one VP8 or VP8L frame, whose 14-bit sides
      // stay inside the limits whatever canvas the extended header declares.
      if (!Bytes_MatchLit(bytes, 0, "RIFF") || !Bytes_MatchLit(bytes, 8, "WEBPVP8X") || !Bytes_Has(bytes, 20, 10) ||
          !(Bytes_U8(bytes, 20) & 0x02))
        return 0;
      *width = 1 + (Bytes_U32LE(bytes, 24) & 0xFFFFFF);
      *height = 1 + (Bytes_U32LE(bytes, 26) >> 8);
      break;
    case RasterFormat_Tiff:
      if (!RasterTiffDeclaredSize(bytes, width, height)) return 0;
      break;
    case RasterFormat_Qoi:
      if (!Bytes_MatchLit(bytes, 0, "qoif") || !Bytes_Has(bytes, 4, 8)) return 0;
      *width = Bytes_U32BE(bytes, 4);
      *height = Bytes_U32BE(bytes, 8);
      break;
    case RasterFormat_Pcx: {
      if (Bytes_U8(bytes, 0) != 0x0A || !Bytes_Has(bytes, 4, 8)) return 0;
      u32 x_min = Bytes_U16LE(bytes, 4), y_min = Bytes_U16LE(bytes, 6);
      u32 x_max = Bytes_U16LE(bytes, 8), y_max = Bytes_U16LE(bytes, 10);
      if (x_max < x_min || y_max < y_min) return 0;
      *width = (u64)x_max - x_min + 1;
      *height = (u64)y_max - y_min + 1;
      break;
    }
    case RasterFormat_Dds:
      if (!Bytes_MatchLit(bytes, 0, "DDS ") || !Bytes_Has(bytes, 12, 8)) return 0;
      *height = Bytes_U32LE(bytes, 12);
      *width = Bytes_U32LE(bytes, 16);
      break;
    case RasterFormat_Sgi:
      if (Bytes_U16BE(bytes, 0) != 474 || !Bytes_Has(bytes, 6, 4)) return 0;
      *width = Bytes_U16BE(bytes, 6);
      *height = Bytes_U16BE(bytes, 8);
      break;
    case RasterFormat_Xcf:
      if (!Bytes_MatchLit(bytes, 0, "gimp xcf ") || !Bytes_Has(bytes, 14, 8)) return 0;
      *width = Bytes_U32BE(bytes, 14);
      *height = Bytes_U32BE(bytes, 18);
      break;
    case RasterFormat_SunRaster:
      if (Bytes_U32BE(bytes, 0) != 0x59A66A95u || !Bytes_Has(bytes, 4, 8)) return 0;
      *width = Bytes_U32BE(bytes, 4);
      *height = Bytes_U32BE(bytes, 8);
      break;
    default:
      return 0;
  }
  if (*width && *height) return 1;
  *width = 0;
  *height = 0;
  return 0;
}
