// The program itself on a display (Xvfb in the test script) with an empty data root, the main
// road as a user meets it: started the way scripts/run.sh starts it from another folder with a relative path,
// the 64 x 48 picture shows in the default workspace as the in-process reference shows it; a
// drag moves it by exactly the drag and wheel notches zoom about the pointer; a second start
// hands a 1920 x 1080 JPEG over, which replaces it in the same window, fitted at 0.98 of the
// smaller ratio and centred in the viewport pane. The program has no layout dump, so the checks
// read the window's pixels (xcb_get_image) and where the image lands.
#include <math.h>

#include "app_open_support.h"
#include "app_test_support.h"
#include "tests/app/app_bare_viewport.h"
#include "tests/app/app_reference_shot.h"
#include "tests/app/app_window_grab.h"

namespace app_main_road_test {

using app_open_support::FixturePath;
using app_open_support::ReadBytes;
using app_open_support::WriteBytes;


// Pixels of the rectangle [x0, x1) x [y0, y1) that differ from the other shot by more than one
// level in some channel.
size_t Differing(const app_test::RgbShot &a, const app_test::RgbShot &b, u32 x0, u32 y0, u32 x1, u32 y1) {
  if (a.width != b.width || a.height != b.height) return (size_t)-1;
  size_t count = 0;
  for (u32 y = y0; y < y1 && y < a.height; y += 1) {
    for (u32 x = x0; x < x1 && x < a.width; x += 1) {
      const u8 *p = &a.rgb[3 * ((size_t)y * a.width + x)], *q = &b.rgb[3 * ((size_t)y * b.width + x)];
      count += abs(p[0] - q[0]) > 1 || abs(p[1] - q[1]) > 1 || abs(p[2] - q[2]) > 1;
    }
  }
  return count;
}

// A copy of scripts/run.sh in a stand-in repository whose setup and build steps do nothing and
// whose built program is the one under test: the script's own argument handling and start.
class RunScript {
 public:
  RunScript() {
    bin_ = repo_.Join("bin");
    std::string scripts = repo_.Join("scripts"), code = repo_.Join("build/release/code");
    EXPECT_EQ(system(("mkdir -p " + scripts + " " + bin_ + " " + code).c_str()), 0);
    WriteBytes(scripts + "/run.sh", ReadBytes(std::string(ORLET_SOURCE_DIR) + "/scripts/run.sh"));
    WriteBytes(scripts + "/setup.sh", "exit 0\n");
    WriteBytes(bin_ + "/cmake", "#!/bin/sh\nexit 0\n");
    chmod((bin_ + "/cmake").c_str(), 0700);
    EXPECT_EQ(symlink(ORLET_EXE, (code + "/orlet").c_str()), 0);
  }
  // With DISPLAY set the script replaces itself with the program: the id is the program's.
  pid_t Start(const std::string &root, const std::string &runtime, const std::string &cwd, const std::string &arg) {
    std::string script = repo_.Join("scripts/run.sh");
    std::string path = bin_ + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    pid_t pid = fork();
    if (pid == 0) {
      setenv("TOLVAN_WORKBENCH_ROOT", root.c_str(), 1);
      setenv("PATH", path.c_str(), 1);
      TestUseUserFolders(root, runtime);
      unsetenv("DESKTOP_STARTUP_ID");
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execl("/bin/bash", "bash", script.c_str(), arg.c_str(), (char *)nullptr);
      _exit(127);
    }
    return pid;
  }

 private:
  TestTempFolder repo_;
  std::string bin_;
};

xcb_window_t WaitForWindow(xcb_connection_t *c, pid_t pid, u64 timeout_ms) {
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  xcb_window_t window = XCB_NONE;
  while (!window && OS_NowMicroseconds() < end) {
    window = app_test::WindowOfProcess(c, pid);
    if (!window) usleep(50000);
    int status = 0;
    if (!window && waitpid(pid, &status, WNOHANG) == pid) return XCB_NONE;
  }
  return window;
}

// Closes the window as a desktop does; the exit code, or -1.
int CloseAndWait(xcb_connection_t *c, pid_t pid, xcb_window_t window) {
  if (window) app_test::SendClose(c, window);
  return app_test::WaitExit(pid, window ? 60000 : 0);
}

TEST(AppMainRoad, RunScriptShowsThePictureThenASecondStartReplacesItWithAFittedPhoto) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  app_test::RgbShot reference = app_test::ReadRgbShot(ORLET_APP_REFERENCE_DIR "/default_workspace_64x48.rgbz");
  ASSERT_EQ(reference.width, 1200u);
  ASSERT_EQ(reference.height, 800u);
  TestTempFolder root;
  std::string runtime = root.Join("runtime"), caller = root.Join("caller"), pictures = root.Join("caller/pictures");
  ASSERT_EQ(system(("mkdir -p " + runtime + " " + pictures).c_str()), 0);
  chmod(runtime.c_str(), 0700);
  WriteBytes(pictures + "/picture.png", ReadBytes(FixturePath("picture_64x48.png")));
  WriteBytes(pictures + "/photo.jpg", ReadBytes(FixturePath("flat_1920x1080.jpg")));
  RunScript run;
  // The in-process reference shows the viewport as a bare view; so does the program.
  ASSERT_TRUE(app_test::WriteBareDefaultWorkspace(root.Path().c_str()));
  // The pointer off the window: where an earlier test on this display left it, the window
  // would map under it and show the hover of a swatch, a field or a button the reference lacks.
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  wm_display::FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
  wm_display::Sync(driver);

