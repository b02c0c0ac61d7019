// The widget library's custom draws, checked on the recorded rectangle instances: hover fills by
// button kind, the fill bar of the progress bar, the dividers of a hotkey cap group, the menu
// row's hover fill falling back to the theme's plain hover colour, and the hue bar's steps and
// the saturation/value pad's veils with their markers.
#include <math.h>

#include <vector>

#include "tests/tw_draw/draw_test_helpers.h"
#include "tests/tw_ui/ui_test_support.h"
#include "tw_draw/draw_slug.h"
#include "tw_gpu/gpu.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_widget_draw_test {
using namespace ui_test;
using namespace draw_test;

// Builds widgets through the UI core without a window, draws them into a fresh bucket and checks
// the recorded rectangles' geometry and colours. Each test lays its widgets out between BeginFrame
// and EndFrame, then writes animation values such as hot_t or active_t straight into the boxes,
// and only then calls Draw, so the expected numbers do not depend on animation timing. Recorded
// rectangles carry no names: tests find them by colour, or by position in the draw order where a
// widget has a fixed number of layers.
class UIWidgetDraw : public UITest {
 protected:
  // The GPU is started once for the whole suite; the state of a single test is cleared in
  // TearDown.
  static void SetUpTestSuite() { GPU_Init(); }
  static void TearDownTestSuite() { GPU_Shutdown(); }
  // The bucket of the latest Draw call; each call replaces it.
  DR_Bucket *bucket = 0;
  // Holds test data that has to outlast a frame, such as the edited theme copy.
  Arena *keep = 0;
  void SetUp() override {
    UITest::SetUp();
    keep = ArenaAllocDefault();
  }
  void TearDown() override {
    DR_SlugResetContext();
    // The GPU finishes its work before the arena is released and the base fixture is torn down.
    GPU_WaitIdle();
    ArenaRelease(keep);
    UITest::TearDown();
  }
  // Returns copies of the rectangles drawn for this box, in pass, batch and instance order. Tests
  // that index the result rely on that order, and because they are copies an earlier result stays
  // valid after the next call.
  std::vector<DR_RectInstance> Draw(UI_Box *box) {
    bucket = BeginFrameWithBucket();
    UI_Draw(box);
    std::vector<DR_RectInstance> out;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      // Only rectangle passes hold instances of this type; reading another kind as DR_RectInstance
      // would give garbage.
      if (p->kind != GPU_PassKind_Rect) continue;
      for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
        for (u32 i = 0; i < InstanceCount(b); i += 1) out.push_back(*InstanceAt<DR_RectInstance>(b, i));
      }
    }
    return out;
  }
  static b32 SameColor(Vec4F32 a, Vec4F32 b) {
    return fabsf(a.x - b.x) < 1e-4f && fabsf(a.y - b.y) < 1e-4f && fabsf(a.z - b.z) < 1e-4f && fabsf(a.w - b.w) < 1e-4f;
  }
  // Compares the top-left corner colour alone, so a gradient counts by that corner whatever its
  // other three are.
  static u32 CountColor(const std::vector<DR_RectInstance> &rects, Vec4F32 c) {
    u32 n = 0;
    for (const DR_RectInstance &r : rects) n += SameColor(r.colors[0], c);
    return n;
  }
};

