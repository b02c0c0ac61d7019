// Frame-gap benchmark: the longest time between two presented frames while work that a user
// starts runs beside the frame, on the display in DISPLAY (Xvfb) and the software Vulkan adapter,
// with frames asked for as an animation asks. Each scene runs in a process of its own:
//   dialog     the open dialog stands open for 5 s (a stand-in zenity that sleeps, first on PATH),
//              then its file opens
//   snap       snap to palette turned on for a 4000 x 3000 photo, until the recoloured view shows,
//              beside the longest gap of the frames that show that photo alone
//   close      the window closed while a dialog that never answers stands open, and while a
//              4000 x 3000 palette view is being made: the time the shutdown takes
//   copy       Ctrl+C of a 4000 x 3000 JPEG (its bytes decoded again, a PNG encoded), until the
//              clipboard offers it
// The goal is no gap above 100 ms and a shutdown within 1 s. Not a Google Benchmark; arguments
// other than --scene are ignored (scripts/bench.sh passes its own).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/app_frame_gap_probe.h"
#include "apps/orlet/app.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/palette_state.h"
#include "bench_app_scene.h"
#include "test_temp_folder.h"
#include "tw_os/os_dialog.h"
#include "tw_protocols/raster/raster_dispatch.h"

namespace {

// A stand-in zenity first on PATH: sleeps, then names the file (none: it never answers).
void StandInZenity(const TestTempFolder &root, u32 seconds, const std::string &answer) {
  std::string bin = root.Join("bin");
  mkdir(bin.c_str(), 0700);
  {
    std::ofstream tool(bin + "/zenity");
    tool << "#!/bin/sh\nsleep " << seconds << "\n";
    if (!answer.empty()) tool << "echo '" << answer << "'\n";
  }
  chmod((bin + "/zenity").c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool ImageSettled(void) {
  return app_state->document->has_image && !app_state->document->open_pending && !app_state->document->decode_in_flight && app_state->palette->marker_count > 0 &&
         !App_PaletteWantsFrame();
}

ImageView *SnapToPalette(void) {
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  if (view) view->snap_to_palette = 1;
  return view;
}

int RunScene(const char *scene) {
  TestTempFolder root;
  BenchApp_ProcessStart(root);
  std::string photo = root.Join("photo.ppm");
  if (!app_test::WriteLargePhotoPpm(photo, 4000, 3000)) return 5;
  bool dialog = strcmp(scene, "dialog") == 0, close = strcmp(scene, "close") == 0;
  if (dialog || close) StandInZenity(root, dialog ? 5 : 600, dialog ? photo : std::string());

  Arena *arena = ArenaAllocDefault();
  int started = BenchApp_Start(arena, nullptr);
  if (started) return started;

  app_test::FrameGapProbe probe;
  if (!probe.FramesUntil(30000000, [] { return app_state->chrome->window_shown != 0; })) return 6;
  probe.FramesFor(1000000);
  if (dialog) {
    probe.Reset();
    u64 start = OS_NowMicroseconds();
    App_ShowOpenDialog();
    bool answered = probe.FramesUntil(30000000, [] { return !OS_FileDialogIsOpen(); });
    u64 open_us = OS_NowMicroseconds() - start;
    u64 gap_us = probe.longest_gap_us, frames = probe.presented;
    // Opening the chosen 12 MP file is the open path's own work, measured apart.
    probe.Reset();
    bool shown = probe.FramesUntil(60000000, ImageSettled);
    printf("dialog    longest gap %7.1f ms over %4llu frames while it stood open %.1f s; file %s (longest gap %.1f ms while it opened)\n",
           gap_us / 1000.0, (unsigned long long)frames, open_us / 1e6, answered && shown ? "opened" : "NOT opened",
           probe.longest_gap_us / 1000.0);
  } else if (strcmp(scene, "snap") == 0) {
    App_OpenPath(Str8C(photo.c_str()));
    if (!probe.FramesUntil(60000000, ImageSettled)) return 7;
    // The frames that show the image without the snap: what the view's making adds goes beyond.
    probe.Reset();
    probe.FramesFor(2000000);
    u64 plain_gap_us = probe.longest_gap_us;
    ImageView *view = SnapToPalette();
    probe.Reset();
    u64 start = OS_NowMicroseconds();
    bool made = probe.FramesUntil(60000000, [] { return app_state->palette->palette_view_texture != 0; });
    u64 made_us = OS_NowMicroseconds() - start;
    probe.Frame();
    printf("snap      longest gap %7.1f ms over %4llu frames (%.1f ms showing the image alone); recoloured view %s after %.2f s in %u bands\n",
           probe.longest_gap_us / 1000.0, (unsigned long long)probe.presented, plain_gap_us / 1000.0,
           made && view && view->state.texture == app_state->palette->palette_view_texture ? "shown" : "NOT shown", made_us / 1e6,
           app_state->palette->palette_view_band_count);
  } else if (strcmp(scene, "copy") == 0) {
    // The photo as a JPEG small enough for its bytes to be kept, as a camera's would be.
    std::string jpeg = root.Join("photo.jpg");
    {
      std::ifstream in(photo, std::ios::binary);
      std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RasterImage image = App_DecodeBytes(arena, Str8Make(ppm.data(), ppm.size()), Str8Lit("photo.ppm"));
      RasterEncodeOptions options = {};
      options.quality = 90;
      RasterEncoded encoded = {};
      Raster_Encode(&encoded, arena, RasterFormat_Jpeg, &image, &options);
      if (!encoded.size) return 8;
      std::ofstream out(jpeg, std::ios::binary);
      out.write((const char *)encoded.data, (std::streamsize)encoded.size);
    }
    App_OpenPath(Str8C(jpeg.c_str()));
    if (!probe.FramesUntil(60000000, ImageSettled)) return 7;
    probe.FramesFor(1000000);
    probe.Reset();
    u64 start = OS_NowMicroseconds();
    App_CopyImageToClipboard();
    u64 started_us = OS_NowMicroseconds() - start;
    // The frame that places the result on the clipboard.
    u64 placing_us = 0;
    bool copied = probe.FramesUntil(60000000, [&placing_us] {
      static u64 last = OS_NowMicroseconds();
      u64 now = OS_NowMicroseconds();
      b32 done = Str8Match(app_state->document->status_message, Str8Lit("Copied image to clipboard (4000x3000)"), 0);
      if (done) placing_us = now - last;
      last = now;
      return done != 0;
    });
    printf("copy      longest gap %7.1f ms over %4llu frames (%.1f ms starting the copy, %.1f ms the frame that places it); "
           "clipboard offers the image %safter %.2f s\n",
           probe.longest_gap_us / 1000.0, (unsigned long long)probe.presented, started_us / 1000.0, placing_us / 1000.0,
           copied ? "" : "NOT ", (OS_NowMicroseconds() - start) / 1e6);
  } else if (close) {
    App_ShowOpenDialog();
    probe.FramesFor(500000);
    App_OpenPath(Str8C(photo.c_str()));
    probe.FramesUntil(60000000, ImageSettled);
    SnapToPalette();
    probe.FramesUntil(10000000, [] { return app_state->palette->palette_view_next_row > 0; });
    bool both = OS_FileDialogIsOpen() && app_state->palette->palette_view_pending;
    // As the program ends: the application, then the layers below it.
    u64 start = OS_NowMicroseconds();
    App_Shutdown(0);
    App_ReleaseInstanceMutex();
    OS_WM_Shutdown();
    GPU_Shutdown();
    printf("close     shutdown with %s took %.1f ms\n", both ? "a dialog open and a palette view being made" : "(scene not reached)",
           (OS_NowMicroseconds() - start) / 1000.0);
    return 0;
  } else {
    return 2;
  }
  fflush(stdout);
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *scenes[] = {"dialog", "snap", "close", "copy"};
  return BenchApp_Main(argc, argv, "app_frame_gap_bench",
                       "longest time between presented frames (goal: 100 ms), shutdown time (goal: 1 s)", RunScene, scenes,
                       ArrayCount(scenes));
}
