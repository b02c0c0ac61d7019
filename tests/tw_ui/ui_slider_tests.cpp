// The slider and typed number entry over whole frames: wheel steps, drags measured against at
// least 100 px, snapping and the shown text, Escape, empty ranges; digits, minus, point, paste,
// Backspace, Return and Escape in the number buffer, and the entry dropped by a press elsewhere.
#include <math.h>
#include <string.h>

#include <string>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_slider_test {
using namespace ui_test;

static Rect2F32 Window800x600(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }
static Vec2F32 Centre(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }

// The slider's text: its one text child, or empty.
static Str8 SliderText(UI_Box *slider) {
  for (UI_Box *b = slider->first; !UI_BoxIsNil(b); b = b->next) {
    if (b->flags & UI_BoxFlag_DrawText) return UI_BoxDisplayString(b);
  }
  return Str8Zero();
}

class UISlider : public UIFrameTest {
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

  f32 value = 0;
  UI_Signal slider = {}, other = {};
  // A slider, and below it a button to press elsewhere; width 0 keeps the slider's default.
  void SliderFrame(Vec2F32 range, const f32 *step, const char *label = "Label", f32 width = 0) {
    Begin();
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(Px(600));
    UI_SetNextPrefHeight(Px(400));
    UI_PushParent(UI_BoxFromString(0, Str8Lit("###column")));
    if (width > 0) UI_SetNextPrefWidth(Px(width));
    UI_Slider(&slider, &value, range, step, Str8C(label));
    other.box = Button("###other");
    other = UI_SignalFromBox(other.box);
    UI_PopParent();
    End();
  }
  void ReleaseAt(Vec2F32 p) {
    UI_Event rel = {};
    rel.kind = UI_EventKind_Release;
    rel.key = OS_Key_LeftMouseButton;
    rel.position = p;
    Add(rel);
  }
  void ClickAt(Vec2F32 p) {
    PressAt(p);
    ReleaseAt(p);
  }
  void Wheel(Vec2F32 at, i32 notches_towards_user) {
    MoveTo(at);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Scroll;
    ev.position = at;
    ev.scroll = Vec2F32{0, -(f32)UI_SCROLL_NOTCH_UNITS * notches_towards_user};
    ev.wheel = 1;
    Add(ev);
  }
  UI_Event *Edit(u32 flags, i32 dx, const char *text = 0) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Edit;
    ev.action = UI_EventAction_Edit;
    ev.action_flags = flags;
    ev.delta[0] = dx;
    if (text) ev.text = Str8C(text);
    return Add(ev);
  }
  void Return(void) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Press;
    ev.key = OS_Key_Return;
    ev.action = UI_EventAction_Accept;
    Add(ev);
  }
};

////////////////////////////////
// Slider

TEST_F(UISlider, WheelNotchesStepTheValue) {
  const f32 quarter = 0.25f;
  struct Case {
    Vec2F32 range;
    const f32 *step;
    f32 start;
    i32 notches;  // towards the user
    f32 want;
  } cases[] = {
      {{0, 2}, 0, 1, 1, 0.9f},       // a twentieth of the span
      {{0, 2}, &quarter, 1, 1, 0.75f},
      {{0, 100}, 0, 50, -2, 60},     // away from the user raises it
      {{0, 2}, 0, 0.05f, 1, 0},      // kept in the range
  };
  for (Case c : cases) {
    value = c.start;
    SliderFrame(c.range, c.step);
    Wheel(Centre(slider.box), c.notches);
    SliderFrame(c.range, c.step);
    EXPECT_NEAR(value, c.want, 1e-5) << c.start << " " << c.notches;
    EXPECT_EQ(slider.scroll_notches[1], c.notches);
    // The wheel makes the slider the target of typed numbers.
    EXPECT_EQ(ui->number_entry_key, slider.box->key);
  }
}

