// The bitmap view without a GPU: the image geometry, and whole UI frames of a canvas (an image
// size given by the override, no texture) for fits, drags and wheel zoom.
#include <math.h>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/widgets/ui_bitmap_view.h"

namespace ui_bitmap_view_tests {
using namespace ui_test;

TEST(UIBitmapGeometry, ScreenRectSnapsToWholePixels) {
  Rect2F32 r;
  UI_BitmapScreenRect(&r, 0, 0, 2, Rect2F32{0, 0, 100, 100}, 5, 3);
  EXPECT_FLOAT_EQ(r.x0, 45);
  EXPECT_FLOAT_EQ(r.y0, 47);
  EXPECT_FLOAT_EQ(r.x1, 55);
  EXPECT_FLOAT_EQ(r.y1, 53);
  // 12.5 px wide becomes 13, and x0 = round(43.5) = 44.
  UI_BitmapScreenRect(&r, 0, 0, 2.5f, Rect2F32{0, 0, 100, 100}, 5, 3);
  EXPECT_FLOAT_EQ(r.x1 - r.x0, 13);
  EXPECT_FLOAT_EQ(r.x0, 44);
  // The pan moves the image the other way, by zoom pixels per image pixel.
  UI_BitmapScreenRect(&r, 1, -2, 2, Rect2F32{0, 0, 100, 100}, 5, 3);
  EXPECT_FLOAT_EQ(r.x0, 43);
  EXPECT_FLOAT_EQ(r.y0, 51);
  // A tiny image keeps at least one pixel; an empty size is not snapped.
  UI_BitmapScreenRect(&r, 0, 0, 0.01f, Rect2F32{0, 0, 100, 100}, 5, 3);
  EXPECT_FLOAT_EQ(r.x1 - r.x0, 1);
  EXPECT_FLOAT_EQ(r.y1 - r.y0, 1);
  UI_BitmapScreenRect(&r, 0, 0, 2, Rect2F32{0, 0, 100, 101}, 0, 3);
  EXPECT_FLOAT_EQ(r.y0, 47.5f);
}

TEST(UIBitmapGeometry, PixelFromScreenIncludesBothEdgesOnly) {
  Rect2F32 vp = {0, 0, 100, 100};
  Vec2F32 p = UI_BitmapPixelFromScreen(0, 0, 2, vp, 5, 3, Vec2F32{55, 50});
  EXPECT_FLOAT_EQ(p.x, 5);
  EXPECT_FLOAT_EQ(p.y, 1.5f);
  p = UI_BitmapPixelFromScreen(0, 0, 2, vp, 5, 3, Vec2F32{45, 47});
  EXPECT_FLOAT_EQ(p.x, 0);
  EXPECT_FLOAT_EQ(p.y, 0);
  p = UI_BitmapPixelFromScreen(0, 0, 2, vp, 5, 3, Vec2F32{56, 50});
  EXPECT_FLOAT_EQ(p.x, -1);
  EXPECT_FLOAT_EQ(p.y, -1);
  p = UI_BitmapPixelFromScreen(0, 0, 0, vp, 5, 3, Vec2F32{50, 50});
  EXPECT_FLOAT_EQ(p.x, -1);
  p = UI_BitmapPixelFromScreen(0, 0, 2, vp, 0, 3, Vec2F32{50, 50});
  EXPECT_FLOAT_EQ(p.y, -1);

  // The image-to-screen mapping agrees with the rectangle at its corners and centre.
  Vec2F32 s = ImageView_ImageToScreen(0, 0, 2.5f, vp, 5, 3, Vec2F32{-2.5f, -1.5f});
  EXPECT_FLOAT_EQ(s.x, 44);
  s = ImageView_ImageToScreen(0, 0, 2.5f, vp, 5, 3, Vec2F32{2.5f, 0});
  EXPECT_FLOAT_EQ(s.x, 57);
}

TEST(UIBitmapGeometry, WheelZoomWithinLimitsAndGridSteps) {
  // One notch towards the user is +40 units, f = 4/3.
  EXPECT_FLOAT_EQ(UI_BitmapWheelZoom(0.011f, 40 / 30.f, 0.01f, 256), 0.01f);
  EXPECT_FLOAT_EQ(UI_BitmapWheelZoom(0.55f, 40 / 30.f, 0.01f, 0), 0.5f);
  EXPECT_FLOAT_EQ(UI_BitmapWheelZoom(2, -40 / 30.f, 0.01f, 256), 2 * (1 + 4 / 30.f));
  EXPECT_FLOAT_EQ(UI_BitmapWheelZoom(250, -40 / 30.f, 0.01f, 256), 256);
  // Steps alone change the zoom by 10 % each.
  EXPECT_FLOAT_EQ(UI_BitmapWheelZoom(2, -1, 0.01f, 256), 2.2f);

  EXPECT_FLOAT_EQ(UI_BitmapGridStep(16, 16), 1);
  EXPECT_FLOAT_EQ(UI_BitmapGridStep(16, 4), 5);
  EXPECT_FLOAT_EQ(UI_BitmapGridStep(16, 1), 20);
  EXPECT_FLOAT_EQ(UI_BitmapGridStep(16, 0.1f), 200);
  EXPECT_FLOAT_EQ(UI_BitmapGridStep(16, 0), 1);
}

class UIBitmapView : public UIFrameTest {
 protected:
  ImageViewState state = {};
  UI_Signal sig = {};
  void SetUp() override {
    UIFrameTest::SetUp();
    state.min_zoom = 0.01f;
    state.max_zoom = 256;
    state.smooth = 1;
    state.checker_cell_size = 16;
    state.override_size[0] = 200;
    state.override_size[1] = 100;
  }
  // One frame with the canvas at (0, 0), 400 x 300.
  void Frame(void) {
    Begin();
    UI_SetNextPrefWidth(Px(400));
    UI_SetNextPrefHeight(Px(300));
    UI_BitmapView(&sig, 0, &state, Str8Lit("###view"));
    UI_PopParent();
    End();
  }
};

TEST_F(UIBitmapView, FitsWhenFirstSizedAndServesFitRequests) {
  Frame();
  // The new canvas takes its parent's size (none yet on the first frame): nothing to fit.
  EXPECT_FLOAT_EQ(state.zoom, 0);
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 2 * 0.98f);
  EXPECT_EQ(state.image_size[0], 200);
  EXPECT_EQ(sig.box->flags & UI_BoxFlag_MouseClickable, UI_BoxFlag_MouseClickable);

