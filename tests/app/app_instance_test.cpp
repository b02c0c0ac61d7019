// Single instance on a real display: later starts hand their path to the running instance and
// end without a window once it answers; what does not come from the user's own complete message
// changes nothing; stalled connections are dropped while the window idles; a lock without a
// listener, or a listener that does not answer, lets a start run on its own.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_test_support.h"
#include "apps/orlet/chrome/window_state.h"

using app_test::AppUnderTest;

namespace {

struct sockaddr_un SocketAddress(const std::string &socket_path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Connected to the running instance's socket with the bytes written; -1 when it cannot connect.
int ConnectAndSend(const std::string &socket_path, const std::string &bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address = SocketAddress(socket_path);
  bool ok = connect(fd, (struct sockaddr *)&address, sizeof(address)) == 0;
  if (ok) ok = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects to the running instance's socket and writes the bytes; false when it cannot connect.
bool SendRaw(const std::string &socket_path, const std::string &bytes) {
  int fd = ConnectAndSend(socket_path, bytes);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The peer has closed the connection (whatever it sent before).
bool PeerClosed(int fd) {
  struct pollfd watch = {fd, POLLIN, 0};
  if (poll(&watch, 1, 0) != 1) return false;
  char byte = 0;
  ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  if (got > 0) got = recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (watch.revents & (POLLHUP | POLLERR)) != 0;
}

// The peer has closed the connection and sent nothing on it.
bool ClosedWithoutAnswer(int fd) {
  struct pollfd watch = {fd, POLLIN, 0};
  if (poll(&watch, 1, 0) != 1) return false;
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Runs the running instance's frames until the later start ends, which waits for a frame to
// take its message; its exit code, -1 when it did not end (it is then killed).
int FramesUntilExit(AppUnderTest &app, pid_t child) {
  u64 end = OS_NowMicroseconds() + 60000000ull;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (OS_NowMicroseconds() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    app.Frame();
    usleep(10000);
  }
}

// Kills and reaps a later start the test has not waited for, so that a failing check does not
// leave it running.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Shuts the connections down once the time is up unless disarmed first, so that a wait nothing
// else would end fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog(std::vector<int> fds, std::chrono::seconds limit)
      : thread_([this, fds, limit] {
          std::unique_lock<std::mutex> hold(mutex_);
          if (changed_.wait_for(hold, limit, [this] { return disarmed_; })) return;
          fired_ = true;
          for (int fd : fds) shutdown(fd, SHUT_RDWR);
        }) {}
  ~Watchdog() { Disarm(); }
  void Disarm() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool Fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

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

  // Without a runtime folder or a cache folder: ~/.cache/orlet.
  unsetenv("XDG_RUNTIME_DIR");
  std::string old_cache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
  unsetenv("XDG_CACHE_HOME");
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", root.Path().c_str(), 1);
  folder = App_InstanceFolder(arena);
  EXPECT_EQ(std::string((char *)folder.str, folder.size), root.Path() + "/.cache/orlet");
  EXPECT_EQ(stat((root.Path() + "/.cache/orlet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  setenv("HOME", old_home.c_str(), 1);
  if (!old_cache.empty()) setenv("XDG_CACHE_HOME", old_cache.c_str(), 1);
  if (!old_runtime.empty()) setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);

  // {version 1, payload length, path, 0, launch id}; the launch id is optional.
  Str8 message = App_InstanceMessage(arena, Str8Lit("/a/b.png"), Str8Lit("id_TIME5"));
  EXPECT_EQ(std::string((char *)message.str, message.size), Header(1, 17) + std::string("/a/b.png\0id_TIME5", 17));
  message = App_InstanceMessage(arena, Str8{}, Str8{});
  EXPECT_EQ(std::string((char *)message.str, message.size), Header(1, 0));
  ArenaRelease(arena);
}

// Without a runtime folder the instance folder follows XDG_CACHE_HOME, then HOME; only absolute
// values count. "@" stands for the case's own folder; a null value is unset.
TEST(AppInstance, FolderFollowsTheXdgFolders) {
  struct Case {
    const char *label;
    const char *runtime;
    const char *cache;
    const char *home;
    const char *expect;  // the folder, "" when there is none
  } cases[] = {
      {"runtime folder first", "@/rt", "@/xc", "@/home", "@/rt/orlet"},
      {"cache folder without a runtime folder", nullptr, "@/xc", "@/home", "@/xc/orlet"},
      {"cache folder without a home", nullptr, "@/xc", nullptr, "@/xc/orlet"},
      {"relative runtime folder ignored", "rt", "@/xc", "@/home", "@/xc/orlet"},
      {"relative cache folder ignored", nullptr, "xc", "@/home", "@/home/.cache/orlet"},
      {"empty cache folder ignored", nullptr, "", "@/home", "@/home/.cache/orlet"},
      {"home alone", nullptr, nullptr, "@/home", "@/home/.cache/orlet"},
      {"nothing absolute", nullptr, "xc", "home", ""},
  };
  // The process's own values come back however the cases end.
  struct SavedEnvironment {
    const char *names[3] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::string values[3];
    bool set[3] = {};
    SavedEnvironment() {
      for (int i = 0; i < 3; i += 1) {
        set[i] = getenv(names[i]) != nullptr;
        if (set[i]) values[i] = getenv(names[i]);
      }
    }
    ~SavedEnvironment() {
      for (int i = 0; i < 3; i += 1) Put(names[i], set[i] ? values[i].c_str() : nullptr);
    }
    static void Put(const char *name, const char *value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  } saved;
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestTempFolder root;
    auto place = [&](const char *value) { return value[0] == '@' ? root.Path() + (value + 1) : std::string(value); };
    mkdir(root.Join("rt").c_str(), 0700);
    mkdir(root.Join("home").c_str(), 0700);
    const char *values[] = {c.runtime, c.cache, c.home};
    for (int i = 0; i < 3; i += 1) {
      SavedEnvironment::Put(saved.names[i], values[i] ? place(values[i]).c_str() : nullptr);
    }
    std::string folder = TestStdString(App_InstanceFolder(arena));
    std::string expect = c.expect[0] ? place(c.expect) : "";
    EXPECT_EQ(folder, expect);
    if (expect.empty()) continue;
    // The folder, and a cache folder it had to make, are the user's alone.
    for (const std::string &made : {expect, expect.substr(0, expect.rfind('/'))}) {
      struct stat info;
      EXPECT_TRUE(stat(made.c_str(), &info) == 0 && (info.st_mode & 0777) == 0700) << made;
    }
  }
  ArenaRelease(arena);
}

TEST(AppInstance, SecondStartHandsItsPathToTheRunningInstance) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_EQ(app.Role(), (u32)AppInstanceRole_Running);
  ASSERT_TRUE(app.FramesUntilMapped());
  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_window_t window = (xcb_window_t)app_state->chrome->window->native_window;
  struct stat info;
  ASSERT_EQ(stat((app.InstanceFolder() + "/instance.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  // A relative path from another working folder arrives absolute and the window comes to the
  // front. The later start ends with 0 once a frame of the first has taken the path.
  std::string pictures = app.Root().Join("pictures");
  mkdir(pictures.c_str(), 0755);
  app_test::FocusRoot(driver);
  pid_t child = app_test::SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {"cat.png"},
                                       "orlet-test_TIME0");
  EXPECT_EQ(FramesUntilExit(app, child), 0);
  AppOpenRecord *record = App_OpenRecordGet();
  ASSERT_EQ(record->open_count, 1u);
  EXPECT_EQ(std::string((char *)record->paths[0].str, record->paths[0].size), pictures + "/cat.png");
  // The frames go on until the application's own requests have moved the focus.
  auto focused = [&] {
    wm_display::InputDelivered(driver);
    return app_test::InputFocus(driver) == window;
  };
  app.FramesUntil(focused);
  EXPECT_EQ(app_test::InputFocus(driver), window);

  // Without arguments the start only raises the window.
  app_test::FocusRoot(driver);
  child = app_test::SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {});
  EXPECT_EQ(FramesUntilExit(app, child), 0);
  EXPECT_EQ(App_OpenRecordGet()->open_count, 1u);
  app.FramesUntil(focused);
  EXPECT_EQ(app_test::InputFocus(driver), window);

  // A message arriving while the frame waits for input wakes it: no wake request is set.
  app_test::FocusRoot(driver);
  ASSERT_TRUE(SendRaw(app.InstanceFolder() + "/instance.sock", Message("/pictures/woken.png")));
  // Each frame waits until something wakes it; the time limit only ends a hang.
  u64 end = OS_NowMicroseconds() + 30000000;
  while (App_OpenRecordGet()->open_count < 2 && OS_NowMicroseconds() < end) {
    app_lifecycle.run_loop.frame_requested = 0;
    app.Frame(false);
  }
  EXPECT_EQ(App_OpenRecordGet()->open_count, 2u);
}

// A later start naming a file that is not there still ends with 0 once the running instance has
// taken the path, and the running instance's status bar says why nothing opened, as its own
// opens do.
TEST(AppInstance, AMissingFileHandedToTheRunningInstanceSaysWhy) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  std::string pictures = app.Root().Join("pictures");
  mkdir(pictures.c_str(), 0755);
  pid_t child = app_test::SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {"missing.jpg"});
  EXPECT_EQ(FramesUntilExit(app, child), 0);
  ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
  const std::string want = "Failed to load image from path: " + pictures + "/missing.jpg \xE2\x80\x94 no such file";
  auto message = [] {
    Str8 text = app_state->document->status_message;
    return std::string((const char *)text.str, text.size);
  };
  app.FramesUntil([&] { return !app_state->document->open_pending && message() == want; });
  EXPECT_FALSE(app_state->document->open_pending);
  EXPECT_EQ(message(), want);
}

TEST(AppInstance, StalledConnectionsHoldingEverySlotAreDroppedWhileIdleAndALaterStartStillArrives) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  xcb_connection_t *driver = wm_display::DriverConnect();
  std::string socket_path = app.InstanceFolder() + "/instance.sock";

  // Four connections that send part of a header and then nothing take every slot.
  std::vector<int> stalled;
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    int fd = ConnectAndSend(socket_path, std::string("\x01\x00", 2));
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
  }
  app.Frame();

  // A later start comes while they are held; from here on the window only idles, so nothing
  // but the instance's own timer or the later start can end a frame's wait.
  std::string pictures = app.Root().Join("pictures");
  mkdir(pictures.c_str(), 0755);
  pid_t child = app_test::SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {"late.png"});
  ChildGuard guard = {child};
  Watchdog watchdog(stalled, std::chrono::seconds(30));
  int exit_code = -2;
  xcb_window_t child_window = XCB_NONE;
  for (u32 frame = 0; frame < 1000 && App_OpenRecordGet()->open_count == 0 && child_window == XCB_NONE; frame += 1) {
    app_lifecycle.run_loop.frame_requested = 0;
    app.Frame(false);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      guard.pid = -1;
      break;
    }
    child_window = app_test::WindowOfProcess(driver, child);
  }
  watchdog.Disarm();
  EXPECT_FALSE(watchdog.Fired()) << "the idle window held the stalled connections";
  // Delivered once the stalled connections were dropped, and the later start ended with 0
  // without a window of its own.
  ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
  AppOpenRecord *record = App_OpenRecordGet();
  EXPECT_EQ(std::string((char *)record->paths[0].str, record->paths[0].size), pictures + "/late.png");
  EXPECT_EQ(child_window, (xcb_window_t)XCB_NONE);
  if (exit_code == -2) exit_code = app_test::WaitExit(child, 60000);
  guard.pid = -1;
  EXPECT_EQ(exit_code, 0);
  for (int fd : stalled) {
    EXPECT_TRUE(ClosedWithoutAnswer(fd));
    close(fd);
  }
}

