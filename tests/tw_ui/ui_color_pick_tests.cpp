// The colour pickers over whole frames: the hue bar and the saturation/value pad follow the
// pointer within 0..1, Escape puts back the values from before the press, and the read-out's
// hex digits and figures.
#include <math.h>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_color_pick_test {
using namespace ui_test;

static Rect2F32 Window800x600(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }
static Vec2F32 Centre(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }

class UIColorPick : public UIFrameTest {
 protected:
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  void SetUp() override {
    UIFrameTest::SetUp();
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = Window800x600;
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    UIFrameTest::TearDown();
  }

  // The bar and the pad side by side at the top left of the window.
  f32 hue = 0.25f, saturation = 0.5f, value = 0.5f;
  UI_Signal bar = {}, pad = {};
  void PickerFrame(f32 bar_height = 200) {
    Begin();
    UI_SetNextPrefHeight(Px(300));
    UI_SetNextPrefWidth(Px(400));
    UI_Row(Str8Lit("###pickers"));
    UI_SetNextPrefWidth(Px(200));
    UI_SetNextPrefHeight(Px(200));
    UI_SatValPad(&pad, hue, &saturation, &value, Str8Lit("###pad"));
    UI_SetNextPrefWidth(Px(20));
    UI_SetNextPrefHeight(Px(bar_height));
    UI_HueBar(&bar, &hue, saturation, value, Str8Lit("###hue"));
    UI_PopParent();
    End();
  }
  void Release(Vec2F32 at) {
    UI_Event rel = {};
    rel.kind = UI_EventKind_Release;
    rel.key = OS_Key_LeftMouseButton;
    rel.position = at;
    Add(rel);
  }
};

// The first box under root (pre-order) whose display text is text.
static UI_Box *FindText(UI_Box *root, Str8 text) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if ((b->flags & UI_BoxFlag_DrawText) && Str8Match(UI_BoxDisplayString(b), text, 0)) return b;
  }
  return &UI_NilBox;
}

TEST_F(UIColorPick, HueFollowsThePointerWithinTheBar) {
  PickerFrame();
  Vec2F32 at = Centre(bar.box);
  f32 top = bar.box->rect.y0;
  PressAt(at);
  PickerFrame();
  EXPECT_NEAR(hue, 0.5f, 1e-5);
  struct Case {
    f32 y, hue;
  } cases[] = {{top + 50, 0.25f}, {top - 80, 0}, {top + 500, 1}, {top + 150, 0.75f}};
  for (Case c : cases) {
    MoveTo(Vec2F32{at.x + 300, c.y});  // the drag goes on away from the bar
    PickerFrame();
    EXPECT_NEAR(hue, c.hue, 1e-5) << c.y;
    EXPECT_TRUE(bar.flags & UI_SignalFlag_Held);
  }
  // A bar laid out with no height gives hue 0, not a division by zero.
  PickerFrame(0);
  PickerFrame(0);
  ASSERT_EQ(bar.box->rect.y1 - bar.box->rect.y0, 0);
  EXPECT_EQ(hue, 0);
  Release(at);
  PickerFrame();
}

TEST_F(UIColorPick, EscapeMidDragPutsBackTheValuesFromBeforeThePress) {
  struct Case {
    const char *picker;
  } cases[] = {{"bar"}, {"pad"}};
  for (Case c : cases) {
    hue = 0.25f, saturation = 0.5f, value = 0.5f;
    b32 is_bar = c.picker[0] == 'b';
    PickerFrame();
    UI_Box *box = is_bar ? bar.box : pad.box;
    Vec2F32 press = {box->rect.x0 + 10, box->rect.y0 + 20};
    PressAt(press);
    PickerFrame();
    MoveTo(Vec2F32{box->rect.x0 + 150, box->rect.y0 + 180});
    PickerFrame();
    if (is_bar) {
      EXPECT_NEAR(hue, 0.9f, 1e-5);
    } else {
      EXPECT_NEAR(saturation, 0.75f, 1e-5);
      EXPECT_NEAR(value, 0.1f, 1e-5);
    }
    // The read-out follows the drag in the tooltip layer.
    EXPECT_TRUE(ui->tooltip.shown) << c.picker;
    Escape();
    PickerFrame();
    EXPECT_EQ(hue, 0.25f) << c.picker;
    EXPECT_EQ(saturation, 0.5f) << c.picker;
    EXPECT_EQ(value, 0.5f) << c.picker;
    EXPECT_EQ(ui->active_key[0], 0u) << c.picker;
    // The drag is over: the pointer moves on and nothing follows it.
    MoveTo(Vec2F32{box->rect.x0 + 5, box->rect.y0 + 5});
    PickerFrame();
    EXPECT_EQ(hue, 0.25f) << c.picker;
    EXPECT_EQ(saturation, 0.5f) << c.picker;
    EXPECT_FALSE((is_bar ? bar : pad).flags & UI_SignalFlag_Held) << c.picker;
    Release(press);
    PickerFrame();
  }
}

TEST_F(UIColorPick, ReadoutHexDigitsAndFigures) {
  struct Case {
    UI_ColorHSV color;
    const char *lines[7];
    Vec4F32 swatch;  // linear
  } cases[] = {
      {{0, 1, 1}, {"Hex: #ff0000", "Red: 1.00", "Green: 0.00", "Blue: 0.00", "Hue: 0.00", "Sat: 1.00", "Val: 1.00"}, {1, 0, 0, 1}},
      // 0.999 x 255 is 254.7: the digits are truncated.
      {{0, 0, 0.999f}, {"Hex: #fefefe", "Red: 1.00", "Green: 1.00", "Blue: 1.00", "Hue: 0.00", "Sat: 0.00", "Val: 1.00"},
       {0.99774f, 0.99774f, 0.99774f, 1}},
      {{0.5f, 1, 0.5f}, {"Hex: #007f7f", "Red: 0.00", "Green: 0.50", "Blue: 0.50", "Hue: 0.50", "Sat: 1.00", "Val: 0.50"},
       {0, 0.21404f, 0.21404f, 1}},
  };
  for (Case c : cases) {
    Begin();
    UI_ColorReadoutTooltip(c.color);
    End();
    for (const char *line : c.lines) {
      EXPECT_FALSE(UI_BoxIsNil(FindText(ui->tooltip_root, Str8C(line)))) << line;
    }
    UI_Box *swatch = &UI_NilBox;
    for (UI_Box *b = ui->tooltip_root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->tooltip_root)) {
      if ((b->flags & UI_BoxFlag_DrawBackground) && fabsf(b->rect.x1 - b->rect.x0 - 96) < 0.5f) swatch = b;
    }
    ASSERT_FALSE(UI_BoxIsNil(swatch)) << c.lines[0];
    EXPECT_NEAR(swatch->background_color.x, c.swatch.x, 1e-4) << c.lines[0];
    EXPECT_NEAR(swatch->background_color.y, c.swatch.y, 1e-4) << c.lines[0];
    EXPECT_NEAR(swatch->background_color.z, c.swatch.z, 1e-4) << c.lines[0];
    EXPECT_EQ(swatch->background_color.w, 1) << c.lines[0];
  }
}

}  // namespace ui_color_pick_test
