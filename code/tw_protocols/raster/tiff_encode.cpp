// The TIFF encoder: an RGBA8 image as a little-endian TIFF of one strip, uncompressed or as a
// zlib stream (Deflate, compression 8).
#include <zlib.h>

#include "tw_protocols/raster/raster_formats.h"

namespace {

// Header, eleven entries, the next-directory offset and the four BitsPerSample values.
const u64 tiff_encode_data_offset = 154;

void TiffPut16(u8 *p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
void TiffPut32(u8 *p, u32 v) {
  for (u32 i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}

// One 12-byte entry: a LONG or SHORT value held in its field.
u8 *TiffPutEntry(u8 *p, u32 tag, u32 type, u32 count, u32 value) {
  TiffPut16(p, tag);
  TiffPut16(p + 2, type);
  TiffPut32(p + 4, count);
  TiffPut32(p + 8, 0);
  if (type == 3 && count == 1) {
    TiffPut16(p + 8, value);
  } else {
    TiffPut32(p + 8, value);
  }
  return p + 12;
}

}  // namespace

void TIFF_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width <= 0 || (i32)source->height <= 0) return;
  u64 pixel_bytes = 0;
  if (MulU64Overflow((u64)source->width * source->height, 4, &pixel_bytes) || pixel_bytes > source->size ||
      pixel_bytes > 0xFFFFFFFFull) {
    return;
  }
  b32 deflate = options && options->compression == 1;
  const u8 *data = source->pixels;
  u64 data_size = pixel_bytes;
  if (deflate) {
    uLongf bound = compressBound((uLong)pixel_bytes);
    u8 *packed = (u8 *)ArenaPush(arena, bound, 8, 0);
    if (!packed) return;
    if (compress2(packed, &bound, source->pixels, (uLong)pixel_bytes, 6) != Z_OK || bound == 0) return;
    data = packed;
    data_size = bound;
  }
  if (data_size + tiff_encode_data_offset > 0xFFFFFFFFull) return;
  u64 total = data_size + tiff_encode_data_offset;
  u8 *file = (u8 *)ArenaPush(arena, total, 8, 0);
  if (!file) return;
  file[0] = 'I', file[1] = 'I';
  TiffPut16(file + 2, 42);
  TiffPut32(file + 4, 8);
  TiffPut16(file + 8, 11);
  u8 *p = file + 10;
  p = TiffPutEntry(p, 256, 4, 1, source->width);
  p = TiffPutEntry(p, 257, 4, 1, source->height);
  p = TiffPutEntry(p, 258, 3, 4, 146);
  p = TiffPutEntry(p, 259, 3, 1, deflate ? 8 : 1);
  p = TiffPutEntry(p, 262, 3, 1, 2);
  p = TiffPutEntry(p, 273, 4, 1, (u32)tiff_encode_data_offset);
  p = TiffPutEntry(p, 277, 3, 1, 4);
  p = TiffPutEntry(p, 278, 4, 1, source->height);
  p = TiffPutEntry(p, 279, 4, 1, (u32)data_size);
  p = TiffPutEntry(p, 284, 3, 1, 1);
  // ExtraSamples 2: the fourth sample is unassociated alpha, so other readers keep it as alpha
  // instead of dropping it as an unspecified sample.
  p = TiffPutEntry(p, 338, 3, 1, 2);
  TiffPut32(p, 0);
  for (u32 i = 0; i < 4; i++) TiffPut16(file + 146 + 2 * i, 8);
  memcpy(file + tiff_encode_data_offset, data, data_size);
  out->data = file;
  out->size = total;
  out->format = RasterFormat_Tiff;
}