TEST_F(UIWidgetDraw, HoverFillsByKind) {
  UI_Signal toolbar = {}, outlined = {}, flat = {};
  UI_ButtonParams tb = {UI_ButtonKind_Toolbar, 0, 0, 0, 0, 0};
  UI_ButtonParams fl = {UI_ButtonKind_Standard, UI_ButtonVariant_Flat, 0, 0, 0, 0};
  BeginFrame();
  UI_SetNextPrefHeight(Px(30));
  UI_SetNextPrefWidth(Px(600));
  UI_Row(Str8Lit("###row"));
  UI_Button(&toolbar, &tb, Str8Lit("Tool"));
  UI_Button(&outlined, 0, Str8Lit("Outlined"));
  UI_Button(&flat, &fl, Str8Lit("Flat"));
  UI_PopParent();
  EndFrame();
  Vec4F32 hover = UI_ColorFromTagStringForKey(toolbar.box->tag_set_key, Str8Lit("hover"));
  // With a zero alpha all the scaled fills below would be the same invisible colour and the counts
  // would prove nothing.
  ASSERT_GT(hover.w, 0.f);
  toolbar.box->hot_t = outlined.box->hot_t = flat.box->hot_t = 1;
  // Toolbar (mode 0): 0.14 + 0.04; flat (mode 1): 0.14; outlined: no fill, the glow only.
  Vec4F32 tool_fill = hover, flat_fill = hover;
  tool_fill.w *= 0.18f;
  flat_fill.w *= 0.14f;
  std::vector<DR_RectInstance> rects = Draw(toolbar.box);
  ASSERT_EQ(CountColor(rects, tool_fill), 1u);
  for (const DR_RectInstance &r : rects) {
    if (!SameColor(r.colors[0], tool_fill)) continue;
    EXPECT_EQ(r.dst.x0, toolbar.box->rect.x0);
    EXPECT_EQ(r.dst.x1, toolbar.box->rect.x1);
    EXPECT_FLOAT_EQ(r.corner_radii[0], 4);
  }
  EXPECT_EQ(CountColor(Draw(flat.box), flat_fill), 1u);
  std::vector<DR_RectInstance> out_rects = Draw(outlined.box);
  Vec4F32 any_hover = hover;
  for (f32 a : {0.04f, 0.14f, 0.18f, 0.24f}) {
    // Scaled afresh from hover each time, so the factors do not multiply up over the loop.
    any_hover.w = hover.w * a;
    EXPECT_EQ(CountColor(out_rects, any_hover), 0u) << a;
  }
  // Cold: a toolbar button keeps its faint base fill, a flat one shows nothing.
  toolbar.box->hot_t = flat.box->hot_t = 0;
  Vec4F32 base = hover;
  base.w *= 0.04f;
  EXPECT_EQ(CountColor(Draw(toolbar.box), base), 1u);
  flat_fill.w = 0;
  std::vector<DR_RectInstance> cold = Draw(flat.box);
  // The candidate takes the rectangle's own alpha, so only red, green and blue are compared: a
  // visible rectangle in the hover colour fails at whatever strength, while a fully transparent
  // one is allowed.
  for (const DR_RectInstance &r : cold) EXPECT_FALSE(SameColor(Vec4F32{hover.x, hover.y, hover.z, r.colors[0].w}, r.colors[0]) && r.colors[0].w > 0);
}

TEST_F(UIWidgetDraw, ProgressBarFillsItsFraction) {
  // The bar is 272 px wide and the fraction is clamped to 0..1: 0.25 * 272 = 68, 1.7 counts as 1
  // and fills all 272, and -0.2 counts as 0.
  struct Case {
    f32 fraction, width;
  } cases[] = {{0.25f, 68}, {1.7f, 272}, {-0.2f, 0}};
  for (Case c : cases) {
    UI_Signal sig = {};
    BeginFrame();
    UI_ProgressBar(&sig, c.fraction, Str8Lit("##bar"));
    EndFrame();
    UI_Box *bar = sig.box;
    // The expected colours are read from the widget's own draw parameters, so this test pins the
    // geometry and the number of rectangles, not the palette.
    UI_FillBarParams *p = (UI_FillBarParams *)bar->custom_draw_user;
    std::vector<DR_RectInstance> rects = Draw(bar);
    u32 tracks = 0, fills = 0;
    for (const DR_RectInstance &r : rects) {
      // The full width is required as well as the colour, so a partial rectangle is not taken for
      // the track.
      if (SameColor(r.colors[0], p->track) && r.dst.x1 - r.dst.x0 == bar->rect.x1 - bar->rect.x0) tracks += 1;
      if (SameColor(r.colors[0], p->fill)) {
        fills += 1;
        EXPECT_EQ(r.dst.x0, bar->rect.x0);
        EXPECT_NEAR(r.dst.x1 - r.dst.x0, c.width, 1e-3) << c.fraction;
        EXPECT_FLOAT_EQ(r.corner_radii[0], 2);
      }
    }
    EXPECT_EQ(tracks, 1u) << c.fraction;
    // An empty bar must record no fill at all, not one of zero width.
    EXPECT_EQ(fills, c.width > 0 ? 1u : 0u) << c.fraction;
  }
}

