// Draw primitives as recorded: rectangle and image instances, lines and curve flattening,
// paths and shapes, blur and invert passes.
#include <cmath>

#include "draw_test_helpers.h"

namespace primitives_test {
using namespace draw_test;

const Vec4F32 kGreen = {0, 1, 0, 0.5f};

TEST(DrawPrimitives, RectangleInstanceFields) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(1, 2, 30, 40);
  DR_PushClip(R(0, 0, 20, 20));
  DR_PushTransparency(0.2f);
  DR_RectInstance *inst = DR_Rect(&r, &kGreen, 6, 2, 1.5f);
  ExpectRectEq(inst->dst, r);
  ExpectRectEq(inst->src, R(0, 0, 0, 0));
  for (u32 i = 0; i < 4; i += 1) {
    EXPECT_EQ(memcmp(&inst->colors[i], &kGreen, sizeof kGreen), 0);
    EXPECT_EQ(inst->corner_radii[i], 6.0f);
  }
  EXPECT_EQ(inst->border_thickness, 2.0f);
  EXPECT_EQ(inst->edge_softness, 1.5f);
  EXPECT_EQ(inst->color_only, 1.0f);
  EXPECT_EQ(inst->texture_index, GPU_TextureDescriptorIndex(0));
  EXPECT_FLOAT_EQ(inst->opacity, 0.8f);
  ExpectRectEq(inst->clip, R(0, 0, 20, 20));
  EXPECT_EQ(InstanceAt<DR_RectInstance>(BatchAt(PassAt(bucket, 0), 0), 0), inst);
}

// The texture's size decides which source edges keep the full texel, so these cases need a
// device; the software adapter serves.
class DrawImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GPU_Init(); }
  static void TearDownTestSuite() { GPU_Shutdown(); }
};

TEST_F(DrawImage, SourceInsetAndNormalisation) {
  static u8 pixels[64 * 64 * 4];
  GPU_Texture texture = GPU_TextureAlloc(64ull | (64ull << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(texture, 0u);
  struct Case {
    Rect2F32 src;
    GPU_Texture texture;
    Rect2F32 expected;
  } cases[] = {
      {R(0, 0, 64, 64), texture, R(0, 0, 1, 1)},
      {R(8, 8, 24, 24), texture, R(8.5f / 64, 8.5f / 64, 23.5f / 64, 23.5f / 64)},
      {R(0, 8, 64, 9), texture, R(0, 8.0f / 64, 1, 9.0f / 64)},  // one texel high: not inset vertically
      {R(-4, 0, 70, 64), texture, R(-4.0f / 64, 0, 70.0f / 64, 1)},
      // Without a texture every edge moves in and nothing is normalised.
      {R(0, 0, 64, 64), 0, R(0.5f, 0.5f, 63.5f, 63.5f)},
  };
  BeginFrameWithBucket();
  Rect2F32 dst = R(0, 0, 100, 100);
  Vec4F32 white = {1, 1, 1, 1};
  for (const Case &c : cases) {
    DR_RectInstance *inst = DR_Image(&dst, &c.src, c.texture, &white, 0, 0, 0);
    ExpectRectEq(inst->src, c.expected);
    EXPECT_EQ(inst->color_only, 0.0f);
    EXPECT_EQ(inst->edge_softness, -1.0f);
    EXPECT_EQ(inst->texture_index, GPU_TextureDescriptorIndex(c.texture));
  }
  EXPECT_NE(GPU_TextureDescriptorIndex(texture), GPU_TextureDescriptorIndex(0));
  DR_RectInstance *rounded = DR_Image(&dst, &cases[0].src, texture, &white, 4, 0, 0);
  EXPECT_EQ(rounded->edge_softness, 0.0f);

  // A released texture stands in as the default texture.
  GPU_TextureRelease(texture);
  DR_RectInstance *stale = DR_Image(&dst, &cases[0].src, texture, &white, 0, 0, 0);
  EXPECT_EQ(stale->texture_index, GPU_TextureDescriptorIndex(0));
}

TEST(DrawPrimitives, LineLengthThresholdAndFields) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  EXPECT_EQ(DR_Line(V(0, 0), V(0.3f, 0.1f), &kGreen, 1), nullptr);
  EXPECT_EQ(DR_Line(V(0, 0), V(10, 0), &kGreen, 0), nullptr);
  EXPECT_EQ(DR_Line(V(0, 0), V(10, 0), &kGreen, -1), nullptr);
  EXPECT_EQ(PassCount(bucket), 0u);
  // 0.35 squared in single precision equals the limit, which is not below it.
  DR_PushClip(R(0, 0, 5, 5));
  DR_LineInstance *line = DR_Line(V(0, 0), V(0.35f, 0), &kGreen, 2);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->p1.x, 0.35f);
  EXPECT_EQ(line->thickness, 2.0f);
  EXPECT_EQ(line->opacity, 1.0f);
  ExpectRectEq(line->clip, R(0, 0, 5, 5));
  EXPECT_EQ(PassAt(bucket, 0)->kind, (u32)GPU_PassKind_Stroke2D);
}

