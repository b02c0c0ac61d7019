// Work beside the frame ends one way, on a real window: while a job runs and nothing of it
// arrives the loop waits and draws nothing, and the job's end wakes the wait, so its result shows
// without any input. The workspace read of a switch and the updater's check; at the end, the
// workers that read through the caches (a copy, a workspace read) are waited for.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "app_loopback_http.h"
#include "app_test_support.h"
#include "app_update_support.h"
#include "arena_site_blocks.h"
#include "apps/orlet/app.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"

namespace app_job_wake_test {

using app_loopback_http::LoopbackHttp;
using app_test::AppUnderTest;
using namespace app_update_test;

using app_test::LoopFrames;

// The first whole-file read of "held.oaw" waits until released (at most held_limit_ms).
std::atomic<bool> held_released{false};
std::atomic<u32> held_reads{0};
std::atomic<u32> held_limit_ms{20000};
b32 HeldWorkspaceReader(Arena *, Str8 path, Str8 *) {
  const char *tail = "/held.oaw";
  u64 n = strlen(tail);
  if (path.size < n || memcmp(path.str + path.size - n, tail, n) != 0) return 0;
  if (held_reads.fetch_add(1) != 0) return 0;
  for (u32 i = 0; i < held_limit_ms.load() / 5 && !held_released.load(); i += 1) usleep(5000);
  return 0;
}

// A switch to "held" whose read will be held.
void SwitchToHeldWorkspace() {
  Arena *arena = ArenaAllocDefault();
  Workspace *ws = Workspace_BuildDefault(arena);
  ws->name = Str8Lit("held");
  ws->title = ws->name;
  Workspace_SaveNamed(arena, app_state->workspaces->workspaces_folder, ws);
  ArenaRelease(arena);
  held_released = false;
  held_reads = 0;
  OS_SetWholeFileReader(HeldWorkspaceReader);
  App_SwitchWorkspace(Str8Lit("held"), 1);
}

bool ActiveWorkspaceIs(const char *name) {
  Workspace *ws = app_state->workspaces->workspace;
  return ws && ws->name.size == strlen(name) && memcmp(ws->name.str, name, ws->name.size) == 0;
}

// An installed folder P/orlet and the per-user folder in a test folder, and a release of a
// bundle of the size on the server: its bundle at `bundle_path`, its manifest asked for at
// `manifest_path` (each of the server's paths, e.g. "/slow/", followed by the file's name).
struct Release {
  UpdServer server;
  TestTempFolder folder;
  std::string installed = folder.Join("P/orlet");
  UserFolderScope user{folder.Join("user")};
  Release(u64 size, const std::string &bundle_path, const std::string &manifest_path) {
    MakeFolders(installed + "/local");
    MakeFolders(folder.Join("user"));
    if (server.port == 0) return;
    PublishSized(server.root.Path(), "b.cvlu", size, server.Url(bundle_path + "b.cvlu"), {"--version", "0.1.7"});
    TestWriteFile(installed + "/local/update.url", server.Url(manifest_path + "b.cvlu.upd1") + "\n");
  }
  void Install() {
    app_lifecycle.apply_folder = Str8Make((u8 *)installed.c_str(), installed.size());
  }
};

TEST(AppJobWake, AJobDrawsNothingWhileItRunsAndItsEndWakesTheLoop) {
  wm_display::DisplayLock display_lock;
  // The updater's check asks a server that answers after 5 s (the check gives up at 4 s).
  Release release(4096, "/files/", "/slow/");
  ASSERT_NE(release.server.port, 0) << "the bundle server did not start";

  struct Case {
    const char *name;
    std::function<void()> start;
    std::function<bool()> running;  // the job has started and is held
    std::function<void()> release;
    std::function<bool()> shown;    // its result is the frame's
  } cases[] = {
      {"workspace switch", SwitchToHeldWorkspace, [] { return held_reads.load() == 1; }, [] { held_released = true; },
       [] { return ActiveWorkspaceIs("held"); }},
      {"update check", [] { app_state->update->phase = AppUpdatePhase_CheckRequested; }, [] { return App_UpdateBusy(); }, [] {},
       [] { return app_state->update->phase != AppUpdatePhase_CheckRequested; }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    release.Install();
    {
      AppUnderTest app;
      if (!app.Started()) {
        app_lifecycle.apply_folder = Str8{};
        GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
      }
      ASSERT_TRUE(app.FramesUntilMapped());
      // Settled: no frame asked for or due soon, no job running.
      AppRunLoop *loop = &app_lifecycle.run_loop;
      u64 limit = OS_NowMicroseconds() + 10000000;
      auto settled = [&] {
        return !loop->frame_requested && !App_UpdateBusy() && !(loop->frame_due_us && loop->frame_due_us < limit);
      };
      LoopFrames(limit, settled, nullptr);
      ASSERT_TRUE(settled());

      // Asked for as a menu click asks: the frame that follows it starts the job.
      c.start();
      app.Frame();
      u64 end = OS_NowMicroseconds() + 20000000;
      while (!c.running() && OS_NowMicroseconds() < end) usleep(1000);
      ASSERT_TRUE(c.running());
      // Held for a second: the frames that start it, never the display's rate.
      u32 held_frames = LoopFrames(OS_NowMicroseconds() + 1000000, [] { return false; }, nullptr);
      EXPECT_LE(held_frames, 3u);
      ASSERT_FALSE(c.shown());

      c.release();
      bool test_woke = false;
      LoopFrames(OS_NowMicroseconds() + 30000000, c.shown, &test_woke);
      EXPECT_TRUE(c.shown());
      EXPECT_FALSE(test_woke) << "the result waited for a wake from outside";
      OS_SetWholeFileReader(0);
    }
  }
  app_lifecycle.apply_folder = Str8{};
}

// A piece of the download in flight asks for no frames, yet the versions dialog's figure follows
// its bytes: they wake the loop as they arrive (throttled), and the piece's end wakes it too.
TEST(AppJobWake, BytesOfAPieceWakeTheLoopAsTheyArrive) {
  wm_display::DisplayLock display_lock;
  // Three seconds of bytes at 64 KiB a second.
  const u64 size = 196608;
  Release release(size, "/rate/65536/", "/files/");
  ASSERT_NE(release.server.port, 0) << "the bundle server did not start";
  release.Install();
  {
    AppUnderTest app;
    if (!app.Started()) {
      app_lifecycle.apply_folder = Str8{};
      GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    }
    ASSERT_TRUE(app.FramesUntilMapped());
    app_state->update->phase = AppUpdatePhase_CheckRequested;
    app.Frame();
    LoopFrames(OS_NowMicroseconds() + 30000000, [] { return app_state->update->phase != AppUpdatePhase_CheckRequested; }, nullptr);
    ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);

    app_state->update->phase = AppUpdatePhase_Downloading;
    app.Frame();
    std::set<u64> shown;
    bool test_woke = false;
    LoopFrames(OS_NowMicroseconds() + 60000000,
               [&] {
                 shown.insert(app_state->update->downloaded);
                 return app_state->update->phase != AppUpdatePhase_Downloading;
               },
               &test_woke);
    EXPECT_FALSE(test_woke) << "the download waited for a wake from outside";
    EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Installing);
    u32 within = 0;
    for (u64 bytes : shown) within += bytes != 0 && bytes != size;
    EXPECT_GE(within, 5u) << "the figure did not follow the bytes";
  }
  app_lifecycle.apply_folder = Str8{};
}

