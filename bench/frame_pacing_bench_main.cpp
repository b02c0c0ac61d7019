// Frame pacing benchmark: the processor time the application takes over 10 s of its own frame
// loop, after 3 s of settling, measured with getrusage, on the display in DISPLAY (Xvfb) and the
// software Vulkan adapter, in the default 1200 x 800 window. Each scene runs in a process of its
// own:
//   gif        a 50-frame animated GIF of 4-centisecond frames playing, nothing touched
//   requested  the same with a frame asked for after every frame, as work that changes every
//              frame asks: the own cap holds the rate to the display's refresh (lavapipe may not
//              reach it)
//   idle       the empty window, nothing animating
//   still      a 640 x 480 PNG, the pointer resting over the image
//   gif10      a two-colour GIF of 10 frames a second playing, the pointer resting over the
//              middle of the image (its cross lines and ruler readouts shown)
//   gif10off   the same with the pointer resting on the canvas beside the image
//   paused     the same GIF paused
//   moves      the still PNG with the pointer moved every 100 ms over the image
//   message    the still PNG with a status message posted, which slides in and out of the
//              status bar's strip with the file name; the pointer away from the window
//   chart      tests/fixtures/workspace/mixed.oaw (a hue chart, a viewport, fields and dials)
//              over tests/fixtures/app/photo.png, the pointer resting on the hue chart with its
//              readout shown
// It prints the share of one core, the frames that end within the 10 s and the mean pacing wait
// of each. Without input a settled loop would wait for ever: one wake ends the settling and one
// the measurement.
// Not a Google Benchmark: scene names as arguments run only those; other arguments are ignored
// (scripts/bench.sh passes its own).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/host_state.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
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
#include "tw_ui/widgets/ui_bitmap_view.h"

namespace {

const u64 kWarmUpUs = 3000000;
const u64 kMeasureUs = 10000000;
const u64 kMoveEveryUs = 100000;

std::atomic<bool> waker_stop;
std::atomic<u64> wake_at_us[2];
std::atomic<u64> end_cpu_us, end_wall_us;

u64 CpuUs(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (u64)usage.ru_utime.tv_sec * 1000000ull + usage.ru_utime.tv_usec + (u64)usage.ru_stime.tv_sec * 1000000ull +
         usage.ru_stime.tv_usec;
}

// Wakes the loop once the warm-up is over; at the end of the measurement it reads the process's
// processor time (the frame that wake brings is not measured), then wakes the loop every 10 ms
// until the scene stops.
void *Waker(void *) {
  u32 next = 0;
  while (!waker_stop.load()) {
    u64 now = OS_NowMicroseconds(), at = wake_at_us[next].load();
    if (now < at) {
      usleep((useconds_t)Min(at - now, (u64)100000));
      continue;
    }
    if (next == 1 && end_wall_us.load() == 0) {
      end_cpu_us = CpuUs();
      end_wall_us = OS_NowMicroseconds();
    }
    OS_LNX_WakeWait();
    if (next == 0) next = 1;
    else usleep(10000);
  }
  return nullptr;
}

// The pointer's resting place (screen pixels) and, for the moving scene, a move every 100 ms
// between it and a point 7 pixels to its right, on a connection of its own.
struct Pointer {
  i32 x, y;
  bool moving;
};

void WarpPointer(xcb_connection_t *c, i32 x, i32 y) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, (i16)x, (i16)y);
  xcb_flush(c);
}

void *Mover(void *arg) {
  Pointer *pointer = (Pointer *)arg;
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return nullptr;
  // A step before the resting place: a pointer already inside the window when it opened is
  // known to it only once it moves.
  WarpPointer(c, pointer->x + 7, pointer->y);
  usleep(50000);
  WarpPointer(c, pointer->x, pointer->y);
  for (u32 i = 1; pointer->moving && !waker_stop.load(); i += 1) {
    usleep((useconds_t)kMoveEveryUs);
    WarpPointer(c, pointer->x + (i & 1) * 7, pointer->y);
  }
  xcb_disconnect(c);
  return nullptr;
}

// The scenes' images, made with Pillow; OUT stands for the path.
const char *const kGifScript =  // 50 frames of 320 x 240, 4 cs each
    "from PIL import Image, ImageDraw\n"
    "frames = []\n"
    "for i in range(50):\n"
    "    im = Image.new('RGB', (320, 240), (20, 30, 40))\n"
    "    ImageDraw.Draw(im).ellipse((i * 5, 60, i * 5 + 80, 180), fill=(200, 120 + i, 40))\n"
    "    frames.append(im.convert('P'))\n"
    "frames[0].save('OUT', save_all=True, append_images=frames[1:], duration=40, loop=0)\n";
