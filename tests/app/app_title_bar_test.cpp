// The title bar in whole UI frames with the test's pointer, events and clock: the auto-hide
// step, the file menu that keeps the floating bar shown, the right press kept for the image
// menu, the drag from below that the bar leaves alone, the modal, and the button sizes.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tests/tw_ui/ui_frame_support.h"

namespace app_title_bar_test {
using namespace ui_test;

Vec2F32 test_pointer;
Vec2F32 TestPointer(void) { return test_pointer; }
Rect2F32 TestClientRect(void) { return Rect2F32{0, 0, 800, 600}; }
Rect2F32 TestWindowClientRect(OS_Window *) { return TestClientRect(); }

// The boxes of the tree below root whose string contains the id.
UI_Box *FindById(UI_Box *root, const char *id) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

class TitleBarFrames : public UIFrameTest {
 protected:
  static AppState record;
  // The frame's sizes at 96 dpi and font 16: u = 14, b = 2.725 u.
  const f32 f = 16, s = 1, b = 2.725f * 14, zone = 16;
  UI_Box *content = 0;
  UI_Signal content_signal = {};
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  Vec2F32 (*saved_pointer)(void) = 0;
  Rect2F32 (*saved_title_client_rect)(void) = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
    record.preferences->pref.title_quake = 1;
    title_bar_frame = TitleBarFrameValues{};
    saved_pointer = title_bar_pointer;
    saved_title_client_rect = title_bar_client_rect;
    title_bar_pointer = TestPointer;
    title_bar_client_rect = TestClientRect;
    test_pointer = Vec2F32{400, 300};
    // The modal layer covers the window's client area.
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    title_bar_pointer = saved_pointer;
    title_bar_client_rect = saved_title_client_rect;
    app_state = 0;
    title_bar_frame = TitleBarFrameValues{};
    UIFrameTest::TearDown();
  }

  // One application frame's share: the auto-hide step, the bar at the top of a column over a
  // clickable content box that fills the window, the fix-ups and the file menu.
  template <class F>
  void Frame(F inside) {
    TitleBar_UpdateReveal(dt, b, zone);
    Begin();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###root_column"));
    if (record.chrome->title_reveal[0] > 0.001f) {
      App_TitleBar(b, f, s);
      TitleBar_SwallowPointer();
    }
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    content = UI_BoxFromString(UI_BoxFlags_Clickable, Str8Lit("###content"));
    content_signal = UI_SignalFromBox(content);
    inside();
    TitleBar_FrameFixups();
    UI_PopParent();
    App_FileMenu();
    UI_PopParent();
    End();
  }
  void Frame(void) {
    Frame([] {});
  }
  void PointerTo(Vec2F32 p) {
    test_pointer = p;
    MoveTo(p);
  }
  void Release(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = button;
    ev.position = p;
    Add(ev);
  }
  void Click(Vec2F32 p) {
    PressAt(p);
    Release(p);
  }
  UI_Box *Bar(void) { return FindById(ui->root, "##oa_title_bar"); }
  // Frames at the top edge until the bar is fully shown.
  void Reveal(void) {
    PointerTo(Vec2F32{400, 0});
    for (u32 i = 0; i < 200 && record.chrome->title_reveal[0] < 1; i += 1) Frame();
    ASSERT_EQ(record.chrome->title_reveal[0], 1.f);
    Frame();
  }
};
AppState TitleBarFrames::record;

TEST_F(TitleBarFrames, RevealFollowsThePointerWithItsHalfLife) {
  // The pointer on the top row reveals: 2^(-t / 0.08) of the way is left after t seconds, and
  // the last 0.004 is skipped.
  test_pointer = Vec2F32{400, 0};
  f32 step = 1 / 60.f;
  b32 snapped = 0;
  for (u32 i = 1; i <= 60 && !snapped; i += 1) {
    TitleBar_UpdateReveal(step, b, zone);
    EXPECT_EQ(record.chrome->title_reveal[1], 1.f);
    f32 left = powf(2.f, -(f32)i * step / 0.08f);
    if (left < 0.004f) {
      EXPECT_EQ(record.chrome->title_reveal[0], 1.f) << i;
      snapped = 1;
    } else if (left > 0.0045f) {
      EXPECT_NEAR(record.chrome->title_reveal[0], 1 - left, 1e-4) << i;
    }
  }
  EXPECT_TRUE(snapped);

  struct Case {
    const char *name;
    f32 progress;
    Vec2F32 pointer;
    f32 target;
  };
  const Case cases[] = {
      {"hidden, pointer in the zone", 0, {400, zone}, 1},
      {"hidden, pointer just below the zone", 0, {400, zone + 1}, 0},
      {"barely shown, pointer below the zone", 0.015f, {400, zone + 1}, 0},
      {"shown, pointer 3 px below the bar", 1, {400, b + 3}, 1},
      {"shown, pointer 4 px below the bar", 1, {400, b + 4}, 0},
      {"half shown, pointer on its lower edge", 0.5f, {400, 0.5f * b + 3}, 1},
      {"left of the window at the top", 0, {-1, 0}, 0},
  };
  for (const Case &c : cases) {
    record.chrome->title_reveal[0] = c.progress;
    test_pointer = c.pointer;
    TitleBar_UpdateReveal(step, b, zone);
    EXPECT_EQ(record.chrome->title_reveal[1], c.target) << c.name;
    if (c.target == 0) {
      EXPECT_LT(record.chrome->title_reveal[0], Max(c.progress, 0.001f)) << c.name;
    }
  }

  // Docked: shown at once, whatever the pointer.
  record.chrome->title_reveal[0] = record.chrome->title_reveal[1] = 0;
  record.preferences->pref.title_quake = 0;
  test_pointer = Vec2F32{400, 500};
  TitleBar_UpdateReveal(step, b, zone);
  EXPECT_EQ(record.chrome->title_reveal[0], 1.f);
  EXPECT_EQ(record.chrome->title_reveal[1], 1.f);
}

