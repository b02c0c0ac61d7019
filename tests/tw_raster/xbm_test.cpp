// XBM decoding against ImageMagick's reference decodes of ImageMagick and netpbm files, the
// X10 form refused, hand-written texts for the definitions, bits and comments, damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/xbm.h"

namespace xbm_test {
using namespace raster_fixtures;
using namespace raster_test;

TEST(Xbm, FixturesDecodeLikeTheReference) {
  TestArena test;
  // See tests/fixtures/xbm/make_fixtures.sh.
  for (const char *name : {"xbm_im", "xbm_nb"}) {
    RasterImage image = DecodeOnce(XBM_Decode, test.arena, Fixture("xbm", std::string(name) + ".xbm"));
    ExpectPixelsEqual(image, Fixture("xbm", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    EXPECT_EQ(image.channels, 1) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Xbm) << name;
  }
  // pbmtoxbm -x10 writes 16-bit words: refused.
  std::string x10 = Fixture("xbm", "xbm_nb_x10.xbm");
  EXPECT_TRUE(XBM_Probe(AsStr8(x10)));
  RasterImage refused = DecodeOnce(XBM_Decode, test.arena, x10);
  EXPECT_FALSE(Raster_ImageIsValid(&refused));
}

TEST(Xbm, DamagedFixturesNeverOverrun) { ExpectSurvivesDamage(XBM_Decode, Fixture("xbm", "xbm_nb.xbm"), "xbm_nb"); }

// Row pixels of a decoded image as '#' (black) and '.' (white).
std::string Picture(const RasterImage &image) {
  std::string s;
  for (u32 i = 0; i < image.width * image.height; i += 1) {
    const u8 *p = image.pixels + i * 4;
    s += p[0] == 0 && p[3] == 255 ? '#' : p[0] == 255 && p[3] == 255 ? '.' : '?';
  }
  return s;
}

TEST(Xbm, DefinitionsBitsAndRefusals) {
  TestArena test;
  struct Case {
    const char *what;
    const char *text;
    const char *picture;  // empty when refused
  };
  const Case cases[] = {
      {"foo_ names; a width of 10 takes two bytes a row, high bits ignored",
       "#define foo_width 10\n#define foo_height 1\nstatic char foo_bits[] = { 0x81, 0xFE };", "#......#.#"},
      {"plain names, decimal values, comments between values, no closing brace",
       "#define width 3 // w\n#define height 2\n{ 5 /* one */, // two\n 0x02", "#.#.#."},
      {"a comment before the first definition; later definitions ignored",
       "/* c */ #define w_width 2\n#define w_height 1\n#define w_x_hot 1\n{0x3}", "##"},
      {"a value of 0x1FF", "#define a_width 8\n#define a_height 1\n{0x1FF}", ""},
      {"too few values before the closing brace", "#define a_width 8\n#define a_height 2\n{0x1, }", ""},
      {"no array", "#define a_width 8\n#define a_height 2\n", ""},
      {"the height before the width", "#define a_height 1\n#define a_width 8\n{0x1}", ""},
      {"x_hot first", "#define a_x_hot 1\n#define a_width 8\n#define a_height 1\n{0x1}", ""},
      {"a zero width", "#define a_width 0\n#define a_height 1\n{0x1}", ""},
      {"65535 x 65535", "#define a_width 65535\n#define a_height 65535\n{0x1}", ""},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(XBM_Decode, test.arena, c.text);
    ExpectWellFormed(image, c.what);
    if (c.picture[0]) {
      ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
      EXPECT_EQ(Picture(image), c.picture) << c.what;
    } else {
      EXPECT_FALSE(Raster_ImageIsValid(&image)) << c.what;
    }
  }

  // The number and space readers on their own.
  std::string text = " /* a */ 0Xa9z";
  u64 pos = 0;
  XBM_SkipSpace(AsStr8(text), &pos);
  EXPECT_EQ(pos, 9u);
  u32 value = 0;
  ASSERT_TRUE(XBM_ParseNumber(AsStr8(text), &pos, &value));
  EXPECT_EQ(value, 0xA9u);
  EXPECT_EQ(pos, 13u);
  std::string bare = "0xg";
  pos = 0;
  EXPECT_FALSE(XBM_ParseNumber(AsStr8(bare), &pos, &value));
  EXPECT_EQ(pos, 0u);
}

}  // namespace xbm_test
