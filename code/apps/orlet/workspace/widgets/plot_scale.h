// Linear plot scales: data values to pixels, padded and clamped domains, zoom about a pixel, the
// domain under a dragged pixel span, and the histogram bin of a value. Pure arithmetic on the
// caller's records.
#pragma once

#include "tw_base/base_core.h"

// Every operation that writes the domain leaves it ordered; the range may run either way (a
// vertical axis maps its domain start to the bottom pixel).
struct PlotScale {
  f64 domain_start;
  f64 domain_end;
  f64 range_start;
  f64 range_end;
};

// The empty-domain rule: orders the ends; equal ends become end ± 0.1 % of |end|, or end ± 1
// when the end is 0 or that pad comes out as 0.
void Plot_OrderDomain(f64 *start, f64 *end);
// Range start for a zero-width domain; values outside the domain extrapolate.
f64 Plot_LinearMap(const PlotScale *scale, f64 value);
PlotScale *Plot_PadDomain(PlotScale *out, f64 a, f64 b, f64 range_start, f64 range_end);
// Keeps the (zoomed) domain inside the limits [a, b]: one wider than the limits becomes them, one
// panned past an edge slides back keeping its width.
void Plot_ClampDomain(PlotScale *scale, f64 a, f64 b);
// Scales the domain by factor about the value under the pixel (below 1 zooms in); a factor of 0
// or less only clamps. The clamp into [limit_a, limit_b] always runs last.
void Plot_ZoomAbout(PlotScale *scale, f32 pixel, f64 factor, f64 limit_a, f64 limit_b);
// The domain between two pixels of the current scale, padded when they are equal; refused (the
// domain stays) when narrower than 1e-9 of the current width. No clamp.
void Plot_DomainFromPixelSpan(PlotScale *scale, f32 pixel0, f32 pixel1);
// Bin of value among bin_count equal bins over [start, end], clamped into the bins; 0 for no bins,
// a zero-width domain or any non-finite input.
u32 Plot_BinIndex(f64 start, f64 end, u32 bin_count, f64 value);
