// Byte comparison and substring search kernels against the C library's memcmp and memmem.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tw_base/intrinsics.h"

namespace {

// Times the equality, case-insensitive comparison and substring search routines, with memcmp and
// memmem run over the same data as the yardstick. A linear congruential generator with fixed seeds
// fills the buffers, so competing routines get identical bytes in every run. The comparison
// benchmarks build a ComparePairs of the requested size and sum the results over its sixteen
// offsets. The search benchmarks share one template, which builds a SearchText and picks the
// routine by its template argument. Buffers are built before the timed loop, so their cost is not
// measured.
struct Rng {
  u64 state;
  u32 Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(state >> 33);
  }
};

// Sixteen equal pairs at different offsets, so every call compares the full length. The
// buffers are page-aligned so that every size sees the same page offsets.
struct ComparePairs {
  u8 *a, *b;
  u64 offsets[16];
  explicit ComparePairs(u64 size) {
    // The largest offset is 15 * 64 + 31 = 991, so 1024 spare bytes keep the last pair inside the
    // buffer. Rounding to whole pages also gives aligned_alloc a size that is a multiple of its
    // alignment: size 4096 needs 5120 and gets 8192.
    u64 capacity = AlignPow2(size + 64 * 16, 4096);
    a = (u8 *)aligned_alloc(4096, capacity);
    b = (u8 *)aligned_alloc(4096, capacity);
    Rng rng{1};
    for (u64 i = 0; i < capacity; i += 1) a[i] = b[i] = (u8)rng.Next();
    // Each pair starts somewhere in the first 32 bytes of its own 64-byte block. The same offset
    // serves both buffers, so the two sides are always equally misaligned.
    for (u64 i = 0; i < 16; i += 1) offsets[i] = i * 64 + rng.Next() % 32;
  }
  ~ComparePairs() {
    free(a);
    free(b);
  }
};

void BM_MemoryMatch(benchmark::State &state) {
  u64 size = (u64)state.range(0);
  ComparePairs pairs(size);
  TW_IntrinsicsInit();
  for (auto _ : state) {
    u32 equal = 0;
    for (u64 offset : pairs.offsets) equal += MemoryMatch(pairs.a + offset, pairs.b + offset, size);
    benchmark::DoNotOptimize(equal);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  // Counts the bytes of one side only, though each comparison reads both.
  state.SetBytesProcessed(state.iterations() * 16 * (i64)size);
}

void BM_Memcmp(benchmark::State &state) {
  u64 size = (u64)state.range(0);
  ComparePairs pairs(size);
  for (auto _ : state) {
    u32 equal = 0;
    for (u64 offset : pairs.offsets) equal += memcmp(pairs.a + offset, pairs.b + offset, size) == 0;
    benchmark::DoNotOptimize(equal);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  state.SetBytesProcessed(state.iterations() * 16 * (i64)size);
}

void BM_MemoryCompareCaseInsensitive(benchmark::State &state) {
  u64 size = (u64)state.range(0);
  ComparePairs pairs(size);
  for (auto _ : state) {
    i32 sum = 0;
    for (u64 offset : pairs.offsets) {
      sum += MemoryCompareCaseInsensitive(pairs.a + offset, pairs.b + offset, size);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  state.SetBytesProcessed(state.iterations() * 16 * (i64)size);
}

void CompareSizes(benchmark::internal::Benchmark *b) {
  for (i64 size : {4, 8, 13, 16, 24, 32, 48, 64, 100, 256, 1024, 4096}) b->Arg(size);
}

BENCHMARK(BM_MemoryMatch)->Apply(CompareSizes);
BENCHMARK(BM_Memcmp)->Apply(CompareSizes);
BENCHMARK(BM_MemoryCompareCaseInsensitive)->Apply(CompareSizes);

// Text of 26 letters (sparse candidates) or of two letters (a candidate at most positions);
// the 12-byte needle sits at the very end.
struct SearchText {
  std::vector<u8> text;
  u8 needle[12];
  // Needs a size of at least 12, because the needle is copied over the last 12 bytes.
  SearchText(u64 size, b32 dense) : text(size) {
    Rng rng{2};
    u32 letters = dense ? 2 : 26;
    for (u8 &c : text) c = (u8)('a' + rng.Next() % letters);
    for (u64 i = 0; i < sizeof(needle); i += 1) needle[i] = (u8)('a' + rng.Next() % letters);
    // This byte follows 'z', so the generated letters cannot contain it and the planted copy is
    // the only match. A text of 64 bytes is therefore searched up to offset 52.
    needle[sizeof(needle) - 1] = 'z' + 1;
    memcpy(text.data() + size - sizeof(needle), needle, sizeof(needle));
  }
};

enum SearchKind { Search_FindSubstring, Search_FindSubstringAVX512, Search_Memmem };

template <SearchKind kind>
void BM_Search(benchmark::State &state) {
  TW_IntrinsicsInit();
  if (kind == Search_FindSubstringAVX512 && !(tw_intrinsics_caps.has_avx512f && tw_intrinsics_caps.has_avx512bw)) {
    state.SkipWithError("no AVX-512");
    return;
  }
  SearchText s((u64)state.range(0), (b32)state.range(1));
  u64 size = s.text.size();
  for (auto _ : state) {
    u64 found = 0;
    if (kind == Search_FindSubstring) found = FindSubstring(s.text.data(), size, s.needle, sizeof(s.needle));
    if (kind == Search_FindSubstringAVX512) found = FindSubstringAVX512(s.text.data(), size, s.needle, sizeof(s.needle));
    if (kind == Search_Memmem) {
      // Turns memmem's pointer into an offset like the one the other kernels return; the planted
      // needle guarantees a match, so the pointer is not null.
      found = (u64)((const u8 *)memmem(s.text.data(), size, s.needle, sizeof(s.needle)) - s.text.data());
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * (i64)size);
}

void SearchSizes(benchmark::internal::Benchmark *b) {
  for (i64 dense : {0, 1}) {
    for (i64 size : {64, 300, 4096, 65536}) b->Args({size, dense});
  }
  b->ArgNames({"size", "dense"});
}

BENCHMARK(BM_Search<Search_FindSubstring>)->Name("BM_FindSubstring")->Apply(SearchSizes);
BENCHMARK(BM_Search<Search_FindSubstringAVX512>)->Name("BM_FindSubstringAVX512")->Apply(SearchSizes);
BENCHMARK(BM_Search<Search_Memmem>)->Name("BM_Memmem")->Apply(SearchSizes);

}  // namespace
