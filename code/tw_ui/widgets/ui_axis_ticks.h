// Axis helpers shared by the rulers and the charts: nice 1-2-2.5-5-10 steps, the decimals a step
// needs in its labels, and labelled tick lists over a domain.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

struct PlotTick {
  f64 value;
  Str8 label;
};

struct PlotTickList {
  PlotTick *ticks;
  u64 count;
};

#define PLOT_AXIS_TICKS_MAX 64

// A nice step for about count ticks over the range: 1, 2, 2.5, 5 or 10 times a power of ten;
// 1 for a zero range.
f64 Plot_NiceStep(f64 range, u64 count);
// Label decimals for a step: 0 from 1 up, the fewest (1..4) that show the step exactly below,
// and 4 for steps from 1000 and below 0.001 (those labels take "%.4g").
u32 Plot_TickDecimals(f64 step);
// "%.*f" below 4 decimals, else "%.4g"; a negative zero prints as zero.
Str8 Plot_FormatValue(Arena *arena, f64 value, u32 decimals);
// At most min(max(2, count), 64) ticks on multiples of the nice step within [low, high], each
// labelled; empty without an arena or with high not above low.
PlotTickList *Plot_AxisTicks(PlotTickList *out, Arena *arena, f64 low, f64 high, u64 count);