struct SegmentLog {
  Vec2F32 points[5000];
  u32 count;
};

void LogSegment(void *user, Vec2F32 p0, Vec2F32 p1) {
  SegmentLog *log = (SegmentLog *)user;
  if (log->count == 0) log->points[log->count++] = p0;
  EXPECT_EQ(p0.x, log->points[log->count - 1].x);  // each segment starts where the last ended
  EXPECT_EQ(p0.y, log->points[log->count - 1].y);
  if (log->count < 5000) log->points[log->count++] = p1;
}

Vec2F32 CubicAt(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, f32 t) {
  f32 u = 1 - t;
  f32 a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return V(a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y);
}

f32 DistanceToPolyline(Vec2F32 p, const SegmentLog *log) {
  f32 best = 1e30f;
  for (u32 i = 0; i + 1 < log->count; i += 1) {
    Vec2F32 a = log->points[i], b = log->points[i + 1];
    f32 dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    f32 t = len2 > 0 ? std::fmax(0.0f, std::fmin(1.0f, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2)) : 0;
    f32 ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    best = std::fmin(best, std::sqrt(ex * ex + ey * ey));
  }
  return best;
}

TEST(DrawPrimitives, BezierFlatteningCountsAndAccuracy) {
  Vec2F32 p0 = V(0, 0), p1 = V(0, 100), p2 = V(100, 100), p3 = V(100, 0);
  static SegmentLog log;
  struct Case {
    f32 tolerance_squared;
    u32 depth;
    u32 segments;
  } cases[] = {
      {0, 12, 4096},   // never flat enough: the depth bounds it at 2^12
      {0, 3, 8},
      {0.25f, 12, 0},  // counted below, checked for accuracy
      {1e9f, 12, 1},   // flat at once
  };
  for (const Case &c : cases) {
    log.count = 0;
    DR_FlattenBezier(p0, p1, p2, p3, c.tolerance_squared, c.depth, LogSegment, &log);
    u32 segments = log.count - 1;
    if (c.segments) {
      EXPECT_EQ(segments, c.segments);
    }
    EXPECT_EQ(log.points[log.count - 1].x, p3.x);
    if (c.tolerance_squared == 0.25f) {
      EXPECT_GT(segments, 8u);
      EXPECT_LT(segments, 64u);
      for (u32 i = 0; i <= 100; i += 1) EXPECT_LE(DistanceToPolyline(CubicAt(p0, p1, p2, p3, i / 100.0f), &log), 0.5f);
    }
  }
  // A straight curve is one segment.
  log.count = 0;
  DR_FlattenBezier(V(0, 0), V(10, 0), V(20, 0), V(30, 0), 0.25f, 12, LogSegment, &log);
  EXPECT_EQ(log.count, 2u);
}

