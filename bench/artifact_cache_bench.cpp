// The per-frame poll of the viewer: an artifact request that finds a finished value, in a scope
// opened and closed around it, for keys of several sizes (the key is hashed and compared on
// every request).
#include <benchmark/benchmark.h>

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_os/os_time.h"

static AC_Artifact BenchCreate(Str8, u32 *, u32 *, u64 *) { return AC_Artifact{{1, 2, 3, 4}}; }

static void BenchEnsureThreadCtx(void) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
}

static void BM_ArtifactRequestHit(benchmark::State &state) {
  BenchEnsureThreadCtx();
  AC_Init();
  Arena *arena = ArenaAllocDefault();
  u64 key_size = (u64)state.range(0);
  u8 *key_bytes = PushArray(arena, u8, key_size);
  for (u64 i = 0; i < key_size; i += 1) key_bytes[i] = (u8)(i * 31 + 7);
  Str8 key = Str8Make(key_bytes, key_size);
  AC_ArtifactParams params = {};
  params.create = BenchCreate;
  params.idle_time_us = 60000000;
  Access *access = AccessOpen();
  AC_ArtifactFromKey(access, key, &params, 0);
  AccessClose(access);
  AC_AsyncTick();

  u64 hits = 0;
  for (auto _ : state) {
    Access *frame = AccessOpen();
    AC_Artifact value = AC_ArtifactFromKey(frame, key, &params, 0);
    AccessClose(frame);
    hits += value.u64s[0];
    benchmark::DoNotOptimize(value);
  }
  if (hits != (u64)state.iterations()) state.SkipWithError("a request missed");
  state.SetLabel("request + scope open/close");
  AC_Shutdown();
  ArenaRelease(arena);
}
BENCHMARK(BM_ArtifactRequestHit)->Arg(32)->Arg(4096)->Arg(1 << 20);

static void BM_ArtifactPeek(benchmark::State &state) {
  BenchEnsureThreadCtx();
  AC_Init();
  AC_ArtifactParams params = {};
  params.create = BenchCreate;
  Access *access = AccessOpen();
  AC_ArtifactFromKey(access, Str8Lit("peeked key of thirty-two bytes.."), &params, 0);
  AccessClose(access);
  for (auto _ : state) benchmark::DoNotOptimize(AC_Peek(BenchCreate, Str8Lit("peeked key of thirty-two bytes..")));
  AC_Shutdown();
}
BENCHMARK(BM_ArtifactPeek);
