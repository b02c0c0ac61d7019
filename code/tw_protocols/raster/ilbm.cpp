// IFF interleaved bitmaps (ILBM): 1 to 8 bitplanes per row, plain or ByteRun1-compressed plane by
// plane, coloured through the CMAP palette, with an optional mask plane or transparent colour.
// Hold-and-modify and extra-half-brite pictures are refused.
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

#define ILBM_MAX_PLANES 8
#define ILBM_CAMG_HAM 0x800u
#define ILBM_CAMG_EHB 0x80u

namespace {

enum : u8 {
  IlbmMask_None = 0,
  IlbmMask_Plane = 1,
  IlbmMask_TransparentColour = 2,
  IlbmMask_Lasso = 3,
};

struct IlbmHeader {
  u32 width, height;
  u32 planes;
  u8 masking;
  u8 compression;
  u32 transparent_index;
};

// One plane row of row_bytes bytes from the body at *at: copied, or ByteRun1-decoded with literal
// bytes past the row's end dropped and repeats stopped at it. 0 when the body ends first.
b32 IlbmReadPlaneRow(Str8 body, u64 *at, u8 compression, u8 *out, u64 row_bytes) {
  if (compression == 0) {
    if (!Bytes_Has(body, *at, row_bytes)) return 0;
    memcpy(out, body.str + *at, row_bytes);
    *at += row_bytes;
    return 1;
  }
  u64 filled = 0;
  u64 p = *at;
  while (filled < row_bytes) {
    if (p >= body.size) return 0;
    i8 control = (i8)body.str[p];
    p += 1;
    if (control >= 0) {
      u64 count = (u64)control + 1;
      if (!Bytes_Has(body, p, count)) return 0;
      u64 kept = Min(count, row_bytes - filled);
      memcpy(out + filled, body.str + p, kept);
      filled += kept;
      p += count;
    } else if (control != -128) {
      if (p >= body.size) return 0;
      u64 count = Min((u64)(1 - control), row_bytes - filled);
      memset(out + filled, body.str[p], count);
      filled += count;
      p += 1;
    }
  }
  *at = p;
  return 1;
}

}  // namespace

b32 ILBM_Probe(Str8 bytes) {
  return bytes.size >= 12 && Bytes_MatchLit(bytes, 0, "FORM") && (u64)LoadU32BE(bytes.str + 4) + 8 <= bytes.size &&
         Bytes_MatchLit(bytes, 8, "ILBM");
}

void ILBM_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !ILBM_Probe(bytes) || bytes.size < 20) return;

  IlbmHeader header = {};
  b32 header_seen = 0, body_seen = 0;
  Str8 cmap = Str8Zero(), body = Str8Zero();
  u64 at = 12;
  while (Bytes_Has(bytes, at, 8)) {
    const u8 *id = bytes.str + at;
    u64 length = LoadU32BE(bytes.str + at + 4);
    u64 data = at + 8;
    if (!Bytes_Has(bytes, data, length)) return;
    if ((length & 1) && data + length >= bytes.size) return;
    const u8 *d = bytes.str + data;
    if (memcmp(id, "BMHD", 4) == 0) {
      if (length < 20) return;
      header.width = LoadU16BE(d);
      header.height = LoadU16BE(d + 2);
      header.planes = d[8];
      header.masking = d[9];
      header.compression = d[10];
      header.transparent_index = LoadU16BE(d + 12);
      header_seen = 1;
    } else if (memcmp(id, "CMAP", 4) == 0) {
      cmap = Str8Make(d, length);
    } else if (memcmp(id, "BODY", 4) == 0) {
      body = Str8Make(d, length);
      body_seen = 1;
    } else if (memcmp(id, "CAMG", 4) == 0 && length >= 4) {
      if (LoadU16BE(d + 2) & (ILBM_CAMG_HAM | ILBM_CAMG_EHB)) return;
    }
    at = data + length + (length & 1);
  }
  if (!header_seen || !body_seen || header.width == 0 || header.height == 0) return;
  if (header.planes < 1 || header.planes > ILBM_MAX_PLANES || header.compression > 1 || header.masking > 3) return;
  if (!Raster_DimensionsOk(header.width, header.height, 4)) return;
  u32 planes_read = header.planes + (header.masking == IlbmMask_Plane ? 1 : 0);
  u64 row_bytes = (((u64)header.width + 15) / 16) * 2;

  // Each plane row takes its bytes plainly, or at least 2 bytes for each 128 compressed, so the
  // body is checked for that much before the pixels are pushed.
  u64 least_per_row = header.compression ? 2 * ((row_bytes + 127) / 128) : row_bytes;
  if (body.size / planes_read / least_per_row < header.height) return;

  u32 entries = 1u << header.planes;
  u8 palette[256][3];
  u32 from_cmap = cmap.size >= 3 ? (u32)Min(cmap.size / 3, (u64)256) : 0;
  for (u32 i = 0; i < entries; i += 1) {
    if (i < from_cmap) {
      memcpy(palette[i], cmap.str + (u64)i * 3, 3);
    } else {
      u8 grey = (u8)(i * 255 / (entries - 1));
      palette[i][0] = palette[i][1] = palette[i][2] = grey;
    }
  }

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, header.width, header.height, 4, &size);
  if (!pixels) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *plane_row = PushArrayNoZero(scratch.arena, u8, row_bytes);
  u8 *mask_row = PushArray(scratch.arena, u8, row_bytes);
  u8 *indices = PushArrayNoZero(scratch.arena, u8, header.width);
  b32 ok = 1;
  u64 body_at = 0;
  for (u32 y = 0; y < header.height && ok; y += 1) {
    memset(indices, 0, header.width);
    for (u32 p = 0; p < planes_read; p += 1) {
      if (!IlbmReadPlaneRow(body, &body_at, header.compression, plane_row, row_bytes)) {
        ok = 0;
        break;
      }
      if (p == header.planes) {
        memcpy(mask_row, plane_row, row_bytes);
        continue;
      }
      for (u32 x = 0; x < header.width; x += 1) {
        if (plane_row[x >> 3] & (0x80 >> (x & 7))) indices[x] |= (u8)(1u << p);
      }
    }
    if (!ok) break;
    u8 *row = pixels + (u64)y * header.width * 4;
    for (u32 x = 0; x < header.width; x += 1) {
      u32 index = Min((u32)indices[x], entries - 1);
      memcpy(row + (u64)x * 4, palette[index], 3);
      u8 alpha = 255;
      if (header.masking == IlbmMask_Plane && !(mask_row[x >> 3] & (0x80 >> (x & 7)))) alpha = 0;
      if (header.masking == IlbmMask_TransparentColour && index == header.transparent_index) alpha = 0;
      row[(u64)x * 4 + 3] = alpha;
    }
  }
  ScratchEnd(scratch);
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  b32 alpha = header.masking == IlbmMask_Plane || header.masking == IlbmMask_TransparentColour;
  Raster_SetStillImage(out, pixels, size, header.width, header.height, Raster_SourceChannels(1, alpha),
                       RasterFormat_Ilbm);
}
