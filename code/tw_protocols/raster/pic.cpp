// Softimage PIC images: a 104-byte header, a chain of channel packets, then each row encoded by
// every packet in turn (uncompressed, pure run-length or mixed run-length) for the channels its
// mask names. Channels no packet supplies stay 255.
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

#define PIC_HEADER_SIZE 104
#define PIC_MAX_PACKETS 10

b32 PIC_ReadPixels(Str8 bytes, u64 *position, u32 width, u32 height, u8 *pixels, u8 *out_channels);

namespace {

struct PicPacket {
  u8 encoding;
  u32 channel_count;
  u32 channels[4];  // byte offsets within a pixel, in the order red, green,
                    // blue, alpha
};

enum : u8 {
  PicEncoding_Uncompressed = 0,
  PicEncoding_PureRle = 1,
  PicEncoding_MixedRle = 2,
};

// Reads one value per channel of the packet; 0 when the data ends first.
b32 PicReadValues(ByteReader *r, const PicPacket *packet, u8 values[4]) {
  const u8 *p = ByteReader_Take(r, packet->channel_count);
  if (!p) return 0;
  for (u32 c = 0; c < packet->channel_count; c += 1) values[c] = p[c];
  return 1;
}

void PicStoreRun(u8 *row, u32 x, u32 count, const PicPacket *packet, const u8 values[4]) {
  for (u32 i = 0; i < count; i += 1) {
    u8 *pixel = row + (u64)(x + i) * 4;
    for (u32 c = 0; c < packet->channel_count; c += 1) pixel[packet->channels[c]] = values[c];
  }
}

// One row of one packet's channels.
b32 PicReadRow(ByteReader *r, const PicPacket *packet, u8 *row, u32 width) {
  u8 values[4] = {0, 0, 0, 0};
  u32 x = 0;
  switch (packet->encoding) {
    case PicEncoding_Uncompressed:
      for (; x < width; x += 1) {
        if (!PicReadValues(r, packet, values)) return 0;
        PicStoreRun(row, x, 1, packet, values);
      }
      return 1;
    case PicEncoding_PureRle:
      while (x < width) {
        u32 count = ByteReader_U8(r);
        if (!PicReadValues(r, packet, values)) return 0;
        count = Min(count, width - x);
        PicStoreRun(row, x, count, packet, values);
        x += count;
      }
      return 1;
    case PicEncoding_MixedRle:
      while (x < width) {
        u32 control = ByteReader_U8(r);
        if (r->failed) return 0;
        u32 left = width - x;
        if (control < 128) {
          u32 count = control + 1;
          if (count > left) return 0;
          for (u32 i = 0; i < count; i += 1) {
            if (!PicReadValues(r, packet, values)) return 0;
            PicStoreRun(row, x + i, 1, packet, values);
          }
          x += count;
        } else {
          u32 count = control == 128 ? ByteReader_U16BE(r) : control - 127;
          // A short run past the row fails as a long one does (other readers refuse it too).
          if (count > left || !PicReadValues(r, packet, values)) return 0;
          PicStoreRun(row, x, count, packet, values);
          x += count;
        }
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace

b32 PIC_ReadPixels(Str8 bytes, u64 *position, u32 width, u32 height, u8 *pixels, u8 *out_channels) {
  ByteReader r = ByteReader_Make(bytes);
  if (!ByteReader_Seek(&r, *position)) return 0;
  PicPacket packets[PIC_MAX_PACKETS];
  u32 packet_count = 0;
  b32 alpha = 0;
  for (;;) {
    if (packet_count == PIC_MAX_PACKETS) return 0;
    const u8 *head = ByteReader_Take(&r, 4);
    if (!head || head[1] != 8) return 0;
    PicPacket *packet = &packets[packet_count];
    packet_count += 1;
    packet->encoding = head[2];
    packet->channel_count = 0;
    static const u8 masks[4] = {0x80, 0x40, 0x20, 0x10};
    for (u32 c = 0; c < 4; c += 1) {
      if (head[3] & masks[c]) packet->channels[packet->channel_count++] = c;
    }
    alpha |= (head[3] & 0x10) != 0;
    if (head[0] == 0) break;
  }
  for (u32 y = 0; y < height; y += 1) {
    u8 *row = pixels + (u64)y * width * 4;
    for (u32 p = 0; p < packet_count; p += 1) {
      if (!PicReadRow(&r, &packets[p], row, width)) return 0;
    }
  }
  *position = r.pos;
  *out_channels = alpha ? 4 : 3;
  return 1;
}

void PIC_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < PIC_HEADER_SIZE || Raster_SniffFormat(bytes) != RasterFormat_Pic) return;
  if (!Bytes_MatchLit(bytes, 0, "\x53\x80\xF6\x34") || !Bytes_MatchLit(bytes, 88, "PICT")) return;
  u32 width = LoadU16BE(bytes.str + 92), height = LoadU16BE(bytes.str + 94);
  if (width == 0 || height == 0 || !Raster_DimensionsOk(width, height, 4)) return;
  // Every row takes at least one byte of some packet, so a few bytes cannot make the decoder fill a
  // large canvas only to fail.
  if (bytes.size - PIC_HEADER_SIZE < 4 + (u64)height) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  memset(pixels, 255, size);
  u64 position = PIC_HEADER_SIZE;
  u8 channels = 0;
  if (!PIC_ReadPixels(bytes, &position, width, height, pixels, &channels)) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  Raster_SetStillImage(out, pixels, size, width, height, channels, RasterFormat_Pic);
}
