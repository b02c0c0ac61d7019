// Start-up benchmark: from starting the process to the first presented frame of the main window,
// and with an image path on its command line on to the frame that shows the image, on the
// display in DISPLAY (Xvfb) and the software Vulkan adapter. The layers start in the program's
// order: the GPU device on its own thread, begun first, the rest beside it. It starts itself
// ten times ("--once") and prints the median of each step:
//   process     exec and loading, until main runs
//   layers      window manager, font cache, caches (the GPU's thread runs beside them)
//   GPU start   on its own thread: instance, device, the first frame's pipelines and the rest
//               of GPU_Init, until a first frame can draw
//   pipelines   the built-in pipelines the first frame draws with, part of the GPU start
//   all pipelines  every built-in pipeline: the rest are built beside the window and the first
//               frame, not part of the GPU start
//   instance, adapter  the Vulkan instance and the adapter choice, part of the GPU start
//   device      the device on the chosen adapter, part of the GPU start
//   app, before the window  state, preferences, workspace, the image's read (and its decode
//               started while the GPU is still coming up)
//   window      main window, the wait for the GPU's start (up to the first frame's pipelines),
//               and the swap chain
//   fonts       the embedded body and icon fonts, registered before the window (not in the
//               step above it)
//   app other   the rest of start-up: UI state, run loop
//   first frame the first frame, drawn, the window shown and the frame presented
//   to image    the frames after it until one shows the whole image (with an image only)
//   frames      how many frames that took, the first one included
// It also prints in how many runs the GPU start loaded the remembered driver alone (the first
// run with an empty record enumerates every driver and writes the record).
// The image (bench/open_to_image_bench writes one) is opened as the command line's input is.
// Not a Google Benchmark; an argument that names no file is ignored (scripts/bench.sh passes its own).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/orlet/app.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "bench_app_scene.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "test_temp_folder.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_time.h"

namespace {

const char *kStepNames[] = {"process",     "layers",    "  wm",     "  font cache", "  caches",     "GPU start", "  instance, adapter",
                            "  device",    "  pipelines", "  all pipelines", "app, before the window", "window", "fonts", "app other", "first frame",
                            "to image",    "total",     "frames"};
const u32 kSteps = 18;
// Printed after the steps: whether the run's GPU start loaded the remembered driver alone.
const u32 kFields = kSteps + 1;
const u32 kRuns = 10;

u64 MonotonicUs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (u64)now.tv_sec * 1000000ull + (u64)now.tv_nsec / 1000;
}

// Every view the last frame drew shows the whole image: uploaded, fitted and centred.
b32 ImageShown(void) {
  AppState *state = app_state;
  if (!state->document->has_image || !state->document->image_texture || state->document->open_pending || state->document->decode_in_flight) return 0;
  b32 drawn = 0;
  for (u32 i = 0; i < state->view->view_count; i += 1) {
    ImageView *view = &state->view->views[i];
    if (view->drawn_frame != (u32)state->frame_counter) continue;
    if (view->fit_pending || view->centre_pending || view->state.frozen) return 0;
    drawn = 1;
  }
  return drawn;
}

