// Photoshop documents: the merged RGB image stored after the layer sections (8 or 16 bits per
// channel, raw or PackBits), and a writer of plain 3-channel raw documents. Layers are skipped.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_sniff.h"

#define PSD_HEADER_SIZE 26

namespace {

// Decodes one PackBits plane of `plane_bytes` bytes from *pos, writing every sample's high byte
// (each `sample_bytes`-th byte) to output channel `channel` of the RGBA pixels. 0 when the data
// ends early or a run passes the plane's end.
b32 PsdUnpackPlane(Str8 bytes, u64 *pos, u64 plane_bytes, u32 sample_bytes, u8 *pixels, u32 channel) {
  u64 at = *pos;
  u64 done = 0;
  while (done < plane_bytes) {
    if (at >= bytes.size) return 0;
    u8 header = bytes.str[at++];
    if (header == 128) continue;
    if (header > 128) {
      u64 count = 257 - (u64)header;
      if (count > plane_bytes - done || at >= bytes.size) return 0;
      u8 value = bytes.str[at++];
      for (u64 i = 0; i < count; i += 1, done += 1) {
        if (done % sample_bytes == 0) pixels[(done / sample_bytes) * 4 + channel] = value;
      }
    } else {
      u64 count = (u64)header + 1;
      if (count > plane_bytes - done || !Bytes_Has(bytes, at, count)) return 0;
      for (u64 i = 0; i < count; i += 1, done += 1) {
        if (done % sample_bytes == 0) pixels[(done / sample_bytes) * 4 + channel] = bytes.str[at + i];
      }
      at += count;
    }
  }
  *pos = at;
  return 1;
}

}  // namespace

void PSD_UnmatteWhite(u8 *pixels, u64 pixel_count) {
  for (u64 i = 0; i < pixel_count; i += 1) {
    u8 *p = pixels + i * 4;
    u8 a = p[3];
    if (a == 0 || a == 255) continue;
    f32 f = 1.0f / ((f32)a / 255.0f);
    for (u32 c = 0; c < 3; c += 1) {
      f32 v = (f32)p[c] * f + (1.0f - f) * 255.0f;
      // Colours darker than a white matte allows come out below 0.
      i32 t = (i32)v;
      p[c] = (u8)(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
  }
}

void PSD_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || !bytes.str || bytes.size < PSD_HEADER_SIZE) return;
  if (Raster_SniffFormat(bytes) != RasterFormat_Psd || !Bytes_MatchLit(bytes, 0, "8BPS")) return;
  u16 version = Bytes_U16BE(bytes, 4);
  u32 channels = Bytes_U16BE(bytes, 12);
  u32 height = Bytes_U32BE(bytes, 14);
  u32 width = Bytes_U32BE(bytes, 18);
  u32 depth = Bytes_U16BE(bytes, 22);
  u32 mode = Bytes_U16BE(bytes, 24);
  if (version != 1 || channels < 1 || channels > 16 || width == 0 || height == 0) return;
  if ((depth != 8 && depth != 16) || mode != 3 || !Raster_DimensionsOk(width, height, 4)) return;

  // Colour mode data, image resources, layer and mask information: each a u32 length and data.
  u64 pos = PSD_HEADER_SIZE;
  for (u32 section = 0; section < 3; section += 1) {
    if (!Bytes_Has(bytes, pos, 4)) continue;
    u64 end = pos + 4 + (u64)Bytes_U32BE(bytes, pos);
    if (end > bytes.size) return;
    pos = end;
  }
  u32 compression = 0;
  if (Bytes_Has(bytes, pos, 2)) {
    compression = Bytes_U16BE(bytes, pos);
    pos += 2;
  }
  if (compression > 1) return;

  // The data is checked before the image is pushed. Raw planes cut short are read as zeros, but
  // only a document holding a byte per pixel is read at all; PackBits takes at least 2 bytes
  // per 128 of a plane, after a row-count table of 2 bytes per row of every channel.
  u64 pixel_count = (u64)width * height;
  u32 sample_bytes = depth / 8;
  u32 read_channels = channels < 4 ? channels : 4;
  u64 data_bytes = bytes.size - Min(pos, bytes.size);
  u64 plane_bytes = pixel_count * sample_bytes;
  u64 least = compression == 0 ? (sample_bytes == 1 ? read_channels * plane_bytes : pixel_count)
                               : (u64)channels * height * 2 + read_channels * 2 * ((plane_bytes + 127) / 128);
  if (data_bytes < least) return;

  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  // Channels the file lacks: colour 0, alpha opaque.
  for (u32 c = read_channels; c < 4; c += 1) {
    u8 fill = c == 3 ? 255 : 0;
    for (u64 i = 0; i < pixel_count; i += 1) pixels[i * 4 + c] = fill;
  }
  b32 ok = 1;
  if (compression == 0) {
    for (u32 c = 0; c < read_channels && ok; c += 1) {
      u64 plane = pos + (u64)c * pixel_count * sample_bytes;
      if (sample_bytes == 1) {
        if (!Bytes_Has(bytes, plane, pixel_count)) {
          ok = 0;
          break;
        }
        for (u64 i = 0; i < pixel_count; i += 1) pixels[i * 4 + c] = bytes.str[plane + i];
      } else {
        // A 16-bit plane cut short reads as 0 where data is missing.
        for (u64 i = 0; i < pixel_count; i += 1) pixels[i * 4 + c] = Bytes_U8(bytes, plane + i * 2);
      }
    }
  } else {
    u64 table = (u64)channels * height * 2;
    if (!Bytes_Has(bytes, pos, table)) {
      ok = 0;
    } else {
      pos += table;
      // The row counts are not needed: each plane is one PackBits stream, 2 bytes a sample at
      // 16 bits (the high byte kept).
      for (u32 c = 0; c < read_channels && ok; c += 1) {
        ok = PsdUnpackPlane(bytes, &pos, pixel_count * sample_bytes, sample_bytes, pixels, c);
      }
    }
  }
  if (!ok) {
    MemoryZeroStruct(out);
    return;
  }
  if (channels >= 4) PSD_UnmatteWhite(pixels, pixel_count);
  Raster_SetStillImage(out, pixels, size, width, height, channels < 4 ? 3 : 4, RasterFormat_Psd);
}

RasterEncoded PSD_Encode(Arena *arena, const RasterImage *source) {
  RasterEncoded result = {};
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return result;
  u64 pixel_count = 0, planes = 0, size = 0;
  if (MulU64Overflow(source->width, source->height, &pixel_count) || MulU64Overflow(pixel_count, 3, &planes) ||
      AddU64Overflow(planes, 40, &size)) {
    return result;
  }
  if (source->size / 4 < pixel_count) return result;
  if (Raster_PixelLimits.max_bytes && size > Raster_PixelLimits.max_bytes) return result;
  u8 *data = PushArray(arena, u8, size);
  u32 w = source->width, h = source->height;
  u8 header[26] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                   (u8)(h >> 24), (u8)(h >> 16), (u8)(h >> 8), (u8)h,
                   (u8)(w >> 24), (u8)(w >> 16), (u8)(w >> 8), (u8)w, 0, 8, 0, 3};
  MemoryCopy(data, header, sizeof(header));
  // Section lengths and the compression (raw) at +26..+39 stay 0.
  for (u32 c = 0; c < 3; c += 1) {
    u8 *plane = data + 40 + c * pixel_count;
    for (u64 i = 0; i < pixel_count; i += 1) plane[i] = source->pixels[i * 4 + c];
  }
  result.data = data;
  result.size = size;
  result.format = RasterFormat_Psd;
  return result;
}
