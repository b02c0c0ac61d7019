// XPM decoding against ImageMagick's reference decodes of netpbm, ImageMagick and hand-written
// files, the colour-string rules, refusals, and damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/xpm.h"

namespace xpm_test {
using namespace raster_fixtures;
using namespace raster_test;

struct FixtureCase {
  const char *name;
  u32 width, height;
  u8 channels;  // 4 where a colour is None
};

// See tests/fixtures/xpm/make_fixtures.sh: 1, 2 and 3 characters per pixel, None, names, and
// #rgb, #rrggbb and #rrrrggggbbbb colours.
const FixtureCase fixture_cases[] = {
    {"xpm_nb_cpp1", 37, 21, 3}, {"xpm_nb_cpp2", 37, 21, 3}, {"xpm_im_none", 37, 21, 4}, {"xpm_hand", 4, 3, 4}};

TEST(Xpm, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    std::string file = Fixture("xpm", std::string(c.name) + ".xpm");
    EXPECT_TRUE(XPM_Probe(AsStr8(file))) << c.name;
    RasterImage image = DecodeOnce(XPM_Decode, test.arena, file);
    ExpectPixelsEqual(image, Fixture("xpm", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Xpm) << c.name;
  }
}

TEST(Xpm, DamagedFixturesNeverOverrun) {
  for (const char *name : {"xpm_hand"}) {
    ExpectSurvivesDamage(XPM_Decode, Fixture("xpm", std::string(name) + ".xpm"), name);
  }
}

std::string XpmFile(const std::string &values, std::initializer_list<const char *> strings) {
  std::string s = "/* XPM */\nstatic char *x[] = {\n\"" + values + "\"";
  for (const char *t : strings) s += std::string(",\n\"") + t + "\"";
  return s + "\n};\n";
}

std::string Rgba(const RasterImage &image) { return std::string((const char *)image.pixels, image.size); }

TEST(Xpm, ColourStringsAndRefusals) {
  TestArena test;
  struct Case {
    const char *what;
    std::string file;
    std::string want;  // RGBA of the whole image; empty when refused
  };
  const Case cases[] = {
      {"None, #FF000080, #f00",
       XpmFile("3 1 3 1", {"a c None", "b c #FF000080", "c c #f00", "abc"}),
       Bytes({0, 0, 0, 0, 255, 0, 0, 128, 255, 0, 0, 255})},
      {"m white alone; m white then c black; g4 with a hex value; the grey table entry",
       XpmFile("4 1 4 1", {"a m white", "b m white c black", "c g4 #FFFFFF", "d c Gray", "abcd"}),
       Bytes({255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 255})},
      {"a two-word name keeps the earlier colour", XpmFile("1 1 1 1", {"a m red c light blue", "a"}),
       Bytes({255, 0, 0, 255})},
      {"12 digits keep each component's high byte", XpmFile("1 1 1 1", {"a c #12345678ABCD", "a"}),
       Bytes({0x12, 0x56, 0xAB, 255})},
      {"an unknown key is transparent black; a longer row is accepted",
       XpmFile("2 1 1 2", {"aa c white", "aazzqq"}), Bytes({255, 255, 255, 255, 0, 0, 0, 0})},
      {"a key defined twice takes its first colour; keys sort apart from their table order",
       XpmFile("4 1 4 2", {"zz c #000001", "ab c #000002", "zz c #000003", "aa c #000004", "aaabzzqq"}),
       Bytes({0, 0, 4, 255, 0, 0, 2, 255, 0, 0, 1, 255, 0, 0, 0, 0})},
      {"cpp 9", XpmFile("1 1 1 9", {"aaaaaaaaa c red", "aaaaaaaaa"}), ""},
      {"16384 x 16384 from a few rows", XpmFile("16384 16384 1 1", {"a c red", "aaaa", "aaaa"}), ""},
      {"4097 colours", XpmFile("1 1 4097 1", {"a c red", "a"}), ""},
      {"a width of 0", XpmFile("0 1 1 1", {"a c red", "a"}), ""},
      {"three numbers", XpmFile("1 1 1", {"a c red", "a"}), ""},
      {"a short row", XpmFile("3 1 1 1", {"a c red", "aa"}), ""},
      {"a missing row", XpmFile("1 2 1 1", {"a c red", "a"}), ""},
      {"a colour string shorter than cpp", XpmFile("1 1 1 2", {"a", "aa"}), ""},
      {"65535 x 65535", XpmFile("65535 65535 1 1", {"a c red", "a"}), ""},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(XPM_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    if (c.want.empty()) {
      EXPECT_FALSE(Raster_ImageIsValid(&image)) << c.what;
    } else {
      ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
      EXPECT_EQ(Rgba(image), c.want) << c.what;
    }
  }

  // The marker without a blank is recognised; one past the first 256 bytes is not.
  EXPECT_TRUE(XPM_Probe(AsStr8(std::string("\xEF\xBB\xBF  /*XPM*/ x"))));
  EXPECT_FALSE(XPM_Probe(AsStr8(std::string(260, 'x') + "/* XPM */")));
  u8 rgba[4];
  EXPECT_FALSE(XPM_ColorFromHex(AsStr8(std::string("#12345")), rgba));
  EXPECT_FALSE(XPM_ColorFromHex(AsStr8(std::string("#12g")), rgba));
}

}  // namespace xpm_test
