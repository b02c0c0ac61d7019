// The updater's network work beside the frame, on a real window: against a loopback bundle
// server that sends 64 KiB a second, the frames go on being presented through the check, the
// download and the hand-over, the versions dialog shows the bytes of a piece as they arrive, the
// download completes and verifies; and closing the window during any of them ends the program's
// run at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app_frame_gap_probe.h"
#include "app_test_support.h"
#include "app_update_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/update/install.h"
#include "apps/orlet/update/update_state.h"

namespace app_update_beside_frame_test {

using app_test::AppUnderTest;
using namespace app_update_test;

const u64 kRate = 65536;

// An installed folder P/orlet whose update.url names the server's manifest, sent at the rate.
struct ServedRelease {
  UpdServer server;
  TestTempFolder folder;
  std::string installed;
  PublishedRelease release;
  explicit ServedRelease(size_t bundle_size) {
    installed = folder.Join("P/orlet");
    MakeFolders(installed + "/local");
    MakeFolders(folder.Join("user"));
    if (server.port == 0) return;
    release = PublishSized(server.root.Path(), "b.cvlu", bundle_size, Rated("b.cvlu"), {"--version", "0.1.7"});
    SetUrl(Rated("b.cvlu.upd1"));
  }
  std::string Rated(const std::string &name) const { return server.Url("/rate/" + std::to_string(kRate) + "/" + name); }
  void SetUrl(const std::string &url) const { TestWriteFile(installed + "/local/update.url", url + "\n"); }
  Str8 Root() const { return Str8Make((u8 *)installed.c_str(), installed.size()); }
};

// The test key's public half, which signed the published bundles.
std::vector<u8> TestPublicKey() {
  std::string hex = TestReadFile(std::string(ORLET_FIXTURES_DIR) + "/update/test_key.pk");
  std::vector<u8> key;
  for (size_t i = 0; i + 1 < hex.size() && key.size() < UPDATE_PUBLIC_KEY_SIZE; i += 2) {
    key.push_back((u8)strtoul(hex.substr(i, 2).c_str(), 0, 16));
  }
  return key;
}

TEST(AppUpdateBesideFrame, FramesGoOnWhileTheUpdaterFetches) {
  wm_display::DisplayLock display_lock;
  // Two pieces: 8 s and 0.3 s at 64 KiB a second.
  ServedRelease served(545000);
  ASSERT_NE(served.server.port, 0) << "the bundle server did not start";
  UserFolderScope user(served.folder.Join("user"));
  app_lifecycle.apply_folder = served.Root();
  {
    AppUnderTest app;
    if (!app.Started()) {
      app_lifecycle.apply_folder = Str8{};
      GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    }
    app_test::FrameGapProbe probe;
    ASSERT_TRUE(probe.FramesUntil(30000000, [] { return app_state->chrome->window_shown && !App_UpdateBusy(); }));
    probe.FramesFor(300000);

    // The check, as the Help menu starts it.
    probe.Reset();
    UI_ModalOpenFrom(App_VersionsModalKey(), Rect2F32{});
    app_state->update->phase = AppUpdatePhase_CheckRequested;
    app_state->update->check_delay = 1;
    ASSERT_TRUE(probe.FramesUntil(20000000, [] { return app_state->update->phase != AppUpdatePhase_CheckRequested; }));
    ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);
    u64 check_gap = probe.longest_gap_us;

    // The download, as "Update to latest" starts it: the dialog's bytes move within a piece.
    probe.Reset();
    app_state->update->phase = AppUpdatePhase_Downloading;
    std::set<u64> shown;
    ASSERT_TRUE(probe.FramesUntil(60000000, [&] {
      shown.insert(app_state->update->downloaded);
      return app_state->update->phase != AppUpdatePhase_Downloading;
    }));
    ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Installing) << std::string((char *)app_state->update->message, app_state->update->message_size);
    u64 download_gap = probe.longest_gap_us;
    u64 download_frames = probe.presented;
    u32 within_piece = 0;
    for (u64 bytes : shown) within_piece += bytes % 524288 != 0 && bytes != 545000;
    EXPECT_GT(within_piece, 10u);
    std::string part = user.Staging("0.1.7") + "/bundle.part";
    ASSERT_TRUE(TestReadFile(part) == served.release.bundle_bytes);
    UpdTestArena arena;
    UpdateManifest manifest;
    ASSERT_TRUE(Update_ParseManifest(arena, TestStr8(TestReadFile(served.release.manifest)), &manifest));
    EXPECT_TRUE(Update_VerifyBundle(TestPublicKey().data(), &manifest, TestStr8(part)));

