// Palette extraction against the decode of the image it describes: the single-lane JPEG decode
// of a 12-megapixel photo; the extraction on the same decoded photo reduced to 1024 on the longer
// side, on one thread and with the lanes (its fastest with a lane per processor and pages kept);
// and the application's own path, with the options the viewer sets for that photo (its sample
// side, the GPU hooks kept out above 8,388,608 pixels), on the viewer's default lanes and on one
// lane. The goal: the extraction takes at most a quarter of the decode. The plain soft-chroma
// pass on the reduced photo.
//
// The image is $JPEG_BENCH_FILE, default build/bench_data/photo_4096x3072_420.jpg as made by
// `tests/fixtures/jpeg/make_fixtures.sh --large build/bench_data`; for a photograph of the
// viewer's usual size, build/bench_data/photo_raccoon_1920x1080.jpg from
// bench/make_palette_photo.py.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_lanes.h"
#include "tw_base/async.h"
#include "apps/orlet/palette/driver.h"
#include "tw_base/base_inc.h"
#include "tw_color/palette_extract.h"
#include "tw_color/palette_greedy_pick.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_formats.h"

namespace {

void PaletteBenchContext(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

const std::string &PaletteBenchBytes(void) {
  static const std::string bytes = [] {
    const char *path = getenv("JPEG_BENCH_FILE");
    std::string name = path ? path : "build/bench_data/photo_4096x3072_420.jpg";
    std::string data;
    FILE *f = fopen(name.c_str(), "rb");
    if (!f) return data;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
    fclose(f);
    return data;
  }();
  return bytes;
}

// The decoded photo, kept for the process.
const RasterImage *PaletteBenchPhoto(void) {
  static RasterImage image = {};
  static b32 tried = 0;
  if (!tried) {
    tried = 1;
    PaletteBenchContext();
    const std::string &bytes = PaletteBenchBytes();
    if (!bytes.empty()) JPEG_Decode(&image, ArenaAllocDefault(), Str8Make(bytes.data(), bytes.size()));
  }
  return image.pixels ? &image : 0;
}

void StartLanes(u64 count) { BenchLanes_Restart("palette_bench", count); }

// FNV-1a over the entries' bytes (padding-free fields only) of extractions of the photo at a
// few reductions and working spaces: equal digests before and after a speed change show that
// the change left the palettes alone.
u64 PaletteBenchDigest(const RasterImage *photo) {
  u64 h = 1469598103934665603ull;
  auto mix = [&h](const void *data, u64 size) {
    for (u64 i = 0; i < size; i += 1) h = (h ^ ((const u8 *)data)[i]) * 1099511628211ull;
  };
  Arena *arena = ArenaAllocDefault();
  const u32 sides[] = {1024, 600, 256};
  for (u32 side : sides) {
    for (u32 variant = 0; variant < 4; variant += 1) {
      TempArena temp = TempArenaBegin(arena);
      u32 w = 0, h2 = 0;
      u8 *reduced = PaletteExtract_Downsample(temp.arena, photo->pixels, (i32)photo->width, (i32)photo->height, side,
                                              &w, &h2);
      PaletteOptions options = PaletteOptions_Application();
      if (variant == 1) options.space = 1;
      if (variant == 2) options.space = 2;
      if (variant == 3) options.autoCount = 0, options.count = 12;
      PaletteResult result = PaletteExtract_Run(temp.arena, reduced, (i32)w, (i32)h2, &options, 0);
      mix(&result.count, sizeof(result.count));
      for (u64 i = 0; i < result.count; i += 1) {
        const PaletteEntry *e = result.entries + i;
        mix(&e->oklab, sizeof(e->oklab));
        mix(&e->oklch, sizeof(e->oklch));
        mix(&e->r, 4 * sizeof(f32));
        mix(&e->x, 2 * sizeof(u32));
        mix(&e->count, sizeof(e->count));
        mix(&e->share, sizeof(e->share));
      }
      TempArenaEnd(temp);
    }
  }
  ArenaRelease(arena);
  return h;
}

// With pages kept (argument 1), every iteration ends as the application's decode cycles do:
// the arenas keep the pages of their peak instead of handing them back and faulting them in
// again, which on a virtual machine costs several microseconds a page.
void KeepPages(Arena *arena, b32 keep) {
  if (!keep) return;
  ArenaKeepPeakCommit(arena, MB(512));
  ScratchKeepPeakCommit(MB(512));
}

void BM_JpegDecodeSingleLane(benchmark::State &state) {
  PaletteBenchContext();
  const std::string &bytes = PaletteBenchBytes();
  if (bytes.empty()) return state.SkipWithError("no benchmark image (see the file comment)");
  StartLanes(0);
  Arena *arena = ArenaAllocDefault();
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    RasterImage image;
    JPEG_Decode(&image, temp.arena, Str8Make(bytes.data(), bytes.size()));
    benchmark::DoNotOptimize(image.pixels);
    KeepPages(arena, (b32)state.range(0));
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
}

// The lanes of the application's default configuration (the processor count minus one, at
// most ASYNC_DEFAULT_LANE_CAP).
u64 ApplicationLanes(void) { return Async_LaneCountFromCmdLine(0, OS_SystemFactsGet()->processor_count); }

// First argument 0: lanes stopped, everything on the calling thread; 1: one lane per processor
// (the most a user setting gives); 2: the application's default lanes. The colour table (each
// distinct colour converted once), the histogram, the soft-chroma pass and the second-peak scan
// spread over the lanes. Second argument: pages kept between iterations (see KeepPages).
void BM_PaletteExtractPhoto(benchmark::State &state) {
  const RasterImage *photo = PaletteBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  i64 mode = state.range(0);
  StartLanes(mode == 0 ? 0 : (mode == 1 ? OS_SystemFactsGet()->processor_count : ApplicationLanes()));
  Arena *arena = ArenaAllocDefault();
  u64 entries = 0;
  f64 stageUs[5] = {}, runs = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    u32 w = 0, h = 0;
    u8 *reduced = PaletteExtract_Downsample(temp.arena, photo->pixels, (i32)photo->width, (i32)photo->height, 1024,
                                            &w, &h);
    PaletteOptions options = PaletteOptions_Application();
    PaletteSelectStats stats = {};
    PaletteResult result = PaletteExtract_Run(temp.arena, reduced, (i32)w, (i32)h, &options, &stats);
    for (u32 i = 0; i < 5; i += 1) stageUs[i] += stats.stageUs[i];
    runs += 1;
    entries = result.count;
    benchmark::DoNotOptimize(result.entries);
    KeepPages(arena, (b32)state.range(1));
    TempArenaEnd(temp);
  }
  state.counters["entries"] = (f64)entries;
  state.counters["lanes"] = (f64)Async_LaneCount();
  // Mean stage times from the stats record: statistics and histogram, candidates to weights,
  // selection, late stages, snapping and entries.
  const char *names[5] = {"s0_hist_us", "s1_cand_us", "s2_select_us", "s3_late_us", "s4_snap_us"};
  for (u32 i = 0; i < 5; i += 1) state.counters[names[i]] = runs ? stageUs[i] / runs : 0;
  ArenaRelease(arena);
}

// The application's path: the reduction to the viewer's sample side and the run with the options
// App_ComputePalette gives the photo (no dials widget: every setting at its default). Argument 0:
// the viewer's default lanes; 1: one lane.
void BM_PaletteApplicationPath(benchmark::State &state) {
  const RasterImage *photo = PaletteBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartLanes(state.range(0) == 0 ? ApplicationLanes() : 1);
  PaletteOptions settings = App_PaletteOptionsFromParams(Str8Zero(), 1, 8);
  PaletteOptions run = App_PaletteRunOptions(settings, (i32)photo->width, (i32)photo->height);
  Arena *arena = ArenaAllocDefault();
  u64 entries = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    u32 w = 0, h = 0;
    u8 *sample = PaletteExtract_Downsample(temp.arena, photo->pixels, (i32)photo->width, (i32)photo->height,
                                           APP_PALETTE_SAMPLE_SIDE, &w, &h);
    PaletteOptions options = run;
    PaletteResult result = PaletteExtract_Run(temp.arena, sample, (i32)w, (i32)h, &options, 0);
    entries = result.count;
    benchmark::DoNotOptimize(result.entries);
    TempArenaEnd(temp);
  }
  state.counters["entries"] = (f64)entries;
  state.counters["lanes"] = (f64)Async_LaneCount();
  state.counters["gpu_allowed"] = (f64)run.gpuAllowed;
  ArenaRelease(arena);
}

