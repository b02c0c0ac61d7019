// The bitmap inspector on a real window (Xvfb, lavapipe): a 640 x 480 image at fit, 100 % and
// 800 % with the pointer over it, with pixel rulers only and with centimetres at 300 dpi, as
// the committed screenshots show (crosshair inverted over the image, badges over the labels);
// no label cut by its ruler's clip and none peeking from under a badge, in the glyphs each
// ruler records; and the crosshair's inverting segments follow a pointer warp made after the
// frame was recorded.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "apps/orlet/fonts.h"
#include "tests/tw_draw/draw_gpu_helpers.h"
#include "tests/tw_ui_draw/ui_window_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_draw/draw_slug.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_bitmap_inspector.h"

namespace ui_bitmap_inspector_draw_test {
using namespace draw_test;
using namespace wm_display;

const i32 kWidth = 640, kHeight = 520;

class UIInspectorWindow : public ui_window_shot::WindowFixture {
 protected:
  OS_Window *window = 0;
  GPU_Window gpu_window = 0;
  UI_State *ui = 0;
  UI_Theme *theme = 0;
  FNT_Key body = {};
  std::vector<GPU_Texture> textures;

  void SetUp() override {
    WindowFixture::SetUp();
    if (!driver) return;
    body = App_RegisterFonts().body;
    ASSERT_FALSE(FNT_KeyIsZero(body));
    window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("Inspector"));
    OS_WindowShow(window);
    PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
    // The hook moves the crosshair only in the active window.
    xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)window->native_window, XCB_CURRENT_TIME);
    PumpInput(driver, arena, [&](const Collected &) { return window->native->focused != 0; });
    gpu_window = GPU_WindowEquip(window);
    ASSERT_FALSE(GPU_VK_WindowFromHandle(gpu_window)->offscreen);
    ui = UI_StateAlloc();
    UI_StateSelect(ui);
    theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  }
  void TearDown() override {
    if (driver) {
      UI_StateSelect(0);
      for (GPU_Texture t : textures) GPU_TextureRelease(t);
      GPU_WaitIdle();
      GPU_WindowUnequip(window, gpu_window);
      OS_WindowClose(window);
    }
    WindowFixture::TearDown();
  }
  // Colour ramps with a checker of 8-pixel cells, so that zoom and position show.
  GPU_Texture Pattern(i32 w, i32 h, b32 plain) {
    std::vector<u8> texels((size_t)w * h * 4);
    for (i32 y = 0; y < h; y += 1) {
      for (i32 x = 0; x < w; x += 1) {
        u8 *t = &texels[4 * ((size_t)y * w + x)];
        b32 cell = ((x / 8) + (y / 8)) & 1;
        t[0] = plain ? 30 : (u8)(x * 255 / (w - 1));
        t[1] = plain ? 40 : (u8)(y * 255 / (h - 1));
        t[2] = plain ? 90 : (u8)(cell ? 200 : 70);
        t[3] = 255;
      }
    }
    GPU_Texture t = GPU_TextureAlloc((u64)(u32)w | ((u64)(u32)h << 32), texels.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
    textures.push_back(t);
    return t;
  }
  // A fresh view at the zoom (0: fit) with its rulers shown, and the inspector's parameters
  // for it: the body font at 16, the crosshair on, centimetres when there is a scale.
  void Inspect(ImageViewState *state, UI_BitmapInspectorParams *params, f32 zoom, f32 ppi) {
    *state = ImageViewState{};
    state->zoom = zoom;
    state->min_zoom = 0.01f;
    state->max_zoom = 256;
    state->rulers_shown = 1;
    *params = UI_BitmapInspectorParams{};
    params->state = state;
    params->ppi = ppi;
    params->unit = UI_RulerUnit_Centimetres;
    params->font = body;
    params->font_size = 16;
    params->crosshair = 1;
  }
  void MovePointer(i32 x, i32 y) {
    Rect2F32 frame_rect = OS_WindowRect(window);
    FakeMotion(driver, (i32)frame_rect.x0 + x, (i32)frame_rect.y0 + y);
    PumpInput(driver, arena);
  }
  // One frame of the inspector over the whole window; the bucket is returned before submission.
  DR_Bucket *Record(GPU_Texture texture, UI_BitmapInspectorParams *params) {
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_EventList events = {};
    UI_BeginFrame(window, &events, 0, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    UI_PushFont(body);
    UI_PushFontSize(params->font_size);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
    UI_Box *host = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###host"));
    UI_PushParent(host);
    params->pixel_color = UI_PaletteShade(15);
    params->unit_color = UI_PaletteShade(9);
    UI_BitmapInspectorResult result = {};
    UI_BitmapInspector(&result, texture, params, Str8Lit("###insp"));
    UI_PopParent();
    UI_PopFontSize();
    UI_PopFont();
    UI_EndFrame();
    UI_Draw(ui->root);
    return bucket;
  }
  // What one ruler drew into the bucket (the passes under its clip): its glyphs' boxes (the
  // quads without their margin) and its outlined rectangles, which only the pointer badge's
  // border is.
  struct RulerInk {
    UI_RulerSide *side;
    Rect2F32 ruler;
    std::vector<Rect2F32> glyphs;
    std::vector<Rect2F32> borders;
  };
  std::vector<RulerInk> RulersIn(DR_Bucket *bucket, f32 font_size) {
    auto same = [](Rect2F32 a, Rect2F32 b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; };
    f32 margin = DR_SLUG_QUAD_MARGIN_EM * font_size;
    std::vector<RulerInk> out;
    for (UI_Box *box = ui->root; !UI_BoxIsNil(box); box = UI_BoxPreOrderNext(box, ui->root)) {
      if (box->custom_draw != UI_RulerDraw) continue;
      Rect2F32 clip = UI_BoxClipRect(box);
      RulerInk ink = {(UI_RulerSide *)box->custom_draw_user, box->rect, {}, {}};
      for (GPU_Pass *pass = bucket->pass_list.first; pass; pass = pass->next) {
        if (pass->kind == GPU_PassKind_Slug2D && same(((GPU_SlugPassParams *)pass->payload)->clip, clip)) {
          std::vector<DR_SlugVertex> v;
          for (ChunkListChunk *c = ((GPU_SlugPassParams *)pass->payload)->vertices.first; c; c = c->next) {
            v.insert(v.end(), (DR_SlugVertex *)c->data, (DR_SlugVertex *)c->data + c->bytes_used / sizeof(DR_SlugVertex));
          }
          for (size_t q = 0; q + 3 < v.size(); q += 4) {
            Rect2F32 r = {v[q].position.x, v[q].position.y, v[q].position.x, v[q].position.y};
            for (size_t k = q + 1; k < q + 4; k += 1) {
              r.x0 = fminf(r.x0, v[k].position.x), r.y0 = fminf(r.y0, v[k].position.y);
              r.x1 = fmaxf(r.x1, v[k].position.x), r.y1 = fmaxf(r.y1, v[k].position.y);
            }
            ink.glyphs.push_back(Rect2F32{r.x0 + margin, r.y0 + margin, r.x1 - margin, r.y1 - margin});
          }
        } else if (pass->kind == GPU_PassKind_Rect) {
          for (DR_Batch *b = ((GPU_BatchedPassParams *)pass->payload)->first_batch; b; b = b->next) {
            if (!same(b->clip, clip)) continue;
            for (ChunkListChunk *c = b->instances.first; c; c = c->next) {
              DR_RectInstance *r = (DR_RectInstance *)c->data;
              for (u32 i = 0; i < c->bytes_used / sizeof(DR_RectInstance); i += 1) {
                if (r[i].border_thickness > 0) ink.borders.push_back(r[i].dst);
              }
            }
          }
        }
      }
      out.push_back(ink);
    }
    return out;
  }
  void Present(DR_Bucket *bucket) {
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
  }
};

TEST_F(UIInspectorWindow, FitActualSizeAndEightTimesInPixelsAndCentimetresPresentAsTheCommittedScreenshots) {
  GPU_Texture image = Pattern(640, 480, 0);
  struct Case {
    const char *name;
    f32 zoom;  // 0: fit
    f32 ppi;
    Vec2F32 pointer;
  } cases[] = {
      {"inspector_fit_px.png", 0, 0, {300, 230}},    {"inspector_fit_cm.png", 0, 300, {300, 230}},
      {"inspector_100_px.png", 1, 0, {351, 262}},    {"inspector_100_cm.png", 1, 300, {351, 262}},
      {"inspector_800_px.png", 8, 0, {330, 300}},    {"inspector_800_cm.png", 8, 300, {330, 300}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ImageViewState state;
    UI_BitmapInspectorParams params;
    Inspect(&state, &params, k.zoom, k.ppi);
    state.smooth = 0;
    MovePointer((i32)k.pointer.x, (i32)k.pointer.y);
    // The bands jump to their widths instead of easing; the labels fade in within the frames.
    for (u32 frame = 0; frame < 14; frame += 1) {
      state.snap_rulers = 1;
      Present(Record(image, &params));
    }
    ui_window_shot::CompareWithReference(driver, window, kWidth, kHeight, k.name);
  }
}

// Along a ruler's axis: the low and high ends of a rectangle.
static f32 AxisLow(Rect2F32 r, u32 axis) { return axis ? r.y0 : r.x0; }
static f32 AxisHigh(Rect2F32 r, u32 axis) { return axis ? r.y1 : r.x1; }

// The ruler's clip cuts no label: one near an end moves inwards to show whole ("0" at the
// image's edge, not its right half as ")"), and one whose tick has left the ruler is not drawn.
TEST_F(UIInspectorWindow, EveryLabelARulerDrawsLiesWholeInsideIt) {
  GPU_Texture image = Pattern(640, 480, 0);
  struct Case {
    const char *name;
    f32 zoom;  // 0: fit
    f32 ppi, pan_x, pan_y;
  } cases[] = {
      {"fit, pixels", 0, 0, 0, 0},           {"fit, centimetres", 0, 300, 0, 0},
      {"100 %, panned", 1, 0, 61.3f, 47.9f}, {"100 %, panned the other way", 1, 300, -58.6f, -52.2f},
      {"800 %", 8, 0, 311.4f, 13.3f},        {"800 %, centimetres", 8, 300, -290.2f, 230.7f},
  };
  MovePointer(-30, -30);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ImageViewState state;
    UI_BitmapInspectorParams params;
    Inspect(&state, &params, k.zoom, k.ppi);
    // The bands jump to their widths instead of easing; the labels fade in within the frames.
    for (u32 frame = 0; frame < 14; frame += 1) {
      state.snap_rulers = 1;
      if (frame == 1) state.pan[0] = k.pan_x, state.pan[1] = k.pan_y;
      DR_Bucket *bucket = Record(image, &params);
      if (frame < 13) {
        Present(bucket);
        continue;
      }
      std::vector<RulerInk> rulers = RulersIn(bucket, params.font_size);
      ASSERT_EQ(rulers.size(), 4u);
      for (const RulerInk &ink : rulers) {
        u32 axis = ink.side->axis;
        EXPECT_GE(ink.glyphs.size(), 4u) << "side " << ink.side->side;
        for (Rect2F32 g : ink.glyphs) {
          EXPECT_GE(AxisLow(g, axis), AxisLow(ink.ruler, axis) - 0.5f) << "side " << ink.side->side << ": a label cut at its low end";
          EXPECT_LE(AxisHigh(g, axis), AxisHigh(ink.ruler, axis) + 0.5f) << "side " << ink.side->side << ": a label cut at its high end";
        }
      }
      Present(bucket);
    }
  }
}

// The pointer's read-out badge sits whole inside its ruler, also with the pointer at a ruler's
// end, and the labels it would partly cover give way instead of peeking out beside it.
TEST_F(UIInspectorWindow, ThePointerBadgeStaysInsideItsRulerAndNoLabelPeeksFromUnderIt) {
  GPU_Texture image = Pattern(640, 480, 0);
  ImageViewState state;
  UI_BitmapInspectorParams params;
  Inspect(&state, &params, 1, 300);
  MovePointer(-30, -30);
  for (u32 frame = 0; frame < 14; frame += 1) Present(Record(image, &params));
  UI_Box *canvas = 0;
  for (UI_Box *box = ui->root; !UI_BoxIsNil(box); box = UI_BoxPreOrderNext(box, ui->root)) {
    if (box->custom_draw == UI_RulerDraw && ((UI_RulerSide *)box->custom_draw_user)->frame->canvas_key) {
      canvas = UI_BoxFromKeyLookup(((UI_RulerSide *)box->custom_draw_user)->frame->canvas_key);
    }
  }
  ASSERT_NE(canvas, nullptr);
  Rect2F32 c = canvas->rect;
  std::vector<Vec2F32> pointers;
  // Across the image, and over the top and left rulers at their ends.
  for (f32 x = c.x0 + 3; x < c.x1; x += 11) pointers.push_back(Vec2F32{x, c.y0 + 3 + 0.7f * (x - c.x0)});
  for (f32 x : {c.x0, c.x0 + 3, c.x1 - 1, c.x1 - 4}) pointers.push_back(Vec2F32{x, c.y0 - 12});
  for (f32 y : {c.y0, c.y0 + 3, c.y1 - 1, c.y1 - 4}) pointers.push_back(Vec2F32{c.x0 - 12, y});
  u32 badges = 0;
  for (Vec2F32 p : pointers) {
    MovePointer((i32)p.x, (i32)p.y);
    DR_Bucket *bucket = Record(image, &params);
    for (const RulerInk &ink : RulersIn(bucket, params.font_size)) {
      if (ink.borders.empty()) continue;
      u32 axis = ink.side->axis;
      Rect2F32 badge = ink.borders[0];
      badges += 1;
      EXPECT_GE(AxisLow(badge, axis), AxisLow(ink.ruler, axis)) << "side " << ink.side->side << " at " << p.x << ", " << p.y;
      EXPECT_LE(AxisHigh(badge, axis), AxisHigh(ink.ruler, axis)) << "side " << ink.side->side << " at " << p.x << ", " << p.y;
      for (Rect2F32 g : ink.glyphs) {
        b32 inside = g.x0 >= badge.x0 && g.x1 <= badge.x1 && g.y0 >= badge.y0 && g.y1 <= badge.y1;
        b32 touches = g.x0 < badge.x1 && badge.x0 < g.x1 && g.y0 < badge.y1 && badge.y0 < g.y1;
        EXPECT_TRUE(inside || !touches) << "side " << ink.side->side << " at " << p.x << ", " << p.y << ": a glyph at " << g.x0 << ", "
                                        << g.y0 << " is partly under the badge";
      }
    }
    Present(bucket);
  }
  // Over the image both axes' rulers show a badge; over a ruler its own axis' two.
  EXPECT_GE(badges, 2 * (u32)pointers.size());
}

TEST_F(UIInspectorWindow, TheHookMovesTheInvertingSegmentsToThePointerWarpedAfterRecording) {
  GPU_Texture image = Pattern(640, 480, 1);
  ImageViewState state = {};
  state.zoom = 1;
  state.min_zoom = 0.01f;
  state.max_zoom = 256;
  UI_BitmapInspectorParams params = {};
  params.state = &state;
  params.unit = UI_RulerUnit_Pixels;
  params.font = body;
  params.font_size = 16;
  params.crosshair = 1;
  MovePointer(250, 200);
  for (u32 frame = 0; frame < 12; frame += 1) Present(Record(image, &params));
  DR_Bucket *bucket = Record(image, &params);
  // The pointer moves between the recording and the GPU's drawing.
  MovePointer(380, 330);
  Present(bucket);
  GPU_Pixels shot = GPU_WindowReadLastFrame(arena, gpu_window);
  ASSERT_NE(shot.rgba, nullptr);
  auto red = [&](i32 x, i32 y) { return (i32)shot.rgba[4 * ((u64)y * shot.width + x)]; };
  // The plain image is dark (red 30); the crosshair inverts it to a light line. Away from both
  // lines' old and new rows and columns:
  i32 y = 270, x = 310;
  EXPECT_GT(red(380, y), 150) << "the vertical line moved to the new pointer column";
  EXPECT_LT(red(250, y), 80) << "and left the old one";
  EXPECT_GT(red(x, 330), 150) << "the horizontal line moved to the new pointer row";
  EXPECT_LT(red(x, 200), 80) << "and left the old one";
  EXPECT_LT(red(383, y), 80);
}

}  // namespace ui_bitmap_inspector_draw_test
