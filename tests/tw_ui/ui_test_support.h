// Test frames for the UI core: a fresh state, a root of the window's size, synthetic events with
// a fake clock, layout at the frame's end, and text in the fixed-pitch test font (at the default
// 16 px: letters 16 px, spaces 8 px, ascent 12.8, descent 3.2).
#pragma once

#include <gtest/gtest.h>

#include "tests/tw_font_cache/font_test_support.h"
#include "tw_ui/ui_inc.h"

namespace ui_test {

// The writer-made test font, registered once per process: 1000 units per em, ascent 800,
// descent 200; letters a to z 1 em, the space 0.5 em.
inline FNT_Key TestFontKey(void) {
  static FNT_Key key = [] {
    FNT_Init();
    Arena *arena = ArenaAllocDefault();
    FNT_Key k = FNT_FontFromArtifactCopy(TestFont_Bytes(arena));
    ArenaRelease(arena);
    return k;
  }();
  return key;
}

// A state with the test font as the font of every box; frames start at index 1.
class UITest : public ::testing::Test {
 protected:
  UI_State *ui = 0;
  UI_EventList events = {};
  Vec2F32 window_size = {800, 600};
  u64 now_us = 1000000;

  void SetUp() override {
    TestFontKey();
    ui = UI_StateAlloc();
    UI_StateSelect(ui);
    // As in the application, the theme is in place before the first frame.
    ui->theme = ui->last_theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  }
  void TearDown() override { UI_StateSelect(0); }

  // The frame begin's part that these tests need: a fresh frame arena, reset stacks, the
  // frame's events and pointer, and a root of the window's size on the parent stack.
  void BeginFrame(Vec2F32 mouse = {-1, -1}) {
    ui->frame_index += 1;
    ArenaClear(UI_FrameArena());
    UI_StacksReset();
    ui->hover_scroll_computed = 0;
    ui->boxes_built_last_frame = ui->boxes_built;
    ui->boxes_built = 0;
    events = {};
    ui->events = &events;
    ui->mouse = mouse;
    UI_PushFont(TestFontKey());
    UI_SetNextFixedWidth(window_size.x);
    UI_SetNextFixedHeight(window_size.y);
    ui->building_root = 1;
    ui->root = UI_BoxFromString(0, Str8Lit("###test_root"));
    ui->building_root = 0;
    ui->root->rect = Rect2F32{0, 0, window_size.x, window_size.y};  // layout leaves the root's own rectangle
    UI_PushParent(ui->root);
  }

  void EndFrame(void) {
    UI_PopParent();
    UI_LayoutAxis(ui->root, UI_Axis_X);
    UI_LayoutAxis(ui->root, UI_Axis_Y);
  }

  UI_Event *Push(UI_Event ev) {
    if (!ev.timestamp) ev.timestamp = now_us;
    return &UI_EventListPush(UI_FrameArena(), &events, &ev)->event;
  }
  void Press(Vec2F32 at, u32 button = OS_Key_LeftMouseButton) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Press;
    ev.key = button;
    ev.position = at;
    Push(ev);
  }
  void Release(Vec2F32 at, u32 button = OS_Key_LeftMouseButton) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = button;
    ev.position = at;
    Push(ev);
  }
  void Scroll(Vec2F32 at, Vec2F32 amount, b32 wheel, u32 modifiers = 0) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Scroll;
    ev.position = at;
    ev.scroll = amount;
    ev.wheel = wheel;
    ev.modifiers = modifiers;
    Push(ev);
  }
};

inline UI_Size Px(f32 v, f32 strictness = 1) { return UI_Size{UI_SizeKind_Pixels, v, strictness}; }

}  // namespace ui_test
