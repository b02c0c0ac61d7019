// Nice steps, label decimals and tick lists of an axis.
#include "tw_ui/widgets/ui_axis_ticks.h"

#include <math.h>

#include "tw_base/fmt.h"

f64 Plot_NiceStep(f64 range, u64 count) {
  if (range == 0 || !isfinite(range)) return 1;
  f64 x = fabs(range) / (f64)(Max(count, (u64)2) - 1);
  f64 p = pow(10.0, floor(log10(x)));
  f64 m = x / p;
  f64 nice = m <= 1 ? 1 : m <= 2 ? 2 : m <= 2.5 ? 2.5 : m <= 5 ? 5 : 10;
  return p * nice;
}

u32 Plot_TickDecimals(f64 step) {
  f64 a = fabs(step);
  if (a >= 1000 || (a > 0 && a < 0.001)) return 4;
  if (a >= 1) return 0;
  f64 scale = 1;
  for (u32 d = 1; d <= 4; d += 1) {
    scale *= 10;
    f64 v = a * scale;
    if (fabs(v - round(v)) < 1e-6) return d;
  }
  return 4;
}

Str8 Plot_FormatValue(Arena *arena, f64 value, u32 decimals) {
  value += 0.0;  // -0 prints as "-0"; -0 + 0 is +0
  if (decimals < 4) return PushStr8F(arena, "%.*f", (int)decimals, value);
  return PushStr8F(arena, "%.4g", value);
}

PlotTickList *Plot_AxisTicks(PlotTickList *out, Arena *arena, f64 low, f64 high, u64 count) {
  *out = PlotTickList{};
  if (!arena || !(high > low) || !isfinite(low) || !isfinite(high)) return out;
  u64 n = Min(Max(count, (u64)2), (u64)PLOT_AXIS_TICKS_MAX);
  f64 step = Plot_NiceStep(high - low, n);
  u32 decimals = Plot_TickDecimals(step);
  f64 first = ceil(low / step) * step;
  if (first < low) first += step;
  PlotTick ticks[PLOT_AXIS_TICKS_MAX];
  u64 found = 0;
  for (u64 i = 0; found < n; i += 1) {
    // Multiples of the step, not a running sum, so that labels do not drift.
    f64 v = first + (f64)i * step;
    if (!(v <= high + 1e-9 * step)) break;
    ticks[found].value = v;
    ticks[found].label = Plot_FormatValue(arena, v, decimals);
    found += 1;
  }
  out->ticks = PushArrayNoZero(arena, PlotTick, Max(found, (u64)1));
  MemoryCopy(out->ticks, ticks, found * sizeof(PlotTick));
  out->count = found;
  return out;
}
