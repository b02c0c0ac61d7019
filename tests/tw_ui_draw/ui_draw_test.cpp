// The UI draw pass, checked on the recorded draw instances: light chrome, shadows escaping
// clips, drawing order of siblings, text with and without the ellipsis, underlined pieces,
// spotlight and pressed look, the border glow, the modal's opening transform, and the
// rounded-rectangle path.
#include "tests/tw_draw/draw_test_helpers.h"
#include "tests/tw_ui/ui_test_support.h"
#include "tw_draw/draw_slug.h"
#include "tests/tw_draw_text/text_test_support.h"
#include "tw_gpu/gpu.h"

namespace ui_draw_test {
using namespace ui_test;
using namespace draw_test;

// The instance is a copy, while the batch stays a pointer, because transform and mode are stored
// once per batch and the modal test has to read them for each rectangle.
struct Drawn {
  DR_RectInstance inst;
  DR_Batch *batch;
};

class UIDraw : public UITest {
 protected:
  static void SetUpTestSuite() { GPU_Init(); }
  static void TearDownTestSuite() { GPU_Shutdown(); }
  // Both flags are globals that outlive a fixture, so TearDown writes the saved values back and
  // one test's choice of chrome does not leak into the next.
  b32 saved_software = 0, saved_light = 0;
  DR_Bucket *bucket = 0;
  void SetUp() override {
    UITest::SetUp();
    saved_software = gpu_adapter_is_software;
    saved_light = gpu_prefer_light_chrome;
    // Starting from full chrome makes the expected rectangle counts the same on a software and a
    // hardware adapter; a test that wants light chrome sets a flag itself after this.
    gpu_adapter_is_software = gpu_prefer_light_chrome = 0;
  }
  void TearDown() override {
    gpu_adapter_is_software = saved_software;
    gpu_prefer_light_chrome = saved_light;
    DR_SlugResetContext();
    GPU_WaitIdle();
    UITest::TearDown();
  }
  // Queues position, size and colours for the next box, which UI_BoxFromString then takes up, so
  // nothing may create another box in between. The opaque 0.9 border colour is the base of the
  // numbers in the glow test.
  UI_Box *Box(const char *name, Rect2F32 r, UI_BoxFlags flags) {
    UI_SetNextFixedX(r.x0);
    UI_SetNextFixedY(r.y0);
    UI_SetNextPrefWidth(Px(r.x1 - r.x0));
    UI_SetNextPrefHeight(Px(r.y1 - r.y0));
    UI_SetNextBackgroundColor(Vec4F32{0.2f, 0.3f, 0.4f, 1});
    UI_SetNextBorderColor(Vec4F32{0.9f, 0.9f, 0.9f, 1});
    return UI_BoxFromString(flags, Str8C(name));
  }
  // Draws the tree; every push of the pass is popped again.
  DR_Bucket *Draw(void) {
    // Rects, Stats and GlyphQuads read this member, so Draw has to run before them and each call
    // replaces what they see. It needs no new frame: tests change box fields after EndFrame and
    // draw the same tree again.
    bucket = BeginFrameWithBucket();
    // The tops of the four stacks are remembered before the pass and compared after it; a push
    // left without its pop would leave a different node on top.
    DR_ClipNode *clip = bucket->top_clip;
    DR_TransformNode *transform = bucket->top_transform;
    DR_TransparencyNode *transparency = bucket->top_transparency;
    DR_ModeNode *mode = bucket->top_mode;
    UI_Draw(ui->root);
    EXPECT_EQ(bucket->top_clip, clip);
    EXPECT_EQ(bucket->top_transform, transform);
    EXPECT_EQ(bucket->top_transparency, transparency);
    EXPECT_EQ(bucket->top_mode, mode);
    return bucket;
  }
  // Flattens passes, batches and instances in list order, so a higher index means drawn later.
  // Tests rely on this when they compare indices or take the last rectangle as the topmost one.
  std::vector<Drawn> Rects(void) {
    std::vector<Drawn> out;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      if (p->kind != GPU_PassKind_Rect) continue;
      for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
        for (u32 i = 0; i < InstanceCount(b); i += 1) out.push_back(Drawn{*InstanceAt<DR_RectInstance>(b, i), b});
      }
    }
    return out;
  }
  GPU_PassStats Stats(void) {
    GPU_PassStats s = {};
    GPU_PassListStats(&bucket->pass_list, &s);
    return s;
  }
  // Counts glyphs from the size of the vertex data, at four vertices a quad: three letters give 12
  // vertices and so 3. Whole passes are summed, so text from any box in the tree counts.
  u32 GlyphQuads(void) {
    u32 n = 0;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      if (p->kind == GPU_PassKind_Slug2D) n += ((GPU_SlugPassParams *)p->payload)->vertices.total_bytes / sizeof(DR_SlugVertex) / 4;
    }
    return n;
  }
};