TEST_F(UISlider, DragCountsTheWidthAsAtLeastOneHundredPixels) {
  struct Case {
    f32 width, start, drag, want;
  } cases[] = {{200, 0, 100, 5}, {50, 0, 100, 10}, {50, 0, 30, 3}, {200, 6, -100, 1}, {200, 6, 200, 10}};
  for (Case c : cases) {
    value = c.start;
    Vec2F32 range = {0, 10};
    SliderFrame(range, 0, "Label", c.width);
    ASSERT_FLOAT_EQ(slider.box->rect.x1 - slider.box->rect.x0, c.width);
    Vec2F32 at = Centre(slider.box);
    PressAt(at);
    SliderFrame(range, 0, "Label", c.width);
    EXPECT_FLOAT_EQ(value, c.start);
    MoveTo(Vec2F32{at.x + c.drag, at.y + 40});
    SliderFrame(range, 0, "Label", c.width);
    EXPECT_NEAR(value, c.want, 1e-5) << c.width << " " << c.drag;
    EXPECT_EQ(ui->number_entry_key, slider.box->key);
    // Escape gives back the value from the press and ends the drag.
    Escape();
    SliderFrame(range, 0, "Label", c.width);
    EXPECT_FLOAT_EQ(value, c.start) << c.width << " " << c.drag;
    EXPECT_EQ(ui->active_key[0], 0u);
    MoveTo(Vec2F32{at.x - 40, at.y});
    SliderFrame(range, 0, "Label", c.width);
    EXPECT_FLOAT_EQ(value, c.start);
    ReleaseAt(at);
    SliderFrame(range, 0, "Label", c.width);
  }
}

TEST_F(UISlider, SnapsToTheStepAndShowsItsText) {
  const f32 quarter = 0.25f, one = 1;
  struct Case {
    const char *label;
    const f32 *step;
    f32 start, want;
    const char *text;
  } cases[] = {
      {"Label", &quarter, 0.6f, 0.5f, "Label (0.50)"},
      {"Label", &one, 3, 3, "Label (3)"},
      {"Label", &one, 2.6f, 3, "Label (3)"},
      {"Label", 0, 0.6f, 0.6f, "Label (0.60)"},
      {"x", 0, 0.6f, 0.6f, "x (0.60)"},          // a one-character label shows
      {"Zoom##id", &one, 4, 4, "Zoom (4)"},
      {"##zoom", 0, 0.6f, 0.6f, ""},            // no text at all
      {"###zoom", &one, 4, 4, ""},
  };
  for (Case c : cases) {
    value = c.start;
    SliderFrame(Vec2F32{0, 10}, c.step, c.label);
    EXPECT_NEAR(value, c.want, 1e-6) << c.label;
    EXPECT_TRUE(Str8Match(SliderText(slider.box), Str8C(c.text), 0))
        << c.label << ": " << std::string((char *)SliderText(slider.box).str, SliderText(slider.box).size);
    UI_FillBarParams *p = (UI_FillBarParams *)slider.box->custom_draw_user;
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->fraction, c.want / 10, 1e-6) << c.label;
  }
}

TEST_F(UISlider, EmptyOrInvertedRangesHoldTheMinimum) {
  struct Case {
    Vec2F32 range;
    f32 start;
  } cases[] = {{{5, 5}, 3}, {{5, 1}, 3}, {{5, 1}, 9}, {{5, 5}, NAN}};
  for (Case c : cases) {
    value = c.start;
    SliderFrame(c.range, 0);
    EXPECT_EQ(value, 5) << c.range.y;
    UI_FillBarParams *p = (UI_FillBarParams *)slider.box->custom_draw_user;
    EXPECT_EQ(p->fraction, 0) << c.range.y;
    // Neither a drag nor the wheel leaves the minimum.
    Vec2F32 at = Centre(slider.box);
    PressAt(at);
    SliderFrame(c.range, 0);
    MoveTo(Vec2F32{at.x + 150, at.y});
    SliderFrame(c.range, 0);
    EXPECT_EQ(value, 5) << c.range.y;
    ReleaseAt(at);
    Wheel(at, -3);
    SliderFrame(c.range, 0);
    EXPECT_EQ(value, 5) << c.range.y;
    EXPECT_FALSE(isnan(p->fraction));
    EXPECT_TRUE(Str8Match(SliderText(slider.box), Str8Lit("Label (5.00)"), 0));
  }
}

