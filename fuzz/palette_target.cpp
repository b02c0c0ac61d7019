// Palette extraction on arbitrary pixels: the first bytes choose the size (up to 96 × 96), the
// working space, the count and the distance; the rest are the RGBA8 rows (repeated to fill the
// image). Every stage, the late ones included, runs on whatever colours and alphas come in.
#include "fuzz_driver.h"

#include "tw_color/palette_extract.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  if (bytes.size < 8) return;
  const u8 *b = bytes.str;
  i32 w = 1 + b[0] % 96, h = 1 + b[1] % 96;
  PaletteOptions options = PaletteOptions_Application();
  options.space = b[2] % 3;
  if (b[3] & 1) options.autoCount = 0, options.count = 2 + (b[3] >> 1) % 63;
  options.distance = (b[4] & 1) ? 0.02f + (f32)(b[4] >> 1) / 127.0f * 0.2f : 2.8f;
  options.gpuAllowed = 0;
  Str8 body = Str8Make(b + 8, bytes.size - 8);
  u64 size = (u64)w * (u64)h * 4;
  u8 *pixels = PushArray(arena, u8, size);
  for (u64 i = 0; i < size && body.size; i += 1) pixels[i] = body.str[i % body.size];
  PaletteSelectStats stats = {};
  PaletteResult r = PaletteExtract_Run(arena, pixels, w, h, &options, &stats);
  for (u64 i = 0; i < r.count; i += 1) {
    const PaletteEntry *e = r.entries + i;
    Assert(e->x < (u32)w && e->y < (u32)h);
    Assert(pixels[((u64)e->y * (u64)w + e->x) * 4 + 3] >= 128);
  }
}