int RunOnce(u64 spawned_us, const char *image) {
  u64 main_us = MonotonicUs();
  TestTempFolder root;
  BenchApp_ProcessStart(root);

  // The layers in the program's order: the GPU's thread first, the rest beside it.
  u64 layers_begin = MonotonicUs();
  GPU_InitBegin();
  u64 gpu_begun = MonotonicUs();
  OS_WM_Init();
  if (!OS_WM_Available()) return 3;
  u64 wm_end = MonotonicUs();
  FNT_Init();
  u64 font_cache_end = MonotonicUs();
  AC_Init();
  C_Init();
  FS_Init();
  u64 layers_end = MonotonicUs();

  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  if (image) Str8ListPush(arena, &args, Str8C(image));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  // The lanes start after the layers, as the program's entry starts them: without them the
  // image's decode would run on this thread inside the first frame.
  Async_Init(&cmd_line);
  u64 app_begin = MonotonicUs();
  u32 role = App_InstanceAcquire(&cmd_line);
  App_Init(&cmd_line, 0);
  u64 app_end = MonotonicUs();
  if (role != AppInstanceRole_Running || !app_state || !app_state->chrome->window) return 4;
  FNT_BeginFrame();
  App_Frame();
  u64 frame_end = MonotonicUs();
  u64 frames = 1;
  u64 image_end = frame_end;
  if (image) {
    while (!ImageShown() && frames < 1000) {
      FNT_BeginFrame();
      App_Frame();
      frames += 1;
    }
    image_end = MonotonicUs();
  }

  // The pipelines the first frame does not draw with may still be building: their time is read
  // once they are done.
  GPU_InitFinish();
  u64 window = app_lifecycle.startup_window_us[1] - app_lifecycle.startup_window_us[0];
  u64 fonts = app_lifecycle.startup_fonts_us[1] - app_lifecycle.startup_fonts_us[0];
  // The fonts are registered before the window, beside the GPU's start: their own step.
  u64 before_window = app_lifecycle.startup_window_us[0] - app_begin - fonts;
  u64 steps[kSteps] = {
      main_us - spawned_us,
      layers_end - layers_begin,
      wm_end - gpu_begun,
      font_cache_end - wm_end,
      layers_end - font_cache_end,
      gpu_vk_state->init_us,
      gpu_vk_state->instance_us,
      gpu_vk_state->device_us,
      gpu_vk_state->builtin_build_us,
      gpu_vk_state->all_builtins_build_us,
      before_window,
      window,
      fonts,
      (app_end - app_begin) - before_window - window - fonts,
      frame_end - app_end,
      image_end - frame_end,
      image_end - spawned_us,
      frames * 1000,
  };
  for (u32 i = 0; i < kSteps; i += 1) printf("%llu ", (unsigned long long)steps[i]);
  printf("%u\n", gpu_vk_state->driver_record_used ? 1u : 0u);
  fflush(stdout);
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  Async_Shutdown();
  FNT_Shutdown();
  GPU_Shutdown();
  OS_WM_Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "--once") == 0) return RunOnce(strtoull(argv[2], 0, 10), argc >= 4 ? argv[3] : 0);
  const char *image = 0;
  for (int i = 1; i < argc && !image; i += 1) {
    if (access(argv[i], R_OK) == 0) image = argv[i];
  }
  if (!getenv("DISPLAY")) {
    printf("startup_bench: no DISPLAY; run it on a display (xvfb-run -a -s \"-screen 0 1600x1000x24\")\n");
    return 0;
  }
  std::vector<std::vector<u64>> samples(kSteps);
  u32 remembered_driver_runs = 0;
  for (u32 run = 0; run < kRuns; run += 1) {
    int out[2];
    if (pipe(out) != 0) return 1;
    u64 spawned = MonotonicUs();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string stamp = std::to_string(spawned);
      execl("/proc/self/exe", argv[0], "--once", stamp.c_str(), image, (char *)nullptr);
      _exit(127);
    }
    close(out[1]);
    char line[512] = {};
    size_t got = 0;
    for (ssize_t n; got + 1 < sizeof(line) && (n = read(out[0], line + got, sizeof(line) - 1 - got)) > 0;) got += (size_t)n;
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    u64 v[kFields];
    u32 parsed = 0;
    for (char *cursor = line, *end = 0; parsed < kFields; cursor = end, parsed += 1) {
      v[parsed] = strtoull(cursor, &end, 10);
      if (end == cursor) break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || parsed != kFields) {
      fprintf(stderr, "startup_bench: run %u failed (status %d)\n", run, status);
      return 1;
    }
    for (u32 i = 0; i < kSteps; i += 1) samples[i].push_back(v[i]);
    remembered_driver_runs += (u32)v[kSteps];
  }
  printf("start to first presented frame%s, median of %u runs (ms)\n", image ? " and on to the image" : "", kRuns);
  for (u32 i = 0; i < kSteps; i += 1) {
    std::vector<u64> &s = samples[i];
    std::sort(s.begin(), s.end());
    f64 median = (s[kRuns / 2 - 1] + s[kRuns / 2]) / 2.0;
    if (i == kSteps - 1 && !image) break;
    printf("  %-24s %8.1f   (min %.1f, max %.1f)\n", kStepNames[i], median / 1000.0, s.front() / 1000.0,
           s.back() / 1000.0);
  }
  printf("  the GPU start loaded the remembered driver alone in %u of %u runs\n", remembered_driver_runs, kRuns);
  return 0;
}
