// Memory for one big image: the application, in-process on lavapipe under the display in DISPLAY,
// opens a 6000 x 4000 JPEG and a 6000 x 4000 PNG, each in a process of its own, and runs frames
// until the image is on screen and its palette is installed. It prints the peak resident memory
// (VmHWM) against the image's RGBA bytes and the split at the sampled peak: the resident memory
// before the open (fonts, interface, GPU device), the arenas by allocation site grouped as source
// bytes, decoder scratch, decoded image, palette copy and caches, the upload ring and staging
// buffer, and what is left (texture in host memory on lavapipe, allocator and driver heaps). A
// third process opens the JPEG, then the PNG, then alternates ten more times and prints the
// resident memory after each: the last against the second is the growth from image to image.
// The startup scene prints the resident memory after each start-up step and its split by
// mapping (libraries, allocator heap, anonymous maps) before any open.
//
// The photos are written at run time by make_memory_bench_images.py (PIL) into
// /tmp/orlet_app_memory_bench unless they are there already.
// Usage: app_memory_bench [--scene jpeg|png|alternate|startup|frames|shown]; with no scene it
// runs the first three.
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/run_loop.h"
#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

namespace {

const char *kFolder = "/tmp/orlet_app_memory_bench";
const u64 kRgbaBytes = 6000ull * 4000 * 4;
const u32 kSiteMax = 512;

u64 StatusField(const char *name) {
  FILE *file = fopen("/proc/self/status", "r");
  if (!file) return 0;
  char line[256];
  u64 kb = 0;
  size_t n = strlen(name);
  while (fgets(line, sizeof(line), file)) {
    if (!strncmp(line, name, n) && line[n] == ':') {
      kb = strtoull(line + n + 1, 0, 10);
      break;
    }
  }
  fclose(file);
  return kb * 1024;
}

u64 ResidentNow(void) {
  FILE *file = fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long long size = 0, resident = 0;
  if (fscanf(file, "%llu %llu", &size, &resident) != 2) resident = 0;
  fclose(file);
  return (u64)resident * (u64)sysconf(_SC_PAGESIZE);
}

f64 Mb(u64 bytes) { return (f64)bytes / (1024.0 * 1024.0); }
f64 Mbi(i64 bytes) { return (f64)bytes / (1024.0 * 1024.0); }

// Resident memory by mapping: each file-backed mapping by its file, the anonymous ones together
// (arenas, allocator arenas of other threads, the driver's buffers and thread stacks).
void PrintMappingSplit(const char *label) {
  FILE *file = fopen("/proc/self/smaps", "r");
  if (!file) return;
  struct Group {
    char name[160];
    u64 resident_kb;
  };
  static Group groups[256];
  u32 group_count = 0;
  char line[512];
  Group *current = nullptr;
  while (fgets(line, sizeof(line), file)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {}, name[400] = {};
    int fields = sscanf(line, "%llx-%llx %7s %*s %*s %*s %399[^\n]", &lo, &hi, perms, name);
    if (fields >= 3 && strchr(line, '-') && line[0] != ' ' && strlen(perms) == 4) {
      const char *key = fields == 4 && name[0] ? name : "[anonymous]";
      const char *slash = strrchr(key, '/');
      if (slash) key = slash + 1;
      current = nullptr;
      for (u32 i = 0; i < group_count; i++) {
        if (!strcmp(groups[i].name, key)) current = &groups[i];
      }
      if (!current && group_count < 256) {
        current = &groups[group_count++];
        snprintf(current->name, sizeof(current->name), "%s", key);
        current->resident_kb = 0;
      }
      continue;
    }
    unsigned long long kb = 0;
    if (current && sscanf(line, "Rss: %llu kB", &kb) == 1) current->resident_kb += kb;
  }
  fclose(file);
  u64 total = 0;
  for (u32 i = 0; i < group_count; i++) total += groups[i].resident_kb;
  struct mallinfo2 info = mallinfo2();
  printf("%s: resident %.1f MB by mapping (allocator heap in use %.1f MB, free in it %.1f MB; arenas committed %.1f MB)\n",
         label, (f64)total / 1024.0, Mb(info.uordblks + info.hblkhd), Mb(info.fordblks), Mb(ArenaTotalCommitted()));
  for (u32 shown = 0; shown < 16; shown++) {
    u32 best = group_count;
    for (u32 i = 0; i < group_count; i++) {
      if (groups[i].resident_kb && (best == group_count || groups[i].resident_kb > groups[best].resident_kb)) best = i;
    }
    if (best == group_count || groups[best].resident_kb < 512) break;
    printf("  %-46s %8.1f MB\n", groups[best].name, (f64)groups[best].resident_kb / 1024.0);
    groups[best].resident_kb = 0;
  }
}

// The sampler: every half millisecond reads the resident size; at each new high it keeps the
// arenas' sites, so the split is the one of the moment memory was highest.
struct PeakSample {
  u64 resident;
  u32 frame;   // frames run since the open when the peak was sampled
  u32 open;    // which open of the scene (1 for the first)
  u32 phase;   // what the open was doing then (OpenPhase)
  u64 frame_scratch;  // committed in the first blocks of the frame thread's scratch arenas
  u64 arena_committed;
  u64 site_count;
  ArenaSiteStat sites[kSiteMax];
};
PeakSample peak_sample;
std::atomic<bool> sampler_stop;
// Set by the frame loop, read by the sampler: where in the open the peak fell.
enum OpenPhase : u32 { OpenPhase_Reading, OpenPhase_Decoding, OpenPhase_Decoded, OpenPhase_Shown, OpenPhase_PaletteDone };
const char *const kOpenPhaseNames[] = {"reading the file", "decoding", "decoded, not yet shown", "image shown, palette due", "palette done"};
std::atomic<u32> open_phase, open_frame, open_count;
// The frame thread's context: the sampler reads what its scratch arenas' first blocks have
// committed (a first block is never freed, so the read is safe while the frame runs).
ThreadCtx *frame_thread_ctx;

u64 FrameScratchCommitted(void) {
  ThreadCtx *ctx = frame_thread_ctx;
  if (!ctx) return 0;
  return __atomic_load_n(&ctx->arenas[0]->committed, __ATOMIC_RELAXED) +
         __atomic_load_n(&ctx->arenas[1]->committed, __ATOMIC_RELAXED);
}
pthread_mutex_t sample_lock = PTHREAD_MUTEX_INITIALIZER;

void *Sampler(void *) {
  static ArenaSiteStat sites[kSiteMax];
  while (!sampler_stop.load()) {
    u64 resident = ResidentNow();
    if (resident > peak_sample.resident) {
      u64 count = ArenaSiteStatsTop(sites, kSiteMax);
      u64 committed = ArenaTotalCommitted();
      pthread_mutex_lock(&sample_lock);
      peak_sample.resident = resident;
      peak_sample.frame = open_frame.load();
      peak_sample.open = open_count.load();
      peak_sample.phase = open_phase.load();
      peak_sample.frame_scratch = FrameScratchCommitted();
      peak_sample.arena_committed = committed;
      peak_sample.site_count = count;
      memcpy(peak_sample.sites, sites, count * sizeof(ArenaSiteStat));
      pthread_mutex_unlock(&sample_lock);
    }
    usleep(500);
  }
  return nullptr;
}

void PeakReset(void) {
  pthread_mutex_lock(&sample_lock);
  peak_sample.resident = 0;
  pthread_mutex_unlock(&sample_lock);
}

b32 ImageShownThisFrame(void) {
  AppState *state = app_state;
  if (!state || !state->document->has_image || !state->workspaces->workspace || !state->document->image_texture) return 0;
  for (u32 i = 0; i < state->view->view_count; i++) {
    ImageView *view = &state->view->views[i];
    ImageViewState *s = &view->state;
    if (view->drawn_frame == (u32)state->frame_counter && s->zoom > 0 && !s->frozen &&
        s->texture == state->document->image_texture) {
      return 1;
    }
  }
  return 0;
}

// One frame as the run loop makes it: the update tick first, which the cache's eviction counts.
void RunFrame(void) {
  UpdateTick_Advance();
  app_lifecycle.run_loop.frame_requested = 1;
  FNT_BeginFrame();
  App_Frame();
}

// Opens the file and runs frames until a frame shows it and the palette of its pixels is
// installed (or given up), then a few more so that what the open left behind is released.
b32 OpenAndSettle(const std::string &path) {
  open_phase = OpenPhase_Reading;
  open_frame = 0;
  open_count += 1;
  App_OpenPath(Str8Make(path.data(), path.size()));
  u64 deadline = OS_NowMicroseconds() + 120000000ull;
  b32 shown = 0;
  while (OS_NowMicroseconds() < deadline) {
    RunFrame();
    open_frame += 1;
    AppState *s = app_state;
    if (!shown && s->document->decode_in_flight && s->document->decode_job) {
      open_phase = s->document->decode_job->view.finished ? OpenPhase_Decoded : OpenPhase_Decoding;
    }
    b32 current = s->document->has_image && !s->document->open_pending && Str8Match(s->document->image_path, Str8Make(path.data(), path.size()), 0) &&
                  s->document->image_width == 6000 && s->document->image_height == 4000;
    if (current && ImageShownThisFrame()) shown = 1;
    if (shown) open_phase = OpenPhase_Shown;
    if (shown && s->palette->palette_source_serial && s->palette->palette_done_for == s->palette->palette_source_serial && !App_IsBusy()) break;
  }
  open_phase = OpenPhase_PaletteDone;
  if (!shown) return 0;
  for (int i = 0; i < 10; i++) RunFrame();
  GPU_WaitIdle();
  return 1;
}

// The window-sized images of the application's window: each is host memory on a software
// adapter, resident once written.
void PrintWindowImages(void) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(app_state->chrome->gpu_window);
  if (!w) return;
  f64 image = Mb((u64)w->width * (u64)w->height * 4);
  u32 captures = 0;
  for (u32 i = 0; i < GPU_VK_CAPTURE_SLOTS; i++) captures += w->capture_slots[i].readback.buffer != 0;
  u32 offscreen = 0;
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i++) offscreen += w->offscreen_targets[i].image != 0;
  auto resident = [](const GPU_VK_Buffer *b) -> f64 {
    if (!b->mapped || !b->size) return 0;
    u64 page = (u64)sysconf(_SC_PAGESIZE);
    u8 *lo = (u8 *)((uintptr_t)b->mapped & ~(uintptr_t)(page - 1));
    u64 pages = (u64)(b->mapped + b->size - lo + page - 1) / page;
    static unsigned char vec[1 << 16];
    if (pages > sizeof(vec) || mincore(lo, pages * page, vec) != 0) return -1;
    u64 in = 0;
    for (u64 i = 0; i < pages; i++) in += vec[i] & 1;
    return Mb(in * page);
  };
  f64 capture_resident = 0;
  for (u32 i = 0; i < GPU_VK_CAPTURE_SLOTS; i++) capture_resident += resident(&w->capture_slots[i].readback);
  printf("  resident of mapped buffers: upload ring %.1f of %.1f MB, staging %.1f of %.1f MB, capture slots %.1f MB\n",
         resident(&gpu_vk_state->frame_upload), Mb(gpu_vk_state->frame_upload.size), resident(&gpu_vk_state->staging),
         Mb(gpu_vk_state->staging.size), capture_resident);
  printf("  window %d x %d (%.1f MB an image): swapchain %u, offscreen targets %u, capture slots %u, backdrop %u, blur scratch %u, "
         "depth %u\n",
         w->width, w->height, image, w->image_count, offscreen, captures, GPU_VK_TextureFromHandle(w->backdrop_texture) != 0,
         GPU_VK_TextureFromHandle(w->scratch_target) != 0, w->depth_buffer.image != 0);
}

