// AVIF decoding without in-loop filters or film grain on either side: our AVIF entry (container,
// planes and RGBA), our AV1 planes alone, on one lane and shared by every async lane, and
// libdav1d on one thread decoding the same item payload to planes with its in-loop filters and
// grain off. Inputs (make_decode_bench_files.sh, folder in ORLET_BENCH_DIR or /tmp/orlet_bench):
// a 4000 x 2000 4:2:0 photo at --min 24 --max 24, a 4:4:4 screen-content picture and a 4096 x
// 1952 4:2:0 photo in 2 x 2 tiles. $AVIF_BENCH_LANES sets the lane count of the shared runs
// (default: the processor count). Throughput counts pixels. The planes benchmarks run twice:
// on a fresh arena per decode (argument 0), whose pages fault in afresh each time, and on one
// arena kept across decodes with its peak commit kept (argument 1), as the decode job's
// scratch arenas are (ScratchKeepPeakCommit), where the planes live in the product.
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_lanes.h"
#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/heif/avif_decode.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"

namespace {

const char *const kFiles[] = {"avif_4000x2000_q24.avif", "avif_screen_444.avif", "avif_4096x1952_tiles.avif"};
constexpr int kFileCount = 3;

struct Input {
  std::string file, payload;
  u32 width = 0, height = 0;
};

const Input &LoadInput(int which) {
  static Input inputs[kFileCount];
  static bool loaded[kFileCount];
  Input &in = inputs[which];
  if (loaded[which]) return in;
  loaded[which] = true;
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  const char *dir = getenv("ORLET_BENCH_DIR");
  std::string path = std::string(dir ? dir : "/tmp/orlet_bench") + "/" + kFiles[which];
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return in;
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) in.file.append(buffer, got);
  fclose(f);
  Arena *arena = ArenaAllocDefault();
  Str8 bytes = Str8Make(in.file.data(), in.file.size());
  HeifMeta meta;
  if (HEIF_ParseMeta(&bytes, arena, &meta)) {
    HeifItem *item = HEIF_FindItem(&meta, meta.primary_item_id);
    const u8 *data = nullptr;
    u64 size = 0;
    if (item && HEIF_ItemData(&bytes, item, arena, &data, &size)) {
      in.payload.assign((const char *)data, size);
      in.width = item->width;
      in.height = item->height;
    }
  }
  ArenaRelease(arena);
  return in;
}