TEST_F(UIWidgetDraw, ThreeCapsDrawTwoDividers) {
  BeginFrame();
  UI_SetNextPrefHeight(Px(40));
  UI_Row(Str8Lit("###caps_row"));
  UI_Box *group = UI_MenuHotkeyGroupBegin(Str8Lit("##caps"));
  for (const char *c : {"Ctrl", "Shift", "K"}) {
    UI_Signal s = {};
    UI_HotkeyCap(&s, 0, Str8C(c));
  }
  UI_MenuHotkeyGroupEnd();
  UI_PopParent();
  EndFrame();
  Vec4F32 line = UI_ColorFromTagString(Str8Lit("text"));
  line.w *= 0.45f;
  std::vector<DR_RectInstance> rects = Draw(group);
  std::vector<DR_RectInstance> dividers;
  for (const DR_RectInstance &r : rects) {
    // The exact width of one pixel tells a divider from other rectangles in the same colour.
    if (SameColor(r.colors[0], line) && r.dst.x1 - r.dst.x0 == 1) dividers.push_back(r);
  }
  ASSERT_EQ(dividers.size(), 2u);
  // Another box sits between neighbouring caps, so the second cap is two siblings on. Dividers
  // stand at the right edge of the first two caps, rounded down to a whole pixel; the last cap has
  // none.
  UI_Box *first = group->first, *second = first->next->next;
  EXPECT_EQ(dividers[0].dst.x0, floorf(first->rect.x1));
  EXPECT_EQ(dividers[1].dst.x0, floorf(second->rect.x1));
}

TEST_F(UIWidgetDraw, MenuRowHoverFallsBackToHover) {
  // A copy of the theme without "context menu hover".
  UI_Theme *copy = PushArray(keep, UI_Theme, 1);
  *copy = *ui->theme;
  // The struct copy still shares the rule array with the live theme, so the array is duplicated
  // before a rule is edited.
  copy->rules = PushArray(keep, UI_ThemeRule, copy->rule_count);
  MemoryCopy(copy->rules, ui->theme->rules, sizeof(UI_ThemeRule) * copy->rule_count);
  for (u64 i = 0; i < copy->rule_count; i += 1) {
    UI_ThemeRule *r = &copy->rules[i];
    // The middle word is not tested, so every three-word rule of the form context, anything, hover
    // is renamed.
    if (r->word_count == 3 && Str8Match(r->words[0], Str8Lit("context"), 0) &&
        Str8Match(r->words[2], Str8Lit("hover"), 0)) {
      // Renamed: a zero alpha would still be the best match for "hover" under these tags.
      Str8 *words = PushArray(keep, Str8, 3);
      words[0] = Str8Lit("unrelated");
      words[1] = r->words[1];
      words[2] = r->words[2];
      // The duplicated rule still points at the original theme's words. Swapping in a new array
      // leaves those untouched, which writing through the pointer would not.
      r->words = words;
    }
  }
  for (u32 pass = 0; pass < 2; pass += 1) {
    // Pass 0 runs with the theme as it is, pass 1 with the copy that lacks the rule.
    ui->theme = ui->last_theme = pass ? copy : ui->theme;
    // Colours looked up in pass 0 must not be reused under the other theme.
    UI_ColorCacheClear();
    UI_Signal row = {};
    BeginFrame();
    UI_PushTags(Str8Lit("context"));
    UI_PushTags(Str8Lit("menu"));
    UI_PushPrefHeight(Px(32));
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Row"));
    UI_PopPrefHeight();
    Vec4F32 own = UI_ColorFromTagStringForKey(row.box->tag_set_key, Str8Lit("context menu hover"));
    Vec4F32 hover = UI_ColorFromTagStringForKey(row.box->tag_set_key, Str8Lit("hover"));
    UI_PopTags();
    UI_PopTags();
    EndFrame();
    row.box->hot_t = 0.5f;
    Vec4F32 want = pass ? hover : own;
    ASSERT_GT(want.w, 0.f);
    // Without its own rule the phrase falls back on the plain hover rule.
    if (pass) {
      EXPECT_TRUE(SameColor(own, hover));
    }
    // Half hot at a full strength of 0.22 gives 0.11 of the colour's alpha.
    want.w *= 0.5f * 0.22f;
    EXPECT_EQ(CountColor(Draw(row.box), want), 1u) << pass;
    // Pointer inside: at least 0.85.
    ui->mouse = Vec2F32{row.box->rect.x0 + 2, row.box->rect.y0 + 2};
    // Starts again from the unscaled alpha, since want.w was already multiplied above. hot_t is
    // still 0.5, so the factor 0.85 can come only from the pointer being inside: 0.85 * 0.22 =
    // 0.187.
    want.w = (pass ? hover.w : own.w) * 0.85f * 0.22f;
    EXPECT_EQ(CountColor(Draw(row.box), want), 1u) << pass;
    // Moves the pointer off the row again, so that the next pass's first check sees hot_t alone.
    ui->mouse = Vec2F32{-1, -1};
  }
}

