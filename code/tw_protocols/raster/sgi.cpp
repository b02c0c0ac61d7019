// SGI images: verbatim or run-length channels of 1 or 2 bytes per sample, rows stored
// bottom-up, header fields big-endian.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/arena.h"
#include "tw_base/byte_reader.h"

namespace {

#define SGI_HEADER_SIZE 512

// Expands one run-length row into `row` (width samples of `sample_size` bytes). Counts are in
// samples, so a 2-byte image repeats and copies whole samples. 0 when the input ends before the
// row is full or a count is 0.
b32 SgiExpandRow(Str8 bytes, u64 pos, u8 *row, u64 width, u32 sample_size) {
  u64 filled = 0;
  while (filled < width) {
    if (!Bytes_Has(bytes, pos, sample_size)) return 0;
    // The count sits in the low byte of a 2-byte sample.
    u32 count_byte = bytes.str[pos + sample_size - 1];
    pos += sample_size;
    u64 n = count_byte & 0x7F;
    if (n == 0) return 0;
    u64 take = Min(n, width - filled);
    if (count_byte & 0x80) {
      if (!Bytes_Has(bytes, pos, take * sample_size)) return 0;
      memcpy(row + filled * sample_size, bytes.str + pos, take * sample_size);
      pos += n * sample_size;
    } else {
      if (!Bytes_Has(bytes, pos, sample_size)) return 0;
      for (u64 i = 0; i < take; i += 1) memcpy(row + (filled + i) * sample_size, bytes.str + pos, sample_size);
      pos += sample_size;
    }
    filled += take;
  }
  return 1;
}

}  // namespace

b32 SGI_Probe(Str8 bytes) {
  if (bytes.size < SGI_HEADER_SIZE) return 0;
  const u8 *h = bytes.str;
  u16 dimension = LoadU16BE(h + 4), z_size = LoadU16BE(h + 10);
  return LoadU16BE(h) == 474 && h[2] <= 1 && (h[3] == 1 || h[3] == 2) && dimension >= 1 && dimension <= 3 &&
         LoadU16BE(h + 6) != 0 && LoadU16BE(h + 8) != 0 && z_size >= 1 && z_size <= 4;
}

void SGI_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !SGI_Probe(bytes)) return;
  const u8 *h = bytes.str;
  b32 rle = h[2] == 1;
  u32 sample_size = h[3];
  u32 width = LoadU16BE(h + 6), height = LoadU16BE(h + 8), channels = LoadU16BE(h + 10);
  if (!Raster_DimensionsOk(width, height, 4)) return;
  u64 row_bytes = (u64)width * sample_size;
  if (rle) {
    if (bytes.size < SGI_HEADER_SIZE + (u64)channels * height * 8) return;
  } else {
    if (bytes.size < SGI_HEADER_SIZE + (u64)channels * height * row_bytes) return;
  }

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  for (u64 i = 3; i < size; i += 4) pixels[i] = 255;

  // Channel c lands in these RGBA bytes: grey fills red, green and blue; a second channel of a
  // two-channel image is alpha, as every other reader shows it.
  u32 targets[4][3] = {{0, 1, 2}, {1}, {2}, {3}};
  u32 target_count[4] = {1, 1, 1, 1};
  if (channels <= 2) target_count[0] = 3;
  if (channels == 2) targets[1][0] = 3;

  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *row = PushArrayNoZero(scratch.arena, u8, row_bytes);
  b32 ok = 1;
  for (u32 c = 0; c < channels && ok; c += 1) {
    for (u32 y = 0; y < height; y += 1) {
      const u8 *src = 0;
      if (rle) {
        u64 start = LoadU32BE(h + SGI_HEADER_SIZE + ((u64)c * height + y) * 4);
        if (start >= bytes.size || !SgiExpandRow(bytes, start, row, width, sample_size)) {
          ok = 0;
          break;
        }
        src = row;
      } else {
        src = h + SGI_HEADER_SIZE + ((u64)c * height + y) * row_bytes;
      }
      // A 2-byte sample is shown by its most significant byte.
      u8 *dst = pixels + (u64)(height - 1 - y) * width * 4;
      for (u32 k = 0; k < target_count[c]; k += 1) {
        u32 t = targets[c][k];
        for (u32 x = 0; x < width; x += 1) dst[(u64)x * 4 + t] = src[(u64)x * sample_size];
      }
    }
  }
  ScratchEnd(scratch);
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  Raster_SetStillImage(out, pixels, size, width, height, (u8)channels, RasterFormat_Sgi);
}
