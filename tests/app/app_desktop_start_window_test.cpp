// The program's own start registers its desktop entry beside its frames: with a desktop
// database tool that does not end, the window still comes up and a close still ends the
// program at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app_test_support.h"
#include "test_temp_folder.h"

namespace app_desktop_start_test {

TEST(AppDesktopStart, AToolThatDoesNotEndHoldsNeitherTheWindowNorTheClose) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root;
  std::string runtime = root.Join("runtime"), bin = root.Join("bin");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string release = root.Join("release"), runs = root.Join("runs");
  {
    // Records its folder once the test lets it end.
    std::ofstream tool(bin + "/update-desktop-database");
    tool << "#!/bin/sh\nwhile [ ! -e '" << release << "' ]; do sleep 0.02; done\necho \"$1\" >> '" << runs << "'\n";
  }
  chmod((bin + "/update-desktop-database").c_str(), 0755);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  pid_t pid = app_test::SpawnProgram(root.Path(), runtime, root.Path(), {});
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_GT(pid, 0);

  xcb_window_t window = XCB_NONE;
  u64 end = OS_NowMicroseconds() + 60000000ull;
  while (!window && OS_NowMicroseconds() < end) {
    window = app_test::WindowOfProcess(driver, pid);
    if (!window) usleep(50000);
  }
  EXPECT_NE(window, (xcb_window_t)XCB_NONE) << "the window did not come up while the tool ran";
  if (window) app_test::SendClose(driver, window);
  EXPECT_EQ(app_test::WaitExit(pid, 20000), 0);
  EXPECT_FALSE(TestPathExists(runs)) << "the tool was let end before the program ended";

  // The registration did start the tool: once let go, it records the applications folder.
  TestWriteFile(release, "");
  u64 recorded_by = OS_NowMicroseconds() + 10000000ull;
  while (!TestPathExists(runs) && OS_NowMicroseconds() < recorded_by) usleep(20000);
  EXPECT_EQ(TestReadFile(runs), root.Path() + "/home/.local/share/applications\n");
}

}  // namespace app_desktop_start_test
