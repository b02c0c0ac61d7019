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
