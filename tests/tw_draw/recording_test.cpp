// Draw-layer recording: the parameter stacks, pass and batch sharing, the break flag and the
// pass-list operations underneath.
#include <cmath>

#include "draw_test_helpers.h"

namespace recording_test {
using namespace draw_test;

const Vec4F32 kRed = {1, 0, 0, 1};

TEST(DrawRecording, DifferentClipsAndTransparenciesShareOneBatch) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 10, 10);
  DR_PushClip(R(1, 2, 3, 4));
  DR_PushTransparency(0.25f);
  DR_Rect(&r, &kRed, 0, 0, 0);
  DR_PopTransparency();
  DR_PopClip();
  DR_Rect(&r, &kRed, 0, 0, 0);

  ASSERT_EQ(PassCount(bucket), 1u);
  GPU_Pass *pass = PassAt(bucket, 0);
  ASSERT_EQ(Batched(pass)->batch_count, 1u);
  DR_Batch *batch = BatchAt(pass, 0);
  ASSERT_EQ(InstanceCount(batch), 2u);
  DR_RectInstance *a = InstanceAt<DR_RectInstance>(batch, 0), *b = InstanceAt<DR_RectInstance>(batch, 1);
  ExpectRectEq(a->clip, R(1, 2, 3, 4));
  EXPECT_FLOAT_EQ(a->opacity, 0.75f);
  EXPECT_TRUE(GPU_RectIsNoClip(b->clip));
  EXPECT_FLOAT_EQ(b->opacity, 1.0f);
}

TEST(DrawRecording, ModeAndTransformChangesStartBatches) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 10, 10);
  Mat3x3F32 zero_positive = DR_Mat3x3Identity();
  Mat3x3F32 zero_negative = DR_Mat3x3Identity();
  zero_negative.v[2][0] = -0.0f;  // equal in value to the identity, different in bytes

  DR_Rect(&r, &kRed, 0, 0, 0);  // batch 0: mode 0, identity
  EXPECT_EQ(DR_PushMode(1), 0u);
  DR_Rect(&r, &kRed, 0, 0, 0);  // batch 1: mode 1
  DR_PopMode();
  DR_Rect(&r, &kRed, 0, 0, 0);  // batch 2: back to mode 0, but the last batch has mode 1
  DR_Rect(&r, &kRed, 0, 0, 0);  // joins batch 2
  DR_PushTransform(zero_positive);
  DR_Rect(&r, &kRed, 0, 0, 0);  // joins batch 2: same bytes as the identity
  DR_PopTransform();
  DR_PushTransform(zero_negative);
  DR_Rect(&r, &kRed, 0, 0, 0);  // batch 3: -0.0 differs bit for bit
  DR_PopTransform();
  DR_PushTransform(Translation(5, 0));
  DR_Rect(&r, &kRed, 0, 0, 0);  // batch 4
  DR_PopTransform();

  ASSERT_EQ(PassCount(bucket), 1u);
  GPU_Pass *pass = PassAt(bucket, 0);
  ASSERT_EQ(Batched(pass)->batch_count, 5u);
  u32 expected_counts[5] = {1, 1, 3, 1, 1};
  u32 expected_modes[5] = {0, 1, 0, 0, 0};
  for (u32 i = 0; i < 5; i += 1) {
    DR_Batch *batch = BatchAt(pass, i);
    EXPECT_EQ(InstanceCount(batch), expected_counts[i]) << i;
    EXPECT_EQ(batch->mode, expected_modes[i]) << i;
  }
  EXPECT_TRUE(std::signbit(BatchAt(pass, 3)->transform.v[2][0]));
  EXPECT_FLOAT_EQ(BatchAt(pass, 4)->transform.v[2][0], 5.0f);
  // Every push and pop counts.
  EXPECT_EQ(bucket->change_counter, 8u);
}

