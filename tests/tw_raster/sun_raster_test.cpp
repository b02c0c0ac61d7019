// Sun raster decoding against reference decodes (rasttopnm for netpbm's files, ImageMagick for
// its own), hand-built files for the pixel orders, maps and byte encoding, and damaged files.
#include <gtest/gtest.h>
#include <string.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace sun_raster_test {
using namespace raster_fixtures;
using namespace raster_test;

// See tests/fixtures/sun_raster/make_fixtures.sh: types 1 (standard), 2 (byte-encoded) and 3
// (ImageMagick's RGB order), depths 1, 8 with a map and 24.
const char *const fixture_names[] = {
    "ras_nb_pbm", "ras_nb_pbm_rle", "ras_nb_pgm",       "ras_nb_pgm_rle", "ras_nb_ppm",
    "ras_nb_ppm_rle", "ras_nb_map40_rle", "ras_im_24", "ras_im_pal",
};

TEST(SunRaster, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const char *name : fixture_names) {
    RasterImage image = DecodeOnce(SunRaster_Decode, test.arena, Fixture("sun_raster", std::string(name) + ".ras"));
    ExpectPixelsEqual(image, Fixture("sun_raster", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    EXPECT_EQ(image.channels, strstr(name, "pbm") ? 1 : 3) << name;  // bilevel without a map: grey
    EXPECT_EQ(image.format, (u32)RasterFormat_SunRaster) << name;
  }
}

TEST(SunRaster, DamagedFixturesNeverOverrun) {
  for (const char *name : {"ras_nb_pbm_rle", "ras_im_pal", "ras_nb_map40_rle"}) {
    ExpectSurvivesDamage(SunRaster_Decode, Fixture("sun_raster", std::string(name) + ".ras"), name);
  }
}

std::string SunFile(u32 width, u32 height, u32 depth, u32 type, const std::string &map, const std::string &data) {
  return U32BE(0x59A66A95) + U32BE(width) + U32BE(height) + U32BE(depth) + U32BE((u32)data.size()) + U32BE(type) +
         U32BE(map.empty() ? 0 : 1) + U32BE((u32)map.size()) + map + data;
}

TEST(SunRaster, PixelOrdersMapsAndEncoding) {
  TestArena test;
  struct Case {
    const char *what;
    std::string file;
    std::string want;  // RGBA of the first pixels
  };
  // A 16-entry map: red i, green 16 + i, blue 32 + i.
  std::string map16;
  for (int plane = 0; plane < 3; plane += 1) {
    for (int i = 0; i < 16; i += 1) map16 += Bytes({plane * 16 + i});
  }
  const Case cases[] = {
      {"1 bit without a map: 0 white, 1 black", SunFile(2, 1, 1, 1, "", Bytes({0x40, 0})),
       Bytes({255, 255, 255, 255, 0, 0, 0, 255})},
      {"8 bits without a map: grey", SunFile(1, 1, 8, 1, "", Bytes({77, 0})), Bytes({77, 77, 77, 255})},
      {"an index past a 16-entry map shows its last entry", SunFile(2, 1, 8, 1, map16, Bytes({2, 200})),
       Bytes({2, 18, 34, 255, 15, 31, 47, 255})},
      {"24 bits, type 1: blue first", SunFile(1, 1, 24, 1, "", Bytes({1, 2, 3, 0})), Bytes({3, 2, 1, 255})},
      {"24 bits, type 3: red first", SunFile(1, 1, 24, 3, "", Bytes({1, 2, 3, 0})), Bytes({1, 2, 3, 255})},
      {"32 bits: a pad byte, then blue, green, red", SunFile(1, 1, 32, 1, "", Bytes({9, 1, 2, 3})),
       Bytes({3, 2, 1, 255})},
      {"32 bits, type 3", SunFile(1, 1, 32, 3, "", Bytes({9, 1, 2, 3})), Bytes({1, 2, 3, 255})},
      {"byte encoding: 80 00 is one 80, 80 n v is n + 1 copies",
       SunFile(4, 1, 8, 2, "", Bytes({0x80, 0, 0x80, 2, 5})), Bytes({128, 128, 128, 255, 5, 5, 5, 255, 5, 5, 5, 255, 5, 5, 5, 255})},
      {"a run past the data is cut", SunFile(2, 1, 8, 2, "", Bytes({0x80, 9, 7})), Bytes({7, 7, 7, 255, 7, 7, 7, 255})},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(SunRaster_Decode, test.arena, c.file);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(std::string((const char *)image.pixels, c.want.size()), c.want) << c.what;
  }

  const Case refusals[] = {
      {"byte-encoded input ends early", SunFile(4, 1, 8, 2, "", Bytes({1, 2})), ""},
      {"standard data cut short", SunFile(3, 2, 8, 1, "", Zeros(7)), ""},
      {"a map length not a multiple of 3", SunFile(1, 1, 8, 1, Zeros(4), Zeros(2)), ""},
      {"depth 16", SunFile(1, 1, 16, 1, "", Zeros(2)), ""},
      {"type 4", SunFile(1, 1, 8, 4, "", Zeros(2)), ""},
      {"65535 x 65535", SunFile(65535, 65535, 32, 2, "", Bytes({0x80, 255, 0})), ""},
  };
  for (const Case &r : refusals) {
    RasterImage refused = DecodeOnce(SunRaster_Decode, test.arena, r.file);
    ExpectWellFormed(refused, r.what);
    EXPECT_FALSE(Raster_ImageIsValid(&refused)) << r.what;
  }
}

}  // namespace sun_raster_test
