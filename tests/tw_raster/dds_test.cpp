// DDS: ImageMagick's files within 1 of its own decode, hand-built blocks exact by the block
// formulas, the header rules, damaged files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

void DDS_DecodeAlphaBlock(const u8 block[8], u8 out[16]);

namespace dds_test {
using namespace raster_fixtures;
using namespace raster_test;

// A 128-byte header: size, pixel format flags, four-character code or bit count and masks.
std::string Header(u32 width, u32 height, u32 flags, const std::string &fourcc, u32 bits = 0, u32 red = 0,
                   u32 green = 0, u32 blue = 0, u32 alpha = 0) {
  std::string h = "DDS " + U32LE(124) + U32LE(0x1007) + U32LE(height) + U32LE(width) + Zeros(8 + 4 + 44) + U32LE(32) +
                  U32LE(flags) + (fourcc.empty() ? Zeros(4) : fourcc) + U32LE(bits) + U32LE(red) + U32LE(green) +
                  U32LE(blue) + U32LE(alpha) + Zeros(20);
  EXPECT_EQ(h.size(), 128u);
  return h;
}

struct FixtureCase {
  const char *name;
  u32 width;
  u32 height;
};
// See tests/fixtures/dds/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"dxt1", 37, 21}, {"dxt5", 37, 21}, {"rgba32", 37, 21}, {"dxt1_mips", 32, 16}};

TEST(Dds, FixturesDecodeWithinOneOfImageMagick) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(DDS_Decode, test.arena, Fixture("dds", std::string(c.name) + ".dds"));
    std::string reference = Fixture("dds", std::string(c.name) + ".rgba");
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.name;
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Dds) << c.name;
    ASSERT_EQ(reference.size(), image.size) << c.name;
    int worst = 0;
    for (u64 i = 0; i < image.size; i += 1) worst = std::max(worst, abs((int)image.pixels[i] - (u8)reference[i]));
    EXPECT_LE(worst, 1) << c.name;
  }
  // ImageMagick writes 24-bit rows unpadded; the decoder reads rows padded to 4 bytes, which
  // this file is too short for.
  RasterImage rgb24 = DecodeOnce(DDS_Decode, test.arena, Fixture("dds", "rgb24.dds"));
  ExpectWellFormed(rgb24, "rgb24");
  EXPECT_FALSE(Raster_ImageIsValid(&rgb24));
}

TEST(Dds, DamagedFixturesNeverOverrun) {
  for (const char *name : {"dxt1", "dxt5"}) {
    ExpectSurvivesDamage(DDS_Decode, Fixture("dds", std::string(name) + ".dds"), name);
  }
}

std::string Pixel(int r, int g, int b, int a) { return Bytes({r, g, b, a}); }

// Colour 0 and 1 of the blocks below: 5:6:5 values expanded with rounding.
// 0xF800 is (255, 0, 0); 0x001F is (0, 0, 255).
TEST(Dds, HandBuiltBlocksFollowTheFormulas) {
  // Indices 0, 1, 2, 3 on the first row, then 3s.
  std::string indices = Bytes({0xE4, 0xFF, 0xFF, 0xFF});
  std::string four_colour = U16LE(0xF800) + U16LE(0x001F) + indices;   // c0 > c1
  std::string three_colour = U16LE(0x001F) + U16LE(0xF800) + indices;  // c0 <= c1
  struct Case {
    const char *what;
    std::string file;
    std::string first_row;  // 4 pixels
  };
  // DXT3 alpha nibbles: pixel 0 low nibble of byte 0 (1 -> 17), pixel 1 high nibble (15 -> 255),
  // pixel 2 (0), pixel 3 (8 -> 136).
  std::string dxt3_alpha = Bytes({0xF1, 0x80, 0, 0, 0, 0, 0, 0});
  // DXT5 alpha blocks with indices 0, 1, 2, 7 on the first row (bits 0-11: 000 001 010 111).
  auto alpha_block = [](int a0, int a1) { return Bytes({a0, a1, 0x88, 0x0E, 0, 0, 0, 0}); };
  const Case cases[] = {
      {"DXT1, four colours", Header(4, 4, 4, "DXT1") + four_colour,
       Pixel(255, 0, 0, 255) + Pixel(0, 0, 255, 255) + Pixel(170, 0, 85, 255) + Pixel(85, 0, 170, 255)},
      {"DXT1, three colours and transparent", Header(4, 4, 4, "DXT1") + three_colour,
       Pixel(0, 0, 255, 255) + Pixel(255, 0, 0, 255) + Pixel(127, 0, 127, 255) + Pixel(0, 0, 0, 0)},
      {"DXT3 nibbles, no transparent mode", Header(4, 4, 4, "DXT3") + dxt3_alpha + three_colour,
       Pixel(0, 0, 255, 17) + Pixel(255, 0, 0, 255) + Pixel(85, 0, 170, 0) + Pixel(170, 0, 85, 136)},
      {"DXT5, eight alphas", Header(4, 4, 4, "DXT5") + alpha_block(200, 60) + four_colour,
       Pixel(255, 0, 0, 200) + Pixel(0, 0, 255, 60) + Pixel(170, 0, 85, (6 * 200 + 60) / 7) +
           Pixel(85, 0, 170, (1 * 200 + 6 * 60) / 7)},
      {"DXT5, six alphas with 0 and 255", Header(4, 4, 4, "DXT5") + alpha_block(60, 200) + four_colour,
       Pixel(255, 0, 0, 60) + Pixel(0, 0, 255, 200) + Pixel(170, 0, 85, (4 * 60 + 200) / 5) + Pixel(85, 0, 170, 255)},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(DDS_Decode, test.arena, c.file);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(std::string((const char *)image.pixels, 16), c.first_row) << c.what;
  }
  // DXT5 index 6 in the six-alpha mode is 0.
  u8 alphas[16];
  DDS_DecodeAlphaBlock((const u8 *)Bytes({60, 200, 6, 0, 0, 0, 0, 0}).data(), alphas);
  EXPECT_EQ(alphas[0], 0);
  EXPECT_EQ(alphas[1], 60);
}

