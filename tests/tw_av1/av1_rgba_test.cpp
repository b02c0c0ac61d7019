// The RGBA conversion's AVX2 loop against its scalar reference: random planes in every matrix,
// range and sampling, rectangles of every small width from odd and even starts; the whole
// buffer compared, so a byte written outside the rectangle shows too.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/av1/av1_rgba.h"

namespace {

struct Sampling {
  const char *name;
  u32 sx, sy, mono;
};

TEST(Av1Rgba, Avx2LoopEqualsTheScalarReference) {
  const u32 width = 83, height = 7;
  const Sampling samplings[] = {{"4:2:0", 1, 1, 0}, {"4:2:2", 1, 0, 0}, {"4:4:4", 0, 0, 0}, {"grey", 1, 1, 1}};
  const u8 matrices[] = {AV1_MATRIX_IDENTITY, AV1_MATRIX_BT709, 6};
  std::mt19937 rng(17);
  int compared = 0;
  for (const Sampling &sampling : samplings)
    for (u8 matrix : matrices)
      for (u32 full = 0; full < 2; full += 1) {
        SCOPED_TRACE(::testing::Message() << sampling.name << " matrix " << (u32)matrix << " full " << full);
        u32 luma_stride = 96, chroma_stride = luma_stride >> sampling.sx;
        std::vector<u8> y(luma_stride * height), u(chroma_stride * height), v(chroma_stride * height);
        // Extremes too, where the clipping acts.
        for (u8 &s : y) s = rng() % 4 == 0 ? (rng() % 2 ? 0 : 255) : (u8)rng();
        for (u8 &s : u) s = rng() % 4 == 0 ? (rng() % 2 ? 0 : 255) : (u8)rng();
        for (u8 &s : v) s = rng() % 4 == 0 ? (rng() % 2 ? 0 : 255) : (u8)rng();
        Av1Planes planes = {};
        planes.y = y.data();
        planes.u = sampling.mono ? nullptr : u.data();
        planes.v = sampling.mono ? nullptr : v.data();
        planes.width = planes.display_width = width;
        planes.height = planes.display_height = height;
        planes.luma_stride = luma_stride;
        planes.chroma_stride = chroma_stride;
        planes.subsampling_x = sampling.sx;
        planes.subsampling_y = sampling.sy;
        planes.mono_chrome = sampling.mono;
        planes.color_range = full;
        planes.matrix_coefficients = matrix;
        std::vector<u8> fast(width * height * 4, 0xAB), reference(width * height * 4, 0xAB);
        Av1RgbaTarget fast_target, reference_target;
        AV1_RgbaTargetInit(&fast_target, &planes, fast.data());
        AV1_RgbaTargetInit(&reference_target, &planes, reference.data());
        for (u32 x0 : {0u, 1u, 4u, 7u})
          for (u32 w = 1; w <= 40 && x0 + w <= width; w += 1) {
            u32 y0 = w % 3, y1 = Min(height, y0 + 1 + w % 4);
            AV1_ConvertRgbaRect(&fast_target, x0, x0 + w, y0, y1);
            AV1_ConvertRgbaRectScalar(&reference_target, x0, x0 + w, y0, y1);
            ASSERT_EQ(fast, reference) << "x0 " << x0 << " width " << w;
            compared += 1;
          }
        // The whole picture, past its right edge as the tiles ask for it.
        AV1_ConvertRgbaRect(&fast_target, 0, width + 64, 0, height + 64);
        AV1_ConvertRgbaRectScalar(&reference_target, 0, width + 64, 0, height + 64);
        ASSERT_EQ(fast, reference);
      }
  EXPECT_GT(compared, 2000);
}

}  // namespace
