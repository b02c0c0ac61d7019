// QOI ("Quite OK Image") decoding and encoding: the operation stream over a 64-entry table of
// recently seen pixels, with header fields big-endian.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/rgba_pixels.h"

namespace {

#define QOI_HEADER_SIZE 14
#define QOI_END_MARKER_SIZE 8
#define QOI_OP_INDEX 0x00
#define QOI_OP_DIFF 0x40
#define QOI_OP_LUMA 0x80
#define QOI_OP_RUN 0xC0
#define QOI_OP_RGB 0xFE
#define QOI_OP_RGBA 0xFF
#define QOI_MAX_RUN 62

struct QoiPixel {
  u8 r, g, b, a;
};

inline u32 QoiSlot(QoiPixel p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) & 63; }
inline u32 QoiPack(QoiPixel p) { return p.r | ((u32)p.g << 8) | ((u32)p.b << 16) | ((u32)p.a << 24); }
inline b32 QoiEqual(QoiPixel x, QoiPixel y) { return QoiPack(x) == QoiPack(y); }

// The table slot of a packed pixel (R in the low byte).
inline u32 QoiSlotPacked(u32 px) {
  return ((px & 0xFF) * 3 + ((px >> 8) & 0xFF) * 5 + ((px >> 16) & 0xFF) * 7 + (px >> 24) * 11) & 63;
}

// Adds signed differences to red, green and blue, each wrapping around within its byte.
inline u32 QoiAddDeltas(u32 px, i32 dr, i32 dg, i32 db) {
  u32 delta = (u32)(u8)dr | ((u32)(u8)dg << 8) | ((u32)(u8)db << 16);
  u32 red_blue = ((px & 0x00FF00FFu) + (delta & 0x00FF00FFu)) & 0x00FF00FFu;
  u32 green = ((px & 0x0000FF00u) + (delta & 0x0000FF00u)) & 0x0000FF00u;
  return red_blue | green | (px & 0xFF000000u);
}

const u8 qoi_end_marker[QOI_END_MARKER_SIZE] = {0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

void QOI_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < QOI_HEADER_SIZE + QOI_END_MARKER_SIZE) return;
  if (Raster_SniffFormat(bytes) != RasterFormat_Qoi) return;
  u32 width = Bytes_U32BE(bytes, 4);
  u32 height = Bytes_U32BE(bytes, 8);
  u32 channels = Bytes_U8(bytes, 12);
  u32 colour_space = Bytes_U8(bytes, 13);
  if (width == 0 || height == 0 || (channels != 3 && channels != 4) || colour_space > 1) return;
  // One operation covers at most 62 pixels (a run); refuse data that cannot cover the image
  // before the pixels are pushed.
  if (!Raster_DimensionsOk(width, height, 4)) return;
  u64 ops_size = bytes.size - QOI_HEADER_SIZE - QOI_END_MARKER_SIZE;
  if (((u64)width * height + 61) / 62 > ops_size) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;

  // Every operation with its operands must lie before the end marker. Far from it every
  // operation fits (5 bytes at most); close to it each one's own size is checked.
  const u8 *ops = bytes.str;
  u64 pos = QOI_HEADER_SIZE;
  u64 limit = bytes.size - QOI_END_MARKER_SIZE;
  u32 table[64];
  MemoryZero(table, sizeof(table));
  u32 px = Rgba_Pack(0, 0, 0, 255);
  u32 *dst = (u32 *)pixels;
  u64 total = (u64)width * height;
  u64 i = 0;
  while (i < total) {
    u32 op = 0;
    if (limit - pos >= 5) {
      op = ops[pos];
    } else {
      if (pos >= limit) break;
      op = ops[pos];
      u64 op_size = op == QOI_OP_RGB ? 4 : op == QOI_OP_RGBA ? 5 : (op & 0xC0) == QOI_OP_LUMA ? 2 : 1;
      if (limit - pos < op_size) break;
    }
    if (op < QOI_OP_DIFF) {
      px = table[op];
      pos += 1;
    } else if (op < QOI_OP_LUMA) {
      px = QoiAddDeltas(px, ((op >> 4) & 3) - 2, ((op >> 2) & 3) - 2, (op & 3) - 2);
      pos += 1;
    } else if (op < QOI_OP_RUN) {
      u32 second = ops[pos + 1];
      i32 dg = (i32)(op & 0x3F) - 32;
      px = QoiAddDeltas(px, dg - 8 + (i32)(second >> 4), dg, dg - 8 + (i32)(second & 15));
      pos += 2;
    } else if (op < QOI_OP_RGB) {
      // A run of the previous pixel; one that would pass the last pixel stops there.
      u64 run = Min((u64)(op & 0x3F) + 1, total - i);
      for (u64 k = 0; k < run; k += 1) dst[i + k] = px;
      i += run;
      pos += 1;
      table[QoiSlotPacked(px)] = px;
      continue;
    } else if (op == QOI_OP_RGB) {
      px = (px & 0xFF000000u) | Rgba_Pack(ops[pos + 1], ops[pos + 2], ops[pos + 3], 0);
      pos += 4;
    } else {
      px = LoadU32LE(ops + pos + 1);
      pos += 5;
    }
    table[QoiSlotPacked(px)] = px;
    dst[i] = px;
    i += 1;
  }
  if (i < total) {
    ArenaPopTo(arena, arena_pos);
    return;
  }

  Raster_SetStillImage(out, pixels, size, width, height, (u8)channels, RasterFormat_Qoi);
}

