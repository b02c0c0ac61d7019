// The updater on a real display and as whole programs: the automatic check in the second frame,
// the versions dialog offering an update and downloading it against reference pictures, the
// test-keyed program updating itself end to end through its Help menu (XTEST), and the
// installation run's failure paths run as the program's "--apply" command word.
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "app_test_support.h"
#include "app_update_support.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/update/update_state.h"
#include "tests/app/app_reference_shot.h"
#include "tests/app/app_window_grab.h"
#include "tw_ui/ui_internal.h"

using app_test::AppUnderTest;
using namespace app_update_test;
using namespace wm_display;

namespace {

std::string StdStr(Str8 s) { return std::string((char *)s.str, s.size); }

// An installed folder P/orlet whose update.url names a local manifest; the manifest offers the
// release whose bundle sits beside it.
struct LocalRelease {
  TestTempFolder folder;
  std::string installed;  // P/orlet
  PublishedRelease release;
  explicit LocalRelease(size_t bundle_size = 0, const UpdFakeBuild &build = {}) {
    installed = folder.Join("P/orlet");
    MakeFolders(installed + "/local");
    std::string files = folder.Join("files");
    MakeFolders(files);
    if (bundle_size) {
      release = PublishSized(files, "b.cvlu", bundle_size, files + "/b.cvlu", {"--version", "0.1.7"});
    } else {
      release = PublishBuild(files, "b.cvlu", build, files + "/b.cvlu");
    }
    TestWriteFile(installed + "/local/update.url", release.manifest + "\n");
  }
  Str8 Root() const { return Str8Make((u8 *)installed.c_str(), installed.size()); }
};

// A loopback port whose connections wait in its queue until the test lets them go, then pass
// their bytes to and from the bundle server: a check through it cannot end before that.
struct HeldRelay {
  UpdListener listener;
  int server_port;
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit HeldRelay(int port) : server_port(port) {}
  ~HeldRelay() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::string Url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(listener.port) + path;
  }
  void Release() {
    thread = std::thread([this] {
      while (!stop) {
        struct pollfd ready = {listener.fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        int client = accept(listener.fd, 0, 0);
        if (client < 0) continue;
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons((u16)server_port);
        if (server >= 0 && connect(server, (sockaddr *)&addr, sizeof(addr)) == 0) Pass(client, server);
        if (server >= 0) close(server);
        close(client);
      }
    });
  }
  // Bytes both ways until either side closes.
  void Pass(int a, int b) {
    char buffer[16384];
    while (!stop) {
      struct pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(ends, 2, 50) < 0) return;
      for (int i = 0; i < 2; i += 1) {
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(ends[i].fd, buffer, sizeof(buffer));
        if (got <= 0) return;
        for (ssize_t sent = 0; sent < got;) {
          ssize_t n = write(i ? a : b, buffer + sent, (size_t)(got - sent));
          if (n <= 0) return;
          sent += n;
        }
      }
    }
  }
};

UI_Box *BoxWith(UI_Box *top, const char *id, b32 clickable = 0) {
  for (UI_Box *b = top; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, top)) {
    if (clickable && !(b->flags & UI_BoxFlag_MouseClickable)) continue;
    if (b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

void PointerAway(void) {
  xcb_connection_t *driver = DriverConnect();
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
}

// A left click at the client point: the pointer moves there, then the button goes down and up.
// The server sends the events in that order; a press carries its own position, so the program
// takes the click wherever its frames fall between them.
void ClickClient(xcb_connection_t *c, Vec2F32 origin, Vec2F32 client) {
  FakeMotion(c, (i32)(origin.x + client.x), (i32)(origin.y + client.y));
  FakeButton(c, 1, 1);
  FakeButton(c, 1, 0);
}

// Frames until the interface asks for none soon (its fades and openings done), at most 30 s,
// then one drawn frame to read.
void FramesUntilSettled(AppUnderTest &app) {
  AppRunLoop *loop = &app_lifecycle.run_loop;
  u64 limit = OS_NowMicroseconds() + 30000000ull;
  do {
    usleep(5000);
    app.Frame(false);
  } while ((loop->frame_requested || (loop->frame_due_us && loop->frame_due_us < OS_NowMicroseconds() + 1000000)) &&
           OS_NowMicroseconds() < limit);
  app.Frame();
}

void ExpectShotMatches(AppUnderTest &app, const char *name) {
  app_test::ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window), name, 2);
}

}  // namespace