////////////////////////////////
// Number field

TEST_F(UISlider, TypedDigitsFollowTheRangeAndCommitOnTheStep) {
  const f32 step = 7;
  Vec2F32 range = {0, 100};
  value = 40;
  SliderFrame(range, &step);
  ClickAt(Centre(slider.box));
  SliderFrame(range, &step);
  ASSERT_EQ(ui->number_entry_key, slider.box->key);
  struct Case {
    const char *typed;
    f32 value;
    const char *text;
  } cases[] = {{"1", 1, "Label (1)"}, {"2", 12, "Label (12)"}, {"3", 100, "Label (123)"}};
  for (Case c : cases) {
    Text(c.typed);
    SliderFrame(range, &step);
    // While typing the step waits: 12 stays 12.
    EXPECT_FLOAT_EQ(value, c.value) << c.typed;
    EXPECT_TRUE(Str8Match(SliderText(slider.box), Str8C(c.text), 0)) << c.typed;
  }
  Return();
  SliderFrame(range, &step);
  EXPECT_FLOAT_EQ(value, 98);  // 100 to the nearest multiple of 7 from 0
  EXPECT_EQ(ui->number_entry_typing, 0u);
  EXPECT_EQ(frame_events.count, 0u);
  EXPECT_TRUE(Str8Match(SliderText(slider.box), Str8Lit("Label (98)"), 0));
}

TEST_F(UISlider, NumberBufferTakesDigitsMinusAndOnePoint) {
  const UI_Key key = 0x5eed;
  const char *many = "12345678901234567890123456789012";  // 32 digits
  struct Case {
    const char *name;
    const char *paste;  // an Edit event with text, before the keys
    const char *keys;   // typed characters; '\r' Return, '\x1b' Escape, '\b' Backspace
    u32 typing_before;  // an entry from 40 under way: 1 with "5" typed, 2 with all of it erased
    f32 want;
    const char *buffer;
    u32 typing;
    u64 left_in_list;
    u32 result;
  } cases[] = {
      {"minus after a digit", 0, "1-", 0, 1, "1", 1, 1, 1},
      {"second point", 0, "1.5.", 0, 1.5f, "1.5", 1, 1, 1},
      {"leading minus", 0, "-12", 0, 0, "-12", 1, 0, 1},  // clamped to the range
      {"letter", 0, "a", 0, 40, "", 0, 1, 0},
      {"only a minus, Return", 0, "-\r", 0, 40, "", 0, 0, 1},
      {"Escape after typing", 0, "7\x1b", 0, 40, "", 0, 0, 1},
      {"Backspace on an empty buffer", 0, "\b", 2, 40, "", 1, 0, 1},
      {"Backspace", 0, "\b", 1, 40, "", 1, 0, 1},
      {"Backspace, then a digit", 0, "\b8", 1, 8, "8", 1, 0, 1},
      {"thirty-two digits", 0, many, 0, 100, "1234567890123456789012345678901", 1, 0, 1},
      {"paste a number", "12.5", "", 0, 12.5f, "12.5", 1, 0, 1},
      {"paste text", "1a", "", 0, 40, "", 0, 1, 0},
      {"paste replaces typed digits", "3", "", 1, 3, "3", 1, 0, 1},
      {"Return while idle", 0, "\r", 0, 40, "", 0, 1, 0},
  };
  for (Case c : cases) {
    if (c.paste) Edit(UI_EventActionFlag_Action, 0, c.paste);
    for (const char *k = c.keys; *k; k += 1) {
      if (*k == '\r') {
        Return();
      } else if (*k == '\x1b') {
        Escape();
      } else if (*k == '\b') {
        Edit(UI_EventActionFlag_Delete | UI_EventActionFlag_ZeroDeltaOnSelection | UI_EventActionFlag_Action, -1);
      } else {
        UI_Event ev = {};
        ev.kind = UI_EventKind_Text;
        ev.action = UI_EventAction_Edit;
        ev.text = Str8Make((u8 *)k, 1);
        Add(ev);
      }
    }
    Begin();
    f32 v = 40;
    ui->number_entry_key = key;
    ui->number_entry_typing = 0;
    ui->number_entry_length = 0;
    if (c.typing_before) {
      ui->number_entry_typing = 1;
      ui->number_entry_saved = 40;
      ui->number_entry_buffer[0] = '5';
      ui->number_entry_length = c.typing_before == 1 ? 1 : 0;
      v = c.typing_before == 1 ? 5 : 40;
    }
    u32 result = UI_NumberField(key, &v, Vec2F32{0, 100}, 0);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_FLOAT_EQ(v, c.want) << c.name;
    EXPECT_EQ(ui->number_entry_typing, c.typing) << c.name;
    EXPECT_TRUE(Str8Match(Str8Make(ui->number_entry_buffer, ui->number_entry_length), Str8C(c.buffer), 0)) << c.name;
    EXPECT_EQ(frame_events.count, c.left_in_list) << c.name;
    // Another control's key takes nothing.
    f32 untouched = 3;
    EXPECT_EQ(UI_NumberField(key + 1, &untouched, Vec2F32{0, 100}, 0), 0u) << c.name;
    EXPECT_EQ(untouched, 3);
    End();
  }
}

