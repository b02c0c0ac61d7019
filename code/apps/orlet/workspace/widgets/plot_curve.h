// Line series as polylines: kind 0 draws merged straight segments; kinds 1 to 17 run a curve
// generator (linear, step, basis, bundle, cardinal, Catmull-Rom, monotone, natural spline, each
// in its open, closed or plain variant) that emits move, line, cubic and close commands to a
// line-drawing context on the current draw bucket.
#pragma once

#include "apps/orlet/workspace/widgets/plot_scale.h"
#include "tw_base/arena.h"
#include "tw_base/str8.h"

enum PlotCurveKind : u32 {
  PlotCurveKind_Linear = 0,
  PlotCurveKind_LinearClosed = 1,
  PlotCurveKind_Step = 2,
  PlotCurveKind_StepBefore = 3,
  PlotCurveKind_StepAfter = 4,
  PlotCurveKind_Basis = 5,
  PlotCurveKind_BasisOpen = 6,
  PlotCurveKind_BasisClosed = 7,
  PlotCurveKind_Bundle = 8,
  PlotCurveKind_Cardinal = 9,
  PlotCurveKind_CardinalOpen = 10,
  PlotCurveKind_CardinalClosed = 11,
  PlotCurveKind_CatmullRom = 12,
  PlotCurveKind_CatmullRomOpen = 13,
  PlotCurveKind_CatmullRomClosed = 14,
  PlotCurveKind_Monotone = 15,
  PlotCurveKind_MonotoneY = 16,
  PlotCurveKind_Natural = 17,
  PlotCurveKind_COUNT = 18,
};

// The drawing sink of a curve: every operation passes its points through the reflect exchange.
struct PlotCurveContext {
  Vec4F32 color;  // linear light
  f32 thickness;
  u32 has_current;
  u32 has_start;
  u32 reflect;  // exchange x and y of every emitted point
  Vec2F32 current;
  Vec2F32 start;
};

// How a line series is drawn: the scales, the colour and the bar and curve settings.
struct PlotSeriesStyle {
  PlotScale x_scale;
  PlotScale y_scale;
  Vec4F32 color;  // linear light
  f32 line_thickness;
  u32 connect_gaps;
  f64 bar_baseline;
  f32 bar_gap;
  u32 curve_kind;  // PlotCurveKind
  f32 tension;
  f32 alpha;
  f32 beta;
};

// The generator's state for one Plot_CurveBuild call; everything starts at zero.
struct PlotCurve {
  PlotCurveContext *context;
  u32 kind;
  f32 k;
  f32 alpha;
  f32 beta;
  f32 step_t;
  u32 s;  // points the current rule has counted
  Vec2F32 p0, p1, p2;
  Vec2F32 q3, q4, q5;
  f32 t0;
  f32 l01_a, l12_a, l23_a;
  f32 l01_2a, l12_2a, l23_2a;
  // Kind 17 collects its points on the arena.
  Arena *arena;
  f32 *xs;
  f32 *ys;
  u32 count;
  u32 capacity;
};

enum PlotCurveOp : u32 {
  PlotCurveOp_Move = 0,
  PlotCurveOp_Line = 1,
  PlotCurveOp_Cubic = 2,
  PlotCurveOp_Close = 3,
};

// When set, the context operations hand their (reflected) points to it instead of the draw layer:
// one move or line point, the three points of a cubic, nothing for a close. Tests record the
// commands through it.
struct PlotCurveSink {
  void (*function)(void *user, PlotCurveOp op, const Vec2F32 *points);
  void *user;
};
extern PlotCurveSink *plot_curve_sink;

void PlotCurveCtx_MoveTo(PlotCurveContext *ctx, f32 x, f32 y);
// A line from the current point (when there is one) with DR_Line.
void PlotCurveCtx_LineTo(PlotCurveContext *ctx, f32 x, f32 y);
// A cubic Bezier from the current point (when there is one), flattened to 0.5 px.
void PlotCurveCtx_CubicTo(PlotCurveContext *ctx, f32 x1, f32 y1, f32 x2, f32 y2, f32 x, f32 y);
// A line back to the sub-path's start, which becomes current.
void PlotCurveCtx_Close(PlotCurveContext *ctx);

// count (x, y) pairs in pixels with the style's colour, thickness and curve settings. Kind 0 skips
// points closer than 0.35 px to the last drawn one (never the last point); other kinds run
// Plot_CurveBuild.
void Plot_DrawPolyline(Arena *arena, const f32 *points, u64 count, const PlotSeriesStyle *style);
// Runs the generator of kind (above 17 counts as 0) over the points into the context; kind 17's
// lists come from the arena.
void Plot_CurveBuild(Arena *arena, PlotCurveContext *ctx, const f32 *points, u64 count, u32 kind, f32 tension,
                     f32 alpha, f32 beta);
void Plot_CurvePoint(PlotCurve *curve, f32 x, f32 y);
void Plot_CurveLineEnd(PlotCurve *curve);
