// ZSoft PCX images: palette images of 1, 2, 4 or 8 bits in one plane and 8-bit RGB or RGBA
// planes, raw or run-length encoded. Header fields are little-endian.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/arena.h"
#include "tw_base/byte_reader.h"

namespace {

#define PCX_HEADER_SIZE 128
#define PCX_VGA_PALETTE_SIZE 768

}  // namespace

b32 PCX_Probe(Str8 bytes) {
  if (bytes.size < PCX_HEADER_SIZE) return 0;
  const u8 *h = bytes.str;
  u8 bits = h[3];
  if (h[0] != 0x0A || h[1] > 5 || h[2] > 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return 0;
  u32 x_min = LoadU16LE(h + 4), y_min = LoadU16LE(h + 6), x_max = LoadU16LE(h + 8), y_max = LoadU16LE(h + 10);
  if (x_max < x_min || y_max < y_min) return 0;
  u64 width = (u64)x_max - x_min + 1, height = (u64)y_max - y_min + 1;
  if (width > 65535 || height > 65535) return 0;
  u8 planes = h[65];
  u64 bytes_per_line = LoadU16LE(h + 66);
  if (planes < 1 || planes > 4) return 0;
  return bytes_per_line != 0 && bytes_per_line >= (bits * width + 7) / 8;
}

void PCX_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !PCX_Probe(bytes)) return;
  const u8 *h = bytes.str;
  u32 bits = h[3];
  b32 rle = h[2] == 1;
  u32 width = (u32)LoadU16LE(h + 8) - LoadU16LE(h + 4) + 1;
  u32 height = (u32)LoadU16LE(h + 10) - LoadU16LE(h + 6) + 1;
  u32 planes = h[65];
  u64 bytes_per_line = LoadU16LE(h + 66);
  // Only one plane of any depth, or three or four planes of 8 bits, are pictures this reads.
  if (!(planes == 1 || (bits == 8 && planes >= 3))) return;
  if (!Raster_DimensionsOk(width, height, 4)) return;

  const u8 *palette = h + 16;
  u32 palette_count = 16;
  u64 data_end = bytes.size;
  if (bits == 8 && planes == 1) {
    if (bytes.size < PCX_HEADER_SIZE + 1 + PCX_VGA_PALETTE_SIZE) return;
    if (h[bytes.size - PCX_VGA_PALETTE_SIZE - 1] != 0x0C) return;
    palette = h + bytes.size - PCX_VGA_PALETTE_SIZE;
    palette_count = 256;
    data_end = bytes.size - PCX_VGA_PALETTE_SIZE - 1;
  }
  // A 1-bit image whose first two header entries are equal would show one flat colour; such
  // files (Pillow writes its zeroed) mean black for 0 and white for 1.
  static const u8 black_white[6] = {0, 0, 0, 255, 255, 255};
  if (bits == 1 && planes == 1 && memcmp(palette, palette + 3, 3) == 0) palette = black_white;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 line_size = planes * bytes_per_line;
  u8 *line = PushArrayNoZero(scratch.arena, u8, line_size);

  b32 ok = 1;
  u64 pos = PCX_HEADER_SIZE;
  for (u32 y = 0; y < height && ok; y += 1) {
    // Each scanline is decoded on its own: a run passing its end is cut there.
    u64 filled = 0;
    while (filled < line_size) {
      if (pos >= data_end) {
        ok = 0;
        break;
      }
      u8 b = h[pos++];
      if (rle && (b & 0xC0) == 0xC0) {
        u64 count = b & 0x3F;
        if (count == 0 || pos >= data_end) {
          ok = 0;
          break;
        }
        u8 value = h[pos++];
        count = Min(count, line_size - filled);
        memset(line + filled, value, count);
        filled += count;
      } else {
        line[filled++] = b;
      }
    }
    if (!ok) break;

    u8 *dst = pixels + (u64)y * width * 4;
    if (planes == 1) {
      u32 mask = (1u << bits) - 1;
      for (u32 x = 0; x < width; x += 1) {
        u64 bit = (u64)x * bits;
        u32 index = (line[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
        if (index >= palette_count) index = 0;
        const u8 *entry = palette + index * 3;
        dst[x * 4 + 0] = entry[0];
        dst[x * 4 + 1] = entry[1];
        dst[x * 4 + 2] = entry[2];
        dst[x * 4 + 3] = 255;
      }
    } else {
      for (u32 x = 0; x < width; x += 1) {
        dst[x * 4 + 0] = line[x];
        dst[x * 4 + 1] = line[bytes_per_line + x];
        dst[x * 4 + 2] = line[2 * bytes_per_line + x];
        dst[x * 4 + 3] = planes == 4 ? line[3 * bytes_per_line + x] : 255;
      }
    }
  }
  ScratchEnd(scratch);
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  // One plane indexes a palette's colours; a fourth plane is alpha.
  Raster_SetStillImage(out, pixels, size, width, height, Raster_SourceChannels(1, planes == 4), RasterFormat_Pcx);
}
