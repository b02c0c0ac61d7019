// PSD: ImageMagick's documents (PackBits and raw, 8 and 16 bits) against ImageMagick's decodes,
// the header rules, the two fixes (16-bit PackBits planes keep the high byte of two; unmatted
// colours darker than the matte clamp to 0), damage, and the writer read back by ImageMagick.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <string>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace psd_test {
using namespace raster_fixtures;
using namespace raster_test;

const char *const fixture_names[] = {"rle8", "raw8", "rle16", "raw16"};

// A document of the given header fields, empty sections and `data` after the compression.
std::string PsdFile(u32 channels, u32 width, u32 height, u32 depth, u32 compression, const std::string &data,
                    u32 mode = 3, u32 version = 1) {
  return std::string("8BPS") + U16BE(version) + Zeros(6) + U16BE(channels) + U32BE(height) + U32BE(width) +
         U16BE(depth) + U16BE(mode) + U32BE(0) + U32BE(0) + U32BE(0) + U16BE(compression) + data;
}

TEST(Psd, FixturesDecodeLikeImageMagick) {
  TestArena test;
  for (const char *name : fixture_names) {
    RasterImage image = DecodeOnce(PSD_Decode, test.arena, Fixture("psd", std::string(name) + ".psd"));
    ExpectPixelsEqual(image, Fixture("psd", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    EXPECT_EQ(image.channels, 3) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Psd) << name;
    EXPECT_EQ(image.frame_count, 1u) << name;
  }
}

// stb_image agrees on the 8-bit documents.
TEST(Psd, EightBitFixturesDecodeLikeStbImage) {
  TestArena test;
  for (const char *name : {"rle8", "raw8"}) {
    std::string bytes = Fixture("psd", std::string(name) + ".psd");
    int w = 0, h = 0, n = 0;
    u8 *theirs = stbi_load_from_memory((const u8 *)bytes.data(), (int)bytes.size(), &w, &h, &n, 4);
    ASSERT_NE(theirs, nullptr) << name;
    RasterImage image = DecodeOnce(PSD_Decode, test.arena, bytes);
    ExpectPixelsEqual(image, std::string((const char *)theirs, (size_t)w * h * 4), name);
    stbi_image_free(theirs);
  }
}

TEST(Psd, DamagedFixturesNeverOverrun) {
  for (const char *name : {"rle8", "rle16"}) {
    ExpectSurvivesDamage(PSD_Decode, Fixture("psd", std::string(name) + ".psd"), name);
  }
}

TEST(Psd, HeaderAndDataRules) {
  std::string rgb = Bytes({10, 20, 30});
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  } cases[] = {
      {"3 channels, 8 bits, raw", PsdFile(3, 1, 1, 8, 0, rgb), true},
      {"version 2", PsdFile(3, 1, 1, 8, 0, rgb, 3, 2), false},
      {"CMYK", PsdFile(3, 1, 1, 8, 0, rgb, 4), false},
      {"greyscale", PsdFile(3, 1, 1, 8, 0, rgb, 1), false},
      {"32 bits", PsdFile(3, 1, 1, 32, 0, rgb + rgb + rgb + rgb), false},
      {"0 channels", PsdFile(0, 1, 1, 8, 0, rgb), false},
      {"17 channels", PsdFile(17, 1, 1, 8, 0, Zeros(17)), false},
      {"zero width", PsdFile(3, 0, 1, 8, 0, rgb), false},
      {"over the side limit", PsdFile(3, 16385, 1, 8, 0, rgb), false},
      {"compression 2", PsdFile(3, 1, 1, 8, 2, rgb), false},
      {"8-bit raw cut short", PsdFile(3, 1, 1, 8, 0, rgb.substr(0, 2)), false},
      {"16-bit raw cut short", PsdFile(3, 1, 1, 16, 0, Bytes({1, 2, 3})), true},
      {"section past the end", std::string("8BPS") + U16BE(1) + Zeros(6) + U16BE(3) + U32BE(1) + U32BE(1) +
                                   U16BE(8) + U16BE(3) + U32BE(1000) + rgb, false},
      {"PackBits run past the plane", PsdFile(3, 1, 1, 8, 1, Zeros(6) + Bytes({255, 7}) + Zeros(4)), false},
      {"PackBits input ends early", PsdFile(3, 200, 1, 8, 1, Zeros(6) + Bytes({127}) + Zeros(20)), false},
      {"PackBits data under 2 bytes per 128 of each plane", PsdFile(3, 2, 1, 8, 1, Zeros(6) + Bytes({0, 7})), false},
      {"16-bit raw with under a byte per pixel", PsdFile(3, 4, 1, 16, 0, Bytes({1, 2, 3})), false},
      {"row table past the end", PsdFile(3, 1, 4, 8, 1, Zeros(5)), false},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(PSD_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  // A 16-bit raw document cut short reads zeros where its data is missing: R is 0x01, G's
  // sample has only its high byte (0x03), B is missing.
  RasterImage cut = DecodeOnce(PSD_Decode, test.arena, PsdFile(3, 1, 1, 16, 0, Bytes({1, 2, 3})));
  ASSERT_TRUE(Raster_ImageIsValid(&cut));
  EXPECT_EQ(std::string((char *)cut.pixels, 4), Bytes({1, 3, 0, 255}));
}

TEST(Psd, ChannelsAndThe16BitPackBitsFix) {
  TestArena test;
  struct Case {
    const char *what;
    std::string file;
    std::string pixels;  // RGBA
    u8 channels;
  } cases[] = {
      // Five planes of one pixel: the fifth is not read.
      {"5 channels", PsdFile(5, 1, 1, 8, 0, Bytes({10, 20, 30, 255, 99})), Bytes({10, 20, 30, 255}), 4},
      {"1 channel", PsdFile(1, 1, 1, 8, 0, Bytes({77})), Bytes({77, 0, 0, 255}), 3},
      // 2 x 1, 16 bits, PackBits: a literal of 4 bytes per plane; each sample keeps its high byte.
      {"16-bit PackBits",
       PsdFile(3, 2, 1, 16, 1,
               Zeros(6) + Bytes({3, 0x12, 0x34, 0x56, 0x78, 3, 0x9A, 0xBC, 0xDE, 0xF0}) + Bytes({0xFD, 0x44})),
       Bytes({0x12, 0x9A, 0x44, 255, 0x56, 0xDE, 0x44, 255}), 3},
      // 8 bits, PackBits: a repeat, a no-op header 128, and a literal.
      {"8-bit PackBits", PsdFile(3, 2, 1, 8, 1, Zeros(6) + Bytes({0xFF, 9, 128, 1, 4, 5, 0xFF, 6})),
       Bytes({9, 4, 6, 255, 9, 5, 6, 255}), 3},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(PSD_Decode, test.arena, c.file);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.channels, c.channels) << c.what;
    EXPECT_EQ(std::string((char *)image.pixels, image.size), c.pixels) << c.what;
  }
}

TEST(Psd, UnmatteWhite) {
  struct Case {
    const char *what;
    std::string in, out;
  } cases[] = {
      {"white at half alpha stays white", Bytes({255, 255, 255, 128}), Bytes({255, 255, 255, 128})},
      {"alpha 0 untouched", Bytes({1, 2, 3, 0}), Bytes({1, 2, 3, 0})},
      {"alpha 255 untouched", Bytes({1, 2, 3, 255}), Bytes({1, 2, 3, 255})},
      // 200 at alpha 128: 200 x 1.9922 - 0.9922 x 255 = 145.4.
      {"a matted grey", Bytes({200, 200, 200, 128}), Bytes({145, 145, 145, 128})},
      // Darker than a white matte allows: below 0, clamped (not wrapped to a bright value).
      {"black over white clamps", Bytes({0, 10, 128, 128}), Bytes({0, 0, 1, 128})},
  };
  for (const Case &c : cases) {
    std::string pixels = c.in;
    PSD_UnmatteWhite((u8 *)pixels.data(), 1);
    EXPECT_EQ(pixels, c.out) << c.what;
  }
  // Through the decoder: a 4-channel document with a dark pixel over the white matte.
  TestArena test;
  RasterImage image = DecodeOnce(PSD_Decode, test.arena, PsdFile(4, 2, 1, 8, 0, Bytes({0, 255, 0, 255, 0, 255, 128, 128})));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.channels, 4);
  EXPECT_EQ(std::string((char *)image.pixels, 8), Bytes({0, 0, 0, 128, 255, 255, 255, 128}));
}

