// Polylines and the curve generators behind them.
#include "apps/orlet/workspace/widgets/plot_curve.h"

#include <math.h>

#include "tw_draw/draw.h"

// While a sink with a function is set, it receives the path operations in place of the draw layer.
// It is global, so it affects whatever curve is built until it is cleared.
PlotCurveSink *plot_curve_sink;

// The draw layer's own merge distance: 0.35 px, squared.
#define PLOT_MERGE_DISTANCE_SQUARED 0.1225f

////////////////////////////////
// Context

static Vec2F32 PlotCurveCtx_Point(const PlotCurveContext *ctx, f32 x, f32 y) {
  // ctx->current and ctx->start hold points that have already been through here, so they go to the
  // draw layer without a second swap.
  return ctx->reflect ? Vec2F32{y, x} : Vec2F32{x, y};
}

// Returns 1 when the sink took the operation, and the caller then must not draw it. The sink gets
// one point for a move or line, three for a cubic and null for a close.
static b32 PlotCurveCtx_Record(PlotCurveOp op, const Vec2F32 *points) {
  if (!plot_curve_sink || !plot_curve_sink->function) return 0;
  plot_curve_sink->function(plot_curve_sink->user, op, points);
  return 1;
}

void PlotCurveCtx_MoveTo(PlotCurveContext *ctx, f32 x, f32 y) {
  Vec2F32 p = PlotCurveCtx_Point(ctx, x, y);
  PlotCurveCtx_Record(PlotCurveOp_Move, &p);
  ctx->current = p;
  ctx->has_current = 1;
  if (!ctx->has_start) {
    ctx->start = p;
    ctx->has_start = 1;
  }
}

void PlotCurveCtx_LineTo(PlotCurveContext *ctx, f32 x, f32 y) {
  Vec2F32 p = PlotCurveCtx_Point(ctx, x, y);
  // The sink is asked first, so it sees the line even without a current point; drawing needs one
  // to start from.
  if (!PlotCurveCtx_Record(PlotCurveOp_Line, &p) && ctx->has_current)
    DR_Line(ctx->current, p, &ctx->color, ctx->thickness);
  ctx->current = p;
  ctx->has_current = 1;
  if (!ctx->has_start) {
    ctx->start = p;
    ctx->has_start = 1;
  }
}

void PlotCurveCtx_CubicTo(PlotCurveContext *ctx, f32 x1, f32 y1, f32 x2, f32 y2, f32 x, f32 y) {
  Vec2F32 points[3] = {PlotCurveCtx_Point(ctx, x1, y1), PlotCurveCtx_Point(ctx, x2, y2), PlotCurveCtx_Point(ctx, x, y)};
  if (!PlotCurveCtx_Record(PlotCurveOp_Cubic, points) && ctx->has_current) {
    DR_CubicBezierLine(ctx->current, points[0], points[1], points[2], &ctx->color, ctx->thickness, 0.5f);
  }
  ctx->current = points[2];
  ctx->has_current = 1;
}

// Does nothing until a point has been set. Afterwards the current point is the start, so a
// following line would continue from there.
void PlotCurveCtx_Close(PlotCurveContext *ctx) {
  if (!ctx->has_current || !ctx->has_start) return;
  if (!PlotCurveCtx_Record(PlotCurveOp_Close, 0)) DR_Line(ctx->current, ctx->start, &ctx->color, ctx->thickness);
  ctx->current = ctx->start;
}

////////////////////////////////
// Building blocks

static void PlotCurve_Basis(PlotCurve *c, f32 x, f32 y) {
  // One uniform B-spline segment. It starts where the previous one ended and pulls towards the
  // points without passing through them: for x values 0, 6 and 12 the controls are 2 and 4 and the
  // end is 6.
  Vec2F32 a = c->p0, b = c->p1;
  PlotCurveCtx_CubicTo(c->context, (2 * a.x + b.x) / 3, (2 * a.y + b.y) / 3, (a.x + 2 * b.x) / 3, (a.y + 2 * b.y) / 3,
                       (a.x + 4 * b.x + x) / 6, (a.y + 4 * b.y + y) / 6);
}