TEST(DrawRecording, OtherKindsAndTheBlurBreakStartPasses) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 10, 10);
  DR_Rect(&r, &kRed, 0, 0, 0);
  DR_Line(V(0, 0), V(10, 0), &kRed, 1);
  DR_Rect(&r, &kRed, 0, 0, 0);
  ASSERT_EQ(PassCount(bucket), 3u);
  EXPECT_EQ(PassAt(bucket, 2)->kind, (u32)GPU_PassKind_Rect);

  DR_Blur(&r, 8, 2);
  EXPECT_TRUE(bucket->break_flag);
  // A rectangle pass that a caller appends itself after the blur is not extended either.
  GPU_PassListPush(DR_ThreadContext()->arena, &bucket->pass_list, GPU_PassKind_Rect, 1);
  DR_Rect(&r, &kRed, 0, 0, 0);
  EXPECT_FALSE(bucket->break_flag);
  ASSERT_EQ(PassCount(bucket), 6u);
  EXPECT_EQ(PassAt(bucket, 3)->kind, (u32)GPU_PassKind_Blur);
  EXPECT_EQ(Batched(PassAt(bucket, 4))->batch_count, 0u);
  EXPECT_EQ(Batched(PassAt(bucket, 5))->batch_count, 1u);
  DR_Rect(&r, &kRed, 0, 0, 0);
  EXPECT_EQ(PassCount(bucket), 6u);
}

TEST(DrawRecording, StackBottomsAndResults) {
  DR_BeginFrame(0);
  EXPECT_EQ(DR_TopTransparency(), 0.0f);  // no bucket yet
  DR_Bucket *bucket = DR_BucketMake();
  DR_PushBucket(bucket);
  EXPECT_EQ(DR_TopTransparency(), 0.0f);
  EXPECT_TRUE(GPU_RectIsNoClip(DR_PushClip(R(0, 0, 5, 5))));
  ExpectRectEq(DR_PushClip(R(1, 1, 2, 2)), R(0, 0, 5, 5));
  DR_PopClip();
  DR_PopClip();
  EXPECT_TRUE(GPU_RectIsNoClip(bucket->top_clip->value));
  Mat3x3F32 previous = DR_PushTransform(Translation(3, 4));
  EXPECT_EQ(memcmp(&previous, &bucket->top_transform->next->value, sizeof previous), 0);
  EXPECT_FLOAT_EQ(previous.v[0][0], 1.0f);
  DR_PushTransparency(0.4f);
  EXPECT_FLOAT_EQ(DR_TopTransparency(), 0.4f);
}

TEST(DrawRecording, BeginFrameDropsThePreviousFrame) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 10, 10);
  for (int i = 0; i < 1000; i += 1) DR_Rect(&r, &kRed, 0, 0, 0);
  u64 used = ArenaPos(DR_ThreadContext()->arena);
  BeginFrameWithBucket();
  EXPECT_LT(ArenaPos(DR_ThreadContext()->arena), used);
  EXPECT_EQ(DR_ThreadContext()->reset_pos + sizeof(DR_Bucket) + sizeof(DR_BucketStackNode), ArenaPos(DR_ThreadContext()->arena));
  (void)bucket;
}

TEST(DrawRecording, TrianglesCompareClipAndTransparencyRectanglesDoNot) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 10, 10);
  Vec4F32 c = kRed;
  DR_Tri(V(0, 0), V(1, 0), V(0, 1), &c, &c, &c);
  DR_PushClip(R(0, 0, 4, 4));
  DR_Tri(V(0, 0), V(1, 0), V(0, 1), &c, &c, &c);
  DR_PushTransparency(0.5f);
  DR_Tri(V(0, 0), V(1, 0), V(0, 1), &c, &c, &c);
  DR_Tri(V(0, 0), V(1, 0), V(0, 1), &c, &c, &c);
  GPU_Pass *tri_pass = PassAt(bucket, 0);
  ASSERT_EQ(Batched(tri_pass)->batch_count, 3u);
  EXPECT_EQ(InstanceCount(BatchAt(tri_pass, 2)), 6u);
  ExpectRectEq(BatchAt(tri_pass, 1)->clip, R(0, 0, 4, 4));
  EXPECT_FLOAT_EQ(BatchAt(tri_pass, 2)->transparency, 0.5f);
  DR_TriVertex *v = InstanceAt<DR_TriVertex>(BatchAt(tri_pass, 0), 1);
  EXPECT_EQ(v->x, 1.0f);
  EXPECT_EQ(v->z, 0.0f);
  EXPECT_EQ(v->color.x, 1.0f);

  DR_Rect(&r, &kRed, 0, 0, 0);
  DR_PopTransparency();
  DR_PopClip();
  DR_Rect(&r, &kRed, 0, 0, 0);
  EXPECT_EQ(Batched(PassAt(bucket, 1))->batch_count, 1u);
}