    // The hand-over loads the manifest again; this build's key refuses the bundle.
    probe.Reset();
    ASSERT_TRUE(probe.FramesUntil(20000000, [] { return app_state->update->phase != AppUpdatePhase_Installing; }));
    EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Failed);
    EXPECT_EQ(std::string((char *)app_state->update->message, app_state->update->message_size), "The update could not be verified.");
    u64 hand_over_gap = probe.longest_gap_us;

    printf("[ figures  ] longest frame gap: check %.1f ms, download %.1f ms (%llu frames), hand-over %.1f ms\n",
           check_gap / 1000.0, download_gap / 1000.0, (unsigned long long)download_frames, hand_over_gap / 1000.0);
    // The old frame waited for each 8 s piece; the figure to hold on lavapipe is the benchmark's.
    EXPECT_GT(download_frames, 40u);
    EXPECT_LT(check_gap, 1000000u);
    EXPECT_LT(download_gap, 1000000u);
    EXPECT_LT(hand_over_gap, 1000000u);
  }
  app_lifecycle.apply_folder = Str8{};
}

// Closing the window while the updater fetches: the frame answers quit at once and the program's
// end (the quit hook, the shut-down of the application and the layers) does not wait for the
// fetch.
TEST(AppUpdateBesideFrame, ClosingDuringAFetchEndsTheRunAtOnce) {
  wm_display::DisplayLock display_lock;
  ServedRelease served(545000);
  ASSERT_NE(served.server.port, 0) << "the bundle server did not start";
  UserFolderScope user(served.folder.Join("user"));
  struct {
    const char *label;
    u32 phase;
  } cases[] = {
      {"the check", AppUpdatePhase_CheckRequested},
      {"a piece of the download", AppUpdatePhase_Downloading},
      {"the hand-over", AppUpdatePhase_Installing},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    served.SetUrl(served.server.Url("/files/b.cvlu.upd1"));
    app_lifecycle.apply_folder = served.Root();
    u64 closed = 0, started = 0;
    {
      AppUnderTest app;
      if (!app.Started()) {
        app_lifecycle.apply_folder = Str8{};
        GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
      }
      app_test::FrameGapProbe probe;
      ASSERT_TRUE(probe.FramesUntil(30000000, [] { return app_state->chrome->window_shown && !App_UpdateBusy(); }));
      app_state->update->phase = AppUpdatePhase_CheckRequested;
      ASSERT_TRUE(probe.FramesUntil(20000000, [] { return app_state->update->phase == AppUpdatePhase_UpdateAvailable; }));
      // The manifest now comes at 10 bytes a second (beyond the check's 4 s); the bundle at 64 KiB.
      served.SetUrl(served.server.Url("/rate/10/b.cvlu.upd1"));
      app_state->update->phase = c.phase;
      // Frames until the fetch runs beside them; `started` is taken before the frame that starts
      // it.
      for (u64 end = OS_NowMicroseconds() + 30000000ull; !App_UpdateBusy() && OS_NowMicroseconds() < end;) {
        started = OS_NowMicroseconds();
        probe.Frame();
      }
      ASSERT_TRUE(App_UpdateBusy());
      xcb_connection_t *driver = wm_display::DriverConnect();
      closed = OS_NowMicroseconds();
      app_test::SendClose(driver, (xcb_window_t)app_state->chrome->window->native_window);
      wm_display::InputDelivered(driver);
      u32 quit = 0;
      for (u64 end = closed + 2000000; !quit && OS_NowMicroseconds() < end;) quit = probe.Frame();
      EXPECT_TRUE(quit);
      App_ShutdownHook(0);
    }
    // Closed as soon as the fetch began: a run that waited for it would end no sooner than its
    // 4 s limit after its start (a piece takes 8 s); one that ends at once ends before that, the
    // shut-down of the application and its layers under the sanitizers on a loaded 2-core
    // machine included (up to 3 s seen with eight busy processes on the two cores).
    EXPECT_LT(OS_NowMicroseconds() - started, 4000000u);
  }
  app_lifecycle.apply_folder = Str8{};
}

}  // namespace app_update_beside_frame_test
