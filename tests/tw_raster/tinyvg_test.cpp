// TinyVG: script-built documents (tests/fixtures/tinyvg/make_fixtures.py, from the published
// format description) against the pixels the script computes from the sampling rules; every command,
// style, colour encoding, coordinate range and scale; paths of several segments in the published
// layout, radial gradients by distance; hand-built caps, refusals and damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "vector_test_support.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace tinyvg_test {
using namespace raster_fixtures;
using namespace raster_test;
using namespace vector_test;

struct FixtureCase {
  const char *name;
  u32 width, height;
};
const FixtureCase fixture_cases[] = {
    {"flat_fills", 48, 40}, {"lines", 256, 32}, {"gradients", 64, 48}, {"radial", 48, 48}, {"paths", 64, 64},
};

TEST(TinyVg, FixturesEqualTheScriptsPixels) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    std::string bytes = Fixture("tinyvg", std::string(c.name) + ".tvg");
    std::string expected = Fixture("tinyvg", std::string(c.name) + ".rgba");
    std::string mask = Fixture("tinyvg", std::string(c.name) + ".mask");
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), (RasterFormat)RasterFormat_TinyVg) << c.name;
    RasterImage image = DecodeOnce(TVG_Decode, test.arena, bytes);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.name;
    ASSERT_EQ(image.width, c.width) << c.name;
    ASSERT_EQ(image.height, c.height) << c.name;
    ASSERT_EQ(expected.size(), (size_t)c.width * c.height * 4) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_TinyVg);
    u32 compared = 0, differing = 0;
    for (u32 i = 0; i < c.width * c.height; i++) {
      if (!mask[i]) continue;
      compared++;
      if (memcmp(image.pixels + i * 4, expected.data() + i * 4, 4) != 0) {
        if (differing++ < 5) {
          ADD_FAILURE() << c.name << ": pixel (" << i % c.width << ", " << i / c.width << ") is "
                        << PixelAt(image, i % c.width, i / c.width) << ", want "
                        << Rgba{(u8)expected[i * 4], (u8)expected[i * 4 + 1], (u8)expected[i * 4 + 2],
                                (u8)expected[i * 4 + 3]};
        }
      }
    }
    EXPECT_EQ(differing, 0u) << c.name;
    EXPECT_GT(compared, c.width * c.height * 9 / 10) << c.name;
  }
}

// Points the script's model gives, kept here as plain facts about the fixtures.
TEST(TinyVg, FixtureFacts) {
  TestArena test;
  RasterImage radial = DecodeOnce(TVG_Decode, test.arena, Fixture("tinyvg", "radial.tvg"));
  ASSERT_TRUE(Raster_ImageIsValid(&radial));
  // Sample (31.5, 23.5) lies 7.52 from the centre of a 16-unit black-to-white ramp: t 0.470
  // gives 119; the squared-distance ratio would give 56.
  EXPECT_EQ(PixelAt(radial, 31, 23), (Rgba{119, 119, 119, 255}));
  EXPECT_EQ(PixelAt(radial, 24, 24).r, 11);  // 0.71 from the centre
  EXPECT_EQ(PixelAt(radial, 0, 0), white);
  // RGB565 with only bits 11-15 set is blue, only bits 0-4 red; the document of width 0 is
  // 256 wide; the line loop's third segment runs back to its first point.
  RasterImage lines = DecodeOnce(TVG_Decode, test.arena, Fixture("tinyvg", "lines.tvg"));
  ASSERT_TRUE(Raster_ImageIsValid(&lines));
  EXPECT_EQ(lines.width, 256u);
  EXPECT_EQ(PixelAt(lines, 1, 1), red);                       // the first line's start
  EXPECT_EQ(PixelAt(lines, 4, 4), (Rgba{0, 0, 255, 255}));    // the loop's first point
}

////////////////////////////////
// Hand-built documents: 8-bit coordinates at scale 0, RGBA8888 colours.

