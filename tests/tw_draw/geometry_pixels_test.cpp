// Shapes, strokes and triangles on the software adapter against CPU coverage references, and
// the per-slot limit of shape segment buffers.
#include "draw_gpu_helpers.h"

namespace geometry_pixels_test {
using namespace draw_test;

f32 SegmentDistance(Vec2F32 p, Vec2F32 a, Vec2F32 b) {
  f32 abx = b.x - a.x, aby = b.y - a.y;
  f32 len2 = abx * abx + aby * aby;
  f32 t = len2 > 0 ? std::fmin(std::fmax(((p.x - a.x) * abx + (p.y - a.y) * aby) / len2, 0.0f), 1.0f) : 0;
  return std::hypot(p.x - (a.x + t * abx), p.y - (a.y + t * aby));
}

// Checks a frame where each pixel holds one colour at a coverage the reference gives: alpha
// within three levels, colour in linear light (sRGB steepens quickly near black).
template <typename CoverageAt>
u32 CountCoverageMismatches(const Frame &frame, Vec4F32 color, CoverageAt coverage_at) {
  u32 mismatches = 0;
  for (i32 y = 0; y < frame.height; y += 1) {
    for (i32 x = 0; x < frame.width; x += 1) {
      f32 coverage = coverage_at(x + 0.5f, y + 0.5f);
      if (coverage < 0) continue;  // the reference leaves this pixel open
      const u8 *got = frame.At(x, y);
      f32 alpha = color.w * coverage;
      b32 bad = std::fabs(got[3] - alpha * 255.0f) > 3.0f;
      const f32 rgb[3] = {color.x, color.y, color.z};
      for (int c = 0; c < 3; c += 1) bad |= std::fabs(LinearFromByte(got[c]) - rgb[c] * (got[3] / 255.0f)) > 0.01f;
      if (bad && mismatches++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") alpha " << (int)got[3] << ", expected coverage " << coverage;
      }
    }
  }
  return mismatches;
}

class GeometryPixels : public DrawPixelTest {};

TEST_F(GeometryPixels, ShapesFromArcsAndLinesFillByWinding) {
  Equip(80, 48);
  DR_Bucket *bucket = Begin();
  Vec4F32 color = {0.9f, 0.4f, 0.1f, 1.0f};
  // A circle of four-plus arcs and a concave arrow of lines.
  Vec2F32 centre = V(20, 22);
  f32 radius = 15.3f;
  DR_Path circle = {};
  circle.arena = arena;
  circle.current = circle.subpath_start = V(centre.x + radius, centre.y);
  circle.started = 1;
  DR_PathArc(&circle, centre, radius, 0, 6.2831855f);
  DR_Shape(&circle, &color, 0);
  Vec2F32 arrow[7] = {V(44, 18), V(60, 18), V(60, 8), V(76, 24), V(60, 40), V(60, 30), V(44, 30)};
  DR_Path path = {};
  path.arena = arena;
  path.current = path.subpath_start = arrow[0];
  path.started = 1;
  for (u32 i = 1; i <= 7; i += 1) DR_PathLineTo(&path, arrow[i % 7]);
  DR_Shape(&path, &color, 0);
  Frame frame = Render(bucket);

  u32 mismatches = CountCoverageMismatches(frame, color, [&](f32 px, f32 py) -> f32 {
    Vec2F32 p = V(px, py);
    f32 circle_d = std::hypot(px - centre.x, py - centre.y) - radius;
    f32 circle_cov = std::fmin(std::fmax(0.5f - circle_d, 0.0f), 1.0f);
    // Crossing number of the arrow (a simple outline), and the distance to its edges.
    b32 inside = 0;
    f32 arrow_d = 1e30f;
    for (u32 i = 0; i < 7; i += 1) {
      Vec2F32 a = arrow[i], b = arrow[(i + 1) % 7];
      arrow_d = std::fmin(arrow_d, SegmentDistance(p, a, b));
      if ((a.y <= py) != (b.y <= py) && a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y) > px) inside = !inside;
    }
    f32 arrow_cov = std::fmin(std::fmax(0.5f + (inside ? arrow_d : -arrow_d), 0.0f), 1.0f);
    return std::fmax(circle_cov, arrow_cov);
  });
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(frame.At(20, 22)[3], 255);
  EXPECT_EQ(frame.At(52, 24)[3], 255);
  EXPECT_EQ(frame.At(52, 12)[3], 0);  // beside the arrow's shaft, inside its bounds
}

