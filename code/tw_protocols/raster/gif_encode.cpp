// The GIF encoder: exact colours or nothing. One global table of the image's colours in order of
// first appearance (at most 256, all opaque), every frame a full-size image at the origin, a
// looping extension for animations.
#include "tw_protocols/raster/gif.h"

namespace {

// The palette index of an opaque RGBA pixel (memory order r, g, b, a read as one u32).
inline u32 PaletteFind(const u32 *palette, u32 count, u32 color) {
  for (u32 i = 0; i < count; i++) {
    if (palette[i] == color) return i;
  }
  return U32Max;
}

inline u8 *PutU16(u8 *p, u32 value) {
  p[0] = (u8)value;
  p[1] = (u8)(value >> 8);
  return p + 2;
}

}  // namespace

void GIF_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels) return;
  u32 width = source->width, height = source->height;
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return;
  u32 frames = source->frame_count > 1 ? source->frame_count : 1;
  if (frames > GIF_MAX_FRAMES) return;
  u64 pixels = (u64)width * height;
  u64 frame_bytes = pixels * 4, all_bytes = 0;
  if (MulU64Overflow(frame_bytes, frames, &all_bytes) || source->size < all_bytes) return;

  // The palette, in order of first appearance over all frames.
  u32 palette[256];
  u32 palette_count = 0;
  const u32 *all = (const u32 *)source->pixels;
  u32 last = 0, last_known = 0;
  for (u64 i = 0; i < pixels * frames; i++) {
    u32 color = all[i];
    if (last_known && color == last) continue;
    if ((color >> 24) != 0xFF) return;
    if (PaletteFind(palette, palette_count, color) == U32Max) {
      if (palette_count == 256) return;
      palette[palette_count++] = color;
    }
    last = color, last_known = 1;
  }
  u32 table_bits = 1;
  while ((1u << table_bits) < palette_count) table_bits++;
  u32 table_size = 1u << table_bits;
  u32 minimum_code_size = Max(2u, table_bits);

  // One buffer of the largest size the file can take. The code stream holds at most one code
  // per pixel, the first clear code, the end code and a clear code each time the table fills
  // (after some 3,800 codes), every code at most 12 bits; one length byte per 255 stream bytes.
  // Counting bits, not pixels, matters for tiny frames: a 1 x 1 frame with 9-bit codes needs 4
  // bytes.
  u64 stream_capacity = ((pixels + 3 + pixels / 256) * 12 + 7) / 8;
  u64 per_frame = 20 + stream_capacity + (stream_capacity + 254) / 255;
  u64 capacity = 0;
  if (MulU64Overflow(per_frame, frames, &capacity) || AddU64Overflow(capacity, 14 + 19 + 3ull * table_size, &capacity)) {
    return;
  }
  u8 *data = (u8 *)ArenaPush(arena, capacity, 8, 0);
  u64 end_pos = ArenaPos(arena);
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *indices = (u8 *)ArenaPush(scratch.arena, pixels, 16, 0);
  u8 *stream = (u8 *)ArenaPush(scratch.arena, stream_capacity, 16, 0);

  u8 *p = data;
  memcpy(p, "GIF89a", 6);
  p = PutU16(p + 6, width);
  p = PutU16(p, height);
  *p++ = (u8)(0xF0 | (table_bits - 1));
  *p++ = 0;  // background index
  *p++ = 0;  // aspect ratio
  for (u32 i = 0; i < table_size; i++) {
    u32 color = i < palette_count ? palette[i] : 0;
    *p++ = (u8)color, *p++ = (u8)(color >> 8), *p++ = (u8)(color >> 16);
  }
  if (frames > 1) {
    static const u8 looping[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0, 0, 0};
    memcpy(p, looping, sizeof(looping));
    p += sizeof(looping);
  }
  b32 ok = 1;
  for (u32 f = 0; f < frames && ok; f++) {
    const u32 *frame = all + (u64)f * pixels;
    u32 last_index = 0;
    last_known = 0;
    for (u64 i = 0; i < pixels; i++) {
      if (!last_known || frame[i] != last) {
        last = frame[i];
        last_index = PaletteFind(palette, palette_count, last);
        last_known = 1;
      }
      indices[i] = (u8)last_index;
    }
    u64 stream_size = 0;
    ok = GIF_LzwEncode(stream, stream_capacity, indices, pixels, minimum_code_size, &stream_size);
    if (!ok) break;
    u32 delay = source->frame_durations ? Min(source->frame_durations[f], 65535u) : 0;
    *p++ = 0x21, *p++ = 0xF9, *p++ = 0x04, *p++ = 0x00;
    p = PutU16(p, delay);
    *p++ = 0x00, *p++ = 0x00;
    *p++ = 0x2C;
    p = PutU16(p, 0);
    p = PutU16(p, 0);
    p = PutU16(p, width);
    p = PutU16(p, height);
    *p++ = 0x00;
    *p++ = (u8)minimum_code_size;
    for (u64 at = 0; at < stream_size; at += 255) {
      u64 length = Min(stream_size - at, (u64)255);
      *p++ = (u8)length;
      MemoryCopy(p, stream + at, length);
      p += length;
    }
    *p++ = 0x00;
  }
  ScratchEnd(scratch);
  if (!ok) return;
  *p++ = 0x3B;
  u64 size = (u64)(p - data);
  Assert(size <= capacity);
  // The unused tail of the worst-case buffer goes back to the arena.
  ArenaPopTo(arena, end_pos - capacity + size);
  out->data = data;
  out->size = size;
  out->format = RasterFormat_Gif;
}
