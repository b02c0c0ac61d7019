// The run cache over the built-in body font at 13 px: a hit for a 30-byte label, a miss that
// lays out a 100-byte line, and wrapping 10 KB of prose at 400 px.
#include <benchmark/benchmark.h>

#include <string>

#include "apps/orlet/fonts.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

namespace {

struct FontBench {
  FNT_Key body = {};
  FontBench() {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
    FNT_Init();
    body = App_RegisterFonts().body;
  }
};

FNT_Key BodyFont(void) {
  static FontBench bench;
  return bench.body;
}

const char prose[] =
    "The quick brown fox jumps over the lazy dog while the viewer decodes another frame. "
    "Colour palettes, histograms and metadata fill the panel beside the image. ";

void BM_RunCacheHit30(benchmark::State &state) {
  FNT_Key font = BodyFont();
  Str8 text = Str8Lit("Exposure 1/250 s, f/5.6, ISO 2");
  FNT_RunNode(font, 13.0f, 0.0f, 32.0f, 0, text);
  for (auto _ : state) benchmark::DoNotOptimize(FNT_RunNode(font, 13.0f, 0.0f, 32.0f, 0, text).width);
}
BENCHMARK(BM_RunCacheHit30);

void BM_RunCacheMiss100(benchmark::State &state) {
  FNT_Key font = BodyFont();
  std::string line = std::string(prose).substr(0, 100);
  u64 counter = 0;
  for (auto _ : state) {
    // A new text every time: the counter's digits change the first bytes.
    snprintf(&line[0], 9, "%08llu", (unsigned long long)counter++);
    benchmark::DoNotOptimize(FNT_RunNode(font, 13.0f, 0.0f, 32.0f, 0, Str8Make(line.data(), line.size())).width);
    // Emptied every 128 lines, so the cache stays within memory already touched: the figure is
    // the layout, not the first touch of fresh pages.
    if ((counter & 127) == 0) {
      state.PauseTiming();
      FNT_ReleaseFrameTextures();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RunCacheMiss100);

void BM_Wrap10K(benchmark::State &state) {
  FNT_Key font = BodyFont();
  std::string text;
  while (text.size() < 10240) text += prose;
  text.resize(10240);
  Arena *arena = ArenaAllocDefault();
  Str8 str = Str8Make(text.data(), text.size());
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    Str8List lines = {};
    FNT_WrapTextLines(&lines, arena, font, 13.0f, 0.0f, 32.0f, str, 400.0f);
    benchmark::DoNotOptimize(lines.node_count);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
}
BENCHMARK(BM_Wrap10K);

}  // namespace
