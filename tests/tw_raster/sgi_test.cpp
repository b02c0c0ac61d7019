// SGI decoding against ImageMagick's reference decodes of netpbm, ImageMagick and script-written
// files (the two-channel one against its source), hand-built headers for the row rules and
// refusals, and damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace sgi_test {
using namespace raster_fixtures;
using namespace raster_test;

struct FixtureCase {
  const char *name;
  u8 channels;
};

// See tests/fixtures/sgi/make_fixtures.sh. The script's 16-bit run-length file counts its runs
// in 2-byte samples and has non-zero low bytes; its two-channel file is grey with alpha.
const FixtureCase fixture_cases[] = {
    {"sgi_nb_rgb_verbatim", 3}, {"sgi_nb_rgb_rle", 3},     {"sgi_nb_grey_rle", 1},
    {"sgi_im_rgba_verbatim", 4}, {"sgi_im_rgba_rle", 4},   {"sgi_im_rgba16_verbatim", 4},
    {"sgi_py_rgba16_rle", 4},    {"sgi_py_grey_alpha", 2},
};

TEST(Sgi, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    std::string file = Fixture("sgi", std::string(c.name) + ".sgi");
    RasterImage image = DecodeOnce(SGI_Decode, test.arena, file);
    ExpectPixelsEqual(image, Fixture("sgi", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, 37u) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Sgi) << c.name;
  }
}

TEST(Sgi, DamagedFixturesNeverOverrun) {
  for (const char *name : {"sgi_nb_grey_rle", "sgi_py_grey_alpha"}) {
    ExpectSurvivesDamage(SGI_Decode, Fixture("sgi", std::string(name) + ".sgi"), name);
  }
}

std::string SgiHeader(u32 storage, u32 bytes_per_sample, u32 width, u32 height, u32 channels) {
  return Sized(U16BE(474) + Bytes({(int)storage, (int)bytes_per_sample}) + U16BE(3) + U16BE(width) +
                   U16BE(height) + U16BE(channels),
               512);
}

TEST(Sgi, RowsAndRefusals) {
  TestArena test;
  // Verbatim RGB, 1 x 2: the first stored row is the bottom one.
  RasterImage image = DecodeOnce(SGI_Decode, test.arena, SgiHeader(0, 1, 1, 2, 3) + Bytes({1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(memcmp(image.pixels, "\x02\x04\x06\xFF\x01\x03\x05\xFF", 8), 0);

  // Run-length, one channel 3 x 1: a repeat of 2 then a copy of 1.
  std::string rle = SgiHeader(1, 1, 3, 1, 1) + U32BE(520) + U32BE(0) + Bytes({0x02, 9, 0x81, 7, 0});
  image = DecodeOnce(SGI_Decode, test.arena, rle);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(memcmp(image.pixels, "\x09\x09\x09\xFF\x09\x09\x09\xFF\x07\x07\x07\xFF", 12), 0);

  // 2 bytes per sample, run-length: a count word of 3 repeats one 2-byte sample three times.
  image = DecodeOnce(SGI_Decode, test.arena,
                     SgiHeader(1, 2, 3, 1, 1) + U32BE(520) + U32BE(0) + Bytes({0, 3, 0xAB, 0x01, 0, 0}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(memcmp(image.pixels, "\xAB\xAB\xAB\xFF\xAB\xAB\xAB\xFF\xAB\xAB\xAB\xFF", 12), 0);

  struct Refusal {
    const char *what;
    std::string file;
  };
  const Refusal refusals[] = {
      {"packets stop short of the width", SgiHeader(1, 1, 3, 1, 1) + U32BE(520) + U32BE(0) + Bytes({0x02, 9})},
      {"a count of 0", SgiHeader(1, 1, 3, 1, 1) + U32BE(520) + U32BE(0) + Bytes({0x00, 9, 0x03, 1})},
      {"a row start past the end", SgiHeader(1, 1, 3, 1, 1) + U32BE(5000) + U32BE(0) + Bytes({0x03, 9})},
      {"verbatim data cut short", SgiHeader(0, 1, 2, 2, 3) + Zeros(11)},
      {"offset tables cut short", SgiHeader(1, 1, 2, 2, 3) + Zeros(40)},
      {"65535 x 65535", SgiHeader(1, 1, 65535, 65535, 4) + Zeros(64)},
  };
  for (const Refusal &r : refusals) {
    RasterImage refused = DecodeOnce(SGI_Decode, test.arena, r.file);
    ExpectWellFormed(refused, r.what);
    EXPECT_FALSE(Raster_ImageIsValid(&refused)) << r.what;
  }
}

}  // namespace sgi_test
