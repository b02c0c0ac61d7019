// Lossless WebP decoding of a large photo-like image written by libwebp's lossless encoder (as
// `cwebp -lossless` writes it): our decoder on one lane against libwebp's WebPDecodeRGBA; our
// lossless encoder on the same pixels; and lossy decoding of a busier version of the picture
// written by libwebp's lossy encoder at quality 80, against libwebp doing the same work (no loop filter, no
// fancy upsampling, one thread). Throughput counts pixels.
#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <vector>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/webp.h"

namespace {

const u32 bench_width = 1600, bench_height = 1200;

// Smooth shapes with sensor-like noise and an opaque alpha channel.
const std::vector<u8> &BenchPixels() {
  static std::vector<u8> pixels;
  if (!pixels.empty()) return pixels;
  pixels.resize((size_t)bench_width * bench_height * 4);
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u32 row = 0; row < bench_height; row++) {
    for (u32 col = 0; col < bench_width; col++) {
      double base = 120 + 70 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      for (u32 c = 0; c < 4; c++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        double v = c == 3 ? 255 : base + c * 25 + (double)(x % 7) - 3;
        pixels[((size_t)row * bench_width + col) * 4 + c] = (u8)std::fmin(255, std::fmax(0, v));
      }
    }
  }
  return pixels;
}

const std::vector<u8> &BenchFile() {
  static std::vector<u8> file;
  if (!file.empty()) return file;
  const std::vector<u8> &pixels = BenchPixels();
  u8 *output = 0;
  size_t size = WebPEncodeLosslessRGBA(pixels.data(), (int)bench_width, (int)bench_height, (int)bench_width * 4, &output);
  file.assign(output, output + size);
  WebPFree(output);
  return file;
}

// A busier picture for the lossy encoder: fine texture and stronger noise, so that most
// macroblocks carry coefficients, as in a photograph.
const std::vector<u8> &BenchLossyPixels() {
  static std::vector<u8> pixels;
  if (!pixels.empty()) return pixels;
  pixels = BenchPixels();
  u64 x = 0x2545F4914F6CDD1Dull;
  for (u32 row = 0; row < bench_height; row++) {
    for (u32 col = 0; col < bench_width; col++) {
      double texture = 28 * std::sin(col * 0.21 + std::sin(row * 0.05) * 3) * std::cos(row * 0.17);
      for (u32 c = 0; c < 3; c++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        u8 *p = &pixels[((size_t)row * bench_width + col) * 4 + c];
        *p = (u8)std::fmin(255, std::fmax(0, *p + texture + (double)(x % 25) - 12));
      }
    }
  }
  return pixels;
}

const std::vector<u8> &BenchLossyFile() {
  static std::vector<u8> file;
  if (!file.empty()) return file;
  const std::vector<u8> &pixels = BenchLossyPixels();
  u8 *output = 0;
  size_t size = WebPEncodeRGBA(pixels.data(), (int)bench_width, (int)bench_height, (int)bench_width * 4, 80, &output);
  file.assign(output, output + size);
  WebPFree(output);
  return file;
}

Arena *BenchArena(void) {
  static Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(64), 0, "webp_bench"});
  return arena;
}

void EnsureThreadContext() {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

void BM_WebPDecodeLibwebp(benchmark::State &state) {
  const std::vector<u8> &file = BenchFile();
  for (auto _ : state) {
    int w = 0, h = 0;
    u8 *pixels = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
    if (!pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels);
    WebPFree(pixels);
  }
  state.counters["file_bytes"] = (double)file.size();
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

void BM_WebPDecodeOurs(benchmark::State &state) {
  EnsureThreadContext();
  const std::vector<u8> &file = BenchFile();
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    RasterImage image;
    WebP_Decode(&image, arena, Str8Make(file.data(), file.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

void BM_WebPEncodeOurs(benchmark::State &state) {
  EnsureThreadContext();
  const std::vector<u8> &pixels = BenchPixels();
  Arena *arena = BenchArena();
  RasterImage image = {};
  Raster_SetStillImage(&image, (u8 *)pixels.data(), pixels.size(), bench_width, bench_height, 4, RasterFormat_Png);
  u64 size = 0;
  for (auto _ : state) {
    ArenaClear(arena);
    RasterEncoded out;
    WebP_Encode(&out, arena, &image, 0);
    if (!out.data) state.SkipWithError("encode failed");
    size = out.size;
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["file_bytes"] = (double)size;
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

void BM_WebPLossyDecodeLibwebp(benchmark::State &state) {
  const std::vector<u8> &file = BenchLossyFile();
  std::vector<u8> pixels((size_t)bench_width * bench_height * 4);
  for (auto _ : state) {
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.options.bypass_filtering = 1;
    config.options.no_fancy_upsampling = 1;
    config.options.use_threads = 0;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = (int)bench_width * 4;
    config.output.u.RGBA.size = pixels.size();
    if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["file_bytes"] = (double)file.size();
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

void BM_WebPLossyDecodeOurs(benchmark::State &state) {
  EnsureThreadContext();
  const std::vector<u8> &file = BenchLossyFile();
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    RasterImage image;
    WebP_Decode(&image, arena, Str8Make(file.data(), file.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

}  // namespace

// Peak memory of writing a 100-frame 1024 x 1024 animation: each frame's working buffers
// (about 13 bytes a pixel) must go back once its stream is done, so the peak is the finished
// streams and one frame's work while encoding, then the streams and the file while it is put
// together, instead of every frame's work at once.
void BM_WebPEncodeAnimationPeak(benchmark::State &state) {
  EnsureThreadContext();
  const u32 side = 1024, frames = 100;
  static std::vector<u8> pixels;
  if (pixels.empty()) {
    pixels.resize((size_t)side * side * 4 * frames);
    u64 x = 0x2545F4914F6CDD1Dull;
    for (u32 f = 0; f < frames; f++) {
      u8 *p = pixels.data() + (size_t)f * side * side * 4;
      for (u32 row = 0; row < side; row++) {
        for (u32 col = 0; col < side; col++, p += 4) {
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          p[0] = (u8)(col + f * 3), p[1] = (u8)(row / 2 + f), p[2] = (u8)((col ^ row) + (x & 3)), p[3] = 255;
        }
      }
    }
  }
  std::vector<u32> durations(frames, 4);
  RasterImage image = {};
  image.pixels = pixels.data();
  image.size = pixels.size();
  image.width = side;
  image.height = side;
  image.channels = 4;
  image.frame_count = frames;
  image.frame_durations = durations.data();
  Arena *arena = BenchArena();
  u64 peak = 0, size = 0;
  for (auto _ : state) {
    ArenaClear(arena);
    u64 before = ArenaPeakCommittedReset();
    RasterEncoded out;
    WebP_Encode(&out, arena, &image, 0);
    if (!out.data) state.SkipWithError("encode failed");
    peak = ArenaPeakCommitted() - before;
    size = out.size;
  }
  const f64 mib = 1024.0 * 1024.0;
  state.counters["peak_MiB"] = (f64)peak / mib;
  state.counters["file_MiB"] = (f64)size / mib;
  state.counters["frame_work_MiB"] = 13.0 * side * side / mib;
  state.counters["all_frames_work_MiB"] = 13.0 * side * side * frames / mib;
  state.SetItemsProcessed((i64)state.iterations() * side * side * frames);
}

BENCHMARK(BM_WebPLossyDecodeLibwebp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPLossyDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPDecodeLibwebp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPEncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPEncodeAnimationPeak)->Unit(benchmark::kMillisecond)->Iterations(1);
