// Plot scales: the padded domain, the clamp into limits, bins, zoom about a pixel and the domain of
// a pixel span.
#include <gtest/gtest.h>

#include <math.h>

#include "apps/orlet/workspace/widgets/plot_scale.h"

namespace plot_scale_test {

TEST(PlotScale, PadClampAndBinEdgeCases) {
  struct Pad {
    f64 a, b, start, end;
  } pads[] = {{5, 5, 4.995, 5.005}, {0, 0, -1, 1}, {3, 1, 1, 3}, {-2, -2, -2.002, -1.998}, {5e-324, 5e-324, -1, 1}};
  for (const Pad &c : pads) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    PlotScale s;
    Plot_PadDomain(&s, c.a, c.b, 10, 20);
    EXPECT_DOUBLE_EQ(s.domain_start, c.start);
    EXPECT_DOUBLE_EQ(s.domain_end, c.end);
    EXPECT_EQ(s.range_start, 10);
    EXPECT_EQ(s.range_end, 20);
  }

  struct Clamp {
    f64 start, end, a, b, out_start, out_end;
  } clamps[] = {
      {0.8, 1.3, 0, 1, 0.5, 1.0},   // slides back keeping its width
      {-1, 3, 0, 1, 0, 1},          // wider than the limits
      {-0.3, 0.2, 1, 0, 0, 0.5},    // limits in either order
      {0.2, 0.4, 0, 1, 0.2, 0.4},   // fits
      {0.5, 0.5, 0, 1, 0.4995, 0.5005},  // a zero-width domain is padded first
  };
  for (const Clamp &c : clamps) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.end);
    PlotScale s = {c.start, c.end, 0, 100};
    Plot_ClampDomain(&s, c.a, c.b);
    EXPECT_NEAR(s.domain_start, c.out_start, 1e-15);
    EXPECT_NEAR(s.domain_end, c.out_end, 1e-15);
  }

  struct Bin {
    f64 start, end;
    u32 bins;
    f64 value;
    u32 index;
  } bins[] = {
      {0, 1, 32, 1.0, 31}, {0, 1, 32, 7, 31}, {0, 1, 32, -3, 0}, {0, 1, 32, 0.5, 16}, {0, 1, 32, 0.031249, 0},
      {0, 1, 0, 0.5, 0},                                  // no bins
      {2, 2, 32, 2, 0},                                   // zero-width domain
      {0, 1, 32, NAN, 0}, {0, 1, 32, INFINITY, 0}, {0, 1, 32, -INFINITY, 0},  // non-finite values
      {-INFINITY, 1, 32, 0.5, 0}, {0, INFINITY, 32, 0.5, 0},
      {1, 0, 4, 0.1, 3},  // a reversed domain counts from its start
  };
  for (const Bin &c : bins) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " " << c.bins << " " << c.value);
    EXPECT_EQ(Plot_BinIndex(c.start, c.end, c.bins, c.value), c.index);
  }

  PlotScale flat = {3, 3, 7, 70};
  EXPECT_EQ(Plot_LinearMap(&flat, 100), 7);
  PlotScale vertical = {0, 10, 200, 0};
  EXPECT_EQ(Plot_LinearMap(&vertical, 2.5), 150);
  EXPECT_EQ(Plot_LinearMap(&vertical, 20), -200);  // extrapolates
}

TEST(PlotScale, ZoomAboutAPixel) {
  // Factor 0 or below only clamps.
  for (f64 factor : {0.0, -1.0}) {
    PlotScale s = {0.8, 1.3, 0, 100};
    Plot_ZoomAbout(&s, 50, factor, 0, 1);
    EXPECT_NEAR(s.domain_start, 0.5, 1e-15);
    EXPECT_NEAR(s.domain_end, 1.0, 1e-15);
  }
  // In twice and out twice about the same pixel returns the domain, on a horizontal and on a
  // vertical range; the value under the pixel stays under it.
  struct Case {
    f64 start, end, range_start, range_end;
    f32 pixel;
  } cases[] = {{0, 1, 10, 410, 137.5f}, {-50, 250, 300, 20, 64.25f}, {2, 3, 0, 100, 0}};
  for (const Case &c : cases) {
    PlotScale s = {c.start, c.end, c.range_start, c.range_end};
    auto value_at = [&](const PlotScale &t) {
      return (c.pixel - t.range_start) / (t.range_end - t.range_start) * (t.domain_end - t.domain_start) + t.domain_start;
    };
    f64 under = value_at(s);
    Plot_ZoomAbout(&s, c.pixel, 1 / 1.12, c.start, c.end);
    Plot_ZoomAbout(&s, c.pixel, 1 / 1.12, c.start, c.end);
    EXPECT_LT(s.domain_end - s.domain_start, (c.end - c.start) * 0.8);
    EXPECT_NEAR(value_at(s), under, 1e-12);
    Plot_ZoomAbout(&s, c.pixel, 1.12, c.start, c.end);
    Plot_ZoomAbout(&s, c.pixel, 1.12, c.start, c.end);
    EXPECT_NEAR(s.domain_start, c.start, 1e-12);
    EXPECT_NEAR(s.domain_end, c.end, 1e-12);
  }
  // Zooming out at an edge is clamped: the domain slides inside rather than past the limit.
  PlotScale s = {0.5, 1.0, 0, 100};
  Plot_ZoomAbout(&s, 100, 1.5, 0, 1);
  EXPECT_NEAR(s.domain_start, 0.25, 1e-15);
  EXPECT_NEAR(s.domain_end, 1.0, 1e-15);
}

TEST(PlotScale, DomainFromPixelSpan) {
  PlotScale s = {0, 10, 0, 100};
  Plot_DomainFromPixelSpan(&s, 80, 20);  // either order
  EXPECT_DOUBLE_EQ(s.domain_start, 2);
  EXPECT_DOUBLE_EQ(s.domain_end, 8);
  // Equal pixels pad around the value under them.
  s = {0, 10, 0, 100};
  Plot_DomainFromPixelSpan(&s, 50, 50);
  EXPECT_DOUBLE_EQ(s.domain_start, 4.995);
  EXPECT_DOUBLE_EQ(s.domain_end, 5.005);
  // A zero-width range maps every pixel to the domain start, padded.
  s = {4, 10, 30, 30};
  Plot_DomainFromPixelSpan(&s, 10, 90);
  EXPECT_DOUBLE_EQ(s.domain_start, 3.996);
  EXPECT_DOUBLE_EQ(s.domain_end, 4.004);
  // Spans narrower than 1e-9 of the current width are refused, also padded equal pixels.
  PlotScale wide = {0, 1e12, 0, 1e9};
  Plot_DomainFromPixelSpan(&wide, 1.0f, 1.0000001f);
  EXPECT_EQ(wide.domain_start, 0);
  EXPECT_EQ(wide.domain_end, 1e12);
  Plot_DomainFromPixelSpan(&wide, 1.0f, 1.0f);
  EXPECT_EQ(wide.domain_end, 1e12);
  // A zero-width domain still accepts a span of at least 1e-12.
  PlotScale flat = {5, 5, 0, 100};
  Plot_DomainFromPixelSpan(&flat, 10, 10);
  EXPECT_DOUBLE_EQ(flat.domain_start, 4.995);
}

}  // namespace plot_scale_test
