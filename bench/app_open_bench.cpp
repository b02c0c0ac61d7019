// Opening an image in the application, in-process on lavapipe (needs an X display: run under
// xvfb-run). From the application's start to the first presented frame in which the default
// workspace's viewport draws the image, for a 1920 x 1080 PNG and JPEG, split into start-up
// (window, state, fonts), read (the reader thread), decode (until the cache entry is done),
// upload (until the install, with the uploads flushed) and show (until the frame that draws the
// fitted image, presented and finished on the GPU); median of 10 starts. And the per-frame poll
// of a decode job when nothing is new.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "bench_app.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/raster_dispatch.h"

namespace {

const u32 bench_w = 1920, bench_h = 1080;

// A photo-like image (smooth shapes and a little noise) written by our own encoder to a file.
std::string BenchFile(RasterFormat format) {
  static std::string paths[RasterFormat_COUNT];
  if (!paths[format].empty()) return paths[format];
  Arena *arena = ArenaAllocDefault();
  RasterImage image = {};
  u64 size = (u64)bench_w * bench_h * 4;
  u8 *pixels = PushArray(arena, u8, size);
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u32 row = 0; row < bench_h; row++) {
    for (u32 col = 0; col < bench_w; col++) {
      double base = 120 + 70 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      u8 *p = pixels + ((u64)row * bench_w + col) * 4;
      for (u32 c = 0; c < 3; c++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        p[c] = (u8)std::fmin(255, std::fmax(0, base + c * 25 + (double)(x % 7) - 3));
      }
      p[3] = 255;
    }
  }
  Raster_SetStillImage(&image, pixels, size, bench_w, bench_h, 3, format);
  RasterEncodeOptions options = {};
  options.quality = 90;
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, format, &image, &options);
  std::string path = std::string("/tmp/orlet_app_open_bench.") + (format == RasterFormat_Png ? "png" : "jpg");
  FILE *file = fopen(path.c_str(), "wb");
  if (file && encoded.size) fwrite(encoded.data, 1, encoded.size, file);
  if (file) fclose(file);
  ArenaRelease(arena);
  paths[format] = path;
  return path;
}

f64 Ms(u64 from, u64 to) { return (f64)(to - from) / 1000.0; }

// The layers come up once per process, as in a real start; their time is reported apart
// (layers_ms) and the per-start phases begin at the application's own start-up.
f64 layers_ms = -1;
b32 LayersUp(void) {
  static char root[] = "/tmp/orlet_app_open_bench_rootXXXXXX";
  u64 t0 = OS_NowMicroseconds();
  b32 up = BenchApp_LayersUp(root);
  if (up && layers_ms < 0) layers_ms = Ms(t0, OS_NowMicroseconds());
  return up;
}

// 1 when the frame just ended drew the current image in a viewport pane of the loaded workspace:
// a view stamped with this frame, fitted (zoom > 0), no longer held back while it settles, with a
// laid-out canvas and the image texture as the one it drew. These are the bitmap view's own
// conditions for building the image box.
b32 ImageShownThisFrame(void) {
  AppState *state = app_state;
  if (!state || !state->document->has_image || !state->workspaces->workspace || !state->document->image_texture) return 0;
  for (u32 i = 0; i < state->view->view_count; i++) {
    ImageView *view = &state->view->views[i];
    ImageViewState *s = &view->state;
    b32 laid_out = view->canvas_rect[2] > view->canvas_rect[0] && view->canvas_rect[3] > view->canvas_rect[1];
    if (view->drawn_frame == (u32)state->frame_counter && s->zoom > 0 && !s->frozen && laid_out &&
        s->texture == state->document->image_texture && s->image_size[0] >= 1 && s->image_size[1] >= 1) {
      return 1;
    }
  }
  return 0;
}