  pid_t pid = run.Start(root.Path(), runtime, caller, "pictures/picture.png");
  ASSERT_GT(pid, 0);
  xcb_window_t window = WaitForWindow(driver, pid, 60000);
  if (!window) {
    CloseAndWait(driver, pid, window);
    FAIL() << "no window within 60 s";
  }

  // The viewport pane (the window's width less the splitter, times 0.72) holds the picture at
  // zoom 1, centred, exactly where the in-process reference has it.
  const u32 pane_x1 = (u32)(1200 * 0.72f - 2.5f);
  app_test::RgbShot shot;
  u64 end = OS_NowMicroseconds() + 60000000ull;
  for (;;) {
    shot = app_test::GrabWindow(driver, window);
    // The picture shows in the first frame that has it, maybe before the panes beside it have
    // their values: the whole window is awaited.
    if (shot.width == 1200 && shot.height == 800 && Differing(shot, reference, 0, 0, 1200, 800) == 0) break;
    if (OS_NowMicroseconds() > end) break;
    usleep(100000);
  }
  ASSERT_EQ(shot.width, 1200u);
  ASSERT_EQ(shot.height, 800u);
  EXPECT_EQ(Differing(shot, reference, 0, 0, pane_x1, 800), 0u);
  // The whole window, the fields column with Width 64 and Height 48 and the 48-px palette pane
  // included, equals the reference made in-process.
  size_t whole_differing = Differing(shot, reference, 0, 0, 1200, 800);
  EXPECT_EQ(whole_differing, 0u) << (whole_differing ? app_test::KeepDifferingShot(shot, reference, "default_workspace_64x48.rgbz") : "");

  // A drag with the left button moves the picture by exactly the pointer's travel.
  xcb_window_t screen_root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  xcb_translate_coordinates_reply_t *origin =
      xcb_translate_coordinates_reply(driver, xcb_translate_coordinates(driver, window, screen_root, 0, 0), 0);
  ASSERT_NE(origin, nullptr);
  i32 wx = origin->dst_x, wy = origin->dst_y;
  free(origin);
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  wm_display::Sync(driver);
  // The pan follows the pointer from the place of the press, so the steps need no frames of
  // their own; the release waits until a frame has shown the last step (a release read in the
  // same frame would end the drag before it).
  const i32 steps[][3] = {{430, 400, -1}, {430, 400, 1}, {445, 410, -1}, {460, 420, -1}};
  for (const i32 *step : steps) {
    wm_display::FakeMotion(driver, wx + step[0], wy + step[1]);
    if (step[2] >= 0) wm_display::FakeButton(driver, 1, step[2]);
  }
  // The pane between the title bar and the status bar (2.725 x 14 px each).
  const u32 bar = 39;
  // The viewport toolbar below the canvas (28 px of bar and 0.7 font sizes at font 16) does not
  // move with the picture: the rows compared stop above it.
  const u32 toolbar = 40;
  auto moved_differing = [&](const app_test::RgbShot &now) {
    size_t count = 0;
    // The reference's border is not moved with the picture.
    for (u32 y = bar + 20; y < 800 - bar - toolbar; y += 1) {
      for (u32 x = 31; x < pane_x1; x += 1) {
        const u8 *p = &now.rgb[3 * ((size_t)y * now.width + x)];
        const u8 *q = &reference.rgb[3 * ((size_t)(y - 20) * reference.width + (x - 30))];
        count += abs(p[0] - q[0]) > 1 || abs(p[1] - q[1]) > 1 || abs(p[2] - q[2]) > 1;
      }
    }
    return count;
  };
  end = OS_NowMicroseconds() + 60000000ull;
  for (;;) {
    shot = app_test::GrabWindow(driver, window);
    if ((shot.width == 1200 && shot.height == 800 && moved_differing(shot) == 0) || OS_NowMicroseconds() > end) break;
    usleep(20000);
  }
  ASSERT_EQ(shot.width, 1200u);
  EXPECT_EQ(moved_differing(shot), 0u);
  wm_display::FakeButton(driver, 1, 0);

