// The fixture of the decode and document tests: an application state on lavapipe under a
// private data root, with the texture calls of the decode module counted by a stand-in. Needs an
// X display (Xvfb).
#pragma once

#include "app_open_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/document/document_state.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_window.h"
#include "tw_wm/wm_display.h"

namespace app_decode_support {

using namespace app_open_support;

class AppDocument : public ::testing::Test {
 protected:
  // Windows of parallel tests on the one display would take the pointer and the stacking.
  wm_display::DisplayLock display_lock_;
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    setenv("TOLVAN_WORKBENCH_ROOT", root_.Path().c_str(), 1);
    OS_WM_Init();
    if (!OS_WM_Available()) {
      OS_WM_Shutdown();
      GTEST_SKIP() << "the X display cannot be reached";
    }
    GPU_Init();
    FNT_Init();
    AC_Init();
    arena_ = ArenaAllocDefault();
    CmdLine cmd_line = MakeAppCmdLine(arena_, {"--clean"});
    App_Init(&cmd_line, 0);
    ASSERT_NE(app_state, nullptr);
    saved_ops_ = app_texture_ops;
    // No textures over the decoded rows: every upload goes through the counted calls.
    app_texture_ops = AppTextureOps{CountingAlloc, CountingUpdate, CountingRelease, 0};
    texture_calls = TextureCalls{};
    up_ = 1;
  }
  void TearDown() override {
    if (!up_) return;
    App_Shutdown(0);
    app_texture_ops = saved_ops_;
    app_lifecycle = AppLifecycle{};
    FNT_Shutdown();
    GPU_Shutdown();
    OS_WM_Shutdown();
    ArenaRelease(arena_);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
  }
  void OpenFixture(const char *name) {
    App_OpenPath(S8(FixturePath(name)));
    RunOpen();
  }
  void ExpectInstalled(const std::string &path, i32 w, i32 h) {
    EXPECT_FALSE(app_state->document->open_pending);
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_EQ(app_state->document->status_message.size, 0u) << Std(app_state->document->status_message);
    EXPECT_EQ(Std(app_state->document->image_path), path);
    EXPECT_EQ(app_state->document->image_width, w);
    EXPECT_EQ(app_state->document->image_height, h);
    EXPECT_EQ(GPU_TextureSize(app_state->document->image_texture), (u64)w | ((u64)h << 32));
  }
  TestTempFolder root_;
  Arena *arena_ = 0;
  AppTextureOps saved_ops_ = {};
  b32 up_ = 0;
};

}  // namespace app_decode_support