// Draws the span from p1 to p2; (x, y) only steers the tangent at p2, which is why the curve runs
// one point behind its input. With k = 0 both controls fall on the end points and the span is
// straight.
static void PlotCurve_Cardinal(PlotCurve *c, f32 x, f32 y) {
  f32 k = c->k;
  PlotCurveCtx_CubicTo(c->context, c->p1.x + k * (c->p2.x - c->p0.x), c->p1.y + k * (c->p2.y - c->p0.y),
                       c->p2.x + k * (c->p1.x - x), c->p2.y + k * (c->p1.y - y), c->p2.x, c->p2.y);
}

static void PlotCurve_CatmullRom(PlotCurve *c, f32 x, f32 y) {
  Vec2F32 c1 = c->p1, c2 = c->p2;
  // n has this chord as a factor, so a zero chord would divide by zero. The control point then
  // stays on p1, which happens at the start of a line and at coincident points; the test on l23_a
  // does the same for p2.
  if (c->l01_a > 1e-12f) {
    f32 a = 2 * c->l01_2a + 3 * c->l01_a * c->l12_a + c->l12_2a;
    f32 n = 3 * c->l01_a * (c->l01_a + c->l12_a);
    c1.x = (c->p1.x * a - c->p0.x * c->l12_2a + c->p2.x * c->l01_2a) / n;
    c1.y = (c->p1.y * a - c->p0.y * c->l12_2a + c->p2.y * c->l01_2a) / n;
  }
  if (c->l23_a > 1e-12f) {
    f32 b = 2 * c->l23_2a + 3 * c->l23_a * c->l12_a + c->l12_2a;
    f32 m = 3 * c->l23_a * (c->l23_a + c->l12_a);
    c2.x = (c->p2.x * b + c->p1.x * c->l23_2a - x * c->l12_2a) / m;
    c2.y = (c->p2.y * b + c->p1.y * c->l23_2a - y * c->l12_2a) / m;
  }
  PlotCurveCtx_CubicTo(c->context, c1.x, c1.y, c2.x, c2.y, c->p2.x, c->p2.y);
}

// Zero counts as positive. That does not matter in Slope3, where a zero slope also makes the
// magnitude zero.
static f32 PlotCurve_Sign(f32 v) { return v < 0 ? -1.0f : 1.0f; }

// Steffen's slope at p1 from its neighbours p0 and (x, y).
static f32 PlotCurve_Slope3(PlotCurve *c, f32 x, f32 y) {
  f32 h0 = c->p1.x - c->p0.x, h1 = x - c->p1.x;
  if (h0 == 0 && h1 == 0) return 0;
  // x turning back exactly onto p0 leaves the weighted slope undefined (0 / 0 or a division by
  // zero): the tangent is flat.
  if (h0 + h1 == 0) return 0;
  // A vertical side has no finite slope, so it borrows the slope of the other side. Both sides
  // being vertical was ruled out above.
  f32 s0 = h0 != 0 ? (c->p1.y - c->p0.y) / h0 : 0;
  f32 s1 = h1 != 0 ? (y - c->p1.y) / h1 : 0;
  if (h0 == 0) s0 = s1;
  if (h1 == 0) s1 = s0;
  f32 p = (s0 * h1 + s1 * h0) / (h0 + h1);
  // The limit keeps the curve from overshooting. Slopes of opposite sign cancel below, so a peak
  // or valley gets a flat tangent. For (0,0), (1,1), (3,2): s0 = 1, s1 = 0.5, p = 2.5 / 3 = 0.833,
  // m = 0.417, and the result is 0.833.
  f32 m = Min(fabsf(s0), fabsf(s1));
  m = Min(m, 0.5f * fabsf(p));
  return (PlotCurve_Sign(s0) + PlotCurve_Sign(s1)) * m;
}

// Slope at the outer end of the span p0 to p1, given t at its inner end, chosen so that the
// curvature at the outer end is zero. It serves both the first and the last span; a vertical span
// just reuses t.
static f32 PlotCurve_Slope2(PlotCurve *c, f32 t) {
  f32 h = c->p1.x - c->p0.x;
  return h != 0 ? (3 * (c->p1.y - c->p0.y) / h - t) / 2 : t;
}

// Turns end slopes ta and tb into a cubic by placing the controls a third of the x span in from
// each end, so x advances evenly along the segment.
static void PlotCurve_Monotone(PlotCurve *c, f32 ta, f32 tb) {
  f32 dx = (c->p1.x - c->p0.x) / 3;
  PlotCurveCtx_CubicTo(c->context, c->p0.x + dx, c->p0.y + dx * ta, c->p1.x - dx, c->p1.y - dx * tb, c->p1.x, c->p1.y);
}

