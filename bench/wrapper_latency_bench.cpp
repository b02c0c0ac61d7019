// What the incremental artifact wrappers cost over a direct decode: each benchmark decodes the
// same file directly on one thread and through its wrapper on the async lanes, alternately in
// the same iteration, so the ratio holds on a loaded machine. Files: a small PNG (203x157), a
// 12-megapixel PNG and a 12-megapixel progressive JPEG (4000x3000, photo-like, made here by
// libpng and libjpeg-turbo). Every wrapped decode asks for a key the cache has not seen (the
// file with a different trailing counter after its end), and the previous entry is evicted
// outside the timed part. The requester asks once and then looks through its entry reference,
// as the application does each frame.
//
// Counters, each the median over the repetitions: direct_ms, wrapped_ms (wrapped_min_ms its
// minimum), ratio (wrapped / direct); stepwise_ms (the format's steps run directly on this
// thread, re-renders included) and step_ratio (wrapped / stepwise); steps (the wrapper's steps
// per decode); budget_ms (1.1 x direct + 0.2 ms per step) and per_step_ms (wrapped less the
// slower direct decode, per step); outside_steps_ms_per_step (a second wrapped decode with its
// steps timed inside the lane: the time outside the steps, per step, which is what the lanes,
// the cache and the wrapper add whatever the decoder's speed at the moment) and lane_steps_ms
// (the time inside those steps); first_view_ms (from the request until the view shows rows or a
// pass) against direct_first_ms (stepping the decoder directly until it does); request_ms (the
// first request alone, which hashes the file and copies it into the new entry).
// $WRAPPER_BENCH_LANES sets the lane count (default: the system's default). With
// $WRAPPER_BENCH_APP_TICKS=1 the content store's and the file streams' ticks run in every cycle
// too, as in the application (otherwise the cycles run the artifact tick alone).
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <png.h>
#include <sched.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_base/cmdline.h"
#include "tw_base/run_loop.h"
#include "tw_base/thread_ctx.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_artifact_internal.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

f64 NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (f64)now.tv_sec * 1e3 + (f64)now.tv_nsec / 1e6;
}

// Smooth shapes with sensor-like noise.
std::vector<u8> PhotoPixels(u32 width, u32 height, u32 channels) {
  std::vector<u8> pixels((size_t)width * height * channels);
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u32 row = 0; row < height; row++) {
    for (u32 col = 0; col < width; col++) {
      double base = 120 + 70 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      for (u32 c = 0; c < channels; c++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        double v = base + c * 25 + (double)(x % 7) - 3;
        pixels[((size_t)row * width + col) * channels + c] = (u8)std::fmin(255, std::fmax(0, v));
      }
    }
  }
  return pixels;
}

void PngAppend(png_structp png, png_bytep data, png_size_t size) {
  std::string *out = (std::string *)png_get_io_ptr(png);
  out->append((const char *)data, size);
}
void PngFlush(png_structp) {}

