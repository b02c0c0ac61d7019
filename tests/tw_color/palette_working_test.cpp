// PaletteLab against the numpy reference of its defining steps, the working-space conversion
// of 8-bit pixels, and working sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tw_base/arena.h"
#include "tw_base/thread_ctx.h"
#include "tw_color/palette_working.h"
#include "tw_color/color_test_support.h"

namespace palette_working_test {

TEST(PaletteWorking, ToeRoot) {
  EXPECT_EQ(PaletteLab_ToeRoot(0.0f, 0.021f), 0.0f);
  f32 y = PaletteLab_ToeRoot(1.0f, 0.021f);
  EXPECT_NEAR(y, 0.993f, 5e-4f);
  EXPECT_NEAR(y * y * y + 0.021f * y, 1.0f, 2.4e-7f);
  // Near zero a linear toe, x / k; for large x the cube root.
  EXPECT_NEAR(PaletteLab_ToeRoot(1e-6f, 0.021f), 1e-6f / 0.021f, 1e-9f);
  EXPECT_NEAR(PaletteLab_ToeRoot(1000.0f, 0.021f), 10.0f, 1e-3f);
  const f32 xs[] = {1e-4f, 0.003f, 0.05f, 0.4f, 2.0f};
  for (f32 x : xs) {
    f32 r = PaletteLab_ToeRoot(x, 0.021f);
    EXPECT_NEAR(r * r * r + 0.021f * r, x, x * 1e-6f) << x;
  }
}

// The Part's cases as one table from the reference: black, the white (L = 1, a and b 0), a grey,
// negative inputs clamped, lightness above 1 left uncorrected, and blues inside the twist.
TEST(PaletteWorking, PaletteLabMatchesReference) {
  for (const ColorReferenceXyz &row : color_reference_palette_lab_xyz) {
    PaletteLab lab = PaletteLab_FromXYZ((f32)row.x, (f32)row.y, (f32)row.z);
    EXPECT_NEAR(lab.L, row.out[0], 1e-5) << row.x << "," << row.y << "," << row.z;
    EXPECT_NEAR(lab.a, row.out[1], 1e-5) << row.x << "," << row.y << "," << row.z;
    EXPECT_NEAR(lab.b, row.out[2], 1e-5) << row.x << "," << row.y << "," << row.z;
  }
  PaletteLab white = PaletteLab_FromXYZ(0.95047f, 1.0f, 1.08883f);
  EXPECT_NEAR(white.L, 1.0f, 1e-6f);
  EXPECT_NEAR(white.a, 0.0f, 1e-6f);
  EXPECT_NEAR(white.b, 0.0f, 1e-6f);
  PaletteLab black = PaletteLab_FromXYZ(0, 0, 0);
  EXPECT_EQ(black.L, 0.0f);
  EXPECT_EQ(black.a, 0.0f);
  EXPECT_EQ(black.b, 0.0f);
  // Negative X, Y, Z that make every cone response negative clamp to black.
  PaletteLab negative = PaletteLab_FromXYZ(-0.5f, -0.5f, -0.5f);
  EXPECT_EQ(negative.L, 0.0f);
}

TEST(PaletteWorking, GreysAreNeutralInEverySpace) {
  for (u32 v = 0; v < 256; v += 1) {
    f32 lab[3];
    Color_WorkingFromRGB8((u8)v, (u8)v, (u8)v, ColorGamut_SRGB, Palette_WorkingSpace_PaletteLab, lab);
    EXPECT_NEAR(lab[1], 0.0f, 1e-6f) << v;
    EXPECT_NEAR(lab[2], 0.0f, 1e-6f) << v;
    Color_WorkingFromRGB8((u8)v, (u8)v, (u8)v, ColorGamut_SRGB, Palette_WorkingSpace_OKLab, lab);
    EXPECT_NEAR(lab[1], 0.0f, 1e-5f) << v;
    EXPECT_NEAR(lab[2], 0.0f, 1e-5f) << v;
  }
}

TEST(PaletteWorking, WorkingFromRgb8MatchesReference) {
  for (const ColorReferenceRow &row : color_reference_rows) {
    f32 out[3];
    Color_WorkingFromRGB8(row.r, row.g, row.b, ColorGamut_SRGB, Palette_WorkingSpace_PaletteLab, out);
    for (int i = 0; i < 3; i += 1) {
      EXPECT_NEAR(out[i], row.v[9 + i], 1e-5) << (int)row.r << "," << (int)row.g << "," << (int)row.b << " " << i;
    }
    Color_WorkingFromRGB8(row.r, row.g, row.b, ColorGamut_DisplayP3, Palette_WorkingSpace_CAM16UCS, out);
    EXPECT_NEAR(out[0], row.v[6] / 100.0, 1e-5);
    EXPECT_NEAR(out[1], row.v[7] * 0.02, 2e-5);
    EXPECT_NEAR(out[2], row.v[8] * 0.02, 2e-5);
    // Unknown spaces are OKLab, with the gamut honoured.
    const Palette_WorkingSpace oklab_spaces[] = {0, 3, 0xFFFFFFFFu};
    for (Palette_WorkingSpace space : oklab_spaces) {
      Color_WorkingFromRGB8(row.r, row.g, row.b, ColorGamut_DisplayP3, space, out);
      OKLab lab = OklabFromRgb8(row.r, row.g, row.b, ColorGamut_DisplayP3);
      EXPECT_EQ(out[0], lab.L);
      EXPECT_EQ(out[1], lab.a);
      EXPECT_EQ(out[2], lab.b);
    }
  }
  f32 white[3];
  Color_WorkingFromRGB8(255, 255, 255, ColorGamut_DisplayP3, Palette_WorkingSpace_CAM16UCS, white);
  EXPECT_NEAR(white[0], 1.0f, 1e-5f);
}

TEST(PaletteWorking, ConversionsAllocateNothing) {
  Arena *scratch[2] = {ScratchArena_Get(0, 0), 0};
  scratch[1] = ScratchArena_Get(scratch, 1);
  u64 pos0 = ArenaPos(scratch[0]), pos1 = ArenaPos(scratch[1]);
  u64 committed = ArenaTotalCommitted();
  f32 sink = 0;
  for (u32 i = 0; i < 4096; i += 1) {
    OKLab lab = OklabFromRgb8((u8)i, (u8)(i >> 4), (u8)(i * 7), (ColorGamut)(i & 1));
    f32 out[3];
    Color_WorkingFromRGB8((u8)i, (u8)(i >> 3), (u8)(i * 5), (ColorGamut)(i & 1), (Palette_WorkingSpace)(i % 3), out);
    sink += lab.L + out[0];
  }
  EXPECT_GT(sink, 0.0f);
  EXPECT_EQ(ArenaPos(scratch[0]), pos0);
  EXPECT_EQ(ArenaPos(scratch[1]), pos1);
  EXPECT_EQ(ArenaTotalCommitted(), committed);
}

TEST(PaletteWorking, WorkingSets) {
  Arena *arena = ArenaAllocDefault();
  Palette_WorkingSet empty = Palette_WorkingSetFromColors(arena, 0, 3, 1, ColorGamut_DisplayP3);
  EXPECT_EQ(empty.space, 1u);
  EXPECT_EQ(empty.gamut, 1u);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.coords, nullptr);
  const Vec4F32 colours[] = {{1.2f, -0.3f, 0.5f, 0.25f}, {0.2f, 0.4f, 0.6f, 1.0f}};
  Palette_WorkingSet none = Palette_WorkingSetFromColors(arena, colours, 0, 0, ColorGamut_SRGB);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.colors, nullptr);

  Palette_WorkingSet oklab = Palette_WorkingSetFromColors(arena, colours, 2, 1, ColorGamut_DisplayP3);
  ASSERT_EQ(oklab.count, 2u);
  EXPECT_EQ(memcmp(oklab.colors, colours, sizeof colours), 0);
  // 1.2 quantises to 255, -0.3 to 0, 0.5 to trunc(128.0) = 128.
  OKLab first = OklabFromRgb8(255, 0, 128, ColorGamut_DisplayP3);
  EXPECT_EQ(oklab.coords[0], first.L);
  EXPECT_EQ(oklab.coords[1], first.a);
  EXPECT_EQ(oklab.coords[2], first.b);
  OKLab second = OklabFromRgb8(51, 102, 153, ColorGamut_DisplayP3);
  EXPECT_EQ(oklab.coords[3], second.L);

  Palette_WorkingSet cam = Palette_WorkingSetFromColors(arena, colours, 2, 0, ColorGamut_DisplayP3);
  CAM16UCS ucs = CAM16UCS_FromOKLab(first);
  EXPECT_EQ(cam.coords[0], ucs.J);
  EXPECT_EQ(cam.coords[1], ucs.a);
  EXPECT_EQ(cam.coords[2], ucs.b);
  ArenaRelease(arena);
}

}  // namespace palette_working_test
