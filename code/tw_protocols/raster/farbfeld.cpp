// farbfeld: 16-bit RGBA with big-endian header fields; the decoder also takes files written
// little-endian throughout, recognised by their exact size. And the farbfeld writer.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/byte_reader.h"

#define FARBFELD_HEADER_SIZE 16

namespace {

inline u32 ByteSwapU32(u32 v) { return __builtin_bswap32(v); }

// 1 with *out = width x height x 8 + 16 when nothing overflows.
b32 FarbfeldFileSize(u64 width, u64 height, u64 *out) {
  u64 pixels = 0, bytes = 0;
  if (MulU64Overflow(width, height, &pixels) || MulU64Overflow(pixels, 8, &bytes)) return 0;
  return !AddU64Overflow(bytes, FARBFELD_HEADER_SIZE, out);
}

}  // namespace

b32 Farbfeld_Probe(Str8 bytes) {
  return bytes.size >= FARBFELD_HEADER_SIZE && Bytes_MatchLit(bytes, 0, "farbfeld");
}

void Farbfeld_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !Farbfeld_Probe(bytes)) return;
  u32 width_be = Bytes_U32BE(bytes, 8);
  u32 height_be = Bytes_U32BE(bytes, 12);
  u32 width_le = ByteSwapU32(width_be);
  u32 height_le = ByteSwapU32(height_be);

  u32 width = width_be;
  u32 height = height_be;
  u64 file_size = 0;
  b32 big_exact = FarbfeldFileSize(width_be, height_be, &file_size) && file_size == bytes.size;
  b32 little_endian = !big_exact && FarbfeldFileSize(width_le, height_le, &file_size) && file_size == bytes.size;
  if (little_endian) {
    width = width_le;
    height = height_le;
  } else if (!big_exact) {
    // Trailing bytes are ignored.
    if (!FarbfeldFileSize(width_be, height_be, &file_size) || file_size > bytes.size) return;
  }
  if (width == 0 || height == 0 || !Raster_DimensionsOk(width, height, 4)) return;

  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  ByteReader r = ByteReader_Make(bytes);
  ByteReader_Seek(&r, FARBFELD_HEADER_SIZE);
  u64 sample_count = (u64)width * height * 4;
  const u8 *samples = ByteReader_Take(&r, sample_count * 2);
  Assert(samples != 0);  // the size was checked against the header above
  // Each 16-bit sample keeps its high byte.
  const u8 *high = samples + (little_endian ? 1 : 0);
  for (u64 i = 0; i < sample_count; i += 1) {
    pixels[i] = high[i * 2];
  }

  Raster_SetStillImage(out, pixels, size, width, height, 4, RasterFormat_Farbfeld);
}

void Farbfeld_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source,
                     const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  u64 size = 0;
  if (!FarbfeldFileSize(source->width, source->height, &size)) return;
  if (Raster_PixelLimits.max_bytes && size > Raster_PixelLimits.max_bytes) return;
  u64 sample_count = (u64)source->width * source->height * 4;
  if (source->size < sample_count) return;
  u8 *data = PushArrayNoZero(arena, u8, size);
  memcpy(data, "farbfeld", 8);
  u32 w = source->width, h = source->height;
  u8 header_fields[8] = {(u8)(w >> 24), (u8)(w >> 16), (u8)(w >> 8), (u8)w,
                         (u8)(h >> 24), (u8)(h >> 16), (u8)(h >> 8), (u8)h};
  memcpy(data + 8, header_fields, 8);
  u8 *dst = data + FARBFELD_HEADER_SIZE;
  // c becomes the 16-bit value c x 257: the byte twice.
  for (u64 i = 0; i < sample_count; i += 1) {
    dst[i * 2] = source->pixels[i];
    dst[i * 2 + 1] = source->pixels[i];
  }
  out->data = data;
  out->size = size;
  out->format = RasterFormat_Farbfeld;
}