std::string MakePng(u32 width, u32 height) {
  std::vector<u8> pixels = PhotoPixels(width, height, 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = png_create_info_struct(png);
  std::string out;
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (u32 row = 0; row < height; row++) png_write_row(png, &pixels[(size_t)row * width * 3]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string MakeProgressiveJpeg(u32 width, u32 height) {
  std::vector<u8> pixels = PhotoPixels(width, height, 3);
  tjhandle handle = tjInitCompress();
  unsigned char *jpeg = 0;
  unsigned long size = 0;
  std::string out;
  if (tjCompress2(handle, pixels.data(), (int)width, 0, (int)height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90,
                  TJFLAG_PROGRESSIVE | TJFLAG_ACCURATEDCT) == 0) {
    out.assign((const char *)jpeg, size);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

enum BenchFile { BenchFile_SmallPng, BenchFile_LargePng, BenchFile_ProgressiveJpeg, BenchFile_Count };

// The file followed by eight bytes of room for the key counter.
const std::string &FileBytes(BenchFile which) {
  static std::string files[BenchFile_Count];
  std::string &file = files[which];
  if (file.empty()) {
    if (which == BenchFile_SmallPng) file = MakePng(203, 157);
    if (which == BenchFile_LargePng) file = MakePng(4000, 3000);
    if (which == BenchFile_ProgressiveJpeg) file = MakeProgressiveJpeg(4000, 3000);
    file.append(8, '\0');
  }
  return file;
}

void EnsureLanes(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
  if (Async_LaneCount() != 0) return;
  Arena *arena = ArenaAllocDefault();
  Str8List arguments = {};
  Str8ListPush(arena, &arguments, Str8Lit("wrapper_latency_bench"));
  const char *lanes = getenv("WRAPPER_BENCH_LANES");
  if (lanes) Str8ListPush(arena, &arguments, PushStr8F(arena, "--async_thread_count=%s", lanes));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &arguments, 0);
  Async_Init(&cmd_line);
  const char *app_ticks = getenv("WRAPPER_BENCH_APP_TICKS");
  if (app_ticks && app_ticks[0] == '1') {
    C_Init();
    FS_Init();
  }
  AC_Init();
}

// Moves the update tick on and lets a tick run, so that the idle entries of earlier
// repetitions are evicted before the next timed request.
void Evict(void) {
  for (u32 i = 0; i < AC_EVICT_MIN_UPDATE_TICKS; i += 1) {
    AppRunLoop loop = {};
    AppRunLoop_Run(&loop);
  }
  Async_Wake(0);
  struct timespec pause = {0, 5000000};
  nanosleep(&pause, 0);
}

// The format's wrapper with its step timed: the same record, state slot and step as the real
// wrapper, so the wrapped time less the time inside the steps is what the lanes, the cache
// and the wrapper cost (measured in one run, whatever the decoder's own speed that moment).
std::atomic<f64> timed_step_ms;
std::atomic<u64> timed_steps;

b32 TimedStep(RasterProgressiveStepFn *step, void *state, Arena *arena, Str8 bytes, RasterImageView *view,
              RasterImage *image, u32 *cancel_word) {
  f64 start = NowMs();
  b32 ended = step(state, arena, bytes, view, image, cancel_word);
  // A lane step runs on every lane of the group: lane 0's time counts.
  if (LaneIdx() == 0) {
    timed_step_ms.store(timed_step_ms.load() + (NowMs() - start));
    timed_steps.fetch_add(1);
  }
  return ended;
}
b32 TimedPngStep(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image, u32 *cancel) {
  return TimedStep(PNG_ProgressiveStep, state, arena, bytes, view, image, cancel);
}
b32 TimedPngLaneStep(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image, u32 *cancel) {
  return TimedStep(PNG_ProgressiveLaneStep, state, arena, bytes, view, image, cancel);
}
b32 TimedJpegStep(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image, u32 *cancel) {
  return TimedStep(JPEG_ProgressiveStep, state, arena, bytes, view, image, cancel);
}
b32 TimedJpegLaneStep(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image, u32 *cancel) {
  return TimedStep(JPEG_ProgressiveLaneStep, state, arena, bytes, view, image, cancel);
}
AC_Artifact TimedPngKind(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  static const RasterStepwiseFormat format = {TimedPngKind, TimedPngStep, PNG_ProgressiveStateSize,
                                              (u64)offsetof(RasterArtifact, png_state), TimedPngLaneStep};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}
AC_Artifact TimedJpegKind(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  static const RasterStepwiseFormat format = {TimedJpegKind, TimedJpegStep, JPEG_ProgressiveStateSize,
                                              (u64)offsetof(RasterArtifact, jpeg_state), TimedJpegLaneStep};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}

struct WrappedRun {
  f64 total_ms;
  f64 first_view_ms;  // 0 when the view never showed rows or a pass before it finished
  f64 request_ms;     // the first request alone: hashing the file and copying it into the entry
  b32 valid;
};

WrappedRun DecodeWrapped(Raster_ArtifactComputeFn *kind, Str8 bytes, b32 high_priority) {
  WrappedRun run = {};
  AC_ArtifactParams params = {};
  params.create = kind;
  params.destroy = Raster_ArtifactDestroy;
  params.idle_time_us = 1;
  if (high_priority) params.flags |= AC_Flag_HighPriority;
  AC_EntryRef ref = {};
  params.entry_ref_out = &ref;
  f64 start = NowMs();
  // As the application does: one request, then each frame a look through the remembered entry
  // (no hashing of the file) at the view it holds.
  AC_ArtifactFromKey(0, bytes, &params, 0);
  run.request_ms = NowMs() - start;
  f64 last_yield = NowMs();
  for (;;) {
    AC_EntryRead read = AC_EntryReadRef(0, ref, bytes);
    RasterArtifact *record = (RasterArtifact *)(uintptr_t)read.value.u64s[0];
    if (record) {
      RasterImageView view = Raster_ViewSnapshot(&record->view);
      if (run.first_view_ms == 0 && !view.finished && (view.rows_ready > 0 || view.passes_ready > 0)) {
        run.first_view_ms = NowMs() - start;
      }
      if (view.finished && read.stage == AC_EntryStage_Done) {
        run.total_ms = NowMs() - start;
        run.valid = view.valid;
        break;
      }
    }
    if (read.stage == AC_EntryStage_Gone || read.stage == AC_EntryStage_Idle) break;
    // A sleep between looks would add the waking of this thread (on a loaded machine often
    // more than a step) to every figure. A yield after every look is a system call a few
    // hundred nanoseconds apart, which in a virtual machine slowed the lane's steps by up to a
    // tenth; the application looks once a frame. So the looks spin, and yield once a
    // millisecond, which still leaves a lane on this processor its turn.
    for (u32 i = 0; i < 64; i += 1) _mm_pause();
    f64 now = NowMs();
    if (now - last_yield >= 1.0) {
      sched_yield();
      last_yield = now;
    }
  }
  return run;
}

// Steps the format's decoder on this thread until the view shows something, then to the end.
f64 DirectFirstView(RasterProgressiveStepFn *step, u64 state_size, Str8 bytes, f64 *total_ms, u64 *steps) {
  Arena *arena = ArenaAllocDefault();
  void *state = ArenaPush(arena, state_size, 16, 1);
  RasterImageView view = {};
  RasterImage image = {};
  f64 first = 0;
  u64 count = 0;
  f64 start = NowMs();
  for (;;) {
    b32 ended = step(state, arena, bytes, &view, &image, 0);
    count += 1;
    if (first == 0 && (view.rows_ready > 0 || view.passes_ready > 0)) first = NowMs() - start;
    if (ended) break;
  }
  *total_ms = NowMs() - start;
  *steps = count;
  ArenaRelease(arena);
  return first;
}

f64 Median(std::vector<f64> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_WrapperLatency(benchmark::State &state) {
  EnsureLanes();
  BenchFile which = (BenchFile)state.range(0);
  const std::string &file = FileBytes(which);
  std::string bytes_copy = file;
  Str8 bytes = Str8Make(bytes_copy.data(), bytes_copy.size());
  RasterFormat format = Raster_SniffFormat(bytes);
  Raster_ArtifactComputeFn *kind = Raster_ArtifactMakerFromFormat(format);
  RasterProgressiveStepFn *step = format == RasterFormat_Png ? PNG_ProgressiveStep : JPEG_ProgressiveStep;
  u64 state_size = format == RasterFormat_Png ? PNG_ProgressiveStateSize() : JPEG_ProgressiveStateSize();
  std::vector<f64> direct, stepwise, wrapped, first, direct_first, steps, ratio, step_ratio, per_step, budget;
  std::vector<f64> outside_steps, lane_step_ms, request;
  u64 counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    counter += 1;
    MemoryCopy(bytes_copy.data() + bytes_copy.size() - 8, &counter, 8);
    state.ResumeTiming();

    Arena *arena = ArenaAllocDefault();
    RasterImage image;
    f64 start = NowMs();
    Raster_Decode(&image, arena, format, bytes);
    f64 direct_ms = NowMs() - start;
    if (!Raster_ImageIsValid(&image)) state.SkipWithError("direct decode failed");
    ArenaRelease(arena);

    f64 stepwise_ms = 0;
    u64 step_count = 0;
    direct_first.push_back(DirectFirstView(step, state_size, bytes, &stepwise_ms, &step_count));

    WrappedRun run = DecodeWrapped(kind, bytes, 1);
    if (!run.valid) state.SkipWithError("wrapped decode failed");

    // Once more, through the timed wrapper under a fresh key.
    state.PauseTiming();
    Evict();
    counter += 1;
    MemoryCopy(bytes_copy.data() + bytes_copy.size() - 8, &counter, 8);
    timed_step_ms.store(0);
    timed_steps.store(0);
    state.ResumeTiming();
    WrappedRun timed = DecodeWrapped(format == RasterFormat_Png ? TimedPngKind : TimedJpegKind, bytes, 1);
    if (!timed.valid) state.SkipWithError("timed wrapped decode failed");
    f64 steps_in_lane = (f64)Max(timed_steps.load(), (u64)1);
    outside_steps.push_back((timed.total_ms - timed_step_ms.load()) / steps_in_lane);
    lane_step_ms.push_back(timed_step_ms.load());

    request.push_back(run.request_ms);
    direct.push_back(direct_ms);
    stepwise.push_back(stepwise_ms);
    wrapped.push_back(run.total_ms);
    first.push_back(run.first_view_ms);
    steps.push_back((f64)step_count);
    ratio.push_back(run.total_ms / direct_ms);
    step_ratio.push_back(run.total_ms / stepwise_ms);
    // What the wrapper adds per step over the slower of the two direct decodes.
    per_step.push_back((run.total_ms - Max(direct_ms, stepwise_ms)) / (f64)Max(step_count, (u64)1));
    budget.push_back(1.1 * direct_ms + 0.2 * (f64)step_count);

    state.PauseTiming();
    Evict();
    state.ResumeTiming();
  }
  // Medians: one slow repetition on a loaded machine must not move the figures.
  state.counters["direct_ms"] = Median(direct);
  state.counters["wrapped_ms"] = Median(wrapped);
  state.counters["wrapped_min_ms"] = wrapped.empty() ? 0 : *std::min_element(wrapped.begin(), wrapped.end());
  state.counters["ratio"] = Median(ratio);
  state.counters["stepwise_ms"] = Median(stepwise);
  state.counters["step_ratio"] = Median(step_ratio);
  state.counters["per_step_ms"] = Median(per_step);
  state.counters["budget_ms"] = Median(budget);
  state.counters["direct_first_ms"] = Median(direct_first);
  state.counters["first_view_ms"] = Median(first);
  state.counters["steps"] = Median(steps);
  state.counters["outside_steps_ms_per_step"] = Median(outside_steps);
  state.counters["lane_steps_ms"] = Median(lane_step_ms);
  state.counters["request_ms"] = Median(request);
  state.counters["lanes"] = (f64)Async_LaneCount();
}

}  // namespace

BENCHMARK(BM_WrapperLatency)->Arg(BenchFile_SmallPng)->ArgName("small_png")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WrapperLatency)->Arg(BenchFile_LargePng)->ArgName("png_12mp")->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_WrapperLatency)
    ->Arg(BenchFile_ProgressiveJpeg)
    ->ArgName("progressive_jpeg_12mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// Why a small direct decode is slow here: the same decode into a fresh arena (reserved, faulted
// in and unmapped every time, as the direct figures above do) and into a kept arena.
namespace {
void BM_SmallPngDirectArena(benchmark::State &state) {
  EnsureLanes();
  const std::string &file = FileBytes(BenchFile_SmallPng);
  Str8 bytes = Str8Make(file.data(), file.size());
  Arena *kept = ArenaAllocDefault();
  rusage usage_before = {};
  getrusage(RUSAGE_THREAD, &usage_before);
  for (auto _ : state) {
    Arena *arena = state.range(0) ? kept : ArenaAllocDefault();
    u64 pos = ArenaPos(arena);
    RasterImage image;
    Raster_Decode(&image, arena, RasterFormat_Png, bytes);
    if (!Raster_ImageIsValid(&image)) state.SkipWithError("decode failed");
    if (state.range(0)) ArenaPopTo(arena, pos);
    else ArenaRelease(arena);
  }
  rusage usage_after = {};
  getrusage(RUSAGE_THREAD, &usage_after);
  // Minor page faults on this thread per decode (the decode runs here, not on the lanes).
  state.counters["faults"] = (f64)(usage_after.ru_minflt - usage_before.ru_minflt) / (f64)state.iterations();
  ArenaRelease(kept);
}
}  // namespace
BENCHMARK(BM_SmallPngDirectArena)->Arg(0)->Arg(1)->ArgName("kept_arena")->Unit(benchmark::kMicrosecond)->MinTime(1.5);