// Resident bytes of a range of this process's memory (pages the kernel has in memory).
u64 ResidentOfRange(const void *start, u64 size) {
  u64 page = (u64)sysconf(_SC_PAGESIZE);
  u8 *lo = (u8 *)((uintptr_t)start & ~(uintptr_t)(page - 1));
  u64 pages = ((u64)((const u8 *)start + size - lo) + page - 1) / page;
  static unsigned char vec[1 << 18];
  if (pages > sizeof(vec) || mincore(lo, pages * page, vec) != 0) return 0;
  u64 in = 0;
  for (u64 i = 0; i < pages; i++) in += vec[i] & 1;
  return in * page;
}

// The frame thread's draw arena: what it keeps committed from frame to frame, and how much of
// that is resident.
void PrintDrawArena(void) {
  DR_Context *ctx = DR_ThreadContext();
  if (!ctx) return;
  Arena *first = ctx->arena;
  while (first->prev) first = first->prev;
  printf("  draw arena: last frame used %.1f MB, committed %.1f MB, resident %.1f MB\n", Mb(ArenaPos(ctx->arena)),
         Mb(first->committed), Mb(ResidentOfRange(first, first->committed)));
}

// Resident memory, allocator heap and arenas after each start-up step, for the startup scene.
b32 startup_steps_print;
void StartupStep(const char *step) {
  if (!startup_steps_print) return;
  struct mallinfo2 info = mallinfo2();
  printf("  after %-24s resident %7.1f MB, allocator heap %7.1f MB, arenas %6.1f MB\n", step, Mb(ResidentNow()),
         Mb(info.uordblks + info.hblkhd), Mb(ArenaTotalCommitted()));
}