TEST(DrawPrimitives, CurveLinesMergeShortSteps) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  // A curve shorter than 0.35 pixels end to end records nothing.
  DR_CubicBezierLine(V(0, 0), V(0.1f, 0.1f), V(0.2f, 0.1f), V(0.3f, 0), &kGreen, 1, 0.001f);
  EXPECT_EQ(PassCount(bucket), 0u);
  DR_CubicBezierLine(V(0, 0), V(0, 100), V(100, 100), V(100, 0), &kGreen, 0, 0);
  EXPECT_EQ(PassCount(bucket), 0u);

  // A tiny tolerance flattens into 4096 steps of about 0.05 pixels; the lines merge them.
  Vec2F32 p0 = V(0, 0), p1 = V(0, 100), p2 = V(100, 100), p3 = V(100, 0);
  DR_CubicBezierLine(p0, p1, p2, p3, &kGreen, 1.5f, 1e-6f);
  ASSERT_EQ(PassCount(bucket), 1u);
  DR_Batch *batch = BatchAt(PassAt(bucket, 0), 0);
  u32 count = InstanceCount(batch);
  EXPECT_GT(count, 100u);
  EXPECT_LT(count, 1024u);
  Vec2F32 at = p0;
  for (u32 i = 0; i < count; i += 1) {
    DR_LineInstance *line = InstanceAt<DR_LineInstance>(batch, i);
    EXPECT_EQ(line->p0.x, at.x);
    EXPECT_EQ(line->p0.y, at.y);
    f32 dx = line->p1.x - line->p0.x, dy = line->p1.y - line->p0.y;
    EXPECT_GE(dx * dx + dy * dy, 0.35f * 0.35f);
    EXPECT_EQ(line->thickness, 1.5f);
    at = line->p1;
  }
  // A last piece shorter than 0.35 pixels is dropped like any short line.
  EXPECT_LT(std::hypot(at.x - p3.x, at.y - p3.y), 0.35f);
}

DR_Path StartPath(Arena *arena, Vec2F32 p) {
  DR_Path path = {};
  path.arena = arena;
  path.current = path.subpath_start = p;
  path.started = 1;
  DR_BoundsAddPoint(&path.bounds, &path.has_points, p);
  return path;
}

TEST(DrawPaths, FullCircleIsEightQuarterPiArcs) {
  Arena *arena = ArenaAllocDefault();
  Vec2F32 centre = V(50, 40);
  DR_Path path = StartPath(arena, V(60, 40));  // the arc's start: no connecting line
  DR_PathArc(&path, centre, 10, 0, 6.2831855f);
  ASSERT_EQ(path.segment_count, 8u);
  for (u32 i = 0; i < 8; i += 1) {
    DR_PathSegment *s = &path.segments[i];
    EXPECT_EQ(s->kind, (u32)DR_PathSegmentKind_Arc);
    EXPECT_NEAR(s->end_angle - s->start_angle, 0.7853982f, 1e-6f);
    EXPECT_EQ(s->radius, 10.0f);
    EXPECT_EQ(s->b.x, centre.x);
    if (i > 0) {
      EXPECT_EQ(s->start_angle, path.segments[i - 1].end_angle);
    }
  }
  EXPECT_NEAR(path.bounds.x0, 40, 1e-4);
  EXPECT_NEAR(path.bounds.y0, 30, 1e-4);
  EXPECT_NEAR(path.bounds.x1, 60, 1e-4);
  EXPECT_NEAR(path.bounds.y1, 50, 1e-4);
  ArenaRelease(arena);
}