const char *const kTwoColourGifScript =  // two frames of 320 x 240 in two colours, 10 cs each
    "from PIL import Image\n"
    "a = Image.new('RGB', (320, 240), (200, 60, 40)).convert('P')\n"
    "b = Image.new('RGB', (320, 240), (40, 90, 200)).convert('P')\n"
    "a.save('OUT', save_all=True, append_images=[b], duration=100, loop=0)\n";
const char *const kPngScript =  // a 640 x 480 gradient
    "from PIL import Image\n"
    "im = Image.new('RGB', (640, 480))\n"
    "im.putdata([(x * 255 // 640, y * 255 // 480, 128) for y in range(480) for x in range(640)])\n"
    "im.save('OUT')\n";

// The hue chart's rectangle in the last frame (window pixels), or none.
bool HueChartRect(Rect2F32 *rect) {
  for (u32 i = 0; i < chart_frame_boxes.count; i += 1) {
    const ChartFrameBox *box = &chart_frame_boxes.boxes[i];
    if (box->chart_kind_size == 3 && memcmp(box->chart_kind, "hue", 3) == 0) {
      *rect = box->rect;
      return rect->x1 > rect->x0 + 8 && rect->y1 > rect->y0 + 8;
    }
  }
  return false;
}

bool CopyFile(const std::string &from, const std::string &to) {
  FILE *in = fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE *out = fopen(to.c_str(), "wb");
  bool ok = out != nullptr;
  char buffer[65536];
  size_t got;
  while (ok && (got = fread(buffer, 1, sizeof(buffer), in)) > 0) ok = fwrite(buffer, 1, got, out) == got;
  fclose(in);
  if (out) ok = fclose(out) == 0 && ok;
  return ok;
}

bool WriteImage(const char *script, const std::string &path) {
  std::string text = script;
  text.replace(text.find("OUT"), 3, path);
  std::string command = "/usr/bin/python3 -c \"" + text + "\"";
  return system(command.c_str()) == 0;
}