TEST(Dds, SurfaceSizesAndRefusals) {
  std::string block8 = U16LE(0xF800) + U16LE(0x001F) + Zeros(4);
  std::string block16 = Zeros(8) + block8;
  // 5 x 3 at 24 bits: rows of 15 bytes padded to 16.
  std::string rows24;
  for (int y = 0; y < 3; y += 1) rows24 += Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xEE});
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  };
  const Case cases[] = {
      {"1 x 1 DXT1, one block", Header(1, 1, 4, "DXT1") + block8, true},
      {"5 x 3 DXT5, two blocks", Header(5, 3, 4, "DXT5") + block16 + block16, true},
      {"5 x 3 DXT5, 31 bytes", Header(5, 3, 4, "DXT5") + (block16 + block16).substr(0, 31), false},
      {"24-bit, padded rows", Header(5, 3, 0x40, "", 24, 0xFF0000, 0xFF00, 0xFF) + rows24, true},
      {"24-bit, one byte short", Header(5, 3, 0x40, "", 24, 0xFF0000, 0xFF00, 0xFF) + rows24.substr(0, 47), false},
      {"32-bit, swapped masks", Header(1, 1, 0x41, "", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000) + Zeros(4), true},
      {"32-bit, odd masks", Header(1, 1, 0x41, "", 32, 0xFF, 0xFF0000, 0xFF00, 0xFF000000) + Zeros(4), false},
      {"extended header", Header(4, 4, 4, "DX10") + Zeros(20) + block16, false},
      {"DXT2", Header(4, 4, 4, "DXT2") + block16, false},
      {"DXT4", Header(4, 4, 4, "DXT4") + block16, false},
      {"one-channel blocks", Header(4, 4, 4, "ATI1") + block16, false},
      {"two-channel blocks", Header(4, 4, 4, "ATI2") + block16, false},
      {"BC6", Header(4, 4, 4, "BC6H") + block16, false},
      {"BC7", Header(4, 4, 4, "BC7L") + block16, false},
      {"16-bit pixels", Header(1, 1, 0x40, "", 16, 0xF800, 0x7E0, 0x1F) + Zeros(4), false},
      {"palette", Header(1, 1, 0x20, "", 8) + Zeros(1028), false},
      {"luminance", Header(1, 1, 0x20000, "", 8, 0xFF) + Zeros(4), false},
      {"zero width", Header(0, 1, 4, "DXT1") + block8, false},
      {"width past 65,535", Header(65536, 1, 4, "DXT1") + block8, false},
      {"huge, little data", Header(65535, 65535, 4, "DXT1") + block8, false},
      {"wrong header size", Put(Header(1, 1, 4, "DXT1"), 4, U32LE(128)) + block8, false},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(DDS_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  RasterImage rgb = DecodeOnce(DDS_Decode, test.arena, cases[3].file);
  ASSERT_TRUE(Raster_ImageIsValid(&rgb));
  // Pixel (0, 1): bytes 1, 2, 3 as 0x030201, red in bits 16-23; 24-bit pixels are opaque.
  EXPECT_EQ(std::string((const char *)rgb.pixels + 5 * 4, 4), Bytes({3, 2, 1, 255}));
  EXPECT_EQ(std::string((const char *)rgb.pixels + 4 * 4, 4), Bytes({15, 14, 13, 255}));
  EXPECT_EQ(Raster_SniffFormat(AsStr8(cases[0].file)), (RasterFormat)RasterFormat_Dds);
}

}  // namespace dds_test
