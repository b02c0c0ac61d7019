// Curve generators and polylines: the commands each kind emits through a recording sink, against
// hand-worked cases and against the independent model in tests/fixtures/charts/curve_model.py, and
// what kind 0 and a cubic leave in the draw bucket.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "apps/orlet/workspace/widgets/plot_curve.h"
#include "tests/tw_draw/draw_test_helpers.h"

namespace plot_curve_test {

// One recorded call. The points are stored as x, y pairs from v[0]; a cubic fills all six values
// with two control points and the end point. Unused values stay 0, so two commands can be compared
// over all six.
struct Command {
  u32 op;  // PlotCurveOp
  f32 v[6];
};

// The sink callback: user is the vector that Recording passed in, and each call appends one
// command in the order of emission.
static void RecordCommand(void *user, PlotCurveOp op, const Vec2F32 *points) {
  Command c = {op, {}};
  // A cubic brings three points, a move or line one and a close none, so points is not read for a
  // close.
  u32 n = op == PlotCurveOp_Cubic ? 3 : op == PlotCurveOp_Close ? 0 : 1;
  for (u32 i = 0; i < n; i += 1) c.v[2 * i] = points[i].x, c.v[2 * i + 1] = points[i].y;
  ((std::vector<Command> *)user)->push_back(c);
}

// Records everything a test draws while it lives.
struct Recording {
  std::vector<Command> commands;
  // Holds the address of this object's own vector, so a copied Recording would still write into
  // the original.
  PlotCurveSink sink = {RecordCommand, &commands};
  // Installing the sink is global, and the destructor sets it to 0 instead of restoring an earlier
  // one. Two recordings must therefore not overlap; Build and Polyline each end theirs before
  // returning.
  Recording() { plot_curve_sink = &sink; }
  ~Recording() { plot_curve_sink = 0; }
};

// Runs the curve generator directly, without the merging of close points that Polyline can meet.
// The points are a flat x, y list, so the count passed on is half the vector's size.
static std::vector<Command> Build(const std::vector<f32> &points, u32 kind, f32 tension = 0, f32 alpha = 0.5f, f32 beta = 0.85f) {
  Recording rec;
  Arena *arena = ArenaAllocDefault();
  PlotCurveContext ctx = {};
  ctx.thickness = 1;
  Plot_CurveBuild(arena, &ctx, points.data(), points.size() / 2, kind, tension, alpha, beta);
  ArenaRelease(arena);
  return rec.commands;
}

// Goes through Plot_DrawPolyline with a style, the path on which kind 0 drops steps that are too
// short. Tests of merging must use this and not Build.
static std::vector<Command> Polyline(const std::vector<f32> &points, u32 kind) {
  Recording rec;
  Arena *arena = ArenaAllocDefault();
  PlotSeriesStyle style = {};
  style.color = Vec4F32{1, 1, 1, 1};
  style.line_thickness = 1;
  style.curve_kind = kind;
  style.alpha = 0.5f;
  Plot_DrawPolyline(arena, points.data(), points.size() / 2, &style);
  ArenaRelease(arena);
  return rec.commands;
}

// Evaluates a cubic in Bernstein form. c has the layout of Command::v, so t = 0 gives p0 and t = 1
// gives (c[4], c[5]). For p0 = (0, 0) and c = {0, 100, 100, 100, 100, 0}, t = 0.5 gives (50, 75).
static Vec2F32 CubicAt(Vec2F32 p0, const f32 *c, f32 t) {
  f32 u = 1 - t;
  f32 a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
  return Vec2F32{a * p0.x + b * c[0] + d * c[2] + e * c[4], a * p0.y + b * c[1] + d * c[3] + e * c[5]};
}

// Same operations, coordinates within tolerance; every cubic also agrees at 16 parameter values
// within 0.5 px, starting from the end point of the command before it.
static void ExpectSameCommands(const std::vector<Command> &got, const std::vector<Command> &want, f32 tolerance) {
  // Ends the comparison here on a mismatch, as the loop indexes both lists with one counter.
  ASSERT_EQ(got.size(), want.size());
  Vec2F32 got_at = {}, want_at = {};
  for (size_t i = 0; i < got.size(); i += 1) {
    SCOPED_TRACE(testing::Message() << "command " << i);
    ASSERT_EQ(got[i].op, want[i].op);
    for (u32 j = 0; j < 6; j += 1) EXPECT_NEAR(got[i].v[j], want[i].v[j], tolerance) << "value " << j;
    if (got[i].op == PlotCurveOp_Cubic) {
      for (u32 k = 0; k < 16; k += 1) {
        // Dividing by 15 makes the 16 samples include both ends of the curve.
        f32 t = (f32)k / 15;
        Vec2F32 a = CubicAt(got_at, got[i].v, t), b = CubicAt(want_at, want[i].v, t);
        EXPECT_LT(hypotf(a.x - b.x, a.y - b.y), 0.5f) << "t " << t;
      }
    }
    // A cubic ends at v[4], v[5], a move or line at v[0], v[1]. Each list keeps its own current
    // point, and a close leaves both unchanged.
    u32 end = got[i].op == PlotCurveOp_Cubic ? 4 : 0;
    if (got[i].op != PlotCurveOp_Close) got_at = {got[i].v[end], got[i].v[end + 1]}, want_at = {want[i].v[end], want[i].v[end + 1]};
  }
}

static Command M(f32 x, f32 y) { return {PlotCurveOp_Move, {x, y}}; }
static Command L(f32 x, f32 y) { return {PlotCurveOp_Line, {x, y}}; }
static Command Z(void) { return {PlotCurveOp_Close, {}}; }

// Swaps x and y in each pair. Unused pairs are 0, 0, so swapping them changes nothing.
static std::vector<Command> Mirrored(std::vector<Command> commands) {
  for (Command &c : commands) {
    for (u32 j = 0; j < 6; j += 2) std::swap(c.v[j], c.v[j + 1]);
  }
  return commands;
}

TEST(PlotCurve, KindsAgainstWorkedCases) {
  std::vector<f32> tri = {0, 0, 10, 0, 10, 10};
  std::vector<f32> wave = {0, 10, 20, 40, 45, 5, 70, 60, 100, 20};
  // The points of wave with two interior ones repeated; kind 15 must give the same commands for
  // both lists.
  std::vector<f32> wave_repeated = {0, 10, 20, 40, 20, 40, 20, 40, 45, 5, 70, 60, 70, 60, 100, 20};
  // Both lists are built while the table is initialised, before the loop runs. In "0 partly dense"
  // the step to 0.2 is skipped, 0.4 is far enough from 0 to be kept, and 1 is joined as the last
  // point. With beta 0 the five points of wave move to even steps of (25, 2.5) on the line between
  // its ends. The collinear case puts control points at thirds: from (0, 0) to (10, 5) they are
  // (10/3, 5/3) and (20/3, 10/3).
  struct Case {
    const char *name;
    std::vector<Command> got;
    std::vector<Command> want;
  } cases[] = {
      // Kind 0 merges: the last point is always joined; steps under 0.35 px are skipped.
      {"0 coincident", Polyline({5, 5, 5, 5}, 0), {M(5, 5), L(5, 5)}},
      {"0 dense", Polyline({0, 0, 0.1f, 0, 0.2f, 0, 0.3f, 0}, 0), {M(0, 0), L(0.3f, 0)}},
      {"0 partly dense", Polyline({0, 0, 0.2f, 0, 0.4f, 0, 1, 0}, 0), {M(0, 0), L(0.4f, 0), L(1, 0)}},
      {"0 one point", Polyline({3, 3}, 0), {}},
      // Kind 18 and above run the generator as kind 0: no merging.
      {"18", Polyline({0, 0, 0.1f, 0, 0.2f, 0, 0.3f, 0}, 18), {M(0, 0), L(0.1f, 0), L(0.2f, 0), L(0.3f, 0)}},
      {"1 closes", Build(tri, 1), {M(0, 0), L(10, 0), L(10, 10), Z()}},
      {"2 midpoint riser", Build({0, 0, 10, 10}, 2), {M(0, 0), L(5, 0), L(5, 10), L(10, 10)}},
      {"3 riser before", Build({0, 0, 10, 10}, 3), {M(0, 0), L(0, 10), L(10, 10)}},
      {"4 riser after", Build({0, 0, 10, 10}, 4), {M(0, 0), L(10, 0), L(10, 10)}},
      {"5 two points", Build({1, 2, 30, 40}, 5), {M(1, 2), L(30, 40)}},
      {"8 beta 1 is 5", Build(wave, 8, 0, 0.5f, 1), Build(wave, 5)},
      {"8 beta 0 is 5 of even points", Build(wave, 8, 0, 0.5f, 0), Build({0, 10, 25, 12.5f, 50, 15, 75, 17.5f, 100, 20}, 5)},
      {"12 alpha 0 is 9", Build(wave, 12, 0.3f, 0), Build(wave, 9, 0.3f)},
      {"13 alpha 0 is 10", Build(wave, 13, -0.5f, 0), Build(wave, 10, -0.5f)},
      {"14 alpha 0 is 11", Build(wave, 14, 0.3f, 0), Build(wave, 11, 0.3f)},
      {"15 repeated points", Build(wave_repeated, 15), Build(wave, 15)},
      {"15 two points", Build({1, 2, 30, 40}, 15), {M(1, 2), L(30, 40)}},
      {"16 mirrors 15", Build(wave, 16), Mirrored(Build(wave, 15))},
      {"17 two points", Build({1, 2, 30, 40}, 17), {M(1, 2), L(30, 40)}},
      {"17 collinear", Build({0, 0, 10, 5, 20, 10}, 17),
       {M(0, 0), {PlotCurveOp_Cubic, {10 / 3.f, 5 / 3.f, 20 / 3.f, 10 / 3.f, 10, 5}},
        {PlotCurveOp_Cubic, {40 / 3.f, 20 / 3.f, 50 / 3.f, 25 / 3.f, 20, 10}}}},
      {"too few", Build({4, 4}, 9), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameCommands(c.got, c.want, 1e-4f);
  }
}

// Must be declared before the include below, whose tables are made of these two types.
struct CurveModelCommand {
  u32 op;
  f32 v[6];
};
// A case owns no data: its offsets and counts select slices of the shared point and command
// arrays.
struct CurveModelCase {
  u32 kind;
  f32 tension, alpha, beta;
  u32 point_offset, point_count;
  u32 command_offset, command_count;
};
#include "fixtures/charts/curve_model_cases.inc"

TEST(PlotCurve, EveryKindMatchesTheModelOnRandomPoints) {
  u32 kinds_seen = 0;
  for (const CurveModelCase &c : curve_model_cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " points " << c.point_count << " tension " << c.tension
                                    << " alpha " << c.alpha << " beta " << c.beta);
    // point_offset counts points and the array holds floats, hence the doubling: offset 4 with
    // count 3 takes floats 8 to 13.
    std::vector<f32> points(curve_model_points + 2 * c.point_offset, curve_model_points + 2 * (c.point_offset + c.point_count));
    std::vector<Command> want;
    for (u32 i = 0; i < c.command_count; i += 1) {
      const CurveModelCommand &m = curve_model_commands[c.command_offset + i];
      Command w = {m.op, {}};
      for (u32 j = 0; j < 6; j += 1) w.v[j] = m.v[j];
      want.push_back(w);
    }
    ExpectSameCommands(Build(points, c.kind, c.tension, c.alpha, c.beta), want, 1e-4f);
    kinds_seen |= 1u << c.kind;
  }
  // One bit per kind, so this holds only if the table covers each of the kinds 0 to 18 and no
  // other; a kind missing from the table fails here.
  EXPECT_EQ(kinds_seen, (1u << 19) - 1);
}

TEST(PlotCurve, DrawsIntoTheBucket) {
  using namespace draw_test;
  Arena *arena = ArenaAllocDefault();
  // Kind 0: one line instance per kept segment, in the style's colour and thickness.
  DR_Bucket *bucket = BeginFrameWithBucket();
  PlotSeriesStyle style = {};
  style.color = Vec4F32{0.2f, 0.4f, 0.6f, 1};
  style.line_thickness = 2;
  // The step to 0.2 is under 0.35 px and skipped, which leaves lines from 0 to 0.4 and from 0.4 to
  // 10. No Recording is alive in this test, so the output goes to the bucket.
  std::vector<f32> points = {0, 0, 0.2f, 0, 0.4f, 0, 10, 0, 10, 0};
  Plot_DrawPolyline(arena, points.data(), points.size() / 2, &style);
  ASSERT_EQ(PassCount(bucket), 1u);
  DR_Batch *batch = BatchAt(PassAt(bucket, 0), 0);
  ASSERT_EQ(InstanceCount(batch), 2u);  // the coincident last point adds a zero-length line the draw layer drops
  DR_LineInstance *a = InstanceAt<DR_LineInstance>(batch, 0), *b = InstanceAt<DR_LineInstance>(batch, 1);
  EXPECT_FLOAT_EQ(a->p1.x, 0.4f);
  EXPECT_FLOAT_EQ(b->p0.x, 0.4f);
  EXPECT_FLOAT_EQ(b->p1.x, 10);
  EXPECT_FLOAT_EQ(a->thickness, 2);
  EXPECT_FLOAT_EQ(a->color.y, 0.4f);

  // A cubic is flattened into lines that stay within 0.5 px of the curve.
  bucket = BeginFrameWithBucket();
  PlotCurveContext ctx = {};
  ctx.color = Vec4F32{1, 1, 1, 1};
  ctx.thickness = 1;
  PlotCurveCtx_CubicTo(&ctx, 0, 0, 0, 0, 5, 5);  // no current point: nothing drawn, the end becomes current
  EXPECT_EQ(PassCount(bucket), 0u);
  // Needed because the call above left (5, 5) as the current point.
  PlotCurveCtx_MoveTo(&ctx, 0, 0);
  PlotCurveCtx_CubicTo(&ctx, 0, 100, 100, 100, 100, 0);
  batch = BatchAt(PassAt(bucket, 0), 0);
  u32 n = InstanceCount(batch);
  // A single straight chord would also end on the curve, so the count is checked before the end
  // points are measured.
  ASSERT_GT(n, 4u);
  f32 controls[6] = {0, 100, 100, 100, 100, 0};
  for (u32 i = 0; i < n; i += 1) {
    Vec2F32 p = InstanceAt<DR_LineInstance>(batch, i)->p1;
    f32 best = 1e9f;
    // Finds the nearest curve point by trying 2001 samples. They lie at most 0.15 px apart, well
    // inside the 0.5 px limit.
    for (u32 k = 0; k <= 2000; k += 1) {
      Vec2F32 q = CubicAt(Vec2F32{0, 0}, controls, (f32)k / 2000);
      best = fminf(best, hypotf(p.x - q.x, p.y - q.y));
    }
    EXPECT_LT(best, 0.5f) << i;
  }
  // Close draws back to the start, which becomes current; reflect exchanges x and y.
  bucket = BeginFrameWithBucket();
  ctx = {};
  ctx.thickness = 1;
  // With reflect, the move to (1, 2) becomes (2, 1) and the line to (10, 2) ends at (2, 10). The
  // close returns to (2, 1), and ctx.current holds the exchanged coordinates, so its x is 2.
  ctx.reflect = 1;
  PlotCurveCtx_MoveTo(&ctx, 1, 2);
  PlotCurveCtx_LineTo(&ctx, 10, 2);
  PlotCurveCtx_Close(&ctx);
  batch = BatchAt(PassAt(bucket, 0), 0);
  ASSERT_EQ(InstanceCount(batch), 2u);
  EXPECT_FLOAT_EQ(InstanceAt<DR_LineInstance>(batch, 0)->p0.x, 2);
  EXPECT_FLOAT_EQ(InstanceAt<DR_LineInstance>(batch, 0)->p1.y, 10);
  EXPECT_FLOAT_EQ(InstanceAt<DR_LineInstance>(batch, 1)->p1.y, 1);
  EXPECT_FLOAT_EQ(ctx.current.x, 2);
  ArenaRelease(arena);
}

}  // namespace plot_curve_test