int RunScene(const char *scene) {
  TestTempFolder root;
  BenchApp_ProcessStart(root);
  bool requested = strcmp(scene, "requested") == 0;
  bool paused = strcmp(scene, "paused") == 0;
  bool moves = strcmp(scene, "moves") == 0;
  bool off_image = strcmp(scene, "gif10off") == 0;
  bool gif10 = strcmp(scene, "gif10") == 0;
  bool message = strcmp(scene, "message") == 0;
  bool chart = strcmp(scene, "chart") == 0;
  std::string image;
  const char *script = 0;
  if (requested || strcmp(scene, "gif") == 0) {
    image = root.Join("anim.gif"), script = kGifScript;
  } else if (paused || off_image || gif10) {
    image = root.Join("two.gif"), script = kTwoColourGifScript;
  } else if (moves || message || strcmp(scene, "still") == 0) {
    image = root.Join("still.png"), script = kPngScript;
  }
  if (script && !WriteImage(script, image)) return 5;
  if (chart) image = ORLET_FIXTURES_DIR "/app/photo.png";
  bool pointer_over = !image.empty() && strcmp(scene, "gif") != 0 && !requested && !message && !chart;

  Arena *arena = ArenaAllocDefault();
  int started = BenchApp_Start(arena, image.empty() ? nullptr : image.c_str());
  if (started) return started;
  if (chart) {
    Str8 path = Workspace_PathForName(arena, app_state->workspaces->workspaces_folder, Str8Lit("mixed"));
    if (!path.size || !CopyFile(ORLET_FIXTURES_DIR "/workspace/mixed.oaw", std::string((const char *)path.str, path.size))) {
      return 5;
    }
    App_SwitchWorkspace(Str8Lit("mixed"), 1);
  }

  pthread_t waker, mover;
  waker_stop = false;
  u64 start = OS_NowMicroseconds();
  wake_at_us[0] = start + kWarmUpUs;
  wake_at_us[1] = ~0ull;
  end_wall_us = 0;
  pthread_create(&waker, nullptr, Waker, nullptr);
  bool paused_done = false, mover_started = false, message_posted = false;
  Pointer pointer = {0, 0, moves};
  if (message) {
    // Away from the window, which takes the top left corner of the screen.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) WarpPointer(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->width_in_pixels - 1, 0);
    xcb_disconnect(c);
  }
  while (OS_NowMicroseconds() - start < kWarmUpUs) {
    if (requested) app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    App_Frame();
    // Once the window is up the pointer goes to the middle of the client area, over the image;
    // for the 10 fps GIF, once the image is shown, to the middle of the image or halfway
    // between the canvas's left edge and the image's.
    ImageView *view = 0;
    for (u32 i = 0; i < app_state->view->view_count; i += 1) {
      if (app_state->view->views[i].drawn_frame == (u32)app_state->frame_counter) view = &app_state->view->views[i];
    }
    bool placed_by_image = gif10 || off_image;
    bool view_settled = view && view->state.zoom > 0 && view->canvas_rect[2] > view->canvas_rect[0] + 1 && !view->fit_pending &&
                        !view->centre_pending;
    if (pointer_over && !mover_started && app_state->chrome->window_shown && (!placed_by_image || view_settled)) {
      Rect2F32 w = OS_WindowRect(app_state->chrome->window);
      pointer.x = (i32)((w.x0 + w.x1) / 2);
      pointer.y = (i32)((w.y0 + w.y1) / 2);
      if (placed_by_image) {
        ImageViewState *vs = &view->state;
        Rect2F32 canvas = {view->canvas_rect[0], view->canvas_rect[1], view->canvas_rect[2], view->canvas_rect[3]}, shown;
        UI_BitmapScreenRect(&shown, vs->pan[0], vs->pan[1], vs->zoom, canvas, vs->image_size[0], vs->image_size[1]);
        pointer.x = (i32)(w.x0 + (off_image ? (canvas.x0 + shown.x0) / 2 : (shown.x0 + shown.x1) / 2));
        pointer.y = (i32)(w.y0 + (shown.y0 + shown.y1) / 2);
      }
      pthread_create(&mover, nullptr, Mover, &pointer);
      mover_started = true;
    }
    // The pointer onto the hue chart, a third of the way across, once the chart is laid out.
    Rect2F32 chart_rect;
    if (chart && !mover_started && app_state->chrome->window_shown && app_state->document->has_image &&
        HueChartRect(&chart_rect)) {
      Rect2F32 w = OS_WindowRect(app_state->chrome->window);
      pointer.x = (i32)(w.x0 + chart_rect.x0 + (chart_rect.x1 - chart_rect.x0) / 3);
      pointer.y = (i32)(w.y0 + (chart_rect.y0 + chart_rect.y1) / 2);
      pthread_create(&mover, nullptr, Mover, &pointer);
      mover_started = true;
    }
    if (message && !message_posted && app_state->document->has_image) {
      App_SetStatusMessage(Str8Lit("Image copied to the clipboard"));
      message_posted = true;
    }
    if (paused && !paused_done && app_state->document->playing) {
      app_state->document->playing = 0;
      paused_done = true;
    }
  }
  // The frames that end within the measurement count.
  u64 frames = 0, waited = 0;
  u64 cpu0 = CpuUs(), wall0 = OS_NowMicroseconds();
  wake_at_us[1] = wall0 + kMeasureUs;
  for (;;) {
    if (requested) app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    App_Frame();
    if (OS_NowMicroseconds() - wall0 >= kMeasureUs) break;
    frames += 1;
    waited += app_state->chrome->pacing_wait_us;
  }
  while (end_wall_us.load() == 0) usleep(1000);
  u64 cpu = end_cpu_us.load() - cpu0, wall = end_wall_us.load() - wall0;
  printf("%-9s %6.2f %% of a core   %5llu frames (%.1f/s)   mean pacing wait %.2f ms   image %s%s\n", scene,
         100.0 * (f64)cpu / (f64)wall, (unsigned long long)frames, frames * 1e6 / (f64)wall,
         frames ? waited / 1000.0 / frames : 0.0, app_state->document->has_image ? "shown" : "none",
         paused ? (app_state->document->playing ? ", playing" : ", paused") : "");
  fflush(stdout);
  waker_stop = true;
  pthread_join(waker, nullptr);
  if (mover_started) pthread_join(mover, nullptr);
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  char heading[160];
  snprintf(heading, sizeof(heading), "processor time over %llu s of frames after %llu s of settling (refresh-rate cap; vsync off)",
           (unsigned long long)(kMeasureUs / 1000000), (unsigned long long)(kWarmUpUs / 1000000));
  const char *scenes[] = {"gif", "requested", "idle", "still", "gif10", "gif10off", "paused", "moves", "message", "chart"};
  return BenchApp_Main(argc, argv, "frame_pacing_bench", heading, RunScene, scenes, ArrayCount(scenes));
}