// A workspace read and a link's fetch still running when the application ends: each job is freed
// once it ends (the workspace read, which the end waits for, by then; here its read is held for a
// second), and touches nothing the end freed (the sanitizer holds it to that).
TEST(AppJobWake, JobsLeftAtTheEndFreeThemselvesWhenTheyEnd) {
  wm_display::DisplayLock display_lock;
  LoopbackHttp server({{"/photo.png", TestReadFile(std::string(ORLET_FIXTURES_DIR) + "/app/picture_64x48.png")}});
  ASSERT_NE(server.Port(), 0);
  TestTempFolder files;
  std::string link = files.Join("photo.url");
  TestWriteFile(link, "[InternetShortcut]\r\nURL=" + server.Url("/photo.png") + "\r\n");
  struct Case {
    const char *name;
    const char *file;  // where the job's arena is made
    std::function<void()> start;
    std::function<bool()> running;
    std::function<void()> release;
  } cases[] = {
      {"workspace read", "workspace/workspaces.cpp",
       [] {
         held_limit_ms = 1000;
         SwitchToHeldWorkspace();
       },
       [] { return held_reads.load() == 1; }, [] { held_released = true; }},
      {"link fetch", "document/read.cpp",
       [&] {
         server.Hold(20000);
         App_OpenPath(TestStr8(link));
       },
       [&] { return server.Requests().size() == 1; }, [&] { server.Release(); }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    i64 blocks_before = TestLiveBlocksMadeIn(c.file);
    {
      AppUnderTest app;
      if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
      ASSERT_TRUE(app.FramesUntilMapped());
      c.start();
      u64 end = OS_NowMicroseconds() + 20000000;
      while (!c.running() && OS_NowMicroseconds() < end) app.Frame();
      ASSERT_TRUE(c.running());
    }
    c.release();
    u64 end = OS_NowMicroseconds() + 20000000;
    while (TestLiveBlocksMadeIn(c.file) != blocks_before && OS_NowMicroseconds() < end) usleep(1000);
    EXPECT_EQ(TestLiveBlocksMadeIn(c.file), blocks_before) << "the job was left behind";
    OS_SetWholeFileReader(0);
    held_limit_ms = 20000;
  }
}

// This process's threads that carry the name.
u32 ThreadsNamed(const char *name) {
  u32 count = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    count += TestReadFile(std::string("/proc/self/task/") + entry->d_name + "/comm") == std::string(name) + "\n";
  }
  closedir(dir);
  return count;
}

