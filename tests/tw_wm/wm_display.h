// Test helpers for the window manager on a real X display: a second connection that plays the
// user (XTEST input, a desktop's close request) and a pump that collects events until a
// condition holds or time runs out.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <functional>
#include <vector>

#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

namespace wm_display {

// The connection stays open for the whole run: a virtual display resets itself whenever its
// last client leaves, and would refuse the next test's connection meanwhile. Null when no
// display can be reached.
inline xcb_connection_t *DriverConnect(void) {
  static xcb_connection_t *driver;
  static b32 tried;
  if (!tried) {
    tried = 1;
    if (getenv("DISPLAY")) {
      driver = xcb_connect(0, 0);
      if (xcb_connection_has_error(driver)) {
        xcb_disconnect(driver);
        driver = 0;
      }
    }
  }
  return driver;
}

// Tests that send input or look at the screen take their display one at a time, also across the
// test processes that run side by side. The test script gives each test a display of its own, so
// the lock only waits when tests share one display (a run without the script's pool).
struct DisplayLock {
  int fd;
  DisplayLock() {
    char path[512];
    const char *display = getenv("DISPLAY");
    char name[64] = {};
    for (u32 i = 0; display && display[i] && i + 1 < sizeof(name); i += 1) {
      char c = display[i];
      name[i] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ? c : '_';
    }
    snprintf(path, sizeof(path), "%s/x_display%s.lock", ORLET_TEST_LOCK_DIR, name);
    fd = open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~DisplayLock() {
    if (fd >= 0) close(fd);
  }
  DisplayLock(const DisplayLock &) = delete;
  DisplayLock &operator=(const DisplayLock &) = delete;
};

// A test on the display: a driver connection of its own for XTEST and reading the screen, the
// display lock, the window layer up and an arena; skipped without a display.
class WmDisplayTest : public ::testing::Test {
 protected:
  xcb_connection_t *driver = 0;
  Arena *arena = 0;
  DisplayLock *lock = 0;
  void SetUp() override {
    driver = DriverConnect();
    if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
    lock = new DisplayLock;
    OS_WM_Init();
    ASSERT_TRUE(OS_WM_Available());
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    if (!driver) return;
    OS_WM_Shutdown();
    ArenaRelease(arena);
    delete lock;
  }
};

// Waits until the server has handled everything sent on the connection.
inline void Sync(xcb_connection_t *c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), 0)); }

// Waits until every event that the driver's requests so far (XTEST input included) caused has
// reached the window layer's connection: the server handles the driver's requests in order, and
// a round trip on the window layer's connection reads every event sent before its reply into that
// connection's queue, where the next gathering of events finds it.
inline void InputDelivered(xcb_connection_t *driver) {
  Sync(driver);
  if (os_lnx_wm && os_lnx_wm->connection) Sync(os_lnx_wm->connection);
}

struct Collected {
  std::vector<OS_Event> events;
  u32 Count(u32 kind) const {
    u32 n = 0;
    for (const OS_Event &e : events) n += e.kind == kind;
    return n;
  }
  const OS_Event *First(u32 kind) const {
    for (const OS_Event &e : events) {
      if (e.kind == kind) return &e;
    }
    return 0;
  }
  std::vector<OS_Event> Only(u32 kind) const {
    std::vector<OS_Event> out;
    for (const OS_Event &e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
};

// Gathers (waking at least every 10 ms) until done() holds or the time is up; wake-ups of the
// pump itself are left out.
inline Collected PumpUntil(Arena *arena, std::function<bool(const Collected &)> done, u64 timeout_ms = 2000) {
  Collected collected;
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  while (!done(collected) && OS_NowMicroseconds() < end) {
    OS_LNX_SetFrameDeadline(OS_NowMicroseconds() + 10000);
    OS_EventList list = OS_LNX_WaitForEvents(arena, 1);
    for (OS_EventNode *node = list.first; node; node = node->next) {
      if (node->event.kind != OS_EventKind_WakeUp) collected.events.push_back(node->event);
    }
  }
  return collected;
}

// Gathers for the whole time.
inline Collected PumpFor(Arena *arena, u64 ms) {
  return PumpUntil(arena, [](const Collected &) { return false; }, ms);
}

// Gathers what the driver's requests so far caused: every event they caused reaches the window
// layer's queue first (InputDelivered), then gatherings run until done() holds, at least one
// (without done(), the one that reads them all). The time limit only ends a test that would
// otherwise hang.
inline Collected PumpInput(xcb_connection_t *driver, Arena *arena, std::function<bool(const Collected &)> done = {},
                           u64 timeout_ms = 30000) {
  InputDelivered(driver);
  Collected collected;
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  for (;;) {
    OS_LNX_SetFrameDeadline(OS_NowMicroseconds() + 10000);
    OS_EventList list = OS_LNX_WaitForEvents(arena, 1);
    for (OS_EventNode *node = list.first; node; node = node->next) {
      if (node->event.kind != OS_EventKind_WakeUp) collected.events.push_back(node->event);
    }
    if (!done || done(collected) || OS_NowMicroseconds() >= end) return collected;
  }
}

inline u32 KeycodeForKeysym(u32 keysym) {
  struct xkb_keymap *keymap = os_lnx_wm->xkb_keymap;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); code += 1) {
    const xkb_keysym_t *syms = 0;
    i32 count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (i32 i = 0; i < count; i += 1) {
      if (syms[i] == keysym) return code;
    }
  }
  return 0;
}

inline void FakeKey(xcb_connection_t *c, u32 keycode, b32 press) {
  xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, (u8)keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  Sync(c);
}

inline void FakeButton(xcb_connection_t *c, u32 button, b32 press) {
  xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, (u8)button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                      0);
  Sync(c);
}

inline void FakeMotion(xcb_connection_t *c, i32 root_x, i32 root_y) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, (i16)root_x, (i16)root_y, 0);
  Sync(c);
}

// Opens, shows and focuses a window and moves the pointer into it at (px, py) client pixels.
inline OS_Window *OpenFocusedWindow(xcb_connection_t *driver, Arena *arena, u32 flags, i32 px = 100, i32 py = 100) {
  OS_Window *window = OS_WindowOpen(Vec2F32{320, 240}, Vec2F32{60, 50}, flags, Str8Lit("Test window"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)window->native_window, XCB_CURRENT_TIME);
  Sync(driver);
  Rect2F32 rect = OS_WindowRect(window);
  FakeMotion(driver, (i32)rect.x0 + px, (i32)rect.y0 + py);
  PumpUntil(arena, [&](const Collected &) { return window->native->focused != 0; }, 30000);
  // The entering and focus events are read here, not by the test's first gathering.
  PumpInput(driver, arena);
  return window;
}

}  // namespace wm_display
