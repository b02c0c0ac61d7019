// The bitmap inspector on a real window (Xvfb, lavapipe): a 640 x 480 image at fit, 100 % and
// 800 % with the pointer over it, with pixel rulers only and with centimetres at 300 dpi, as
// the committed screenshots show (crosshair inverted over the image, badges over the labels);
// and the crosshair's inverting segments follow a pointer warp made after the frame was
// recorded.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "apps/orlet/orlet_fonts.h"
#include "tests/tw_draw/draw_gpu_helpers.h"
#include "tests/tw_ui_draw/ui_window_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_bitmap_inspector.h"

namespace ui_bitmap_inspector_draw_test {
using namespace draw_test;
using namespace wm_display;

const i32 kWidth = 640, kHeight = 520;

class UIInspectorWindow : public ui_window_shot::WindowFixture {
 protected:
  OS_Window *window = 0;
  GPU_Window gpu_window = 0;
  UI_State *ui = 0;
  UI_Theme *theme = 0;
  FNT_Key body = {};
  std::vector<GPU_Texture> textures;

  void SetUp() override {
    WindowFixture::SetUp();
    if (!driver) return;
    body = App_RegisterFonts().body;
    ASSERT_FALSE(FNT_KeyIsZero(body));
    window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("Inspector"));
    OS_WindowShow(window);
    PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; });
    // The hook moves the crosshair only in the active window.
    xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)window->native_window, XCB_CURRENT_TIME);
    Sync(driver);
    PumpUntil(arena, [&](const Collected &) { return window->native->focused != 0; });
    gpu_window = GPU_WindowEquip(window);
    ASSERT_FALSE(GPU_VK_WindowFromHandle(gpu_window)->offscreen);
    ui = UI_StateAlloc();
    UI_StateSelect(ui);
    theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  }
  void TearDown() override {
    if (driver) {
      UI_StateSelect(0);
      for (GPU_Texture t : textures) GPU_TextureRelease(t);
      GPU_WaitIdle();
      GPU_WindowUnequip(window, gpu_window);
      OS_WindowClose(window);
    }
    WindowFixture::TearDown();
  }
  // Colour ramps with a checker of 8-pixel cells, so that zoom and position show.
  GPU_Texture Pattern(i32 w, i32 h, b32 plain) {
    std::vector<u8> texels((size_t)w * h * 4);
    for (i32 y = 0; y < h; y += 1) {
      for (i32 x = 0; x < w; x += 1) {
        u8 *t = &texels[4 * ((size_t)y * w + x)];
        b32 cell = ((x / 8) + (y / 8)) & 1;
        t[0] = plain ? 30 : (u8)(x * 255 / (w - 1));
        t[1] = plain ? 40 : (u8)(y * 255 / (h - 1));
        t[2] = plain ? 90 : (u8)(cell ? 200 : 70);
        t[3] = 255;
      }
    }
    GPU_Texture t = GPU_TextureAlloc((u64)(u32)w | ((u64)(u32)h << 32), texels.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
    textures.push_back(t);
    return t;
  }
  void MovePointer(i32 x, i32 y) {
    Rect2F32 frame_rect = OS_WindowRect(window);
    FakeMotion(driver, (i32)frame_rect.x0 + x, (i32)frame_rect.y0 + y);
    PumpFor(arena, 30);
  }
  // One frame of the inspector over the whole window; the bucket is returned before submission.
  DR_Bucket *Record(GPU_Texture texture, UI_BitmapInspectorParams *params) {
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_EventList events = {};
    UI_BeginFrame(window, &events, 0, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    UI_PushFont(body);
    UI_PushFontSize(params->font_size);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
    UI_Box *host = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###host"));
    UI_PushParent(host);
    params->pixel_color = UI_PaletteShade(15);
    params->unit_color = UI_PaletteShade(9);
    UI_BitmapInspectorResult result = {};
    UI_BitmapInspector(&result, texture, params, Str8Lit("###insp"));
    UI_PopParent();
    UI_PopFontSize();
    UI_PopFont();
    UI_EndFrame();
    UI_Draw(ui->root);
    return bucket;
  }
  void Present(DR_Bucket *bucket) {
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
  }
};

TEST_F(UIInspectorWindow, FitActualSizeAndEightTimesInPixelsAndCentimetresPresentAsTheCommittedScreenshots) {
  GPU_Texture image = Pattern(640, 480, 0);
  struct Case {
    const char *name;
    f32 zoom;  // 0: fit
    f32 ppi;
    Vec2F32 pointer;
  } cases[] = {
      {"inspector_fit_px.png", 0, 0, {300, 230}},    {"inspector_fit_cm.png", 0, 300, {300, 230}},
      {"inspector_100_px.png", 1, 0, {351, 262}},    {"inspector_100_cm.png", 1, 300, {351, 262}},
      {"inspector_800_px.png", 8, 0, {330, 300}},    {"inspector_800_cm.png", 8, 300, {330, 300}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ImageViewState state = {};
    state.zoom = k.zoom;
    state.min_zoom = 0.01f;
    state.max_zoom = 256;
    state.smooth = 0;
    state.rulers_shown = 1;
    UI_BitmapInspectorParams params = {};
    params.state = &state;
    params.ppi = k.ppi;
    params.unit = UI_RulerUnit_Centimetres;
    params.font = body;
    params.font_size = 16;
    params.crosshair = 1;
    MovePointer((i32)k.pointer.x, (i32)k.pointer.y);
    // The bands jump to their widths instead of easing; the labels fade in within the frames.
    for (u32 frame = 0; frame < 14; frame += 1) {
      state.snap_rulers = 1;
      Present(Record(image, &params));
    }
    ui_window_shot::CompareWithReference(driver, window, kWidth, kHeight, k.name);
  }
}

TEST_F(UIInspectorWindow, TheHookMovesTheInvertingSegmentsToThePointerWarpedAfterRecording) {
  GPU_Texture image = Pattern(640, 480, 1);
  ImageViewState state = {};
  state.zoom = 1;
  state.min_zoom = 0.01f;
  state.max_zoom = 256;
  UI_BitmapInspectorParams params = {};
  params.state = &state;
  params.unit = UI_RulerUnit_Pixels;
  params.font = body;
  params.font_size = 16;
  params.crosshair = 1;
  MovePointer(250, 200);
  for (u32 frame = 0; frame < 12; frame += 1) Present(Record(image, &params));
  DR_Bucket *bucket = Record(image, &params);
  // The pointer moves between the recording and the GPU's drawing.
  MovePointer(380, 330);
  Present(bucket);
  GPU_Pixels shot = GPU_WindowReadLastFrame(arena, gpu_window);
  ASSERT_NE(shot.rgba, nullptr);
  auto red = [&](i32 x, i32 y) { return (i32)shot.rgba[4 * ((u64)y * shot.width + x)]; };
  // The plain image is dark (red 30); the crosshair inverts it to a light line. Away from both
  // lines' old and new rows and columns:
  i32 y = 270, x = 310;
  EXPECT_GT(red(380, y), 150) << "the vertical line moved to the new pointer column";
  EXPECT_LT(red(250, y), 80) << "and left the old one";
  EXPECT_GT(red(x, 330), 150) << "the horizontal line moved to the new pointer row";
  EXPECT_LT(red(x, 200), 80) << "and left the old one";
  EXPECT_LT(red(383, y), 80);
}

}  // namespace ui_bitmap_inspector_draw_test
