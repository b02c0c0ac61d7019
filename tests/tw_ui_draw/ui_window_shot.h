// The window screenshots of the UI draw tests: what the server shows of a window, compared with
// a committed PNG in tests/tw_ui/screenshots (ORLET_UPDATE_SCREENSHOTS=1 rewrites it).
#pragma once

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "tests/tw_wm/wm_display.h"
#include "tw_base/arena.h"
#include "tw_draw/draw_slug.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_window.h"

namespace ui_window_shot {

// The window manager, the GPU and the fonts for one test on the display, under the display lock.
class WindowFixture : public ::testing::Test {
 protected:
  xcb_connection_t *driver = 0;
  Arena *arena = 0;
  wm_display::DisplayLock *lock = 0;
  void SetUp() override {
    driver = wm_display::DriverConnect();
    if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
    lock = new wm_display::DisplayLock;
    // The pointer stays where the display's previous test left it, maybe over this test's window
    // (a hover changes the screenshot): it starts in the far corner, away from every window here.
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
    wm_display::FakeMotion(driver, screen->width_in_pixels - 1, screen->height_in_pixels - 1);
    OS_WM_Init();
    ASSERT_TRUE(OS_WM_Available());
    GPU_Init();
    FNT_Init();
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    if (!driver) return;
    DR_SlugResetContext();
    GPU_Shutdown();
    FNT_Shutdown();
    OS_WM_Shutdown();
    ArenaRelease(arena);
    delete lock;
  }
};

// The server shows a presented image a little after the queue finished, later on a loaded
// machine (a read-back under a full test run caught it half drawn): the read-back is repeated
// until it matches (the limit of 30 seconds only ends a hang). At most 48 values may differ by
// more than 2.
inline void CompareWithReference(xcb_connection_t *driver, OS_Window *window, i32 width, i32 height, const char *name) {
  xcb_window_t id = (xcb_window_t)window->native_window;
  GPU_WaitIdle();
  std::string reference = std::string(ORLET_UI_SCREENSHOTS_DIR) + std::string("/") + name;
  int w = 0, h = 0, n = 0;
  u8 *expected = getenv("ORLET_UPDATE_SCREENSHOTS") ? 0 : stbi_load(reference.c_str(), &w, &h, &n, 3);
  std::vector<u8> shot((size_t)width * height * 3);
  auto differing_from = [&](const u8 *want) {
    u32 count = 0;
    for (size_t i = 0; i < shot.size(); i += 1) count += std::abs((int)shot[i] - (int)want[i]) > 2;
    return count;
  };
  u32 differing = U32Max;
  u64 end = OS_NowMicroseconds() + 30000000;
  for (int attempt = 0; differing > 48u && (attempt == 0 || OS_NowMicroseconds() < end); attempt += 1) {
    if (attempt) usleep(20000);
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(driver, xcb_get_image(driver, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, width, height, U32Max), 0);
    ASSERT_NE(reply, nullptr);
    ASSERT_GE(xcb_get_image_data_length(reply), width * height * 4);
    const u8 *bgrx = xcb_get_image_data(reply);
    for (i32 i = 0; i < width * height; i += 1) {
      shot[3 * i + 0] = bgrx[4 * i + 2], shot[3 * i + 1] = bgrx[4 * i + 1], shot[3 * i + 2] = bgrx[4 * i + 0];
    }
    free(reply);
    if (!expected || w != width || h != height) break;
    differing = differing_from(expected);
  }
  std::string written = std::string(ORLET_TEST_LOCK_DIR) + std::string("/") + name;
  // Written beside and renamed: a copy of this test running at the same time leaves a whole file.
  std::string part = written + "." + std::to_string(getpid());
  EXPECT_TRUE(stbi_write_png(part.c_str(), width, height, 3, shot.data(), width * 3) &&
              rename(part.c_str(), written.c_str()) == 0);
  if (getenv("ORLET_UPDATE_SCREENSHOTS")) stbi_write_png(reference.c_str(), width, height, 3, shot.data(), width * 3);
  if (!expected) expected = stbi_load(reference.c_str(), &w, &h, &n, 3);
  ASSERT_NE(expected, nullptr) << "no reference at " << reference << "; this run's screenshot is " << written;
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  differing = differing_from(expected);
  stbi_image_free(expected);
  EXPECT_LE(differing, 48u) << "this run's screenshot is " << written;
}

}  // namespace ui_window_shot
