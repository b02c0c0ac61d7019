// Whole UI frames for tests: UI_BeginFrame and UI_EndFrame with no window, events kept in an
// arena of the test, the pointer set by the test, and the mouse buttons' held state faked.
#pragma once

#include "tests/tw_ui/ui_test_support.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_internal.h"

namespace ui_test {

inline b32 fake_buttons_down[UI_MOUSE_BUTTON_COUNT];
inline b32 FakeButtonIsDown(u32 key) {
  u32 b = key - OS_Key_LeftMouseButton;
  return b < UI_MOUSE_BUTTON_COUNT && fake_buttons_down[b];
}

class UIFrameTest : public UITest {
 protected:
  Arena *event_arena = 0;
  UI_EventList frame_events = {};
  UI_IconSet icons = {};
  UI_Theme *theme = 0;
  UI_AnimRates rates = UI_AnimRatesAllOne();
  f32 dt = 1 / 60.f;

  void SetUp() override {
    UITest::SetUp();
    event_arena = ArenaAllocDefault();
    theme = ui->theme;
    MemoryZero(fake_buttons_down, sizeof(fake_buttons_down));
    ui_mouse_button_is_down = FakeButtonIsDown;
  }
  void TearDown() override {
    ui_mouse_button_is_down = OS_KeyIsDown;
    ArenaRelease(event_arena);
    UITest::TearDown();
  }

  UI_Event *Add(UI_Event ev) {
    if (!ev.timestamp) ev.timestamp = now_us;
    return &UI_EventListPush(event_arena, &frame_events, &ev)->event;
  }
  void Key(u32 key, u32 modifiers = 0) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Press;
    ev.key = key;
    ev.modifiers = modifiers;
    Add(ev);
  }
  void Escape(void) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Press;
    ev.key = OS_Key_Esc;
    ev.action = UI_EventAction_Cancel;
    Add(ev);
  }
  void Arrow(i32 dx, i32 dy) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Navigate;
    ev.action_flags = UI_EventActionFlag_Action;
    ev.delta[0] = dx;
    ev.delta[1] = dy;
    Add(ev);
  }
  void Text(const char *text) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Text;
    ev.action = UI_EventAction_Edit;
    ev.text = Str8C(text);
    Add(ev);
  }
  // The pointer moves to p in this frame, so it is not parked.
  void MoveTo(Vec2F32 p) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_MouseMove;
    ev.position = p;
    Add(ev);
    ui->mouse = p;
  }
  // The pointer at p and a wheel turn of dy units there (negative: towards the user).
  void WheelAt(Vec2F32 p, f32 dy) {
    MoveTo(p);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Scroll;
    ev.position = p;
    ev.scroll = Vec2F32{0, dy};
    ev.wheel = 1;
    Add(ev);
  }
  void PressAt(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    MoveTo(p);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Press;
    ev.key = button;
    ev.position = p;
    Add(ev);
  }

  // Without a window the root is 0 x 0; the test's boxes go in an area of the window's size.
  UI_Box *area = 0;
  void Begin(void) {
    UI_BeginFrame(0, &frame_events, &icons, theme, rates, dt, dt);
    BuildArea();
  }
  void BuildArea(void) {
    UI_PushFont(TestFontKey());
    // Floating, so the empty root does not shrink it.
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(window_size.x);
    UI_SetNextFixedHeight(window_size.y);
    area = UI_BoxFromString(0, Str8Lit("###test_area"));
    UI_PushParent(area);
  }
  void End(void) {
    UI_EndFrame();
    frame_events = {};
    ArenaClear(event_arena);
    // A still pointer is parked after half a second of the machine's clock; the test's frames
    // follow its own clock, so a loaded machine's slow frames must not park a pointer the test
    // put down. One that is parked stays so, and a test that wants it parked sets the last move
    // back before its frame.
    if (ui->mouse.x != -100 || ui->mouse.y != -100) ui->last_mouse_move_us = OS_NowMicroseconds();
  }
  UI_Box *Button(const char *label, Vec2F32 size = {40, 20}) {
    UI_SetNextPrefWidth(Px(size.x));
    UI_SetNextPrefHeight(Px(size.y));
    return UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable, Str8C(label));
  }
};

}  // namespace ui_test
