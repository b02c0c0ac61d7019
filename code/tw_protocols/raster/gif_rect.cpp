// Rectangle fills and copies on GIF canvases for frame disposal and frame storage (split by rows
// across the lanes of the calling group, or on the calling thread alone), and decoded indices
// placed on canvas rows.
#include "tw_base/async.h"
#include "tw_protocols/raster/gif.h"
#include "tw_protocols/raster/gif_internal.h"

namespace {

inline i64 ClampI64(i64 low, i64 value, i64 high) { return value < low ? low : (value > high ? high : value); }

struct ClippedRect {
  u64 left;
  u64 top;
  u64 width;
  u64 height;
};

// 64-bit sums: x + width and y + height never wrap.
ClippedRect Clip(GifRect rect, u32 canvas_width, u32 canvas_height) {
  i64 left = ClampI64(0, (i64)rect.x, (i64)canvas_width);
  i64 right = ClampI64(0, (i64)rect.x + (i64)rect.width, (i64)canvas_width);
  i64 top = ClampI64(0, (i64)rect.y, (i64)canvas_height);
  i64 bottom = ClampI64(0, (i64)rect.y + (i64)rect.height, (i64)canvas_height);
  ClippedRect c;
  c.left = (u64)left;
  c.top = (u64)top;
  c.width = right > left ? (u64)(right - left) : 0;
  c.height = bottom > top ? (u64)(bottom - top) : 0;
  return c;
}

void FillRows(u8 *canvas, u32 canvas_width, ClippedRect c, u64 first_row, u64 end_row, u32 color) {
  for (u64 row = first_row; row < end_row && c.width; row++) {
    u32 *p = (u32 *)(canvas + ((c.top + row) * canvas_width + c.left) * 4);
    for (u64 i = 0; i < c.width; i++) p[i] = color;
  }
}

void CopyRows(u8 *destination, const u8 *source, u32 canvas_width, ClippedRect c, u64 first_row, u64 end_row) {
  for (u64 row = first_row; row < end_row && c.width; row++) {
    u64 at = ((c.top + row) * canvas_width + c.left) * 4;
    MemoryCopy(destination + at, source + at, c.width * 4);
  }
}

}  // namespace

void GIF_FillFrameRect(u8 *canvas, u32 canvas_width, u32 canvas_height, GifRect rect, u32 color) {
  ClippedRect c = Clip(rect, canvas_width, canvas_height);
  Rng1U64 rows = LaneRange(c.height);
  FillRows(canvas, canvas_width, c, rows.min, rows.max, color);
  // Also a lane without rows, and for an empty rectangle: the canvas is whole for every lane after.
  LaneSync();
}

void GIF_FillRect(u8 *canvas, u32 canvas_width, u32 canvas_height, GifRect rect, u32 color) {
  ClippedRect c = Clip(rect, canvas_width, canvas_height);
  FillRows(canvas, canvas_width, c, 0, c.height, color);
}

void GIF_CopyRectLanes(u8 *destination, const u8 *source, u32 canvas_width, u32 canvas_height, GifRect rect) {
  ClippedRect c = Clip(rect, canvas_width, canvas_height);
  Rng1U64 rows = LaneRange(c.height);
  CopyRows(destination, source, canvas_width, c, rows.min, rows.max);
  LaneSync();
}

void GIF_CopyRect(u8 *destination, const u8 *source, u32 canvas_width, u32 canvas_height, GifRect rect) {
  ClippedRect c = Clip(rect, canvas_width, canvas_height);
  CopyRows(destination, source, canvas_width, c, 0, c.height);
}

void GIF_CopyCanvasLanes(u8 *destination_base, u64 destination_offset, const u8 *source, u32 width, u32 height) {
  Rng1U64 rows = LaneRange(height);
  u64 row_bytes = (u64)width * 4;
  if (rows.max > rows.min) {
    MemoryCopy(destination_base + destination_offset + rows.min * row_bytes, source + rows.min * row_bytes,
               (rows.max - rows.min) * row_bytes);
  }
  LaneSync();
}

u32 GIF_StoredRow(u32 row, u32 height, u32 interlaced) {
  if (!interlaced) return row;
  static const u32 starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  u32 pass = (row & 7) == 0 ? 0 : (row & 7) == 4 ? 1 : (row & 3) == 2 ? 2 : 3;
  u32 before = 0;
  for (u32 p = 0; p < pass; p++) before += height > starts[p] ? (height - starts[p] + steps[p] - 1) / steps[p] : 0;
  return before + (row - starts[pass]) / steps[pass];
}

void GIF_PlaceIndexRows(u32 *canvas, u32 canvas_width, u32 canvas_height, const GifFrameHeader *h, const u8 *indices,
                        u32 skip_index, u32 first_row, u32 end_row) {
  // x and y are 16-bit fields of the file: never negative.
  u64 x = (u64)h->rect.x, y = (u64)h->rect.y;
  u64 columns = x < canvas_width ? Min((u64)h->rect.width, canvas_width - x) : 0;
  u64 top = Max(y, (u64)first_row);
  u64 bottom = Min(Min(y + h->rect.height, (u64)end_row), (u64)canvas_height);
  if (columns == 0) return;
  for (u64 row = top; row < bottom; row++) {
    u32 stored = GIF_StoredRow((u32)(row - y), h->rect.height, h->interlaced);
    const u8 *src = indices + (u64)stored * h->rect.width;
    u32 *out = canvas + row * canvas_width + x;
    for (u64 c = 0; c < columns; c++) {
      u32 index = src[c];
      if (index != skip_index && index < h->table_count) out[c] = h->table[index];
    }
  }
}
