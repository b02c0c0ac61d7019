// The AVX2 intra predictors against the scalar forms, byte for byte over the whole plane (so a
// write outside the block shows): every mode and angle delta, filter intra, every block shape,
// both edge-filter settings and filter types, every neighbour flag, blocks at the corners and
// across the right and bottom edges of the decoded area, on noise and on flat pictures. Then
// chroma from luma for each subsampling, with and without the luma extent clamping the block,
// at the alpha and luma extremes where its 16-bit lanes are fullest.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tw_protocols/av1/av1_intra.h"
#include "tw_protocols/av1/av1_tables.h"

namespace {

TEST(Av1IntraSimd, EveryModeShapeAndEdgeMatchesScalar) {
  std::mt19937 rng(7);
  constexpr i32 kStride = 136, kRows = 128, kMaxX = 69, kMaxY = 59;
  std::vector<u8> picture(kStride * kRows), expect, got;
  u32 compared = 0;
  for (u32 log2w = 2; log2w <= 6; log2w += 1)
    for (u32 log2h = 2; log2h <= 6; log2h += 1) {
      if (log2w > log2h + 2 || log2h > log2w + 2) continue;
      for (u32 mode = 0; mode <= 13; mode += 1) {  // 13: filter intra
        if (mode == 13 && (log2w > 5 || log2h > 5)) continue;
        for (i32 delta = -3; delta <= 3; delta += 1) {
          if (delta != 0 && !(mode >= 1 && mode <= 8)) continue;
          for (u32 variant = 0; variant < 8; variant += 1) {
            if (variant % 4 == 0)
              for (u8 &s : picture) s = variant == 4 ? (u8)(100 + (rng() & 3)) : (u8)rng();
            i32 xs[] = {0, 0, (kMaxX / 4) * 4, 4, (i32)(rng() % (kMaxX / 4 + 1)) * 4};
            i32 ys[] = {0, (kMaxY / 4) * 4, 0, 4, (i32)(rng() % (kMaxY / 4 + 1)) * 4};
            i32 x = xs[variant % 5], y = ys[variant % 5];
            Av1IntraRequest r = {};
            r.plane = mode == 13 ? 0 : rng() % 3;
            r.mode = mode == 13 ? (u32)AV1_DC_PRED : mode;
            r.angle_delta = delta;
            r.use_filter_intra = mode == 13;
            r.filter_intra_mode = rng() % 5;
            r.have_left = x > 0 && (rng() % 4 != 0);
            r.have_above = y > 0 && (rng() % 4 != 0);
            r.have_above_right = rng() & 1;
            r.have_below_left = rng() & 1;
            r.enable_intra_edge_filter = rng() & 1;
            r.smooth_neighbour = rng() & 1;
            expect = picture;
            got = picture;
            AV1_PredictIntraScalar(expect.data(), kStride, x, y, log2w, log2h, kMaxX, kMaxY, &r);
            AV1_PredictIntra(got.data(), kStride, x, y, log2w, log2h, kMaxX, kMaxY, &r);
            ASSERT_EQ(got, expect) << (1 << log2w) << "x" << (1 << log2h) << " mode " << mode << " delta " << delta
                                   << " at " << x << "," << y << " above " << r.have_above << " left " << r.have_left;
            compared += 1;
          }
        }
      }
    }
  EXPECT_GT(compared, 5000u);
}

TEST(Av1IntraSimd, ChromaFromLumaMatchesScalar) {
  std::mt19937 rng(8);
  constexpr i32 kChroma = 72, kLuma = 144;
  std::vector<u8> luma(kLuma * kLuma), chroma(kChroma * kChroma), expect, got;
  const u32 subsamplings[][2] = {{0, 0}, {1, 0}, {1, 1}};
  u32 compared = 0;
  for (auto [sub_x, sub_y] : subsamplings)
    for (u32 log2w = 2; log2w <= 5; log2w += 1)
      for (u32 log2h = 2; log2h <= 5; log2h += 1) {
        if (log2w > log2h + 2 || log2h > log2w + 2) continue;
        for (u32 trial = 0; trial < 24; trial += 1) {
          // Noise, then luma at its extremes against the largest alphas.
          for (u8 &s : luma) s = trial % 3 == 2 ? (rng() & 1 ? 255 : 0) : (u8)rng();
          for (u8 &s : chroma) s = (u8)rng();
          i32 w = 1 << log2w, h = 1 << log2h;
          i32 x = (i32)(rng() % (u32)(kChroma - w)) & ~3, y = (i32)(rng() % (u32)(kChroma - h)) & ~3;
          // Half the trials end the luma extent inside the block.
          i32 max_w = ((x + w) << sub_x) - (trial & 1 ? (i32)(rng() % (u32)(w << sub_x)) : 0);
          i32 max_h = ((y + h) << sub_y) - (trial & 1 ? (i32)(rng() % (u32)(h << sub_y)) : 0);
          if (trial % 4 == 0) max_w += 4 << sub_x;
          max_w = std::max(max_w, (x << sub_x) + (1 << (i32)sub_x));
          max_h = std::max(max_h, (y << sub_y) + (1 << (i32)sub_y));
          i32 alpha = trial % 3 == 2 ? (rng() & 1 ? 16 : -16) : (i32)(rng() % 33) - 16;
          expect = chroma;
          got = chroma;
          AV1_PredictCflScalar(expect.data(), kChroma, luma.data(), kLuma, x, y, log2w, log2h, sub_x, sub_y, alpha,
                               max_w, max_h);
          AV1_PredictCfl(got.data(), kChroma, luma.data(), kLuma, x, y, log2w, log2h, sub_x, sub_y, alpha, max_w,
                         max_h);
          ASSERT_EQ(got, expect) << (1 << log2w) << "x" << (1 << log2h) << " sub " << sub_x << sub_y << " alpha "
                                 << alpha << " trial " << trial;
          compared += 1;
        }
      }
  EXPECT_GT(compared, 500u);
}

}  // namespace
