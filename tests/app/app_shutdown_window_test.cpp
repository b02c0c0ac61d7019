// Shutdown right after stepping through a folder of images: the layers' shutdown as the program
// runs it, with a texture over decode rows that a step released still on the GPU's deferred list,
// and the program itself stepped with Ctrl+J and closed at once; and the program's window
// destroyed by another program. Each run ends in a process of its own, which the fault would
// crash.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/layers.h"
#include "tw_base/async.h"
#include "tw_base/entry.h"

namespace app_shutdown_window_test {

using app_open_support::FixturePath;
using app_open_support::ReadBytes;
using app_open_support::WriteBytes;

// The folder of the report: an APNG, a GIF, an animated WebP, two PNGs, a progressive JPEG and a
// CMYK JPEG, in that order by name. Returns the APNG's path.
std::string WriteSteppingFolder(const std::string &folder) {
  const std::string fixtures = ORLET_FIXTURES_DIR;
  const std::pair<const char *, std::string> files[] = {
      {"a_anim.png", FixturePath("apng_three.png")},      {"b_anim.gif", FixturePath("playing_160x96.gif")},
      {"c_anim.webp", fixtures + "/webp/anim_mux.webp"}, {"d_photo.png", FixturePath("photo.png")},
      {"e_big.png", FixturePath("big.png")},             {"f_progressive.jpg", FixturePath("progressive.jpg")},
      {"g_cmyk.jpg", fixtures + "/jpeg/cmyk.jpg"},
  };
  mkdir(folder.c_str(), 0755);
  for (const auto &[name, source] : files) WriteBytes(folder + "/" + name, ReadBytes(source));
  return folder + "/" + files[0].first;
}

// Text the crash path, an assertion or a sanitizer leaves on stderr.
const char *const kCrashTexts[] = {"crash report", "Assert",        "failed in", "AddressSanitizer",
                                   "runtime error", "Segmentation", "Aborted"};

void ExpectNoCrashText(const std::string &err) {
  for (const char *text : kCrashTexts) EXPECT_EQ(err.find(text), std::string::npos) << text << " in:\n" << err;
}

////////////////////////////////
// The layers' shutdown in a child process of this test program

// Textures the decode module made over its rows, and those of them it released.
std::set<GPU_Texture> over_rows, over_rows_released;
GPU_Texture AllocOverRows(u64 size, u8 *pixels, u64 byte_count, GPU_PixelsReleasedFn *released, void *context) {
  GPU_Texture texture = GPU_TextureAllocOverPixels(size, pixels, byte_count, released, context);
  if (texture) over_rows.insert(texture);
  return texture;
}
void ReleaseNoted(GPU_Texture texture) {
  if (over_rows.count(texture)) over_rows_released.insert(texture);
  GPU_TextureRelease(texture);
}

// The program's start and end around steps through the folder, with no frame drawn between the
// last step and the end, so that what a step released is still on the deferred list. Exit code
// 77: the adapter samples no rows in place, or nothing could be set up.
TEST(AppShutdownWindow, LayersShutdownChildBody) {
  const char *folder = getenv("ORLET_SHUTDOWN_CHILD_FOLDER");
  if (!folder) GTEST_SKIP() << "run by LayersShutdownLetsTheDeferredTexturesGoBeforeTheCache";
  wm_display::DisplayLock display_lock;
  Orlet_RegisterLayers();
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  Layers_InitOnce(&cmd_line);
  Async_Init(&cmd_line);
  App_Init(&cmd_line, 0);
  if (!app_state || !app_state->chrome->window) _exit(77);
  app_texture_ops.alloc_over = AllocOverRows;
  app_texture_ops.release = ReleaseNoted;
  App_OpenPath(Str8C(WriteSteppingFolder(folder).c_str()));
  app_open_support::RunOpen();
  // Steps until one released a texture over its rows and the one shown is not over rows: a
  // shown texture over rows is waited for by the document's own shutdown.
  for (u32 step = 0; step < 14 && (over_rows_released.empty() || app_state->document->image_texture_pixels); step += 1) {
    App_NavigateFolder(1);
    app_open_support::RunOpen();
  }
  if (over_rows.empty()) _exit(77);
  if (over_rows_released.empty() || app_state->document->image_texture_pixels) _exit(78);
  App_Shutdown(0);
  Layers_Shutdown();
  fprintf(stdout, "shutdown complete\n");
  fflush(stdout);
  _exit(0);
}

// Runs the child body of this test program with the environment entries and stdout and stderr
// into the file; its exit code, or -1.
int RunChildBody(const char *filter, const std::vector<std::pair<const char *, std::string>> &env,
                 const std::string &output) {
  pid_t child = fork();
  if (child == 0) {
    for (const auto &[name, value] : env) setenv(name, value.c_str(), 1);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::string filter_arg = std::string("--gtest_filter=") + filter;
    const char *argv[] = {"/proc/self/exe", filter_arg.c_str(), 0};
    execv(argv[0], (char **)argv);
    _exit(127);
  }
  return child > 0 ? app_test::WaitExit(child, 240000) : -1;
}

TEST(AppShutdownWindow, LayersShutdownLetsTheDeferredTexturesGoBeforeTheCache) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder temp;
  std::string output = temp.Join("output");
  mkdir(temp.Join("root").c_str(), 0700);
  int exit_code = RunChildBody("AppShutdownWindow.LayersShutdownChildBody",
                               {{"ORLET_SHUTDOWN_CHILD_FOLDER", temp.Join("pictures")},
                                {"TOLVAN_WORKBENCH_ROOT", temp.Join("root")}},
                               output);
  std::string text = TestReadFile(output);
  if (exit_code == 77) GTEST_SKIP() << "the adapter samples no host rows in place\n" << text;
  ASSERT_NE(exit_code, 78) << "no step left a released texture over rows with another shown\n" << text;
  EXPECT_EQ(exit_code, 0) << text;
  EXPECT_NE(text.find("shutdown complete"), std::string::npos) << text;
  ExpectNoCrashText(text);
}