b32 LayersUp(void) {
  static char root[] = "/tmp/orlet_app_memory_bench_rootXXXXXX";
  if (mkdtemp(root)) setenv("TOLVAN_WORKBENCH_ROOT", root, 1);
  OS_SystemFactsGet();
  frame_thread_ctx = ThreadCtx_Alloc();
  ThreadCtx_Set(frame_thread_ctx);
  StartupStep("process");
  OS_WM_Init();
  if (!OS_WM_Available()) return 0;
  StartupStep("window manager");
  GPU_Init();
  StartupStep("GPU device");
  FNT_Init();
  StartupStep("fonts");
  AC_Init();
  Async_Init(0);
  StartupStep("cache and lanes");
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  App_Init(&cmd_line, 0);
  StartupStep("application (window)");
  RunFrame();
  GPU_WaitIdle();
  StartupStep("first frame");
  for (int i = 0; i < 9; i++) RunFrame();
  GPU_WaitIdle();
  StartupStep("ten frames");
  if (startup_steps_print) PrintWindowImages();
  return 1;
}

// The group an arena's allocation site belongs to, by the module that made it: matched on the
// path below the source tree's code folder, so that the checkout's own path never matches.
const char *SiteGroup(const char *site) {
  if (const char *code = strstr(site, "/code/")) site = code + 6;
  struct Rule {
    const char *needle, *group;
  };
  static const Rule rules[] = {
      {"thread_ctx", "thread scratch arenas (lanes and frame thread)"},
      {"app_read", "source bytes (reader)"},
      {"app_open", "source bytes (open)"},
      {"palette", "palette copy and work"},
      {"artifact", "decoded image and caches (artifact cache)"},
      {"raster", "decoder arenas"},
      {"jpeg", "decoder arenas"},
      {"png", "decoder arenas"},
      {"inflate", "decoder arenas"},
      {"font", "fonts"},
      {"app_decode", "document copies (small source file, path)"},
  };
  for (const Rule &rule : rules) {
    if (strstr(site, rule.needle)) return rule.group;
  }
  return "interface and other arenas";
}