TEST_F(UIWidgetDraw, HueBarStepsAndMarker) {
  // A step is a 32nd of the height: 256 / 32 = 8 and 320 / 32 = 10, while 16 / 32 = 0.5 is raised
  // to 1.
  struct Case {
    f32 height, hue, active;
    f32 step;
  } cases[] = {{256, 0.25f, 0, 8}, {320, 0.5f, 1, 10}, {16, 1, 0, 1}};  // steps never below a pixel
  for (Case c : cases) {
    // The bar takes a pointer to the hue, so it gets a copy and the case keeps its value for the
    // checks.
    f32 hue = c.hue;
    UI_Signal bar = {};
    BeginFrame();
    UI_SetNextPrefWidth(Px(30));
    UI_SetNextPrefHeight(Px(c.height));
    UI_HueBar(&bar, &hue, 1, 1, Str8Lit("###hue"));
    EndFrame();
    bar.box->active_t = c.active;
    Rect2F32 r = bar.box->rect;
    std::vector<DR_RectInstance> rects = Draw(bar.box);
    // 32 steps followed by the marker; the indices below depend on this order.
    ASSERT_EQ(rects.size(), 33u) << c.height;
    for (u32 i = 0; i < 32; i += 1) {
      const DR_RectInstance &g = rects[i];
      EXPECT_FLOAT_EQ(g.dst.x0, r.x0 + 4.5f);  // the middle 70 % of 30 px
      EXPECT_FLOAT_EQ(g.dst.x1, r.x1 - 4.5f);
      EXPECT_FLOAT_EQ(g.dst.y0, r.y0 + i * c.step) << i;
      EXPECT_FLOAT_EQ(g.dst.y1, r.y0 + (i + 1) * c.step) << i;
      EXPECT_EQ(g.edge_softness, 0);
      // Top corners (0 and 2) one hue, bottom corners (1 and 3) the next; linear, opaque.
      EXPECT_TRUE(SameColor(g.colors[0], g.colors[2]) && SameColor(g.colors[1], g.colors[3])) << i;
      if (i + 1 < 32) {
        // Each step ends in the colour the next one starts with, so the bar shows no jumps.
        EXPECT_TRUE(SameColor(g.colors[1], rects[i + 1].colors[0])) << i;
      }
      EXPECT_EQ(g.colors[0].w, 1);
    }
    EXPECT_TRUE(SameColor(rects[0].colors[0], Vec4F32{1, 0, 0, 1}));
    EXPECT_TRUE(SameColor(rects[16].colors[0], Vec4F32{0, 1, 1, 1}));  // half way round: cyan
    const DR_RectInstance &m = rects[32];
    // On a 30 px bar the half width is 15.6 at rest and 16.2 when active, a little over half the
    // bar, so the marker sticks out on both sides. The half height goes from 8 to 9.6.
    f32 half_w = (0.52f + 0.02f * c.active) * 30, half_h = (0.5f + 0.1f * c.active) * 16;
    EXPECT_NEAR(m.dst.x0, (r.x0 + r.x1) / 2 - half_w, 1e-4);
    EXPECT_NEAR(m.dst.x1, (r.x0 + r.x1) / 2 + half_w, 1e-4);
    // The centre follows the hue without clamping: hue 1 on the 16 px bar puts it on the bottom
    // edge.
    EXPECT_NEAR((m.dst.y0 + m.dst.y1) / 2, r.y0 + c.height * c.hue, 1e-4);
    EXPECT_NEAR(m.dst.y1 - m.dst.y0, 2 * half_h, 1e-4);
    EXPECT_EQ(m.border_thickness, 2);
    EXPECT_TRUE(SameColor(m.colors[0], Vec4F32{1, 1, 1, 1}));
  }
}

