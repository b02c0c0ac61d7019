// Rectangle fills and copies on GIF canvases for frame disposal and frame storage: split by rows
// across the lanes of the calling group, or on the calling thread alone.
#include "tw_base/async.h"
#include "tw_protocols/raster/gif.h"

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
