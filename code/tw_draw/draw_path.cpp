// Shape outlines under construction: line, cubic and arc segments with their bounds, and the
// flattening of cubic Bézier curves into line segments.
#include "tw_draw/draw_internal.h"

#include <cmath>

// Turns lines, cubic curves and arcs into one growing array of path segments and widens the path's
// bounds along the way. Curves are split into short lines and arcs into shallow pieces, and both
// go through the same segment push. The path's current point links the calls: each added segment
// moves it to its own end, so pieces must arrive in drawing order.
#define DR_TAU 6.2831855f
#define DR_PI 3.1415927f
// Arc pieces span at most a quarter of pi plus a little, so every piece stays shallow.
#define DR_ARC_PIECE_MAX 0.7863982f
#define DR_ARC_FULL_TURN 6.2821856f

void DR_BoundsAddPoint(Rect2F32 *bounds, b32 *has_points, Vec2F32 p) {
  // The first point replaces the bounds. Merging (5, 5) into a zeroed rectangle instead would
  // wrongly stretch it to the origin.
  if (!*has_points) {
    *bounds = Rect2F32{p.x, p.y, p.x, p.y};
    *has_points = 1;
    return;
  }
  bounds->x0 = Min(bounds->x0, p.x);
  bounds->y0 = Min(bounds->y0, p.y);
  bounds->x1 = Max(bounds->x1, p.x);
  bounds->y1 = Max(bounds->y1, p.y);
}

static DR_PathSegment *DR_PathSegmentPush(DR_Path *path) {
  if (path->segment_count == path->capacity) {
    // Grows by 16, so the 1st and the 17th push allocate. The old array stays behind in the arena,
    // and segment pointers taken before a growth no longer point into the path.
    u32 capacity = path->capacity + 16;
    DR_PathSegment *segments = PushArrayNoZero(path->arena, DR_PathSegment, capacity);
    MemoryCopy(segments, path->segments, sizeof(DR_PathSegment) * path->segment_count);
    path->segments = segments;
    path->capacity = capacity;
  }
  DR_PathSegment *segment = &path->segments[path->segment_count++];
  // The array was pushed without zeroing, so fields that a segment kind does not set are cleared
  // here.
  MemoryZeroStruct(segment);
  return segment;
}

void DR_PathLineTo(DR_Path *path, Vec2F32 p) {
  DR_PathSegment *segment = DR_PathSegmentPush(path);
  segment->kind = DR_PathSegmentKind_Line;
  segment->a = p;
  // The end goes into a and the start into b, so current must still hold the old point here.
  segment->b = path->current;
  DR_BoundsAddPoint(&path->bounds, &path->has_points, path->current);
  DR_BoundsAddPoint(&path->bounds, &path->has_points, p);
  path->current = p;
}

static f32 DR_PointLineDistanceSquared(Vec2F32 p, Vec2F32 a, Vec2F32 b) {
  f32 abx = b.x - a.x, aby = b.y - a.y;
  f32 apx = p.x - a.x, apy = p.y - a.y;
  f32 length_squared = abx * abx + aby * aby;
  // With the chord's ends practically equal there is no line to measure from, and the division
  // would blow up, so the distance to a is used.
  if (length_squared < 1e-12f) return apx * apx + apy * apy;
  f32 cross = apx * aby - apy * abx;
  // The cross product avoids a square root: for p = (5, 3) and a chord from (0, 0) to (10, 0) it
  // is -30, and 900 / 100 = 9, the square of distance 3.
  return cross * cross / length_squared;
}

