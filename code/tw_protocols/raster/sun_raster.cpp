// Sun raster files: 1-, 8-, 24- and 32-bit pixels, optionally byte-encoded, with an optional
// planar RGB colour map; header fields big-endian, rows padded to an even byte count.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/arena.h"
#include "tw_base/byte_reader.h"

namespace {

#define SUN_HEADER_SIZE 32
#define SUN_MAGIC 0x59A66A95u
#define SUN_TYPE_BYTE_ENCODED 2
#define SUN_TYPE_RGB 3

// Expands the byte encoding into dst until it holds `size` bytes (a run passing the end is
// cut). 0 when the input runs out first.
b32 SunExpand(const u8 *src, u64 src_size, u8 *dst, u64 size) {
  u64 pos = 0, filled = 0;
  while (filled < size) {
    if (pos >= src_size) return 0;
    u8 b = src[pos++];
    if (b != 0x80) {
      dst[filled++] = b;
      continue;
    }
    if (pos >= src_size) return 0;
    u8 n = src[pos++];
    if (n == 0) {
      dst[filled++] = 0x80;
      continue;
    }
    if (pos >= src_size) return 0;
    u8 value = src[pos++];
    u64 count = Min((u64)n + 1, size - filled);
    memset(dst + filled, value, count);
    filled += count;
  }
  return 1;
}

}  // namespace

void SunRaster_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < SUN_HEADER_SIZE || Bytes_U32BE(bytes, 0) != SUN_MAGIC) return;
  u32 width = Bytes_U32BE(bytes, 4), height = Bytes_U32BE(bytes, 8), depth = Bytes_U32BE(bytes, 12);
  u32 type = Bytes_U32BE(bytes, 20), map_type = Bytes_U32BE(bytes, 24), map_length = Bytes_U32BE(bytes, 28);
  if (width < 1 || width > 65535 || height < 1 || height > 65535) return;
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return;
  if (type > SUN_TYPE_RGB) return;
  if (map_type == 0 ? map_length != 0 : (map_type != 1 || map_length == 0 || map_length % 3 != 0)) return;
  if (!Bytes_Has(bytes, SUN_HEADER_SIZE, map_length)) return;
  // The limits come before any buffer whose size the file gives.
  if (!Raster_DimensionsOk(width, height, 4)) return;
  u64 stride = (((u64)depth * width + 15) / 8) & ~(u64)1;
  u64 data_pos = SUN_HEADER_SIZE + (u64)map_length;
  u64 data_size = stride * height;
  if (type == SUN_TYPE_BYTE_ENCODED) {
    if (bytes.size <= data_pos) return;
  } else if (!Bytes_Has(bytes, data_pos, data_size)) {
    return;
  }

  // Palette: the map's first 256 entries, else white and black for 1 bit and a grey ramp for 8.
  u8 palette[256][3];
  u32 palette_count = 0;
  if (map_length) {
    u64 n = map_length / 3;
    const u8 *map = bytes.str + SUN_HEADER_SIZE;
    palette_count = (u32)Min(n, (u64)256);
    for (u32 i = 0; i < palette_count; i += 1) {
      palette[i][0] = map[i];
      palette[i][1] = map[n + i];
      palette[i][2] = map[2 * n + i];
    }
  } else if (depth == 1) {
    palette_count = 2;
    memset(palette[0], 255, 3);
    memset(palette[1], 0, 3);
  } else {
    palette_count = 256;
    for (u32 i = 0; i < 256; i += 1) memset(palette[i], (int)i, 3);
  }

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  const u8 *data = bytes.str + data_pos;
  if (type == SUN_TYPE_BYTE_ENCODED) {
    u8 *expanded = PushArrayNoZero(scratch.arena, u8, data_size);
    if (!SunExpand(data, bytes.size - data_pos, expanded, data_size)) {
      ScratchEnd(scratch);
      ArenaPopTo(arena, arena_pos);
      return;
    }
    data = expanded;
  }

  b32 rgb_order = type == SUN_TYPE_RGB;
  for (u32 y = 0; y < height; y += 1) {
    const u8 *row = data + (u64)y * stride;
    u8 *dst = pixels + (u64)y * width * 4;
    for (u32 x = 0; x < width; x += 1, dst += 4) {
      if (depth <= 8) {
        u32 index = depth == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
        if (index >= palette_count) index = palette_count - 1;
        dst[0] = palette[index][0];
        dst[1] = palette[index][1];
        dst[2] = palette[index][2];
      } else {
        // 32-bit pixels lead with a pad byte.
        const u8 *p = depth == 24 ? row + (u64)x * 3 : row + (u64)x * 4 + 1;
        dst[0] = rgb_order ? p[0] : p[2];
        dst[1] = p[1];
        dst[2] = rgb_order ? p[2] : p[0];
      }
      dst[3] = 255;
    }
  }
  ScratchEnd(scratch);
  // Without a colour map 1 and 8 bits are grey; 32 bits pad, never alpha.
  b32 colour = depth > 8 || map_length != 0;
  Raster_SetStillImage(out, pixels, size, width, height, Raster_SourceChannels(colour, 0), RasterFormat_SunRaster);
}