void BM_AvifDecode(benchmark::State &state) {
  const Input &in = LoadInput((int)state.range(0));
  if (in.file.empty()) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  Str8 bytes = Str8Make(in.file.data(), in.file.size());
  u64 pixels = 0;
  for (auto _ : state) {
    Arena *arena = ArenaAllocDefault();
    RasterImage image;
    AVIF_Decode(&image, arena, bytes);
    if (!image.pixels) state.SkipWithError("decode failed");
    pixels = (u64)image.width * image.height;
    ArenaRelease(arena);
  }
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
BENCHMARK(BM_AvifDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The arena a decode's planes go on: a fresh one per decode, or one kept across decodes and
// popped back, its pages kept as the decode job keeps its scratch arenas' pages.
struct DecodeArena {
  Arena *kept;
  u64 start;
};

DecodeArena DecodeArenaMake(benchmark::State &state) {
  DecodeArena a = {};
  if (state.range(1)) {
    a.kept = ArenaAllocDefault();
    a.start = ArenaPos(a.kept);
  }
  return a;
}

Arena *DecodeArenaBegin(DecodeArena *a) { return a->kept ? a->kept : ArenaAllocDefault(); }

void DecodeArenaEnd(DecodeArena *a, Arena *arena) {
  if (!a->kept) return ArenaRelease(arena);
  ArenaKeepPeakCommit(arena, MB(64));
  ArenaPopTo(arena, a->start);
}

void BM_Av1Planes(benchmark::State &state) {
  const Input &in = LoadInput((int)state.range(0));
  if (in.payload.empty()) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  u64 pixels = 0;
  DecodeArena decode_arena = DecodeArenaMake(state);
  for (auto _ : state) {
    Arena *arena = DecodeArenaBegin(&decode_arena);
    Av1Planes planes;
    if (!AV1_DecodeFrame(arena, (const u8 *)in.payload.data(), in.payload.size(), in.width, in.height, &planes))
      state.SkipWithError("decode failed");
    pixels = (u64)planes.width * planes.height;
    DecodeArenaEnd(&decode_arena, arena);
  }
  if (decode_arena.kept) ArenaRelease(decode_arena.kept);
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
BENCHMARK(BM_Av1Planes)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void StartBenchLanes(benchmark::State &state) {
  BenchLanes_StartFromEnv("avif_bench", "AVIF_BENCH_LANES");
  state.counters["lanes"] = (f64)Async_LaneCount();
}

// Every lane calls the decoder with the same arguments; lane 0's outcome is kept.
struct LaneRun {
  const Input *input;
  Arena *arena;
  b32 rgba;
  i32 ok;
  u64 pixels;
};

void LaneRunTask(void *arg) {
  LaneRun *run = (LaneRun *)arg;
  if (run->rgba) {
    RasterImage image;
    b32 cancelled = 0;
    Str8 bytes = Str8Make(run->input->file.data(), run->input->file.size());
    AVIF_DecodeOnLanes(&image, run->arena, bytes, nullptr, &cancelled);
    if (LaneIdx() == 0) {
      run->ok = image.pixels != nullptr;
      run->pixels = (u64)image.width * image.height;
    }
    return;
  }
  Av1DecodeRequest request = {};
  request.arena = run->arena;
  request.data = (const u8 *)run->input->payload.data();
  request.size = run->input->payload.size();
  request.width = run->input->width;
  request.height = run->input->height;
  request.matrix_coefficients = -1;
  Av1Planes planes;
  i32 ok = AV1_Decode(&request, &planes, nullptr);
  if (LaneIdx() == 0) {
    run->ok = ok;
    run->pixels = (u64)planes.width * planes.height;
  }
}

void Av1BenchAllLanes(benchmark::State &state, b32 rgba) {
  const Input &in = LoadInput((int)state.range(0));
  if (in.payload.empty()) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  StartBenchLanes(state);
  u64 pixels = 0;
  DecodeArena decode_arena = DecodeArenaMake(state);
  for (auto _ : state) {
    LaneRun run = {&in, DecodeArenaBegin(&decode_arena), rgba, 0, 0};
    Async_WideInvoke(LaneRunTask, &run);
    if (!run.ok) state.SkipWithError("decode failed");
    pixels = run.pixels;
    DecodeArenaEnd(&decode_arena, run.arena);
  }
  if (decode_arena.kept) ArenaRelease(decode_arena.kept);
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}

void BM_Av1PlanesAllLanes(benchmark::State &state) { Av1BenchAllLanes(state, 0); }
void BM_AvifDecodeAllLanes(benchmark::State &state) { Av1BenchAllLanes(state, 1); }
BENCHMARK(BM_Av1PlanesAllLanes)
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AvifDecodeAllLanes)->Args({0, 0})->Args({2, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void NoFree(const uint8_t *, void *) {}

void BM_Dav1dPlanes(benchmark::State &state) {
  const Input &in = LoadInput((int)state.range(0));
  if (in.payload.empty()) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  u64 pixels = 0;
  for (auto _ : state) {
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.apply_grain = 0;
    settings.inloop_filters = DAV1D_INLOOPFILTER_NONE;
    Dav1dContext *c = nullptr;
    if (dav1d_open(&c, &settings) < 0) return state.SkipWithError("dav1d_open failed");
    Dav1dData data = {};
    dav1d_data_wrap(&data, (const uint8_t *)in.payload.data(), in.payload.size(), NoFree, nullptr);
    Dav1dPicture picture = {};
    int got = 0;
    while (data.sz > 0) {
      int r = dav1d_send_data(c, &data);
      if (r < 0 && r != DAV1D_ERR(EAGAIN)) break;
      r = dav1d_get_picture(c, &picture);
      if (r == 0) got = 1;
      if (r == 0 || (r < 0 && r != DAV1D_ERR(EAGAIN))) break;
    }
    while (!got) {
      int r = dav1d_get_picture(c, &picture);
      if (r == 0) got = 1;
      if (r != DAV1D_ERR(EAGAIN)) break;
    }
    if (!got) state.SkipWithError("dav1d gave no picture");
    pixels = (u64)picture.p.w * picture.p.h;
    if (got) dav1d_picture_unref(&picture);
    dav1d_data_unref(&data);
    dav1d_close(&c);
  }
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
BENCHMARK(BM_Dav1dPlanes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
