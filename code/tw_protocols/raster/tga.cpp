// Truevision TGA: true-colour and grey images without a colour map, raw or run-length encoded,
// either origin; what a refused file uses that is left out; and the uncompressed 32-bit writer.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/byte_reader.h"
#include "tw_base/fmt.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/rgba_pixels.h"

namespace {

// One stored pixel value as RGBA; the depth alone decides the layout.
inline u32 TgaPixel(const u8 *p, u32 bytes_per_pixel) {
  switch (bytes_per_pixel) {
    case 1: return Rgba_Pack(p[0], p[0], p[0], 255);
    case 3: return Rgba_Pack(p[2], p[1], p[0], 255);
    default: return Rgba_Pack(p[2], p[1], p[0], p[3]);
  }
}

// Converts `count` stored values to RGBA.
void TgaConvert(const u8 *src, u32 bytes_per_pixel, u32 *dst, u64 count) {
  switch (bytes_per_pixel) {
    case 1: Rgba_FromGrey((u8 *)dst, src, count); break;
    case 3: Rgba_FromBgr((u8 *)dst, src, count); break;
    default: Rgba_FromBgra((u8 *)dst, src, count, 0); break;
  }
}

// Pixels in file order: pixel i goes to column i mod width of row i / width, counted from the
// top or the bottom.
struct TgaTarget {
  u8 *pixels;
  u32 width;
  u32 height;
  b32 top_down;
};

inline u32 *TgaSpan(const TgaTarget *t, u64 i) {
  u64 row = i / t->width;
  if (!t->top_down) row = t->height - 1 - row;
  return (u32 *)(t->pixels + (row * t->width + i % t->width) * 4);
}

// Run-length packets; 1 when every pixel was written.
b32 TgaDecodeRle(const TgaTarget *t, ByteReader *r, u32 bytes_per_pixel) {
  u64 total = (u64)t->width * t->height;
  u64 i = 0;
  while (i < total && ByteReader_Remaining(r) > 0) {
    u32 header = ByteReader_U8(r);
    u64 count = Min((u64)(header & 0x7F) + 1, total - i);
    if (header & 0x80) {
      const u8 *value = ByteReader_Take(r, bytes_per_pixel);
      if (!value) return 0;
      u32 rgba = TgaPixel(value, bytes_per_pixel);
      while (count > 0) {
        u64 span = Min(count, t->width - i % t->width);
        u32 *dst = TgaSpan(t, i);
        for (u64 k = 0; k < span; k += 1) dst[k] = rgba;
        i += span;
        count -= span;
      }
    } else {
      while (count > 0) {
        u64 span = Min(count, t->width - i % t->width);
        const u8 *src = ByteReader_Take(r, span * bytes_per_pixel);
        if (!src) return 0;
        TgaConvert(src, bytes_per_pixel, TgaSpan(t, i), span);
        i += span;
        count -= span;
      }
    }
  }
  return i == total;
}

}  // namespace

void TGA_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < 18 || Raster_SniffFormat(bytes) != RasterFormat_Tga) return;
  u32 id_length = bytes.str[0];
  u32 colour_map_type = bytes.str[1];
  u32 image_type = bytes.str[2];
  u32 width = Bytes_U16LE(bytes, 12);
  u32 height = Bytes_U16LE(bytes, 14);
  u32 depth = bytes.str[16];
  u32 descriptor = bytes.str[17];
  if (colour_map_type != 0 || width == 0 || height == 0) return;
  if (image_type != 2 && image_type != 3 && image_type != 10 && image_type != 11) return;
  if (depth != 8 && depth != 24 && depth != 32) return;

  // The data must be able to cover the image before the pixels are pushed: raw rows take
  // width x depth bytes each, and an RLE packet of one header byte and one pixel covers at most
  // 128 pixels. Sides are 16-bit, so nothing here overflows.
  u64 data_start = 18 + (u64)id_length;
  if (data_start >= bytes.size) return;
  u32 bytes_per_pixel = depth / 8;
  u64 total = (u64)width * height;
  u64 least = image_type >= 10 ? (total + 127) / 128 * (1 + bytes_per_pixel) : total * bytes_per_pixel;
  if (least > bytes.size - data_start) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;

  b32 ok = 1;
  {
    TgaTarget t = {pixels, width, height, (descriptor & 0x20) != 0};
    ByteReader r = ByteReader_Make(bytes);
    ByteReader_Seek(&r, data_start);
    if (image_type >= 10) {
      ok = TgaDecodeRle(&t, &r, bytes_per_pixel);
    } else {
      u64 row_bytes = (u64)width * bytes_per_pixel;
      ok = ByteReader_CanRead(&r, row_bytes * height);
      for (u32 y = 0; ok && y < height; y += 1) {
        TgaConvert(ByteReader_Take(&r, row_bytes), bytes_per_pixel, TgaSpan(&t, (u64)y * width), width);
      }
    }
  }
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }

  Raster_SetStillImage(out, pixels, size, width, height, (u8)(depth / 8), RasterFormat_Tga);
}

Str8 TGA_RefusalReason(Arena *arena, Str8 bytes) {
  if (!arena || !bytes.str || bytes.size < 18) return Str8{};
  u32 colour_map_type = bytes.str[1];
  u32 image_type = bytes.str[2];
  u32 depth = bytes.str[16];
  b32 colour_mapped = image_type == 1 || image_type == 9;
  b32 read_kind = image_type == 2 || image_type == 3 || image_type == 10 || image_type == 11;
  // Other header bytes are not a TGA this reader could name.
  if (colour_map_type > 1 || !(colour_mapped || read_kind)) return Str8{};
  if (colour_mapped || colour_map_type == 1) return Str8Lit("colour-mapped TGA is not supported");
  if (depth != 8 && depth != 24 && depth != 32) return PushStr8F(arena, "%u-bit TGA is not supported", depth);
  return Str8{};
}

void TGA_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  // The header holds 16-bit sides.
  if (source->width > U16Max || source->height > U16Max) return;
  u64 pixel_count = (u64)source->width * source->height;
  if (source->size < pixel_count * 4) return;
  u64 size = 18 + pixel_count * 4;
  u8 *data = PushArray(arena, u8, size);
  data[2] = 2;
  data[12] = (u8)source->width;
  data[13] = (u8)(source->width >> 8);
  data[14] = (u8)source->height;
  data[15] = (u8)(source->height >> 8);
  data[16] = 32;
  data[17] = 0x28;  // 8 alpha bits, first row at the top
  // Swapping red and blue is its own inverse, so the BGRA reader also writes BGRA.
  Rgba_FromBgra(data + 18, source->pixels, pixel_count, 0);
  out->data = data;
  out->size = size;
  out->format = RasterFormat_Tga;
}
