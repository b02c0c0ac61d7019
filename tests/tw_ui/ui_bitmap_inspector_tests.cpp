// The bitmap inspector's frames: the pointer's image position over the image and over a ruler,
// the cross cursor, the pan that keeps the image in place while a band grows, pixel rulers
// everywhere without a physical scale, and nothing at all without parameters or state.
#include <math.h>
#include <string.h>

#include <vector>

#include "tests/tw_ui/ui_test_support.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_window.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_bitmap_inspector.h"

namespace ui_bitmap_inspector_tests {
using namespace ui_test;

static void ExpectRectEq(Rect2F32 got, Rect2F32 want) {
  EXPECT_FLOAT_EQ(got.x0, want.x0);
  EXPECT_FLOAT_EQ(got.y0, want.y0);
  EXPECT_FLOAT_EQ(got.x1, want.x1);
  EXPECT_FLOAT_EQ(got.y1, want.y1);
}

class UIInspector : public UITest {
 protected:
  ImageViewState state = {};
  UI_BitmapInspectorParams params = {};
  UI_BitmapInspectorResult result = {};

  void SetUp() override {
    UITest::SetUp();
    // A 100 x 50 image without a texture: the override size stands for it.
    state.override_size[0] = 100;
    state.override_size[1] = 50;
    state.zoom = 2;
    state.min_zoom = 0.01f;
    state.max_zoom = 256;
    params.state = &state;
    params.ppi = 96;
    params.unit = UI_RulerUnit_Centimetres;
    params.font = TestFontKey();
    params.font_size = 16;
    params.crosshair = 1;
  }
  void Frame(Vec2F32 mouse = {-1, -1}) {
    BeginFrame(mouse);
    ui->dt = 1 / 60.f;
    UI_SetNextPrefWidth(Px(window_size.x));
    UI_SetNextPrefHeight(Px(window_size.y));
    UI_Box *host = UI_BoxFromString(0, Str8Lit("###host"));
    UI_PushParent(host);
    UI_BitmapInspector(&result, 0, &params, Str8Lit("###insp"));
    UI_PopParent();
    EndFrame();
  }
  // The boxes with this custom draw, in build order.
  std::vector<UI_Box *> WithDraw(UI_BoxCustomDrawFn *fn) {
    std::vector<UI_Box *> out;
    for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
      if (b->custom_draw == fn) out.push_back(b);
    }
    return out;
  }
};

TEST_F(UIInspector, PointerOverTheImageGivesBothAxesAndTheCrossOverARulerOnlyItsAxis) {
  f32 band = UI_RulerBandWidth(16);
  Frame();
  Frame();
  // Bands of the plain width around an 800 x 600 window (the layout floors the edges); the
  // 200 x 100 image in the middle.
  ExpectRectEq(result.canvas_rect, Rect2F32{floorf(band), floorf(band), floorf(800 - band), floorf(600 - band)});
  ExpectRectEq(result.image_rect, Rect2F32{300, 250, 500, 350});

  Frame(Vec2F32{401, 311});
  EXPECT_TRUE(result.pointer_over_canvas);
  EXPECT_TRUE(result.position_valid);
  EXPECT_EQ(result.valid_axes, 3u);
  EXPECT_FLOAT_EQ(result.x, 50.5f);
  EXPECT_FLOAT_EQ(result.y, 30.5f);
  EXPECT_EQ(result.signal.box->hover_cursor, (u32)OS_CursorKind_Cross);

  struct Case {
    const char *name;
    Vec2F32 mouse;
    u32 axes;
    f32 x, y;
  } cases[] = {
      {"left ruler, below the image", {20, 500}, 2, 0, 50},
      {"left ruler, above the image", {20, 100}, 2, 0, 0},
      {"left ruler, beside the image", {20, 275}, 2, 0, 12.5f},
      {"top ruler", {350, 20}, 1, 25, 0},
      {"right ruler", {790, 300}, 2, 0, 25},
      {"bottom ruler, right of the image", {700, 590}, 1, 100, 0},
  };
  for (const Case &k : cases) {
    Frame(k.mouse);
    EXPECT_FALSE(result.pointer_over_canvas) << k.name;
    EXPECT_TRUE(result.position_valid) << k.name;
    EXPECT_EQ(result.valid_axes, k.axes) << k.name;
    EXPECT_FLOAT_EQ(result.x, k.x) << k.name;
    EXPECT_FLOAT_EQ(result.y, k.y) << k.name;
    EXPECT_NE(result.signal.box->hover_cursor, (u32)OS_CursorKind_Cross) << k.name;
  }

  // Beside the image on the canvas: over the canvas, but no pixel.
  Frame(Vec2F32{200, 300});
  EXPECT_TRUE(result.pointer_over_canvas);
  EXPECT_FALSE(result.position_valid);

  // Crosshair off: no cross. Input off: no position at all.
  params.crosshair = 0;
  Frame(Vec2F32{401, 311});
  EXPECT_TRUE(result.position_valid);
  EXPECT_NE(result.signal.box->hover_cursor, (u32)OS_CursorKind_Cross);
  params.crosshair = 1;
  state.input_off = 1;
  Frame(Vec2F32{401, 311});
  EXPECT_FALSE(result.position_valid);
  EXPECT_FALSE(result.pointer_over_canvas);
}

