// JPEG decode speed against libjpeg-turbo (its TurboJPEG interface, linked into this benchmark
// only): the single-lane decode (into a fresh arena, and into one that keeps its memory as
// libjpeg-turbo's reused buffer does), the decode shared by every async lane, and libjpeg-turbo's
// decode into RGBA with the accurate integer IDCT, with fancy upsampling into a reused or a new
// buffer, and with plain upsampling. Encode speed: the single-lane baseline encode of the
// decoded photo at quality 90, 4:2:0, against libjpeg-turbo's encode with the same settings.
//
// The image is $JPEG_BENCH_FILE, default build/bench_data/photo_4096x3072_420.jpg as made by
// `tests/fixtures/jpeg/make_fixtures.sh --large build/bench_data`, which also writes 4000 x 3000
// files in 4:2:0, 4:4:4 and progressive 4:2:0. $JPEG_BENCH_LANES sets the lane count of the
// shared decode (default: one per processor).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <string>

#include "bench_lanes.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"

namespace {

std::string JpegBenchFile(void) {
  const char *path = getenv("JPEG_BENCH_FILE");
  std::string name = path ? path : "build/bench_data/photo_4096x3072_420.jpg";
  std::string data;
  FILE *f = fopen(name.c_str(), "rb");
  if (!f) return data;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

const std::string &JpegBenchBytes(void) {
  static const std::string bytes = JpegBenchFile();
  return bytes;
}

void JpegBenchEnsureContext(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

void JpegBenchReport(benchmark::State &state, u64 pixels) {
  state.counters["MP/s"] = benchmark::Counter((f64)pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// keep_pages: the arena keeps the pages of the previous decode (ArenaKeepCycleCommit) and the
// scratch arenas theirs (ScratchKeepPeakCommit, as the artifact wrappers do), the counterpart of
// libjpeg-turbo decoding into a reused buffer; without, each decode faults its memory in afresh.
void JpegBenchSingleLane(benchmark::State &state, b32 keep_pages) {
  JpegBenchEnsureContext();
  const std::string &bytes = JpegBenchBytes();
  if (bytes.empty()) {
    state.SkipWithError("no benchmark image (see the file comment)");
    return;
  }
  Arena *arena = ArenaAllocDefault();
  u64 pixels = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    RasterImage image;
    JPEG_Decode(&image, temp.arena, Str8Make(bytes.data(), bytes.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    pixels = (u64)image.width * image.height;
    benchmark::DoNotOptimize(image.pixels);
    if (keep_pages) {
      ArenaKeepCycleCommit(arena, 256ull << 20);
      ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
    }
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  JpegBenchReport(state, pixels);
}
void BM_JpegDecodeSingleLane(benchmark::State &state) { JpegBenchSingleLane(state, 0); }
void BM_JpegDecodeSingleLaneKeptPages(benchmark::State &state) { JpegBenchSingleLane(state, 1); }

struct JpegBenchShared {
  Str8 bytes;
  Arena *arena;
  RasterImage image;
  b32 keep_pages;
};

// With kept pages every lane's scratch arenas keep what the decode used, as the artifact
// wrappers have them do after each decode.
void JpegBenchLaneTask(void *arg) {
  JpegBenchShared *shared = (JpegBenchShared *)arg;
  RasterImage image;
  JPEG_DecodeParallel(&image, shared->arena, shared->bytes);
  if (LaneIdx() == 0) shared->image = image;
  if (shared->keep_pages) ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
}

void JpegBenchAllLanes(benchmark::State &state, b32 keep_pages) {
  JpegBenchEnsureContext();
  const std::string &bytes = JpegBenchBytes();
  if (bytes.empty()) {
    state.SkipWithError("no benchmark image (see the file comment)");
    return;
  }
  BenchLanes_StartFromEnv("jpeg_bench", "JPEG_BENCH_LANES");
  state.counters["lanes"] = (f64)Async_LaneCount();
  Arena *arena = ArenaAllocDefault();
  u64 pixels = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    JpegBenchShared shared = {Str8Make(bytes.data(), bytes.size()), temp.arena, {}, keep_pages};
    Async_WideInvoke(JpegBenchLaneTask, &shared);
    if (!shared.image.pixels) state.SkipWithError("decode failed");
    pixels = (u64)shared.image.width * shared.image.height;
    benchmark::DoNotOptimize(shared.image.pixels);
    if (keep_pages) ArenaKeepCycleCommit(arena, 256ull << 20);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  JpegBenchReport(state, pixels);
}
void BM_JpegDecodeAllLanes(benchmark::State &state) { JpegBenchAllLanes(state, 0); }
void BM_JpegDecodeAllLanesKeptPages(benchmark::State &state) { JpegBenchAllLanes(state, 1); }

// fresh_buffer: a new output buffer per decode (freed after), as a decode into a new image pays
// for first touches of its memory the way this system's decodes do.
void JpegBenchTurbo(benchmark::State &state, int flags, b32 fresh_buffer) {
  const std::string &bytes = JpegBenchBytes();
  if (bytes.empty()) {
    state.SkipWithError("no benchmark image (see the file comment)");
    return;
  }
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  tjDecompressHeader3(handle, (const unsigned char *)bytes.data(), (unsigned long)bytes.size(), &width, &height,
                      &subsampling, &colorspace);
  size_t size = (size_t)width * height * 4;
  unsigned char *pixels = fresh_buffer ? 0 : (unsigned char *)malloc(size);
  for (auto _ : state) {
    if (fresh_buffer) pixels = (unsigned char *)malloc(size);
    if (tjDecompress2(handle, (const unsigned char *)bytes.data(), (unsigned long)bytes.size(), pixels, width, 0,
                      height, TJPF_RGBA, flags) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
    }
    benchmark::DoNotOptimize(pixels);
    if (fresh_buffer) free(pixels);
  }
  if (!fresh_buffer) free(pixels);
  tjDestroy(handle);
  JpegBenchReport(state, (u64)width * height);
}

void BM_TurboJpegDecode(benchmark::State &state) { JpegBenchTurbo(state, TJFLAG_ACCURATEDCT, 0); }
void BM_TurboJpegDecodeFreshBuffer(benchmark::State &state) { JpegBenchTurbo(state, TJFLAG_ACCURATEDCT, 1); }
void BM_TurboJpegDecodePlainUpsampling(benchmark::State &state) {
  JpegBenchTurbo(state, TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE, 0);
}

// The benchmark photo as RGBA pixels (libjpeg-turbo's decode), the input of both encoders.
struct JpegBenchPixels {
  std::string rgba;
  int width = 0;
  int height = 0;
};

const JpegBenchPixels &JpegBenchPhotoPixels(void) {
  static const JpegBenchPixels pixels = [] {
    JpegBenchPixels p;
    const std::string &bytes = JpegBenchBytes();
    if (bytes.empty()) return p;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    tjDecompressHeader3(handle, (const unsigned char *)bytes.data(), (unsigned long)bytes.size(), &p.width, &p.height,
                        &subsampling, &colorspace);
    p.rgba.resize((size_t)p.width * p.height * 4);
    if (tjDecompress2(handle, (const unsigned char *)bytes.data(), (unsigned long)bytes.size(),
                      (unsigned char *)p.rgba.data(), p.width, 0, p.height, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0) {
      p = JpegBenchPixels{};
    }
    tjDestroy(handle);
    return p;
  }();
  return pixels;
}

// warm: the arena keeps its memory committed between encodes (as libjpeg-turbo's reused buffer
// does); otherwise each encode writes into memory the arena just committed.
void JpegBenchEncode(benchmark::State &state, b32 warm) {
  JpegBenchEnsureContext();
  const JpegBenchPixels &photo = JpegBenchPhotoPixels();
  if (photo.rgba.empty()) {
    state.SkipWithError("no benchmark image (see the file comment)");
    return;
  }
  RasterImage source = {};
  Raster_SetStillImage(&source, (u8 *)photo.rgba.data(), photo.rgba.size(), (u32)photo.width, (u32)photo.height, 4,
                       RasterFormat_Png);
  RasterEncodeOptions options = {};
  options.quality = 90;
  options.chroma = 2;
  Arena *arena = warm ? ArenaAlloc(ArenaParams{arena_defaults.flags, GB(1), MB(256), 0, "jpeg_bench"})
                      : ArenaAllocDefault();
  u64 bytes = 0;
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    RasterEncoded encoded;
    JPEG_Encode(&encoded, temp.arena, &source, &options);
    if (!encoded.data) state.SkipWithError("encode failed");
    bytes = encoded.size;
    benchmark::DoNotOptimize(encoded.data);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  state.counters["bytes"] = (f64)bytes;
  JpegBenchReport(state, (u64)photo.width * photo.height);
}

void BM_JpegEncodeSingleLane(benchmark::State &state) { JpegBenchEncode(state, 0); }
void BM_JpegEncodeSingleLaneWarmArena(benchmark::State &state) { JpegBenchEncode(state, 1); }

// fresh_buffer: libjpeg-turbo allocates the output for each encode (freed after), as this
// system's encode writes into new arena memory; otherwise it reuses one buffer.
void JpegBenchTurboEncode(benchmark::State &state, b32 fresh_buffer) {
  const JpegBenchPixels &photo = JpegBenchPhotoPixels();
  if (photo.rgba.empty()) {
    state.SkipWithError("no benchmark image (see the file comment)");
    return;
  }
  tjhandle handle = tjInitCompress();
  unsigned long capacity = tjBufSize(photo.width, photo.height, TJSAMP_420);
  unsigned char *buffer = fresh_buffer ? 0 : tjAlloc((int)capacity);
  unsigned long size = 0;
  for (auto _ : state) {
    size = fresh_buffer ? 0 : capacity;
    if (tjCompress2(handle, (const unsigned char *)photo.rgba.data(), photo.width, 0, photo.height, TJPF_RGBA, &buffer,
                    &size, TJSAMP_420, 90, fresh_buffer ? 0 : TJFLAG_NOREALLOC) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
    }
    benchmark::DoNotOptimize(buffer);
    if (fresh_buffer) {
      tjFree(buffer);
      buffer = 0;
    }
  }
  if (buffer) tjFree(buffer);
  tjDestroy(handle);
  state.counters["bytes"] = (f64)size;
  JpegBenchReport(state, (u64)photo.width * photo.height);
}

void BM_TurboJpegEncode(benchmark::State &state) { JpegBenchTurboEncode(state, 0); }
void BM_TurboJpegEncodeFreshBuffer(benchmark::State &state) { JpegBenchTurboEncode(state, 1); }

}  // namespace

BENCHMARK(BM_JpegDecodeSingleLane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeAllLanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeSingleLaneKeptPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeAllLanesKeptPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegDecodeFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegDecodePlainUpsampling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEncodeSingleLane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEncodeSingleLaneWarmArena)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegEncodeFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