////////////////////////////////
// The program stepped with Ctrl+J and closed at once

// Sealed reports named for the process, in either folder the crash path writes to: beside the
// program, or the user's data folder under the root.
u32 ReportsOfProcess(const std::string &root, pid_t pid) {
  std::string exe = ORLET_EXE;
  std::string folders[] = {exe.substr(0, exe.rfind('/')) + "/crashes", root + "/home/.local/share/Kettleworth/crashes"};
  std::string mark = "_" + std::to_string(pid) + "_";
  u32 count = 0;
  for (const std::string &folder : folders) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) continue;
    while (dirent *entry = readdir(dir)) count += std::string(entry->d_name).find(mark) != std::string::npos;
    closedir(dir);
  }
  return count;
}

// The report's run: the program opens the APNG of the folder, Ctrl+J comes 40 times 80 ms apart,
// and the desktop closes the window 1.9 s after the first. The program ends by its ordinary
// shutdown each time: exit code 0, no crash text, no sealed report.
TEST(AppShutdownWindow, SteppingThroughImagesThenClosingAtOnceEndsCleanly) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  // The window layer here only maps key symbols to the display's key codes.
  OS_WM_Init();
  u32 control = wm_display::KeycodeForKeysym(XKB_KEY_Control_L), key_j = wm_display::KeycodeForKeysym(XKB_KEY_j);
  u32 key_shift = wm_display::KeycodeForKeysym(XKB_KEY_Shift_L);
  OS_WM_Shutdown();
  ASSERT_NE(control, 0u);
  ASSERT_NE(key_j, 0u);
  ASSERT_NE(key_shift, 0u);
  const u32 runs = 3;
  for (u32 run = 0; run < runs; run += 1) {
    SCOPED_TRACE("run " + std::to_string(run));
    TestTempFolder root;
    std::string runtime = root.Join("runtime"), pictures = root.Join("pictures"), err = root.Join("stderr");
    mkdir(runtime.c_str(), 0700);
    std::string apng = WriteSteppingFolder(pictures);
    std::string cfg = root.Path() + "/local/orletapp/prefs/orletapp.cfg";
    pid_t pid = app_test::SpawnProgram(root.Path(), runtime, pictures, {"a_anim.png"}, nullptr, err.c_str());
    ASSERT_GT(pid, 0);
    // The window, then the APNG shown in it (recorded as the session's image once installed),
    // then the keyboard's focus on it.
    xcb_window_t window = XCB_NONE;
    u64 end = OS_NowMicroseconds() + 60000000ull;
    while (OS_NowMicroseconds() < end && (!window || app_test::SavedString(cfg, "session.image") != apng)) {
      if (!window) window = app_test::WindowOfProcess(driver, pid);
      usleep(20000);
    }
    if (window) {
      xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
      wm_display::Sync(driver);
      while (OS_NowMicroseconds() < end && app_test::InputFocus(driver) != window) usleep(10000);
    }
    if (!window || app_test::SavedString(cfg, "session.image") != apng || app_test::InputFocus(driver) != window) {
      if (window) app_test::SendClose(driver, window);
      app_test::WaitExit(pid, window ? 60000 : 0);
      FAIL() << "no window showing the APNG with the focus within 60 s\n" << TestReadFile(err);
    }

    // One step there and back, each awaited until the image it opens is shown: the keys reach
    // the program and step, whatever the load makes of the scenario's own steps below.
    for (u32 shift : {0u, 1u}) {
      std::string shown = shift ? apng : pictures + "/b_anim.gif";
      wm_display::FakeKey(driver, control, 1);
      if (shift) wm_display::FakeKey(driver, key_shift, 1);
      wm_display::FakeKey(driver, key_j, 1);
      wm_display::FakeKey(driver, key_j, 0);
      if (shift) wm_display::FakeKey(driver, key_shift, 0);
      wm_display::FakeKey(driver, control, 0);
      while (OS_NowMicroseconds() < end && app_test::SavedString(cfg, "session.image") != shown) usleep(20000);
      if (app_test::SavedString(cfg, "session.image") != shown) {
        app_test::SendClose(driver, window);
        app_test::WaitExit(pid, 60000);
        FAIL() << "Ctrl+J never showed " << shown;
      }
    }

    // The cadence of the report is the scenario itself: the close lands between two steps while
    // the images they opened are still decoding or just replaced.
    wm_display::FakeKey(driver, control, 1);
    u64 first = OS_NowMicroseconds();
    b32 closed = 0;
    for (u32 press = 0; press < 40; press += 1) {
      wm_display::FakeKey(driver, key_j, 1);
      wm_display::FakeKey(driver, key_j, 0);
      u64 next = first + (u64)(press + 1) * 80000;
      if (!closed && next >= first + 1900000) {
        while (OS_NowMicroseconds() < first + 1900000) usleep(1000);
        app_test::SendClose(driver, window);
        closed = 1;
      }
      while (OS_NowMicroseconds() < next) usleep(1000);
    }
    wm_display::FakeKey(driver, control, 0);
    int exit_code = app_test::WaitExit(pid, 120000);
    std::string text = TestReadFile(err);
    EXPECT_EQ(exit_code, 0) << text;
    ExpectNoCrashText(text);
    EXPECT_EQ(ReportsOfProcess(root.Path(), pid), 0u);
    if (HasFailure()) break;
  }
}