static void PlotCurve_Shift3(PlotCurve *c, f32 x, f32 y) {
  c->p0 = c->p1;
  c->p1 = c->p2;
  c->p2 = Vec2F32{x, y};
}

// The chord from the last point to (x, y) raised to alpha, for Catmull-Rom's parametrisation.
static void PlotCurve_ChordIn(PlotCurve *c, b32 chords, f32 x, f32 y) {
  // Before the first point p2 holds no input yet, so there is no chord to measure.
  if (!chords || c->s == 0) return;
  f32 dx = c->p2.x - x, dy = c->p2.y - y;
  // The squared distance raised to alpha is the chord to the power 2 * alpha; its root is the
  // chord to the power alpha. For a chord of 4 and alpha 0.5 these are 4 and 2.
  c->l23_2a = powf(dx * dx + dy * dy, c->alpha);
  c->l23_a = sqrtf(c->l23_2a);
}

// One segment ending at the point before (x, y).
static void PlotCurve_Segment(PlotCurve *c, b32 chords, f32 x, f32 y) {
  if (chords) PlotCurve_CatmullRom(c, x, y);
  else PlotCurve_Cardinal(c, x, y);
}

// Moves the point window, and the chord lengths with it, on to (x, y).
static void PlotCurve_Advance(PlotCurve *c, b32 chords, f32 x, f32 y) {
  // Each older length must be taken over before its slot is overwritten. l23 keeps its value until
  // the next ChordIn.
  if (chords) {
    c->l01_a = c->l12_a, c->l12_a = c->l23_a;
    c->l01_2a = c->l12_2a, c->l12_2a = c->l23_2a;
  }
  PlotCurve_Shift3(c, x, y);
}

static void PlotCurve_NaturalAppend(PlotCurve *c, f32 x, f32 y) {
  // Capacity runs 32, 64, 128 and so on. The outgrown arrays stay in the arena until its owner
  // releases it, and entries from count on are uninitialised.
  if (c->count == c->capacity) {
    u32 capacity = c->capacity ? c->capacity * 2 : 32;
    f32 *xs = PushArrayNoZero(c->arena, f32, capacity);
    f32 *ys = PushArrayNoZero(c->arena, f32, capacity);
    if (c->count) {
      MemoryCopy(xs, c->xs, sizeof(f32) * c->count);
      MemoryCopy(ys, c->ys, sizeof(f32) * c->count);
    }
    c->xs = xs;
    c->ys = ys;
    c->capacity = capacity;
  }
  c->xs[c->count] = x;
  c->ys[c->count] = y;
  c->count += 1;
}

// Control points of the natural cubic spline through z[0..n-1]: a holds each segment's first,
// b its second.
static void PlotCurve_NaturalControls(const f32 *z, u32 n, f32 *a, f32 *b, f32 *r) {
  // Needs n >= 3, and room for n - 1 entries in a, b and r. Until the solve, a and b hold the
  // lower and main diagonal of a tridiagonal system and r its right side. For z = 0, 1, 0 the
  // result is a = 0.5, 1 and b = 1, 0.5.
  u32 m = n - 1;
  a[0] = 0, b[0] = 2, r[0] = z[0] + 2 * z[1];
  for (u32 i = 1; i + 1 < m; i += 1) a[i] = 1, b[i] = 4, r[i] = 4 * z[i] + 2 * z[i + 1];
  a[m - 1] = 2, b[m - 1] = 7, r[m - 1] = 8 * z[m - 1] + z[m];
  // Forward elimination: it removes the lower diagonal, so each row depends only on itself and the
  // next one.
  for (u32 i = 1; i < m; i += 1) {
    f32 f = a[i] / b[i - 1];
    b[i] -= f;
    r[i] -= f * r[i - 1];
  }
  a[m - 1] = r[m - 1] / b[m - 1];
  // Back substitution from the last row. The post-decrement makes the first i here m - 2, and the
  // loop also ends correctly with an unsigned index.
  for (u32 i = m - 1; i-- > 0;) a[i] = (r[i] - a[i + 1]) / b[i];
  b[m - 1] = (z[m] + a[m - 1]) / 2;
  // Mirrors the next segment's first control point about the shared point, so the direction does
  // not break at the joint. This must wait until b is no longer needed as the diagonal.
  for (u32 i = 0; i + 1 < m; i += 1) b[i] = 2 * z[i + 1] - a[i + 1];
}