void PrintSplit(const char *label, u64 baseline_resident, ArenaSiteStat *baseline_sites, u64 baseline_count) {
  pthread_mutex_lock(&sample_lock);
  PeakSample sample = peak_sample;
  pthread_mutex_unlock(&sample_lock);
  u64 hwm = StatusField("VmHWM");
  printf("%s: peak resident %.1f MB = %.2f x the RGBA bytes (%.1f MB); sampled peak %.1f MB\n", label, Mb(hwm),
         (f64)hwm / (f64)kRgbaBytes, Mb(kRgbaBytes), Mb(sample.resident));
  printf("  sampled at frame %u of open %u, %s\n", sample.frame, sample.open, kOpenPhaseNames[sample.phase]);
  printf("  %-46s %8.1f MB\n", "before the open (fonts, interface, GPU device)", Mb(baseline_resident));
  // Arena growth since the open, by site and by group.
  const char *groups[32];
  i64 group_bytes[32] = {};
  u32 group_count = 0;
  i64 arena_growth = 0;
  for (u64 i = 0; i < sample.site_count; i++) {
    ArenaSiteStat *stat = &sample.sites[i];
    i64 before = 0;
    for (u64 j = 0; j < baseline_count; j++) {
      if (baseline_sites[j].site == stat->site) before = baseline_sites[j].committed_bytes;
    }
    i64 delta = stat->committed_bytes - before;
    if (delta == 0) continue;
    arena_growth += delta;
    const char *group = SiteGroup(stat->site);
    u32 g = 0;
    while (g < group_count && strcmp(groups[g], group)) g++;
    if (g == group_count && group_count < 32) groups[group_count++] = group;
    if (g < 32) group_bytes[g] += delta;
    if (delta > (i64)MB(1) || delta < -(i64)MB(1)) printf("    arena %-60s %+8.1f MB\n", stat->site, Mbi(delta));
  }
  for (u32 g = 0; g < group_count; g++) printf("  %-46s %+8.1f MB\n", groups[g], Mbi(group_bytes[g]));
  printf("    %-44s %8.1f MB\n", "of the scratch arenas, the frame thread's", Mb(sample.frame_scratch));
  GPU_UploadRingStats ring = GPU_UploadRingStatsGet();
  GPU_StagingStats staging = GPU_StagingStatsGet();
  printf("  %-46s %8.1f MB (ring slot %.1f MB, high water %.1f MB)\n", "upload ring slot and staging buffer",
         Mb(ring.slot_size + staging.size), Mb(ring.slot_size), Mb(ring.high_water));
  i64 rest = (i64)sample.resident - (i64)baseline_resident - arena_growth;
  printf("  %-46s %+8.1f MB (the texture is %.1f MB; ring, staging, allocator and driver heaps)\n",
         "outside the arenas", Mbi(rest), Mb(kRgbaBytes));
}

