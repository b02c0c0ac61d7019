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
//   copies     one Ctrl+C of that JPEG, then 20 presses 85 ms apart as a held key sends them:
//              longest gap, peak memory and the time until the clipboard offers the image, each
//              against one copy's (goal: memory within 1.3 x, time within 1.5 x); then the
//              time the shutdown takes with a copy under way
//   menu       the image menu opened while another program offers a 48 MP PNG on the clipboard,
//              until the menu shows "Paste image"
//   paste      Ctrl+V of a 60 MB PNG another program offers, until the image is shown
//   snapplay   a 480 x 320 GIF of 30 frames playing at 10 frames a second, frames run as the run
//              loop runs them: the share of presented frames that show the frame shown snapped
//              to the palette (goal: all) and the processor use with snap on against the same
//              playback without it (goal: at most 1.5 x)
// The goal is no gap above 100 ms and a shutdown within 1 s. Peak memory is the process's
// resident peak over the scene's measured part (reset before it). Not a Google Benchmark;
// arguments other than --scene are ignored (scripts/bench.sh passes its own).
#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app_frame_gap_probe.h"
#include "apps/orlet/app.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/palette_state.h"
#include "bench_app_scene.h"
#include "test_temp_folder.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_clipboard.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_ui/ui_inc.h"

extern char **environ;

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

// The process's resident memory: the peak since the last ResetPeakMemory, and now (bytes).
u64 StatusBytes(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return strtoull(line.c_str() + n, nullptr, 10) * 1024;
  }
  return 0;
}
u64 PeakMemory(void) { return StatusBytes("VmHWM:"); }
u64 ResidentMemory(void) { return StatusBytes("VmRSS:"); }
void ResetPeakMemory(void) {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}
u32 ThreadCount(void) {
  u32 count = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (struct dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The 4000 x 3000 photo as a JPEG small enough for its bytes to be kept, as a camera's would be.
bool WriteJpeg(Arena *arena, const std::string &ppm_path, const std::string &jpeg_path) {
  std::ifstream in(ppm_path, std::ios::binary);
  std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RasterImage image = App_DecodeBytes(arena, Str8Make(ppm.data(), ppm.size()), Str8Lit("photo.ppm"));
  RasterEncodeOptions options = {};
  options.quality = 90;
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, RasterFormat_Jpeg, &image, &options);
  if (!encoded.size) return false;
  std::ofstream out(jpeg_path, std::ios::binary);
  out.write((const char *)encoded.data, (std::streamsize)encoded.size);
  return (bool)out;
}

// RGBA8 pixels as a PNG file (the clipboard's fast level); its size, 0 on failure.
u64 WritePng(const std::string &path, i32 w, i32 h, Str8 pixels) {
  Arena *arena = ArenaAllocDefault();
  Str8 png = App_EncodePng(arena, w, h, pixels);
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)png.str, (std::streamsize)png.size);
  u64 size = out ? png.size : 0;
  ArenaRelease(arena);
  return size;
}