TEST(AppUpdateWindow, TheAutomaticCheckRunsInTheSecondFrame) {
  DisplayLock display_lock;
  // The manifest from the bundle server through a relay that holds the check's connection until
  // the second frame is looked at: a check that ran fast could otherwise end within that frame.
  UpdServer server;
  ASSERT_NE(server.port, 0) << "the bundle server did not start";
  HeldRelay relay(server.port);
  ASSERT_NE(relay.listener.port, 0);
  PublishSized(server.root.Path(), "b.cvlu", 2000, server.Url("/files/b.cvlu"), {"--version", "0.1.7"});
  TestTempFolder folder;
  std::string installed = folder.Join("P/orlet");
  MakeFolders(installed + "/local");
  TestWriteFile(installed + "/local/update.url", relay.Url("/files/b.cvlu.upd1") + "\n");
  app_lifecycle.apply_folder = TestStr8(installed);
  {
    AppUnderTest app;
    if (!app.Started()) {
      app_lifecycle.apply_folder = Str8{};
      GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    }
    app.Frame();
    EXPECT_EQ(app_state->update->available_version_size, 0u);
    EXPECT_FALSE(App_UpdateBusy());
    // The second frame starts the check beside it; a later frame takes its answer.
    app.Frame();
    EXPECT_TRUE(App_UpdateBusy());
    relay.Release();
    app.FramesUntil([] { return !App_UpdateBusy(); });
    EXPECT_EQ(std::string((char *)app_state->update->available_version, app_state->update->available_version_size), "0.1.7");
    EXPECT_EQ(StdStr(app_state->document->status_message), "Update available: 0.1.7");
    EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Idle);
  }
  app_lifecycle.apply_folder = Str8{};
}

TEST(AppUpdateWindow, OfferAndDownloadMatchTheirReferences) {
  DisplayLock display_lock;
  LocalRelease local(900000);
  MakeFolders(local.folder.Join("user"));
  UserFolderScope user(local.folder.Join("user"));
  app_lifecycle.apply_folder = local.Root();
  {
    AppUnderTest app;
    if (!app.Started()) {
      app_lifecycle.apply_folder = Str8{};
      GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    }
    PointerAway();
    ASSERT_TRUE(app.FramesUntilMapped());
    // The automatic check of the second frame answered.
    app.FramesUntil([] { return app_state->update->available_version_size > 0 && !App_UpdateBusy(); });
    // As the Help menu opens it.
    UI_ModalOpenFrom(App_VersionsModalKey(), Rect2F32{});
    app_state->update->phase = AppUpdatePhase_CheckRequested;
    app_state->update->check_delay = 1;
    UI_State *ui = UI_StateGet();
    app.FramesUntil(
        [&] { return ui->modal.fade >= 0.999f && app_state->update->phase == AppUpdatePhase_UpdateAvailable; });
    ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);
    // The dialog at rest.
    FramesUntilSettled(app);
    ExpectShotMatches(app, "versions_dialog_offer.rgbz");

    // Each frame downloads the first piece of a fresh part: 512 KB of 879 KB, frame after frame.
    std::string part = user.Staging("0.1.7") + "/bundle.part";
    for (u32 i = 0; i < 12; i += 1) {
      unlink(part.c_str());
      app_state->update->phase = AppUpdatePhase_Downloading;
      app.Frame();
      while (App_UpdateBusy()) app.Frame();
      ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Downloading) << StdStr(App_UpdateMessage());
      ASSERT_EQ(app_state->update->downloaded, 524288u);
    }
    ExpectShotMatches(app, "versions_dialog_download.rgbz");
  }
  app_lifecycle.apply_folder = Str8{};
}

