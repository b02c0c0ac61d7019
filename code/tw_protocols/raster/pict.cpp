// QuickDraw PICT version 2 pictures: the opcodes are walked to the first DirectBitsRect, whose
// 32-bit pixel map is decoded. Rows follow the pixel map's pack type: 1 raw interleaved pixels,
// 2 raw RGB triples, 4 PackBits rows holding one plane per component (alpha first when there
// are four), others PackBits rows of interleaved alpha-red-green-blue pixels. Rows shorter than
// 8 bytes are never packed.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/tiff_decompress.h"

#define PICT_PREAMBLE 512

b32 PICT_Probe(Str8 bytes) {
  return Bytes_MatchLit(bytes, 10, "\x00\x11\x02") || Bytes_MatchLit(bytes, PICT_PREAMBLE + 10, "\x00\x11\x02");
}

// Reads top, left, bottom, right and requires a non-empty rectangle.
b32 PICT_ReadRect(ByteReader *r, i32 *out_width, i32 *out_height) {
  i32 top = (i16)ByteReader_U16BE(r), left = (i16)ByteReader_U16BE(r);
  i32 bottom = (i16)ByteReader_U16BE(r), right = (i16)ByteReader_U16BE(r);
  if (r->failed || bottom <= top || right <= left) return 0;
  *out_width = right - left;
  *out_height = bottom - top;
  return 1;
}

namespace {

enum : u16 {
  PictPack_Raw = 1,
  PictPack_RawRgb = 2,
  PictPack_Planar = 4,
};

// Reads one stored row into `row`: `length` bytes, raw or as a counted PackBits run.
b32 PictReadRow(ByteReader *r, b32 packed, u32 row_bytes, u8 *row, u32 length) {
  if (!packed) return ByteReader_Copy(r, row, length);
  u32 count = row_bytes > 250 ? ByteReader_U16BE(r) : ByteReader_U8(r);
  const u8 *source = ByteReader_Take(r, count);
  return source && TIFF_PackBitsDecode(source, count, row, length);
}

}  // namespace