TEST(DrawPaths, ArcBoundsFollowTheAxisPointsWithinThePiece) {
  Arena *arena = ArenaAllocDefault();
  struct Case {
    f32 a0, a1;
    Rect2F32 bounds;  // radius 1 around the origin
  } cases[] = {
      {0, 3.1415927f, R(-1, 0, 1, 1)},              // lower half (y down): passes pi/2
      {-0.5f, 0.5f, R(0.8775826f, -0.4794255f, 1, 0.4794255f)},  // wraps past 0 after reduction
      {3.1415927f, 0, R(-1, 0, 1, 1)},              // reversed
      {0.2f, 0.6f, R(0.8253356f, 0.1986693f, 0.9800666f, 0.5646425f)},  // no axis point
  };
  for (const Case &c : cases) {
    DR_Path path = StartPath(arena, V(std::cos(c.a0), std::sin(c.a0)));
    DR_PathArc(&path, V(0, 0), 1, c.a0, c.a1);
    EXPECT_EQ(path.segments[0].kind, (u32)DR_PathSegmentKind_Arc);
    EXPECT_NEAR(path.bounds.x0, c.bounds.x0, 1e-5);
    EXPECT_NEAR(path.bounds.y0, c.bounds.y0, 1e-5);
    EXPECT_NEAR(path.bounds.x1, c.bounds.x1, 1e-5);
    EXPECT_NEAR(path.bounds.y1, c.bounds.y1, 1e-5);
  }
  // A path whose current point is elsewhere gets a line to the arc's start first.
  DR_Path path = StartPath(arena, V(5, 5));
  DR_PathArc(&path, V(0, 0), 1, 0, 0.5f);
  ASSERT_EQ(path.segment_count, 2u);
  EXPECT_EQ(path.segments[0].kind, (u32)DR_PathSegmentKind_Line);
  EXPECT_EQ(path.segments[0].a.x, 1.0f);  // a line keeps its end in a, its start in b
  EXPECT_EQ(path.segments[0].b.x, 5.0f);
  EXPECT_EQ(path.segments[1].a.x, 1.0f);
  ArenaRelease(arena);
}

TEST(DrawPaths, SegmentsGrowBySixteenAndCubicsNeedAStart) {
  Arena *arena = ArenaAllocDefault();
  DR_Path unstarted = {};
  unstarted.arena = arena;
  DR_PathCubicTo(&unstarted, V(1, 1), V(2, 2), V(3, 0), 0);
  EXPECT_EQ(unstarted.segment_count, 0u);

  DR_Path path = StartPath(arena, V(0, 0));
  for (u32 i = 1; i <= 17; i += 1) DR_PathLineTo(&path, V((f32)i, (f32)(i % 2)));
  EXPECT_EQ(path.segment_count, 17u);
  EXPECT_EQ(path.capacity, 32u);
  EXPECT_EQ(path.segments[16].a.x, 17.0f);
  EXPECT_EQ(path.segments[16].b.x, 16.0f);
  ExpectRectEq(path.bounds, R(0, 0, 17, 1));
  DR_PathCubicTo(&path, V(17, 50), V(40, 50), V(40, 0), 0.25f);
  EXPECT_GT(path.segment_count, 18u);
  EXPECT_EQ(path.current.x, 40.0f);
  EXPECT_GT(path.bounds.y1, 30.0f);
  ArenaRelease(arena);
}

