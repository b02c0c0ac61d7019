// The drawing core of the metafile players. Every loop over destination pixels runs over the
// part of the destination inside the canvas only, so coordinates near the ends of the 32-bit
// range cost no more than the canvas.
#include "tw_protocols/raster/metafile.h"

#include "tw_protocols/raster/bmp.h"
#include "tw_protocols/raster/byte_reader.h"

b32 Metafile_Begin(MetafilePlayer *player, Arena *arena, u64 width, u64 height) {
  MemoryZeroStruct(player);
  u64 size = 0;
  u8 *canvas = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!canvas) return 0;
  memset(canvas, 0xFF, size);
  player->arena = arena;
  player->canvas = canvas;
  player->width = (u32)width;
  player->height = (u32)height;
  player->window_ext_x = player->viewport_ext_x = (i64)width;
  player->window_ext_y = player->viewport_ext_y = (i64)height;
  memset(player->brush, 0xFF, 4);
  return 1;
}

namespace {

// Mapped coordinates are held within +-2^30, far outside any canvas; this keeps the ellipse
// test's fourth powers inside 128 bits.
const i64 kCoordinateLimit = (i64)1 << 30;

template <typename T>
void SwapValues(T &a, T &b) {
  T t = a;
  a = b;
  b = t;
}

// (v - origin) x viewport extent / window extent + viewport origin: the operands are 32-bit
// values, the product is formed in 128 bits and truncates toward zero.
i64 MapAxis(i64 v, i64 window_org, i64 window_ext, i64 viewport_org, i64 viewport_ext) {
  __int128 mapped = (__int128)v;
  if (window_ext != 0) mapped = ((__int128)v - window_org) * viewport_ext / window_ext + viewport_org;
  if (mapped > kCoordinateLimit) return kCoordinateLimit;
  if (mapped < -kCoordinateLimit) return -kCoordinateLimit;
  return (i64)mapped;
}

// The destination steps [first, end) of a range of `length` steps starting at canvas position
// `start` that land inside [0, limit).
void ClipSteps(i64 start, i64 length, i64 limit, i64 *first, i64 *end) {
  *first = start < 0 ? -start : 0;
  *end = Min(length, limit - start);
  if (*end < *first) *end = *first;
}

}  // namespace

i64 Metafile_MapX(const MetafilePlayer *p, i64 x) {
  return MapAxis(x, p->window_org_x, p->window_ext_x, p->viewport_org_x, p->viewport_ext_x);
}
i64 Metafile_MapY(const MetafilePlayer *p, i64 y) {
  return MapAxis(y, p->window_org_y, p->window_ext_y, p->viewport_org_y, p->viewport_ext_y);
}

