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

// The baseline: a bump allocator with a capacity check over one fixed buffer.
struct Bump {
  u8 *base;
  u64 pos;
  u64 cap;
};

static void *BumpPush(Bump *bump, u64 size, u64 align) {
  u64 pos = AlignPow2(bump->pos, align);
  if (size > bump->cap - pos) return 0;
  bump->pos = pos + size;
  return bump->base + pos;
}

static void BM_PointerBump(benchmark::State &state) {
  static u8 memory[1024 * 32];
  Bump bump = {memory, 0, sizeof(memory)};
  for (auto _ : state) {
    for (int i = 0; i < 1024; i += 1) benchmark::DoNotOptimize(BumpPush(&bump, 24, 8));
    bump.pos = 0;
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_PointerBump);