////////////////////////////////
// Point and line-end rules

void Plot_CurvePoint(PlotCurve *c, f32 x, f32 y) {
  // c->s is the stage of the line, starting at 0 and advanced by the first few points.
  // Plot_CurveLineEnd reads it to learn which closing pieces are still due, so the stage numbers
  // in both functions must agree.
  PlotCurveContext *ctx = c->context;
  switch (c->kind) {
    case PlotCurveKind_Linear:
    case PlotCurveKind_LinearClosed:
    default: {
      if (c->s == 0) {
        c->s = 1;
        PlotCurveCtx_MoveTo(ctx, x, y);
      } else {
        PlotCurveCtx_LineTo(ctx, x, y);
      }
    } break;
    case PlotCurveKind_Step:
    case PlotCurveKind_StepBefore:
    case PlotCurveKind_StepAfter: {
      if (c->s == 0) {
        c->s = 1;
        PlotCurveCtx_MoveTo(ctx, x, y);
      } else {
        c->s = 2;
        Vec2F32 prev = c->p0;
        if (c->step_t <= 0) {
          PlotCurveCtx_LineTo(ctx, prev.x, y);
          PlotCurveCtx_LineTo(ctx, x, y);
        } else {
          // From (0, 0) to (10, 4) with step_t 0.5 the lines go to (5, 0) and (5, 4). The
          // remaining run to x = 10 is left to the next point or the line end; with step_t 1 there
          // is none.
          f32 xm = (1 - c->step_t) * prev.x + c->step_t * x;
          PlotCurveCtx_LineTo(ctx, xm, prev.y);
          PlotCurveCtx_LineTo(ctx, xm, y);
        }
      }
      c->p0 = Vec2F32{x, y};
    } break;
    case PlotCurveKind_Basis: {
      if (c->s == 0) {
        c->s = 1;
        PlotCurveCtx_MoveTo(ctx, x, y);
      } else if (c->s == 1) {
        c->s = 2;
      } else {
        if (c->s == 2) {
          c->s = 3;
          // The spline proper starts a sixth of the way from the first point to the second, as if
          // the first point were doubled. This line joins the first point to it.
          PlotCurveCtx_LineTo(ctx, (5 * c->p0.x + c->p1.x) / 6, (5 * c->p0.y + c->p1.y) / 6);
        }
        PlotCurve_Basis(c, x, y);
      }
      c->p0 = c->p1;
      c->p1 = Vec2F32{x, y};
    } break;
    case PlotCurveKind_BasisOpen: {
      if (c->s < 2) {
        c->s += 1;
      } else if (c->s == 2) {
        c->s = 3;
        // The open form leaves out the joining lines, so it starts at the spline's position near
        // the second point and needs four points to show a segment.
        PlotCurveCtx_MoveTo(ctx, (c->p0.x + 4 * c->p1.x + x) / 6, (c->p0.y + 4 * c->p1.y + y) / 6);
      } else {
        c->s = 4;
        PlotCurve_Basis(c, x, y);
      }
      c->p0 = c->p1;
      c->p1 = Vec2F32{x, y};
    } break;
    case PlotCurveKind_BasisClosed: {
      // q2 of this kind is p2's slot.
      if (c->s == 0) {
        c->s = 1;
        // The first three points are kept because Plot_CurveLineEnd feeds them in again to close
        // the loop.
        c->p2 = Vec2F32{x, y};
      } else if (c->s == 1) {
        c->s = 2;
        c->q3 = Vec2F32{x, y};
      } else if (c->s == 2) {
        c->s = 3;
        c->q4 = Vec2F32{x, y};
        PlotCurveCtx_MoveTo(ctx, (c->p0.x + 4 * c->p1.x + x) / 6, (c->p0.y + 4 * c->p1.y + y) / 6);
      } else {
        PlotCurve_Basis(c, x, y);
      }
      c->p0 = c->p1;
      c->p1 = Vec2F32{x, y};
    } break;
    case PlotCurveKind_Cardinal:
    case PlotCurveKind_CatmullRom: {
      b32 chords = c->kind == PlotCurveKind_CatmullRom;
      PlotCurve_ChordIn(c, chords, x, y);
      if (c->s == 0) {
        c->s = 1;
        PlotCurveCtx_MoveTo(ctx, x, y);
      } else if (c->s == 1) {
        c->s = 2;
        // After the advance p0 and p2 are both the second point, so the next segment's p2 - p0 is
        // zero and its first control falls on the first point. Catmull-Rom gets the same from its
        // zero chord.
        if (!chords) c->p1 = Vec2F32{x, y};
      } else {
        c->s = 3;
        PlotCurve_Segment(c, chords, x, y);
      }
      PlotCurve_Advance(c, chords, x, y);
    } break;
    case PlotCurveKind_CardinalOpen:
    case PlotCurveKind_CatmullRomOpen: {
      b32 chords = c->kind == PlotCurveKind_CatmullRomOpen;
      PlotCurve_ChordIn(c, chords, x, y);
      if (c->s < 2) {
        c->s += 1;
      } else if (c->s == 2) {
        c->s = 3;
        // p2 is the second point here: the first one only shapes the tangent and is not reached by
        // the curve.
        PlotCurveCtx_MoveTo(ctx, c->p2.x, c->p2.y);
      } else {
        c->s = 4;
        PlotCurve_Segment(c, chords, x, y);
      }
      PlotCurve_Advance(c, chords, x, y);
    } break;
    case PlotCurveKind_CardinalClosed:
    case PlotCurveKind_CatmullRomClosed: {
      b32 chords = c->kind == PlotCurveKind_CatmullRomClosed;
      PlotCurve_ChordIn(c, chords, x, y);
      if (c->s == 0) {
        c->s = 1;
        c->q3 = Vec2F32{x, y};
      } else if (c->s == 1) {
        c->s = 2;
        c->q4 = Vec2F32{x, y};
        // The loop starts at the second point, since the span from the first needs the last point
        // as its neighbour. That span is drawn when the line ends.
        PlotCurveCtx_MoveTo(ctx, x, y);
      } else if (c->s == 2) {
        c->s = 3;
        c->q5 = Vec2F32{x, y};
      } else {
        PlotCurve_Segment(c, chords, x, y);
      }
      PlotCurve_Advance(c, chords, x, y);
    } break;
    case PlotCurveKind_Monotone:
    case PlotCurveKind_MonotoneY: {
      // A repeated point adds no span and would spoil the slopes. The test on s matters because p1
      // is zero before the first point, and a line starting at the origin must not lose it.
      if (c->s > 0 && x == c->p1.x && y == c->p1.y) return;
      f32 t1 = 0;
      if (c->s == 0) {
        c->s = 1;
        PlotCurveCtx_MoveTo(ctx, x, y);
      } else if (c->s == 1) {
        c->s = 2;
      } else if (c->s == 2) {
        c->s = 3;
        t1 = PlotCurve_Slope3(c, x, y);
        // The first span waits for the third point: the slope at p1 needs both neighbours, and the
        // slope at p0 is derived from it.
        PlotCurve_Monotone(c, PlotCurve_Slope2(c, t1), t1);
      } else {
        t1 = PlotCurve_Slope3(c, x, y);
        PlotCurve_Monotone(c, c->t0, t1);
      }
      c->p0 = c->p1;
      c->p1 = Vec2F32{x, y};
      // Becomes the starting slope of the next span, so both spans share one tangent at this
      // point.
      c->t0 = t1;
    } break;
    case PlotCurveKind_Natural: {
      // Nothing is drawn yet: each control point depends on all the points, so the spline is
      // solved at the line end.
      PlotCurve_NaturalAppend(c, x, y);
    } break;
  }
}