namespace {

// A click of the update replayed on the program: where it lands in a fresh 1200 x 800 window and
// what the box under it looks like once the program is ready for it, both learnt from the same
// interface in this process. The pixels are compared inside the box's edges, which blend with
// what lies beside them.
struct ClickTarget {
  Vec2F32 centre;
  u32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<u8> rgb;  // rows of the box's pixels
};

struct UpdateClicks {
  ClickTarget menu, help, version, update;
  bool ok = false;
};

// Frames until the condition holds, at most 30 s, for input sent through the server.
template <typename Condition>
bool FramesUntil(AppUnderTest &app, Condition condition) {
  for (u64 end = OS_NowMicroseconds() + 30000000ull; !condition(); app.Frame()) {
    if (OS_NowMicroseconds() > end) return false;
    usleep(5000);
  }
  return true;
}

bool Learn(AppUnderTest &app, UI_Box *box, ClickTarget *out) {
  if (UI_BoxIsNil(box)) return false;
  GPU_Pixels frame = GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window);
  if (!frame.rgba) return false;
  out->centre = Centre(box);
  out->x0 = (u32)Max(0.f, ceilf(box->rect.x0) + 1);
  out->y0 = (u32)Max(0.f, ceilf(box->rect.y0) + 1);
  out->x1 = (u32)Min((f32)frame.width, floorf(box->rect.x1) - 1);
  out->y1 = (u32)Min((f32)frame.height, floorf(box->rect.y1) - 1);
  if (out->x1 <= out->x0 || out->y1 <= out->y0) return false;
  out->rgb.clear();
  for (u32 y = out->y0; y < out->y1; y += 1) {
    for (u32 x = out->x0; x < out->x1; x += 1) {
      const u8 *p = frame.rgba + 4 * ((size_t)y * frame.width + x);
      out->rgb.insert(out->rgb.end(), p, p + 3);
    }
  }
  return true;
}

UpdateClicks LearnUpdateClicks(void) {
  UpdateClicks clicks;
  AppUnderTest app;
  if (!app.Started()) return clicks;
  xcb_connection_t *driver = DriverConnect();
  PointerAway();
  if (!app.FramesUntilMapped()) return clicks;
  // As the program is once its automatic check found 0.1.7: the Help level then offers the
  // update in place of the version.
  memcpy(app_state->update->available_version, "0.1.7", 5);
  app_state->update->available_version_size = 5;
  FramesUntilSettled(app);
  Rect2F32 window = OS_WindowRect(app_state->chrome->window);
  Vec2F32 origin = {window.x0, window.y0};
  if (!Learn(app, BoxWith(UI_StateGet()->root, "##oa_app_menu"), &clicks.menu)) return clicks;
  ClickClient(driver, origin, clicks.menu.centre);
  if (!FramesUntil(app, [] { return UI_CtxMenuIsOpen(App_FileMenuKey()); })) return clicks;
  FramesUntilSettled(app);
  if (!Learn(app, BoxWith(UI_StateGet()->ctx_menu_root, "###oa_file_help", 1), &clicks.help)) return clicks;
  ClickClient(driver, origin, clicks.help.centre);
  UI_Key level = UI_KeyFromString(0, Str8Lit("###oa_file_help_menu"));
  if (!FramesUntil(app, [&] { return UI_CtxMenuIsOpen(level); })) return clicks;
  FramesUntilSettled(app);
  if (!Learn(app, BoxWith(UI_StateGet()->ctx_menu_root, "###oa_help_version", 1), &clicks.version)) return clicks;
  // The dialog as the program shows it once its check found 0.1.7, the pointer where the click
  // on Version left it (its motion read by the next frame).
  FakeMotion(driver, (i32)(origin.x + clicks.version.centre.x), (i32)(origin.y + clicks.version.centre.y));
  InputDelivered(driver);
  UI_CtxMenuClose();
  UI_ModalOpenFrom(App_VersionsModalKey(), Rect2F32{});
  *app_state->update = AppUpdateState{};
  app_state->update->phase = AppUpdatePhase_UpdateAvailable;
  memcpy(app_state->update->version, "0.1.7", 5);
  app_state->update->version_size = 5;
  if (!FramesUntil(app, [] { return UI_StateGet()->modal.fade >= 0.999f; })) return clicks;
  FramesUntilSettled(app);
  bool learnt = Learn(app, BoxWith(UI_StateGet()->root, "###oa_versions_update", 1), &clicks.update);
  *app_state->update = AppUpdateState{};
  clicks.ok = learnt;
  return clicks;
}