static Vec2F32 DR_Mid(Vec2F32 a, Vec2F32 b) { return Vec2F32{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

void DR_FlattenBezier(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, f32 tolerance_squared, u32 depth, DR_FlattenCallback *callback,
                      void *user) {
  // Each round halves the curve at its midpoint, recursing into the first half and looping on the
  // second, so the callback gets the pieces in order from p0 to p3. The depth bounds the work: 12
  // gives at most 4096 pieces.
  while (depth != 0) {
    if (DR_PointLineDistanceSquared(p1, p0, p3) <= tolerance_squared && DR_PointLineDistanceSquared(p2, p0, p3) <= tolerance_squared) {
      break;
    }
    depth -= 1;
    Vec2F32 p01 = DR_Mid(p0, p1), p12 = DR_Mid(p1, p2), p23 = DR_Mid(p2, p3);
    Vec2F32 p012 = DR_Mid(p01, p12), p123 = DR_Mid(p12, p23);
    Vec2F32 p0123 = DR_Mid(p012, p123);
    DR_FlattenBezier(p0, p01, p012, p0123, tolerance_squared, depth, callback, user);
    p0 = p0123;
    p1 = p123;
    p2 = p23;
  }
  callback(user, p0, p3);
}

static void DR_PathFlattenSegment(void *user, Vec2F32 p0, Vec2F32 p1) {
  (void)p0;
  // The piece's start can be ignored because the previous piece left the path's current point
  // there.
  DR_PathLineTo((DR_Path *)user, p1);
}

void DR_PathCubicTo(DR_Path *path, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, f32 tolerance) {
  if (!path->started) return;
  if (tolerance <= 0) tolerance = 0.5f;
  DR_FlattenBezier(path->current, p1, p2, p3, tolerance * tolerance, 12, DR_PathFlattenSegment, path);
}

static f32 DR_AngleReduced(f32 angle) {
  // fmodf keeps huge angles cheap; the loops settle the sign and the value 2 pi itself.
  angle = fmodf(angle, DR_TAU);
  while (angle < 0) angle += DR_TAU;
  while (angle >= DR_TAU) angle -= DR_TAU;
  return angle;
}

static void DR_PathArcBounds(DR_Path *path, Vec2F32 centre, f32 radius, f32 s, f32 e, Vec2F32 start, Vec2F32 end) {
  Vec2F32 axis_points[4] = {
      {centre.x + radius, centre.y},
      {centre.x, centre.y + radius},
      {centre.x - radius, centre.y},
      {centre.x, centre.y - radius},
  };
  if (fabsf(e - s) >= DR_ARC_FULL_TURN) {
    for (u32 i = 0; i < 4; i += 1) DR_BoundsAddPoint(&path->bounds, &path->has_points, axis_points[i]);
    return;
  }
  // The two ends alone miss the bulge of an arc that crosses an axis direction, so the circle's
  // extreme points inside the span are added below.
  DR_BoundsAddPoint(&path->bounds, &path->has_points, start);
  DR_BoundsAddPoint(&path->bounds, &path->has_points, end);
  // lo and hi are the reduced smaller and larger ends; after reduction the span may wrap past 0.
  f32 lo = DR_AngleReduced(Min(s, e)), hi = DR_AngleReduced(Max(s, e));
  f32 axis_angles[4] = {0, DR_PI * 0.5f, DR_PI, DR_PI * 1.5f};
  for (u32 i = 0; i < 4; i += 1) {
    f32 a = axis_angles[i];
    // An arc from -0.3 to 0.3 reduces to lo = 5.98 and hi = 0.3. As hi < lo it wraps, and only
    // angle 0 passes, which adds the rightmost point.
    b32 within = hi < lo ? (a >= lo || a <= hi) : (lo <= a && a <= hi);
    if (within) DR_BoundsAddPoint(&path->bounds, &path->has_points, axis_points[i]);
  }
}

void DR_PathArc(DR_Path *path, Vec2F32 centre, f32 radius, f32 start_angle, f32 end_angle) {
  // Halves the span until it is small enough, first half first. A full turn becomes 8 pieces of
  // about 0.7854, just under the limit. Negative spans work the same way.
  while (fabsf(end_angle - start_angle) > DR_ARC_PIECE_MAX) {
    f32 middle = (start_angle + end_angle) * 0.5f;
    DR_PathArc(path, centre, radius, start_angle, middle);
    start_angle = middle;
  }
  f32 s = start_angle, e = end_angle;
  Vec2F32 start = {centre.x + radius * cosf(s), centre.y + radius * sinf(s)};
  Vec2F32 end = {centre.x + radius * cosf(e), centre.y + radius * sinf(e)};
  // The exact comparison works between pieces because both compute the shared point from the same
  // middle angle. Only an arc that starts away from the current point gets a joining line.
  if (path->current.x != start.x || path->current.y != start.y) DR_PathLineTo(path, start);
  DR_PathSegment *segment = DR_PathSegmentPush(path);
  segment->kind = DR_PathSegmentKind_Arc;
  segment->radius = radius;
  segment->start_angle = s;
  segment->a = start;
  segment->b = centre;
  segment->end_angle = e;
  DR_PathArcBounds(path, centre, radius, s, e, start, end);
  path->current = end;
}