TEST_F(UIWidgetDraw, PadVeilsAndMarker) {
  f32 saturation = 0.25f, value = 0.75f;
  UI_Signal pad = {};
  BeginFrame();
  UI_SetNextPrefWidth(Px(200));
  UI_SetNextPrefHeight(Px(100));
  UI_SatValPad(&pad, 0, &saturation, &value, Str8Lit("###pad"));
  EndFrame();
  pad.box->active_t = 0.5f;
  Rect2F32 r = pad.box->rect;
  std::vector<DR_RectInstance> rects = Draw(pad.box);
  // Five layers that build up the colour field, then the marker on top.
  ASSERT_EQ(rects.size(), 6u);
  Vec4F32 red = {1, 0, 0, 1}, white = {1, 1, 1, 1}, black = {0, 0, 0, 1}, clear = {0, 0, 0, 0};
  // The layers in draw order: the hue fill (hue 0 is red), a white veil fading to the right, and
  // three black veils deepening downwards, the last at a fifth of the strength. The white veil's
  // right corners are red with zero alpha, not clear black, so its colour as well as its opacity
  // moves towards the hue.
  struct Want {
    Vec4F32 corners[4];  // top-left, bottom-left, top-right, bottom-right
  } want[5] = {
      {{red, red, red, red}},
      {{white, white, {1, 0, 0, 0}, {1, 0, 0, 0}}},
      {{clear, black, clear, black}},
      {{clear, black, clear, black}},
      {{clear, {0, 0, 0, 0.2f}, clear, {0, 0, 0, 0.2f}}},
  };
  for (u32 i = 0; i < 5; i += 1) {
    // The layers are inset one pixel from the box.
    EXPECT_FLOAT_EQ(rects[i].dst.x0, r.x0 + 1) << i;
    EXPECT_FLOAT_EQ(rects[i].dst.y1, r.y1 - 1) << i;
    EXPECT_FLOAT_EQ(rects[i].corner_radii[0], 4) << i;
    for (u32 k = 0; k < 4; k += 1) EXPECT_TRUE(SameColor(rects[i].colors[k], want[i].corners[k])) << i << " corner " << k;
  }
  // The marker: 0.6 font sizes each way from (saturation, 1 - value) of the pad.
  const DR_RectInstance &m = rects[5];
  // Saturation 0.25 of 200 px gives 50; value 0.75 leaves 0.25 of 100 px from the top, so 25.
  EXPECT_NEAR((m.dst.x0 + m.dst.x1) / 2, r.x0 + 50, 1e-4);
  EXPECT_NEAR((m.dst.y0 + m.dst.y1) / 2, r.y0 + 25, 1e-4);
  EXPECT_NEAR(m.dst.x1 - m.dst.x0, 2 * 0.6f * 16, 1e-4);
  EXPECT_NEAR(m.corner_radii[0], 0.3f * 16, 1e-4);
  EXPECT_EQ(m.border_thickness, 2);

  // At the pad's edges and corners the marker stops half its size in, whole inside the pad;
  // elsewhere it stays centred on the value.
  struct Edge {
    f32 saturation, value;
  } edges[] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}, {0.5f, 1}, {0, 0.5f}, {0.02f, 0.99f}};
  // The cases cover the four corners, the middle of two edges, and a point close to a corner but
  // not on it.
  for (const Edge &e : edges) {
    saturation = e.saturation, value = e.value;
    BeginFrame();
    UI_SetNextPrefWidth(Px(200));
    UI_SetNextPrefHeight(Px(100));
    UI_SatValPad(&pad, 0, &saturation, &value, Str8Lit("###pad"));
    EndFrame();
    pad.box->active_t = 0.5f;
    r = pad.box->rect;
    // Replaces the vector's contents, so the reference m taken above is no longer valid from here
    // on.
    rects = Draw(pad.box);
    ASSERT_EQ(rects.size(), 6u);
    const DR_RectInstance &edge = rects[5];
    f32 half = 0.6f * 16;
    EXPECT_GE(edge.dst.x0, r.x0 - 1e-3f) << e.saturation << " " << e.value;
    EXPECT_LE(edge.dst.x1, r.x1 + 1e-3f) << e.saturation << " " << e.value;
    EXPECT_GE(edge.dst.y0, r.y0 - 1e-3f) << e.saturation << " " << e.value;
    EXPECT_LE(edge.dst.y1, r.y1 + 1e-3f) << e.saturation << " " << e.value;
    // The marker's half size is 9.6. Saturation 0.02 would put the centre at 4 px, so it is held
    // at 9.6; value 0.99 would put it 1 px from the top and is held at 9.6 too. Saturation 0.5
    // gives 100 and stays as it is.
    f32 want_x = Min(Max(r.x0 + 200 * e.saturation, r.x0 + half), r.x1 - half);
    f32 want_y = Min(Max(r.y0 + 100 * (1 - e.value), r.y0 + half), r.y1 - half);
    EXPECT_NEAR((edge.dst.x0 + edge.dst.x1) / 2, want_x, 1e-3) << e.saturation << " " << e.value;
    EXPECT_NEAR((edge.dst.y0 + edge.dst.y1) / 2, want_y, 1e-3) << e.saturation << " " << e.value;
  }
}

}  // namespace ui_widget_draw_test