// Not a timing: prints the digest of the palettes once.
void BM_PaletteDigest(benchmark::State &state) {
  const RasterImage *photo = PaletteBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartLanes(state.range(0) ? OS_SystemFactsGet()->processor_count : 0);
  u64 digest = 0;
  for (auto _ : state) digest = PaletteBenchDigest(photo);
  fprintf(stderr, "palette digest %016llx (%llu lanes)\n", (unsigned long long)digest,
          (unsigned long long)Async_LaneCount());
}

// The selection's share of one extraction of the reduced photo: stage times from the stats
// record (the selection against everything before it). Goal: selection below the front half.
void BM_PaletteSelectionShare(benchmark::State &state) {
  const RasterImage *photo = PaletteBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartLanes(0);
  Arena *arena = ArenaAllocDefault();
  u32 w = 0, h = 0;
  u8 *reduced =
      PaletteExtract_Downsample(arena, photo->pixels, (i32)photo->width, (i32)photo->height, 1024, &w, &h);
  f64 selectUs = 0, frontUs = 0, runs = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    PaletteOptions options = PaletteOptions_Application();
    PaletteSelectStats stats = {};
    PaletteResult result = PaletteExtract_Run(temp.arena, reduced, (i32)w, (i32)h, &options, &stats);
    benchmark::DoNotOptimize(result.entries);
    selectUs += stats.stageUs[2], frontUs += (f64)stats.stageUs[0] + stats.stageUs[1], runs += 1;
    TempArenaEnd(temp);
  }
  state.counters["select_us"] = runs ? selectUs / runs : 0;
  state.counters["front_us"] = runs ? frontUs / runs : 0;
  ArenaRelease(arena);
}

