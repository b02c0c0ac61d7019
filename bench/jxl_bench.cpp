// JPEG XL decode speed against libjxl's decoder (linked into this benchmark only, on one thread:
// no parallel runner): a 3072 x 2048 photo as VarDCT (cjxl -d 1, Gaborish and EPF off) and as
// lossless (-d 0 -e 3), decoded to RGBA8 by ours on one lane and on every async lane, and by
// libjxl. Inputs: bench/make_jxl_bench_files.sh, run by this benchmark when the files are missing,
// in $ORLET_BENCH_DIR or /tmp/orlet_bench. $JXL_BENCH_LANES sets the lane count of the shared
// decode (default: one per processor). The KeptPages forms keep the arena's pages from one decode
// to the next (ArenaKeepCycleCommit), the counterpart of libjxl decoding into a reused buffer;
// the others fault the image's pages in afresh each time. For ratios from one run, interleave
// and repeat:
//   jxl_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <jxl/decode.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_lanes.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/jxl/jxl_decode.h"

namespace {

const char *const kFiles[] = {"jxl_3072x2048_vardct.jxl", "jxl_3072x2048_lossless.jxl"};

std::string BenchDir(void) {
  const char *dir = getenv("ORLET_BENCH_DIR");
  return dir ? dir : "/tmp/orlet_bench";
}

std::string ReadFile(const std::string &path) {
  std::string data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

const std::string &InputBytes(int which) {
  static std::string inputs[2];
  static bool loaded[2];
  if (!loaded[which]) {
    loaded[which] = true;
    std::string dir = BenchDir();
    std::string path = dir + "/" + kFiles[which];
    if (ReadFile(path).empty()) {
      std::string command = std::string(ORLET_BENCH_DIR) + "/make_jxl_bench_files.sh '" + dir + "'";
      if (system(command.c_str()) != 0) return inputs[which];
    }
    inputs[which] = ReadFile(path);
  }
  return inputs[which];
}

void EnsureContext(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

void Report(benchmark::State &state, u64 pixels) {
  state.counters["MP/s"] = benchmark::Counter((f64)pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void JxlOneLane(benchmark::State &state, b32 keep_pages) {
  EnsureContext();
  const std::string &bytes = InputBytes((int)state.range(0));
  if (bytes.empty()) return state.SkipWithError("no input: bench/make_jxl_bench_files.sh failed");
  Arena *arena = ArenaAllocDefault();
  u64 pixels = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    RasterImage image;
    JXL_Decode(&image, temp.arena, Str8Make(bytes.data(), bytes.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    pixels = (u64)image.width * image.height;
    benchmark::DoNotOptimize(image.pixels);
    if (keep_pages) ArenaKeepCycleCommit(arena, 256ull << 20);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  Report(state, pixels);
}

struct LaneShared {
  Str8 bytes;
  Arena *arena;
  RasterImage image;
};

void LaneTask(void *arg) {
  LaneShared *shared = (LaneShared *)arg;
  RasterImage image;
  JXL_DecodeLanes(&image, shared->arena, shared->bytes, 0, 0);
  if (LaneIdx() == 0) shared->image = image;
}

void JxlAllLanes(benchmark::State &state, b32 keep_pages) {
  EnsureContext();
  const std::string &bytes = InputBytes((int)state.range(0));
  if (bytes.empty()) return state.SkipWithError("no input: bench/make_jxl_bench_files.sh failed");
  BenchLanes_StartFromEnv("jxl_bench", "JXL_BENCH_LANES");
  state.counters["lanes"] = (f64)Async_LaneCount();
  Arena *arena = ArenaAllocDefault();
  u64 pixels = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    LaneShared shared = {Str8Make(bytes.data(), bytes.size()), temp.arena, {}};
    Async_WideInvoke(LaneTask, &shared);
    if (!shared.image.pixels) state.SkipWithError("decode failed");
    pixels = (u64)shared.image.width * shared.image.height;
    benchmark::DoNotOptimize(shared.image.pixels);
    if (keep_pages) ArenaKeepCycleCommit(arena, 256ull << 20);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  Report(state, pixels);
}

void BM_JxlOneLane(benchmark::State &state) { JxlOneLane(state, 0); }
void BM_JxlOneLaneKeptPages(benchmark::State &state) { JxlOneLane(state, 1); }
void BM_JxlAllLanes(benchmark::State &state) { JxlAllLanes(state, 0); }
void BM_JxlAllLanesKeptPages(benchmark::State &state) { JxlAllLanes(state, 1); }

// libjxl on the calling thread alone (no parallel runner set), to RGBA8 in a reused buffer.
void BM_Libjxl(benchmark::State &state) {
  const std::string &bytes = InputBytes((int)state.range(0));
  if (bytes.empty()) return state.SkipWithError("no input: bench/make_jxl_bench_files.sh failed");
  std::vector<u8> pixels;
  u64 count = 0;
  for (auto _ : state) {
    JxlDecoder *dec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(dec, (const uint8_t *)bytes.data(), bytes.size());
    JxlDecoderCloseInput(dec);
    JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    b32 done = 0;
    for (;;) {
      JxlDecoderStatus status = JxlDecoderProcessInput(dec);
      if (status == JXL_DEC_BASIC_INFO) {
        JxlBasicInfo info;
        JxlDecoderGetBasicInfo(dec, &info);
        count = (u64)info.xsize * info.ysize;
      } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
        size_t size = 0;
        JxlDecoderImageOutBufferSize(dec, &format, &size);
        pixels.resize(size);
        JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size);
      } else if (status == JXL_DEC_FULL_IMAGE) {
        done = 1;
      } else {
        break;
      }
    }
    JxlDecoderDestroy(dec);
    if (!done) state.SkipWithError("libjxl failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  Report(state, count);
}

}  // namespace

BENCHMARK(BM_JxlOneLane)->ArgName("lossless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JxlAllLanes)->ArgName("lossless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JxlOneLaneKeptPages)->ArgName("lossless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JxlAllLanesKeptPages)->ArgName("lossless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libjxl)->ArgName("lossless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
