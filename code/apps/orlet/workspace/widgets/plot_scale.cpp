// Linear plot scales.
#include "apps/orlet/workspace/widgets/plot_scale.h"

#include <math.h>

// Converts linearly between domain values and pixels and edits a scale's domain in place.
// Plot_LinearMap goes from value to pixel, and Plot_ValueAtPixel inverts it for zooming and for
// picking a dragged span. Both edits read everything they need from the old domain, order the new
// ends with Plot_OrderDomain and only then write them back. Zooming finishes in Plot_ClampDomain,
// while a span is stored without limits.
void Plot_OrderDomain(f64 *start, f64 *end) {
  if (*start > *end) {
    f64 swap = *start;
    *start = *end;
    *end = swap;
  }
  if (*start == *end) {
    f64 v = *end;
    // Two ends at 50 become 49.95 and 50.05. The pad can be 0 for a nonzero v when the product
    // underflows, which would leave the domain empty.
    f64 pad = 0.001 * fabs(v);
    if (v == 0 || pad == 0) pad = 1.0;
    *start = v - pad;
    *end = v + pad;
  }
}

f64 Plot_LinearMap(const PlotScale *scale, f64 value) {
  f64 width = scale->domain_end - scale->domain_start;
  if (width == 0) return scale->range_start;
  return (value - scale->domain_start) / width * (scale->range_end - scale->range_start) + scale->range_start;
}

PlotScale *Plot_PadDomain(PlotScale *out, f64 a, f64 b, f64 range_start, f64 range_end) {
  Plot_OrderDomain(&a, &b);
  out->domain_start = a;
  out->domain_end = b;
  out->range_start = range_start;
  out->range_end = range_end;
  return out;
}

void Plot_ClampDomain(PlotScale *scale, f64 a, f64 b) {
  Plot_OrderDomain(&a, &b);
  Plot_OrderDomain(&scale->domain_start, &scale->domain_end);
  f64 limit_width = b - a;
  // Written as a negation so that a NaN width also leaves the domain as it is.
  if (!(limit_width > 0)) return;
  f64 start = scale->domain_start, end = scale->domain_end;
  if (end - start > limit_width) {
    scale->domain_start = a;
    scale->domain_end = b;
    return;
  }
  // With limits 0 to 100, a domain of -10 to 30 slides to 0 to 40. The width test above guarantees
  // that the slid domain fits.
  if (start < a) {
    end += a - start;
    start = a;
  }
  if (end > b) {
    start -= end - b;
    end = b;
  }
  // The slides can round an end slightly past a limit, so both ends are cut once more.
  if (start < a) start = a;
  if (end > b) end = b;
  scale->domain_start = start;
  scale->domain_end = end;
}

// The domain value under a pixel; a zero-width range maps every pixel to the domain start.
static f64 Plot_ValueAtPixel(const PlotScale *scale, f64 pixel) {
  f64 range = scale->range_end - scale->range_start;
  if (range == 0) return scale->domain_start;
  return (pixel - scale->range_start) / range * (scale->domain_end - scale->domain_start) + scale->domain_start;
}

void Plot_ZoomAbout(PlotScale *scale, f32 pixel, f64 factor, f64 limit_a, f64 limit_b) {
  if (factor > 0) {
    f64 c = Plot_ValueAtPixel(scale, pixel);
    // Both distances from c shrink by the same factor, so c keeps its pixel: domain 0 to 100, c =
    // 20 and factor 0.5 give 10 to 60, with c still a fifth of the way along.
    f64 start = c + (scale->domain_start - c) * factor;
    f64 end = c + (scale->domain_end - c) * factor;
    Plot_OrderDomain(&start, &end);
    if (start != end) {
      scale->domain_start = start;
      scale->domain_end = end;
    }
  }
  Plot_ClampDomain(scale, limit_a, limit_b);
}

void Plot_DomainFromPixelSpan(PlotScale *scale, f32 pixel0, f32 pixel1) {
  f64 start = Plot_ValueAtPixel(scale, pixel0);
  f64 end = Plot_ValueAtPixel(scale, pixel1);
  Plot_OrderDomain(&start, &end);
  f64 minimum = fabs((scale->domain_end - scale->domain_start) * 1e-9);
  if (minimum == 0) minimum = 1e-12;
  if (end - start >= minimum) {
    scale->domain_start = start;
    scale->domain_end = end;
  }
}

u32 Plot_BinIndex(f64 start, f64 end, u32 bin_count, f64 value) {
  if (bin_count == 0 || end - start == 0) return 0;
  f64 t = (value - start) / (end - start);
  // A non-finite value or domain has no bin; converting it to an integer would be undefined.
  if (!isfinite(t) || !isfinite(value)) return 0;
  if (t < 0) t = 0;
  // A value equal to the end would otherwise land one past the last bin: with 10 bins t becomes
  // 9.99999 and the index 9.
  if (t > 0.999999) t = 0.999999;
  u32 index = (u32)(t * bin_count);
  return Min(index, bin_count - 1);
}
