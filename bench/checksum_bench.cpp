// CRC-32C on the crc32 instruction and the slice-by-8 CRC-32 against zlib's crc32, over
// buffers from cache-resident to larger than the last-level cache.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "tw_base/checksum.h"

static u8 *BenchBuffer(u64 size) {
  static Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), MB(64), 0, ARENA_SITE});
  ArenaClear(arena);
  u8 *bytes = (u8 *)ArenaPush(arena, size, 64, 0);
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u64 i = 0; i < size; i += 1) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    bytes[i] = (u8)x;
  }
  return bytes;
}

static void BM_HashCrc32C(benchmark::State &state) {
  u64 size = (u64)state.range(0);
  u8 *bytes = BenchBuffer(size);
  for (auto _ : state) benchmark::DoNotOptimize(HashCrc32C(bytes, size));
  state.SetBytesProcessed((i64)(state.iterations() * size));
}
BENCHMARK(BM_HashCrc32C)->Arg(64)->Arg(KB(4))->Arg(KB(64))->Arg(MB(1))->Arg(MB(32));

static void BM_Crc32Update(benchmark::State &state) {
  u64 size = (u64)state.range(0);
  u8 *bytes = BenchBuffer(size);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(0, bytes, size));
  state.SetBytesProcessed((i64)(state.iterations() * size));
}
BENCHMARK(BM_Crc32Update)->Arg(64)->Arg(KB(64))->Arg(MB(1));

static void BM_ZlibCrc32(benchmark::State &state) {
  u64 size = (u64)state.range(0);
  u8 *bytes = BenchBuffer(size);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, bytes, (uInt)size));
  state.SetBytesProcessed((i64)(state.iterations() * size));
}
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(KB(64))->Arg(MB(1));
