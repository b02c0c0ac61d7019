// Frame pacing benchmark: the processor time the application takes over 10 s of its own frame
// loop, measured with getrusage, on the display in DISPLAY (Xvfb) and the software Vulkan
// adapter. Three scenes, each in a process of its own:
//   gif        a 50-frame animated GIF open, nothing touched
//   requested  the same with a frame asked for after every frame, as a running animation asks:
//              the own cap holds the rate to the display's refresh (lavapipe may not reach it)
//   idle       the empty window, nothing animating
// It prints the share of one core, the frames run and the mean pacing wait of each. Without
// input an idle loop would wait for ever: one wake ends the warm-up and one the measurement.
// Not a Google Benchmark; arguments other than --scene are ignored (scripts/bench.sh passes its own).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "apps/orlet/app_frame.h"
#include "apps/orlet/app_instance.h"
#include "bench_app_scene.h"
#include "test_temp_folder.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

namespace {

const u64 kWarmUpUs = 2000000;
const u64 kMeasureUs = 10000000;

std::atomic<bool> waker_stop;
std::atomic<u64> wake_at_us[2];

// Wakes the loop once the warm-up is over, then every 10 ms from the end of the measurement
// until the scene stops.
void *Waker(void *) {
  u32 next = 0;
  while (!waker_stop.load()) {
    u64 now = OS_NowMicroseconds(), at = wake_at_us[next].load();
    if (now < at) {
      usleep((useconds_t)Min(at - now, (u64)100000));
      continue;
    }
    OS_LNX_WakeWait();
    if (next == 0) next = 1;
    else usleep(10000);
  }
  return nullptr;
}

u64 CpuUs(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (u64)usage.ru_utime.tv_sec * 1000000ull + usage.ru_utime.tv_usec + (u64)usage.ru_stime.tv_sec * 1000000ull +
         usage.ru_stime.tv_usec;
}

// 50 frames of 320 x 240, 4 cs each, made with Pillow.
bool WriteGif(const std::string &path) {
  std::string script =
      "from PIL import Image, ImageDraw\n"
      "frames = []\n"
      "for i in range(50):\n"
      "    im = Image.new('RGB', (320, 240), (20, 30, 40))\n"
      "    ImageDraw.Draw(im).ellipse((i * 5, 60, i * 5 + 80, 180), fill=(200, 120 + i, 40))\n"
      "    frames.append(im.convert('P'))\n"
      "frames[0].save('" + path + "', save_all=True, append_images=frames[1:], duration=40, loop=0)\n";
  std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  return system(command.c_str()) == 0;
}

int RunScene(const char *scene) {
  TestTempFolder root;
  BenchApp_ProcessStart(root);
  bool requested = strcmp(scene, "requested") == 0;
  bool animated = requested || strcmp(scene, "gif") == 0;
  std::string gif = root.Join("anim.gif");
  if (animated && !WriteGif(gif)) return 5;

  Arena *arena = ArenaAllocDefault();
  int started = BenchApp_Start(arena, animated ? gif.c_str() : nullptr);
  if (started) return started;

  pthread_t waker;
  waker_stop = false;
  u64 start = OS_NowMicroseconds();
  wake_at_us[0] = start + kWarmUpUs;
  wake_at_us[1] = start + kWarmUpUs + kMeasureUs;
  pthread_create(&waker, nullptr, Waker, nullptr);
  while (OS_NowMicroseconds() - start < kWarmUpUs) {
    if (requested) app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    App_Frame();
  }
  u64 frames = 0, waited = 0;
  u64 cpu0 = CpuUs(), wall0 = OS_NowMicroseconds();
  while (OS_NowMicroseconds() - wall0 < kMeasureUs) {
    if (requested) app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    App_Frame();
    frames += 1;
    waited += app_state->pacing_wait_us;
  }
  u64 cpu = CpuUs() - cpu0, wall = OS_NowMicroseconds() - wall0;
  printf("%-9s %6.2f %% of a core   %5llu frames (%.1f/s)   mean pacing wait %.2f ms   image %s\n", scene,
         100.0 * (f64)cpu / (f64)wall, (unsigned long long)frames, frames * 1e6 / (f64)wall,
         frames ? waited / 1000.0 / frames : 0.0, app_state->has_image ? "shown" : "none");
  fflush(stdout);
  waker_stop = true;
  pthread_join(waker, nullptr);
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  char heading[128];
  snprintf(heading, sizeof(heading), "processor time over %llu s of frames (refresh-rate cap; vsync off)",
           (unsigned long long)(kMeasureUs / 1000000));
  const char *scenes[] = {"gif", "requested", "idle"};
  return BenchApp_Main(argc, argv, "frame_pacing_bench", heading, RunScene, scenes, ArrayCount(scenes));
}
