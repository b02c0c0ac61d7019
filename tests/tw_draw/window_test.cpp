// The draw layer on a real window (Xvfb in the test script): cursor lines follow the mouse at
// the moment of drawing while the window is active, and a demo frame of rectangles, images,
// shapes, strokes, a blur and an invert presents as the committed screenshot shows it.
#include <stb_image.h>
#include <stb_image_write.h>

#include <string>

#include "draw_gpu_helpers.h"
#include "tw_wm/wm_display.h"

namespace draw_window_test {
using namespace draw_test;
using namespace wm_display;

class DrawWindow : public WmDisplayTest {
 protected:
  void SetUp() override {
    WmDisplayTest::SetUp();
    if (!driver || HasFatalFailure()) return;
    GPU_Init();
  }
  void TearDown() override {
    if (driver) GPU_Shutdown();
    WmDisplayTest::TearDown();
  }
};

TEST_F(DrawWindow, CursorLinesFollowTheMouseOnlyWhileTheWindowIsActive) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0, 100, 120);
  ASSERT_TRUE(OS_WindowIsActive(window));
  GPU_Window gpu_window = GPU_WindowEquip(window);

  DR_Bucket *bucket = BeginFrameWithBucket();
  Vec4F32 white = {1, 1, 1, 1};
  Rect2F32 start = R(0, 0, 1, 1);
  DR_RectInstance *vertical = DR_Rect(&start, &white, 0, 0, 0);
  DR_InvertRecord *horizontal = DR_Invert(&start, 2, 1, 0, 0.75f);
  Rect2F32 extent = R(10, 20, 300, 200);
  DR_CursorLineAppend(&vertical->dst, 0, extent, 0);
  DR_CursorLineAppend(0, horizontal, extent, 1);

  // The mouse moves after recording; the encoders' hook moves the lines at drawing time.
  Rect2F32 frame_rect = OS_WindowRect(window);
  FakeMotion(driver, (i32)frame_rect.x0 + 150, (i32)frame_rect.y0 + 80);
  PumpInput(driver, arena);
  GPU_WindowBeginFrame(window, gpu_window);
  DR_SubmitBucket(window, gpu_window, bucket);
  GPU_WindowEndFrame(window, gpu_window);
  ExpectRectEq(vertical->dst, R(150, 20, 151, 200));
  ExpectRectEq(horizontal->rect, R(10, 80, 300, 81));
  EXPECT_EQ(DR_ThreadContext()->first_cursor_line, nullptr);  // emptied by the submission

  // An inactive window draws the lines where the frame put them.
  DR_CursorLineAppend(&vertical->dst, 0, extent, 0);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, root, XCB_CURRENT_TIME);
  PumpInput(driver, arena, [&](const Collected &) { return !OS_WindowIsActive(window); });
  ASSERT_FALSE(OS_WindowIsActive(window));
  FakeMotion(driver, (i32)frame_rect.x0 + 40, (i32)frame_rect.y0 + 40);
  // The move is gathered: the hook would see it.
  PumpInput(driver, arena);
  DR_CursorLineHook(window);
  ExpectRectEq(vertical->dst, R(150, 20, 151, 200));
  DR_CursorLineHook(0);

  GPU_WaitIdle();
  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

// The demo frame: the kinds of drawing the interface and the image view use.
void DrawDemoFrame(GPU_Texture image) {
  Vec4F32 backdrop = {0.02f, 0.03f, 0.05f, 1}, white = {1, 1, 1, 1};
  Rect2F32 all = R(0, 0, 320, 200);
  DR_Rect(&all, &backdrop, 0, 0, 0);
  Rect2F32 gradient = R(10, 10, 150, 90);
  DR_RectInstance *g = DR_Rect(&gradient, &white, 14, 0, 1);
  Vec4F32 corners[4] = {{0.9f, 0.1f, 0.1f, 1}, {0.1f, 0.2f, 0.9f, 1}, {0.95f, 0.8f, 0.1f, 1}, {0.1f, 0.8f, 0.3f, 1}};
  MemoryCopy(g->colors, corners, sizeof corners);
  Rect2F32 src = R(0, 0, 16, 16), nearest = R(164, 10, 228, 74), smooth = R(240, 10, 304, 74);
  DR_Image(&nearest, &src, image, &white, 0, 0, 0);
  DR_PushMode(1);
  DR_Image(&smooth, &src, image, &white, 0, 0, 0);
  DR_PopMode();
  Rect2F32 card = R(10, 104, 150, 190);
  Vec4F32 teal = {0.1f, 0.55f, 0.6f, 1};
  DR_Rect(&card, &teal, 10, 3, 1);
  DR_Path circle = {};
  Arena *arena = ArenaAllocDefault();
  circle.arena = arena;
  circle.current = circle.subpath_start = V(240, 140);
  circle.started = 1;
  DR_PathArc(&circle, V(200, 140), 40, 0, 6.2831855f);
  Vec4F32 amber = {1.0f, 0.55f, 0.05f, 1};
  DR_Shape(&circle, &amber, 1);
  DR_CubicBezierLine(V(20, 150), V(60, 110), V(100, 200), V(140, 140), &white, 2.5f, 0.25f);
  Rect2F32 glass = R(120, 60, 250, 150);
  DR_Blur(&glass, 10, 12);
  Vec4F32 veil = {1, 1, 1, 0.12f};
  DR_Rect(&glass, &veil, 12, 0, 1);
  Rect2F32 inverted = R(262, 100, 310, 190);
  DR_Invert(&inverted, 0, 1, 8, 1);
  ArenaRelease(arena);
}

