// Paint Shop Pro images, by the flattened picture of their composite image bank: the first full
// composite of 8 or 24 bits, stored plainly or run-length compressed, channel by channel. Layers
// and the palette are not read, so 8-bit composites show as grey.
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

#define PSP_HEADER_SIZE 36
#define PSP_MAX_COMPOSITES 16

enum : u16 {
  PspBlock_Channel = 5,
  PspBlock_CompositeImage = 9,
  PspBlock_CompositeBank = 16,
  PspBlock_CompositeAttributes = 17,
};

// The file's bytes, a read position, the major version; `ok` is cleared by any read past the end.
struct PspReader {
  Str8 bytes;
  u64 pos;
  u32 major;
  b32 ok;
};

b32 PSP_ReadBlockHeader(PspReader *r, u16 *out_id, u64 *out_end);
u32 PSP_ReadU32(PspReader *r);
b32 PSP_ReadCompositeBank(PspReader *r, u64 bank_end, Arena *arena, RasterImage *out);
b32 PSP_DecodeComposite(PspReader *r, u64 block_end, u32 width, u32 height, u16 compression, Arena *arena,
                        RasterImage *out);
// What the channels decoded so far held.
enum : u32 {
  PspSeen_Grey = 1,    // one channel for all three colours
  PspSeen_Colour = 2,  // red, green or blue
  PspSeen_Alpha = 4,   // a transparency mask
};
b32 PSP_DecodeChannel(PspReader *r, u64 channel_end, u8 *pixels, u32 width, u32 height, u16 compression, Arena *scratch,
                      u32 *seen);

namespace {

u16 PspReadU16(PspReader *r) {
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, 2)) {
    r->ok = 0;
    return 0;
  }
  u16 v = LoadU16LE(r->bytes.str + r->pos);
  r->pos += 2;
  return v;
}

void PspSkip(PspReader *r, u64 count) {
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, count)) {
    r->ok = 0;
    return;
  }
  r->pos += count;
}

// Version 4 and later put a chunk size before each block's fixed fields.
void PspSkipChunkSize(PspReader *r) {
  if (r->major >= 4) PspSkip(r, 4);
}

struct PspAttributes {
  u32 width, height;
  u16 bit_depth;
  u16 compression;
  u16 composite_type;
};

// Run-length data: n above 128 repeats the next byte n - 128 times, n from 1 to 127 copies the next
// n bytes; 0 and 128 are refused.
b32 PspUnpackRle(const u8 *in, u64 in_size, u8 *out, u64 out_size) {
  u64 i = 0, o = 0;
  while (o < out_size) {
    if (i >= in_size) return 0;
    u32 n = in[i];
    i += 1;
    if (n == 0 || n == 128) return 0;
    if (n > 128) {
      n -= 128;
      if (i >= in_size || n > out_size - o) return 0;
      memset(out + o, in[i], n);
      i += 1;
    } else {
      if (n > in_size - i || n > out_size - o) return 0;
      memcpy(out + o, in + i, n);
      i += n;
    }
    o += n;
  }
  return 1;
}

}  // namespace

u32 PSP_ReadU32(PspReader *r) {
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, 4)) {
    r->ok = 0;
    return 0;
  }
  u32 v = LoadU32LE(r->bytes.str + r->pos);
  r->pos += 4;
  return v;
}

b32 PSP_ReadBlockHeader(PspReader *r, u16 *out_id, u64 *out_end) {
  u64 need = r->major == 3 ? 14 : 10;
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, need) || !Bytes_MatchLit(r->bytes, r->pos, "\x7E\x42\x4B\x00")) {
    r->ok = 0;
    return 0;
  }
  r->pos += 4;
  *out_id = PspReadU16(r);
  if (r->major == 3) PspSkip(r, 4);  // initial data length
  u64 length = PSP_ReadU32(r);
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, length)) {
    r->ok = 0;
    return 0;
  }
  *out_end = r->pos + length;
  return 1;
}

b32 PSP_DecodeChannel(PspReader *r, u64 channel_end, u8 *pixels, u32 width, u32 height, u16 compression, Arena *scratch,
                      u32 *seen) {
  PspSkipChunkSize(r);
  u64 compressed = PSP_ReadU32(r);
  u64 uncompressed = PSP_ReadU32(r);
  u16 bitmap_type = PspReadU16(r);
  u16 channel_type = PspReadU16(r);
  if (!r->ok || r->pos > channel_end || compressed > channel_end - r->pos || compression > 1) return 0;
  const u8 *data = r->bytes.str + r->pos;
  u64 data_size = compressed;
  if (compression == 1) {
    if (uncompressed == 0 || uncompressed > ((u64)width + 3) * height) return 0;
    u8 *unpacked = PushArrayNoZero(scratch, u8, uncompressed);
    if (!PspUnpackRle(data, compressed, unpacked, uncompressed)) return 0;
    data = unpacked;
    data_size = uncompressed;
  }
  r->pos += compressed;

  i32 target = -1;  // byte within a pixel; 4 for all three colours
  u32 kind = 0;
  if (bitmap_type == 1 || bitmap_type == 9) {
    target = 3;
    kind = PspSeen_Alpha;
  } else if (channel_type <= 3) {
    target = channel_type == 0 ? 4 : (i32)channel_type - 1;
    kind = channel_type == 0 ? PspSeen_Grey : PspSeen_Colour;
  }

  u64 padded = ((u64)width + 3) / 4 * 4;
  u64 row_length = width;
  if (padded != width && data_size == padded * height) {
    row_length = padded;
  } else if (data_size < (u64)width * height) {
    return 0;
  }
  if (target < 0) return 1;
  for (u32 y = 0; y < height; y += 1) {
    const u8 *src = data + (u64)y * row_length;
    u8 *row = pixels + (u64)y * width * 4;
    if (target == 4) {
      for (u32 x = 0; x < width; x += 1) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = src[x];
    } else {
      for (u32 x = 0; x < width; x += 1) row[x * 4 + (u32)target] = src[x];
    }
  }
  *seen |= kind;
  return 1;
}