TEST_F(UIInspector, AGrowingLeftBandMovesThePanSoTheImageStaysOnScreen) {
  f32 band = UI_RulerBandWidth(16);
  state.rulers_shown = 1;
  // Shown widths are fresh (0), so they jump to the plain band: the left grew by 10 since the
  // last layout, the right not at all.
  state.ruler_bands[4] = band - 10;
  state.ruler_bands[5] = band;
  state.pan[0] = 3;
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 3 + 5 / state.zoom);
  EXPECT_FLOAT_EQ(state.ruler_bands[4], band);
  // Nothing changes: nothing moves.
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 3 + 5 / state.zoom);
  // Not while the view is not settled.
  state.rulers_shown = 0;
  state.ruler_bands[4] = band - 10;
  Frame();
  EXPECT_FLOAT_EQ(state.pan[0], 3 + 5 / state.zoom);
}

TEST_F(UIInspector, NoScaleMeansPixelsOnEveryRulerAndPxInBothCorners) {
  params.ppi = 0;
  params.unit = UI_RulerUnit_Centimetres;
  Frame();
  std::vector<UI_Box *> corners = WithDraw(UI_RulerCornerDraw), rulers = WithDraw(UI_RulerDraw);
  ASSERT_EQ(corners.size(), 2u);
  ASSERT_EQ(rulers.size(), 4u);
  for (UI_Box *b : corners) EXPECT_EQ(((UI_RulerSide *)b->custom_draw_user)->unit, (u32)UI_RulerUnit_Pixels);
  for (UI_Box *b : rulers) EXPECT_EQ(((UI_RulerSide *)b->custom_draw_user)->unit, (u32)UI_RulerUnit_Pixels);
  // With a scale the top-left corner and the top and left rulers count the unit.
  params.ppi = 300;
  params.unit = UI_RulerUnit_Inches;
  Frame();
  corners = WithDraw(UI_RulerCornerDraw), rulers = WithDraw(UI_RulerDraw);
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(((UI_RulerSide *)corners[0]->custom_draw_user)->unit, (u32)UI_RulerUnit_Inches);
  EXPECT_EQ(((UI_RulerSide *)corners[1]->custom_draw_user)->unit, (u32)UI_RulerUnit_Pixels);
  u32 sides_in_unit = 0;
  for (UI_Box *b : rulers) {
    UI_RulerSide *side = (UI_RulerSide *)b->custom_draw_user;
    EXPECT_EQ(side->unit, side->side == UI_RulerSide_Top || side->side == UI_RulerSide_Left ? (u32)UI_RulerUnit_Inches : 0u);
    sides_in_unit += side->unit != 0;
  }
  EXPECT_EQ(sides_in_unit, 2u);
}

// A ruler's tick marks go in one rectangle pass and its labels in one glyph pass, not a pass
// (and a chunk of instance memory) per label; the pointer's badge follows over them.
TEST_F(UIInspector, ARulerDrawsItsTicksInOnePassAndItsLabelsInAnother) {
  struct Case {
    const char *name;
    Vec2F32 mouse;
    u32 most_passes;  // background and ticks, labels, then the badge's rectangles and text
  } cases[] = {
      {"pointer away", {-1, -1}, 2},
      {"pointer over the image", {400, 300}, 4},
  };
  // Glyph runs need the device for their outline textures.
  GPU_Init();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The labels fade in as the rulers are drawn, frame by frame.
    for (int frame = 0; frame < 12; frame += 1) {
      Frame(c.mouse);
      std::vector<UI_Box *> rulers = WithDraw(UI_RulerDraw);
      ASSERT_EQ(rulers.size(), 4u);
      u32 rulers_with_labels = 0;
      for (UI_Box *box : rulers) {
        DR_BeginFrame(0);
        DR_Bucket *bucket = DR_BucketMake();
        DR_PushBucket(bucket);
        UI_RulerDraw(box, box->custom_draw_user);
        if (frame < 11) continue;
        u32 passes = 0, glyph_passes = 0;
        for (GPU_Pass *pass = bucket->pass_list.first; pass; pass = pass->next) {
          passes += 1;
          glyph_passes += pass->kind == GPU_PassKind_Slug2D;
        }
        rulers_with_labels += glyph_passes > 0;
        EXPECT_LE(passes, c.most_passes) << "side " << ((UI_RulerSide *)box->custom_draw_user)->side;
      }
      if (frame == 11) EXPECT_GE(rulers_with_labels, 2u);
    }
  }
  GPU_Shutdown();
}

TEST_F(UIInspector, NoParametersOrNoStateBuildNothing) {
  for (b32 with_params : {0, 1}) {
    params.state = 0;
    BeginFrame();
    memset(&result, 0xab, sizeof(result));
    UI_BitmapInspector(&result, 0, with_params ? &params : 0, Str8Lit("###insp"));
    EndFrame();
    UI_BitmapInspectorResult zero = {};
    EXPECT_EQ(memcmp(&result, &zero, sizeof(result)), 0) << with_params;
    EXPECT_TRUE(UI_BoxIsNil(ui->root->first)) << with_params;
  }
}

}  // namespace ui_bitmap_inspector_tests
