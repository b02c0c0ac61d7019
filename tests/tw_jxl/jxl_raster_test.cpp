// The JPEG XL entries of the raster tables: sniff, Raster_Decode and the artifact wrapper give
// the same RGBA as the decoder, format 26; cancels and failures give the zeroed record.
#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_decode.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"

using namespace jxl_test;

namespace {

Str8 AsStr8(const std::string &s) { return Str8{(u8 *)s.data(), (u64)s.size()}; }

TEST(JxlRaster, DecodeThroughTheTables) {
  for (const char *name : {"ll_rgba", "ll_grey", "ll_squeeze", "container"}) {
    SCOPED_TRACE(name);
    std::string file = ReadFixture(std::string(name) + ".jxl");
    ASSERT_EQ(Raster_SniffFormat(AsStr8(file)), RasterFormat_Jxl);
    MemoryDecoder m(file);
    JxlPlane plane = {};
    ASSERT_EQ(JxlDecoder_DecodeRgba8(m.decoder, 0, &plane), 0u);
    Arena *arena = ArenaAllocDefault();
    RasterImage image;
    Raster_Decode(&image, arena, RasterFormat_Jxl, AsStr8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.format, (u32)RasterFormat_Jxl);
    EXPECT_EQ(image.channels, 4);
    EXPECT_EQ(image.frame_count, 1u);
    ASSERT_EQ((i32)image.width * 4, plane.width);
    for (u32 y = 0; y < image.height; y += 1) {
      EXPECT_EQ(memcmp(image.pixels + (u64)y * image.width * 4, plane.pixels + (i64)y * plane.stride, image.width * 4), 0);
    }
    JxlPlane_Free(&plane);
    ArenaRelease(arena);
  }
}

TEST(JxlRaster, WrapperCancelAndFailures) {
  std::string file = ReadFixture("ll_rgb_e3.jxl");
  u32 cancel = 0, status = 0;
  AC_Artifact value = Raster_ArtifactCompute_Jxl(AsStr8(file), &cancel, &status, 0);
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(status, (u32)AC_Status_Done);
  EXPECT_TRUE(Raster_ImageIsValid(&record->image));
  EXPECT_EQ(record->image.width, 40u);
  ArenaRelease(record->arena);
  cancel = 1;
  value = Raster_ArtifactCompute_Jxl(AsStr8(file), &cancel, &status, 0);
  EXPECT_EQ(value.u64s[0], 0u);
  EXPECT_EQ(status, (u32)AC_Status_Cancelled);
  // Failures: truncated, a refused file (photon noise), one byte.
  Arena *arena = ArenaAllocDefault();
  for (const std::string &bad : {file.substr(0, file.size() / 2), ReadFixture("ll_noise.jxl"), std::string("\xff")}) {
    RasterImage image;
    JXL_Decode(&image, arena, AsStr8(bad));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0u);
  }
  ArenaRelease(arena);
}

}  // namespace
