// Pixel look-ups shared by the vector decoder tests (HP-GL, CGM, TinyVG, SVG).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tw_protocols/raster/raster_image.h"

namespace vector_test {

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
inline std::ostream &operator<<(std::ostream &os, const Rgba &c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
const Rgba white = {255, 255, 255, 255}, black = {0, 0, 0, 255}, red = {255, 0, 0, 255};

inline Rgba PixelAt(const RasterImage &image, u32 x, u32 y) {
  const u8 *p = image.pixels + ((u64)y * image.width + x) * 4;
  return Rgba{p[0], p[1], p[2], p[3]};
}

// A pixel the test expects, by position.
struct Probe {
  u32 x, y;
  Rgba color;
};
inline void ExpectProbes(const RasterImage &image, std::initializer_list<Probe> probes, const std::string &what) {
  for (const Probe &p : probes) {
    ASSERT_LT(p.x, image.width) << what;
    ASSERT_LT(p.y, image.height) << what;
    EXPECT_EQ(PixelAt(image, p.x, p.y), p.color) << what << " at (" << p.x << ", " << p.y << ")";
  }
}

// The bounding box of the pixels that differ from `background`; empty (x1 < x0) when none do.
struct Box {
  i64 x0, y0, x1, y1;
};
inline Box BoxOfNot(const RasterImage &image, Rgba background) {
  Box box = {(i64)image.width, (i64)image.height, -1, -1};
  for (u32 y = 0; y < image.height; y++) {
    for (u32 x = 0; x < image.width; x++) {
      if (PixelAt(image, x, y) == background) continue;
      box.x0 = std::min<i64>(box.x0, x), box.y0 = std::min<i64>(box.y0, y);
      box.x1 = std::max<i64>(box.x1, x), box.y1 = std::max<i64>(box.y1, y);
    }
  }
  return box;
}
// The same for pixels of exactly one colour.
inline Box BoxOf(const RasterImage &image, Rgba color) {
  Box box = {(i64)image.width, (i64)image.height, -1, -1};
  for (u32 y = 0; y < image.height; y++) {
    for (u32 x = 0; x < image.width; x++) {
      if (!(PixelAt(image, x, y) == color)) continue;
      box.x0 = std::min<i64>(box.x0, x), box.y0 = std::min<i64>(box.y0, y);
      box.x1 = std::max<i64>(box.x1, x), box.y1 = std::max<i64>(box.y1, y);
    }
  }
  return box;
}

}  // namespace vector_test

namespace vector_test {

// A box of drawing units mapped onto the raster's pixel edges (y up when y_up), for checking
// that a shape landed within a pixel of where it belongs.
struct Frame {
  double min_x, min_y, width, height;
  bool y_up;
};
inline void ExpectBoxNear(const Box &got, const RasterImage &image, const Frame &f, double x0, double y0, double x1,
                          double y1, const std::string &what, double tolerance = 1.0) {
  double px0 = (x0 - f.min_x) * image.width / f.width, px1 = (x1 - f.min_x) * image.width / f.width;
  double py0 = (y0 - f.min_y) * image.height / f.height, py1 = (y1 - f.min_y) * image.height / f.height;
  if (f.y_up) {
    double t = image.height - py1;
    py1 = image.height - py0;
    py0 = t;
  }
  // The box's last pixel ends one pixel further than its index.
  EXPECT_NEAR((double)got.x0, px0, tolerance) << what << " left";
  EXPECT_NEAR((double)got.x1 + 1, px1, tolerance) << what << " right";
  EXPECT_NEAR((double)got.y0, py0, tolerance) << what << " top";
  EXPECT_NEAR((double)got.y1 + 1, py1, tolerance) << what << " bottom";
}

// Lowers the pixel limits for one scope: damaged copies of large drawings are then parsed in
// full but refused before their raster is filled, which keeps thousands of decodes fast.
struct ScopedPixelLimits {
  RasterPixelLimits saved = Raster_PixelLimits;
  explicit ScopedPixelLimits(u64 max_pixels) { Raster_PixelLimits.max_pixels = max_pixels; }
  ~ScopedPixelLimits() { Raster_PixelLimits = saved; }
};

}  // namespace vector_test