TEST_F(TitleBarFrames, AHiddenBarSlidesAwayWhenThePointerLeavesTheZone) {
  PointerTo(Vec2F32{400, 0});
  Frame();
  Frame();
  f32 partly = record.chrome->title_reveal[0];
  ASSERT_GT(partly, 0.f);
  ASSERT_LT(partly, 1.f);
  PointerTo(Vec2F32{400, 300});
  for (u32 i = 0; i < 100 && record.chrome->title_reveal[0] > 0; i += 1) Frame();
  EXPECT_EQ(record.chrome->title_reveal[0], 0.f);
  // Fully hidden, the frame builds no bar.
  Frame();
  EXPECT_TRUE(UI_BoxIsNil(Bar()));
}

TEST_F(TitleBarFrames, TheFileMenuKeepsTheBarShownUntilItCloses) {
  Reveal();
  UI_Box *menu_button = FindById(Bar(), "##oa_app_menu");
  ASSERT_FALSE(UI_BoxIsNil(menu_button));
  Vec2F32 at = Centre(menu_button);
  Click(at);
  PointerTo(at);
  Frame();
  ASSERT_TRUE(UI_CtxMenuIsOpen(App_FileMenuKey()));

  // The pointer leaves the bar and the zone: the bar stays while the menu is open.
  PointerTo(Vec2F32{400, 400});
  for (u32 i = 0; i < 30; i += 1) Frame();
  EXPECT_TRUE(UI_CtxMenuIsOpen(App_FileMenuKey()));
  EXPECT_EQ(record.chrome->title_reveal[1], 1.f);
  EXPECT_EQ(record.chrome->title_reveal[0], 1.f);

  UI_CtxMenuClose();
  for (u32 i = 0; i < 200 && record.chrome->title_reveal[0] > 0; i += 1) Frame();
  EXPECT_EQ(record.chrome->title_reveal[0], 0.f);
}

TEST_F(TitleBarFrames, ARightPressOnTheBarIsKeptForTheImageMenu) {
  Reveal();
  Vec2F32 at = {300, 10};
  PressAt(at, OS_Key_RightMouseButton);
  u64 stamp = frame_events.last->event.timestamp;
  Vec2F32 mouse_in_content = {};
  Frame([&] { mouse_in_content = ui->mouse; });
  // The content saw neither the press nor the pointer.
  EXPECT_EQ(content_signal.flags & (UI_SignalFlagButton(UI_SignalFlag_Pressed, 2) | UI_SignalFlag_Hot), 0u);
  EXPECT_LT(mouse_in_content.y, -1000.f);
  // The real pointer is back once the content is built.
  EXPECT_EQ(ui->mouse.x, at.x);
  EXPECT_EQ(ui->mouse.y, at.y);
  EXPECT_EQ(title_bar_frame.pending.kind, (u32)UI_EventKind_Press);
  EXPECT_EQ(title_bar_frame.pending.timestamp, stamp);
  EXPECT_EQ(title_bar_frame.pending.x, at.x);
  EXPECT_EQ(title_bar_frame.pending.y, at.y);

  // The image menu's opener takes it once.
  App_OpenImageMenuAtPointer();
  EXPECT_EQ(title_bar_frame.pending.kind, 0u);

  // Below the bar the content has the press.
  Vec2F32 below = {300, 300};
  PressAt(below, OS_Key_RightMouseButton);
  Frame();
  EXPECT_NE(content_signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2), 0u);
  EXPECT_EQ(title_bar_frame.pending.kind, 0u);
}

TEST_F(TitleBarFrames, ADragFromBelowIntoTheBarIsNotInterrupted) {
  Reveal();
  Vec2F32 start = {400, 300}, over_bar = {400, 10};
  PressAt(start);
  Frame();
  ASSERT_NE(content_signal.flags & UI_SignalFlag_Pressed, 0u);
  fake_buttons_down[0] = 1;
  PointerTo(over_bar);
  Vec2F32 mouse_in_content = {};
  b32 swallowed = 1;
  Frame([&] {
    mouse_in_content = ui->mouse;
    swallowed = title_bar_frame.pointer_swallowed;
  });
  EXPECT_FALSE(swallowed);
  EXPECT_EQ(mouse_in_content.y, over_bar.y);
  fake_buttons_down[0] = 0;
  Release(over_bar);
  Frame();
  EXPECT_NE(content_signal.flags & UI_SignalFlag_Released, 0u);
}

