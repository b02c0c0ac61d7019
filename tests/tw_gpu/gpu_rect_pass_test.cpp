// Rectangle passes: runs of colour-only rectangles of the default blend draw with the rectangle
// shader specialised to sample nothing; textured quads, image boxes, texture-tinted rectangles
// and the other blends keep the general pipeline, and the draw order stays the instances' order.
// The specialised pipeline gives the general one's pixels exactly.
#include "gpu_test_helpers.h"

namespace gpu_rect_pass_test {

using gpu_test::BeginFrame;
using gpu_test::EndFrame;
using gpu_test::GpuTest;
using gpu_test::OpenFrame;

struct Rect {
  f32 softness;  // -1 textured quad, -2 / -3 image boxes, else a rounded rectangle
  f32 color_only;
};

static GPU_BatchedPassParams *RectPass(Arena *arena, const Rect *rects, u32 count, u32 variant) {
  DR_Batch *batch = PushStruct(arena, DR_Batch);
  batch->instances.element_size = sizeof(DR_RectInstance);
  batch->transform = Mat3x3F32{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  batch->clip = GPU_NoClipRect();
  batch->pipeline_variant = variant;
  for (u32 i = 0; i < count; i += 1) {
    DR_RectInstance *r = (DR_RectInstance *)ChunkListPush(arena, &batch->instances, 8);
    r->dst = Rect2F32{(f32)i, 0, (f32)i + 8, 8};
    r->src = Rect2F32{0, 0, 1, 1};
    for (u32 c = 0; c < 4; c += 1) r->colors[c] = Vec4F32{1, 0.5f, 0.25f, 1};
    r->edge_softness = rects[i].softness;
    r->color_only = rects[i].color_only;
    r->texture_index = GPU_TextureDescriptorIndex(0);
    r->opacity = 1;
    r->clip = GPU_NoClipRect();
  }
  GPU_BatchedPassParams *params = PushStruct(arena, GPU_BatchedPassParams);
  params->first_batch = params->last_batch = batch;
  params->batch_count = 1;
  return params;
}

TEST_F(GpuTest, ColourOnlyRectangleRunsDrawWithoutSampling) {
  GPU_VK_State *s = gpu_vk_state;
  VkPipeline color = s->builtin[GPU_VK_BUILTIN_RECT_COLOR].pipeline;
  ASSERT_NE(color, (VkPipeline)0);
  EXPECT_NE(color, s->builtin[0].pipeline);
  const Rect kFilled = {1, 1}, kBordered = {0, 1}, kImage = {-2, 0}, kPixelated = {-3, 1}, kQuad = {-1, 1}, kTinted = {1, 0};
  struct Case {
    const char *name;
    Rect rects[4];
    u32 count;
    u32 variant;
    u32 draws;       // one per run of one texture and one kind
    u32 binds;
    b32 last_color;  // the last run drew with the colour-only pipeline
  } cases[] = {
      {"colour only", {kFilled, kBordered, kFilled}, 3, 0, 1, 1, 1},
      {"image between colours", {kFilled, kFilled, kImage, kBordered}, 4, 0, 3, 3, 1},
      {"pixelated image box", {kFilled, kPixelated}, 2, 0, 2, 2, 0},
      {"textured quad", {kBordered, kQuad}, 2, 0, 2, 2, 0},
      {"tinted by the texture", {kTinted, kTinted}, 2, 0, 1, 1, 0},
      {"multiply blend", {kFilled, kBordered}, 2, 2, 1, 1, 0},
  };
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    OpenFrame f = BeginFrame(32, 16);
    GPU_VK_EncodeRectPass(&f.ctx, RectPass(arena, c.rects, c.count, c.variant));
    EXPECT_EQ(f.ctx.draws, c.draws) << c.name;
    EXPECT_EQ(f.ctx.pipeline_binds, c.binds) << c.name;
    VkPipeline general = s->builtin[0].variants[c.variant];
    EXPECT_EQ(f.ctx.bound_pipeline, c.last_color ? color : general) << c.name;
    EndFrame(&f);
  }
  ArenaRelease(arena);
}

// Rounded, bordered, soft and hard edges, corner gradients, opacity, an instance clip and a
// scaled batch, drawn once with each pipeline: the frames are equal byte for byte.
TEST_F(GpuTest, ColourOnlyPipelineDrawsTheGeneralPipelinesPixels) {
  GPU_VK_State *s = gpu_vk_state;
  ASSERT_NE(s->builtin[GPU_VK_BUILTIN_RECT_COLOR].pipeline, (VkPipeline)0);
  struct Shape {
    Rect2F32 dst;
    f32 radii[4];
    f32 border, softness, opacity;
    Vec4F32 top_left, bottom_right;
    b32 clipped;
  } shapes[] = {
      {{2.5f, 3.25f, 40.75f, 30.5f}, {6, 3, 0, 10}, 0, 1, 0.8f, {1, 0.2f, 0.1f, 1}, {0.1f, 0.3f, 0.9f, 0.6f}, 0},
      {{10, 8, 60, 44}, {4, 4, 4, 4}, 2, 1.5f, 1, {0.2f, 0.9f, 0.4f, 0.7f}, {0.9f, 0.9f, 0.1f, 0.3f}, 0},
      {{30.3f, 1.7f, 62.1f, 20.9f}, {0, 0, 0, 0}, 0, 0, 0.5f, {0.5f, 0.5f, 0.5f, 1}, {0.05f, 0.02f, 0.7f, 1}, 1},
      {{0, 20, 48, 47}, {12, 0, 12, 0}, 3.5f, 2.5f, 0.9f, {0.95f, 0.6f, 0.2f, 0.9f}, {0.3f, 0.1f, 0.6f, 0.4f}, 1},
  };
  Arena *arena = ArenaAllocDefault();
  GPU_Pixels frames[2] = {};
  for (u32 pass = 0; pass < 2; pass += 1) {
    DR_Batch *batch = PushStruct(arena, DR_Batch);
    batch->instances.element_size = sizeof(DR_RectInstance);
    batch->transform = Mat3x3F32{{{1.25f, 0, 0}, {0, 1.25f, 0}, {-3, -2, 1}}};
    batch->clip = GPU_NoClipRect();
    for (const Shape &shape : shapes) {
      DR_RectInstance *r = (DR_RectInstance *)ChunkListPush(arena, &batch->instances, 8);
      r->dst = shape.dst;
      r->colors[0] = shape.top_left, r->colors[3] = shape.bottom_right;
      r->colors[1] = Vec4F32{0.7f, 0.1f, 0.3f, 0.8f}, r->colors[2] = Vec4F32{0.0f, 0.6f, 0.6f, 1.0f};
      for (u32 c = 0; c < 4; c += 1) r->corner_radii[c] = shape.radii[c];
      r->border_thickness = shape.border;
      r->edge_softness = shape.softness;
      r->color_only = 1;
      r->texture_index = GPU_TextureDescriptorIndex(0);
      r->opacity = shape.opacity;
      r->clip = shape.clipped ? Rect2F32{5, 4, 41, 37} : GPU_NoClipRect();
    }
    GPU_BatchedPassParams params = {};
    params.first_batch = params.last_batch = batch;
    params.batch_count = 1;
    // Without the specialised pipeline the encoder draws everything with the general one.
    VkPipeline color = s->builtin[GPU_VK_BUILTIN_RECT_COLOR].pipeline;
    if (pass == 1) s->builtin[GPU_VK_BUILTIN_RECT_COLOR].pipeline = 0;
    OpenFrame f = BeginFrame(64, 48);
    GPU_VK_EncodeRectPass(&f.ctx, &params);
    EXPECT_EQ(f.ctx.bound_pipeline, pass == 0 ? color : s->builtin[0].pipeline);
    frames[pass] = EndFrame(&f, arena);
    s->builtin[GPU_VK_BUILTIN_RECT_COLOR].pipeline = color;
    ASSERT_NE(frames[pass].rgba, nullptr);
    ASSERT_EQ(frames[pass].width, 64);
    ASSERT_EQ(frames[pass].height, 48);
  }
  u32 differing = 0, drawn = 0;
  for (u32 i = 0; i < 64 * 48 * 4; i += 1) {
    differing += frames[0].rgba[i] != frames[1].rgba[i];
    drawn += frames[0].rgba[i] != 0;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(drawn, 64u * 48u);
  ArenaRelease(arena);
}

}  // namespace gpu_rect_pass_test