// Exact float comparison is enough here because the tests place their boxes on whole pixels.
static b32 SameRect(Rect2F32 a, Rect2F32 b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

TEST_F(UIDraw, LightChromeDropsBlurAndShadowOnly) {
  UI_BoxFlags glass = UI_BoxFlag_DrawDropShadow | UI_BoxFlag_DrawBackgroundBlur | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder;
  for (b32 light : {0, 1}) {
    gpu_adapter_is_software = light;
    BeginFrame();
    Box("###glass", R(20, 20, 120, 80), glass);
    EndFrame();
    Draw();
    GPU_PassStats s = Stats();
    std::vector<Drawn> rects = Rects();
    EXPECT_EQ(s.blur_pass_count, light ? 0u : 1u);
    // Shadow, background and border; the shadow is the one grown by 4 and moved by 2.
    EXPECT_EQ(rects.size(), light ? 2u : 3u);
    b32 shadow = 0, background = 0, border = 0;
    for (Drawn &d : rects) {
      // The box 20..120 by 20..80 moves by 2 to 22..122 by 22..82, then grows by 4 on each side to
      // 18..126 by 18..86.
      shadow |= SameRect(d.inst.dst, R(18, 18, 126, 86));
      // The background is drawn one pixel larger than the box on each side. The thickness check
      // keeps a border instance with the same rectangle from being taken for it.
      background |= SameRect(d.inst.dst, R(19, 19, 121, 81)) && d.inst.border_thickness == 0;
      border |= d.inst.border_thickness == 1;
    }
    EXPECT_EQ(shadow, !light);
    EXPECT_TRUE(background);
    EXPECT_TRUE(border);
  }
  // The same from the light-chrome preference of a hardware adapter.
  gpu_adapter_is_software = 0;
  // No new frame is built: the tree from the last loop round still has its blur flag, so the
  // missing blur pass comes from the preference, read while drawing.
  gpu_prefer_light_chrome = 1;
  Draw();
  EXPECT_EQ(Stats().blur_pass_count, 0u);
}

TEST_F(UIDraw, FloatingShadowsEscapeClipsAndEarlierSiblingsLieOnTop) {
  BeginFrame();
  UI_Box *clipper = Box("###clipper", R(100, 100, 200, 200), UI_BoxFlag_Clip);
  UI_PushParent(clipper);
  UI_BoxFlags shadowed = UI_BoxFlag_DrawDropShadow | UI_BoxFlag_DrawBackgroundBlur | UI_BoxFlag_DrawBackground;
  Box("###floating", R(50, 50, 150, 150), shadowed);  // fixed positions are relative to the parent
  // This box skips the Box helper, which would fix its position. Without one it is laid out at the
  // clipper's corner, 100..150 on both axes, and counts as inline content rather than floating.
  UI_SetNextPrefWidth(Px(50));
  UI_SetNextPrefHeight(Px(50));
  UI_BoxFromString(UI_BoxFlag_DrawDropShadow | UI_BoxFlag_DrawBackground, Str8Lit("###inline"));
  UI_PopParent();
  Box("###first", R(300, 300, 400, 400), UI_BoxFlag_DrawBackground);
  Box("###second", R(350, 350, 450, 450), UI_BoxFlag_DrawBackground);
  EndFrame();
  Draw();
  std::vector<Drawn> rects = Rects();
  // The value -1 stands for not found, and the assertions below stop the test on it before the two
  // indices are compared.
  i32 first_at = -1, second_at = -1;
  b32 floating_unclipped = 0, inline_clipped = 0;
  for (u32 i = 0; i < rects.size(); i += 1) {
    Drawn &d = rects[i];
    if (SameRect(d.inst.dst, R(299, 299, 401, 401))) first_at = (i32)i;
    if (SameRect(d.inst.dst, R(349, 349, 451, 451))) second_at = (i32)i;
    // Shadows: grown by 4, moved by 2.
    if (SameRect(d.inst.dst, R(148, 148, 256, 256))) floating_unclipped = GPU_RectIsNoClip(d.inst.clip);
    // The inline shadow is 102..152 grown to 98..156. It keeps the clipper's clip, which is the
    // clipper's rectangle 100..200 pulled in by one pixel on each side.
    if (SameRect(d.inst.dst, R(98, 98, 156, 156))) inline_clipped = SameRect(d.inst.clip, R(101, 101, 199, 199));
  }
  EXPECT_TRUE(floating_unclipped);
  EXPECT_TRUE(inline_clipped);
  ASSERT_GE(first_at, 0);
  ASSERT_GE(second_at, 0);
  EXPECT_GT(first_at, second_at);  // drawn later, so on top
}

TEST_F(UIDraw, TextIsCutWithTheEllipsisOnlyWhenItDoesNotFit) {
  // "abc" is 48 px at 16 px; with no padding the text starts at the box's left edge.
  struct Case {
    f32 width;
    UI_BoxFlags flags;
    // Zero is a marker for the cut case, checked by the looser branch below, and not an expected
    // count of no glyphs.
    u32 quads;
    const char *what;
  } cases[] = {
      {48, 0, 3, "fits: drawn whole"},
      {47, 0, 0, "one pixel short: cut with the ellipsis"},
      {47, UI_BoxFlag_NoEllipsis, 3, "never cut"},
  };
  Arena *arena = ArenaAllocDefault();
  // The arena with the font bytes is released before the first frame, so the font is made from a
  // copy of them.
  FNT_Key square = FNT_FontFromArtifactCopy(text_test::SquareFont_Bytes(arena, Str8Lit("Square")));
  ArenaRelease(arena);
  for (const Case &c : cases) {
    BeginFrame();
    UI_SetNextFont(square);
    Box("abc###text", R(10, 10, 10 + c.width, 40), UI_BoxFlag_DrawText | c.flags);
    EndFrame();
    Draw();
    if (c.quads) {
      EXPECT_EQ(GlyphQuads(), c.quads) << c.what;
    } else {
      // What fits beside the ellipsis, then the ellipsis: not the three letters alone.
      EXPECT_NE(GlyphQuads(), 3u) << c.what;
      EXPECT_GT(GlyphQuads(), 0u) << c.what;
    }
  }
}

TEST_F(UIDraw, UnderlinedPiecesKeepTheirUnderlineWhetherCutOrNot) {
  // "abc" is 48 px at 16 px, the ellipsis "..." 24 px; in a box from y 10 to 40 the line box
  // ends at y 33 (ascent 12.8, descent 3.2) and the 2 px underline lies on its bottom.
  struct Case {
    f32 width;
    UI_BoxFlags flags;
    // The right end of the underline, from the left edge at 10. At width 40 the ellipsis takes 24
    // and leaves 16, exactly one letter, so it ends at 26. With NoEllipsis it runs to 58, past the
    // box's right edge at 50.
    f32 underline_x1;
    const char *what;
  } cases[] = {
      {200, 0, 10 + 48, "fits"},
      {40, 0, 10 + 16, "cut: under the letter beside the ellipsis"},
      {40, UI_BoxFlag_NoEllipsis, 10 + 48, "never cut"},
  };
  Arena *arena = ArenaAllocDefault();
  FNT_Key square = FNT_FontFromArtifactCopy(text_test::SquareFont_Bytes(arena, Str8Lit("Square")));
  ArenaRelease(arena);
  for (const Case &c : cases) {
    BeginFrame();
    UI_SetNextFont(square);
    UI_Box *box = Box("###styled", R(10, 10, 10 + c.width, 40), UI_BoxFlag_DrawText | c.flags);
    DR_StyledString piece = {};
    piece.text = Str8Lit("abc");
    piece.font = square;
    piece.size = 16;
    piece.color = Vec4F32{1, 1, 1, 1};
    piece.underline_thickness = 2;
    // First piece, last piece, piece count and total text length: one node is both ends of the
    // list. Piece and list stay in scope until Draw has run.
    DR_StyledStringList list = {&piece, &piece, 1, piece.text.size};
    UI_BoxSetTextRuns(box, &list);
    EndFrame();
    Draw();
    u32 underlines = 0;
    for (const Drawn &d : Rects()) {
      // The match is on the whole rectangle, so an underline that also ran below the ellipsis
      // would not be counted, and the count of one rules out a second copy.
      if (!SameRect(d.inst.dst, R(10, 31, c.underline_x1, 33))) continue;
      underlines += 1;
      EXPECT_EQ(d.inst.colors[0].x, 1.0f) << c.what;
    }
    EXPECT_EQ(underlines, 1u) << c.what;
    EXPECT_GT(GlyphQuads(), 0u) << c.what;
  }
}

TEST_F(UIDraw, SpotlightPressedLookAndGlow) {
  UI_BoxFlags effects = UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects | UI_BoxFlag_MouseClickable;
  // Without a background the same flags and full hot and active values draw no rectangle, so
  // spotlight and pressed look both depend on the background flag.
  for (b32 background : {0, 1}) {
    BeginFrame(Vec2F32{50, 40});
    UI_Box *box = Box("###effects", R(20, 20, 120, 80), effects | (background ? (UI_BoxFlags)UI_BoxFlag_DrawBackground : (UI_BoxFlags)0));
    EndFrame();
    // Hot key and progress values are set by hand after the frame, which puts the box at full
    // effect without waiting for animation. The pointer at (50, 40) lies inside the box.
    ui->hot_key = box->key;
    box->hot_t = 1;
    box->active_t = 1;
    Draw();
    // Background: 1; spotlight 1; pressed look 4 bands.
    EXPECT_EQ(Rects().size(), background ? 6u : 0u);
  }

  // A border glow with the pointer outside tints the four corners by 0.1 x hot.
  BeginFrame(Vec2F32{500, 500});
  UI_Box *ring = Box("###ring", R(20, 20, 120, 80), UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects);
  EndFrame();
  ring->hot_t = 0.5f;
  // The ring is no longer the hot box and only its half-faded hot_t is left, so the tint has to
  // follow that value alone.
  ui->hot_key = 0;
  Draw();
  std::vector<Drawn> rects = Rects();
  ASSERT_EQ(rects.size(), 1u);  // no glints
  Vec4F32 g = UI_ColorFromTagStringForKey(ring->tag_set_key, Str8Lit("core_1"));
  // A theme colour with almost no alpha counts as unset, and the glow falls back to the focus
  // border colour; the expected values need the same choice.
  if (g.w <= 0.001f) g = UI_ColorFromTagStringForKey(ring->tag_set_key, Str8Lit("focus border"));
  // The weight is 0.05, so each corner's red is 0.05 of the glow colour plus 0.95 x 0.9 = 0.855
  // from the border.
  f32 f = 0.1f * 0.5f;
  for (u32 k = 0; k < 4; k += 1) {
    EXPECT_NEAR(rects[0].inst.colors[k].x, f * g.x + (1 - f) * 0.9f, 1e-5f);
    EXPECT_NEAR(rects[0].inst.colors[k].w, f * g.w + (1 - f) * 1, 1e-5f);
  }
}

TEST_F(UIDraw, FocusRingsAndTheDisabledVeil) {
  struct Case {
    UI_BoxFlags flags;
    f32 focus, disabled;
    u32 rects;
    const char *what;
  } cases[] = {
      {UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawBackground, 1, 0, 2, "background and ring"},
      {UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawBackground, 0.005f, 0, 1, "too little focus"},
      {UI_BoxFlag_DrawBackground, 1, 0, 1, "not clickable: no ring"},
      {UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus | UI_BoxFlag_DrawBackground, 1, 0, 1, "click-to-focus without a border"},
      {UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus | UI_BoxFlag_DrawBorder, 1, 0, 2, "click-to-focus with a border"},
      {UI_BoxFlag_DrawBackground, 0, 0.5f, 2, "background and veil"},
      {UI_BoxFlag_DrawBackground, 0, 0.004f, 1, "veil below its threshold"},
  };
  for (const Case &c : cases) {
    BeginFrame();
    UI_Box *box = Box("###focus", R(20, 20, 120, 60), c.flags);
    EndFrame();
    // Focus and disabled amounts are written after EndFrame, so Draw sees exactly the numbers of
    // the case, including those just around the thresholds.
    box->focus_hot_t = c.focus;
    box->disabled_t = c.disabled;
    Draw();
    std::vector<Drawn> rects = Rects();
    EXPECT_EQ(rects.size(), c.rects) << c.what;
    // The veil is the last rectangle, above the box's own drawing. Its alpha is 0.3 x 0.5 = 0.15
    // here, and it covers the box exactly, without the background's extra pixel.
    if (c.disabled >= 0.005f && !rects.empty()) {
      EXPECT_NEAR(rects.back().inst.colors[0].w, 0.3f * c.disabled, 1e-5f) << c.what;
      ExpectRectEq(rects.back().inst.dst, R(20, 20, 120, 60));
    }
  }
}

TEST_F(UIDraw, ModalOpeningIsTransformedAndUnclipped) {
  BeginFrame();
  UI_Box *modal_root = Box("###modal_root_test", R(0, 0, 800, 600), UI_BoxFlag_Clip);
  UI_PushParent(modal_root);
  UI_Box *panel = Box("###modal_panel", R(300, 200, 500, 400), UI_BoxFlag_DrawBackground | UI_BoxFlag_Clip);
  UI_PushParent(panel);
  // Relative to the panel this lands at 610..650 by 410..450, wholly outside the clipping panel at
  // 300..500 by 200..400, yet both rectangles are expected in every case.
  Box("###inner", R(310, 210, 350, 250), UI_BoxFlag_DrawBackground);
  UI_PopParent();
  UI_PopParent();
  EndFrame();
  ui->modal_root = modal_root;
  ui->modal.content = panel;
  ui->modal.source_valid = 1;
  ui->modal.source = R(10, 10, 50, 30);

  struct Case {
    // How far the modal has opened. At 0.2 it is still transformed, while at 0.9 the transform is
    // already gone although the fade has not reached 1.
    f32 t;
    b32 transformed;
  } cases[] = {{0.2f, 1}, {0.9f, 0}, {1.f, 0}};
  for (const Case &c : cases) {
    ui->modal.fade = c.t;
    Draw();
    std::vector<Drawn> rects = Rects();
    ASSERT_EQ(rects.size(), 2u);
    for (Drawn &d : rects) {
      // Identity is judged by the horizontal scale and the horizontal offset only.
      b32 identity = d.batch->transform.v[0][0] == 1 && d.batch->transform.v[2][0] == 0;
      EXPECT_EQ(!identity, c.transformed) << c.t;
      EXPECT_EQ(d.batch->mode, c.transformed ? 1u : 0u) << c.t;
      if (c.transformed) {
        EXPECT_TRUE(GPU_RectIsNoClip(d.inst.clip)) << "nothing inside the opening modal is clipped";
      }
    }
  }
  // The nil box goes back in so that teardown does not find modal pointers to this test's boxes.
  ui->modal_root = &UI_NilBox;
  ui->modal.content = &UI_NilBox;
}

TEST_F(UIDraw, RoundRectPathsCloseAndIgnoreNegativeRadii) {
  Arena *arena = ArenaAllocDefault();
  for (f32 radius : {0.f, -3.f}) {
    DR_Path path = {};
    path.arena = arena;
    UI_PathRoundRect(&path, R(10, 20, 110, 70), radius, radius, radius, radius);
    // Four sides, the last one ending at the start: the closed rectangle.
    ASSERT_EQ(path.segment_count, 4u);
    // End points of the sides: the path starts at the top left (10, 20), runs along the top to
    // (110, 20) and goes round clockwise. A radius of -3 must give the same corners and bounds as
    // 0.
    Vec2F32 corners[4] = {{110, 20}, {110, 70}, {10, 70}, {10, 20}};
    for (u32 i = 0; i < 4; i += 1) {
      EXPECT_FLOAT_EQ(path.segments[i].a.x, corners[i].x);
      EXPECT_FLOAT_EQ(path.segments[i].a.y, corners[i].y);
    }
    ExpectRectEq(path.bounds, R(10, 20, 110, 70));
  }
  DR_Path round = {};
  round.arena = arena;
  UI_PathRoundRect(&round, R(0, 0, 40, 40), 8, 8, 8, 8);
  // Four sides and one segment per corner would make 8, so more than 8 means that each corner is
  // not just a single cut.
  EXPECT_GT(round.segment_count, 8u);
  // The path ends where the top side begins, one radius in from the left: (8, 0).
  EXPECT_FLOAT_EQ(round.current.x, 8);
  EXPECT_FLOAT_EQ(round.current.y, 0);
  ArenaRelease(arena);
}

}  // namespace ui_draw_test
