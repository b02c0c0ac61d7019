// Text on a real window (Xvfb in the test script): a wrapped paragraph of the body font, a
// styled line cut with an ellipsis and a row of the interface's icons present as the
// committed screenshot shows them.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <string>

#include "text_test_support.h"
#include "apps/orlet/fonts.h"
#include "tw_wm/wm_display.h"

namespace text_window_test {
using namespace draw_test;
using namespace wm_display;

const i32 kWidth = 320, kHeight = 200;

class TextWindow : public WmDisplayTest {
 protected:
  void SetUp() override {
    WmDisplayTest::SetUp();
    if (!driver || HasFatalFailure()) return;
    GPU_Init();
    FNT_Init();
  }
  void TearDown() override {
    if (driver) {
      DR_SlugResetContext();
      GPU_Shutdown();
      FNT_Shutdown();
    }
    WmDisplayTest::TearDown();
  }
};

void DrawTextFrame(Arena *arena, App_Fonts fonts) {
  Vec4F32 backdrop = {0.02f, 0.03f, 0.05f, 1}, text = {0.85f, 0.87f, 0.9f, 1}, accent = {0.95f, 0.6f, 0.15f, 1};
  Rect2F32 all = {0, 0, (f32)kWidth, (f32)kHeight};
  DR_Rect(&all, &backdrop, 0, 0, 0);
  Str8 paragraph = Str8Lit(
      "Orlet shows images quickly and keeps out of the way. Zoom with the wheel, pan by dragging, "
      "and press F to fit the image to the window; every word here is drawn from curves.");
  Str8List lines = {};
  FNT_WrapTextLines(&lines, arena, fonts.body, 14, 0, 0, paragraph, 300);
  FNT_FontMetrics m = FNT_Metrics(fonts.body, 14);
  f32 line_height = m.ascent + m.descent + m.line_gap;
  f32 y = 10 + m.ascent + m.descent;
  for (Str8Node *n = lines.first; n; n = n->next, y += line_height) DR_Text(&fonts.body, 14, 0, 0, 0, Vec2F32{10, y}, &text, &n->string);

  // A styled line too wide for its 240 pixels: cut, with the ellipsis in the last colour.
  DR_StyledStringList strings = {};
  DR_StyledString pieces[2] = {};
  pieces[0] = DR_StyledString{0, Str8Lit("Styled pieces: "), fonts.body, 0, text, 13, 0, 0};
  pieces[1] = DR_StyledString{0, Str8Lit("an accent that runs past the edge"), fonts.body, 0, accent, 13, 0, 0};
  for (DR_StyledString &p : pieces) {
    SLLQueuePush(strings.first, strings.last, &p);
    strings.count += 1;
  }
  DR_StyledRunList runs = DR_StyledRunsFromStrings(arena, 0, &strings);
  FNT_Run ellipsis = FNT_RunNode(fonts.body, 13, 0, 0, 0, Str8Lit("\xE2\x80\xA6"));
  DR_StyledRunsDraw(Vec2F32{10, 150}, &runs, 240, &ellipsis);

  // Icons the interface uses, at 20 pixels.
  const u32 icons[] = {0xEA21, 0xEA22, 0xEA61, 0xEA63, 0xEA64, 0xEA65, 0xEA7A, 0xEA89, 0xEB1D, 0xEB65, 0xEB9B, 0xEBA0, 0xEC41, 0xEC91};
  for (u32 i = 0; i < ArrayCount(icons); i += 1) {
    u8 utf8[4];
    u32 n = UTF8Encode(utf8, icons[i]);
    DR_SlugRun(fonts.icon, 20, Vec2F32{10.0f + 21.0f * i, 185}, &accent, Str8{utf8, n});
  }
}

TEST_F(TextWindow, ParagraphAndIconsPresentAsTheCommittedScreenshot) {
  App_Fonts fonts = App_RegisterFonts();
  ASSERT_FALSE(FNT_KeyIsZero(fonts.body));
  OS_Window *window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("Text demo"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  xcb_window_t id = (xcb_window_t)window->native_window;
  GPU_Window gpu_window = GPU_WindowEquip(window);
  ASSERT_FALSE(GPU_VK_WindowFromHandle(gpu_window)->offscreen);
  for (int frame = 0; frame < 3; frame += 1) {
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    DrawTextFrame(arena, fonts);
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
  }
  GPU_WaitIdle();

  // The server shows a presented image a little after the queue finished, later on a loaded
  // machine: the window is read until it shows the frame presented last.
  GPU_Pixels presented = GPU_WindowReadLastFrame(arena, gpu_window);
  ASSERT_NE(presented.rgba, nullptr);
  ASSERT_EQ(presented.width, kWidth);
  ASSERT_EQ(presented.height, kHeight);
  static u8 shot[kWidth * kHeight * 3];
  u64 end = OS_NowMicroseconds() + 30000000;
  for (;;) {
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(driver, xcb_get_image(driver, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, kWidth, kHeight, U32Max), 0);
    ASSERT_NE(reply, nullptr);
    ASSERT_GE(xcb_get_image_data_length(reply), kWidth * kHeight * 4);
    const u8 *bgrx = xcb_get_image_data(reply);
    for (i32 i = 0; i < kWidth * kHeight; i += 1) shot[3 * i + 0] = bgrx[4 * i + 2], shot[3 * i + 1] = bgrx[4 * i + 1], shot[3 * i + 2] = bgrx[4 * i + 0];
    free(reply);
    u32 unlike_presented = 0;
    for (i32 i = 0; i < kWidth * kHeight; i += 1) {
      for (u32 c = 0; c < 3; c += 1) unlike_presented += std::abs((int)presented.rgba[4 * i + c] - (int)shot[3 * i + c]) > 1;
    }
    if (unlike_presented == 0 || OS_NowMicroseconds() > end) break;
    usleep(10000);
  }
  std::string written = std::string(ORLET_TEST_LOCK_DIR) + "/text_frame.png";
  // Written beside and renamed: a copy of this test running at the same time leaves a whole file.
  std::string part = written + "." + std::to_string(getpid());
  EXPECT_TRUE(stbi_write_png(part.c_str(), kWidth, kHeight, 3, shot, kWidth * 3) &&
              rename(part.c_str(), written.c_str()) == 0);
  std::string reference = std::string(ORLET_DRAW_SCREENSHOTS_DIR) + "/text_frame.png";
  if (getenv("ORLET_UPDATE_SCREENSHOTS")) stbi_write_png(reference.c_str(), kWidth, kHeight, 3, shot, kWidth * 3);

  int w = 0, h = 0, n = 0;
  u8 *expected = stbi_load(reference.c_str(), &w, &h, &n, 3);
  ASSERT_NE(expected, nullptr) << "no reference at " << reference << "; this run's screenshot is " << written;
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  u32 differing = 0;
  for (i32 i = 0; i < kWidth * kHeight * 3; i += 1) differing += std::abs((int)shot[i] - (int)expected[i]) > 2;
  stbi_image_free(expected);
  EXPECT_LE(differing, 32u) << "this run's screenshot is " << written;

  // Independent of the reference: text lit the paragraph's first line and the icon row, and
  // the margin left of the text stayed the backdrop.
  u32 lit_line = 0, lit_icons = 0, lit_margin = 0;
  for (i32 x = 0; x < kWidth; x += 1) {
    for (i32 y = 12; y < 26; y += 1) lit_line += shot[3 * (y * kWidth + x) + 1] > 128;
    for (i32 y = 166; y < 188; y += 1) lit_icons += shot[3 * (y * kWidth + x)] > 128;
  }
  for (i32 y = 0; y < kHeight; y += 1) {
    for (i32 x = 0; x < 8; x += 1) lit_margin += shot[3 * (y * kWidth + x) + 1] > 100;
  }
  EXPECT_GT(lit_line, 200u);
  EXPECT_GT(lit_icons, 300u);
  EXPECT_EQ(lit_margin, 0u);

  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

}  // namespace text_window_test