// The selection's greedy passes on the candidates of the reduced photo (1024 × 768): pair
// evaluations counted against the bound of the pick, 8 scans per pick step of candidateCount ×
// (picks so far + avoided colours) each, the step that finds nothing included.
void BM_PaletteSelectionPairs(benchmark::State &state) {
  const RasterImage *photo = PaletteBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartLanes(0);
  Arena *arena = ArenaAllocDefault();
  u32 w = 0, h = 0;
  u8 *reduced =
      PaletteExtract_Downsample(arena, photo->pixels, (i32)photo->width, (i32)photo->height, 1024, &w, &h);
  PalettePickCounters counters = {};
  PaletteSelectStats stats = {};
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    PaletteOptions options = PaletteOptions_Application();
    counters = {};
    stats = {};
    PaletteResult result = PaletteExtract_RunCounted(temp.arena, reduced, (i32)w, (i32)h, &options, &stats, &counters);
    benchmark::DoNotOptimize(result.entries);
    TempArenaEnd(temp);
  }
  f64 n = (f64)stats.candidates, c = stats.chromaticPicked, m = stats.neutralPicked;
  // Sums over the pick steps 0..picks of (step + avoided).
  f64 chromatic = c * (c + 1) / 2, neutral = m * (m + 1) / 2 + (m + 1) * c;
  if (c == 0 && m == 0) chromatic = 16.0 * 17.0 / 2;  // the fallback pick of at most 16 colours
  f64 bound = 8 * n * (chromatic + neutral);
  state.counters["candidates"] = n;
  state.counters["pair_evals"] = (f64)counters.pairEvaluations;
  state.counters["pair_bound"] = bound;
  state.counters["max_scans_per_pick"] = (f64)counters.maxScansPerPick;
  state.counters["select_us"] = stats.stageUs[2];
  state.counters["front_us"] = (f64)stats.stageUs[0] + stats.stageUs[1];
  state.counters["late_us"] = stats.stageUs[3];  // the late stages and, once more, the soft-chroma pass
  if ((f64)counters.pairEvaluations > bound) state.SkipWithError("pair evaluations above the pick's bound");
  ArenaRelease(arena);
}

// The plain single-thread soft-chroma pass on the reduced photo (below the lane threshold's
// images take it; above, the pass is a step of the colour table's lane invocation).
void BM_PaletteSoftChroma(benchmark::State &state) {
  const RasterImage *photo = PaletteBenchPhoto();
  if (!photo) return state.SkipWithError("no benchmark image (see the file comment)");
  StartLanes(0);
  Arena *arena = ArenaAllocDefault();
  u32 w = 0, h = 0;
  u8 *reduced =
      PaletteExtract_Downsample(arena, photo->pixels, (i32)photo->width, (i32)photo->height, 1024, &w, &h);
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    PaletteSoftChroma record = {};
    PaletteExtract_SoftChroma(temp.arena, &record, reduced, (i32)w, (i32)h, 0, 0);
    benchmark::DoNotOptimize(record.ready);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
}

}  // namespace

BENCHMARK(BM_JpegDecodeSingleLane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteExtractPhoto)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteApplicationPath)->ArgName("one_lane")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteDigest)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteSelectionShare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteSelectionPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteSoftChroma)->Unit(benchmark::kMillisecond);
