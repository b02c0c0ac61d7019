// The drawing core of the metafile players. Every loop over destination pixels runs over the
// part of the destination inside the canvas only, so coordinates near the ends of the 32-bit
// range cost no more than the canvas.
#include "tw_protocols/raster/metafile.h"

#include "tw_protocols/raster/bmp.h"
#include "tw_base/byte_reader.h"

b32 Metafile_Begin(MetafilePlayer *player, Arena *arena, u64 width, u64 height) {
  MemoryZeroStruct(player);
  if (!arena || !Raster_DimensionsOk(width, height, 4)) return 0;
  player->arena = arena;
  player->width = (u32)width;
  player->height = (u32)height;
  player->window_ext_x = player->viewport_ext_x = (i64)width;
  player->window_ext_y = player->viewport_ext_y = (i64)height;
  memset(player->brush, 0xFF, 4);
  player->budget = Raster_WorkBudget(width * height, METAFILE_REPAINTS_PER_PIXEL, METAFILE_WORK_FLOOR, 0);
  return 1;
}

b32 Metafile_Going(const MetafilePlayer *player) { return !player->budget.cancelled && !player->budget.exhausted; }

u8 *Metafile_Canvas(MetafilePlayer *player) {
  if (!player->canvas) {
    u64 size = 0;
    player->canvas = Raster_AllocPixels(player->arena, player->width, player->height, 4, &size);
    Assert(player->canvas);  // the size passed the limits in Metafile_Begin
    memset(player->canvas, 0xFF, size);
  }
  return player->canvas;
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
  if (i_end <= i_first || j_end <= j_first) return;
  // The dry pass spent this record's destination already (its bitmap undecoded).
  if (!player->dry_run && !Raster_WorkSpend(&player->budget, (u64)(i_end - i_first) * (u64)(j_end - j_first))) return;
  u8 *canvas = Metafile_Canvas(player);
  // Source columns i x (sx1 - sx0) / dw for i from i_first on, stepped by quotient and
  // remainder instead of a division per pixel; i and the span are not negative.
  i64 span_x = sx1 - sx0;
  i64 step_q = span_x / dw, step_r = span_x % dw;
  i64 first_u = i_first * span_x / dw, first_rem = i_first * span_x % dw;
  b32 one_to_one = span_x == dw && !mirror_x;
  for (i64 j = j_first; j < j_end; j += 1) {
    i64 t = j * (sy1 - sy0) / dh;
    i64 sy = mirror_y ? sy1 - 1 - t : sy0 + t;
    if (sy < 0 || sy >= (i64)bitmap_height) continue;
    const u8 *src_row = pixels + (u64)sy * bitmap_width * 4;
    u8 *dst_row = canvas + (u64)(y0 + j) * player->width * 4;
    if (one_to_one) {
      // Columns sx0 + i for i in [i_first, i_end), all inside the bitmap.
      if (i_end > i_first) {
        memcpy(dst_row + (u64)(x0 + i_first) * 4, src_row + (u64)(sx0 + i_first) * 4, (u64)(i_end - i_first) * 4);
      }
      continue;
    }
    i64 u = first_u, rem = first_rem;
    for (i64 i = i_first; i < i_end; i += 1) {
      i64 sx = mirror_x ? sx1 - 1 - u : sx0 + u;
      if (sx >= 0 && sx < (i64)bitmap_width) memcpy(dst_row + (u64)(x0 + i) * 4, src_row + (u64)sx * 4, 4);
      u += step_q, rem += step_r;
      if (rem >= dw) u += 1, rem -= dw;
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
  if (ya >= yb || xa >= xb) return;  // nothing of the box on the canvas
  if (!Raster_WorkSpend(&player->budget, (u64)(xb - xa) * (u64)(yb - ya)) || player->dry_run) return;
  u8 *canvas = Metafile_Canvas(player);
  for (i64 y = ya; y < yb; y += 1) {
    u8 *row = canvas + (u64)y * player->width * 4;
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

b32 Metafile_DrawDib(MetafilePlayer *player, const u8 *info, u64 info_size, const u8 *bits, u64 bits_size, i64 x0,
                     i64 y0, i64 x1, i64 y1, i64 source_x, i64 source_y, i64 source_width, i64 source_height,
                     b32 zero_source_is_whole) {
  // The header's size (a 12-byte core header holds 16-bit sizes) tells whether the bitmap will
  // cover the untouched canvas pixel for pixel; then it is decoded in the canvas's place, which
  // spares the white fill and the copy.
  if (player->dry_run) {
    // The destination on the canvas, spent as the blit would; the bitmap is not decoded.
    i64 xa = Max(Min(x0, x1), (i64)0), xb = Min(Max(x0, x1), (i64)player->width);
    i64 ya = Max(Min(y0, y1), (i64)0), yb = Min(Max(y0, y1), (i64)player->height);
    if (xa < xb && ya < yb) Raster_WorkSpend(&player->budget, (u64)(xb - xa) * (u64)(yb - ya));
    return 1;
  }
  Str8 header = Str8Make(info, info_size);
  i64 header_w = 0, header_h = 0;
  if (Bytes_U32LE(header, 0) == 12) {
    header_w = Bytes_U16LE(header, 4), header_h = Bytes_U16LE(header, 6);
  } else {
    header_w = (i32)Bytes_U32LE(header, 4), header_h = (i32)Bytes_U32LE(header, 8);
    if (header_h < 0) header_h = -header_h;
  }
  i64 sw = zero_source_is_whole && source_width == 0 ? header_w : source_width;
  i64 sh = zero_source_is_whole && source_height == 0 ? header_h : source_height;
  i64 w = player->width, h = player->height;
  b32 whole = !player->canvas && header_w == w && header_h == h && x0 == 0 && y0 == 0 && x1 == w && y1 == h &&
              source_x == 0 && source_y == 0 && sw == w && sh == h;
  if (whole) {
    TempArena attempt = TempArenaBegin(player->arena);
    u8 *pixels = 0;
    u32 width = 0, height = 0;
    if (!Metafile_DecodeDib(player->arena, info, info_size, bits, bits_size, &pixels, &width, &height)) {
      TempArenaEnd(attempt);
      return 0;
    }
    if (width == w && height == h) {
      player->canvas = pixels;
      return 1;
    }
    TempArenaEnd(attempt);  // not the size the header gave: decoded again below
  }
  TempArena scratch = ScratchBegin(&player->arena, 1);
  u8 *pixels = 0;
  u32 width = 0, height = 0;
  b32 ok = Metafile_DecodeDib(scratch.arena, info, info_size, bits, bits_size, &pixels, &width, &height);
  if (ok) {
    if (zero_source_is_whole && source_width == 0) source_width = width;
    if (zero_source_is_whole && source_height == 0) source_height = height;
    Metafile_BlitDib(player, pixels, width, height, x0, y0, x1, y1, source_x, source_y, source_width, source_height);
  }
  ScratchEnd(scratch);
  return ok;
}
