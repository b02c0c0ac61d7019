// Replay of a recorded pass list under the current transform and clip.
#include "draw_test_helpers.h"

namespace replay_test {
using namespace draw_test;

const Vec4F32 kBlue = {0, 0, 1, 1};

// Records three passes (rectangles, lines, blur) in one bucket, then replays them into a second
// that already holds a rectangle pass. Passes 1 to 3 of the target are therefore the replayed
// ones, in recorded order.
TEST(DrawReplay, RectanglesAndLinesTakeTheTransformAndRemapClips) {
  DR_BeginFrame(0);
  DR_Bucket *recorded = DR_BucketMake();
  DR_PushBucket(recorded);
  Rect2F32 r = R(0, 0, 10, 10);
  DR_PushMode(1);
  DR_Rect(&r, &kBlue, 0, 0, 0);  // no clip
  DR_PushClip(R(2, 2, 8, 8));
  DR_Rect(&r, &kBlue, 0, 0, 0);  // clipped; same batch
  DR_Line(V(0, 0), V(5, 5), &kBlue, 1);
  DR_PopClip();
  DR_Line(V(0, 0), V(5, 5), &kBlue, 1);
  // The returned pointer is kept so that the end of the test can compare it with the payload of
  // the replayed pass.
  GPU_BlurParams *blur = DR_Blur(&r, 4, 0);

  DR_Bucket *target = DR_BucketMake();
  DR_PushBucket(target);
  Rect2F32 preexisting = R(0, 0, 1, 1);
  DR_Rect(&preexisting, &kBlue, 0, 0, 0);
  Mat3x3F32 t = Translation(100, 50);
  DR_PushTransform(t);
  // This is the C of the checks below. It applies in target space and is not moved by the
  // transform pushed before it. Its right edge, 105, cuts through the moved clip, while 1000
  // leaves the height alone.
  DR_PushClip(R(0, 0, 105, 1000));
  DR_ReplayList(&recorded->pass_list);

  // The replayed rectangle pass is new even though the last pass was a rectangle pass.
  ASSERT_EQ(PassCount(target), 4u);
  GPU_Pass *rects = PassAt(target, 1);
  ASSERT_EQ(rects->kind, (u32)GPU_PassKind_Rect);
  ASSERT_EQ(Batched(rects)->batch_count, 1u);
  DR_Batch *batch = BatchAt(rects, 0);
  EXPECT_EQ(batch->mode, 1u);
  EXPECT_EQ(memcmp(&batch->transform, &t, sizeof t), 0);
  ExpectRectEq(batch->clip, R(0, 0, 105, 1000));  // recorded without clip: becomes C
  ASSERT_EQ(InstanceCount(batch), 2u);
  ExpectRectEq(InstanceAt<DR_RectInstance>(batch, 0)->clip, R(0, 0, 105, 1000));
  // (2, 2, 8, 8) moved by the transform to (102, 52, 108, 58), then cut by C.
  ExpectRectEq(InstanceAt<DR_RectInstance>(batch, 1)->clip, R(102, 52, 105, 58));
  ExpectRectEq(InstanceAt<DR_RectInstance>(batch, 1)->dst, r);  // geometry stays; the transform moves it

  GPU_Pass *lines = PassAt(target, 2);
  ASSERT_EQ(lines->kind, (u32)GPU_PassKind_Stroke2D);
  DR_Batch *line_batch = BatchAt(lines, 0);
  // Instance order is recording order: the first line was drawn inside the pushed clip, the second
  // after it was popped.
  ExpectRectEq(InstanceAt<DR_LineInstance>(line_batch, 0)->clip, R(102, 52, 105, 58));
  ExpectRectEq(InstanceAt<DR_LineInstance>(line_batch, 1)->clip, R(0, 0, 105, 1000));

  // Other kinds share the recorded payload.
  EXPECT_EQ(PassAt(target, 3)->payload, blur);
}

// The tests leave their buckets, transforms and clips pushed, so this one counts on DR_BeginFrame
// to start with no clip in force.
TEST(DrawReplay, ReplayWithoutAClipKeepsRecordedClipsMoved) {
  DR_BeginFrame(0);
  DR_Bucket *recorded = DR_BucketMake();
  DR_PushBucket(recorded);
  Rect2F32 r = R(0, 0, 10, 10);
  DR_Rect(&r, &kBlue, 0, 0, 0);
  DR_PushClip(R(1, 2, 3, 4));
  DR_Rect(&r, &kBlue, 0, 0, 0);
  DR_Bucket *target = DR_BucketMake();
  DR_PushBucket(target);
  DR_PushTransform(Translation(10, 20));
  DR_ReplayList(&recorded->pass_list);
  DR_Batch *batch = BatchAt(PassAt(target, 0), 0);
  // An unclipped instance has to keep the no-clip value itself; moving that by the transform would
  // turn it into an ordinary rectangle.
  EXPECT_TRUE(GPU_RectIsNoClip(InstanceAt<DR_RectInstance>(batch, 0)->clip));
  ExpectRectEq(InstanceAt<DR_RectInstance>(batch, 1)->clip, R(11, 22, 13, 24));
  // Replaying a bucket into itself copies what it held once.
  DR_PushBucket(recorded);
  // The list grows while it is being read, so the replay has to stop at the pass that was last
  // when it began. One pass becomes two, the copy not merging into the original.
  DR_ReplayList(&recorded->pass_list);
  EXPECT_EQ(PassCount(recorded), 2u);
}

TEST(DrawReplay, ShapesMoveTheirSegmentsAndBoundsAndDrawWithTheIdentity) {
  DR_BeginFrame(0);
  Arena *arena = ArenaAllocDefault();
  DR_Bucket *recorded = DR_BucketMake();
  DR_PushBucket(recorded);
  DR_Path path = {};
  path.arena = arena;
  path.started = 1;
  // The path is started by hand at its zero current point, so that point has to be added to the
  // bounds by hand too.
  DR_BoundsAddPoint(&path.bounds, &path.has_points, path.current);
  DR_PathLineTo(&path, V(10, 0));
  // Centre (10, 10), radius 10 and a start angle of minus a quarter turn put the arc's start at
  // (10, 0), where the line ended.
  DR_PathArc(&path, V(10, 10), 10, -1.5707964f, 0);
  DR_Shape(&path, &kBlue, 1);

  DR_Bucket *target = DR_BucketMake();
  DR_PushBucket(target);
  DR_PushTransform(Translation(5, 7));
  DR_PushClip(R(0, 0, 12, 12));
  DR_ReplayList(&recorded->pass_list);
  // Both payloads are read after the replay: had it moved the recorded segments in place and
  // shared them, the two would be equal and the offsets below would fail.
  GPU_ShapePassParams *src = (GPU_ShapePassParams *)PassAt(recorded, 0)->payload;
  GPU_ShapePassParams *dst = (GPU_ShapePassParams *)PassAt(target, 0)->payload;
  ASSERT_EQ(dst->segment_count, src->segment_count);
  for (u32 i = 0; i < src->segment_count; i += 1) {
    EXPECT_EQ(dst->segments[i].kind, src->segments[i].kind);
    EXPECT_EQ(dst->segments[i].a.x, src->segments[i].a.x + 5);
    EXPECT_EQ(dst->segments[i].b.y, src->segments[i].b.y + 7);
    EXPECT_EQ(dst->segments[i].radius, src->segments[i].radius);
    EXPECT_EQ(dst->segments[i].start_angle, src->segments[i].start_angle);
  }
  DR_Batch *batch = BatchAt(PassAt(target, 0), 0);
  Mat3x3F32 identity = DR_Mat3x3Identity();
  // The segments already carry the translation, so keeping it in the batch as well would move the
  // shape twice.
  EXPECT_EQ(memcmp(&batch->transform, &identity, sizeof identity), 0);
  DR_ShapeInstance *inst = InstanceAt<DR_ShapeInstance>(batch, 0);
  DR_ShapeInstance *orig = InstanceAt<DR_ShapeInstance>(BatchAt(PassAt(recorded, 0), 0), 0);
  // The bounds are only moved, not cut to the clip, which travels separately in the instance.
  ExpectRectEq(inst->bounds, R(orig->bounds.x0 + 5, orig->bounds.y0 + 7, orig->bounds.x1 + 5, orig->bounds.y1 + 7));
  ExpectRectEq(inst->clip, R(0, 0, 12, 12));
  EXPECT_EQ(inst->first_segment, 0u);
  ArenaRelease(arena);
}

TEST(DrawReplay, NothingWithoutAListOrABucket) {
  DR_BeginFrame(0);
  // With no bucket there is nothing to inspect, so the first two calls pass simply by returning.
  DR_ReplayList(0);
  GPU_PassList list = {};
  DR_ReplayList(&list);  // no bucket pushed this frame: nothing happens
  DR_Bucket *bucket = BeginFrameWithBucket();
  DR_ReplayList(0);
  EXPECT_EQ(PassCount(bucket), 0u);
}

}  // namespace replay_test
