// The pickers, the slider and in-window drag and drop on a real window (Xvfb in the test script):
// a hue bar, a saturation/value pad dragged by the pointer with its read-out, a slider, a drag
// ghost and an insertion line present as the committed screenshot, and the hue bar's steps and
// the pad's corners read back from the GPU match the colours worked out here on the CPU.
#include <math.h>

#include "apps/orlet/fonts.h"
#include "tests/tw_draw/draw_gpu_helpers.h"
#include "tests/tw_ui_draw/ui_window_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_draw/draw_slug.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_widgets2_window_test {
using namespace draw_test;
using namespace wm_display;

// Tall enough for the read-out panel to show whole (a tooltip layer over half the window's
// height is cut to its text).
const i32 kWidth = 720, kHeight = 600;

class UIWidgets2Window : public ui_window_shot::WindowFixture {};

static UI_Size Px(f32 v) { return UI_Size{UI_SizeKind_Pixels, v, 1}; }

// The pickers' colour formulas, worked out independently of the widgets.
static f32 PickerLinear(f32 v) { return v < 0.040448237f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f); }
static Vec3F32 HueLinear(f32 hue) {
  f32 hsv[3] = {hue, 1, 1}, rgb[3];
  RGBFromHSV(rgb, hsv);
  return Vec3F32{PickerLinear(rgb[0]), PickerLinear(rgb[1]), PickerLinear(rgb[2])};
}
static f32 Srgb255(f32 linear) {
  f32 v = linear <= 0.0031308f ? 12.92f * linear : 1.055f * powf(linear, 1 / 2.4f) - 0.055f;
  return 255 * v;
}

struct Scene {
  f32 hue = 0.1f, saturation = 0.5f, value = 0.5f, opacity = 0.3f;
  UI_Signal bar = {}, pad = {}, slider = {};
  UI_Box *rows[3] = {};
};

static const Str8 kRowNames[3] = {Str8Lit("Histogram"), Str8Lit("Palette strip"), Str8Lit("Metadata")};

static void BuildScene(Scene *scene, FNT_Key body) {
  UI_PushFont(body);
  UI_PushFontSize(14);
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
  UI_Box *page = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###page"));
  UI_PushParent(page);
  UI_SetNextPrefWidth(Px(20));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);

  // Left: the hue bar and the pad side by side, the slider and the list under them.
  UI_SetNextPrefWidth(Px(240));
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Lit("###left"));
  UI_SetNextPrefHeight(Px(20));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_SetNextPrefWidth(Px(240));
  UI_SetNextPrefHeight(Px(256));
  UI_Row(Str8Lit("###pickers"));
  UI_SetNextPrefWidth(Px(24));
  UI_SetNextPrefHeight(Px(256));
  UI_HueBar(&scene->bar, &scene->hue, scene->saturation, scene->value, Str8Lit("###w2_hue"));
  UI_SetNextPrefWidth(Px(16));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_SetNextPrefWidth(Px(192));
  UI_SetNextPrefHeight(Px(192));
  UI_SatValPad(&scene->pad, scene->hue, &scene->saturation, &scene->value, Str8Lit("###w2_pad"));
  UI_PopParent();
  UI_SetNextPrefHeight(Px(14));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_SetNextPrefWidth(Px(232));
  UI_Slider(&scene->slider, &scene->opacity, Vec2F32{0, 1}, 0, Str8Lit("Opacity"));
  UI_PopParent();

  // Right of it: a list of three rows with the insertion line after the first, built before the
  // rows so that it draws over them, and a drop site.
  UI_SetNextPrefWidth(Px(200));
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Box *list = UI_Column(Str8Lit("###w2_list"));
  Rect2F32 rects[3] = {};
  for (u32 i = 0; i < 3; i += 1) {
    UI_Box *last = UI_BoxFromKeyLookup(UI_KeyFromStringF(list->key, "###w2_row_%u", i));
    rects[i] = last->rect;
  }
  UI_ListDropResult drop = {};
  UI_ListDropTarget(&drop, rects, 3, rects[1].y0 + 2, 2);
  if (drop.valid) UI_DragInsertMarker(rects[drop.marker_row], (i32)drop.marker_edge);
  UI_SetNextPrefHeight(Px(20));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  for (u32 i = 0; i < 3; i += 1) {
    UI_SetNextPrefWidth(Px(200));
    UI_SetNextPrefHeight(Px(34));
    UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("accent background")));
    UI_SetNextCornerRadius(4);
    scene->rows[i] = UI_BoxFromStringF(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawText, "%S###w2_row_%u", kRowNames[i], i);
    UI_SetNextPrefHeight(Px(6));
    UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  }
  UI_PopParent();
  UI_PopParent();
  UI_PopFontSize();
  UI_PopFont();
}

