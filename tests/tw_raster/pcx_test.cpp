// PCX decoding against ImageMagick's and Pillow's reference decodes, hand-built headers for the
// refusals and the scanline rule, and damaged files.
#include <gtest/gtest.h>
#include <string.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace pcx_test {
using namespace raster_fixtures;
using namespace raster_test;

// See tests/fixtures/pcx/make_fixtures.sh.
const char *const fixture_names[] = {
    "pcx_im_rgb",   "pcx_im_rgba",     "pcx_im_pal8",  "pcx_nb_8bit", "pcx_nb_24bit",
    "pcx_nb_packed4", "pcx_pil_1bit", "pcx_pil_grey", "pcx_pil_pal", "pcx_pil_rgb",
};

TEST(Pcx, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const char *name : fixture_names) {
    std::string file = Fixture("pcx", std::string(name) + ".pcx");
    EXPECT_TRUE(PCX_Probe(AsStr8(file))) << name;
    RasterImage image = DecodeOnce(PCX_Decode, test.arena, file);
    ExpectPixelsEqual(image, Fixture("pcx", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    EXPECT_EQ(image.channels, strstr(name, "rgba") ? 4 : 3) << name;  // a fourth plane is alpha
    EXPECT_EQ(image.format, (u32)RasterFormat_Pcx) << name;
  }
}

TEST(Pcx, DamagedFixturesNeverOverrun) {
  for (const char *name : {"pcx_pil_1bit", "pcx_nb_packed4", "pcx_im_pal8", "pcx_im_rgba"}) {
    ExpectSurvivesDamage(PCX_Decode, Fixture("pcx", std::string(name) + ".pcx"), name);
  }
}

// A 128-byte header; the 16-entry palette gives entry i the colour (i, 2i, 3i).
std::string PcxHeader(u32 width, u32 height, u32 bits, u32 planes, u32 bytes_per_line, u32 encoding = 1) {
  std::string h = Bytes({0x0A, 5, (int)encoding, (int)bits}) + U16LE(0) + U16LE(0) + U16LE(width - 1) +
                  U16LE(height - 1) + U16LE(72) + U16LE(72);
  for (int i = 0; i < 16; i += 1) h += Bytes({i, 2 * i, 3 * i});
  h += Bytes({0, (int)planes}) + U16LE(bytes_per_line);
  return Sized(h, 128);
}

TEST(Pcx, ScanlinesPalettesAndRefusals) {
  TestArena test;
  // 1 bit: header-palette entries 0 and 1.
  RasterImage image = DecodeOnce(PCX_Decode, test.arena, PcxHeader(3, 1, 1, 1, 2, 0) + Bytes({0xA0, 0}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const u8 one_bit[] = {1, 2, 3, 255, 0, 0, 0, 255, 1, 2, 3, 255};
  EXPECT_EQ(memcmp(image.pixels, one_bit, sizeof(one_bit)), 0);
  // With entries 0 and 1 equal, 0 is black and 1 white.
  std::string flat = Put(PcxHeader(3, 1, 1, 1, 2, 0), 16, Zeros(6));
  image = DecodeOnce(PCX_Decode, test.arena, flat + Bytes({0xA0, 0}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const u8 black_white[] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(memcmp(image.pixels, black_white, sizeof(black_white)), 0);

  // A run of 5 in a 2-byte scanline is cut there; the second row starts with the next byte.
  std::string cut = PcxHeader(2, 2, 8, 1, 2) + Bytes({0xC5, 7, 9, 0xC1, 3}) + Bytes({0x0C});
  std::string palette = Zeros(3 * 256);
  palette[7 * 3] = 70, palette[9 * 3] = 90, palette[3 * 3] = 30;
  image = DecodeOnce(PCX_Decode, test.arena, cut + palette);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const u8 rows[] = {70, 0, 0, 255, 70, 0, 0, 255, 90, 0, 0, 255, 30, 0, 0, 255};
  EXPECT_EQ(memcmp(image.pixels, rows, sizeof(rows)), 0);

  // Four 8-bit planes: red, green, blue and alpha from their planes.
  image = DecodeOnce(PCX_Decode, test.arena, PcxHeader(1, 1, 8, 4, 1, 0) + Bytes({10, 20, 30, 40}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(memcmp(image.pixels, "\x0A\x14\x1E\x28", 4), 0);

  struct Refusal {
    const char *what;
    std::string file;
  };
  const Refusal refusals[] = {
      {"8-bit palette image without the 0C marker", PcxHeader(2, 1, 8, 1, 2) + Bytes({1, 2, 0x0D}) + palette},
      {"4-bit four-plane image", PcxHeader(2, 1, 4, 4, 1, 0) + Zeros(4)},
      {"two planes", PcxHeader(1, 1, 8, 2, 1, 0) + Zeros(2)},
      {"data ends inside a scanline", PcxHeader(4, 1, 8, 3, 4, 0) + Zeros(11)},
      {"a run count of 0", PcxHeader(1, 1, 8, 3, 1) + Bytes({0xC0, 1, 1, 1})},
      {"a count byte as the last data byte", PcxHeader(2, 1, 8, 3, 2) + Bytes({1, 1, 1, 1, 1, 0xC1})},
      {"65535 x 65535", PcxHeader(65535, 65535, 8, 3, 65535) + Zeros(64)},
  };
  for (const Refusal &r : refusals) {
    RasterImage refused = DecodeOnce(PCX_Decode, test.arena, r.file);
    ExpectWellFormed(refused, r.what);
    EXPECT_FALSE(Raster_ImageIsValid(&refused)) << r.what;
  }

  // Headers the probe does not take as PCX at all.
  std::string backwards = PcxHeader(4, 4, 8, 1, 4);
  backwards = Put(backwards, 4, U16LE(10));  // x minimum above x maximum (3)
  EXPECT_FALSE(PCX_Probe(AsStr8(backwards + Zeros(900))));
  EXPECT_FALSE(PCX_Probe(AsStr8(PcxHeader(17, 1, 1, 1, 2) + Zeros(4))));  // 17 bits need 3 bytes
  EXPECT_FALSE(PCX_Probe(AsStr8(PcxHeader(1, 1, 3, 1, 1) + Zeros(4))));   // 3 bits per pixel
}

}  // namespace pcx_test
