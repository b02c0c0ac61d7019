// A 12-megapixel sRGB8 buffer to OKLab on one thread, against lcms2 transforming the same buffer
// from sRGB8 to CIELab floats (a transform of comparable arithmetic: a matrix, a cube-root curve
// and a matrix per pixel); plus the palette working spaces.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include "tw_base/arena.h"
#include "tw_color/palette_working.h"

#define COLOR_BENCH_PIXELS (4000ull * 3000ull)

static u8 *ColorBenchPixels(void) {
  static u8 *pixels = 0;
  if (!pixels) {
    Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), MB(64), 0, ARENA_SITE});
    pixels = (u8 *)ArenaPush(arena, COLOR_BENCH_PIXELS * 3, 64, 0);
    u64 x = 0x9E3779B97F4A7C15ull;
    for (u64 i = 0; i < COLOR_BENCH_PIXELS * 3; i += 1) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      pixels[i] = (u8)x;
    }
  }
  return pixels;
}

static f32 *ColorBenchOutput(void) {
  static f32 *out = 0;
  if (!out) {
    Arena *arena = ArenaAlloc(ArenaParams{0, MB(160), MB(64), 0, ARENA_SITE});
    out = (f32 *)ArenaPush(arena, COLOR_BENCH_PIXELS * 3 * sizeof(f32), 64, 1);  // touched once, outside the timing
  }
  return out;
}

static void BM_OklabFromRgb8(benchmark::State &state) {
  const u8 *pixels = ColorBenchPixels();
  f32 *out = ColorBenchOutput();
  ColorGamut gamut = (ColorGamut)state.range(0);
  for (auto _ : state) {
    for (u64 i = 0; i < COLOR_BENCH_PIXELS; i += 1) {
      OKLab lab = OklabFromRgb8(pixels[i * 3], pixels[i * 3 + 1], pixels[i * 3 + 2], gamut);
      out[i * 3] = lab.L, out[i * 3 + 1] = lab.a, out[i * 3 + 2] = lab.b;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((i64)(state.iterations() * COLOR_BENCH_PIXELS));
}
BENCHMARK(BM_OklabFromRgb8)->Arg(ColorGamut_SRGB)->Arg(ColorGamut_DisplayP3)->Unit(benchmark::kMillisecond);

static void BM_Lcms2SrgbToLabFloat(benchmark::State &state) {
  const u8 *pixels = ColorBenchPixels();
  f32 *out = ColorBenchOutput();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(0);
  cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
  for (auto _ : state) {
    cmsDoTransform(transform, pixels, out, (cmsUInt32Number)COLOR_BENCH_PIXELS);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((i64)(state.iterations() * COLOR_BENCH_PIXELS));
  cmsDeleteTransform(transform);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
}
BENCHMARK(BM_Lcms2SrgbToLabFloat)->Unit(benchmark::kMillisecond);

static void BM_ColorWorkingFromRGB8(benchmark::State &state) {
  const u8 *pixels = ColorBenchPixels();
  f32 *out = ColorBenchOutput();
  Palette_WorkingSpace space = (Palette_WorkingSpace)state.range(0);
  const u64 count = 1000000;
  for (auto _ : state) {
    for (u64 i = 0; i < count; i += 1) {
      Color_WorkingFromRGB8(pixels[i * 3], pixels[i * 3 + 1], pixels[i * 3 + 2], ColorGamut_SRGB, space, out + i * 3);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((i64)(state.iterations() * count));
}
BENCHMARK(BM_ColorWorkingFromRGB8)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
