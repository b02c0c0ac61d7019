// The clipboard's pure parts: the image format names and the bitmap converters between RGBA8
// pixels, packed DIBs and BMP files.
#include "tw_os/os_clipboard.h"

static u32 Clipboard_ReadU32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static u16 Clipboard_ReadU16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
static void Clipboard_WriteU32(u8 *p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}
static void Clipboard_WriteU16(u8 *p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}

Str8 Clipboard_FormatForMime(Str8 mime) {
  static const Str8 formats[] = {Str8Lit("image/png"), Str8Lit("image/jpeg"), Str8Lit("image/gif"),
                                 Str8Lit("image/webp"), Str8Lit("image/bmp")};
  for (u32 i = 0; i < ArrayCount(formats); i += 1) {
    if (Str8Match(mime, formats[i], StringMatchFlag_CaseInsensitive)) return formats[i];
  }
  return Str8Zero();
}

Str8 OS_W32_BmpFromDib(Arena *arena, Str8 dib) {
  if (dib.size < 40 || dib.size > 0xFFFFFFFFull - 14) return Str8Zero();
  u64 header_size = Clipboard_ReadU32(dib.str);
  u16 planes = Clipboard_ReadU16(dib.str + 12);
  u16 bit_count = Clipboard_ReadU16(dib.str + 14);
  u32 compression = Clipboard_ReadU32(dib.str + 16);
  u64 colours_used = Clipboard_ReadU32(dib.str + 32);
  if (header_size < 40 || header_size > dib.size || planes == 0 || bit_count == 0) return Str8Zero();
  u64 table_offset = header_size;
  if (header_size == 40 && compression == 3) table_offset += 12;  // the three bit masks
  u64 colours = colours_used;
  if (colours == 0 && bit_count <= 8) colours = 1ull << bit_count;
  u64 pixel_offset = table_offset + colours * 4;  // at most 2^32 * 4 + 2^32: no overflow
  // A colour table running past the memory would send readers of the file past its end.
  if (pixel_offset > dib.size) return Str8Zero();
  u64 file_size = dib.size + 14;
  u8 *out = PushArrayNoZero(arena, u8, file_size);
  out[0] = 'B';
  out[1] = 'M';
  Clipboard_WriteU32(out + 2, (u32)file_size);
  Clipboard_WriteU32(out + 6, 0);
  Clipboard_WriteU32(out + 10, (u32)(pixel_offset + 14));
  MemoryCopy(out + 14, dib.str, dib.size);
  return Str8{out, file_size};
}

Str8 OS_W32_DibFromRgba(Arena *arena, i32 width, i32 height, Str8 pixels) {
  if (width < 1 || height < 1) return Str8Zero();
  u64 row_bytes = (u64)width * 4;
  u64 image_bytes = row_bytes * (u64)height;  // below 2^33 * 2^31: no overflow
  // The header's size fields are 32-bit, and a BMP file around it adds 54 bytes.
  if (pixels.size < image_bytes || image_bytes > 0xFFFFFFFFull - 54) return Str8Zero();
  u8 *out = PushArray(arena, u8, 40 + image_bytes);
  Clipboard_WriteU32(out + 0, 40);
  Clipboard_WriteU32(out + 4, (u32)width);
  Clipboard_WriteU32(out + 8, (u32)height);  // positive: rows bottom-up
  Clipboard_WriteU16(out + 12, 1);
  Clipboard_WriteU16(out + 14, 32);
  Clipboard_WriteU32(out + 20, (u32)image_bytes);
  for (i32 y = 0; y < height; y += 1) {
    const u8 *src = pixels.str + (u64)(height - 1 - y) * row_bytes;
    u8 *dst = out + 40 + (u64)y * row_bytes;
    for (i32 x = 0; x < width; x += 1) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
      src += 4;
      dst += 4;
    }
  }
  return Str8{out, 40 + image_bytes};
}
