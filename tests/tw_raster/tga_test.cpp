// TGA decoding against ImageMagick's (and PIL's) reference decodes, damaged files, packets and
// refusals with what a refused file uses, and the 32-bit writer.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace tga_test {
using namespace raster_fixtures;
using namespace raster_test;

struct FixtureCase {
  const char *name;
  u8 channels;
};

// 37 x 21 each; see tests/fixtures/tga/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"tga24", 3},          {"tga24_pil", 3},     {"tga24_rle", 3},         {"tga24_top", 3},
    {"tga24_top_rle_id", 3}, {"tga32", 4},       {"tga32_rle", 4},         {"tga32_top", 4},
    {"tga32_top_rle", 4},  {"tga_gray", 1},      {"tga_gray_rle", 1},      {"tga_gray_top_rle", 1},
};

TEST(Tga, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(TGA_Decode, test.arena, Fixture("tga", std::string(c.name) + ".tga"));
    ExpectPixelsEqual(image, Fixture("tga", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, 37u) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Tga) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
  }
  // Colour-mapped files are not read.
  for (const char *name : {"tga_cmap.tga", "tga_cmap_rle.tga"}) {
    RasterImage image = DecodeOnce(TGA_Decode, test.arena, Fixture("tga", name));
    ExpectWellFormed(image, name);
    EXPECT_FALSE(Raster_ImageIsValid(&image)) << name;
  }
}

TEST(Tga, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(TGA_Decode, Fixture("tga", std::string(c.name) + ".tga"), c.name);
  }
  ExpectSurvivesDamage(TGA_Decode, Fixture("tga", "tga_cmap_rle.tga"), "tga_cmap_rle");
}

std::string TgaHeader(u32 type, u32 width, u32 height, u32 depth, u32 descriptor, u32 id_length = 0) {
  return Bytes({(int)id_length, 0, (int)type}) + Zeros(9) + U16LE(width) + U16LE(height) +
         Bytes({(int)depth, (int)descriptor}) + Zeros(id_length);
}

// The grey value of every pixel, top row first, or "refused".
std::string GreyPixels(Arena *arena, const std::string &file) {
  RasterImage image = DecodeOnce(TGA_Decode, arena, file);
  ExpectWellFormed(image, "hand-built");
  if (!Raster_ImageIsValid(&image)) return "refused";
  std::string grey;
  for (u64 i = 0; i < image.size; i += 4) {
    if (!grey.empty()) grey += " ";
    grey += std::to_string(image.pixels[i]);
  }
  return grey;
}

TEST(Tga, PacketsOriginsAndRefusals) {
  struct Case {
    const char *what;
    std::string file;
    const char *want;
  };
  const Case cases[] = {
      {"bottom-up: the last stored row is the top", TgaHeader(3, 2, 2, 8, 0) + Bytes({1, 2, 3, 4}), "3 4 1 2"},
      {"top-down", TgaHeader(3, 2, 2, 8, 0x20) + Bytes({1, 2, 3, 4}), "1 2 3 4"},
      {"identifier of two bytes skipped", TgaHeader(3, 2, 1, 8, 0x20, 2) + Bytes({1, 2}), "1 2"},
      {"run and raw packets across rows", TgaHeader(11, 3, 2, 8, 0x20) + Bytes({0x83, 7, 0x01, 8, 9}),
       "7 7 7 7 8 9"},
      {"a packet past the last pixel stops there", TgaHeader(11, 2, 1, 8, 0x20) + Bytes({0x85, 5}), "5 5"},
      {"a raw packet past the last pixel reads only what fits", TgaHeader(11, 2, 1, 8, 0x20) + Bytes({0x03, 1, 2}),
       "1 2"},
      {"one pixel short", TgaHeader(3, 2, 2, 8, 0x20) + Bytes({1, 2, 3}), "refused"},
      {"packets end before the last pixel", TgaHeader(11, 2, 2, 8, 0x20) + Bytes({0x82, 1}), "refused"},
      {"run packet missing its value", TgaHeader(11, 2, 1, 8, 0x20) + Bytes({0x81}), "refused"},
      {"no pixel data", TgaHeader(3, 1, 1, 8, 0x20), "refused"},
      {"16 bits per pixel", TgaHeader(2, 1, 1, 16, 0x20) + Bytes({1, 2}), "refused"},
      {"colour-map type 1", Put(TgaHeader(2, 1, 1, 24, 0x20) + Bytes({1, 2, 3}), 1, Bytes({1})), "refused"},
      {"zero width", TgaHeader(2, 0, 1, 24, 0x20) + Bytes({1, 2, 3}), "refused"},
      {"type 2 at depth 8 reads grey", TgaHeader(2, 1, 1, 8, 0x20) + Bytes({77}), "77"},
  };
  TestArena test;
  for (const Case &c : cases) {
    EXPECT_EQ(GreyPixels(test.arena, c.file), c.want) << c.what;
  }
  // Packet headers FF and 7F carry 128 pixels.
  std::string run = TgaHeader(10, 128, 2, 24, 0x20) + Bytes({0xFF, 1, 2, 3, 0x7F});
  for (int i = 0; i < 128; i += 1) run += Bytes({i, 0, 0});
  RasterImage image = DecodeOnce(TGA_Decode, test.arena, run);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.channels, 3);
  for (u32 i = 0; i < 128; i += 1) {
    EXPECT_EQ(image.pixels[i * 4 + 2], 1) << i;
    EXPECT_EQ(image.pixels[(128 + i) * 4 + 2], (u8)i) << i;
  }
}