void QOI_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  u64 total = (u64)source->width * source->height;
  if (!Raster_DimensionsOk(source->width, source->height, 4) || source->size < total * 4) return;
  u32 channels = source->channels == 3 ? 3 : 4;

  // Worst case: every pixel an RGBA operation.
  u8 *data = PushArrayNoZero(arena, u8, QOI_HEADER_SIZE + QOI_END_MARKER_SIZE + total * 5);
  memcpy(data, "qoif", 4);
  u32 w = source->width, h = source->height;
  u8 header_fields[8] = {(u8)(w >> 24), (u8)(w >> 16), (u8)(w >> 8), (u8)w,
                         (u8)(h >> 24), (u8)(h >> 16), (u8)(h >> 8), (u8)h};
  memcpy(data + 4, header_fields, 8);
  data[12] = (u8)channels;
  data[13] = 0;
  u64 n = QOI_HEADER_SIZE;

  QoiPixel table[64];
  MemoryZero(table, sizeof(table));
  QoiPixel prev = {0, 0, 0, 255};
  u32 run = 0;
  const u8 *src = source->pixels;
  for (u64 i = 0; i < total; i += 1, src += 4) {
    QoiPixel px = {src[0], src[1], src[2], channels == 3 ? (u8)255 : src[3]};
    if (QoiEqual(px, prev)) {
      run += 1;
      if (run == QOI_MAX_RUN || i + 1 == total) {
        data[n++] = (u8)(QOI_OP_RUN | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      data[n++] = (u8)(QOI_OP_RUN | (run - 1));
      run = 0;
    }
    u32 slot = QoiSlot(px);
    if (QoiEqual(table[slot], px)) {
      data[n++] = (u8)(QOI_OP_INDEX | slot);
    } else {
      table[slot] = px;
      // Plain differences of the 8-bit values, without wrap-around.
      i32 dr = (i32)px.r - prev.r;
      i32 dg = (i32)px.g - prev.g;
      i32 db = (i32)px.b - prev.b;
      i32 dr_dg = dr - dg;
      i32 db_dg = db - dg;
      if (px.a != prev.a) {
        data[n++] = QOI_OP_RGBA;
        data[n++] = px.r;
        data[n++] = px.g;
        data[n++] = px.b;
        data[n++] = px.a;
      } else if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
        data[n++] = (u8)(QOI_OP_DIFF | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2));
      } else if (dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 && db_dg <= 7) {
        data[n++] = (u8)(QOI_OP_LUMA | (dg + 32));
        data[n++] = (u8)(((dr_dg + 8) << 4) | (db_dg + 8));
      } else {
        data[n++] = QOI_OP_RGB;
        data[n++] = px.r;
        data[n++] = px.g;
        data[n++] = px.b;
      }
    }
    prev = px;
  }
  memcpy(data + n, qoi_end_marker, QOI_END_MARKER_SIZE);
  n += QOI_END_MARKER_SIZE;

  out->data = data;
  out->size = n;
  out->format = RasterFormat_Qoi;
}
