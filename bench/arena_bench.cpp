// Arena push against a plain pointer bump over the same memory.
#include <benchmark/benchmark.h>

#include "tw_base/arena.h"

static void BM_ArenaPush(benchmark::State &state) {
  Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), MB(64), 0, ARENA_SITE});
  u64 start = ArenaPos(arena);
  for (auto _ : state) {
    for (int i = 0; i < 1024; i += 1) benchmark::DoNotOptimize(ArenaPush(arena, 24, 8, 0));
    ArenaPopTo(arena, start);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  ArenaRelease(arena);
}
BENCHMARK(BM_ArenaPush);

static void BM_PointerBump(benchmark::State &state) {
  static u8 memory[1024 * 32];
  for (auto _ : state) {
    u64 pos = 0;
    for (int i = 0; i < 1024; i += 1) {
      pos = AlignPow2(pos, 8);
      u8 *p = memory + pos;
      pos += 24;
      benchmark::DoNotOptimize(p);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_PointerBump);