////////////////////////////////
// The program's window destroyed by another program

// The number under the key in a saved preferences file; -1 when the file or key is missing.
double SavedNumber(const std::string &cfg_path, const char *key) {
  Arena *arena = ArenaAllocDefault();
  Cfg saved = {arena, 0, 0, 0};
  double value = -1;
  if (Cfg_Parse(&saved, TestStr8(cfg_path)) && Cfg_NodeFromKey(&saved, Str8C(key))) value = Cfg_GetF64(&saved, Str8C(key), -1);
  ArenaRelease(arena);
  return value;
}

// The program shows a photo, and another client destroys its window (as `xdotool windowclose`
// does). The program ends as it does when the display is lost: a log line, exit code 0, no crash
// text, no sealed report.
TEST(AppShutdownWindow, AWindowAnotherProgramDestroysEndsTheProgramCleanly) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  const u32 runs = 3;
  for (u32 run = 0; run < runs; run += 1) {
    SCOPED_TRACE("run " + std::to_string(run));
    TestTempFolder root;
    std::string runtime = root.Join("runtime"), pictures = root.Join("pictures"), err = root.Join("stderr");
    mkdir(runtime.c_str(), 0700);
    mkdir(pictures.c_str(), 0700);
    std::string photo = pictures + "/photo.jpg";
    WriteBytes(photo, ReadBytes(FixturePath("baseline.jpg")));
    std::string cfg = root.Path() + "/local/orletapp/prefs/orletapp.cfg";
    pid_t pid = app_test::SpawnProgram(root.Path(), runtime, pictures, {"photo.jpg"}, nullptr, err.c_str());
    ASSERT_GT(pid, 0);
    // The window, then the photo shown in it (recorded as the session's image once installed).
    xcb_window_t window = XCB_NONE;
    u64 end = OS_NowMicroseconds() + 60000000ull;
    while (OS_NowMicroseconds() < end && (!window || app_test::SavedString(cfg, "session.image") != photo)) {
      if (!window) window = app_test::WindowOfProcess(driver, pid);
      usleep(20000);
    }
    if (!window || app_test::SavedString(cfg, "session.image") != photo) {
      if (window) app_test::SendClose(driver, window);
      app_test::WaitExit(pid, window ? 60000 : 0);
      FAIL() << "no window showing the photo within 60 s\n" << TestReadFile(err);
    }
    xcb_destroy_window(driver, window);
    wm_display::Sync(driver);
    int exit_code = app_test::WaitExit(pid, 60000);
    std::string text = TestReadFile(err);
    EXPECT_EQ(exit_code, 0) << text;
    EXPECT_NE(text.find("destroyed by another program"), std::string::npos) << text;
    ExpectNoCrashText(text);
    EXPECT_EQ(ReportsOfProcess(root.Path(), pid), 0u);
    // The shutdown's save keeps the window's last placement: a window that is gone has no size to
    // give, and the next start would open a window of none.
    EXPECT_GT(SavedNumber(cfg, "window.dim.x"), 100.0);
    EXPECT_GT(SavedNumber(cfg, "window.dim.y"), 100.0);
    if (HasFailure()) break;
  }
}

}  // namespace app_shutdown_window_test
