// Colour spaces against the double-precision numpy reference and the published OKLab values:
// the decode table's branch, OKLab, Display P3, OKLCH, gamut fitting and CAM16-UCS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tw_color/color_spaces.h"
#include "tw_color/palette_working.h"
#include "tw_color/color_test_support.h"

namespace color_spaces_test {

static void RecordWorst(const char *name, double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3g", value);
  ::testing::Test::RecordProperty(name, text);
}

TEST(ColorSpaces, DecodeTableEndsAndLinearBranch) {
  Vec3F32 black = LinearFromSrgb8(0, 0, 0);
  EXPECT_EQ(black.x, 0.0f);
  EXPECT_EQ(black.y, 0.0f);
  EXPECT_EQ(black.z, 0.0f);
  Vec3F32 white = LinearFromSrgb8(255, 255, 255);
  EXPECT_NEAR(white.x, 1.0f, 1.2e-7f);
  // 10/255 = 0.0392 lies below 0.040448237 and takes the linear piece; 11/255 = 0.0431 the power.
  Vec3F32 straddle = LinearFromSrgb8(10, 11, 10);
  EXPECT_EQ(straddle.x, (10.0f / 255.0f) / 12.92f);
  EXPECT_EQ(straddle.y, powf((11.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
  // The power piece at 10/255 gives a different value: the branch is visible.
  EXPECT_NE(straddle.x, powf((10.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
  // The threshold itself takes the power branch.
  Vec4F32 at = LinearFromSrgbColor(Vec4F32{0.040448237f, 0.0404482f, 0, 1});
  EXPECT_EQ(at.x, powf((0.040448237f + 0.055f) / 1.055f, 2.4f));
  EXPECT_EQ(at.y, 0.0404482f / 12.92f);
}

TEST(ColorSpaces, LinearFromSrgbColorCopiesAlphaBits) {
  u32 nan_bits = 0x7FC01234u;
  f32 nan_alpha;
  memcpy(&nan_alpha, &nan_bits, 4);
  const f32 alphas[] = {0.5f, -2.5f, 7.0f, nan_alpha, -0.0f};
  for (f32 alpha : alphas) {
    Vec4F32 out = LinearFromSrgbColor(Vec4F32{0.2f, 0.5f, 0.9f, alpha});
    EXPECT_EQ(memcmp(&out.w, &alpha, 4), 0);
  }
}

// Every channel level of the reference grid, both gamuts, against the numpy values.
TEST(ColorSpaces, OklabAndDisplayP3MatchReference) {
  double worst = 0, worst_p3 = 0;
  for (const ColorReferenceRow &row : color_reference_rows) {
    OKLab lab = OklabFromRgb8(row.r, row.g, row.b, ColorGamut_SRGB);
    OKLab p3 = OklabFromRgb8(row.r, row.g, row.b, ColorGamut_DisplayP3);
    const double got[6] = {lab.L, lab.a, lab.b, p3.L, p3.a, p3.b};
    for (int i = 0; i < 6; i += 1) {
      double diff = fabs(got[i] - row.v[i]);
      EXPECT_LE(diff, 1e-5) << (int)row.r << "," << (int)row.g << "," << (int)row.b << " component " << i;
      if (i < 3) worst = fmax(worst, diff);
      else worst_p3 = fmax(worst_p3, diff);
    }
  }
  RecordWorst("worst_oklab", worst);
  RecordWorst("worst_p3", worst_p3);
}

// Ottosson's published XYZ -> OKLab pairs, through the linear sRGB entry point (the XYZ is
// turned into linear sRGB, negative components included).
TEST(ColorSpaces, PublishedOklabValues) {
  const double xyz_to_srgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};
  struct Case {
    double xyz[3];
    double lab[3];
  } cases[] = {{{0.950, 1.000, 1.089}, {1.000, 0.000, 0.000}},
               {{1, 0, 0}, {0.450, 1.236, -0.019}},
               {{0, 1, 0}, {0.922, -0.671, 0.263}},
               {{0, 0, 1}, {0.153, -1.415, -0.449}}};
  for (const Case &c : cases) {
    f32 rgb[3];
    for (int i = 0; i < 3; i += 1) {
      rgb[i] = (f32)(xyz_to_srgb[i][0] * c.xyz[0] + xyz_to_srgb[i][1] * c.xyz[1] + xyz_to_srgb[i][2] * c.xyz[2]);
    }
    OKLab lab = OklabFromLinearSrgb(Vec3F32{rgb[0], rgb[1], rgb[2]});
    EXPECT_NEAR(lab.L, c.lab[0], 1e-3);
    EXPECT_NEAR(lab.a, c.lab[1], 1e-3);
    EXPECT_NEAR(lab.b, c.lab[2], 1e-3);
  }
}

TEST(ColorSpaces, WhiteForEveryGamutValue) {
  const ColorGamut gamuts[] = {0, 1, 2, -1};
  OKLab srgb = OklabFromRgb8(200, 30, 90, ColorGamut_SRGB);
  for (ColorGamut gamut : gamuts) {
    // The published XYZ form of M1 was made for a D65 white a little off the one of the P3
    // matrix, so the P3 white keeps a chroma of about 1e-4.
    f32 tolerance = gamut == ColorGamut_DisplayP3 ? 2e-4f : 1e-5f;
    OKLab white = OklabFromRgb8(255, 255, 255, gamut);
    EXPECT_NEAR(white.L, 1.0f, 1e-5f) << gamut;
    EXPECT_NEAR(white.a, 0.0f, tolerance) << gamut;
    EXPECT_NEAR(white.b, 0.0f, tolerance) << gamut;
    OKLab other = OklabFromRgb8(200, 30, 90, gamut);
    if (gamut != ColorGamut_DisplayP3) {
      EXPECT_EQ(memcmp(&other, &srgb, sizeof other), 0) << gamut;
    } else {
      EXPECT_GT(other.a, srgb.a) << "the same bytes are more saturated as Display P3";
    }
  }
}

static void MatrixApply(const double m[3][3], const double in[3], double out[3]) {
  for (int i = 0; i < 3; i += 1) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
}

// Display P3 bytes -> OKLab, and back through the inverse of each step in double precision,
// give the bytes back.
TEST(ColorSpaces, DisplayP3RoundTrips) {
  const u8 levels[] = {0, 1, 11, 64, 128, 200, 254, 255};
  for (u8 r : levels) {
    for (u8 g : levels) {
      for (u8 b : levels) {
        OKLab lab = OklabFromRgb8(r, g, b, ColorGamut_DisplayP3);
        double v[3] = {lab.L, lab.a, lab.b}, lms[3], xyz[3], p3[3];
        MatrixApply(color_reference_m2_inverse, v, lms);
        for (double &x : lms) x = x * x * x;
        MatrixApply(color_reference_lms_to_xyz, lms, xyz);
        MatrixApply(color_reference_xyz_to_p3, xyz, p3);
        Vec3F32 linear = LinearFromSrgb8(r, g, b);
        const double expected[3] = {linear.x, linear.y, linear.z};
        for (int i = 0; i < 3; i += 1) {
          EXPECT_NEAR(p3[i], expected[i], 2e-6) << (int)r << "," << (int)g << "," << (int)b << " channel " << i;
        }
      }
    }
  }
}

TEST(ColorSpaces, OklchHueIsNeverNegative) {
  // Blue-ish colours have negative b: their hue lies in (π, 2π).
  const Vec3F32 colours[] = {{0, 0, 1}, {0.2f, 0.3f, 0.9f}, {0.8f, 0.1f, 0.9f}, {0.5f, 0.5f, 0.6f}};
  for (Vec3F32 c : colours) {
    OKLCH lch = OKLCH_FromSRGB(c);
    EXPECT_GT(lch.h, 3.1415927f);
    EXPECT_LT(lch.h, 6.2831855f);
  }
  OKLCH red = OKLCH_FromSRGB(Vec3F32{1, 0, 0});
  EXPECT_GE(red.h, 0.0f);
  EXPECT_LT(red.h, 3.1415927f);
  // The round trip through SRGB_FromOKLCH gives the colour back, alpha 1.
  Vec4F32 back = SRGB_FromOKLCH(OKLCH_FromSRGB(Vec3F32{0.25f, 0.6f, 0.35f}));
  EXPECT_NEAR(back.x, 0.25f, 1e-5f);
  EXPECT_NEAR(back.y, 0.6f, 1e-5f);
  EXPECT_NEAR(back.z, 0.35f, 1e-5f);
  EXPECT_EQ(back.w, 1.0f);
}

static b32 InGamut(OKLCH c) {
  Vec4F32 s = SRGB_FromOKLCH(c);
  return s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1 && s.z >= 0 && s.z <= 1;
}

TEST(ColorSpaces, GamutFitLeavesInGamutColoursBitForBit) {
  const Vec3F32 colours[] = {{0, 0, 0}, {1, 1, 1}, {0.3f, 0.7f, 0.2f}, {0.9f, 0.1f, 0.5f}, {0.05f, 0.05f, 0.6f}};
  for (Vec3F32 c : colours) {
    OKLCH lch = OKLCH_FromSRGB(c);
    lch.C *= 0.999f;  // just inside, away from rounding at the faces
    OKLCH before = lch;
    OKLCH fitted = OKLCH_FitSrgbGamut(&lch);
    EXPECT_EQ(memcmp(&fitted, &before, sizeof before), 0);
    EXPECT_EQ(memcmp(&lch, &before, sizeof before), 0);
  }
}

TEST(ColorSpaces, GamutFitLandsOnTheBoundary) {
  u32 fitted_count = 0;
  for (int li = 1; li <= 9; li += 1) {
    for (int hi = 0; hi < 12; hi += 1) {
      const f32 chromas[] = {0.3f, 0.5f};
      for (f32 chroma : chromas) {
        OKLCH lch = {(f32)li * 0.1f, chroma, (f32)hi * 0.5235988f};
        if (InGamut(lch)) continue;
        OKLCH argument = lch;
        OKLCH fitted = OKLCH_FitSrgbGamut(&argument);
        fitted_count += 1;
        EXPECT_EQ(fitted.L, lch.L);
        EXPECT_EQ(fitted.h, lch.h);
        EXPECT_EQ(argument.C, fitted.C) << "the argument's chroma is overwritten";
        EXPECT_TRUE(InGamut(fitted));
        f32 step = lch.C / 262144.0f;
        EXPECT_FALSE(InGamut(OKLCH{lch.L, fitted.C + step * 1.01f, lch.h}))
            << "L " << lch.L << " h " << lch.h << ": more than C/2^18 inside the boundary";
      }
    }
  }
  EXPECT_GT(fitted_count, 100u);
  // Lightness outside the gamut even at zero chroma ends with C = 0.
  OKLCH bright = {1.2f, 0.1f, 1.0f};
  EXPECT_EQ(OKLCH_FitSrgbGamut(&bright).C, 0.0f);
  EXPECT_EQ(bright.C, 0.0f);
  EXPECT_EQ(bright.L, 1.2f);
}

// CAM16-UCS over the colour grid (the product's XYZ matrix) and the XYZ edge values, in units of
// the 0..100 scale divided by 100, the scale the palette works in.
TEST(ColorSpaces, Cam16UcsMatchesReference) {
  double worst = 0;
  for (const ColorReferenceRow &row : color_reference_rows) {
    Vec3F32 xyz = Color_XYZ100FromLinearSrgb(LinearFromSrgb8(row.r, row.g, row.b));
    CAM16UCS ucs = CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z);
    const double got[3] = {ucs.J, ucs.a, ucs.b};
    for (int i = 0; i < 3; i += 1) {
      double diff = fabs(got[i] - row.v[6 + i]) / 100.0;
      EXPECT_LE(diff, 1e-5) << (int)row.r << "," << (int)row.g << "," << (int)row.b << " component " << i;
      worst = fmax(worst, diff);
    }
  }
  for (const ColorReferenceXyz &row : color_reference_cam16_xyz) {
    CAM16UCS ucs = CAM16UCS_FromXYZ((f32)row.x, (f32)row.y, (f32)row.z);
    EXPECT_FALSE(std::isnan(ucs.J) || std::isnan(ucs.a) || std::isnan(ucs.b)) << row.x << "," << row.y << "," << row.z;
    EXPECT_NEAR(ucs.J / 100.0, row.out[0] / 100.0, 1e-5) << row.x << "," << row.y << "," << row.z;
    EXPECT_NEAR(ucs.a / 100.0, row.out[1] / 100.0, 1e-5) << row.x << "," << row.y << "," << row.z;
    EXPECT_NEAR(ucs.b / 100.0, row.out[2] / 100.0, 1e-5) << row.x << "," << row.y << "," << row.z;
  }
  RecordWorst("worst_cam16ucs", worst);
}

// The vector conversions against the scalar ones, bit for bit: 2^16 colours spread over the cube,
// every grey, the primaries and secondaries, in runs that end mid-vector.
// (bench/cam16_batch_check compares all 2^24 colours.)
TEST(ColorSpaces, BatchesEqualScalarBitForBit) {
  std::vector<u32> keys;
  for (u32 i = 0; i < (1u << 16); i += 1) keys.push_back((i * 2654435761u) >> 8);
  for (u32 v = 0; v < 256; v += 1) keys.push_back(v | v << 8 | v << 16);
  for (u32 key : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0x00FFFFu, 0xFF00FFu, 0xFFFF00u, 0x000001u, 0x010000u, 0xFFFFFEu})
    keys.push_back(key | 0xAB000000u);  // the top byte is ignored
  std::vector<CAM16UCS> batch(keys.size());
  for (u64 at = 0, run = 1; at < keys.size(); at += run, run = run % 29 + 1) {
    u64 n = std::min<u64>(run, keys.size() - at);
    CAM16UCS_FromSrgb8Batch(keys.data() + at, n, batch.data() + at);
  }
  u64 differ = 0;
  for (u64 i = 0; i < keys.size(); i += 1) {
    u32 k = keys[i];
    Vec3F32 xyz = Color_XYZ100FromLinearSrgb(LinearFromSrgb8((u8)k, (u8)(k >> 8), (u8)(k >> 16)));
    CAM16UCS s = CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z);
    if (memcmp(&s, &batch[i], sizeof(s)) != 0) {
      differ += 1;
      if (differ <= 10) {
        ADD_FAILURE() << std::hex << (k & 0xFFFFFF) << std::hexfloat << ": scalar " << s.J << " " << s.a << " " << s.b
                      << ", batch " << batch[i].J << " " << batch[i].a << " " << batch[i].b;
      }
    }
  }
  EXPECT_EQ(differ, 0u);

  // OKLab of the same colours in the same runs, both gamuts.
  for (ColorGamut gamut : {ColorGamut_SRGB, ColorGamut_DisplayP3}) {
    std::vector<OKLab> labs(keys.size());
    for (u64 at = 0, run = 1; at < keys.size(); at += run, run = run % 29 + 1) {
      OklabFromRgb8Batch(keys.data() + at, std::min<u64>(run, keys.size() - at), gamut, labs.data() + at);
    }
    u64 labDiffer = 0;
    for (u64 i = 0; i < keys.size(); i += 1) {
      u32 k = keys[i];
      OKLab s = OklabFromRgb8((u8)k, (u8)(k >> 8), (u8)(k >> 16), gamut);
      if (memcmp(&s, &labs[i], sizeof(s)) != 0 && ++labDiffer <= 10) {
        ADD_FAILURE() << "OKLab gamut " << gamut << std::hex << " " << (k & 0xFFFFFF);
      }
    }
    EXPECT_EQ(labDiffer, 0u) << "gamut " << gamut;
  }
}

TEST(ColorSpaces, Cam16WhiteAndBlack) {
  CAM16UCS white = CAM16UCS_FromXYZ(95.047f, 100.0f, 108.883f);
  EXPECT_NEAR(white.J, 100.0f, 1e-3f);
  // Adaptation is incomplete (D < 1): the white keeps a small chroma, as in the reference.
  EXPECT_LT(sqrtf(white.a * white.a + white.b * white.b), 2.5f);
  CAM16UCS black = CAM16UCS_FromXYZ(0, 0, 0);
  EXPECT_EQ(black.J, 0.0f);
  EXPECT_EQ(black.a, 0.0f);
  EXPECT_EQ(black.b, 0.0f);
  const CAM16_ViewingConditions *vc = CAM16_GetViewingConditions();
  EXPECT_GT(vc->D, 0.0f);
  EXPECT_LE(vc->D, 1.0f);
  EXPECT_NEAR(vc->N_bb, 0.725f * powf(5.0f, 0.2f), 1e-7f);
  EXPECT_NEAR(vc->z, 1.48f + sqrtf(0.2f), 1e-7f);
  // The same values through OKLab: sRGB white and black.
  CAM16UCS via_oklab = CAM16UCS_FromOKLab(OklabFromRgb8(255, 255, 255, ColorGamut_SRGB));
  EXPECT_NEAR(via_oklab.J, 100.0f, 2e-3f);
  // Out-of-gamut OKLab loses its negative linear components, never becomes NaN.
  CAM16UCS outside = CAM16UCS_FromOKLab(OKLab{0.5f, 0.4f, -0.4f});
  EXPECT_FALSE(std::isnan(outside.J) || std::isnan(outside.a) || std::isnan(outside.b));
}

}  // namespace color_spaces_test