void Plot_CurveLineEnd(PlotCurve *c) {
  // Draws what the point rules held back. The stage is not reset, so a PlotCurve serves for one
  // line only.
  PlotCurveContext *ctx = c->context;
  switch (c->kind) {
    default:
      break;
    case PlotCurveKind_LinearClosed: {
      if (c->s > 0) PlotCurveCtx_Close(ctx);
    } break;
    case PlotCurveKind_Step:
    case PlotCurveKind_StepBefore:
    case PlotCurveKind_StepAfter: {
      // Only a riser between the two points leaves half a run open; at step_t 0 or 1 the last
      // point has already been reached.
      if (0 < c->step_t && c->step_t < 1 && c->s == 2) PlotCurveCtx_LineTo(ctx, c->p0.x, c->p0.y);
    } break;
    case PlotCurveKind_Basis: {
      // Passing the last point again ends the spline a sixth short of it, and the line below
      // covers the rest. With two points only that line is drawn.
      if (c->s == 3) PlotCurve_Basis(c, c->p1.x, c->p1.y);
      if (c->s == 3 || c->s == 2) PlotCurveCtx_LineTo(ctx, c->p1.x, c->p1.y);
    } break;
    case PlotCurveKind_BasisClosed: {
      Vec2F32 q2 = c->p2, q3 = c->q3, q4 = c->q4;
      if (c->s == 1) {
        PlotCurveCtx_MoveTo(ctx, q2.x, q2.y);
        PlotCurveCtx_Close(ctx);
      } else if (c->s == 2) {
        PlotCurveCtx_MoveTo(ctx, (q2.x + 2 * q3.x) / 3, (q2.y + 2 * q3.y) / 3);
        PlotCurveCtx_LineTo(ctx, (q3.x + 2 * q2.x) / 3, (q3.y + 2 * q2.y) / 3);
        PlotCurveCtx_Close(ctx);
      } else if (c->s == 3) {
        // Replaying the three stored points draws the segments that wrap round to the start. The
        // stage stays 3, so the point rule treats them as ordinary points.
        Plot_CurvePoint(c, q2.x, q2.y);
        Plot_CurvePoint(c, q3.x, q3.y);
        Plot_CurvePoint(c, q4.x, q4.y);
      }
    } break;
    case PlotCurveKind_Cardinal: {
      if (c->s == 2) PlotCurveCtx_LineTo(ctx, c->p2.x, c->p2.y);
      // With p1 as its own following neighbour the tangent term at p2 is zero, so the second
      // control falls on the last point.
      if (c->s == 3) PlotCurve_Cardinal(c, c->p1.x, c->p1.y);
    } break;
    case PlotCurveKind_CatmullRom: {
      Vec2F32 p2 = c->p2;
      if (c->s == 2) PlotCurveCtx_LineTo(ctx, p2.x, p2.y);
      // Feeding the last point again gives a zero chord, which puts the second control on that
      // point and draws the final span.
      if (c->s == 3) Plot_CurvePoint(c, p2.x, p2.y);
    } break;
    case PlotCurveKind_CardinalClosed:
    case PlotCurveKind_CatmullRomClosed: {
      Vec2F32 q3 = c->q3, q4 = c->q4, q5 = c->q5;
      if (c->s == 1) {
        PlotCurveCtx_MoveTo(ctx, q3.x, q3.y);
        PlotCurveCtx_Close(ctx);
      } else if (c->s == 2) {
        PlotCurveCtx_LineTo(ctx, q3.x, q3.y);
        PlotCurveCtx_Close(ctx);
      } else if (c->s == 3) {
        Plot_CurvePoint(c, q3.x, q3.y);
        Plot_CurvePoint(c, q4.x, q4.y);
        Plot_CurvePoint(c, q5.x, q5.y);
      }
    } break;
    case PlotCurveKind_Monotone:
    case PlotCurveKind_MonotoneY: {
      if (c->s == 2) PlotCurveCtx_LineTo(ctx, c->p1.x, c->p1.y);
      // The last point has no right neighbour, so its slope is derived from the one at the point
      // before.
      if (c->s == 3) PlotCurve_Monotone(c, c->t0, PlotCurve_Slope2(c, c->t0));
    } break;
    case PlotCurveKind_Natural: {
      u32 n = c->count;
      if (n == 0) break;
      PlotCurveCtx_MoveTo(ctx, c->xs[0], c->ys[0]);
      // Two points make a plain line, because the solver needs at least two segments.
      if (n == 2) {
        PlotCurveCtx_LineTo(ctx, c->xs[1], c->ys[1]);
      } else if (n >= 3) {
        u32 m = n - 1;
        f32 *ax = PushArrayNoZero(c->arena, f32, m), *bx = PushArrayNoZero(c->arena, f32, m);
        f32 *ay = PushArrayNoZero(c->arena, f32, m), *by = PushArrayNoZero(c->arena, f32, m);
        f32 *r = PushArrayNoZero(c->arena, f32, m);
        // x and y are solved independently. r is only working space that each call fills anew, so
        // both can share it.
        PlotCurve_NaturalControls(c->xs, n, ax, bx, r);
        PlotCurve_NaturalControls(c->ys, n, ay, by, r);
        for (u32 i = 0; i < m; i += 1)
          PlotCurveCtx_CubicTo(ctx, ax[i], ay[i], bx[i], by[i], c->xs[i + 1], c->ys[i + 1]);
      }
    } break;
  }
}

