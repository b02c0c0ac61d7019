// Work beside the frame ends one way, on a real window: while a job runs and nothing of it
// arrives the loop waits and draws nothing, and the job's end wakes the wait, so its result shows
// without any input. The workspace read of a switch and the updater's check.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "app_loopback_http.h"
#include "app_test_support.h"
#include "app_update_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"

namespace app_job_wake_test {

using app_loopback_http::LoopbackHttp;
using app_test::AppUnderTest;
using namespace app_update_test;

// Frames as the run loop runs them, asking for none, until `done` holds after a frame or the
// loop's wait has been ended by the test at `until_us` (a thread wakes it then and every 10 ms
// after). Returns the frames begun; *test_woke tells whether the test's wake came first.
u32 LoopFrames(u64 until_us, const std::function<bool()> &done, bool *test_woke) {
  std::atomic<bool> stop{false}, woke{false};
  std::thread waker([&] {
    while (!stop.load()) {
      if (OS_NowMicroseconds() < until_us) {
        usleep(2000);
        continue;
      }
      woke = true;
      OS_WakeWait();
      usleep(10000);
    }
  });
  u32 frames = 0;
  while (!woke.load()) {
    FNT_BeginFrame();
    App_Frame();
    frames += 1;
    if (done()) break;
  }
  stop = true;
  waker.join();
  if (test_woke) *test_woke = woke.load();
  return frames;
}

// The first whole-file read of "held.oaw" waits until released (at most 20 s).
std::atomic<bool> held_released{false};
std::atomic<u32> held_reads{0};
b32 HeldWorkspaceReader(Arena *, Str8 path, Str8 *) {
  const char *tail = "/held.oaw";
  u64 n = strlen(tail);
  if (path.size < n || memcmp(path.str + path.size - n, tail, n) != 0) return 0;
  if (held_reads.fetch_add(1) != 0) return 0;
  for (int i = 0; i < 4000 && !held_released.load(); i += 1) usleep(5000);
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

// Live arena blocks made at sites in the named source file.
i64 LiveBlocksMadeIn(const char *file) {
  std::vector<ArenaSiteStat> top(4096);
  u64 count = ArenaSiteStatsTop(top.data(), top.size());
  i64 blocks = 0;
  for (u64 i = 0; i < count; i += 1) {
    if (strstr(top[i].site, file)) blocks += top[i].live_blocks;
  }
  return blocks;
}

bool ActiveWorkspaceIs(const char *name) {
  Workspace *ws = app_state->workspaces->workspace;
  return ws && ws->name.size == strlen(name) && memcmp(ws->name.str, name, ws->name.size) == 0;
}

TEST(AppJobWake, AJobDrawsNothingWhileItRunsAndItsEndWakesTheLoop) {
  wm_display::DisplayLock display_lock;
  // The updater's check asks a server that answers after 5 s (the check gives up at 4 s).
  UpdServer server;
  ASSERT_NE(server.port, 0) << "the bundle server did not start";
  TestTempFolder folder;
  std::string installed = folder.Join("P/orlet");
  MakeFolders(installed + "/local");
  MakeFolders(folder.Join("user"));
  PublishSized(server.root.Path(), "b.cvlu", 4096, server.Url("/files/b.cvlu"), {"--version", "0.1.7"});
  TestWriteFile(installed + "/local/update.url", server.Url("/slow/b.cvlu.upd1") + "\n");
  UserFolderScope user(folder.Join("user"));

  struct Case {
    const char *name;
    std::function<void()> start;
    std::function<bool()> running;  // the job has started and is held
    std::function<void()> release;
    std::function<bool()> shown;    // its result is the frame's
  } cases[] = {
      {"workspace switch", SwitchToHeldWorkspace, [] { return held_reads.load() == 1; }, [] { held_released = true; },
       [] { return ActiveWorkspaceIs("held"); }},
      {"update check", [] { app_update.phase = AppUpdatePhase_CheckRequested; }, [] { return App_UpdateBusy(); }, [] {},
       [] { return app_update.phase != AppUpdatePhase_CheckRequested; }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    app_update = AppUpdateState{};
    app_update.installation_root = Str8Make((u8 *)installed.c_str(), installed.size());
    {
      AppUnderTest app;
      if (!app.Started()) {
        app_update = AppUpdateState{};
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
  app_update = AppUpdateState{};
}

// A workspace read and a link's fetch still running when the application ends: each frees its
// own job once it ends, and touches nothing the end freed (the sanitizer holds it to that).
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
      {"workspace read", "workspace/workspaces.cpp", SwitchToHeldWorkspace, [] { return held_reads.load() == 1; },
       [] { held_released = true; }},
      {"link fetch", "document/read.cpp",
       [&] {
         server.Hold(20000);
         App_OpenPath(TestStr8(link));
       },
       [&] { return server.Requests().size() == 1; }, [&] { server.Release(); }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    i64 blocks_before = LiveBlocksMadeIn(c.file);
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
    while (LiveBlocksMadeIn(c.file) != blocks_before && OS_NowMicroseconds() < end) usleep(1000);
    EXPECT_EQ(LiveBlocksMadeIn(c.file), blocks_before) << "the job was left behind";
    OS_SetWholeFileReader(0);
  }
}

}  // namespace app_job_wake_test