// Another program (xclip) offering the file on the clipboard as image/png, once the application
// saw the owner change; its pid, or -1.
pid_t OfferOnClipboard(app_test::FrameGapProbe &probe, const std::string &path) {
  u64 before = OS_ClipboardChangeCount();
  const char *args[] = {"xclip", "-i", "-quiet", "-selection", "clipboard", "-t", "image/png", path.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xclip", &actions, 0, (char *const *)args, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  if (!probe.FramesUntil(10000000, [before] { return OS_ClipboardChangeCount() != before; })) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// A box under the root whose text is the label.
bool BoxLabelled(UI_Box *box, Str8 label) {
  if (UI_BoxIsNil(box)) return false;
  if (Str8Match(box->string, label, 0)) return true;
  for (UI_Box *child = box->first; !UI_BoxIsNil(child); child = child->next) {
    if (BoxLabelled(child, label)) return true;
  }
  return false;
}

// Copy workers that came to their work.
std::atomic<u32> copy_workers{0};
void CountCopyWorker(void) { copy_workers += 1; }

bool ImageSettled(void) {
  return app_state->document->has_image && !app_state->document->open_pending && !app_state->document->decode_in_flight && app_state->palette->marker_count > 0 &&
         !App_PaletteWantsFrame();
}

ImageView *SnapToPalette(void) {
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  if (view) view->snap_to_palette = 1;
  return view;
}

// The process's processor time so far (every thread: the software adapter's too), in seconds.
f64 ProcessorSeconds(void) {
  struct rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return (f64)usage.ru_utime.tv_sec + (f64)usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A 480 x 320 GIF of 30 frames at 10 frames a second, every frame some 256 colours of one table
// (a hue ring run along a diagonal that moves each frame), written by the program's encoder.
bool WritePlayingGif(Arena *arena, const std::string &path) {
  const u32 w = 480, h = 320, frames = 30;
  u8 table[256][3];
  for (u32 k = 0; k < 256; k += 1) {
    f32 a = (f32)k / 256.0f * 6.2831853f;
    table[k][0] = (u8)(128 + 100 * cosf(a)), table[k][1] = (u8)(128 + 100 * cosf(a - 2.094f));
    table[k][2] = (u8)(128 + 100 * cosf(a + 2.094f) + (k & 3));
  }
  RasterImage image = {};
  image.size = (u64)w * h * 4 * frames;
  image.pixels = PushArrayNoZero(arena, u8, image.size);
  image.width = w, image.height = h, image.channels = 3, image.format = RasterFormat_Gif, image.frame_count = frames;
  image.frame_durations = PushArray(arena, u32, frames);
  for (u32 f = 0; f < frames; f += 1) {
    image.frame_durations[f] = 10;
    for (u32 y = 0; y < h; y += 1) {
      for (u32 x = 0; x < w; x += 1) {
        const u8 *c = table[(x * 256 / w + y * 96 / h + f * 9) & 255];
        u8 *p = image.pixels + (((u64)f * h + y) * w + x) * 4;
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
    }
  }
  RasterEncodeOptions options = {};
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, RasterFormat_Gif, &image, &options);
  if (!encoded.size) return false;
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)encoded.data, (std::streamsize)encoded.size);
  return (bool)out;
}

// Snap to palette on a playing animation: frames run as the run loop runs them (each waits for
// its due time); the presented frames that show the snapped view of the frame shown, and the
// processor use beside the same playback without snap.
int RunSnapPlayScene(app_test::FrameGapProbe &probe, Arena *arena, const TestTempFolder &root) {
  std::string gif = root.Join("playing.gif");
  if (!WritePlayingGif(arena, gif)) return 8;
  App_OpenPath(Str8C(gif.c_str()));
  if (!probe.FramesUntil(60000000, [] { return ImageSettled() && app_state->document->playing; })) return 7;
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  if (!view) return 7;
  struct Run {
    u64 presented = 0, snapped = 0, changes = 0;
    f64 cores = 0;
  };
  auto play = [&](u64 duration_us) {
    Run run;
    u64 frame = app_state->document->current_frame;
    f64 cpu = ProcessorSeconds();
    u64 start = OS_NowMicroseconds();
    while (OS_NowMicroseconds() - start < duration_us) {
      FNT_BeginFrame();
      App_Frame();
      if (!app_state->chrome->gpu_window || GPU_WindowFrameSkipped(app_state->chrome->gpu_window)) continue;
      run.presented += 1;
      run.snapped += view->state.texture && view->state.texture == app_state->palette->palette_view_texture &&
                     app_state->palette->palette_view_frame == app_state->document->current_frame &&
                     app_state->palette->palette_view_key == App_PaletteViewKey();
      run.changes += app_state->document->current_frame != frame;
      frame = app_state->document->current_frame;
    }
    run.cores = (ProcessorSeconds() - cpu) / ((OS_NowMicroseconds() - start) / 1e6);
    return run;
  };
  play(1000000);
  Run plain = play(6000000);
  view->snap_to_palette = 1;
  play(1000000);
  Run snapped = play(6000000);
  printf(
      "snapplay  %llu of %llu presented frames (%.0f%%) show the frame shown snapped, over %llu frame changes; "
      "processor %.2f cores with snap, %.2f without (%.2f x)\n",
      (unsigned long long)snapped.snapped, (unsigned long long)snapped.presented,
      snapped.presented ? 100.0 * snapped.snapped / snapped.presented : 0.0, (unsigned long long)snapped.changes,
      snapped.cores, plain.cores, plain.cores > 0 ? snapped.cores / plain.cores : 0.0);
  return 0;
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
  } else if (strcmp(scene, "copies") == 0) {
    std::string jpeg = root.Join("photo.jpg");
    if (!WriteJpeg(arena, photo, jpeg)) return 8;
    App_OpenPath(Str8C(jpeg.c_str()));
    if (!probe.FramesUntil(60000000, ImageSettled)) return 7;
    probe.FramesFor(1000000);
    auto copied = [] { return Str8Match(app_state->document->status_message, Str8Lit("Copied image to clipboard (4000x3000)"), 0) != 0; };
    // One copy, as the reference.
    App_SetStatusMessage(Str8{});
    u64 base = ResidentMemory();
    ResetPeakMemory();
    probe.Reset();
    u64 start = OS_NowMicroseconds();
    App_CopyImageToClipboard();
    bool one_done = probe.FramesUntil(60000000, copied);
    u64 one_us = OS_NowMicroseconds() - start, one_peak = PeakMemory() - base, one_gap = probe.longest_gap_us;
    probe.FramesFor(2000000);
    // Twenty presses 85 ms apart, as Ctrl+C held down sends them (the frame's key handler calls
    // the same function).
    App_SetStatusMessage(Str8{});
    base = ResidentMemory();
    u32 threads_before = ThreadCount(), threads_most = threads_before;
    app_clipboard_copy_before_work = CountCopyWorker;
    ResetPeakMemory();
    probe.Reset();
    start = OS_NowMicroseconds();
    u32 pressed = 0;
    u64 held_us = 0;
    // Until the clipboard first offers the image and every press was made and copied (a press
    // after the image went onto the clipboard asks for a copy again).
    bool held_done = probe.FramesUntil(120000000, [&] {
      u64 now = OS_NowMicroseconds();
      while (pressed < 20 && now >= start + pressed * 85000ull) {
        App_CopyImageToClipboard();
        pressed += 1;
      }
      u32 threads = ThreadCount();
      if (threads > threads_most) threads_most = threads;
      if (!held_us && copied()) held_us = now - start;
      return pressed == 20 && copied();
    });
    u64 held_peak = PeakMemory() - base;
    app_clipboard_copy_before_work = 0;
    printf("copies    one copy: longest gap %7.1f ms, peak memory +%.0f MB, clipboard %safter %.2f s\n", one_gap / 1000.0,
           one_peak / 1048576.0, one_done ? "" : "NOT ", one_us / 1e6);
    printf("copies    20 presses 85 ms apart: longest gap %7.1f ms over %4llu frames, peak memory +%.0f MB (%.2f x one copy's), "
           "clipboard %safter %.2f s (%.2f x), %u copies worked, threads %u -> %u at most\n",
           probe.longest_gap_us / 1000.0, (unsigned long long)probe.presented, held_peak / 1048576.0,
           one_peak ? (double)held_peak / one_peak : 0.0, held_done ? "" : "NOT ", held_us / 1e6,
           one_us ? (double)held_us / one_us : 0.0, copy_workers.load(), threads_before, threads_most);
    // The window closed while a copy is under way: the end waits for its worker's next look.
    App_SetStatusMessage(Str8{});
    App_CopyImageToClipboard();
    probe.FramesFor(500000);
    bool under_way = App_ClipboardCopyRunning() != 0;
    start = OS_NowMicroseconds();
    App_Shutdown(0);
    App_ReleaseInstanceMutex();
    printf("copies    shutdown with %s took %.1f ms\n", under_way ? "a copy under way" : "(no copy under way)",
           (OS_NowMicroseconds() - start) / 1000.0);
    return 0;
  } else if (strcmp(scene, "menu") == 0 || strcmp(scene, "paste") == 0) {
    bool menu = strcmp(scene, "menu") == 0;
    std::string png = root.Join(menu ? "large.png" : "noise.png");
    u64 png_size = 0;
    {
      Arena *pixels_arena = ArenaAllocDefault();
      if (menu) {
        // 48 MP: an 8000 x 6000 photo.
        std::string big = root.Join("large.ppm");
        if (!app_test::WriteLargePhotoPpm(big, 8000, 6000)) return 5;
        std::ifstream in(big, std::ios::binary);
        std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(big.c_str());
        RasterImage image = App_DecodeBytes(pixels_arena, Str8Make(ppm.data(), ppm.size()), Str8Lit("large.ppm"));
        ppm = std::string();
        png_size = WritePng(png, (i32)image.width, (i32)image.height, Str8Make(image.pixels, (u64)image.width * image.height * 4));
      } else {
        // Noise does not compress: 3900 x 3900 RGBA makes a PNG of about 60 MB.
        const i32 side = 3900;
        u64 count = (u64)side * side * 4;
        u8 *pixels = PushArrayNoZero(pixels_arena, u8, count);
        u32 seed = 2166136261u;
        for (u64 i = 0; i < count; i += 1) {
          seed = seed * 1664525u + 1013904223u;
          pixels[i] = (u8)(seed >> 24);
        }
        png_size = WritePng(png, side, side, Str8Make(pixels, count));
      }
      ArenaRelease(pixels_arena);
    }
    if (!png_size) return 8;
    pid_t owner = OfferOnClipboard(probe, png);
    if (owner < 0) return 9;
    probe.FramesFor(1000000);
    u64 base = ResidentMemory();
    ResetPeakMemory();
    probe.Reset();
    u64 start = OS_NowMicroseconds();
    bool done = false;
    if (menu) {
      UI_CtxMenuOpen(App_ImageMenuKey(), app_state->ui->root->key, Vec2F32{400, 300});
      done = probe.FramesUntil(30000000, [] {
        UI_State *ui = app_state->ui;
        return ui->ctx_menu_open && BoxLabelled(ui->ctx_menu_root, Str8Lit("Paste image"));
      });
    } else {
      App_PasteImageOrPath();
      done = probe.FramesUntil(120000000, [] {
        return app_state->document->has_image && !App_IsBusy() &&
               Str8Match(app_state->document->image_path, Str8Lit(APP_CLIPBOARD_IMAGE_NAME), 0);
      });
    }
    u64 result_us = OS_NowMicroseconds() - start;
    // The frames after the result count too: what the result sets off may stall them.
    probe.FramesFor(2000000);
    printf("%-9s longest gap %7.1f ms over %4llu frames, peak memory +%.0f MB; %s after %.2f s (a %.0f MB PNG on the clipboard)\n",
           scene, probe.longest_gap_us / 1000.0, (unsigned long long)probe.presented, (PeakMemory() - base) / 1048576.0,
           menu ? (done ? "the menu offers \"Paste image\"" : "the menu does NOT offer \"Paste image\"")
                : (done ? "the image shown" : "the image NOT shown"),
           result_us / 1e6, png_size / 1e6);
    kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
  } else if (strcmp(scene, "snapplay") == 0) {
    int result = RunSnapPlayScene(probe, arena, root);
    if (result) return result;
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
  const char *scenes[] = {"dialog", "snap", "close", "copy", "copies", "menu", "paste", "snapplay"};
  return BenchApp_Main(argc, argv, "app_frame_gap_bench",
                       "longest time between presented frames (goal: 100 ms), shutdown time (goal: 1 s)", RunScene, scenes,
                       ArrayCount(scenes));
}