////////////////////////////////
// Entry points

void Plot_CurveBuild(Arena *arena, PlotCurveContext *ctx, const f32 *points, u64 count, u32 kind, f32 tension,
                     f32 alpha, f32 beta) {
  if (!points || !arena || !ctx || count < 2) return;
  if (kind >= PlotCurveKind_COUNT) kind = PlotCurveKind_Linear;
  PlotCurve curve = {};
  curve.context = ctx;
  curve.arena = arena;
  // Tension 0 gives 1/6, and tension 1 gives 0, which makes the spans straight.
  curve.k = (1 - tension) / 6;
  curve.alpha = alpha;
  curve.beta = beta;
  ctx->reflect = kind == PlotCurveKind_MonotoneY;
  curve.step_t = kind == PlotCurveKind_Step ? 0.5f : kind == PlotCurveKind_StepAfter ? 1.0f : 0.0f;
  ctx->has_current = 0;
  // Catmull-Rom without chord weighting is the cardinal spline.
  if (alpha == 0 && kind >= PlotCurveKind_CatmullRom && kind <= PlotCurveKind_CatmullRomClosed) kind -= 3;
  // A bundle is a basis spline over points first pulled towards the straight line between the two
  // ends. This has to be noted before the kind is replaced; at beta 1 the points stay as they are.
  b32 straighten = kind == PlotCurveKind_Bundle && beta < 1;
  if (kind == PlotCurveKind_Bundle) kind = PlotCurveKind_Basis;
  curve.kind = kind;
  f32 first_x = points[0], first_y = points[1];
  f32 dx = points[2 * (count - 1)] - first_x, dy = points[2 * (count - 1) + 1] - first_y;
  for (u64 i = 0; i < count; i += 1) {
    f32 x = points[2 * i], y = points[2 * i + 1];
    if (straighten) {
      // The target lies at the same fraction of the index, not of the length. The third of five
      // points has t = 0.5; with beta 0.75 it keeps three quarters of its position and takes a
      // quarter from the middle of the chord.
      f32 t = (f32)i / (f32)(count - 1);
      x = beta * x + (1 - beta) * (first_x + t * dx);
      y = beta * y + (1 - beta) * (first_y + t * dy);
    }
    Plot_CurvePoint(&curve, x, y);
  }
  Plot_CurveLineEnd(&curve);
}