TEST_F(TitleBarFrames, WithAModalOpenTheBarNeitherClaimsNorSwallows) {
  Reveal();
  Vec2F32 at = {300, 10};
  ui->modal.requested = 1;
  PressAt(at, OS_Key_RightMouseButton);
  b32 claims = 1, press_left = 0, swallowed = 1;
  Frame([&] {
    claims = TitleBar_ClaimsPointer(at);
    swallowed = title_bar_frame.pointer_swallowed;
    for (UI_Event *e = 0; UI_NextEvent(&e);) press_left |= e->kind == UI_EventKind_Press;
  });
  EXPECT_FALSE(claims);
  EXPECT_FALSE(swallowed);
  EXPECT_TRUE(press_left);
  EXPECT_EQ(title_bar_frame.pending.kind, 0u);
  ui->modal.requested = 0;
  // Without the modal the same place is claimed.
  PointerTo(at);
  Frame([&] { claims = TitleBar_ClaimsPointer(at); });
  EXPECT_TRUE(claims);
}

TEST_F(TitleBarFrames, TheFloatingBarIsDrawnOverTheContent) {
  Reveal();
  UI_Box *bar = Bar();
  ASSERT_FALSE(UI_BoxIsNil(bar));
  // The draw pass paints the first of overlapping siblings on top.
  EXPECT_EQ(bar->parent->first, bar);
  EXPECT_TRUE(bar->flags & UI_BoxFlag_FloatingY);
  EXPECT_EQ(bar->rect.y0, 0.f);
  EXPECT_EQ(bar->rect.x1 - bar->rect.x0, 800.f);
  // The content takes the whole column beneath it.
  EXPECT_EQ(content->rect.y0, 0.f);
  EXPECT_EQ(content->rect.y1, 600.f);

  // Docked, the bar takes its own row above the content.
  record.preferences->pref.title_quake = 0;
  Frame();
  Frame();
  bar = Bar();
  EXPECT_FALSE(bar->flags & UI_BoxFlag_FloatingY);
  EXPECT_EQ(content->rect.y0, floorf(b));
}

TEST_F(TitleBarFrames, ButtonsAndGlyphsFollowTheBarHeight) {
  struct Case {
    f32 b, fs, f, s;
    f32 button, glyph;
  };
  const Case cases[] = {
      {2.725f * 14, 16, 16, 1, 28, 16},
      {10.5f, 16, 16, 1, 1, 10},  // below 0.6 fs + 1
      {60, 16, 16, 1, 32, 16},
      {2.725f * 28, 32, 32, 2, 57, 22},
      {2.725f * 10.666667f, 8, 8, 1, 20, 12},
  };
  for (const Case &c : cases) {
    UI_PushFontSize(c.fs);
    EXPECT_EQ(TitleBar_ButtonHeight(c.b, c.f, c.s), c.button) << c.b;
    EXPECT_EQ(TitleBar_GlyphSize(c.b, c.f, c.s), c.glyph) << c.b;
    UI_PopFontSize();
  }

  // A bar too low for its padding still lays out 1-pixel buttons in the glyph size 10.
  record.preferences->pref.title_quake = 0;
  const f32 low = 10.5f;
  for (u32 i = 0; i < 2; i += 1) {
    TitleBar_UpdateReveal(dt, low, zone);
    Begin();
    App_TitleBar(low, f, s);
    TitleBar_FrameFixups();
    UI_PopParent();
    End();
  }
  for (const char *id : {"##oa_app_menu", "##oa_title_min", "##oa_title_max", "##oa_title_close"}) {
    UI_Box *button = FindById(ui->root, id);
    ASSERT_FALSE(UI_BoxIsNil(button)) << id;
    EXPECT_EQ(button->rect.y1 - button->rect.y0, 1.f) << id;
    EXPECT_EQ(button->font_size, 10.f) << id;
  }
}

TEST_F(TitleBarFrames, ButtonsAskForTheWindowOperations) {
  record.preferences->pref.title_quake = 0;
  Frame();
  Frame();
  UI_Box *max = FindById(ui->root, "##oa_title_max");
  // No window counts as not maximised.
  EXPECT_EQ(Str8FindNeedle(max->string, 0, Str8Lit("\xEE\xA8\xA1##"), 0), 0u);
  Click(Centre(max));
  Frame();
  EXPECT_TRUE(record.chrome->maximize_request);
  EXPECT_EQ(record.chrome->maximize_target, 1u);

  Click(Centre(FindById(ui->root, "##oa_title_min")));
  Frame();
  EXPECT_TRUE(record.chrome->minimize_request);

  AppRunLoop saved = app_lifecycle.run_loop;
  Click(Centre(FindById(ui->root, "##oa_title_close")));
  Frame();
  EXPECT_TRUE(record.quit);
  EXPECT_TRUE(app_lifecycle.run_loop.quit_requested);
  app_lifecycle.run_loop = saved;
}

}  // namespace app_title_bar_test