void Metafile_BlitDib(MetafilePlayer *player, const u8 *pixels, u32 bitmap_width, u32 bitmap_height, i64 x0, i64 y0,
                      i64 x1, i64 y1, i64 source_x, i64 source_y, i64 source_width, i64 source_height) {
  if (!pixels || bitmap_width == 0 || bitmap_height == 0 || x0 == x1 || y0 == y1) return;
  if (source_width == 0 || source_height == 0) return;
  b32 mirror_x = 0, mirror_y = 0;
  if (x0 > x1) SwapValues(x0, x1), mirror_x = 1;
  if (y0 > y1) SwapValues(y0, y1), mirror_y = 1;
  i64 sx_start = source_x, sx_end = source_x + source_width;
  i64 sy_start = source_y, sy_end = source_y + source_height;
  if (sx_end < sx_start) SwapValues(sx_start, sx_end), mirror_x = !mirror_x;
  if (sy_end < sy_start) SwapValues(sy_start, sy_end), mirror_y = !mirror_y;
  i64 sx0 = Max(sx_start, (i64)0), sx1 = Min(sx_end, (i64)bitmap_width);
  i64 sy0 = Max(sy_start, (i64)0), sy1 = Min(sy_end, (i64)bitmap_height);
  if (sx0 >= sx1 || sy0 >= sy1) return;
  i64 dw = x1 - x0, dh = y1 - y0;
  i64 i_first, i_end, j_first, j_end;
  ClipSteps(x0, dw, player->width, &i_first, &i_end);
  ClipSteps(y0, dh, player->height, &j_first, &j_end);
  for (i64 j = j_first; j < j_end; j += 1) {
    i64 t = j * (sy1 - sy0) / dh;
    i64 sy = mirror_y ? sy1 - 1 - t : sy0 + t;
    if (sy < 0 || sy >= (i64)bitmap_height) continue;
    const u8 *src_row = pixels + (u64)sy * bitmap_width * 4;
    u8 *dst_row = player->canvas + (u64)(y0 + j) * player->width * 4;
    for (i64 i = i_first; i < i_end; i += 1) {
      i64 u = i * (sx1 - sx0) / dw;
      i64 sx = mirror_x ? sx1 - 1 - u : sx0 + u;
      if (sx < 0 || sx >= (i64)bitmap_width) continue;
      memcpy(dst_row + (u64)(x0 + i) * 4, src_row + (u64)sx * 4, 4);
    }
  }
}

b32 Metafile_DecodeDib(Arena *arena, const u8 *info, u64 info_size, const u8 *bits, u64 bits_size, u8 **out_pixels,
                       u32 *out_width, u32 *out_height) {
  if (!DIB_Decode(arena, info, info_size, bits, bits_size, out_pixels, out_width, out_height)) return 0;
  Str8 block = Str8Make(info, info_size);
  if (Bytes_U16LE(block, 14) == 32 && Bytes_U32LE(block, 16) == 0) {
    u64 count = (u64)*out_width * *out_height;
    u8 *p = *out_pixels;
    b32 all_zero = 1;
    for (u64 i = 0; i < count && all_zero; i += 1) all_zero = p[i * 4 + 3] == 0;
    if (all_zero) {
      for (u64 i = 0; i < count; i += 1) p[i * 4 + 3] = 255;
    }
  }
  return 1;
}

void Metafile_FillBox(MetafilePlayer *player, i64 x0, i64 y0, i64 x1, i64 y1, b32 ellipse) {
  if (player->brush_null) return;
  x0 = Min(Max(x0, -kCoordinateLimit), kCoordinateLimit), x1 = Min(Max(x1, -kCoordinateLimit), kCoordinateLimit);
  y0 = Min(Max(y0, -kCoordinateLimit), kCoordinateLimit), y1 = Min(Max(y1, -kCoordinateLimit), kCoordinateLimit);
  if (x0 > x1) SwapValues(x0, x1);
  if (y0 > y1) SwapValues(y0, y1);
  i64 w = x1 - x0, h = y1 - y0;
  if (ellipse && (w < 1 || h < 1)) return;
  i64 xa = Max(x0, (i64)0), xb = Min(x1, (i64)player->width);
  i64 ya = Max(y0, (i64)0), yb = Min(y1, (i64)player->height);
  // (2x - x0 - x1)^2 h^2 + (2y - y0 - y1)^2 w^2 <= w^2 h^2 in 128 bits: with coordinates of
  // up to 2^30 each term stays below 2^126.
  __int128 w2 = (__int128)w * w, h2 = (__int128)h * h;
  for (i64 y = ya; y < yb; y += 1) {
    u8 *row = player->canvas + (u64)y * player->width * 4;
    __int128 dy = (__int128)(2 * y - y0 - y1);
    for (i64 x = xa; x < xb; x += 1) {
      if (ellipse) {
        __int128 dx = (__int128)(2 * x - x0 - x1);
        if (dx * dx * h2 + dy * dy * w2 > w2 * h2) continue;
      }
      memcpy(row + (u64)x * 4, player->brush, 4);
    }
  }
}
