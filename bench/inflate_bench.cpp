// Our inflate against zlib's on the same zlib streams: filtered rows of a photo-like image and
// of a flat screenshot-like image, and text, at zlib levels 1, 6 and 9 and the RLE strategy.
// Throughput counts decompressed bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <vector>

#include "tw_protocols/raster/inflate.h"

namespace {

struct BenchStream {
  std::vector<u8> raw;
  std::vector<u8> stream;
};

u64 BenchNext(u64 *x) {
  *x ^= *x << 13, *x ^= *x >> 7, *x ^= *x << 17;
  return *x;
}

// Rows of 1024 x 768 RGB with PNG Sub/Up/Paeth-like residuals of a smooth image plus noise
// (kind 0), or flat colour areas with sharp edges and text-like strokes (kind 1).
std::vector<u8> BenchImageRows(int kind) {
  const int w = 1024, h = 768;
  std::vector<u8> pixels((size_t)w * h * 3);
  u64 x = 0x243F6A8885A308D3ull;
  for (int y = 0; y < h; y++) {
    for (int i = 0; i < w; i++) {
      u8 *p = &pixels[((size_t)y * w + i) * 3];
      if (kind == 0) {
        double v = 128 + 60 * std::sin(i * 0.013 + y * 0.007) + 40 * std::cos(i * 0.002 - y * 0.011);
        for (int c = 0; c < 3; c++) p[c] = (u8)Min(255.0, Max(0.0, v + c * 20 + (double)(BenchNext(&x) % 9) - 4));
      } else {
        u8 base = (u8)(((i / 200) * 50 + (y / 150) * 30) & 0xFF);
        b32 stroke = ((i + y) % 37 < 2) && (y % 40 < 20);
        for (int c = 0; c < 3; c++) p[c] = stroke ? 0 : (u8)(base + c * 10);
      }
    }
  }
  // Sub filter on every row (residual to the left pixel), each row behind its filter byte.
  std::vector<u8> rows;
  rows.reserve((size_t)h * (w * 3 + 1));
  for (int y = 0; y < h; y++) {
    rows.push_back(1);
    const u8 *row = &pixels[(size_t)y * w * 3];
    for (int i = 0; i < w * 3; i++) rows.push_back((u8)(row[i] - (i >= 3 ? row[i - 3] : 0)));
  }
  return rows;
}

std::vector<u8> BenchText() {
  std::vector<u8> text;
  u64 x = 77;
  const char *words[] = {"the ", "image ", "decoder ", "reads ", "rows ", "of ", "pixels ", "and ", "bands\n", "while "};
  while (text.size() < (2u << 20)) {
    const char *w = words[BenchNext(&x) % 10];
    text.insert(text.end(), w, w + strlen(w));
  }
  return text;
}

BenchStream BenchMake(int source, int level, int strategy) {
  BenchStream s;
  s.raw = source == 2 ? BenchText() : BenchImageRows(source);
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  s.stream.resize(deflateBound(&z, s.raw.size()));
  z.next_in = s.raw.data();
  z.avail_in = (uInt)s.raw.size();
  z.next_out = s.stream.data();
  z.avail_out = (uInt)s.stream.size();
  deflate(&z, Z_FINISH);
  s.stream.resize(z.total_out);
  deflateEnd(&z);
  return s;
}

// Args: source (0 photo, 1 screenshot, 2 text), level, strategy.
const BenchStream &BenchGet(const benchmark::State &state) {
  static std::vector<std::pair<i64, BenchStream>> cache;
  i64 key = state.range(0) * 10000 + state.range(1) * 10 + state.range(2);
  for (auto &entry : cache)
    if (entry.first == key) return entry.second;
  cache.push_back({key, BenchMake((int)state.range(0), (int)state.range(1), (int)state.range(2))});
  return cache.back().second;
}

void BM_InflateOurs(benchmark::State &state) {
  const BenchStream &s = BenchGet(state);
  std::vector<u8> out(s.raw.size());
  for (auto _ : state) {
    b32 ok = Inflate_ToBuffer(out.data(), out.size(), s.stream.data(), s.stream.size());
    if (!ok) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((i64)(state.iterations() * s.raw.size()));
}

void BM_InflateZlib(benchmark::State &state) {
  const BenchStream &s = BenchGet(state);
  std::vector<u8> out(s.raw.size());
  for (auto _ : state) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, s.stream.data(), s.stream.size()) != Z_OK) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((i64)(state.iterations() * s.raw.size()));
}

void BenchArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"source", "level", "strategy"});
  b->Args({0, 6, Z_DEFAULT_STRATEGY})->Args({0, 1, Z_DEFAULT_STRATEGY})->Args({0, 9, Z_DEFAULT_STRATEGY});
  b->Args({0, 6, Z_RLE})->Args({1, 6, Z_DEFAULT_STRATEGY})->Args({2, 6, Z_DEFAULT_STRATEGY});
}

}  // namespace

BENCHMARK(BM_InflateOurs)->Apply(BenchArgs);
BENCHMARK(BM_InflateZlib)->Apply(BenchArgs);