static void CheckPickerColors(Arena *arena, GPU_Window gpu_window, Scene *scene) {
  GPU_Pixels shot = GPU_WindowReadLastFrame(arena, gpu_window);
  ASSERT_NE(shot.rgba, nullptr);
  ASSERT_EQ(shot.width, kWidth);
  auto pixel = [&](i32 x, i32 y) { return shot.rgba + 4 * ((size_t)y * shot.width + x); };
  auto expect_pixel = [&](i32 x, i32 y, Vec3F32 linear, const char *what, i32 index) {
    const u8 *p = pixel(x, y);
    f32 want[3] = {Srgb255(linear.x), Srgb255(linear.y), Srgb255(linear.z)};
    for (u32 c = 0; c < 3; c += 1) {
      EXPECT_LE(fabsf(p[c] - want[c]), 1.0f) << what << " " << index << " at " << x << "," << y << " channel " << c;
    }
  };

  // The hue bar: 32 steps of 8 rows, each from hue i / 32 at its top to (i + 1) / 32 at its
  // bottom, sampled in the middle column on its first and last rows. The marker's rows at hue
  // 0.1 are left out.
  Rect2F32 bar = scene->bar.box->rect;
  ASSERT_EQ(bar.y1 - bar.y0, 256);
  i32 column = (i32)((bar.x0 + bar.x1) / 2);
  f32 marker_y = bar.y0 + 256 * scene->hue;
  for (i32 i = 0; i < 32; i += 1) {
    Vec3F32 top = HueLinear(i / 32.f), bottom = HueLinear((i + 1) / 32.f);
    for (i32 row : {0, 7}) {
      i32 y = (i32)bar.y0 + 8 * i + row;
      if (fabsf(y + 0.5f - marker_y) < 12) continue;
      f32 t = (row + 0.5f) / 8;
      Vec3F32 mixed = {top.x + (bottom.x - top.x) * t, top.y + (bottom.y - top.y) * t, top.z + (bottom.z - top.z) * t};
      expect_pixel(column, y, mixed, "hue step", i);
    }
  }

  // The pad's corners, 6 px inside: the hue fill under a white veil fading to the right and
  // three black veils deepening downwards.
  Rect2F32 pad = scene->pad.box->rect;
  Rect2F32 inner = {pad.x0 + 1, pad.y0 + 1, pad.x1 - 1, pad.y1 - 1};
  Vec3F32 hue = HueLinear(scene->hue);
  i32 corners[4][2] = {{(i32)pad.x0 + 6, (i32)pad.y0 + 6}, {(i32)pad.x0 + 6, (i32)pad.y1 - 7},
                       {(i32)pad.x1 - 7, (i32)pad.y0 + 6}, {(i32)pad.x1 - 7, (i32)pad.y1 - 7}};
  for (i32 k = 0; k < 4; k += 1) {
    f32 tx = (corners[k][0] + 0.5f - inner.x0) / (inner.x1 - inner.x0);
    f32 ty = (corners[k][1] + 0.5f - inner.y0) / (inner.y1 - inner.y0);
    Vec3F32 c = hue;
    f32 a = 1 - tx;
    c = Vec3F32{(1 - tx + hue.x * tx) * a + c.x * (1 - a), (1 - tx + hue.y * tx) * a + c.y * (1 - a),
                (1 - tx + hue.z * tx) * a + c.z * (1 - a)};
    for (f32 veil : {ty, ty, 0.2f * ty}) c = Vec3F32{c.x * (1 - veil), c.y * (1 - veil), c.z * (1 - veil)};
    expect_pixel(corners[k][0], corners[k][1], c, "pad corner", k);
  }
}

TEST_F(UIWidgets2Window, PickersSliderGhostAndInsertionLinePresentAsTheCommittedScreenshot) {
  App_Fonts fonts = App_RegisterFonts();
  ASSERT_FALSE(FNT_KeyIsZero(fonts.body));
  OS_Window *window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("Widgets II"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  GPU_Window gpu_window = GPU_WindowEquip(window);
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_IconSet icons = {};
  Scene scene;

  // The pointer rests on the pad, where the drag pressed it: saturation 0.75, value 0.25.
  const Vec2F32 grip = {60 + 0.75f * 192, 20 + 0.75f * 192};
  Rect2F32 frame_rect = OS_WindowRect(window);
  FakeMotion(driver, (i32)frame_rect.x0 + (i32)grip.x, (i32)frame_rect.y0 + (i32)grip.y);
  PumpInput(driver, arena);
  for (u32 frame = 0; frame < 5; frame += 1) {
    UI_EventList events = {};
    if (frame == 1) {
      ASSERT_EQ(UI_DragPayloadSet(9, 2, 1, Str8Lit("Palette strip"), Str8Lit("1")), 1);
      UI_Event press = {};
      press.kind = UI_EventKind_Press;
      press.key = OS_Key_LeftMouseButton;
      press.position = grip;
      UI_EventListPush(arena, &events, &press);
    }
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_BeginFrame(window, &events, &icons, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    // Built first, so it draws over the pad's read-out in the same layer.
    UI_PushFont(fonts.body);
    UI_DragDropGhost(9);
    UI_PopFont();
    BuildScene(&scene, fonts.body);
    UI_EndFrame();
    UI_Draw(ui->root);
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
    // The first frame, before the drag, is compared with the colours worked out here.
    if (frame == 0) CheckPickerColors(arena, gpu_window, &scene);
  }
  EXPECT_TRUE(scene.pad.flags & UI_SignalFlag_Held);
  EXPECT_NEAR(scene.saturation, 0.75f, 0.01f);
  EXPECT_NEAR(scene.value, 0.25f, 0.01f);
  EXPECT_FLOAT_EQ(scene.opacity, 0.3f);
  ui_window_shot::CompareWithReference(driver, window, kWidth, kHeight, "widgets2.png");

  UI_StateSelect(0);
  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

}  // namespace ui_widgets2_window_test