TEST(Psd, EncoderWritesRawRgb) {
  TestArena test;
  u8 two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RasterImage image = {};
  Raster_SetStillImage(&image, two, 8, 2, 1, 4, RasterFormat_Png);
  RasterEncoded encoded = PSD_Encode(test.arena, &image);
  ASSERT_EQ(encoded.size, 46u);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Psd);
  EXPECT_EQ(std::string((char *)encoded.data + 40, 6), Bytes({1, 5, 2, 6, 3, 7}));
  RasterImage none = {};
  EXPECT_EQ(PSD_Encode(test.arena, &none).size, 0u);
  EXPECT_EQ(PSD_Encode(nullptr, &image).size, 0u);

  // The opaque fixture written again: read back equal here and by ImageMagick.
  RasterImage source = DecodeOnce(PSD_Decode, test.arena, Fixture("psd", "rle8.psd"));
  ASSERT_TRUE(Raster_ImageIsValid(&source));
  RasterEncoded written = PSD_Encode(test.arena, &source);
  ASSERT_EQ(written.size, 40u + 3 * 37 * 21);
  std::string bytes((char *)written.data, written.size);
  RasterImage back = DecodeOnce(PSD_Decode, test.arena, bytes);
  ExpectPixelsEqual(back, Fixture("psd", "rle8.rgba"), "written, read here");
  if (ToolInstalled("/usr/bin/convert")) {
    std::string path = WriteTempFile(bytes, ".psd");
    std::string theirs = CommandOutput("/usr/bin/convert '" + path + "[0]' -alpha on -depth 8 rgba:- 2>/dev/null");
    unlink(path.c_str());
    EXPECT_EQ(theirs, Fixture("psd", "rle8.rgba"));
  }
}

}  // namespace psd_test