// A refused file names what it uses that the decoder leaves out; damaged and decodable files
// name nothing.
TEST(Tga, RefusalsNameWhatIsLeftOut) {
  struct Case {
    const char *what;
    std::string file;
    const char *reason;
    bool decodes;
  } cases[] = {
      {"colour-mapped (ImageMagick)", Fixture("tga", "tga_cmap.tga"), "colour-mapped TGA is not supported", false},
      {"colour-mapped, run-length", Fixture("tga", "tga_cmap_rle.tga"), "colour-mapped TGA is not supported", false},
      {"16-bit (ffmpeg)", Fixture("tga", "tga16_rle.tga"), "16-bit TGA is not supported", false},
      {"true colour with a colour map", Put(TgaHeader(2, 1, 1, 24, 0x20) + Bytes({1, 2, 3}), 1, Bytes({1})),
       "colour-mapped TGA is not supported", false},
      {"15-bit grey", TgaHeader(3, 1, 1, 15, 0x20) + Bytes({1, 2}), "15-bit TGA is not supported", false},
      {"one pixel short", TgaHeader(3, 2, 2, 8, 0x20) + Bytes({1, 2, 3}), "", false},
      {"unknown image type", TgaHeader(5, 1, 1, 16, 0x20) + Bytes({1, 2}), "", false},
      {"decodable", Fixture("tga", "tga24.tga"), "", true},
  };
  TestArena test;
  for (const Case &c : cases) {
    Str8 reason = Raster_RefusalReason(test.arena, RasterFormat_Tga, AsStr8(c.file));
    EXPECT_EQ(std::string((const char *)reason.str, reason.size), c.reason) << c.what;
    RasterImage image = DecodeOnce(TGA_Decode, test.arena, c.file);
    EXPECT_EQ((bool)Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
}

TEST(Tga, WriterLayoutAndReadBack) {
  TestArena test;
  RasterImage decoded = DecodeOnce(TGA_Decode, test.arena, Fixture("tga", "tga32.tga"));
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  RasterEncoded encoded;
  TGA_Encode(&encoded, test.arena, &decoded, 0);
  ASSERT_EQ(encoded.size, 18u + 37 * 21 * 4);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Tga);
  std::string bytes((const char *)encoded.data, encoded.size);
  EXPECT_EQ(bytes.substr(0, 18), TgaHeader(2, 37, 21, 32, 0x28));
  EXPECT_EQ(bytes.substr(18, 4), Bytes({decoded.pixels[2], decoded.pixels[1], decoded.pixels[0], decoded.pixels[3]}));
  RasterImage again = DecodeOnce(TGA_Decode, test.arena, bytes);
  ExpectPixelsEqual(again, std::string((const char *)decoded.pixels, decoded.size), "written and read again");

  if (!ToolInstalled("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  std::string path = WriteTempFile(bytes, ".tga");
  ASSERT_FALSE(path.empty());
  std::string read_back = ImageMagickRgba(path);
  unlink(path.c_str());
  ExpectPixelsEqual(decoded, read_back, "ImageMagick's reading of the written file");
}

}  // namespace tga_test
