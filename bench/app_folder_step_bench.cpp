// Stepping through a folder in the application, in-process on lavapipe (needs an X display: run
// under xvfb-run). Ctrl+J's step over a folder of 200 small PNGs: per step the time from the
// request to the end of the frame that draws the new image, the frames from the one that
// installed it (its decode done) to the one that draws it, and the longest frame of the run,
// which a flush of the preferences file on the frame thread would stretch. And a long session:
// 10,000 idle frames, then 1,000 steps, with what the long-lived arenas (the state's, which
// holds the preference store, and the UI state's) committed and used in each part.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/orlet/frame.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "bench_app.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_ui/ui_inc.h"

namespace {

const u32 folder_size = 200;

void EnsureThreadCtx(void) { BenchApp_EnsureThreadCtx(); }

b32 LayersUp(void) {
  static char root[] = "/tmp/orlet_folder_step_bench_rootXXXXXX";
  return BenchApp_LayersUp(root);
}

// 200 PNGs of 64 x 48 written by our own encoder, each with its own pixels; the folder path
// ends in '/'.
std::string Folder(void) {
  static std::string folder;
  if (!folder.empty()) return folder;
  char name[] = "/tmp/orlet_folder_step_benchXXXXXX";
  if (!mkdtemp(name)) return folder;
  Arena *arena = ArenaAllocDefault();
  const u32 w = 64, h = 48;
  for (u32 index = 0; index < folder_size; index += 1) {
    u64 pos = ArenaPos(arena);
    u8 *pixels = PushArray(arena, u8, w * h * 4);
    for (u32 i = 0; i < w * h; i += 1) {
      pixels[4 * i + 0] = (u8)(index * 37 + i);
      pixels[4 * i + 1] = (u8)(index * 11 + i / w);
      pixels[4 * i + 2] = (u8)(i * 3);
      pixels[4 * i + 3] = 255;
    }
    RasterImage image = {};
    Raster_SetStillImage(&image, pixels, (u64)w * h * 4, w, h, 4, RasterFormat_Png);
    RasterEncodeOptions options = {};
    RasterEncoded encoded = {};
    Raster_Encode(&encoded, arena, RasterFormat_Png, &image, &options);
    char path[256];
    snprintf(path, sizeof(path), "%s/step_%03u.png", name, index);
    FILE *file = fopen(path, "wb");
    if (file && encoded.size) fwrite(encoded.data, 1, encoded.size, file);
    if (file) fclose(file);
    ArenaPopTo(arena, pos);
  }
  ArenaRelease(arena);
  folder = std::string(name) + "/";
  return folder;
}

// The application on a clean start, its window shown and the first image of the folder on screen.
Arena *StartApp(void) { return BenchApp_Start(); }

void StopApp(Arena *arena) { BenchApp_Stop(arena); }

void Frame(void) {
  app_lifecycle.run_loop.frame_requested = 1;
  FNT_BeginFrame();
  App_Frame();
}

// 1 when the frame just ended drew the current image in a viewport of the workspace: a view
// stamped with this frame, fitted and laid out, showing the image texture.
b32 ImageShownThisFrame(void) {
  AppState *state = app_state;
  if (!state || !state->document->has_image || !state->document->image_texture) return 0;
  for (u32 i = 0; i < state->view->view_count; i++) {
    ImageView *view = &state->view->views[i];
    ImageViewState *s = &view->state;
    b32 laid_out = view->canvas_rect[2] > view->canvas_rect[0] && view->canvas_rect[3] > view->canvas_rect[1];
    if (view->drawn_frame == (u32)state->frame_counter && s->zoom > 0 && !s->frozen && laid_out &&
        s->texture == state->document->image_texture) {
      return 1;
    }
  }
  return 0;
}

struct Step {
  f64 ms;             // request to the end of the frame that drew the image
  u32 frames_after;   // frames from the one that installed the image to the one that drew it
  b32 shown;
};

// One Ctrl+J: frames until the image is installed, then until a frame draws it.
Step StepOnce(f64 *longest_frame_ms) {
  Step step = {};
  u64 t0 = OS_NowMicroseconds();
  App_NavigateFolder(1);
  u32 frames_after = 0;
  b32 installed = 0;
  for (u32 frames = 0; frames < 2000; frames += 1) {
    u64 f0 = OS_NowMicroseconds();
    Frame();
    u64 f1 = OS_NowMicroseconds();
    *longest_frame_ms = std::max(*longest_frame_ms, (f64)(f1 - f0) / 1000.0);
    if (installed) frames_after += 1;
    if (!installed && !app_state->document->open_pending && app_state->document->has_image) installed = 1;
    if (installed && ImageShownThisFrame()) {
      step.ms = (f64)(f1 - t0) / 1000.0;
      step.frames_after = frames_after;
      step.shown = 1;
      break;
    }
  }
  return step;
}

void BM_CtrlJThroughTwoHundredPngs(benchmark::State &state) {
  EnsureThreadCtx();
  std::string folder = Folder();
  if (folder.empty() || !LayersUp()) {
    state.SkipWithError("no folder or no X display");
    return;
  }
  Arena *arena = StartApp();
  std::string first = folder + "step_000.png";
  App_OpenPath(Str8Make(first.data(), first.size()));
  for (u32 i = 0; i < 2000 && (app_state->document->open_pending || !ImageShownThisFrame()); i += 1) Frame();
  std::vector<f64> times;
  u32 worst_frames_after = 0, missed = 0;
  f64 longest_frame_ms = 0;
  for (auto _ : state) {
    times.clear();
    for (u32 i = 0; i < folder_size; i += 1) {
      Step step = StepOnce(&longest_frame_ms);
      if (!step.shown) missed += 1;
      times.push_back(step.ms);
      worst_frames_after = std::max(worst_frames_after, step.frames_after);
    }
  }
  std::sort(times.begin(), times.end());
  f64 total = 0;
  for (f64 t : times) total += t;
  state.counters["step_ms_mean"] = times.empty() ? 0 : total / (f64)times.size();
  state.counters["step_ms_median"] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["step_ms_p95"] = times.empty() ? 0 : times[times.size() * 95 / 100];
  state.counters["step_ms_max"] = times.empty() ? 0 : times.back();
  state.counters["frames_after_install_max"] = worst_frames_after;
  state.counters["longest_frame_ms"] = longest_frame_ms;
  state.counters["steps_not_shown"] = missed;
  StopApp(arena);
}

struct ArenaUse {
  f64 committed;
  f64 used;
};

ArenaUse ArenaUseOf(Arena *arena) {
  ArenaUse use = {};
  for (Arena *block = arena ? arena->current : nullptr; block; block = block->prev) {
    use.committed += (f64)block->committed;
    use.used += (f64)block->pos;
  }
  return use;
}

ArenaUse LongLivedUse(void) {
  ArenaUse a = ArenaUseOf(app_state->arena), b = ArenaUseOf(UI_StateGet()->arena);
  return ArenaUse{a.committed + b.committed, a.used + b.used};
}

void BM_LongSessionArenas(benchmark::State &state) {
  EnsureThreadCtx();
  std::string folder = Folder();
  if (folder.empty() || !LayersUp()) {
    state.SkipWithError("no folder or no X display");
    return;
  }
  for (auto _ : state) {
    Arena *arena = StartApp();
    for (u32 i = 0; i < 20; i += 1) Frame();
    ArenaUse start = LongLivedUse();
    for (u32 i = 0; i < 10000; i += 1) Frame();
    ArenaUse idle = LongLivedUse();
    std::string first = folder + "step_000.png";
    App_OpenPath(Str8Make(first.data(), first.size()));
    for (u32 i = 0; i < 2000 && app_state->document->open_pending; i += 1) Frame();
    f64 longest_frame_ms = 0;
    u32 missed = 0;
    for (u32 i = 0; i < 1000; i += 1) missed += StepOnce(&longest_frame_ms).shown ? 0 : 1;
    ArenaUse stepped = LongLivedUse();
    state.counters["idle_committed_kib"] = (idle.committed - start.committed) / 1024;
    state.counters["idle_used_bytes"] = idle.used - start.used;
    state.counters["steps_committed_kib"] = (stepped.committed - idle.committed) / 1024;
    state.counters["steps_used_bytes"] = stepped.used - idle.used;
    state.counters["steps_not_shown"] = missed;
    StopApp(arena);
  }
}

}  // namespace

BENCHMARK(BM_CtrlJThroughTwoHundredPngs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSessionArenas)->Iterations(1)->Unit(benchmark::kSecond);
