// Icons and cursors: the directory, the choice of the largest image, bitmap images with their
// AND masks, PNG images through the PNG decoder, and the PNG-only icon writer. Fields are
// little-endian.
#include "tw_protocols/raster/ico.h"

#include "tw_base/arena.h"
#include "tw_base/byte_reader.h"

namespace {

#define ICO_HEADER_SIZE 6
#define ICO_ENTRY_SIZE 16
#define ICO_MAX_IMAGES 1024
#define ICO_DIB_MIN_HEADER 40

const u8 ico_png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The image bytes an entry names that the file holds; empty when the entry is unusable.
Str8 IcoEntryBytes(Str8 bytes, u64 index, u64 count) {
  const u8 *e = bytes.str + ICO_HEADER_SIZE + index * ICO_ENTRY_SIZE;
  u64 byte_count = LoadU32LE(e + 8), offset = LoadU32LE(e + 12);
  if (byte_count == 0 || offset < ICO_HEADER_SIZE + ICO_ENTRY_SIZE * count || offset >= bytes.size) return Str8{};
  return Str8Make(bytes.str + offset, Min(byte_count, bytes.size - offset));
}

u32 IcoDirSide(u8 b) { return b ? b : 256; }

}  // namespace

b32 ICO_ProbeEntry(Str8 image) {
  if (image.size < 8) return 0;
  if (Bytes_MatchAt(image, 0, ico_png_signature, 8)) return 1;
  u64 header_size = Bytes_U32LE(image, 0);
  return image.size >= ICO_DIB_MIN_HEADER && header_size >= ICO_DIB_MIN_HEADER && header_size <= image.size;
}

b32 ICO_Probe(Str8 bytes) {
  if (bytes.size < 22) return 0;
  const u8 *h = bytes.str;
  u64 count = LoadU16LE(h + 4);
  if (LoadU16LE(h) != 0 || (LoadU16LE(h + 2) != 1 && LoadU16LE(h + 2) != 2)) return 0;
  if (count < 1 || count > ICO_MAX_IMAGES || bytes.size < ICO_HEADER_SIZE + ICO_ENTRY_SIZE * count) return 0;
  u64 byte_count = LoadU32LE(h + 6 + 8), offset = LoadU32LE(h + 6 + 12);
  if (byte_count == 0 || offset < ICO_HEADER_SIZE + ICO_ENTRY_SIZE * count || !Bytes_Has(bytes, offset, 8)) return 0;
  return ICO_ProbeEntry(Str8Make(bytes.str + offset, Min(byte_count, bytes.size - offset)));
}

void ICO_DecodeDib(RasterImage *out, Arena *arena, Str8 image, u32 dir_width, u32 dir_height) {
  MemoryZeroStruct(out);
  if (!image.str || image.size < ICO_DIB_MIN_HEADER) return;
  u64 header_size = Bytes_U32LE(image, 0);
  i32 width = (i32)Bytes_U32LE(image, 4), height = (i32)Bytes_U32LE(image, 8);
  u32 planes = Bytes_U16LE(image, 12), bits = Bytes_U16LE(image, 14);
  u32 compression = Bytes_U32LE(image, 16), colours_used = Bytes_U32LE(image, 32);
  (void)dir_width;
  if (header_size < ICO_DIB_MIN_HEADER || header_size > image.size || width < 1 || height == 0) return;
  if (planes != 1 || compression != 0) return;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return;

  b32 bottom_up = height > 0;
  u64 abs_height = height > 0 ? (u64)height : (u64)-(i64)height;
  b32 has_mask = abs_height == 2 * (u64)dir_height;
  u64 rows = has_mask ? dir_height : abs_height;
  if (!Raster_DimensionsOk((u64)width, rows, 4)) return;

  u64 palette_count = 0;
  if (bits <= 8) {
    palette_count = colours_used ? colours_used : (1u << bits);
    if (palette_count > (1u << bits)) return;
  }
  u64 palette_pos = header_size;
  if (!Bytes_Has(image, palette_pos, palette_count * 4)) return;
  const u8 *palette = image.str + palette_pos;
  u64 colour_pos = palette_pos + palette_count * 4;
  u64 stride = ((u64)bits * (u64)width + 31) / 32 * 4;
  u64 mask_stride = ((u64)width + 31) / 32 * 4;
  if (stride > image.size || !Bytes_Has(image, colour_pos, stride * rows)) return;
  u64 mask_pos = colour_pos + stride * rows;
  if (has_mask && !Bytes_Has(image, mask_pos, mask_stride * rows)) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, (u64)width, rows, 4, &size);
  if (!pixels) return;
  b32 any_alpha = 0;
  for (u64 y = 0; y < rows; y += 1) {
    u64 file_row = bottom_up ? rows - 1 - y : y;
    const u8 *src = image.str + colour_pos + file_row * stride;
    u8 *dst = pixels + y * (u64)width * 4;
    for (u64 x = 0; x < (u64)width; x += 1, dst += 4) {
      if (bits == 32) {
        dst[0] = src[x * 4 + 2], dst[1] = src[x * 4 + 1], dst[2] = src[x * 4 + 0], dst[3] = src[x * 4 + 3];
        any_alpha |= dst[3] != 0;
      } else if (bits == 24) {
        dst[0] = src[x * 3 + 2], dst[1] = src[x * 3 + 1], dst[2] = src[x * 3 + 0], dst[3] = 255;
      } else {
        u64 bit = x * bits;
        u32 index = (src[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
        if (index >= palette_count) {
          ArenaPopTo(arena, arena_pos);
          return;
        }
        const u8 *entry = palette + index * 4;
        dst[0] = entry[2], dst[1] = entry[1], dst[2] = entry[0], dst[3] = 255;
      }
    }
  }
  // The mask is the transparency unless a 32-bit image carries its own alpha.
  if (has_mask && !(bits == 32 && any_alpha)) {
    for (u64 y = 0; y < rows; y += 1) {
      u64 file_row = bottom_up ? rows - 1 - y : y;
      const u8 *mask = image.str + mask_pos + file_row * mask_stride;
      u8 *dst = pixels + y * (u64)width * 4;
      for (u64 x = 0; x < (u64)width; x += 1) {
        if ((mask[x >> 3] >> (7 - (x & 7))) & 1) dst[x * 4 + 3] = 0;
      }
    }
  }
  Raster_SetStillImage(out, pixels, size, (u32)width, (u32)rows, 4, RasterFormat_Ico);
}

void ICO_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !ICO_Probe(bytes)) return;
  u64 count = LoadU16LE(bytes.str + 4);
  u64 chosen = 0, best_area = 0;
  b32 found = 0;
  for (u64 i = 0; i < count; i += 1) {
    Str8 image = IcoEntryBytes(bytes, i, count);
    if (image.size < 8) continue;
    b32 png = Bytes_MatchAt(image, 0, ico_png_signature, 8);
    u64 header_size = Bytes_U32LE(image, 0);
    if (!png && !(image.size >= ICO_DIB_MIN_HEADER && header_size >= ICO_DIB_MIN_HEADER && header_size <= image.size)) {
      continue;
    }
    const u8 *e = bytes.str + ICO_HEADER_SIZE + i * ICO_ENTRY_SIZE;
    u64 area = (u64)IcoDirSide(e[0]) * IcoDirSide(e[1]);
    if (!found || area > best_area) chosen = i, best_area = area, found = 1;
  }
  Str8 image = IcoEntryBytes(bytes, chosen, count);
  if (image.size == 0) return;
  const u8 *e = bytes.str + ICO_HEADER_SIZE + chosen * ICO_ENTRY_SIZE;
  if (Bytes_MatchAt(image, 0, ico_png_signature, 8)) {
    PNG_Decode(out, arena, image);
    if (!out->pixels) {
      MemoryZeroStruct(out);
      return;
    }
    out->format = RasterFormat_Ico;
    return;
  }
  ICO_DecodeDib(out, arena, image, IcoDirSide(e[0]), IcoDirSide(e[1]));
}