void BM_OpenToImageOnScreen(benchmark::State &state, RasterFormat format) {
  BenchApp_EnsureThreadCtx();
  std::string path = BenchFile(format);
  if (!LayersUp()) {
    state.SkipWithError("no X display");
    return;
  }
  const u32 frame_cap = 2000;
  f64 phases[5] = {};
  f64 frames_total = 0, show_frames_total = 0, first_frame_ms = 0, idle_frame_ms = 0;
  for (auto _ : state) {
    u64 t0 = OS_NowMicroseconds();
    Arena *arena = ArenaAllocDefault();
    Str8List args = {};
    Str8ListPush(arena, &args, Str8Lit("orlet"));
    Str8ListPush(arena, &args, Str8Make(path.data(), path.size()));
    CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
    App_Init(&cmd_line, 0);
    u64 t_started = OS_NowMicroseconds(), t_read = 0, t_decoded = 0, t_uploaded = 0, t_shown = 0;
    u32 frames = 0, show_frames = 0;
    // Frames run back to back, as when every frame asks for the next, until the image is installed
    // and then until a frame draws it.
    while (!t_shown && frames < frame_cap) {
      app_lifecycle.run_loop.frame_requested = 1;
      FNT_BeginFrame();
      App_Frame();
      u64 now = OS_NowMicroseconds();
      if (frames++ == 0) first_frame_ms += Ms(t_started, now);
      if (t_uploaded) show_frames++;
      if (!t_read && (app_state->document->pending_bytes.size || !app_state->document->open_pending)) t_read = now;
      ImageDecodeJob *job = app_state->document->decode_job;
      if (!t_decoded && ((job && job->stage == AC_EntryStage_Done) || !app_state->document->open_pending)) t_decoded = now;
      b32 shown = ImageShownThisFrame();
      if (!t_uploaded && !app_state->document->open_pending) {
        GPU_WaitIdle();
        t_uploaded = OS_NowMicroseconds();
      }
      // The frame was presented at the window's end of frame; waiting here counts its drawing.
      if (shown && t_uploaded) {
        GPU_WaitIdle();
        t_shown = OS_NowMicroseconds();
      }
    }
    if (!app_state->document->has_image) state.SkipWithError("the image was not installed");
    else if (!t_shown) state.SkipWithError("no frame showed the image");
    u64 t_end = t_shown ? t_shown : OS_NowMicroseconds();
    if (!t_uploaded) t_uploaded = t_end;
    phases[0] += Ms(t0, t_started);
    phases[1] += Ms(t_started, t_read);
    phases[2] += Ms(t_read, t_decoded);
    phases[3] += Ms(t_decoded, t_uploaded);
    phases[4] += Ms(t_uploaded, t_end);
    state.SetIterationTime((f64)(t_end - t0) / 1e6);
    // For scale: the frames that follow, with nothing left to do.
    u64 t_idle = OS_NowMicroseconds();
    for (int i = 0; i < 5; i++) {
      app_lifecycle.run_loop.frame_requested = 1;
      FNT_BeginFrame();
      App_Frame();
    }
    idle_frame_ms += Ms(t_idle, OS_NowMicroseconds()) / 5;
    // The next start decodes again: an entry of the same bytes would otherwise still be cached.
    App_Shutdown(0);
    app_lifecycle = AppLifecycle{};
    ArenaRelease(arena);
    FILE *file = fopen(path.c_str(), "ab");
    if (file) {
      fputc(0, file);
      fclose(file);
    }
    frames_total += frames;
    show_frames_total += show_frames;
  }
  const char *names[5] = {"startup_ms", "read_ms", "decode_ms", "upload_ms", "show_ms"};
  f64 n = (f64)state.iterations();
  for (int i = 0; i < 5; i++) state.counters[names[i]] = phases[i] / n;
  state.counters["frames"] = frames_total / n;
  state.counters["show_frames"] = show_frames_total / n;
  state.counters["first_frame_ms"] = first_frame_ms / n;
  state.counters["idle_frame_ms"] = idle_frame_ms / n;
  state.counters["layers_ms"] = layers_ms;
}

// A decode job whose image is done and whose rows are all uploaded: each poll reads the entry
// under its lock, pins it again, takes the view and finds nothing to upload.
void BM_PollWithNothingNew(benchmark::State &state) {
  BenchApp_EnsureThreadCtx();
  std::string path = BenchFile(RasterFormat_Png);
  if (!LayersUp()) {
    state.SkipWithError("no X display");
    return;
  }
  Arena *arena = BenchApp_Start();
  FILE *file = fopen(path.c_str(), "rb");
  std::string bytes;
  char buffer[65536];
  size_t n;
  while (file && (n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  if (file) fclose(file);
  // The job is driven here rather than by the open step, which would install it and end it.
  Str8 encoded = Str8Make(bytes.data(), bytes.size());
  RasterFormat format = 0;
  AppDecodeRoute route = App_DecodeRouteFromBytes(encoded, Str8{}, &format);
  if (!App_StartDecodeJob(encoded, route, format, 0)) {
    state.SkipWithError("the decode did not start");
    return;
  }
  ImageDecodeJob *job = app_state->document->decode_job;
  while (!App_PollDecodeJob(job, &app_state->document->rows_uploaded)) {
  }
  if (app_state->document->rows_uploaded < (i32)bench_h) state.SkipWithError("the decode did not finish");
  i32 rows = app_state->document->rows_uploaded;
  for (auto _ : state) benchmark::DoNotOptimize(App_PollDecodeJob(job, &rows));
  App_ResetOpen();
  BenchApp_Stop(arena);
}

}  // namespace

BENCHMARK_CAPTURE(BM_OpenToImageOnScreen, png_1920x1080, (RasterFormat)RasterFormat_Png)
    ->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenToImageOnScreen, jpeg_1920x1080, (RasterFormat)RasterFormat_Jpeg)
    ->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
// Each poll adds one touch to the job's scope until it ends: a bounded count keeps that small.
BENCHMARK(BM_PollWithNothingNew)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
