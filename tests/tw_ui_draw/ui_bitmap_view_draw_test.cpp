// The bitmap view's drawing on the software adapter: which image boxes a progressive load shows
// and in which order, the sampling codes and modes of the image instances, the checkerboard and
// grid limits on a huge zoomed-out image, grid steps and line placement, and hard against
// smooth pixels read back from an offscreen frame.
#include <math.h>

#include <vector>

#include "tests/tw_draw/draw_gpu_helpers.h"
#include "tests/tw_ui/ui_test_support.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_bitmap_view.h"

namespace ui_bitmap_view_draw_test {
using namespace ui_test;
using namespace draw_test;

struct Drawn {
  DR_RectInstance inst;
  u32 mode;
};

class UIBitmapDraw : public UITest {
 protected:
  static void SetUpTestSuite() { GPU_Init(); }
  static void TearDownTestSuite() { GPU_Shutdown(); }
  ImageViewState state = {};
  UI_Signal sig = {};
  std::vector<GPU_Texture> textures;

  void SetUp() override {
    UITest::SetUp();
    state.min_zoom = 0.01f;
    state.max_zoom = 256;
    state.smooth = 1;
    state.checker_cell_size = 16;
  }
  void TearDown() override {
    for (GPU_Texture t : textures) GPU_TextureRelease(t);
    GPU_WaitIdle();
    UITest::TearDown();
  }
  GPU_Texture Texture(i32 w, i32 h, const u8 *pixels = 0) {
    GPU_Texture t = GPU_TextureAlloc((u64)(u32)w | ((u64)(u32)h << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
    EXPECT_NE(t, 0u);
    textures.push_back(t);
    return t;
  }
  // One frame of the view filling the window; the second frame is the first with a canvas size.
  void Frame(GPU_Texture texture) {
    BeginFrame();
    UI_SetNextPrefWidth(Px(window_size.x));
    UI_SetNextPrefHeight(Px(window_size.y));
    UI_BitmapView(&sig, texture, &state, Str8Lit("###bmp"));
    EndFrame();
  }
  std::vector<Drawn> Draw(void) {
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_Draw(ui->root);
    std::vector<Drawn> out;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      if (p->kind != GPU_PassKind_Rect) continue;
      for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
        for (u32 i = 0; i < InstanceCount(b); i += 1) out.push_back(Drawn{*InstanceAt<DR_RectInstance>(b, i), b->mode});
      }
    }
    return out;
  }
  static std::vector<Drawn> OfTexture(const std::vector<Drawn> &all, GPU_Texture t) {
    std::vector<Drawn> out;
    for (const Drawn &d : all) {
      if (d.inst.color_only == 0 && d.inst.edge_softness <= -2 && d.inst.texture_index == GPU_TextureDescriptorIndex(t)) out.push_back(d);
    }
    return out;
  }
  static i64 IndexOf(const std::vector<Drawn> &all, GPU_Texture t) {
    for (u64 i = 0; i < all.size(); i += 1) {
      if (all[i].inst.color_only == 0 && all[i].inst.edge_softness <= -2 && all[i].inst.texture_index == GPU_TextureDescriptorIndex(t)) return (i64)i;
    }
    return -1;
  }
};

TEST_F(UIBitmapDraw, ProgressiveLoadShowsTheUnderlayThenTheArrivedRowsAboveIt) {
  window_size = {400, 300};
  GPU_Texture image = Texture(8, 4), under = Texture(2, 1);
  state.underlay_texture = under;
  state.zoom = 10;
  state.rows_ready = 0;
  Frame(image);
  Frame(image);
  // The image rectangle: 80 x 40 centred in 400 x 300.
  std::vector<Drawn> all = Draw();
  ASSERT_EQ(OfTexture(all, under).size(), 1u);
  EXPECT_EQ(OfTexture(all, image).size(), 0u);
  ExpectRectEq(OfTexture(all, under)[0].inst.dst, R(160, 130, 240, 170));

  // Half the rows: the top half of the rectangle shows the new image, above the underlay.
  state.rows_ready = 2;
  Frame(image);
  all = Draw();
  ASSERT_EQ(OfTexture(all, image).size(), 1u);
  ASSERT_EQ(OfTexture(all, under).size(), 1u);
  ExpectRectEq(OfTexture(all, image)[0].inst.dst, R(160, 130, 240, 150));
  EXPECT_FLOAT_EQ(OfTexture(all, image)[0].inst.src.y0, 0);
  EXPECT_LT(OfTexture(all, image)[0].inst.src.y1, 0.51f);
  EXPECT_GT(IndexOf(all, image), IndexOf(all, under));

  // All rows: the whole image, still above the underlay.
  state.rows_ready = 4;
  Frame(image);
  all = Draw();
  ASSERT_EQ(OfTexture(all, image).size(), 1u);
  ExpectRectEq(OfTexture(all, image)[0].inst.dst, R(160, 130, 240, 170));
  EXPECT_GT(IndexOf(all, image), IndexOf(all, under));

  // Frozen: nothing of the image.
  state.frozen = 1;
  Frame(image);
  all = Draw();
  EXPECT_EQ(OfTexture(all, image).size() + OfTexture(all, under).size(), 0u);
}

TEST_F(UIBitmapDraw, SmoothSamplingUsesTheModeHardPixelsTheNearestCode) {
  window_size = {200, 200};
  GPU_Texture image = Texture(4, 4);
  state.zoom = 8;
  Frame(image);
  Frame(image);
  std::vector<Drawn> smooth = OfTexture(Draw(), image);
  ASSERT_EQ(smooth.size(), 1u);
  EXPECT_FLOAT_EQ(smooth[0].inst.edge_softness, -2);
  EXPECT_EQ(smooth[0].mode, 1u);
  state.smooth = 0;
  Frame(image);
  std::vector<Drawn> hard = OfTexture(Draw(), image);
  ASSERT_EQ(hard.size(), 1u);
  EXPECT_FLOAT_EQ(hard[0].inst.edge_softness, -3);
  EXPECT_EQ(hard[0].mode, 0u);
  // The marker went with that box.
  EXPECT_EQ(ui_bitmap_pixelated_next, 0u);
}

TEST_F(UIBitmapDraw, HugeZoomedOutImageKeepsTheCheckerboardAndGridSmall) {
  window_size = {2400, 1600};
  state.override_size[0] = state.override_size[1] = 20000;
  state.checkerboard = 1;
  state.grid = 1;
  state.zoom = 0.09f;  // 1800 x 1800 on screen
  state.pan[0] = -1000;
  UI_PushTags(Str8Lit("weak"));
  Vec4F32 alt = UI_ColorFromTagString(Str8Lit("background"));
  Vec4F32 line = UI_ColorFromTagString(Str8Lit("text"));
  UI_PopTags();
  // A small cell makes a fine grid step that the line cap has to thin out.
  for (f32 cell : {16.f, 2.f}) {
    state.checker_cell_size = cell;
    Frame(0);
    Frame(0);
    u32 cells = 0, minor = 0, major = 0;
    for (const Drawn &d : Draw()) {
      const Vec4F32 &c = d.inst.colors[0];
      if (c.x == alt.x && c.y == alt.y && c.z == alt.z && c.w == alt.w && d.inst.color_only == 1) cells += 1;
      if (c.x == line.x && c.y == line.y && c.z == line.z && c.w == line.w) {
        if (d.inst.edge_softness == 0.25f) minor += 1;
        if (d.inst.edge_softness == 0.55f) major += 1;
      }
    }
    // The painted cells are every other one.
    EXPECT_GT(cells, 100u) << cell;
    EXPECT_LE(2 * cells, 2048u + 64) << cell;
    EXPECT_GT(minor, 100u) << cell;
    EXPECT_LE(minor, 2 * 129u) << cell;
    EXPECT_GT(major, 20u) << cell;
    EXPECT_LE(major, 2 * 129u) << cell;
  }
}

TEST_F(UIBitmapDraw, GridStepsFollowTheCheckerCellOverTheZoom) {
  window_size = {400, 400};
  state.override_size[0] = state.override_size[1] = 100;
  state.grid = 1;
  struct Case {
    f32 zoom, minor_px, major_px;
  } cases[] = {{16, 16, 80}, {4, 20, 100}};
  for (const Case &k : cases) {
    state.zoom = k.zoom;
    Frame(0);
    Frame(0);
    std::vector<f32> minor_x, major_x;
    for (const Drawn &d : Draw()) {
      // Vertical lines: narrow and tall.
      if (d.inst.dst.x1 - d.inst.dst.x0 > 3 || d.inst.dst.y1 - d.inst.dst.y0 < 20) continue;
      if (d.inst.edge_softness == 0.25f) minor_x.push_back(d.inst.dst.x1);
      if (d.inst.edge_softness == 0.55f) major_x.push_back(d.inst.dst.x1);
    }
    ASSERT_GE(minor_x.size(), 2u) << k.zoom;
    ASSERT_GE(major_x.size(), 2u) << k.zoom;
    EXPECT_FLOAT_EQ(minor_x[1] - minor_x[0], k.minor_px) << k.zoom;
    EXPECT_FLOAT_EQ(major_x[1] - major_x[0], k.major_px) << k.zoom;
  }
}

TEST_F(UIBitmapDraw, OddLinesLieLeftOfTheBoundaryEvenOnesCentred) {
  UI_Box canvas = UI_NilBox;
  canvas.rect = Rect2F32{0, 0, 100, 100};
  ImageViewState s = {};
  s.zoom = 10;
  s.image_size[0] = s.image_size[1] = 4;  // 40 x 40 at (30, 30)
  Rect2F32 visible = {-2, -2, 2, 2};
  for (f32 width : {1.f, 2.f}) {
    DR_Bucket *bucket = BeginFrameWithBucket();
    ImageView_DrawPixelGrid(&canvas, canvas.rect, visible, &s, 1, width, Vec4F32{1, 1, 1, 1}, 0);
    std::vector<Rect2F32> vertical;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
        for (u32 i = 0; i < InstanceCount(b); i += 1) {
          Rect2F32 r = InstanceAt<DR_RectInstance>(b, i)->dst;
          if (r.y1 - r.y0 > 30) vertical.push_back(r);
        }
      }
    }
    // Boundaries 0..4 at x = 30, 40, ..., 70, running from the region's top to its bottom.
    ASSERT_EQ(vertical.size(), 5u) << width;
    std::vector<Rect2F32> &xs = vertical;
    for (u32 i = 0; i < 5; i += 1) {
      f32 b = 30 + 10.f * i;
      if (width == 1) {
        EXPECT_FLOAT_EQ(xs[i].x0, b - 1);
        EXPECT_FLOAT_EQ(xs[i].x1, b);
      } else {
        EXPECT_FLOAT_EQ(xs[i].x0, b - 1);
        EXPECT_FLOAT_EQ(xs[i].x1, b + 1);
      }
      EXPECT_FLOAT_EQ(xs[i].y0, 30);
      EXPECT_FLOAT_EQ(xs[i].y1, 70);
    }
  }
}