b32 PSP_DecodeComposite(PspReader *r, u64 block_end, u32 width, u32 height, u16 compression, Arena *arena,
                        RasterImage *out) {
  if (width < 1 || height < 1 || !Raster_DimensionsOk(width, height, 4)) return 0;
  PspSkipChunkSize(r);
  PspSkip(r, 4);  // bitmap count, channel count
  if (!r->ok || r->pos > block_end) return 0;
  // A colour channel needs width x height bytes: plainly, or at least 2 bytes for every 127
  // run-length compressed. Checked before the pixels are pushed.
  u64 pixel_count = (u64)width * height;
  u64 least = compression == 1 ? 2 * ((pixel_count + 126) / 127) : pixel_count;
  if (block_end - r->pos < least) return 0;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return 0;
  for (u64 i = 0; i < pixel_count; i += 1) pixels[i * 4 + 3] = 255;

  TempArena scratch = ScratchBegin(&arena, 1);
  b32 ok = 1;
  u32 seen = 0;
  while (ok && block_end - r->pos >= 10) {
    u16 id = 0;
    u64 end = 0;
    if (!PSP_ReadBlockHeader(r, &id, &end) || end > block_end) {
      ok = 0;
      break;
    }
    if (id == PspBlock_Channel) {
      // Each channel's unpacked data is released after the channel.
      TempArena channel = TempArenaBegin(scratch.arena);
      ok = PSP_DecodeChannel(r, end, pixels, width, height, compression, scratch.arena, &seen);
      TempArenaEnd(channel);
    }
    r->pos = end;
  }
  ScratchEnd(scratch);
  if (!ok || !(seen & (PspSeen_Grey | PspSeen_Colour))) {
    ArenaPopTo(arena, arena_pos);
    return 0;
  }
  Raster_SetStillImage(out, pixels, size, width, height,
                       Raster_SourceChannels(seen & PspSeen_Colour, seen & PspSeen_Alpha), RasterFormat_Psp);
  return 1;
}

b32 PSP_ReadCompositeBank(PspReader *r, u64 bank_end, Arena *arena, RasterImage *out) {
  PspSkipChunkSize(r);
  u32 count = PSP_ReadU32(r);
  if (!r->ok || count == 0 || count > PSP_MAX_COMPOSITES) return 0;
  PspAttributes attributes[PSP_MAX_COMPOSITES];
  for (u32 i = 0; i < count; i += 1) {
    u16 id = 0;
    u64 end = 0;
    if (!PSP_ReadBlockHeader(r, &id, &end) || id != PspBlock_CompositeAttributes || end > bank_end) return 0;
    PspSkipChunkSize(r);
    PspAttributes *a = &attributes[i];
    a->width = PSP_ReadU32(r);
    a->height = PSP_ReadU32(r);
    a->bit_depth = PspReadU16(r);
    a->compression = PspReadU16(r);
    PspSkip(r, 2 + 4);  // plane count, colour count
    a->composite_type = PspReadU16(r);
    if (!r->ok || r->pos > end) return 0;
    r->pos = end;
  }
  u32 chosen = count;
  for (u32 i = 0; i < count && chosen == count; i += 1) {
    const PspAttributes *a = &attributes[i];
    if (a->composite_type == 0 && (a->bit_depth == 8 || a->bit_depth == 24) && a->compression <= 1) chosen = i;
  }
  if (chosen == count) return 0;
  b32 decoded = 0;
  for (u32 i = 0; i < count; i += 1) {
    u16 id = 0;
    u64 end = 0;
    if (!PSP_ReadBlockHeader(r, &id, &end) || end > bank_end) break;
    if (i == chosen && id == PspBlock_CompositeImage) {
      const PspAttributes *a = &attributes[i];
      decoded = PSP_DecodeComposite(r, end, a->width, a->height, a->compression, arena, out);
    }
    r->pos = end;
  }
  r->ok = 1;
  r->pos = bank_end;
  return decoded;
}

b32 PSP_Probe(Str8 bytes) {
  static const u8 zeros[5] = {};
  return bytes.size >= PSP_HEADER_SIZE && Bytes_MatchLit(bytes, 0, "Paint Shop Pro Image File\n\x1A") &&
         Bytes_MatchAt(bytes, 27, zeros, 5);
}

void PSP_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !PSP_Probe(bytes)) return;
  PspReader r = {bytes, 32, 0, 1};
  r.major = PspReadU16(&r);
  if (r.major < 3 || r.major > 15) return;
  r.pos = PSP_HEADER_SIZE;
  for (;;) {
    u16 id = 0;
    u64 end = 0;
    if (!PSP_ReadBlockHeader(&r, &id, &end)) return;
    if (id == PspBlock_CompositeBank) {
      RasterImage image = {};
      if (PSP_ReadCompositeBank(&r, end, arena, &image)) {
        *out = image;
        return;
      }
    }
    // A bank that gave nothing is skipped like any other block; its end lies within the file.
    r.ok = 1;
    r.pos = end;
  }
}