TEST_F(DrawWindow, DemoFramePresentsAsTheCommittedScreenshot) {
  OS_Window *window = OS_WindowOpen(Vec2F32{320, 200}, Vec2F32{40, 40}, 0, Str8Lit("Draw demo"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  xcb_window_t id = (xcb_window_t)window->native_window;
  GPU_Window gpu_window = GPU_WindowEquip(window);
  ASSERT_FALSE(GPU_VK_WindowFromHandle(gpu_window)->offscreen);

  // A 16 x 16 texture of hue bands and a checker, sRGB bytes.
  u8 texels[16 * 16 * 4];
  for (u32 y = 0; y < 16; y += 1) {
    for (u32 x = 0; x < 16; x += 1) {
      u8 *t = texels + 4 * (y * 16 + x);
      b32 check = ((x / 4) + (y / 4)) % 2;
      t[0] = (u8)(check ? 240 : x * 16), t[1] = (u8)(check ? 240 : y * 16), t[2] = (u8)(check ? 240 : 255 - x * 12), t[3] = 255;
    }
  }
  GPU_Texture image = GPU_TextureAlloc(16ull | (16ull << 32), texels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  for (int frame = 0; frame < 3; frame += 1) {
    DR_Bucket *bucket = BeginFrameWithBucket();
    DrawDemoFrame(image);
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
  }
  GPU_WaitIdle();

  // The public read-back gives the frame that was presented.
  GPU_Pixels presented = GPU_WindowReadLastFrame(arena, gpu_window);
  ASSERT_NE(presented.rgba, nullptr);
  ASSERT_EQ(presented.width, 320);
  ASSERT_EQ(presented.height, 200);
  // The window's pixels as RGB. The server shows a presented image a little after the queue
  // finished, later on a loaded machine: the window is read until it shows that frame.
  static u8 shot[320 * 200 * 3];
  u32 unlike_screen = 0;
  u64 end = OS_NowMicroseconds() + 30000000;
  for (;;) {
    xcb_get_image_reply_t *reply = xcb_get_image_reply(driver, xcb_get_image(driver, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, 320, 200, U32Max), 0);
    ASSERT_NE(reply, nullptr);
    ASSERT_GE(xcb_get_image_data_length(reply), 320 * 200 * 4);
    const u8 *bgrx = xcb_get_image_data(reply);
    for (u32 i = 0; i < 320 * 200; i += 1) shot[3 * i + 0] = bgrx[4 * i + 2], shot[3 * i + 1] = bgrx[4 * i + 1], shot[3 * i + 2] = bgrx[4 * i + 0];
    free(reply);
    unlike_screen = 0;
    for (u32 i = 0; i < 320 * 200; i += 1) {
      for (u32 c = 0; c < 3; c += 1) unlike_screen += std::abs((int)presented.rgba[4 * i + c] - (int)shot[3 * i + c]) > 1;
    }
    if (unlike_screen == 0 || OS_NowMicroseconds() > end) break;
    usleep(10000);
  }
  EXPECT_EQ(unlike_screen, 0u);
  std::string written = std::string(ORLET_TEST_LOCK_DIR) + "/draw_demo_frame.png";
  // Written beside and renamed: a copy of this test running at the same time leaves a whole file.
  std::string part = written + "." + std::to_string(getpid());
  EXPECT_TRUE(stbi_write_png(part.c_str(), 320, 200, 3, shot, 320 * 3) &&
              rename(part.c_str(), written.c_str()) == 0);
  std::string reference = std::string(ORLET_DRAW_SCREENSHOTS_DIR) + "/demo_frame.png";
  if (getenv("ORLET_UPDATE_SCREENSHOTS")) stbi_write_png(reference.c_str(), 320, 200, 3, shot, 320 * 3);

  int w = 0, h = 0, n = 0;
  u8 *expected = stbi_load(reference.c_str(), &w, &h, &n, 3);
  ASSERT_NE(expected, nullptr) << "no reference at " << reference << "; this run's screenshot is " << written;
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 200);
  u32 differing = 0;
  for (u32 i = 0; i < 320 * 200 * 3; i += 1) differing += std::abs((int)shot[i] - (int)expected[i]) > 2;
  stbi_image_free(expected);
  EXPECT_LE(differing, 32u) << "this run's screenshot is " << written;

  // Independent of the reference: the inverted area is bright over the dark backdrop, and the
  // blurred glass keeps the amber disc's colour, softened.
  EXPECT_GT(shot[3 * (150 * 320 + 300)], 200);
  const u8 *glass = shot + 3 * (120 * 320 + 200);
  EXPECT_GT(glass[0], glass[2]);

  GPU_TextureRelease(image);
  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

}  // namespace draw_window_test
