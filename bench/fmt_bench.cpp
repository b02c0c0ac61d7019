// The formatter against the C library's snprintf on a few everyday formats.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "tw_base/fmt.h"

// Pairs of benchmarks format the same values into a stack buffer, first with FmtSnprintf and then
// with snprintf, covering integers, floats, a log line and long padded output. Both sides of a
// pair must keep the same formats and arguments, or their times stop being comparable. The
// returned value goes to DoNotOptimize so that the calls are not dropped.
static Str8 bench_category = Str8Lit("decode");
static Str8 bench_message = Str8Lit("image finished in 12 bands");

static void BM_FmtInts(benchmark::State &state) {
  char buf[128];
  i32 i = 0;
  for (auto _ : state) {
    // With i = 12345 this gives "12345 86415 00003039 106042742538240".
    benchmark::DoNotOptimize(FmtSnprintf(buf, sizeof(buf), "%d %u %08x %llu", i, (u32)i * 7u, (u32)i, (u64)i << 33));
    i += 12345;
  }
}
BENCHMARK(BM_FmtInts);

static void BM_LibcInts(benchmark::State &state) {
  char buf[128];
  i32 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "%d %u %08x %llu", i, (u32)i * 7u, (u32)i,
                                      (unsigned long long)((u64)i << 33)));
    i += 12345;
  }
}
BENCHMARK(BM_LibcInts);

static void BM_FmtFloats(benchmark::State &state) {
  char buf[128];
  double v = 0.1;
  for (auto _ : state) {
    // The value moves on by 1.37 per iteration, so the digits differ from call to call; the second
    // one prints "1.470 147000 1.470000e+00".
    benchmark::DoNotOptimize(FmtSnprintf(buf, sizeof(buf), "%.3f %g %e", v, v * 1e5, v));
    v += 1.37;
  }
}
BENCHMARK(BM_FmtFloats);

static void BM_LibcFloats(benchmark::State &state) {
  char buf[128];
  double v = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "%.3f %g %e", v, v * 1e5, v));
    v += 1.37;
  }
}
BENCHMARK(BM_LibcFloats);

// A log record line: level, category and message.
static void BM_FmtLogLine(benchmark::State &state) {
  char buf[256];
  for (auto _ : state) {
    // %S takes the Str8 itself, while the C library's version below has to pass size and pointer
    // separately.
    benchmark::DoNotOptimize(
        FmtSnprintf(buf, sizeof(buf), "[L%I64u][%s][%S] %S", (u64)3, "INFO", bench_category, bench_message));
  }
}
BENCHMARK(BM_FmtLogLine);

static void BM_LibcLogLine(benchmark::State &state) {
  char buf[256];
  for (auto _ : state) {
    // The precision of %.*s must be an int, hence the casts; it also bounds the read, so the
    // strings need no terminator.
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "[L%llu][%s][%.*s] %.*s", 3ull, "INFO",
                                      (int)bench_category.size, (char *)bench_category.str, (int)bench_message.size,
                                      (char *)bench_message.str));
  }
}
BENCHMARK(BM_LibcLogLine);

// Output longer than a chunk: a path list line with padding.
static void BM_FmtLong(benchmark::State &state) {
  char buf[4096];
  for (auto _ : state) {
    // The result is 1500 + 1 + 1500 + 1 + 4 = 3006 characters, which fits the buffer without being
    // cut.
    benchmark::DoNotOptimize(FmtSnprintf(buf, sizeof(buf), "%-1500s|%1500d|%s", "left", 42, "tail"));
  }
}
BENCHMARK(BM_FmtLong);

static void BM_LibcLong(benchmark::State &state) {
  char buf[4096];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "%-1500s|%1500d|%s", "left", 42, "tail"));
  }
}
BENCHMARK(BM_LibcLong);