// Looks at the window until the target's box shows as learnt (no channel off by more than 2),
// at most 60 s; the pixels that differ at the last look.
size_t AwaitTarget(xcb_connection_t *c, xcb_window_t window, const ClickTarget &target) {
  size_t differing = 0;
  for (u64 end = OS_NowMicroseconds() + 60000000ull;; usleep(50000)) {
    app_test::RgbShot shot = app_test::GrabWindow(c, window);
    differing = (size_t)(target.x1 - target.x0) * (target.y1 - target.y0);
    if (shot.width >= target.x1 && shot.height >= target.y1) {
      differing = 0;
      const u8 *want = target.rgb.data();
      for (u32 y = target.y0; y < target.y1; y += 1) {
        for (u32 x = target.x0; x < target.x1; x += 1, want += 3) {
          const u8 *got = &shot.rgb[3 * ((size_t)y * shot.width + x)];
          differing += abs(got[0] - want[0]) > 2 || abs(got[1] - want[1]) > 2 || abs(got[2] - want[2]) > 2;
        }
      }
    }
    if (differing == 0 || OS_NowMicroseconds() > end) return differing;
  }
}

// The test-keyed program from the folder with the given arguments, its data root, runtime and
// per-user folders under `home`.
pid_t SpawnKeyed(const std::string &home, const std::string &exe, const std::string &cwd,
                 const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TOLVAN_WORKBENCH_ROOT", (home + "/data").c_str(), 1);
    std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    unsetenv("DESKTOP_STARTUP_ID");
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> argv;
    argv.push_back((char *)exe.c_str());
    for (const std::string &arg : args) argv.push_back((char *)arg.c_str());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool CopyExecutable(const std::string &from, const std::string &to) {
  std::string bytes = TestReadFile(from);
  return !bytes.empty() && TestWriteFile(to, bytes) && chmod(to.c_str(), 0755) == 0;
}

// Ends the program if the test stops before it did, so that no window is left on the display.
struct ChildEnds {
  pid_t pid;
  ~ChildEnds() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the file holds something, at most timeout_ms.
std::string AwaitFile(const std::string &path, u64 timeout_ms) {
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  std::string text;
  while ((text = TestReadFile(path)).empty() && OS_NowMicroseconds() < end) usleep(50000);
  return text;
}

}  // namespace

TEST(AppUpdateWindow, TheProgramUpdatesItselfFromItsHelpMenu) {
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  DisplayLock display_lock;
  UpdateClicks clicks = LearnUpdateClicks();
  ASSERT_TRUE(clicks.ok) << "the clicks could not be learnt in this process";

  UpdFakeBuild next;
  next.version = "0.1.7";
  LocalRelease local(0, next);
  std::string home = local.folder.Join("home");
  MakeFolders(home + "/data");
  std::string exe = local.installed + "/orlet";
  ASSERT_TRUE(CopyExecutable(ORLET_TEST_KEYED_EXE, exe));
  std::string url = TestReadFile(local.installed + "/local/update.url");
  // A damaged bundle of the offered size left from an earlier run is fetched again, not kept.
  std::string staging = home + "/xdg/Kettleworth/.update_staging/orlet/0.1.7";
  MakeFolders(staging);
  std::string damaged = local.release.bundle_bytes;
  damaged[damaged.size() / 2] ^= 0x5A;
  ASSERT_TRUE(TestWriteFile(staging + "/bundle.cvlu", damaged));
  pid_t child = SpawnKeyed(home, exe, local.installed, {"--clean"});
  ChildEnds child_ends{child};
  xcb_window_t window = XCB_NONE;
  for (u64 end = OS_NowMicroseconds() + 60000000ull; !window && OS_NowMicroseconds() < end;) {
    usleep(50000);
    window = app_test::WindowOfProcess(driver, child);
  }
  ASSERT_NE(window, (xcb_window_t)XCB_NONE);
  PointerAway();
  // Each click waits until the program shows the box it lands on as it was learnt: the window
  // drawn, the menu open, its Help level open, then the dialog offering 0.1.7 once the check
  // found it.
  ASSERT_EQ(AwaitTarget(driver, window, clicks.menu), 0u) << "the menu button is drawn";
  xcb_window_t screen_root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  xcb_translate_coordinates_reply_t *at =
      xcb_translate_coordinates_reply(driver, xcb_translate_coordinates(driver, window, screen_root, 0, 0), 0);
  ASSERT_NE(at, nullptr);
  Vec2F32 origin = {(f32)at->dst_x, (f32)at->dst_y};
  free(at);
  ClickClient(driver, origin, clicks.menu.centre);
  ASSERT_EQ(AwaitTarget(driver, window, clicks.help), 0u) << "the menu shows Help";
  ClickClient(driver, origin, clicks.help.centre);
  ASSERT_EQ(AwaitTarget(driver, window, clicks.version), 0u) << "the Help level shows Version";
  ClickClient(driver, origin, clicks.version.centre);
  ASSERT_EQ(AwaitTarget(driver, window, clicks.update), 0u) << "the dialog offers the update";
  ClickClient(driver, origin, clicks.update.centre);
  PointerAway();
  EXPECT_EQ(app_test::WaitExit(child, 60000), 0) << "the hand-over ends the program with 0";

  std::string parent = local.folder.Join("P");
  EXPECT_EQ(AwaitFile(parent + "/apply-result.txt", 60000), "ok\n");
  EXPECT_EQ(UpdRunVersion(exe), "0.1.7");
  EXPECT_EQ(TestReadFile(local.installed + "/local/update.url"), url) << "the installed build's local/ is carried over";
  EXPECT_EQ(UpdRunVersion(parent + "/orlet.old/orlet"), "0.1.6") << "the old build is kept aside";
  EXPECT_EQ(AwaitFile(local.installed + "/relaunched.marker", 10000), "started\n") << "the new build is started";
}

// The program itself, closed while its automatic check waits on a server that takes the
// connection and never answers (the check's limit is 4 s): the process ends at once.
TEST(AppUpdateWindow, ClosingDuringTheAutomaticCheckEndsTheProgram) {
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  DisplayLock display_lock;
  UpdListener silent;
  ASSERT_NE(silent.port, 0);
  TestTempFolder t;
  std::string installed = t.Join("P/orlet"), home = t.Join("home");
  MakeFolders(installed + "/local");
  MakeFolders(home + "/data");
  ASSERT_TRUE(CopyExecutable(ORLET_EXE, installed + "/orlet"));
  TestWriteFile(installed + "/local/update.url", "https://127.0.0.1:" + std::to_string(silent.port) + "/m.upd1\n");
  pid_t child = SpawnKeyed(home, installed + "/orlet", installed, {"--clean"});
  xcb_window_t window = XCB_NONE;
  for (u64 end = OS_NowMicroseconds() + 60000000ull; !window && OS_NowMicroseconds() < end;) {
    usleep(50000);
    window = app_test::WindowOfProcess(driver, child);
  }
  ASSERT_NE(window, (xcb_window_t)XCB_NONE);
  // The check's connection waits in the listener's queue, never taken.
  struct pollfd pending = {silent.fd, POLLIN, 0};
  ASSERT_EQ(poll(&pending, 1, 30000), 1) << "the automatic check did not connect";
  // Closed as soon as the check connected: a program that waited for the check would end only at
  // its 4 s limit; one that ends at once ends well within 3 s, its shut-down on a loaded 2-core
  // machine under the sanitizers included (up to 1.3 s seen).
  u64 closed = OS_NowMicroseconds();
  app_test::SendClose(driver, window);
  EXPECT_EQ(app_test::WaitExit(child, 10000), 0);
  EXPECT_LT(OS_NowMicroseconds() - closed, 3000000u);
}

namespace {

struct ApplyRun {
  int exit_code = -1;
  std::string result;  // the result file beside the installed folder
};

}  // namespace

TEST(AppUpdateApply, FailurePaths) {
  UPD_REQUIRE_KEYS();
  enum Kind { Installs, OtherKey, LockHeld, TrailingSlash, OtherName, NoManifest, ProbeFails };
  struct {
    const char *label;
    Kind kind;
    int exit_code;
    const char *word;
    const char *installed_version;  // what P/orlet/orlet answers afterwards
    bool restarted;                 // the installed build was started again (its marker)
  } cases[] = {
      {"a signed bundle installs", Installs, 0, "ok\n", "0.1.7", true},
      {"another key", OtherKey, 0, "verify\n", "0.1.6", true},
      {"the old build holds running.lock for 1 s", LockHeld, 0, "ok\n", "0.1.7", true},
      {"a root ending in '/'", TrailingSlash, 1, "dir\n", "0.1.6", false},
      {"a folder named otherwise", OtherName, 1, "dir\n", "0.1.6", false},
      {"the manifest cannot be read", NoManifest, 1, "manifest\n", "0.1.6", false},
      {"the new build fails its probe", ProbeFails, 0, "probe\n", "0.1.6", true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    TestTempFolder t;
    std::string parent = t.Join("P"), files = t.Join("files"), home = t.Join("home");
    MakeFolders(files);
    MakeFolders(home + "/data");
    std::string name = c.kind == OtherName ? "other" : "orlet";
    std::string installed = parent + "/" + name;
    MakeFolders(parent);
    ASSERT_TRUE(UpdWriteBuild(installed, UpdFakeBuild{}));
    MakeFolders(installed + "/local");
    UpdFakeBuild next;
    next.version = "0.1.7";
    next.failing = c.kind == ProbeFails;
    PublishedRelease release = PublishBuild(files, "b.cvlu", next, files + "/b.cvlu",
                                            c.kind == OtherKey ? UpdKeys::Get().SecretPath(1) : TestKey());
    TestWriteFile(installed + "/local/update.url",
                  (c.kind == NoManifest ? files + "/absent.upd1" : release.manifest) + "\n");
    // The download finished in the running program: the bundle is staged.
    std::string staging = home + "/xdg/Kettleworth/.update_staging/orlet/0.1.7";
    MakeFolders(staging);
    TestWriteFile(staging + "/bundle.cvlu", release.bundle_bytes);
    // The host copy of the program runs the installation.
    std::string host = home + "/host";
    MakeFolders(host);
    ASSERT_TRUE(CopyExecutable(ORLET_TEST_KEYED_EXE, host + "/orlet"));
    int lock_fd = -1;
    if (c.kind == LockHeld) {
      lock_fd = open((installed + "/local/running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(flock(lock_fd, LOCK_SH), 0);
    }
    std::string root = c.kind == TrailingSlash ? installed + "/" : installed;
    u64 started = OS_NowMicroseconds();
    pid_t child = SpawnKeyed(home, host + "/orlet", host, {"--apply", root});
    u64 released = 0;
    if (lock_fd >= 0) {
      usleep(1000000);
      released = OS_NowMicroseconds();
      close(lock_fd);
    }
    ApplyRun run;
    run.exit_code = app_test::WaitExit(child, 120000);
    u64 ended = OS_NowMicroseconds();
    std::string result_folder = c.kind == TrailingSlash ? installed : parent;
    run.result = TestReadFile(result_folder + "/apply-result.txt");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.result, c.word);
    EXPECT_EQ(UpdRunVersion(installed + "/orlet"), c.installed_version);
    EXPECT_EQ(AwaitFile(installed + "/relaunched.marker", c.restarted ? 10000 : 0).empty(), !c.restarted);
    if (c.kind == LockHeld) {
      EXPECT_GE(ended, released) << "the run waited for the old build " << ended - started;
    }
  }
}