TEST_F(UISlider, PressElsewhereDropsTheEntryAndKeepsTheValue) {
  Vec2F32 range = {0, 100};
  value = 40;
  SliderFrame(range, 0);
  ClickAt(Centre(slider.box));
  SliderFrame(range, 0);
  Text("1");
  SliderFrame(range, 0);
  Text("2");
  SliderFrame(range, 0);
  EXPECT_FLOAT_EQ(value, 12);
  ClickAt(Centre(other.box));
  SliderFrame(range, 0);
  EXPECT_EQ(ui->number_entry_key, 0u);
  EXPECT_EQ(ui->number_entry_typing, 0u);
  EXPECT_EQ(ui->number_entry_length, 0u);
  EXPECT_FLOAT_EQ(value, 12);
  // Digits now go nowhere.
  Text("9");
  SliderFrame(range, 0);
  EXPECT_FLOAT_EQ(value, 12);
  EXPECT_TRUE(Str8Match(SliderText(slider.box), Str8Lit("Label (12.00)"), 0));

  // A press on the slider itself drops the digits typed into it.
  ClickAt(Centre(slider.box));
  SliderFrame(range, 0);
  Text("3");
  SliderFrame(range, 0);
  EXPECT_FLOAT_EQ(value, 3);
  ClickAt(Centre(slider.box));
  SliderFrame(range, 0);
  EXPECT_EQ(ui->number_entry_key, slider.box->key);
  EXPECT_EQ(ui->number_entry_typing, 0u);
  EXPECT_FLOAT_EQ(value, 3);
  // A "##" slider is a target but takes no digits.
  SliderFrame(range, 0, "##quiet");
  ClickAt(Centre(slider.box));
  SliderFrame(range, 0, "##quiet");
  EXPECT_EQ(ui->number_entry_key, slider.box->key);
  Text("7");
  SliderFrame(range, 0, "##quiet");
  EXPECT_EQ(ui->number_entry_typing, 0u);
  EXPECT_FLOAT_EQ(value, 3);
}

}  // namespace ui_slider_test
