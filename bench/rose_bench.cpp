// Colour rose raster: Palette_BuildRose of 24 colours at 512 px (goal: under 8 ms) and 1024 px
// (reported), each call with a new chroma so the cache never answers, as while it breathes.
#include <benchmark/benchmark.h>

#include "apps/orlet/workspace/widgets/rose_raster.h"
#include "tw_base/str8.h"
#include "tw_base/thread_ctx.h"

namespace {

void BM_RoseBuild(benchmark::State &state) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  Arena *arena = ArenaAllocDefault();
  RoseEntry entries[24];
  for (u32 i = 0; i < 24; i += 1) {
    Vec4F32 c = {(f32)(i % 4) / 3.0f, (f32)((i / 4) % 3) / 2.0f, (f32)(i % 5) / 4.0f, 1};
    entries[i].linear = c;
    f32 in[3] = {c.x, c.y, c.z};
    SrgbFromLinearRgb(entries[i].srgb, in);
  }
  RoseRaster raster = {};
  raster.entries = entries;
  raster.entry_count = 24;
  raster.dither_on = 1;
  raster.dither_amount = 0.04f;
  u32 k = 0;
  for (auto _ : state) {
    raster.size = (u32)state.range(0);
    raster.chroma = 0.05f + 0.2f * (f32)(k++ % 100) / 100.0f;
    Palette_BuildRose(arena, &raster);
    benchmark::DoNotOptimize(raster.pixels[0]);
  }
  ArenaRelease(arena);
}
BENCHMARK(BM_RoseBuild)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
