// End to end: the application started in-process with a path argument runs its frames until
// the image is installed, and the texture holds the reference decode; the run script opens a
// path relative to the caller's folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_open_support.h"
#include "tw_wm/wm_display.h"
#include "apps/orlet/app_frame.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_window.h"

using namespace app_open_support;

namespace app_open_e2e_test {

struct Case {
  const char *fixture;
  const char *reference;
  int tolerance;
};

TEST(AppOpenEndToEnd, PathArgumentInstallsTheReferenceImage) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  const Case cases[] = {
      {"photo.png", "photo.png.rgba", 0},
      {"baseline.jpg", "baseline.jpg.ppm", 2},
      {"progressive.jpg", "progressive.jpg.ppm", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    TestTempFolder root;
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    OS_WM_Init();
    if (!OS_WM_Available()) {
      OS_WM_Shutdown();
      GTEST_SKIP() << "the X display cannot be reached";
    }
    GPU_Init();
    FNT_Init();
    AC_Init();
    Arena *arena = ArenaAllocDefault();
    std::string path = FixturePath(c.fixture);
    CmdLine cmd_line = MakeAppCmdLine(arena, {path.c_str()});
    App_Init(&cmd_line, 0);
    ASSERT_NE(app_state, nullptr);
    u32 frames = 0;
    while ((app_state->open_pending || !app_state->has_image) && frames < 2000) {
      app_lifecycle.run_loop.frame_requested = 1;
      FNT_BeginFrame();
      App_Frame();
      frames += 1;
    }
    EXPECT_TRUE(app_state->has_image);
    EXPECT_EQ(Std(app_state->image_path), path);
    std::string reference_bytes = ReadBytes(FixturePath(c.reference));
    std::vector<u8> reference;
    int w = 0, h = 0;
    if (std::string(c.reference).find(".ppm") != std::string::npos) {
      reference = RgbaFromPpm(reference_bytes, &w, &h);
    } else {
      reference.assign(reference_bytes.begin(), reference_bytes.end());
      w = 61, h = 47;
    }
    EXPECT_EQ(app_state->image_width, w);
    EXPECT_EQ(app_state->image_height, h);
    EXPECT_LE(MaxDifference(ReadTexture(), reference), c.tolerance);
    App_Shutdown(0);
    app_lifecycle = AppLifecycle{};
    // The cache goes too: a later test of the same process decoding the same bytes would find
    // them finished.
    AC_Shutdown();
    FNT_Shutdown();
    GPU_Shutdown();
    OS_WM_Shutdown();
    ArenaRelease(arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
  }
}

// The run script in a copy of the repository's layout whose setup, build and program are
// stand-ins: the program reports the argument it was given and whether that names a file.
TEST(AppRunScript, RelativePathFromAnotherFolderReachesTheProgramAbsolute) {
  TestTempFolder repo;
  std::string scripts = repo.Join("scripts"), bin = repo.Join("bin"), program_dir = repo.Join("build/release/code");
  ASSERT_EQ(mkdir(scripts.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(system(("mkdir -p " + program_dir).c_str()), 0);
  WriteBytes(scripts + "/run.sh", ReadBytes(std::string(ORLET_SOURCE_DIR) + "/scripts/run.sh"));
  WriteBytes(scripts + "/setup.sh", "exit 0\n");
  WriteBytes(bin + "/cmake", "#!/bin/sh\nexit 0\n");
  std::string report = repo.Join("report.txt");
  WriteBytes(program_dir + "/orlet", "#!/bin/sh\n{ echo \"$1\"; [ -f \"$1\" ] && echo found; echo \"$2\"; } > " + report + "\n");
  chmod((bin + "/cmake").c_str(), 0700);
  chmod((program_dir + "/orlet").c_str(), 0700);

  TestTempFolder caller;
  ASSERT_EQ(mkdir(caller.Join("pictures").c_str(), 0700), 0);
  WriteBytes(caller.Join("pictures/cat.png"), "x");
  std::string command = "cd " + caller.Path() + " && DISPLAY=:0 PATH=" + bin + ":$PATH bash " + scripts +
                        "/run.sh pictures/cat.png --clean";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(report), caller.Join("pictures/cat.png") + "\nfound\n--clean\n");
}

}  // namespace app_open_e2e_test