// A later start whose message the lock's holder does not answer opens its own window with the
// path instead of ending with 0, and does not send the message twice.
TEST(AppInstance, ALaterStartNobodyAnswersRunsOnItsOwn) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";

  struct Case {
    const char *name;
    bool accept;  // otherwise the connection stays in the listen queue: a hung instance
    bool answer;
    bool own_window;
  };
  const Case cases[] = {
      {"never accepted", false, false, true},
      {"read and closed without an answer", true, false, true},
      {"answered", true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestTempFolder root;
    std::string runtime = root.Join("runtime");
    mkdir(runtime.c_str(), 0700);
    std::string folder = runtime + "/orlet";
    mkdir(folder.c_str(), 0700);
    int lock = open((folder + "/instance.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address = SocketAddress(folder + "/instance.sock");
    ASSERT_EQ(bind(listener, (struct sockaddr *)&address, sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    pid_t child = app_test::SpawnProgram(root.Path(), runtime, root.Path(), {"--clean", "/pictures/cat.png"});
    ChildGuard guard = {child};
    std::string expected = Message("/pictures/cat.png");
    std::string received;
    u32 connections = 0;
    int exit_code = -2;
    xcb_window_t window = XCB_NONE;
    u64 start = OS_NowMicroseconds();
    while (window == XCB_NONE && exit_code == -2 && OS_NowMicroseconds() - start < 60000000ull) {
      int fd = c.accept ? accept4(listener, 0, 0, SOCK_CLOEXEC) : -1;
      if (fd >= 0) {
        connections += 1;
        // A whole message arrives at once from a start that waits for the answer.
        struct timeval timeout = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        received.assign(expected.size(), '\0');
        ssize_t got = recv(fd, &received[0], received.size(), MSG_WAITALL);
        received.resize(got > 0 ? (size_t)got : 0);
        if (c.answer) {
          char answer = APP_INSTANCE_ANSWER;
          EXPECT_EQ(send(fd, &answer, 1, MSG_NOSIGNAL), 1);
        }
        close(fd);
      }
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        guard.pid = -1;
      }
      window = app_test::WindowOfProcess(driver, child);
      usleep(20000);
    }
    if (c.accept) {
      EXPECT_EQ(connections, 1u);
      EXPECT_EQ(received, expected);
    }
    if (c.own_window) {
      ASSERT_NE(window, (xcb_window_t)XCB_NONE) << "exit code " << exit_code;
      // It waited for the answer before giving up on the hand-off.
      if (!c.accept) {
        EXPECT_GE(OS_NowMicroseconds() - start, APP_INSTANCE_ANSWER_WAIT_US);
      }
      app_test::SendClose(driver, window);
      EXPECT_EQ(app_test::WaitExit(child, 30000), 0);
      guard.pid = -1;
    } else {
      EXPECT_EQ(window, (xcb_window_t)XCB_NONE);
      EXPECT_EQ(exit_code, 0);
    }
    close(listener);
    close(lock);
  }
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
    // Sent whole and ended, as SendRaw does, but the test keeps its end to see the drop.
    int fd = ConnectAndSend(socket_path, c.bytes);
    ASSERT_GE(fd, 0);
    shutdown(fd, SHUT_WR);
    // Frames until the instance has taken the message and dropped the connection, then one
    // more for whatever it would have done with it.
    EXPECT_TRUE(app.FramesUntil([&] { return PeerClosed(fd); }));
    close(fd);
    app.Frame();
    EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
    // Whatever the instance asked of the server has reached it.
    wm_display::InputDelivered(driver);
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
    int fd = ConnectAndSend(socket_path, Message("/pictures/foreign.png"));
    if (fd < 0) _exit(3);
    // Ends once the instance has dropped the connection.
    struct timeval timeout = {60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char byte = 0;
    ssize_t got = recv(fd, &byte, 1, 0);
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
  }
  // The instance's frames serve the connection until the sender has seen it dropped.
  int exit_code = -1;
  bool ended = app.FramesUntil([&] {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child) return false;
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  });
  if (!ended) exit_code = app_test::WaitExit(child, 0);
  EXPECT_EQ(exit_code, 0);
  app.Frame();
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
  wm_display::InputDelivered(driver);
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