void ICO_Encode(RasterEncoded *out, Arena *arena, const RasterImage *images, u32 image_count) {
  MemoryZeroStruct(out);
  if (!arena || !images || image_count < 1 || image_count > ICO_MAX_IMAGES) return;
  u64 arena_pos = ArenaPos(arena);
  TempArena scratch = ScratchBegin(&arena, 1);
  RasterEncoded *streams = PushArray(scratch.arena, RasterEncoded, image_count);
  u32 *sides = PushArray(scratch.arena, u32, image_count * 2);
  u32 used = 0;
  u64 total = ICO_HEADER_SIZE;
  b32 ok = 1;
  for (u32 i = 0; i < image_count && ok; i += 1) {
    const RasterImage *image = &images[i];
    if (!image->pixels || image->width < 1 || image->width > 256 || image->height < 1 || image->height > 256) continue;
    if (image->size < (u64)image->width * image->height * 4) continue;
    // Each stream is encoded on the scratch arena and copied into the result afterwards.
    PNG_Encode(&streams[used], scratch.arena, image, 0);
    if (!streams[used].data || streams[used].size == 0 || streams[used].size > 0xFFFFFFFFull) ok = 0;
    sides[used * 2] = image->width, sides[used * 2 + 1] = image->height;
    total += ICO_ENTRY_SIZE + streams[used].size;
    used += 1;
  }
  if (!ok || used == 0 || total > 0xFFFFFFFFull) {
    ScratchEnd(scratch);
    ArenaPopTo(arena, arena_pos);
    return;
  }
  u8 *data = PushArray(arena, u8, total);
  data[2] = 1;
  data[4] = (u8)used, data[5] = (u8)(used >> 8);
  u64 offset = ICO_HEADER_SIZE + (u64)ICO_ENTRY_SIZE * used;
  for (u32 i = 0; i < used; i += 1) {
    u8 *e = data + ICO_HEADER_SIZE + (u64)i * ICO_ENTRY_SIZE;
    e[0] = (u8)(sides[i * 2] & 0xFF);  // 256 is written as 0
    e[1] = (u8)(sides[i * 2 + 1] & 0xFF);
    e[4] = 1;
    e[6] = 32;
    u64 n = streams[i].size;
    for (u32 k = 0; k < 4; k += 1) e[8 + k] = (u8)(n >> (8 * k)), e[12 + k] = (u8)(offset >> (8 * k));
    memcpy(data + offset, streams[i].data, n);
    offset += n;
  }
  ScratchEnd(scratch);
  out->data = data;
  out->size = total;
  out->format = RasterFormat_Ico;
}