TEST(DrawPrimitives, ShapesShareTheSegmentArrayOfTheirPass) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Arena *arena = ArenaAllocDefault();
  DR_Path triangle = StartPath(arena, V(10, 10));
  DR_PathLineTo(&triangle, V(30, 10));
  DR_PathLineTo(&triangle, V(20, 30));
  DR_PathLineTo(&triangle, V(10, 10));
  DR_PushTransparency(0.5f);
  DR_ShapeInstance *a = DR_Shape(&triangle, &kGreen, 2);
  DR_ShapeInstance *b = DR_Shape(&triangle, &kGreen, -1);
  ASSERT_EQ(PassCount(bucket), 1u);
  GPU_ShapePassParams *params = (GPU_ShapePassParams *)PassAt(bucket, 0)->payload;
  EXPECT_EQ(params->segment_count, 6u);
  EXPECT_EQ(params->segment_capacity, 64u);
  EXPECT_EQ(memcmp(&params->segments[3], &triangle.segments[0], sizeof(DR_PathSegment)), 0);
  EXPECT_EQ(a->first_segment, 0u);
  EXPECT_EQ(b->first_segment, 3u);
  EXPECT_EQ(b->segment_count, 3u);
  ExpectRectEq(a->bounds, R(8, 8, 32, 32));
  ExpectRectEq(b->bounds, R(10, 10, 30, 30));
  EXPECT_EQ(b->edge_softness, -1.0f);
  EXPECT_EQ(a->opacity, 0.5f);
  EXPECT_EQ(params->batched.batch_count, 1u);

  // Growth: count + n over the capacity gives max(64, n + 32 + capacity).
  DR_Path big = StartPath(arena, V(0, 0));
  for (u32 i = 0; i < 70; i += 1) DR_PathLineTo(&big, V((f32)i, 1));
  DR_Shape(&big, &kGreen, 0);
  EXPECT_EQ(params->segment_count, 76u);
  EXPECT_EQ(params->segment_capacity, 70u + 32u + 64u);
  EXPECT_EQ(memcmp(&params->segments[3], &triangle.segments[0], sizeof(DR_PathSegment)), 0);
  ArenaRelease(arena);
}

TEST(DrawPrimitives, BlurPassesAreNeverShared) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 r = R(10, 10, 50, 50);
  DR_PushClip(R(0, 0, 40, 40));
  GPU_BlurParams *first = DR_Blur(&r, 12, 6);
  GPU_BlurParams *second = DR_Blur(&r, 80, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(PassCount(bucket), 2u);
  ExpectRectEq(first->rect, r);
  ExpectRectEq(first->clip, R(0, 0, 40, 40));
  EXPECT_EQ(first->radius, 12.0f);
  for (u32 i = 0; i < 4; i += 1) EXPECT_EQ(first->corner_radii[i], 6.0f);
}

TEST(DrawPrimitives, InvertsShareOnePassAndReuseAnEmptiedRecord) {
  DR_Bucket *bucket = BeginFrameWithBucket();
  Rect2F32 a = R(0, 0, 10, 10), b = R(20, 20, 30, 30), c = R(40, 40, 50, 50);
  DR_InvertRecord *first = DR_Invert(&a, 2, 0.5f, 3, 0.75f);
  Rect2F32 r = R(0, 0, 5, 5);
  Vec4F32 white = {1, 1, 1, 1};
  DR_Rect(&r, &white, 0, 0, 0);
  DR_InvertRecord *second = DR_Invert(&b, 0, 1, 0, 0);
  ASSERT_EQ(PassCount(bucket), 2u);
  EXPECT_EQ(PassAt(bucket, 0)->kind, (u32)GPU_PassKind_Invert);
  EXPECT_EQ(PassAt(bucket, 0)->payload, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(first->effect, 2u);
  EXPECT_EQ(first->strength, 0.5f);
  EXPECT_EQ(first->edge_softness, 0.75f);
  EXPECT_EQ(first->corner_radii[2], 3.0f);
  EXPECT_TRUE(GPU_RectIsNoClip(first->clip));

  // A bucket whose only record was emptied (as the crosshair does when the mouse leaves)
  // reuses it instead of appending.
  DR_Bucket *other = DR_BucketMake();
  DR_PushBucket(other);
  DR_InvertRecord *only = DR_Invert(&a, 2, 1, 0, 0);
  only->rect = R(0, 0, 0, 0);
  DR_PushClip(R(1, 1, 2, 2));
  DR_InvertRecord *again = DR_Invert(&c, 1, 1, 0, 0);
  EXPECT_EQ(again, only);
  EXPECT_EQ(again->next, nullptr);
  ExpectRectEq(again->rect, c);
  ExpectRectEq(again->clip, R(1, 1, 2, 2));
  EXPECT_EQ(again->effect, 1u);
}

}  // namespace primitives_test
