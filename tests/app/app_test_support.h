// Test helpers for the application on a real display: the application started in the test
// process with a private data root and runtime folder, frames run on demand, and the program
// itself run as a child process with the same folders.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/chrome/window_state.h"
#include "app_frames.h"
#include "test_temp_folder.h"
#include "test_user_folders.h"
#include "tw_base/arena.h"
#include "tw_base/cfg.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_wm/wm_display.h"

namespace app_test {

// Frames as the run loop runs them, asking for none, until done() holds after a frame or the
// loop's wait has been ended by the test at until_us (a thread wakes it then and every 10 ms
// after). Returns the frames begun; *test_woke tells whether the test's wake came first.
inline u32 LoopFrames(u64 until_us, const std::function<bool()> &done, bool *test_woke) {
  std::atomic<bool> stop{false}, woke{false};
  std::thread waker([&] {
    while (!stop.load()) {
      if (OS_NowMicroseconds() < until_us) {
        usleep(2000);
        continue;
      }
      woke = true;
      OS_WakeWait();
      usleep(10000);
    }
  });
  u32 frames = 0;
  while (!woke.load()) {
    FNT_BeginFrame();
    App_Frame();
    frames += 1;
    if (done()) break;
  }
  stop = true;
  waker.join();
  if (test_woke) *test_woke = woke.load();
  return frames;
}

// The application in this process. Skips the test (Started() false) without a display. `prefs`,
// when given, is the preferences file the program finds at its start; `rules`, when given, the
// bytes of the rules.oar it finds.
class AppUnderTest {
 public:
  explicit AppUnderTest(std::vector<const char *> args = {"--clean"}, bool take_lock = true,
                        const std::string &prefs = "", const std::string &rules = "") {
    if (const char *old = getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    runtime_ = root_.Join("runtime");
    mkdir(runtime_.c_str(), 0700);
    setenv("TOLVAN_WORKBENCH_ROOT", root_.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    std::string folder = root_.Path();
    if (!prefs.empty() || !rules.empty()) {
      for (const char *part : {"/local", "/orletapp", "/prefs"}) mkdir((folder += part).c_str(), 0700);
    }
    if (!prefs.empty()) TestWriteFile(folder + "/orletapp.cfg", prefs);
    if (!rules.empty()) {
      mkdir((folder + "/workspaces").c_str(), 0700);
      TestWriteFile(folder + "/workspaces/rules.oar", rules);
    }
    if (!getenv("DISPLAY") || !wm_display::DriverConnect()) return;
    OS_WM_Init();
    if (!OS_WM_Available()) {
      OS_WM_Shutdown();
      return;
    }
    GPU_Init();
    FNT_Init();
    arena_ = ArenaAllocDefault();
    Str8List list = {};
    Str8ListPush(arena_, &list, Str8Lit("orlet"));
    for (const char *arg : args) Str8ListPush(arena_, &list, Str8C(arg));
    cmd_line_ = CmdLine_FromArgList(arena_, &list, 0);
    if (take_lock) role_ = App_InstanceAcquire(&cmd_line_);
    App_OpenRecordReset();
    App_Init(&cmd_line_, 0);
    started_ = app_state && app_state->chrome->window;
  }
  ~AppUnderTest() {
    if (arena_) {
      App_Shutdown(0);
      App_ReleaseInstanceMutex();
      FNT_Shutdown();
      GPU_Shutdown();
      OS_WM_Shutdown();
      ArenaRelease(arena_);
    }
    app_lifecycle = AppLifecycle{};
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    if (old_runtime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    }
  }
  AppUnderTest(const AppUnderTest &) = delete;
  AppUnderTest &operator=(const AppUnderTest &) = delete;

  bool Started() const { return started_; }
  u32 Role() const { return role_; }
  Arena *arena() { return arena_; }
  const TestTempFolder &Root() const { return root_; }
  std::string InstanceFolder() const { return runtime_ + "/orlet"; }

  // One frame as the run loop runs it; `wake` asks for it as a wake request would.
  u32 Frame(bool wake = true) {
    if (wake) app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    return App_Frame();
  }
  // Frames until done() holds, at least one and for at most timeout_ms (see FramesUntilWith).
  template <class Done>
  bool FramesUntil(Done done, u64 timeout_ms = 30000) {
    return FramesUntilWith([&] { Frame(); }, done, timeout_ms);
  }
  // The frame that reads everything the driver has sent so far (XTEST input included).
  u32 FrameWithInput(xcb_connection_t *driver) {
    wm_display::InputDelivered(driver);
    return Frame();
  }
  // Frames until the window is mapped (shown and seen by the server).
  bool FramesUntilMapped() {
    return FramesUntil([] { return app_state->chrome->window->native->mapped != 0; });
  }
  // True when the last frame asked for no further frame: no animation runs and nothing waits
  // for the next frame.
  static bool Settled() { return app_test::Settled(); }
  // True when the last presented frame shows what the one read before it showed (`last` keeps
  // the picture between calls; clear it to start over).
  bool PictureRepeats(std::vector<u8> &last) { return app_test::PictureRepeats(arena_, last); }
  // Frames until the picture is at rest (and done() holds): a frame that asks for no further one
  // and shows what the frame before it showed. A change made outside the interface (a field the
  // test sets) may show in full only the frame after the first that takes it, without asking
  // for that frame.
  template <class Done>
  bool FramesUntilSettled(Done done, u64 timeout_ms = 30000) {
    std::vector<u8> last;
    return FramesUntil(
        [&] {
          if (Settled() && done()) return PictureRepeats(last);
          last.clear();
          return false;
        },
        timeout_ms);
  }
  bool FramesUntilSettled() {
    return FramesUntilSettled([] { return true; });
  }

 private:
  TestTempFolder root_;
  std::string runtime_;
  std::string old_runtime_;
  Arena *arena_ = nullptr;
  CmdLine cmd_line_ = {};
  u32 role_ = AppInstanceRole_Alone;
  bool started_ = false;
};

// The program as a child process with the given folders (the per-user ones under the root, see
// test_user_folders.h), working folder and arguments; its stdout and stderr go to the output
// file when one is named.
inline pid_t SpawnProgram(const std::string &root, const std::string &runtime, const std::string &cwd,
                          std::vector<std::string> args, const char *startup_id = nullptr,
                          const char *output_path = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (output_path) {
      int fd = open(output_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setenv("TOLVAN_WORKBENCH_ROOT", root.c_str(), 1);
    TestUseUserFolders(root, runtime);
    if (startup_id) {
      setenv("DESKTOP_STARTUP_ID", startup_id, 1);
    } else {
      unsetenv("DESKTOP_STARTUP_ID");
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> argv;
    argv.push_back((char *)ORLET_EXE);
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(ORLET_EXE, argv.data());
    _exit(127);
  }
  return pid;
}

// Exit code of the child, waiting at most timeout_ms; -1 when it did not end (it is then killed).
inline int WaitExit(pid_t pid, u64 timeout_ms) {
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (OS_NowMicroseconds() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
}

inline xcb_window_t InputFocus(xcb_connection_t *c) {
  xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), 0);
  xcb_window_t focus = reply ? reply->focus : XCB_NONE;
  free(reply);
  return focus;
}

inline void FocusRoot(xcb_connection_t *c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, root, XCB_CURRENT_TIME);
  wm_display::Sync(c);
}

inline xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  free(reply);
  return atom;
}

// The mapped top-level window whose _NET_WM_PID is the process id; none when there is none.
inline xcb_window_t WindowOfProcess(xcb_connection_t *c, pid_t pid) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_atom_t pid_atom = Atom(c, "_NET_WM_PID");
  xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), 0);
  xcb_window_t found = XCB_NONE;
  if (!tree) return found;
  xcb_window_t *children = xcb_query_tree_children(tree);
  for (i32 i = 0; i < xcb_query_tree_children_length(tree) && !found; i += 1) {
    xcb_get_property_reply_t *prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], pid_atom, XCB_ATOM_CARDINAL, 0, 1), 0);
    xcb_get_window_attributes_reply_t *attrs =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), 0);
    if (prop && xcb_get_property_value_length(prop) == 4 && *(u32 *)xcb_get_property_value(prop) == (u32)pid &&
        attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
      found = children[i];
    }
    free(prop);
    free(attrs);
  }
  free(tree);
  return found;
}

// The text value of the key in a saved preferences file; "<none>" when the file or key is missing.
inline std::string SavedString(const std::string &cfg_path, const char *key) {
  Arena *arena = ArenaAllocDefault();
  Cfg saved = {arena, 0, 0, 0};
  std::string value = "<none>";
  if (Cfg_Parse(&saved, TestStr8(cfg_path))) {
    CfgNode *node = Cfg_NodeFromKey(&saved, Str8C(key));
    if (node && node->type == CfgType_Str8) value = TestStdString(node->string_value);
  }
  ArenaRelease(arena);
  return value;
}

// What a desktop sends when the user closes the window.
inline void SendClose(xcb_connection_t *c, xcb_window_t window) {
  xcb_client_message_event_t message = {};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = Atom(c, "WM_PROTOCOLS");
  message.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char *)&message);
  wm_display::Sync(c);
}

}  // namespace app_test
