// GPU presentation on the X display (Xvfb in the test script): the window manager's window and
// a raw xcb window get swap chains, present cleared and drawn frames that a screenshot of the
// window shows, follow resizes and skip frames while minimised or empty.
#include "gpu_test_helpers.h"
#include "tw_wm/wm_display.h"

namespace gpu_present_test {

using gpu_test::DrawFullTriangle;
using gpu_test::GpuTest;
using wm_display::DisplayLock;
using wm_display::DriverConnect;
using wm_display::PumpUntil;
using wm_display::Sync;

// One pixel of the window as 0xRRGGBB (24-bit TrueColor) through GetImage.
static u32 WindowPixel(xcb_connection_t *connection, xcb_window_t window, i16 x, i16 y) {
  xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, U32Max);
  xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, 0);
  if (!reply) return U32Max;
  u32 pixel = 0;
  if (xcb_get_image_data_length(reply) >= 4) MemoryCopy(&pixel, xcb_get_image_data(reply), 4);
  free(reply);
  return pixel & 0xFFFFFF;
}

static b32 PixelNear(u32 a, u32 b) {
  for (u32 shift = 0; shift < 24; shift += 8) {
    i32 d = (i32)((a >> shift) & 0xFF) - (i32)((b >> shift) & 0xFF);
    if (d < -1 || d > 1) return 0;
  }
  return 1;
}

// The server may show a presented image a little after the queue finished: polls for up to
// two seconds. Channels may differ by one (sRGB encoders round 187.5 either way).
static b32 WaitForPixel(xcb_connection_t *connection, xcb_window_t window, i16 x, i16 y, u32 expected, u32 *seen) {
  for (int i = 0; i < 200; i += 1) {
    *seen = WindowPixel(connection, window, x, y);
    if (*seen != U32Max && PixelNear(*seen, expected)) return 1;
    usleep(10000);
  }
  return 0;
}

TEST_F(GpuTest, RawXcbWindowPresentsResizesAndSkips) {
  xcb_connection_t *connection = DriverConnect();
  if (!connection) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t id = xcb_generate_id(connection);
  u32 values[1] = {screen->white_pixel};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  xcb_map_window(connection, id);
  Sync(connection);

  GPU_VK_NativeWindow native = {connection, id, 64, 48, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  ASSERT_FALSE(w->offscreen);
  ASSERT_NE(w->swapchain, (VkSwapchainKHR)0);
  EXPECT_EQ(w->width, 64);
  EXPECT_EQ(w->height, 48);
  EXPECT_GE(w->image_count, 3u);

  // A cleared frame replaces the white window background with black.
  GPU_VK_WindowBeginFrameNative(native, window);
  ASSERT_FALSE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  GPU_WaitIdle();
  u32 seen = 0;
  EXPECT_TRUE(WaitForPixel(connection, id, 32, 24, 0x000000, &seen)) << std::hex << seen;

  // Linear (0.5, 0, 1) shows as sRGB (188, 0, 255).
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    DrawFullTriangle(w, 0.5f, 0.0f, 1.0f, 1.0f);
    GPU_VK_WindowEndFrameNative(window);
  }
  GPU_WaitIdle();
  EXPECT_TRUE(WaitForPixel(connection, id, 32, 24, 0xBC00FF, &seen)) << std::hex << seen;

  u32 size[2] = {100, 30};
  xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  Sync(connection);
  native.client_width = 100;
  native.client_height = 30;
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(window));
    DrawFullTriangle(w, 0.0f, 1.0f, 0.0f, 1.0f);
    GPU_VK_WindowEndFrameNative(window);
  }
  EXPECT_EQ(w->width, 100);
  EXPECT_EQ(w->height, 30);
  GPU_WaitIdle();
  EXPECT_TRUE(WaitForPixel(connection, id, 90, 25, 0x00FF00, &seen)) << std::hex << seen;

  // The captures of swap-chain frames carry the frame size of their time.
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
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  native.minimised = 0;
  native.client_width = 0;
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  EXPECT_EQ(gpu_vk_state->fence_value, fence_before);
  native.client_width = 100;

  // Vsync off rebuilds the swap chain with a present mode that does not wait.
  GPU_VsyncDisable();
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_NE(w->present_mode, VK_PRESENT_MODE_FIFO_KHR);
  GPU_VK_WindowEndFrameNative(window);
  GPU_WindowUnequip(0, window);
  xcb_destroy_window(connection, id);
  Sync(connection);
}

TEST_F(GpuTest, WindowManagerWindowPresentsAndSkipsWhileMinimised) {
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  OS_WM_Init();
  ASSERT_TRUE(OS_WM_Available());
  Arena *arena = ArenaAllocDefault();
  OS_Window *window = OS_WindowOpen(Vec2F32{72, 40}, Vec2F32{10, 10}, 0, Str8C("GPU test"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const wm_display::Collected &) { return window->native->mapped != 0; });
  xcb_window_t id = (xcb_window_t)window->native_window;

  GPU_Window gpu_window = GPU_WindowEquip(window);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(gpu_window);
  ASSERT_FALSE(w->offscreen);
  EXPECT_EQ(w->width, 72);
  EXPECT_EQ(w->height, 40);
  for (int frame = 0; frame < 2; frame += 1) {
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DrawFullTriangle(w, 1.0f, 1.0f, 0.0f, 1.0f);
    GPU_WindowEndFrame(window, gpu_window);
  }
  GPU_WaitIdle();
  u32 seen = 0;
  EXPECT_TRUE(WaitForPixel(driver, id, 36, 20, 0xFFFF00, &seen)) << std::hex << seen;

  OS_WindowMinimize(window);
  PumpUntil(arena, [&](const wm_display::Collected &) { return window->minimized != 0; });
  ASSERT_TRUE(window->minimized);
  GPU_WindowBeginFrame(window, gpu_window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(gpu_window));
  GPU_WindowEndFrame(window, gpu_window);

  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
  OS_WM_Shutdown();
  ArenaRelease(arena);
}

}  // namespace gpu_present_test
