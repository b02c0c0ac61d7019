// The JPEG XL entries of the raster tables: sniff, Raster_Decode and the artifact wrapper give
// the same RGBA as the decoder, format 26; cancels and failures give the zeroed record; the
// pixels are rendered into the caller's memory, which a failure gives back.
#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_decode.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"

using namespace jxl_test;

namespace {

Str8 AsStr8(const std::string &s) { return Str8{(u8 *)s.data(), (u64)s.size()}; }

TEST(JxlRaster, DecodeThroughTheTables) {
  // With the channels jxlinfo reports: RGBA, greyscale, RGB.
  struct Case {
    const char *name;
    u8 channels;
  };
  for (const Case &c : {Case{"ll_rgba", 4}, Case{"ll_grey", 1}, Case{"ll_squeeze", 3}, Case{"container", 3}}) {
    const char *name = c.name;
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
    EXPECT_EQ(image.channels, c.channels);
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

struct TargetBuffer {
  std::vector<u8> bytes;
  i32 asked = 0;
};

u8 *TargetPixels(void *user, i32 width, i32 height, i64 *stride) {
  TargetBuffer *t = (TargetBuffer *)user;
  t->asked += 1;
  *stride = (i64)width * 4 + 12;  // rows wider than the image's
  t->bytes.assign((u64)*stride * height, 0xEE);
  return t->bytes.data();
}

// The output goes to the caller's memory, on the direct VarDCT path (with and without alpha) and
// through the planes (lossless, XYB drawn over another frame): the same pixels as a plane of the
// decoder's own, none of the decoder's budget spent on an output plane.
TEST(JxlRaster, OutputRenderedIntoCallerMemory) {
  for (const char *name : {"vd_e7_d1", "vd_alpha_e3", "vd_seam", "ll_rgba", "compose_anim_over_xyb"}) {
    SCOPED_TRACE(name);
    std::string file = ReadFixture(std::string(name) + ".jxl");
    MemoryDecoder own(file);
    JxlPlane want = {};
    ASSERT_EQ(JxlDecoder_DecodeRgba8(own.decoder, 0, &want), 0u);
    MemoryDecoder m(file);
    TargetBuffer target;
    m.decoder->output_target = TargetPixels;
    m.decoder->output_target_user = &target;
    JxlPlane got = {};
    ASSERT_EQ(JxlDecoder_DecodeRgba8(m.decoder, 0, &got), 0u);
    EXPECT_EQ(target.asked, 1);
    ASSERT_EQ(got.pixels, target.bytes.data());
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (i32 y = 0; y < got.height; y += 1) {
      EXPECT_EQ(memcmp(got.pixels + (i64)y * got.stride, want.pixels + (i64)y * want.stride, (u64)got.width), 0) << y;
      EXPECT_EQ(got.pixels[(i64)y * got.stride + got.width], 0xEE);  // nothing past the row
    }
    // The layered file's peak comes before its last frame.
    if (strcmp(name, "compose_anim_over_xyb") != 0) {
      EXPECT_LE(m.decoder->memory_peak + (u64)want.width * want.height / 2, own.decoder->memory_peak);
    }
    JxlPlane_Free(&got);
    JxlPlane_Free(&want);
  }
}

// Through the raster entry: a decode takes one image's pixels from the arena; a file that fails
// after its pixels were asked for (truncated or damaged late, in its pass groups) gives them back.
TEST(JxlRaster, ArenaHoldsOnlyTheImage) {
  struct Case {
    const char *name;
    i64 cut;  // bytes taken off the end
    i64 flip;  // byte from the end whose bits are inverted, or 0
  };
  const Case cases[] = {{"vd_e7_d1", 0, 0}, {"ll_rgba", 0, 0}, {"vd_e7_d1", 3, 0}, {"vd_seam", 0, 40},
                        {"vd_alpha_e3", 5, 0}, {"ll_rgba", 4, 0}};
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " cut " << c.cut << " flip " << c.flip);
    std::string file = ReadFixture(std::string(c.name) + ".jxl");
    file.resize(file.size() - (u64)c.cut);
    if (c.flip) file[file.size() - (u64)c.flip] = (char)~file[file.size() - (u64)c.flip];
    u64 before = ArenaPos(arena);
    RasterImage image;
    JXL_Decode(&image, arena, AsStr8(file));
    if (c.cut == 0 && c.flip == 0) {
      ASSERT_TRUE(Raster_ImageIsValid(&image));
      EXPECT_LE(ArenaPos(arena) - before, (u64)image.width * image.height * 4 + 8);
    } else {
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(ArenaPos(arena), before);
    }
  }
  ArenaRelease(arena);
}

// An output of 4 MiB or more starts on a 2 MiB boundary, whatever the arena held before it, so
// none of its pages shares a huge page with memory already in use; the gap costs address space
// only. vd_flat_big is 1100 x 1000 of one colour, which djxl gives as (89, 140, 201).
TEST(JxlRaster, LargeOutputStartsOnAHugePageBoundary) {
  std::string file = ReadFixture("vd_flat_big.jxl");
  Arena *arena = ArenaAllocDefault();
  for (u64 before_bytes : {0ull, 24ull, 1000ull, 3ull << 20}) {
    SCOPED_TRACE(testing::Message() << before_bytes << " bytes before");
    if (before_bytes) ArenaPush(arena, before_bytes, 8, 0);
    u64 before = ArenaPos(arena);
    RasterImage image;
    JXL_Decode(&image, arena, AsStr8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    ASSERT_EQ(image.width, 1100u);
    ASSERT_EQ(image.height, 1000u);
    EXPECT_EQ((uintptr_t)image.pixels % MB(2), 0u);
    u64 size = (u64)image.width * image.height * 4;
    EXPECT_LE(ArenaPos(arena) - before, size + MB(2));
    u64 wrong = 0;
    for (u64 i = 0; i < size; i += 4) {
      wrong += image.pixels[i] != 89 || image.pixels[i + 1] != 140 || image.pixels[i + 2] != 201 || image.pixels[i + 3] != 255;
    }
    EXPECT_EQ(wrong, 0u);
  }
  ArenaRelease(arena);
}

}  // namespace
