// The window's frames while opens run beside them, in-process on lavapipe (needs an X display:
// run under xvfb-run): the longest time between two presented frames, each frame asked for at
// once as an animation asks: with nothing to open (the reference), while a ".url" names a
// loopback server that answers after 10 s, and while a 40-page ".cbz" of 12 MP JPEG pages (made
// here) is stepped through page by page, and while the workspace menu stands open over a folder
// of 50 workspace files.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/app_frame_gap_probe.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "bench_app.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/status_bar.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/folders.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/zip_archive.h"
#include "tw_ui/ui_inc.h"

namespace {

// Each case starts the application, lets Settle run frames until it is idle, clears the probe,
// then sets off its work and keeps drawing frames on the same thread until a time limit or the
// expected result. The longest gap the probe saw becomes a counter, beside others that tell
// whether the work really happened. The temporary folder and the archive are built on first use
// and shared by later calls. The slow server runs on a thread of its own, so its waiting never
// holds up the frames.
const u32 page_count = 40, page_w = 4000, page_h = 3000;

b32 LayersUp(void) {
  static char root[] = "/tmp/orlet_open_gap_bench_rootXXXXXX";
  return BenchApp_LayersUp(root);
}

// The folder is made on the first call and reused after that. If mkdtemp fails the name stays
// empty, and the next call tries again.
std::string TempFolder(void) {
  static std::string folder;
  if (!folder.empty()) return folder;
  char name[] = "/tmp/orlet_open_gap_benchXXXXXX";
  if (mkdtemp(name)) folder = name;
  return folder;
}

// A size of 0 still creates or empties the file. A file that cannot be opened is passed over
// without a report.
void WriteFile(const std::string &path, const void *data, u64 size) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file && size) fwrite(data, 1, size, file);
  if (file) fclose(file);
}