void Plot_DrawPolyline(Arena *arena, const f32 *points, u64 count, const PlotSeriesStyle *style) {
  if (count < 2 || !style) return;
  PlotCurveContext ctx = {};
  ctx.color = style->color;
  ctx.thickness = style->line_thickness;
  if (style->curve_kind != PlotCurveKind_Linear) {
    Plot_CurveBuild(arena, &ctx, points, count, style->curve_kind, style->tension, style->alpha, style->beta);
    return;
  }
  // Written as a negation so that a NaN thickness is turned away too.
  if (!points || !(style->line_thickness > 0)) return;
  // The context draws each line from its current point, the last drawn one.
  PlotCurveCtx_MoveTo(&ctx, points[0], points[1]);
  u64 last = 0;
  for (u64 i = 1; i < count; i += 1) {
    // Measured from the last drawn point, so small steps add up instead of vanishing: with points
    // 0.2 px apart one is skipped (0.04) and the next is drawn (0.16). The final point is exempt,
    // so the line reaches its end.
    f32 dx = points[2 * i] - points[2 * last], dy = points[2 * i + 1] - points[2 * last + 1];
    if (dx * dx + dy * dy < PLOT_MERGE_DISTANCE_SQUARED && i + 1 < count) continue;
    PlotCurveCtx_LineTo(&ctx, points[2 * i], points[2 * i + 1]);
    last = i;
  }
}
