// GPU presentation under an X server (Xvfb in the test script): a window made with raw xcb gets a
// swap chain, presents cleared and drawn frames that a screenshot of the window shows, follows
// resizes and skips frames while minimised or empty.
#include <stdlib.h>
#include <xcb/xcb.h>

#include "gpu_test_helpers.h"
#include <unistd.h>

namespace gpu_present_test {

using gpu_test::DrawFullTriangle;
using gpu_test::GpuTest;

// Reads one pixel of the window as (r, g, b) through GetImage.
static u32 WindowPixel(xcb_connection_t *connection, xcb_window_t window, i16 x, i16 y) {
  xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, U32Max);
  xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, 0);
  if (!reply) return U32Max;
  u32 pixel = 0;
  if (xcb_get_image_data_length(reply) >= 4) MemoryCopy(&pixel, xcb_get_image_data(reply), 4);
  free(reply);
  return pixel & 0xFFFFFF;  // 24-bit TrueColor: 0xRRGGBB
}

static b32 PixelNear(u32 a, u32 b) {
  for (u32 shift = 0; shift < 24; shift += 8) {
    i32 d = (i32)((a >> shift) & 0xFF) - (i32)((b >> shift) & 0xFF);
    if (d < -1 || d > 1) return 0;
  }
  return 1;
}

// Presentation may finish on the server a little after the queue: polls for up to two seconds.
// Channels may differ by one (sRGB encoders round 187.5 either way).
static b32 WaitForPixel(xcb_connection_t *connection, xcb_window_t window, i16 x, i16 y, u32 expected, u32 *seen) {
  for (int i = 0; i < 200; i += 1) {
    *seen = WindowPixel(connection, window, x, y);
    if (*seen != U32Max && PixelNear(*seen, expected)) return 1;
    usleep(10000);
  }
  return 0;
}

class GpuPresentTest : public GpuTest {
 protected:
  xcb_connection_t *connection = 0;
  xcb_window_t window_id = 0;
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    connection = xcb_connect(0, 0);
    if (xcb_connection_has_error(connection)) GTEST_SKIP() << "cannot connect to the X display";
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window_id = xcb_generate_id(connection);
    u32 values[2] = {screen->white_pixel, 0};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_id, screen->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(connection, window_id);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), 0));
    GpuTest::SetUp();
  }
  void TearDown() override {
    if (!connection) return;
    GpuTest::TearDown();
    xcb_destroy_window(connection, window_id);
    xcb_disconnect(connection);
  }
  void Resize(u32 width, u32 height) {
    u32 size[2] = {width, height};
    xcb_configure_window(connection, window_id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), 0));
  }
};

TEST_F(GpuPresentTest, SwapchainPresentsFollowsResizesAndSkipsWhileMinimised) {
  GPU_NativeWindow native = {connection, window_id, 64, 48, 0};
  GPU_Window window = GPU_WindowEquip(native);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  ASSERT_NE(w, nullptr);
  ASSERT_FALSE(w->offscreen);
  ASSERT_NE(w->swapchain, (VkSwapchainKHR)0);
  EXPECT_EQ(w->width, 64);
  EXPECT_EQ(w->height, 48);
  EXPECT_GE(w->image_count, 3u);

  // A cleared frame replaces the white window background with black.
  GPU_WindowBeginFrame(native, window);
  ASSERT_FALSE(GPU_WindowFrameSkipped(window));
  GPU_WindowEndFrame(native, window);
  GPU_WaitIdle();
  u32 seen = 0;
  EXPECT_TRUE(WaitForPixel(connection, window_id, 32, 24, 0x000000, &seen)) << std::hex << seen;

  // Linear (0.5, 0, 1) shows as sRGB (188, 0, 255).
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_WindowBeginFrame(native, window);
    DrawFullTriangle(w, 0.5f, 0.0f, 1.0f, 1.0f);
    GPU_WindowEndFrame(native, window);
  }
  GPU_WaitIdle();
  EXPECT_TRUE(WaitForPixel(connection, window_id, 32, 24, 0xBC00FF, &seen)) << std::hex << seen;

  Resize(100, 30);
  native.client_width = 100;
  native.client_height = 30;
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_WindowBeginFrame(native, window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(window));
    DrawFullTriangle(w, 0.0f, 1.0f, 0.0f, 1.0f);
    GPU_WindowEndFrame(native, window);
  }
  EXPECT_EQ(w->width, 100);
  EXPECT_EQ(w->height, 30);
  GPU_WaitIdle();
  EXPECT_TRUE(WaitForPixel(connection, window_id, 90, 25, 0x00FF00, &seen)) << std::hex << seen;

  // The captures of swap-chain frames carry the last drawn colour.
  Arena *arena = ArenaAllocDefault();
  Str8List captures = GPU_CrashCaptureAttachments(arena);
  ASSERT_EQ(captures.node_count, 4u);
  u32 header[4];
  MemoryCopy(header, captures.last->string.str + 8, 16);
  EXPECT_EQ(header[0], 100u);
  EXPECT_EQ(header[1], 30u);
  ArenaRelease(arena);

  // Minimised or empty: frames are skipped and nothing is submitted.
  u64 fence_before = gpu_vk_state->fence_value;
  native.minimised = 1;
  GPU_WindowBeginFrame(native, window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(window));
  GPU_WindowEndFrame(native, window);
  native.minimised = 0;
  native.client_width = 0;
  GPU_WindowBeginFrame(native, window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(window));
  GPU_WindowEndFrame(native, window);
  EXPECT_EQ(gpu_vk_state->fence_value, fence_before);
  native.client_width = 100;

  // Vsync off rebuilds the swap chain with a present mode that does not wait.
  GPU_VsyncDisable();
  GPU_WindowBeginFrame(native, window);
  EXPECT_NE(w->present_mode, VK_PRESENT_MODE_FIFO_KHR);
  GPU_WindowEndFrame(native, window);
  GPU_WindowUnequip(window);
}

}  // namespace gpu_present_test