TEST(DrawRecording, WhiteClippedRectanglesUseVariantOneBatches) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 10, 10), clip = R(2, 2, 8, 8);
  DR_PushClip(R(0, 0, 1, 1));
  DR_RectWhiteClipped(&r, &clip, 3, 1);
  DR_RectWhiteClipped(&r, &clip, 3, 1);
  DR_Rect(&r, &kRed, 0, 0, 0);  // variant 1 never takes ordinary rectangles
  DR_RectWhiteClipped(&r, &clip, 3, 1);
  GPU_Pass *pass = PassAt(bucket, 0);
  ASSERT_EQ(Batched(pass)->batch_count, 3u);
  EXPECT_EQ(BatchAt(pass, 0)->pipeline_variant, 1u);
  EXPECT_EQ(InstanceCount(BatchAt(pass, 0)), 2u);
  EXPECT_EQ(BatchAt(pass, 1)->pipeline_variant, 0u);
  EXPECT_EQ(BatchAt(pass, 2)->pipeline_variant, 1u);
  DR_RectInstance *inst = InstanceAt<DR_RectInstance>(BatchAt(pass, 0), 0);
  ExpectRectEq(inst->clip, clip);  // the caller's clip, not the stack's
  EXPECT_EQ(inst->colors[3].w, 1.0f);
  EXPECT_EQ(inst->corner_radii[1], 3.0f);
  EXPECT_EQ(inst->edge_softness, 1.0f);
  EXPECT_EQ(inst->color_only, 1.0f);
}

TEST(PassList, PushReusesOnlyExtendableKinds) {
  Arena *arena = ArenaAllocDefault();
  GPU_PassList list = {};
  GPU_Pass *rect = GPU_PassListPush(arena, &list, GPU_PassKind_Rect, 0);
  EXPECT_EQ(GPU_PassListPush(arena, &list, GPU_PassKind_Rect, 0), rect);
  EXPECT_NE(GPU_PassListPush(arena, &list, GPU_PassKind_Rect, 1), rect);
  GPU_Pass *blur = GPU_PassListPush(arena, &list, GPU_PassKind_Blur, 0);
  EXPECT_NE(GPU_PassListPush(arena, &list, GPU_PassKind_Blur, 0), blur);
  GPU_Pass *slug = GPU_PassListPush(arena, &list, GPU_PassKind_Slug2D, 0);
  GPU_SlugPassParams *slug_params = (GPU_SlugPassParams *)slug->payload;
  EXPECT_TRUE(GPU_RectIsNoClip(slug_params->clip));
  EXPECT_EQ(slug_params->vertices.element_size, 80u);
  GPU_DispatchParams *dispatch = (GPU_DispatchParams *)GPU_PassListPush(arena, &list, GPU_PassKind_Dispatch, 0)->payload;
  EXPECT_EQ(dispatch->groups_x + dispatch->groups_y + dispatch->groups_z, 3u);
  EXPECT_EQ(GPU_PassListPush(arena, &list, GPU_PassKind_Reserved6, 0)->payload, nullptr);
  EXPECT_EQ(list.last->kind, (u32)GPU_PassKind_Reserved6);
  ArenaRelease(arena);
}

TEST(PassList, StatsCountInstancesImagesAndTextures) {
  GPU_PassStats stats;
  memset(&stats, 0xAB, sizeof stats);
  GPU_PassListStats(0, &stats);
  GPU_PassStats zero = {};
  EXPECT_EQ(memcmp(&stats, &zero, sizeof stats), 0);

  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(0, 0, 1, 1);
  for (u32 i = 0; i < 600; i += 1) {
    DR_RectInstance *inst = DR_Rect(&r, &kRed, 0, 0, 0);
    inst->texture_index = i;
    if (i % 3 == 0) inst->color_only = 0;
  }
  DR_PushMode(1);
  DR_Rect(&r, &kRed, 0, 0, 0);
  DR_Blur(&r, 4, 0);
  DR_Invert(&r, 0, 1, 0, 0);
  GPU_PassListStats(&bucket->pass_list, &stats);
  EXPECT_EQ(stats.pass_count, 3u);
  EXPECT_EQ(stats.rect_instance_count, 601u);
  EXPECT_EQ(stats.image_instance_count, 200u);
  EXPECT_EQ(stats.blur_pass_count, 1u);
  EXPECT_EQ(stats.invert_pass_count, 1u);
  EXPECT_EQ(stats.rect_batch_count, 2u);
  EXPECT_EQ(stats.rect_instance_bytes, 601u * 176u);
  EXPECT_EQ(stats.rect_chunk_count, 4u);  // 256 + 256 + 88, then the mode-1 batch's own chunk
  EXPECT_EQ(stats.largest_rect_batch, 600u);
  EXPECT_EQ(stats.distinct_texture_count, 512u);
}

}  // namespace recording_test
