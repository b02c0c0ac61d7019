// Arena push against a plain pointer bump over the same memory.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/resource.h>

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

// A fresh default arena (64 MiB reserved, 64 KiB commit step) filled by pushes of one row each,
// as a decoder writes its output: how long the first touch of the pages takes, and its minor
// page faults per fill. Arg: the bytes filled in MiB.
static void BM_ArenaFreshFill(benchmark::State &state) {
  u64 total = MB((u64)state.range(0));
  u64 row = KB(16);
  rusage before = {};
  getrusage(RUSAGE_THREAD, &before);
  for (auto _ : state) {
    Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, ARENA_SITE});
    for (u64 at = 0; at < total; at += row) memset(ArenaPush(arena, row, 16, 0), 1, row);
    ArenaRelease(arena);
  }
  rusage after = {};
  getrusage(RUSAGE_THREAD, &after);
  state.counters["faults"] = (double)(after.ru_minflt - before.ru_minflt) / (double)state.iterations();
  state.SetBytesProcessed((int64_t)(state.iterations() * total));
}
BENCHMARK(BM_ArenaFreshFill)->Arg(1)->Arg(3)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond);