// Hard blocks with smoothing off, ramps with it on: a 4 x 4 black and white checker at zoom 8.
class UIBitmapSampling : public UIBitmapDraw {
 protected:
  GPU_VK_NativeWindow native = {};
  GPU_Window window = 0;
  Arena *arena = 0;
  void SetUp() override {
    UIBitmapDraw::SetUp();
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    if (window) GPU_WindowUnequip(0, window);
    ArenaRelease(arena);
    UIBitmapDraw::TearDown();
  }
  // The red channel of the row through the middle of the first block row.
  std::vector<u8> RenderRow(GPU_Texture image) {
    Frame(image);
    Frame(image);
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_Draw(ui->root);
    GPU_VK_WindowBeginFrameNative(native, window);
    DR_SubmitBucket(0, window, bucket);
    GPU_VK_WindowEndFrameNative(window);
    GPU_Pixels pixels = GPU_WindowReadLastFrame(arena, window);
    EXPECT_NE(pixels.rgba, nullptr);
    std::vector<u8> row;
    if (!pixels.rgba) return row;
    i32 y = 16 + 4;  // image at (16, 16)..(48, 48)
    for (i32 x = 16; x < 48; x += 1) row.push_back(pixels.rgba[4 * ((u64)y * pixels.width + x)]);
    return row;
  }
};