std::string Header(u32 width, u32 height, const std::string &colors, u32 color_count, u8 format = 0x40) {
  return std::string("rV\x01", 3) + (char)format + (char)width + (char)height + (char)color_count + colors;
}
std::string FillRects(u32 count, u32 color_index, const std::string &rects) {
  return Bytes({2, (int)count - 1, (int)color_index}) + rects;
}
std::string Rect(int x, int y, int w, int h) { return Bytes({x, y, w, h}); }
const std::string red_and_blue = Bytes({255, 0, 0, 255, 0, 0, 255, 255});

TEST(TinyVg, HandBuiltCases) {
  TestArena test;
  std::string sixty_five;
  for (int i = 0; i < 64; i++) sixty_five += Rect(0, 0, 1, 1);
  sixty_five += Rect(10, 10, 10, 10);
  struct Case {
    const char *what;
    std::string file;
    u32 width;  // 0: refused
    std::initializer_list<Probe> probes;
  } cases[] = {
      {"a rectangle", Header(20, 20, red_and_blue, 2) + FillRects(1, 0, Rect(5, 5, 10, 10)) + '\0', 20,
       {{5, 5, red}, {14, 14, red}, {15, 15, white}, {4, 5, white}}},
      {"end of data ends the commands", Header(20, 20, red_and_blue, 2) + FillRects(1, 1, Rect(5, 5, 10, 10)), 20,
       {{5, 5, {0, 0, 255, 255}}}},
      {"65 rectangles: the first 64 drawn", Header(20, 20, red_and_blue, 2) + FillRects(65, 0, sixty_five) + '\0', 20,
       {{0, 0, red}, {15, 15, white}}},
      // Scale 4: a 16-bit 160 is 10.0.
      {"scale 4", std::string("rV\x01\x04", 4) + U16LE(20) + U16LE(20) + "\x01" + Bytes({0, 0, 0, 255}) +
                      Bytes({2, 0, 0}) + U16LE(0) + U16LE(0) + U16LE(160) + U16LE(160) + '\0',
       20, {{9, 9, black}, {10, 10, white}}},
      {"command 11", Header(20, 20, red_and_blue, 2) + FillRects(1, 0, Rect(5, 5, 10, 10)) + '\x0b', 0, {}},
      {"cut inside a command", Header(20, 20, red_and_blue, 2) + FillRects(2, 0, Rect(5, 5, 10, 10)), 0, {}},
      {"colour encoding 3", Header(20, 20, red_and_blue, 2, 0x70) + FillRects(1, 0, Rect(5, 5, 10, 10)), 0, {}},
      {"coordinate range 3", Header(20, 20, red_and_blue, 2, 0xC0) + FillRects(1, 0, Rect(5, 5, 10, 10)), 0, {}},
      {"65 colours", Header(20, 20, std::string(65 * 4, '\xff'), 65) + FillRects(1, 0, Rect(5, 5, 10, 10)), 0, {}},
      {"style kind 3", Header(20, 20, red_and_blue, 2) + Bytes({2 | 0xC0, 0, 0}) + Rect(5, 5, 10, 10), 0, {}},
      {"no shapes", Header(20, 20, red_and_blue, 2) + '\0', 0, {}},
      {"a sixth VarUInt byte", Header(20, 20, red_and_blue, 2) + Bytes({2, 0x80, 0x80, 0x80, 0x80, 0x80, 0}), 0, {}},
      // A count far beyond the bytes left is refused before any loop runs over it.
      {"oversize count", Header(20, 20, red_and_blue, 2) + Bytes({1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}) + Rect(1, 1, 2, 2),
       0, {}},
      {"oversize path segment count", Header(20, 20, red_and_blue, 2) + Bytes({3, 0xFF, 0xFF, 0x03, 0}) + "\x00\x00", 0,
       {}},
      // 2049 vertices in one polygon: the document is refused.
      {"too many vertices", Header(20, 20, red_and_blue, 2) + Bytes({1, 0x80, 0x10, 0}) + std::string(2049 * 2, '\x01'),
       0, {}},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(TVG_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    if (c.width == 0) {
      EXPECT_EQ(image.pixels, nullptr) << c.what;
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.width, c.width) << c.what;
    ExpectProbes(image, c.probes, c.what);
  }
}

TEST(TinyVg, DamagedFilesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(TVG_Decode, Fixture("tinyvg", std::string(c.name) + ".tvg"), c.name);
  }
}

}  // namespace tinyvg_test