// 40 JPEG pages of 4000 x 3000 (quality 90), each with gradients of its own, stored in a zip.
std::string Archive(void) {
  // Filled only when the whole archive was built, so a failed build is tried again on the next
  // call.
  static std::string path;
  if (!path.empty()) return path;
  BenchApp_EnsureThreadCtx();
  Arena *arena = ArenaAllocDefault();
  ZipWriteList list = {};
  tjhandle tj = tjInitCompress();
  // One page of tightly packed RGB, 4000 * 3000 * 3 = 36,000,000 bytes, refilled for every page.
  std::vector<u8> rgb((size_t)page_w * page_h * 3);
  for (u32 page = 0; page < page_count; page += 1) {
    for (u32 y = 0; y < page_h; y += 1) {
      for (u32 x = 0; x < page_w; x += 1) {
        u8 *p = &rgb[3 * ((size_t)y * page_w + x)];
        // The sums wrap at 256: at x = 3999 on page 39, 249 + 273 = 522 is stored as 10. The page
        // term shifts the pattern, so no two neighbouring pages look alike.
        p[0] = (u8)(x / 16 + page * 7);
        p[1] = (u8)(y / 12 + page * 13);
        p[2] = (u8)((x ^ y) + page);
      }
    }
    // With a null pointer TurboJPEG allocates the output itself, so each page starts from null and
    // ends with tjFree.
    unsigned char *jpeg = 0;
    unsigned long size = 0;
    if (tjCompress2(tj, rgb.data(), (int)page_w, 0, (int)page_h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0) {
      // The entry must outlive tjFree below, because the zip is only put together after the loop.
      Str8 copy = PushStr8Copy(arena, Str8Make(jpeg, size));
      // Two digits keep the order by name equal to the page order; without the zero, page10 would
      // sort before page2.
      Zip_WriteListPush(arena, &list, PushStr8F(arena, "page%02u.jpg", page + 1), copy, 1, 1);
    }
    tjFree(jpeg);
  }
  tjDestroy(tj);
  Str8 zip = Zip_WriteArchive(arena, &list);
  // A page that failed to compress was left out of the list, so a short count leaves the path
  // empty and the case is skipped.
  if (zip.size && list.entry_count == page_count) {
    path = TempFolder() + "/pages.cbz";
    WriteFile(path, zip.str, zip.size);
  }
  ArenaRelease(arena);
  return path;
}

// One connection on 127.0.0.1 answered with the body after delay_ms.
struct SlowServer {
  // The listening socket; -1 tells the destructor that there is nothing to close.
  int fd = -1;
  int port = 0;
  std::thread thread;
  std::string body;
  u32 delay_ms = 0;
  // Port 0 lets the system pick a free port, which getsockname reads back for the URL. The body
  // and delay are set before the thread starts, as it reads them. The thread holds this object's
  // address, so the object must not be moved or copied while it runs.
  b32 Start(std::string bytes, u32 delay) {
    body = std::move(bytes);
    delay_ms = delay;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &size) != 0) {
      return 0;
    }
    port = ntohs(addr.sin_port);
    thread = std::thread([this] {
      pollfd p = {fd, POLLIN, 0};
      // Gives up after 30 s without a connection, so that the join in the destructor does not wait
      // forever for a client that never came.
      if (poll(&p, 1, 30000) <= 0) return;
      int c = accept(fd, 0, 0);
      if (c < 0) return;
      char buffer[4096];
      std::string request;
      // Reads up to the blank line that ends the request's headers.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, (size_t)n);
      }
      // The client has connected and sent its request by now, so it waits the whole delay without
      // receiving a byte.
      usleep(delay_ms * 1000);
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
      // send may take only part of the reply, so the loop goes on from what was sent. MSG_NOSIGNAL
      // turns a client that has gone into an error instead of a SIGPIPE that would end the
      // process.
      for (size_t sent = 0; sent < reply.size();) {
        ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
      }
      close(c);
    });
    return 1;
  }
  // The join comes first because the thread still uses fd.
  ~SlowServer() {
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

// The application started for a case; null (the case skipped) without a display.
Arena *BeginCase(benchmark::State &state) {
  BenchApp_EnsureThreadCtx();
  if (!LayersUp()) {
    state.SkipWithError("no X display");
    return 0;
  }
  return BenchApp_Start();
}

// Frames until the window shows and nothing is pending.
void Settle(app_test::FrameGapProbe *probe) {
  // The limit of 5000 frames ends the wait even if the application stays busy; the caller is not
  // told.
  for (u32 i = 0; i < 5000 && (!app_state->chrome->window_shown || App_IsBusy()); i += 1) probe->Frame();
}

// The reference: frames for 10 s with nothing to open, on the same machine at the same time.
void BM_IdleFrames(benchmark::State &state) {
  Arena *arena = BeginCase(state);
  if (!arena) return;
  f64 longest_ms = 0;
  for (auto _ : state) {
    app_test::FrameGapProbe probe;
    Settle(&probe);
    // Settle drew through the same probe, so its gaps from the start-up are dropped here.
    probe.Reset();
    u64 t0 = OS_NowMicroseconds();
    while (OS_NowMicroseconds() - t0 < 10000000ull) probe.Frame();
    longest_ms = (f64)probe.longest_gap_us / 1000.0;
  }
  state.counters["longest_gap_ms"] = longest_ms;
  BenchApp_Stop(arena);
}

void BM_LinkAnsweredAfterTenSeconds(benchmark::State &state) {
  Arena *arena = BeginCase(state);
  if (!arena) return;
  FILE *file = fopen(ORLET_FIXTURES_DIR "/app/photo.png", "rb");
  std::string photo;
  char buffer[65536];
  size_t n;
  while (file && (n = fread(buffer, 1, sizeof(buffer), file)) > 0) photo.append(buffer, n);
  if (file) fclose(file);
  f64 longest_ms = 0, open_s = 0;
  b32 shown = 0;
  for (auto _ : state) {
    app_test::FrameGapProbe probe;
    Settle(&probe);
    SlowServer server;
    // On failure the counters keep their zeros, so link_image_shown reads 0.
    if (!server.Start(photo, 10000)) break;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/photo.png";
    std::string link = TempFolder() + "/slow.url";
    std::string text = "[InternetShortcut]\r\nURL=" + url + "\r\n";
    WriteFile(link, text.data(), text.size());
    probe.Reset();
    u64 t0 = OS_NowMicroseconds();
    App_OpenPath(Str8Make(link.data(), link.size()));
    // Twice the server's delay; on a timeout open_s comes out near 20 and shown stays 0.
    while (OS_NowMicroseconds() - t0 < 20000000ull) {
      probe.Frame();
      Str8 path = app_state->document->image_path;
      // The open is finished when nothing is pending and the document's path is the URL inside the
      // link, not the path of the ".url" file.
      if (!app_state->document->open_pending && path.size == url.size() && MemoryMatch(path.str, url.data(), url.size())) {
        shown = 1;
        break;
      }
    }
    open_s = (f64)(OS_NowMicroseconds() - t0) / 1e6;
    longest_ms = (f64)probe.longest_gap_us / 1000.0;
  }
  state.counters["longest_gap_ms"] = longest_ms;
  state.counters["open_s"] = open_s;
  state.counters["link_image_shown"] = shown;
  BenchApp_Stop(arena);
}

void BM_FortyPagesOfTwelveMegapixels(benchmark::State &state) {
  std::string archive = Archive();
  if (archive.empty()) {
    state.SkipWithError("no archive");
    return;
  }
  Arena *arena = BeginCase(state);
  if (!arena) return;
  f64 longest_ms = 0, per_page_ms = 0;
  u32 in_order = 0;
  for (auto _ : state) {
    app_test::FrameGapProbe probe;
    Settle(&probe);
    App_OpenPath(Str8Make(archive.data(), archive.size()));
    probe.Reset();
    in_order = 0;
    // The 300 s limit in the loop covers the whole run, not one page. Once it has passed, the
    // remaining steps no longer wait.
    u64 t0 = OS_NowMicroseconds();
    // Each page asked for once the one before shows; the run ends back on the first page.
    for (u32 step = 0; step <= page_count; step += 1) {
      while (App_IsBusy() && OS_NowMicroseconds() - t0 < 300000000ull) probe.Frame();
      char name[32];
      // Step 0 expects page01.jpg at index 0, step 39 page40.jpg at index 39, and step 40
      // page01.jpg again.
      snprintf(name, sizeof(name), "page%02u.jpg", step % page_count + 1);
      Str8 path = app_state->document->image_path;
      if (app_state->archives->cbz_open && app_state->archives->cbz_page_index == step % page_count && path.size == strlen(name) &&
          MemoryMatch(path.str, name, path.size)) {
        // A full run counts 41: the 40 pages and the return to the first.
        in_order += 1;
      }
      if (step < page_count) App_NavigateFolder(1);
      probe.Frame();
    }
    // Divided by 41 because waiting for the first page is a step too.
    per_page_ms = (f64)(OS_NowMicroseconds() - t0) / 1000.0 / (page_count + 1);
    longest_ms = (f64)probe.longest_gap_us / 1000.0;
  }
  state.counters["longest_gap_ms"] = longest_ms;
  state.counters["page_ms_mean"] = per_page_ms;
  state.counters["pages_in_order"] = in_order;
  BenchApp_Stop(arena);
}

// The status bar's workspace menu standing open for 10 s over a folder of 50 workspace files.
void BM_WorkspaceMenuOverFiftyFiles(benchmark::State &state) {
  Arena *arena = BeginCase(state);
  if (!arena) return;
  f64 longest_ms = 0;
  u32 listings = 0;
  for (auto _ : state) {
    app_test::FrameGapProbe probe;
    Settle(&probe);
    // The files are written before the probe is cleared, so saving them does not count as a gap.
    for (u32 i = 0; i < 50; i += 1) {
      Workspace *ws = Workspace_BuildDefault(arena);
      ws->name = PushStr8F(arena, "bench%02u", i);
      ws->title = ws->name;
      Workspace_SaveNamed(arena, app_state->workspaces->workspaces_folder, ws);
    }
    UI_Key menu = UI_KeyFromString(0, Str8Lit(STATUS_BAR_WORKSPACE_MENU_NAME));
    UI_CtxMenuOpen(menu, 0, Vec2F32{200, 200});
    // Taken after the menu is opened, so the difference counts just the listings made while frames
    // ran.
    u32 before = app_state->workspaces->workspace_listings;
    probe.Reset();
    u64 t0 = OS_NowMicroseconds();
    while (OS_NowMicroseconds() - t0 < 10000000ull) probe.Frame();
    longest_ms = (f64)probe.longest_gap_us / 1000.0;
    listings = app_state->workspaces->workspace_listings - before;
    // Read after the 10 s: a 0 means the menu closed on the way and the gap is not that of an open
    // menu.
    state.counters["menu_open"] = UI_CtxMenuIsOpen(menu);
    state.counters["frames"] = (f64)probe.presented;
  }
  state.counters["longest_gap_ms"] = longest_ms;
  state.counters["listings"] = listings;
  BenchApp_Stop(arena);
}

}  // namespace

// One iteration each, since the cases set their own length; the reported time includes settling,
// and the result is in the counters.
BENCHMARK(BM_IdleFrames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkAnsweredAfterTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyPagesOfTwelveMegapixels)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceMenuOverFiftyFiles)->Iterations(1)->Unit(benchmark::kMillisecond);