  // Three wheel notches towards the user over a point of the picture zoom by (1 + 4/30)^3 about
  // that point. The picture's blue (30 or 220) never matches the background's, so its box is
  // where the pane differs from the background.
  const u8 *background = &reference.rgb[3 * ((size_t)(bar + 10) * reference.width + 10)];
  auto picture_box = [&](const app_test::RgbShot &now, i32 box[4]) {
    box[0] = box[1] = 1 << 30;
    box[2] = box[3] = -1;
    // Inside the window's border, between the bars.
    for (u32 y = bar; y + bar + toolbar < now.height; y += 1) {
      for (u32 x = 1; x < pane_x1 && x < now.width; x += 1) {
        const u8 *p = &now.rgb[3 * ((size_t)y * now.width + x)];
        if (abs(p[0] - background[0]) + abs(p[1] - background[1]) + abs(p[2] - background[2]) <= 8) continue;
        box[0] = std::min(box[0], (i32)x), box[1] = std::min(box[1], (i32)y);
        box[2] = std::max(box[2], (i32)x + 1), box[3] = std::max(box[3], (i32)y + 1);
      }
    }
  };
  i32 before[4], after[4] = {};
  picture_box(shot, before);
  EXPECT_EQ(before[2] - before[0], 64);
  EXPECT_EQ(before[3] - before[1], 48);
  f32 px = before[0] + 20.5f, py = before[1] + 10.5f;
  wm_display::FakeMotion(driver, wx + (i32)px, wy + (i32)py);
  // A frame adds up the notches it reads and zooms once by their sum: each notch waits until the
  // window shows the one before it.
  f32 z = 1;
  for (u32 i = 0; i < 3; i += 1) {
    wm_display::FakeButton(driver, 4, 1);
    wm_display::FakeButton(driver, 4, 0);
    z *= 1 + 4 / 30.f;
    end = OS_NowMicroseconds() + 60000000ull;
    for (;;) {
      shot = app_test::GrabWindow(driver, window);
      picture_box(shot, after);
      if (fabsf((f32)(after[2] - after[0]) - 64 * z) <= 2 || OS_NowMicroseconds() > end) break;
      usleep(20000);
    }
  }
  EXPECT_NEAR(after[2] - after[0], 64 * z, 1.5);
  EXPECT_NEAR(after[3] - after[1], 48 * z, 1.5);
  EXPECT_NEAR(after[0], px - (px - before[0]) * z, 1.5);
  EXPECT_NEAR(after[1], py - (py - before[1]) * z, 1.5);

  // A second start with a relative path hands it to the running instance and ends; the same
  // window then shows the photo in place of the picture.
  pid_t second = run.Start(root.Path(), runtime, caller, "pictures/photo.jpg");
  EXPECT_EQ(app_test::WaitExit(second, 60000), 0);
  // Where the flat colour lies in the viewport pane.
  auto is_photo = [](const u8 *p) { return abs(p[0] - 201) <= 3 && abs(p[1] - 60) <= 3 && abs(p[2] - 40) <= 3; };
  // The pane is 861.5 px of layout on whole pixels, between the bars from row 38 to row 761, its
  // canvas above the 39.2-px toolbar; the fit is 0.98 of the smaller ratio.
  f32 pane_w = 1200 * 0.72f - 2.5f, pane_y0 = 38, pane_h = 761 - 38 - 39.2f;
  f32 zoom = 0.98f * std::min(pane_w / 1920, pane_h / 1080);
  f32 want_w = 1920 * zoom, want_h = 1080 * zoom;
  // Rows arrive from the top while the decode runs (slowly on a loaded machine): wait until the
  // photo's whole box shows and two looks agree.
  i32 bx0 = 0, by0 = 0, bx1 = 0, by1 = 0, last[4] = {};
  end = OS_NowMicroseconds() + 60000000ull;
  for (;;) {
    last[0] = bx0, last[1] = by0, last[2] = bx1, last[3] = by1;
    shot = app_test::GrabWindow(driver, window);
    bx0 = by0 = 1 << 30;
    bx1 = by1 = -1;
    for (u32 y = bar; y + bar + toolbar < shot.height; y += 1) {
      for (u32 x = 0; x < pane_x1 && x < shot.width; x += 1) {
        if (!is_photo(&shot.rgb[3 * ((size_t)y * shot.width + x)])) continue;
        bx0 = std::min(bx0, (i32)x), by0 = std::min(by0, (i32)y);
        bx1 = std::max(bx1, (i32)x + 1), by1 = std::max(by1, (i32)y + 1);
      }
    }
    b32 same = last[0] == bx0 && last[1] == by0 && last[2] == bx1 && last[3] == by1;
    b32 whole = fabsf((f32)(bx1 - bx0) - want_w) <= 2 && fabsf((f32)(by1 - by0) - want_h) <= 2;
    if ((same && whole) || OS_NowMicroseconds() > end) break;
    usleep(200000);
  }
  EXPECT_EQ(app_test::WindowOfProcess(driver, pid), window);
  EXPECT_NEAR(bx1 - bx0, want_w, 2);
  EXPECT_NEAR(by1 - by0, want_h, 2);
  EXPECT_NEAR((bx0 + bx1) / 2.0, pane_w / 2, 1.5);
  EXPECT_NEAR((by0 + by1) / 2.0, pane_y0 + pane_h / 2, 1.5);
  // Inside, only the photo: nothing of the picture is left.
  size_t other = 0;
  for (i32 y = by0 + 1; y < by1 - 1; y += 1) {
    for (i32 x = bx0 + 1; x < bx1 - 1; x += 1) other += !is_photo(&shot.rgb[3 * ((size_t)y * shot.width + x)]);
  }
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(CloseAndWait(driver, pid, window), 0);
}

}  // namespace app_main_road_test