b32 PICT_DecodeDirectBits(ByteReader *r, Arena *arena, RasterImage *out) {
  ByteReader_Skip(r, 4);  // base address
  u16 row_bytes_word = ByteReader_U16BE(r);
  i32 width = 0, height = 0, unused_w = 0, unused_h = 0;
  if (!PICT_ReadRect(r, &width, &height)) return 0;
  ByteReader_Skip(r, 2);  // version
  u16 pack_type = ByteReader_U16BE(r);
  ByteReader_Skip(r, 4 + 4 + 4 + 2);  // pack size, resolutions, pixel type
  u16 pixel_size = ByteReader_U16BE(r);
  u16 component_count = ByteReader_U16BE(r);
  ByteReader_Skip(r, 2 + 4 + 4 + 4);  // component size, plane bytes, colour table, reserved
  if (!PICT_ReadRect(r, &unused_w, &unused_h) || !PICT_ReadRect(r, &unused_w, &unused_h)) return 0;
  ByteReader_Skip(r, 2);  // transfer mode
  if (r->failed) return 0;

  u32 row_bytes = row_bytes_word & 0x3FFF;
  if (!(row_bytes_word & 0x8000) || pixel_size != 32 || row_bytes < (u64)width * 4) return 0;
  if (!Raster_DimensionsOk((u64)width, (u64)height, 4)) return 0;

  // What one stored row unpacks to, and whether it is packed.
  b32 packed = (row_bytes & 0x3FF8) != 0 && pack_type != PictPack_Raw && pack_type != PictPack_RawRgb;
  b32 planar = packed && pack_type == PictPack_Planar;
  u32 planes = component_count >= 4 ? 4 : 3;
  u32 length = row_bytes;
  if (pack_type == PictPack_RawRgb) length = (u32)width * 3;
  if (planar) length = (u32)width * planes;
  // Every row takes at least one byte (a packed row its count), all of a raw row when unpacked.
  u64 least = packed ? (u64)height : (u64)height * length;
  if (least > ByteReader_Remaining(r)) return 0;

  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, (u64)width, (u64)height, 4, &size);
  if (!pixels) return 0;
  memset(pixels, 0xFF, size);  // opaque white
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *row = PushArrayNoZero(scratch.arena, u8, length);
  b32 ok = 1;
  for (i32 y = 0; y < height && ok; y += 1) {
    ok = PictReadRow(r, packed, row_bytes, row, length);
    if (!ok) break;
    u8 *dst = pixels + (u64)y * (u64)width * 4;
    for (u32 x = 0; x < (u32)width; x += 1, dst += 4) {
      if (pack_type == PictPack_RawRgb) {
        dst[0] = row[3 * x], dst[1] = row[3 * x + 1], dst[2] = row[3 * x + 2];
      } else if (planar) {
        // Planes of `width` bytes: alpha (when four), red, green, blue.
        const u8 *plane = row + (planes == 4 ? (u64)width : 0);
        dst[0] = plane[x], dst[1] = plane[width + x], dst[2] = plane[2 * (u64)width + x];
        if (planes == 4) dst[3] = row[x];
      } else {
        dst[0] = row[4 * x + 1], dst[1] = row[4 * x + 2], dst[2] = row[4 * x + 3];
        if (component_count >= 4) dst[3] = row[4 * x];
      }
    }
  }
  ScratchEnd(scratch);
  if (!ok) return 0;
  // A fourth component is alpha, except in rows packed as three bytes a pixel.
  b32 alpha = component_count >= 4 && pack_type != PictPack_RawRgb;
  Raster_SetStillImage(out, pixels, size, (u32)width, (u32)height, Raster_SourceChannels(1, alpha), RasterFormat_Pict);
  return 1;
}

void PICT_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  u64 start = 0;
  if (Bytes_MatchLit(bytes, PICT_PREAMBLE + 10, "\x00\x11\x02")) {
    start = PICT_PREAMBLE;
  } else if (!Bytes_MatchLit(bytes, 10, "\x00\x11\x02")) {
    return;
  }
  // Positions are kept relative to the picture so opcode alignment is even within it.
  ByteReader r = ByteReader_Make(Str8Make(bytes.str + start, bytes.size - start));
  i32 frame_width = 0, frame_height = 0;
  ByteReader_Skip(&r, 2);  // picture size
  if (!PICT_ReadRect(&r, &frame_width, &frame_height)) return;
  TempArena temp = TempArenaBegin(arena);
  for (;;) {
    u16 opcode = ByteReader_U16BE(&r);
    if (r.failed) break;
    switch (opcode) {
      case 0x0000:
      case 0x001C:
      case 0x001E: break;
      case 0x0011: ByteReader_Skip(&r, 1); break;
      case 0x0001: {
        u16 region_size = ByteReader_U16BE(&r);
        if (region_size < 2) r.failed = 1;
        ByteReader_Skip(&r, (u64)region_size - 2);
      } break;
      case 0x00A0: ByteReader_Skip(&r, 2); break;
      case 0x00A1: {
        ByteReader_Skip(&r, 2);
        ByteReader_Skip(&r, ByteReader_U16BE(&r));
      } break;
      case 0x0C00: ByteReader_Skip(&r, 24); break;
      case 0x009A:
        if (PICT_DecodeDirectBits(&r, arena, out)) return;
        TempArenaEnd(temp);
        MemoryZeroStruct(out);
        return;
      default: r.failed = 1; break;  // OpEndPic, drawing and other bitmap opcodes
    }
    if (r.failed) break;
    ByteReader_Seek(&r, (r.pos + 1) & ~(u64)1);
  }
  TempArenaEnd(temp);
  MemoryZeroStruct(out);
}