// A worker's step that takes its time: three seconds, for the end to find it under way.
std::atomic<u32> slow_steps{0};
void SlowStep(void) {
  slow_steps += 1;
  usleep(3000000);
}

// Workers that read through the caches the layers free after the program (every whole-file read
// goes through the artifact cache): a copy and a workspace read under way when the application
// ends are given up and waited for, to their next look, so that none runs or holds memory once
// the end has returned.
TEST(AppJobWake, TheEndWaitsForWorkersThatReadThroughTheCaches) {
  wm_display::DisplayLock display_lock;
  AC_Init();
  std::string picture = std::string(ORLET_FIXTURES_DIR) + "/app/picture_64x48.png";
  struct Case {
    const char *name;
    const char *file;    // where the job's arena is made
    const char *thread;  // its worker's name
    std::function<void(AppUnderTest &)> start;
  } cases[] = {
      {"copy", "document/clipboard.cpp", "clipboard copy",
       [&](AppUnderTest &app) {
         App_OpenPath(TestStr8(picture));
         ASSERT_TRUE(app.FramesUntil([] { return app_state->document->has_image && !App_IsBusy(); }));
         app_clipboard_copy_before_work = SlowStep;
         App_CopyImageToClipboard();
       }},
      {"workspace read", "workspace/workspaces.cpp", "workspace read",
       [](AppUnderTest &app) {
         held_limit_ms = 3000;
         SwitchToHeldWorkspace();
         app.Frame();
       }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    i64 blocks_before = TestLiveBlocksMadeIn(c.file);
    {
      AppUnderTest app;
      if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
      ASSERT_TRUE(app.FramesUntilMapped());
      slow_steps = 0;
      held_reads = 0;
      c.start(app);
      ASSERT_TRUE(app.FramesUntil([] { return slow_steps.load() == 1 || held_reads.load() == 1; }));
    }
    EXPECT_EQ(ThreadsNamed(c.thread), 0u) << "a worker outlived the end";
    EXPECT_EQ(TestLiveBlocksMadeIn(c.file), blocks_before) << "a worker's memory outlived the end";
    app_clipboard_copy_before_work = 0;
    OS_SetWholeFileReader(0);
    held_limit_ms = 20000;
  }
}

}  // namespace app_job_wake_test