  // Actual size, centred.
  state.pan[0] = 30;
  state.fit_request = 2;
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 1);
  EXPECT_FLOAT_EQ(state.pan[0], 0);
  EXPECT_EQ(state.fit_request, 0u);
  // Fitting without enlarging stays at 1 or below.
  state.fit_request = 1;
  state.fit_no_enlarge = 1;
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 1);
  state.override_size[0] = 1000;
  state.fit_request = 1;
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 0.4f * 0.98f);
  // Frozen: no fit.
  state.frozen = 1;
  state.zoom = 0;
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 0);
}

TEST_F(UIBitmapView, DragPansByTheMouseTravelOverTheZoom) {
  Frame();
  Frame();
  state.zoom = 2;
  state.pan[0] = 10, state.pan[1] = -4;
  PressAt(Vec2F32{100, 100});
  fake_buttons_down[0] = 1;
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 10);
  MoveTo(Vec2F32{130, 80});
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 10 - 30 / 2.f);
  EXPECT_FLOAT_EQ(state.pan[1], -4 + 20 / 2.f);
  MoveTo(Vec2F32{90, 100});
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 10 + 10 / 2.f);
  EXPECT_FLOAT_EQ(state.pan[1], -4);
  fake_buttons_down[0] = 0;
  UI_Event up = {};
  up.kind = UI_EventKind_Release;
  up.key = OS_Key_LeftMouseButton;
  up.position = Vec2F32{90, 100};
  Add(up);
  Frame();
  MoveTo(Vec2F32{300, 200});
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 15);
}

TEST_F(UIBitmapView, WheelZoomsAboutThePointer) {
  Frame();
  Frame();
  state.zoom = 2;
  state.pan[0] = 3, state.pan[1] = 1;
  Vec2F32 at = {300, 90};
  Rect2F32 vp = {0, 0, 400, 300};
  Vec2F32 before = UI_BitmapPixelFromScreen(state.pan[0], state.pan[1], state.zoom, vp, 200, 100, at);
  MoveTo(at);
  // One notch away from the user.
  UI_Event ev = {};
  ev.kind = UI_EventKind_Scroll;
  ev.position = at;
  ev.scroll = Vec2F32{0, 40};
  ev.wheel = 1;
  Add(ev);
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 2 * (1 + 4 / 30.f));
  // The image point under the pointer stays (up to the rectangle's whole-pixel snapping).
  f32 ix = (at.x - 200) / 2 + 3, iy = (at.y - 150) / 2 + 1;
  EXPECT_NEAR((at.x - 200) / state.zoom + state.pan[0], ix, 1e-4);
  EXPECT_NEAR((at.y - 150) / state.zoom + state.pan[1], iy, 1e-4);
  Vec2F32 after = UI_BitmapPixelFromScreen(state.pan[0], state.pan[1], state.zoom, vp, 200, 100, at);
  EXPECT_NEAR(after.x, before.x, 0.5f);
  EXPECT_NEAR(after.y, before.y, 0.5f);

  // Towards the user at the lower limit.
  state.zoom = 0.011f;
  ev.scroll = Vec2F32{0, -40};
  Add(ev);
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 0.01f);
}

TEST_F(UIBitmapView, InputOffTakesNoPointerInput) {
  Frame();
  Frame();
  state.input_off = 1;
  state.zoom = 2;
  PressAt(Vec2F32{100, 100});
  fake_buttons_down[0] = 1;
  Frame();
  MoveTo(Vec2F32{150, 100});
  UI_Event ev = {};
  ev.kind = UI_EventKind_Scroll;
  ev.position = Vec2F32{150, 100};
  ev.scroll = Vec2F32{0, 40};
  ev.wheel = 1;
  Add(ev);
  Frame();
  EXPECT_FLOAT_EQ(state.zoom, 2);
  EXPECT_FLOAT_EQ(state.pan[0], 0);
  EXPECT_EQ(sig.box->flags & (UI_BoxFlags_Clickable | UI_BoxFlag_Scroll), 0u);
  EXPECT_EQ(sig.box->flags & UI_BoxFlag_Clip, UI_BoxFlag_Clip);
}

}  // namespace ui_bitmap_view_tests
