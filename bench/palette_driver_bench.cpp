// One run of the application's palette driver on a 12-megapixel photo, as the frame that runs
// it pays for it: the reduction to 1024 on the longer side, the engine with the ordering passes,
// the image statistics over the full pixels and the install, each timed, and the whole run
// through App_ComputePalette. The goal: under 50 ms on the application's default lanes, since
// the run blocks the frame it happens in.
//
// The image is $JPEG_BENCH_FILE, default build/bench_data/photo_4096x3072_420.jpg as made by
// `tests/fixtures/jpeg/make_fixtures.sh --large build/bench_data` (run from the source root,
// the folder is taken relative to tests/fixtures/jpeg).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app_state_areas.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "bench_lanes.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/driver.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_color/palette_order.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"
#include "tw_protocols/raster/raster_formats.h"

namespace {

AppState bench_state;

void DriverBenchContext(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

const RasterImage *DriverBenchPhoto(void) {
  static RasterImage image = {};
  static b32 tried = 0;
  if (tried) return image.pixels ? &image : 0;
  tried = 1;
  DriverBenchContext();
  const char *path = getenv("JPEG_BENCH_FILE");
  std::string name = path ? path : "build/bench_data/photo_4096x3072_420.jpg";
  std::string bytes;
  FILE *f = fopen(name.c_str(), "rb");
  if (!f) return 0;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
  fclose(f);
  JPEG_Decode(&image, ArenaAllocDefault(), Str8Make(bytes.data(), bytes.size()));
  return image.pixels ? &image : 0;
}

// The application's default lanes: the processor count less one, capped.
void StartApplicationLanes(void) {
  BenchLanes_Restart("palette_driver_bench", Async_LaneCountFromCmdLine(0, OS_SystemFactsGet()->processor_count));
}

// The photo as the decoded current image whose pixels were handed to the driver.
void InstallPhoto(const RasterImage *photo) {
  memset((void *)&bench_state, 0, sizeof(bench_state));
  TestApp_AttachAreas(&bench_state);
  bench_state.palette->count_override_auto = 1;
  bench_state.palette->count_override = 8;
  bench_state.palette->highlighted = -1;
  bench_state.document->has_image = 1;
  bench_state.document->image_width = (i32)photo->width;
  bench_state.document->image_height = (i32)photo->height;
  bench_state.document->displayed_pixels = photo->pixels;
  bench_state.document->displayed_size[0] = (i32)photo->width;
  bench_state.document->displayed_size[1] = (i32)photo->height;
  app_state = &bench_state;
}

// The driver's steps one by one, in App_ComputePalette's order, with a clock between them.
void BM_PaletteDriverSteps(benchmark::State &state) {
  const RasterImage *photo = DriverBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartApplicationLanes();
  InstallPhoto(photo);
  i32 w = (i32)photo->width, h = (i32)photo->height;
  f64 us[4] = {}, runs = 0;
  u64 entries = 0;
  for (auto _ : state) {
    TempArena scratch = ScratchBegin(0, 0);
    u64 t0 = OS_NowMicroseconds();
    u32 sw = 0, sh = 0;
    u8 *sample = PaletteExtract_Downsample(scratch.arena, photo->pixels, w, h, APP_PALETTE_SAMPLE_SIDE, &sw, &sh);
    u64 t1 = OS_NowMicroseconds();
    PaletteOptions options = PaletteOptions_Application();
    options.gpuAllowed = (u64)w * (u64)h > APP_PALETTE_GPU_PIXEL_MAX ? 0 : 1;
    PaletteSelectStats stats = {};
    PaletteResult result = PaletteExtract_Run(scratch.arena, sample, (i32)sw, (i32)sh, &options, &stats);
    if (result.count >= 2) {
      PaletteExtract_Order(scratch.arena, result.entries, result.count, 1);
      PaletteOrder_DarkestLast(result.entries, result.count);
      PaletteOrder_GroupWarmHighlights(result.entries, result.count);
    }
    u64 t2 = OS_NowMicroseconds();
    PaletteColorStats *image = &result.stats;
    App_ImageOklabStats(photo->pixels, w, h, 0, &image->meanL, &image->meanChroma, &image->sdL, &image->sdChroma);
    u64 t3 = OS_NowMicroseconds();
    App_InstallPalette(&result, &stats, (i32)sw, (i32)sh, w, h);
    u64 t4 = OS_NowMicroseconds();
    us[0] += (f64)(t1 - t0), us[1] += (f64)(t2 - t1), us[2] += (f64)(t3 - t2), us[3] += (f64)(t4 - t3);
    runs += 1;
    entries = bench_state.palette->marker_count;
    ScratchEnd(scratch);
  }
  const char *names[4] = {"downsample_us", "engine_us", "statistics_us", "install_us"};
  for (u32 i = 0; i < 4; i += 1) state.counters[names[i]] = runs ? us[i] / runs : 0;
  state.counters["entries"] = (f64)entries;
  state.counters["lanes"] = (f64)Async_LaneCount();
  app_state = 0;
}
BENCHMARK(BM_PaletteDriverSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole run as the frame calls it.
void BM_PaletteDriverRun(benchmark::State &state) {
  const RasterImage *photo = DriverBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartApplicationLanes();
  InstallPhoto(photo);
  for (auto _ : state) {
    bench_state.palette->palette_recompute = 1;
    App_ComputePalette();
    benchmark::DoNotOptimize(bench_state.palette->marker_count);
  }
  state.counters["entries"] = (f64)bench_state.palette->marker_count;
  state.counters["lanes"] = (f64)Async_LaneCount();
  app_state = 0;
}
BENCHMARK(BM_PaletteDriverRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
