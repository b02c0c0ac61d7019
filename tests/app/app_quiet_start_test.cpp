// The program started with an image as a user starts it: nothing on its standard output or
// error from the start to the picture on screen and a close, and the GPU's pipeline cache left
// in the cache folder for the next start, which takes it and is as quiet.
#include <fcntl.h>
#include <sys/stat.h>

#include "app_open_support.h"
#include "app_test_support.h"
#include "tests/app/app_window_grab.h"

namespace app_quiet_start_test {

using app_open_support::FixturePath;

// The program with its output in output_path and the cache folder under root.
pid_t StartQuiet(const std::string &root, const std::string &runtime, const std::string &image, const std::string &output_path) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TOLVAN_WORKBENCH_ROOT", root.c_str(), 1);
    TestUseUserFolders(root, runtime);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    unsetenv("DESKTOP_STARTUP_ID");
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    execl(ORLET_EXE, ORLET_EXE, image.c_str(), (char *)nullptr);
    _exit(127);
  }
  return pid;
}

// The flat picture's colour (201, 60, 40) at the middle of the viewport pane (the window's
// width less the splitter, times 0.72; the pane's vertical middle is near the window's).
bool PictureShown(xcb_connection_t *c, xcb_window_t window) {
  app_test::RgbShot shot = app_test::GrabWindow(c, window);
  if (shot.width < 100 || shot.height < 100) return false;
  u32 x = (u32)(shot.width * 0.72f / 2), y = shot.height / 2;
  const u8 *p = &shot.rgb[3 * ((size_t)y * shot.width + x)];
  return abs(p[0] - 201) <= 3 && abs(p[1] - 60) <= 3 && abs(p[2] - 40) <= 3;
}

TEST(AppQuietStart, NothingPrintedAndThePipelineCacheKeptForTheNextStart) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root;
  std::string runtime = root.Join("runtime"), image = root.Join("photo.jpg");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  app_open_support::WriteBytes(image, app_open_support::ReadBytes(FixturePath("flat_1920x1080.jpg")));
  std::string cache_file = root.Join("cache/Kettleworth/orlet/pipelines.vkcache");

  for (int start = 0; start < 2; start += 1) {
    std::string output = root.Join("output.txt");
    pid_t pid = StartQuiet(root.Path(), runtime, image, output);
    ASSERT_GT(pid, 0);
    xcb_window_t window = XCB_NONE;
    bool shown = false;
    u64 end = OS_NowMicroseconds() + 60000000ull;
    while (!shown && OS_NowMicroseconds() < end) {
      if (!window) window = app_test::WindowOfProcess(driver, pid);
      if (window) shown = PictureShown(driver, window);
      if (!shown) usleep(50000);
    }
    EXPECT_TRUE(shown) << "start " << start;
    if (window) app_test::SendClose(driver, window);
    EXPECT_EQ(app_test::WaitExit(pid, window ? 60000 : 0), 0) << "start " << start;
    EXPECT_EQ(app_open_support::ReadBytes(output), "") << "start " << start;
    struct stat info;
    ASSERT_EQ(stat(cache_file.c_str(), &info), 0) << "start " << start;
    EXPECT_GE(info.st_size, 64 + 32);
  }
}

}  // namespace app_quiet_start_test
