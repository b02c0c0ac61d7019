// APNG compositing on the animation canvas: a frame drawn over or in place of the canvas pixels
// at its offset, and the rectangle copies behind the "previous" disposal. All RGBA8.
#include "tw_protocols/raster/png.h"

// Straight-alpha "over": alpha = canvas alpha x (255 - a) / 255 + a, and each colour the
// frame's and canvas's colours weighted by a and by canvas alpha x (255 - a). Over an opaque
// canvas pixel the colour is (frame x a + canvas x (255 - a)) / 255; over a transparent one
// it is the frame's own colour, not a darkened one.
static inline void BlendOver(u8 *canvas, const u8 *frame) {
  u32 a = frame[3];
  if (a == 0) return;
  if (a == 255) {
    memcpy(canvas, frame, 4);
    return;
  }
  u32 c = canvas[3];
  u32 inverse = 255 - a;
  if (c == 255) {
    for (int i = 0; i < 3; i++) canvas[i] = (u8)((frame[i] * a + canvas[i] * inverse) / 255);
  } else {
    u32 frame_weight = a * 255, canvas_weight = c * inverse;
    u32 total = frame_weight + canvas_weight;  // 255 x the resulting alpha, never 0 here
    for (int i = 0; i < 3; i++) canvas[i] = (u8)((frame[i] * frame_weight + canvas[i] * canvas_weight) / total);
  }
  canvas[3] = (u8)(c * inverse / 255 + a);
}

void APNG_ComposeFrame(u8 *canvas, u32 canvas_width, u32 canvas_height, const u8 *frame, u32 frame_width,
                       u32 frame_height, u32 x, u32 y, u32 blend_op) {
  if (x >= canvas_width) return;
  u64 visible_width = (u64)x + frame_width > canvas_width ? canvas_width - x : frame_width;
  if (visible_width == 0) return;
  for (u64 r = 0; r < frame_height; r++) {
    u64 canvas_row = (u64)y + r;
    if (canvas_row >= canvas_height) break;
    u8 *dst = canvas + (canvas_row * canvas_width + x) * 4;
    const u8 *src = frame + r * frame_width * 4;
    if (blend_op != 1) {
      MemoryCopy(dst, src, visible_width * 4);
    } else {
      for (u64 i = 0; i < visible_width; i++) BlendOver(dst + 4 * i, src + 4 * i);
    }
  }
}

void APNG_CopyRect(u8 *destination, const u8 *source, u32 canvas_width, u32 canvas_height, u32 x, u32 y, u32 width,
                   u32 height) {
  if (x >= canvas_width || height == 0) return;
  u64 copied_width = (u64)x + width > canvas_width ? canvas_width - x : width;
  if (copied_width == 0) return;
  for (u64 r = 0; r < height; r++) {
    u64 row = (u64)y + r;
    if (row >= canvas_height) break;
    u64 at = (row * canvas_width + x) * 4;
    MemoryCopy(destination + at, source + at, copied_width * 4);
  }
}
