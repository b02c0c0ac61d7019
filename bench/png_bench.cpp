// PNG decoding of a large photo-like RGB image, written by libpng with its default adaptive
// filters at zlib level 6: our decoder on one lane and on a group of async lanes, against libpng
// reading the same file to RGBA8. Throughput counts output pixels.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <vector>

#include <string>

#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/png.h"

namespace {

// Builds one synthetic photo per colour type in memory and times three decoders on those same
// bytes: libpng, our decoder on the calling thread, and our decoder run by a lane group. The file
// is encoded on first request and then cached, and each benchmark fetches it before its timing
// loop, so encoding stays out of the measurements. Both of our benchmarks decode into one shared
// arena, which is cleared at the start of each iteration, so a decoded image lasts only until the
// next one. The lane benchmark also restarts the async group for its lane count and shuts it down
// when done.
const u32 bench_width = 3000, bench_height = 2000;

struct PngWriteBuffer {
  std::vector<u8> bytes;
};

void BenchWrite(png_structp png, png_bytep data, png_size_t size) {
  PngWriteBuffer *out = (PngWriteBuffer *)png_get_io_ptr(png);
  out->bytes.insert(out->bytes.end(), data, data + size);
}
void BenchFlush(png_structp) {}

// Smooth shapes with sensor-like noise, so the stream is mostly literals as in real photos.
const std::vector<u8> &BenchPhoto(u32 color_type) {
  // Indexed directly by the PNG colour type: RGB is 2 and RGBA is 6, hence seven slots. An empty
  // slot means that file has not been made yet.
  static std::vector<u8> files[7];
  std::vector<u8> &file = files[color_type];
  if (!file.empty()) return file;
  u32 channels = color_type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  std::vector<u8> pixels((size_t)bench_width * bench_height * channels);
  // The xorshift below needs a non-zero start, since zero would stay zero. The fixed seed gives
  // the same image in each run, so timings stay comparable.
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u32 row = 0; row < bench_height; row++) {
    for (u32 col = 0; col < bench_width; col++) {
      double base = 120 + 70 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      for (u32 c = 0; c < channels; c++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Colour channels stay within 47 to 243: base spans 50 to 190, the channel offset adds up
        // to 50 and the noise is -3 to 3. Alpha varies from 253 to 255, so it is not a constant
        // plane.
        double v = c == 3 ? 255 - (x % 3) : base + c * 25 + (double)(x % 7) - 3;
        pixels[((size_t)row * bench_width + col) * channels + c] = (u8)std::fmin(255, std::fmax(0, v));
      }
    }
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = png_create_info_struct(png);
  PngWriteBuffer out;
  png_set_write_fn(png, &out, BenchWrite, BenchFlush);
  png_set_IHDR(png, info, bench_width, bench_height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (u32 row = 0; row < bench_height; row++) png_write_row(png, &pixels[(size_t)row * bench_width * channels]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  file = out.bytes;
  return file;
}

struct PngReadCursor {
  const u8 *data;
  size_t size, at;
};

void BenchRead(png_structp png, png_bytep data, png_size_t size) {
  PngReadCursor *in = (PngReadCursor *)png_get_io_ptr(png);
  // png_error does not return, so the copy below never runs past the end of the file.
  if (in->at + size > in->size) png_error(png, "short read");
  memcpy(data, in->data + in->at, size);
  in->at += size;
}

void BM_PngDecodeLibpng(benchmark::State &state) {
  const std::vector<u8> &file = BenchPhoto((u32)state.range(0));
  std::vector<u8> pixels((size_t)bench_width * bench_height * 4);
  std::vector<png_bytep> rows(bench_height);
  for (u32 y = 0; y < bench_height; y++) rows[y] = &pixels[(size_t)y * bench_width * 4];
  for (auto _ : state) {
    PngReadCursor in = {file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &in, BenchRead);
    png_read_info(png, info);
    png_set_expand(png);
    // Adds an opaque alpha byte to RGB rows and leaves RGBA rows alone, so both fill the 4-byte
    // pixels that the row pointers assume.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Must follow the transform settings and precede the image read, as it fixes the output row
    // layout.
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, 0);
    png_destroy_read_struct(&png, &info, 0);
    benchmark::DoNotOptimize(pixels.data());
  }
  // The cast comes first so the product is 64-bit; at 6,000,000 pixels an iteration, 32 bits would
  // overflow after 715 iterations.
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

Arena *BenchArena(void) {
  static Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(64), 0, "png_bench"});
  return arena;
}

void BM_PngDecodeOurs(benchmark::State &state) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
  const std::vector<u8> &file = BenchPhoto((u32)state.range(0));
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    RasterImage image;
    PNG_Decode(&image, arena, Str8Make(file.data(), file.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

struct BenchLaneDecode {
  Str8 bytes;
  Arena *arena;
  u8 *pixels;
};

void BenchLaneTask(void *arg) {
  BenchLaneDecode *job = (BenchLaneDecode *)arg;
  RasterImage image;
  PNG_Decode(&image, job->arena, job->bytes);
  // Lanes share the job, so a single lane writes the result.
  if (LaneIdx() == 0) job->pixels = image.pixels;
}

// Args: colour type, lane count.
void BM_PngDecodeOursLanes(benchmark::State &state) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
  // The library may call this function several times, and the lane count changes between runs, so
  // any running group is stopped before the new one starts.
  Async_Shutdown();
  Arena *args_arena = ArenaAlloc(ArenaParams{0, MB(1), KB(64), 0, "png_bench"});
  Str8List args = {};
  Str8ListPush(args_arena, &args, Str8Lit("png_bench"));
  std::string option = "--async_thread_count=" + std::to_string(state.range(1));
  Str8ListPush(args_arena, &args, Str8Make((u8 *)option.data(), option.size()));
  CmdLine cmd_line = CmdLine_FromArgList(args_arena, &args, 0);
  Async_Init(&cmd_line);
  const std::vector<u8> &file = BenchPhoto((u32)state.range(0));
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    // A fresh job starts with null pixels, so an earlier iteration's result cannot hide a failed
    // decode.
    BenchLaneDecode job = {Str8Make(file.data(), file.size()), arena, 0};
    Async_WideInvoke(BenchLaneTask, &job);
    if (!job.pixels) state.SkipWithError("decode failed");
  }
  state.counters["lanes"] = (double)Async_LaneCount();
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
  Async_Shutdown();
  ArenaRelease(args_arena);
}

}  // namespace

BENCHMARK(BM_PngDecodeLibpng)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeOurs)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGBA)->Unit(benchmark::kMillisecond);
// Gives four runs, 2 and 4 lanes for each colour type. Wall time is used because the main thread's
// CPU time would leave out work done on other lanes.
BENCHMARK(BM_PngDecodeOursLanes)
    ->ArgsProduct({{PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}, {2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
