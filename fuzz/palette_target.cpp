// Palette extraction on arbitrary pixels: the first bytes choose the size (up to 64 × 64), the
// working space, the count and the distance; the rest are the RGBA8 rows (repeated to fill the
// image). Every stage, the late ones included, runs on whatever colours and alphas come in; and,
// for one input in eight (the table walks its whole 2^24-colour bitmap, which held the target
// to 60 inputs a second), the histogram from a colour table equals the one made pixel by pixel
// in all three working spaces.
#include "fuzz_driver.h"

#include <cstring>

#include "tw_color/palette_color_table.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  if (bytes.size < 8) return;
  const u8 *b = bytes.str;
  i32 w = 1 + b[0] % 64, h = 1 + b[1] % 64;
  PaletteOptions options = PaletteOptions_Application();
  options.space = b[2] % 3;
  if (b[3] & 1) options.autoCount = 0, options.count = 2 + (b[3] >> 1) % 63;
  options.distance = (b[4] & 1) ? 0.02f + (f32)(b[4] >> 1) / 127.0f * 0.2f : 2.8f;
  options.gpuAllowed = 0;
  options.lanesAllowed = 0;
  Str8 body = Str8Make(b + 8, bytes.size - 8);
  u64 size = (u64)w * (u64)h * 4;
  u8 *pixels = PushArray(arena, u8, size);
  // The body repeated, a copy at a time rather than a byte at a time.
  for (u64 at = 0; at < size && body.size; at += body.size) memcpy(pixels + at, body.str, Min(body.size, size - at));
  // The histogram from a colour table (vector conversions) against the one made pixel by pixel
  // (scalar conversions), in every working space.
  const Palette_WorkingSpace spaces[3] = {Palette_WorkingSpace_CAM16UCS, Palette_WorkingSpace_OKLab,
                                          Palette_WorkingSpace_PaletteLab};
  Palette_WorkingSpace space = spaces[options.space];
  PaletteTablePasses passes = {};
  if ((b[5] & 7) == 0 &&
      PaletteExtract_TablePasses(arena, arena, pixels, w, h, &options, ColorGamut_SRGB, space, 0, 0, &passes)) {
    PaletteBins plain = PaletteExtract_CpuHistogram(arena, pixels, w, h, &options, ColorGamut_SRGB, space);
    const PaletteBins &fromTable = passes.bins;
    u64 n = plain.binCount;
    Assert(fromTable.binCount == n);
    Assert(memcmp(plain.counts, fromTable.counts, n * sizeof(u32)) == 0);
    Assert(memcmp(plain.x, fromTable.x, n * sizeof(u16)) == 0 && memcmp(plain.y, fromTable.y, n * sizeof(u16)) == 0);
    Assert(memcmp(plain.sum0, fromTable.sum0, n * sizeof(f64)) == 0);
    Assert(memcmp(plain.sum1, fromTable.sum1, n * sizeof(f64)) == 0);
    Assert(memcmp(plain.sum2, fromTable.sum2, n * sizeof(f64)) == 0);
    Assert(plain.maxChroma == fromTable.maxChroma && plain.minChroma == fromTable.minChroma);
  }
  PaletteSelectStats stats = {};
  PaletteResult r = PaletteExtract_Run(arena, pixels, w, h, &options, &stats);
  for (u64 i = 0; i < r.count; i += 1) {
    const PaletteEntry *e = r.entries + i;
    Assert(e->x < (u32)w && e->y < (u32)h);
    Assert(pixels[((u64)e->y * (u64)w + e->x) * 4 + 3] >= 128);
  }
}