TEST_F(GeometryPixels, StrokesHaveRoundEndsAndAntiAliasedSides) {
  Equip(64, 40);
  DR_Bucket *bucket = Begin();
  Vec4F32 color = {0.2f, 0.7f, 1.0f, 1.0f};
  Vec2F32 a = V(6.3f, 8.7f), b = V(55.2f, 31.1f);
  DR_PushTransparency(0.25f);
  DR_Line(a, b, &color, 3.5f);
  DR_PopTransparency();
  Frame frame = Render(bucket);
  Vec4F32 faded = {color.x, color.y, color.z, 0.75f};
  u32 mismatches = CountCoverageMismatches(frame, faded, [&](f32 px, f32 py) -> f32 {
    return std::fmin(std::fmax(1.75f - SegmentDistance(V(px, py), a, b) + 0.5f, 0.0f), 1.0f);
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(GeometryPixels, TrianglesFillWithTheirBatchClipAndOpacity) {
  Equip(48, 32);
  DR_Bucket *bucket = Begin();
  Vec4F32 color = {1, 1, 0, 1};
  Vec2F32 p0 = V(2, 2), p1 = V(46, 6), p2 = V(10, 30);
  DR_PushClip(R(0, 0, 30, 32));
  DR_PushTransparency(0.5f);
  DR_Tri(p0, p1, p2, &color, &color, &color);
  Frame frame = Render(bucket);
  auto edge = [](Vec2F32 a, Vec2F32 b, f32 x, f32 y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    f32 px = x + 0.5f, py = y + 0.5f;
    f32 e0 = edge(p0, p1, px, py), e1 = edge(p1, p2, px, py), e2 = edge(p2, p0, px, py);
    out[0] = out[1] = out[2] = out[3] = 0;
    // Centres on an edge follow the rasteriser's tie rule: take its word.
    if (std::fabs(e0) < 0.05f || std::fabs(e1) < 0.05f || std::fabs(e2) < 0.05f) {
      MemoryCopy(out, frame.At(x, y), 4);
      return;
    }
    if (e0 > 0 && e1 > 0 && e2 > 0 && px < 30) ExpectedOverTransparent(1, 1, 0, 0.5f, out);
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(GeometryPixels, SegmentBuffersBeyondTheSlotTableSkipTheirPassWithOneLogLine) {
  Equip(130, 10);
  DR_Bucket *bucket = Begin();
  Vec4F32 color = {1, 1, 1, 1};
  Rect2F32 nothing = R(0, 0, 0, 0);
  for (u32 i = 0; i < 65; i += 1) {
    DR_Path path = {};
    path.arena = arena;
    f32 x = 2.0f * i;
    path.current = path.subpath_start = V(x, 0);
    path.started = 1;
    DR_PathLineTo(&path, V(x + 2, 0));
    DR_PathLineTo(&path, V(x + 2, 10));
    DR_PathLineTo(&path, V(x, 10));
    DR_PathLineTo(&path, V(x, 0));
    DR_Shape(&path, &color, 0);
    DR_Rect(&nothing, &color, 0, 0, 0);  // a pass of another kind between: one shape pass each
  }
  ASSERT_EQ(PassCount(bucket), 130u);
  Frame frame = Render(bucket);
  for (u32 i = 0; i < 64; i += 1) EXPECT_EQ(frame.At(2 * i + 1, 5)[3], 255) << i;
  EXPECT_EQ(frame.At(2 * 64 + 1, 5)[3], 0);  // the 65th pass is skipped, not drawn with another's segments
  EXPECT_EQ(CountLogLines("segment buffers this frame"), 1u);
}

}  // namespace geometry_pixels_test