TEST_F(UIBitmapSampling, HardBlocksWithSmoothingOffRampsWithItOn) {
  window_size = {64, 64};
  native = GPU_VK_NativeWindow{0, 0, 64, 64, 0};
  window = GPU_VK_WindowEquipNative(native);
  ASSERT_NE(window, 0u);
  u8 pixels[4 * 4 * 4];
  for (u32 y = 0; y < 4; y += 1) {
    for (u32 x = 0; x < 4; x += 1) {
      u8 v = ((x + y) & 1) ? 255 : 0;
      u8 *p = pixels + 4 * (y * 4 + x);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  GPU_Texture image = Texture(4, 4, pixels);
  state.zoom = 8;
  state.smooth = 0;
  std::vector<u8> hard = RenderRow(image);
  ASSERT_EQ(hard.size(), 32u);
  // The outermost columns carry the rectangle's anti-aliased edge.
  for (u32 x = 1; x < 31; x += 1) EXPECT_EQ(hard[x], ((x / 8) & 1) ? 255 : 0) << x;

  state.smooth = 1;
  std::vector<u8> soft = RenderRow(image);
  ASSERT_EQ(soft.size(), 32u);
  // Between the block centres the values climb or fall through the middle grey.
  u32 between = 0;
  for (u32 x = 0; x < 32; x += 1) between += soft[x] > 20 && soft[x] < 235;
  EXPECT_GE(between, 12u);
  for (u32 x = 4; x < 11; x += 1) EXPECT_LE(soft[x], soft[x + 1]) << x;
}

}  // namespace ui_bitmap_view_draw_test
