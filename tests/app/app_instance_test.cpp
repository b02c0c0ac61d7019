// Single instance on a real display: later starts hand their path to the running instance and
// end without a window; what does not come from the user's own complete message changes
// nothing; a lock without a listener lets a start run on its own after the wait.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "app_test_support.h"

using app_test::AppUnderTest;

namespace {

// Connects to the running instance's socket and writes the bytes; false when it cannot connect.
bool SendRaw(const std::string &socket_path, const std::string &bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  bool ok = connect(fd, (struct sockaddr *)&address, sizeof(address)) == 0;
  if (ok) ok = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
  close(fd);
  return ok;
}

std::string Header(u32 version, u32 length) {
  std::string bytes(8, '\0');
  memcpy(&bytes[0], &version, 4);
  memcpy(&bytes[4], &length, 4);
  return bytes;
}

std::string Message(const std::string &path) { return Header(1, (u32)path.size()) + path; }

}  // namespace

TEST(AppInstance, FolderIsPrivateAndMessageLayout) {
  TestTempFolder root;
  std::string runtime = root.Join("rt");
  mkdir(runtime.c_str(), 0755);
  // A folder left with a wider mode is narrowed to the user's own.
  mkdir((runtime + "/orlet").c_str(), 0755);
  std::string old_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Arena *arena = ArenaAllocDefault();
  Str8 folder = App_InstanceFolder(arena);
  EXPECT_EQ(std::string((char *)folder.str, folder.size), runtime + "/orlet");
  struct stat info;
  ASSERT_EQ(stat((runtime + "/orlet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Without a runtime folder: ~/.cache/orlet.
  unsetenv("XDG_RUNTIME_DIR");
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", root.Path().c_str(), 1);
  folder = App_InstanceFolder(arena);
  EXPECT_EQ(std::string((char *)folder.str, folder.size), root.Path() + "/.cache/orlet");
  ASSERT_EQ(stat((root.Path() + "/.cache/orlet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  setenv("HOME", old_home.c_str(), 1);
  if (!old_runtime.empty()) setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);

  // {version 1, payload length, path, 0, launch id}; the launch id is optional.
  Str8 message = App_InstanceMessage(arena, Str8Lit("/a/b.png"), Str8Lit("id_TIME5"));
  EXPECT_EQ(std::string((char *)message.str, message.size), Header(1, 17) + std::string("/a/b.png\0id_TIME5", 17));
  message = App_InstanceMessage(arena, Str8{}, Str8{});
  EXPECT_EQ(std::string((char *)message.str, message.size), Header(1, 0));
  ArenaRelease(arena);
}

TEST(AppInstance, SecondStartHandsItsPathToTheRunningInstance) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_EQ(app.Role(), (u32)AppInstanceRole_Running);
  ASSERT_TRUE(app.FramesUntilMapped());
  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_window_t window = (xcb_window_t)app_state->window->native_window;
  struct stat info;
  ASSERT_EQ(stat((app.InstanceFolder() + "/instance.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  // A relative path from another working folder arrives absolute, within one frame, and the
  // window comes to the front. The later start ends with 0 before any frame of the first ran.
  std::string pictures = app.Root().Join("pictures");
  mkdir(pictures.c_str(), 0755);
  app_test::FocusRoot(driver);
  pid_t child = app_test::SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {"cat.png"},
                                       "orlet-test_TIME0");
  EXPECT_EQ(app_test::WaitExit(child, 60000), 0);
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
  app.Frame();
  AppOpenRecord *record = App_OpenRecordGet();
  ASSERT_EQ(record->open_count, 1u);
  EXPECT_EQ(std::string((char *)record->paths[0].str, record->paths[0].size), pictures + "/cat.png");
  wm_display::Sync(driver);
  EXPECT_EQ(app_test::InputFocus(driver), window);

  // Without arguments the start only raises the window.
  app_test::FocusRoot(driver);
  child = app_test::SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {});
  EXPECT_EQ(app_test::WaitExit(child, 60000), 0);
  app.Frame();
  EXPECT_EQ(App_OpenRecordGet()->open_count, 1u);
  wm_display::Sync(driver);
  EXPECT_EQ(app_test::InputFocus(driver), window);

  // A message arriving while the frame waits for input wakes it: no wake request is set.
  app_test::FocusRoot(driver);
  ASSERT_TRUE(SendRaw(app.InstanceFolder() + "/instance.sock", Message("/pictures/woken.png")));
  for (u32 i = 0; i < 3 && App_OpenRecordGet()->open_count < 2; i += 1) {
    app_lifecycle.run_loop.frame_requested = 0;
    app.Frame(false);
  }
  EXPECT_EQ(App_OpenRecordGet()->open_count, 2u);
}

TEST(AppInstance, ForeignOversizedTruncatedOrRelativeMessagesChangeNothing) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  std::string socket_path = app.InstanceFolder() + "/instance.sock";

  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string long_path = "/" + std::string(APP_INSTANCE_PAYLOAD_MAX + 10, 'a');
  const Case cases[] = {
      {"oversized", Message(long_path)},
      {"length past the end", Header(1, 40) + "/pictures/short.png"},
      {"header cut short", std::string("\x01\x00\x00", 3)},
      {"other version", Header(2, 8) + "/x/y.png"},
      {"relative path", Message("pictures/cat.png")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    app_test::FocusRoot(driver);
    ASSERT_TRUE(SendRaw(socket_path, c.bytes));
    app.Frame();
    app.Frame();
    EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
    wm_display::Sync(driver);
    EXPECT_EQ(app_test::InputFocus(driver), root);
  }

  // Another user's process: the folder is opened up for the test so that it can connect at
  // all; the peer's uid still turns it away.
  if (geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  struct passwd *nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  chmod(app.Root().Path().c_str(), 0711);
  chmod(app.Root().Join("runtime").c_str(), 0711);
  chmod(app.InstanceFolder().c_str(), 0711);
  chmod(socket_path.c_str(), 0777);
  app_test::FocusRoot(driver);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    _exit(SendRaw(socket_path, Message("/pictures/foreign.png")) ? 0 : 3);
  }
  EXPECT_EQ(app_test::WaitExit(child, 10000), 0);
  app.Frame();
  app.Frame();
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
  wm_display::Sync(driver);
  EXPECT_EQ(app_test::InputFocus(driver), root);
  chmod(app.InstanceFolder().c_str(), 0700);
}

TEST(AppInstance, LockWithoutListenerRunsAloneAfterTheWaitAndClosesWithZero) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root;
  std::string runtime = root.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  mkdir((runtime + "/orlet").c_str(), 0700);
  // Held by this process, which never listens: a start that hangs or a dead listener.
  int lock = open((runtime + "/orlet/instance.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  u64 start = OS_NowMicroseconds();
  pid_t child = app_test::SpawnProgram(root.Path(), runtime, root.Path(), {"--clean"});
  xcb_window_t window = XCB_NONE;
  while (!window && OS_NowMicroseconds() - start < 60000000ull) {
    usleep(50000);
    window = app_test::WindowOfProcess(driver, child);
  }
  u64 elapsed_us = OS_NowMicroseconds() - start;
  ASSERT_NE(window, (xcb_window_t)XCB_NONE);
  EXPECT_GE(elapsed_us, APP_INSTANCE_CONNECT_WAIT_US);
  // It runs without the socket: nothing would answer there.
  struct stat info;
  EXPECT_NE(stat((runtime + "/orlet/instance.sock").c_str(), &info), 0);

  // The desktop's close request ends it normally.
  app_test::SendClose(driver, window);
  EXPECT_EQ(app_test::WaitExit(child, 30000), 0);
  close(lock);
}