int RunScene(const char *scene, const std::string &jpeg, const std::string &png) {
  startup_steps_print = !strcmp(scene, "startup");
  if (!LayersUp()) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  pthread_t sampler;
  pthread_create(&sampler, nullptr, Sampler, nullptr);
  u64 baseline = ResidentNow();
  static ArenaSiteStat baseline_sites[kSiteMax];
  u64 baseline_count = ArenaSiteStatsTop(baseline_sites, kSiteMax);
  PeakReset();
  int result = 0;
  if (!strcmp(scene, "startup")) {
    PrintMappingSplit("startup");
  } else if (!strcmp(scene, "frames")) {
    // No image: the allocator heap and resident memory over frames alone.
    u64 heap_before = mallinfo2().uordblks + mallinfo2().hblkhd, resident_before = ResidentNow();
    for (int i = 0; i < 200; i++) RunFrame();
    u64 heap_after = mallinfo2().uordblks + mallinfo2().hblkhd;
    printf("frames: 200 frames without an image: allocator heap %+.1f MB, resident %+.1f MB\n",
           Mbi((i64)heap_after - (i64)heap_before), Mbi((i64)ResidentNow() - (i64)resident_before));
  } else if (!strcmp(scene, "shown")) {
    // The JPEG on screen: the allocator heap over frames that only draw it.
    if (!OpenAndSettle(jpeg)) {
      result = 1;
    } else {
      u64 heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;
      for (int i = 0; i < 100; i++) RunFrame();
      u64 heap_after = mallinfo2().uordblks + mallinfo2().hblkhd;
      printf("shown: 100 frames drawing the image: allocator heap %+.1f MB\n", Mbi((i64)heap_after - (i64)heap_before));
    }
  } else if (!strcmp(scene, "alternate")) {
    u64 after[12] = {}, arenas[12] = {}, heap[12] = {};
    for (int i = 0; i < 12; i++) {
      if (!OpenAndSettle(i % 2 ? png : jpeg)) {
        fprintf(stderr, "open %d did not show its image\n", i + 1);
        result = 1;
        break;
      }
      after[i] = ResidentNow();
      arenas[i] = ArenaTotalCommitted();
      struct mallinfo2 info = mallinfo2();
      heap[i] = info.uordblks + info.hblkhd;
    }
    if (!result) {
      printf("alternate: resident after each open (MB):");
      for (int i = 0; i < 12; i++) printf(" %.1f", Mb(after[i]));
      printf("\n  arenas committed after each open (MB):");
      for (int i = 0; i < 12; i++) printf(" %.1f", Mb(arenas[i]));
      printf("\n  allocator heap in use after each open (MB):");
      for (int i = 0; i < 12; i++) printf(" %.1f", Mb(heap[i]));
      // Frames alone, no open: tells growth per open from growth per frame.
      u64 heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;
      for (int i = 0; i < 200; i++) RunFrame();
      u64 heap_after = mallinfo2().uordblks + mallinfo2().hblkhd;
      printf("\n  allocator heap over 200 frames without an open: %+.1f MB", Mbi((i64)heap_after - (i64)heap_before));
      // The image before the current one leaves the cache at the first eviction scan after its
      // texture goes; 3 s is past the lanes' idle poll and any entry's idle time as well.
      u64 idle_end = OS_NowMicroseconds() + 3000000;
      while (OS_NowMicroseconds() < idle_end) {
        RunFrame();
        usleep(20000);
      }
      printf("\n  resident 3 s after the last open: %.1f MB", Mb(ResidentNow()));
      printf("\n  second %.1f MB, twelfth %.1f MB: %+.1f %%; peak resident %.1f MB = %.2f x the RGBA bytes\n",
             Mb(after[1]), Mb(after[11]), 100.0 * ((f64)after[11] - (f64)after[1]) / (f64)after[1],
             Mb(StatusField("VmHWM")), (f64)StatusField("VmHWM") / (f64)kRgbaBytes);
      // Where the alternating peak fell and what it held besides the two images.
      PrintSplit("alternate", baseline, baseline_sites, baseline_count);
    }
  } else {
    const std::string &path = !strcmp(scene, "png") ? png : jpeg;
    if (!OpenAndSettle(path)) {
      fprintf(stderr, "%s: the image was not shown\n", scene);
      result = 1;
    } else {
      usleep(2000);
      PrintSplit(scene, baseline, baseline_sites, baseline_count);
      printf("  %-46s %8.1f MB\n", "resident once settled", Mb(ResidentNow()));
      PrintWindowImages();
      PrintDrawArena();
    }
  }
  sampler_stop = true;
  pthread_join(sampler, nullptr);
  fflush(stdout);
  // The process ends here: the measurement is over and the shutdown is not what it measures.
  _exit(result);
}

}  // namespace

int main(int argc, char **argv) {
  std::string jpeg = std::string(kFolder) + "/photo_6000x4000.jpg";
  std::string png = std::string(kFolder) + "/photo_6000x4000.png";
  struct stat st;
  if (stat(jpeg.c_str(), &st) || stat(png.c_str(), &st)) {
    std::string script = std::string(ORLET_BENCH_DIR) + "/make_memory_bench_images.py";
    std::string command = "/usr/bin/python3 " + script + " " + kFolder;
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "could not make the photos\n");
      return 1;
    }
  }
  const char *scene = nullptr;
  for (int i = 1; i + 1 < argc; i++) {
    if (!strcmp(argv[i], "--scene")) scene = argv[i + 1];
  }
  if (scene) return RunScene(scene, jpeg, png);
  // Each scene in a process of its own, so that each peak is its own.
  const char *scenes[] = {"jpeg", "png", "alternate"};
  int failures = 0;
  for (const char *name : scenes) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "--scene", name, (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures++;
  }
  return failures ? 1 : 0;
}
