// Test frames for the UI core: a fresh state, a root of the window's size, synthetic events with
// a fake clock, layout at the frame's end, and a fake fixed-pitch font face (letters 10 px and
// spaces 5 px at 16 px; ascent 12.8 and descent 3.2 at 16 px) behind the real font cache.
#pragma once

#include <gtest/gtest.h>

#include "tw_font_cache/font_cache.h"
#include "tw_ui/ui_inc.h"

namespace ui_test {

// The fake face: glyph 1 is every letter (0.625 em), glyph 2 the space (0.3125 em).
inline FNT_OutlineGlyph FakeGlyphWithAdvance(f32 advance) {
  FNT_OutlineGlyph glyph = {};
  glyph.advance = advance;
  return glyph;
}
inline FNT_OutlineGlyph fake_glyphs[3] = {{}, FakeGlyphWithAdvance(0.625f), FakeGlyphWithAdvance(0.3125f)};
inline FNT_OutlineFace fake_face = [] {
  FNT_OutlineFace face = {};
  face.units_per_em = 1000;
  face.ascent = 800;
  face.descent = 200;
  face.glyph_count = 3;
  face.glyphs = fake_glyphs;
  return face;
}();

inline b32 FakeOpen(Str8, FNT_FaceHandle *out) {
  out->face = &fake_face;
  out->tag = FNT_FACE_TAG_FNTO;
  return 1;
}
inline FNT_FaceMetricsRec FakeMetrics(FNT_FaceHandle) { return FNT_FaceMetricsRec{1000, 800, 200, 0, 0}; }
inline u32 FakeGlyph(FNT_FaceHandle, u32 codepoint) { return codepoint == ' ' ? 2 : 1; }
inline FNT_FaceBackend fake_backend = {FakeOpen, 0, FakeMetrics, FakeGlyph, 0, 0};

// Registers the fake face once per process; every test gets the same key.
inline FNT_Key FakeFont(void) {
  static FNT_Key key = [] {
    FNT_Init();
    fnt_face_backend = &fake_backend;
    static const char bytes[] = "fake fixed-pitch face";
    return FNT_FontFromArtifactCopy(Str8Lit(bytes));
  }();
  return key;
}

// A state with the fake font as the font of every box; frames start at index 1.
class UITest : public ::testing::Test {
 protected:
  UI_State *ui = 0;
  UI_EventList events = {};
  Vec2F32 window_size = {800, 600};
  u64 now_us = 1000000;

  void SetUp() override {
    FakeFont();
    ui = UI_StateAlloc();
    UI_StateSelect(ui);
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
    UI_PushFont(FakeFont());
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
