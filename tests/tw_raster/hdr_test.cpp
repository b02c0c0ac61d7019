// Radiance HDR: ImageMagick's and pfstools' files against the tone map of ImageMagick's float
// reading, the header and resolution rules, run-length packets, damaged files, and the writer
// read back by the decoder and by ImageMagick.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"

void HDR_RgbeToRgba8(const u8 rgbe[4], u8 rgba[4]);

namespace hdr_test {
using namespace raster_fixtures;
using namespace raster_test;

// The tone map of one RGBE pixel, by the formula: f = 2^(E - 136), each channel the integer
// part of clamp(255 x (m x f)^(1 / 2.2), 0, 255) + 0.5, in f32.
std::string ToneMap(const u8 rgbe[4]) {
  std::string rgba(4, (char)255);
  for (int c = 0; c < 3; c += 1) {
    f32 v = rgbe[3] == 0 ? 0.0f : 255.0f * powf((f32)rgbe[c] * ldexpf(1.0f, rgbe[3] - 136), 0.45454544f);
    rgba[c] = (char)(u8)((v > 255.0f ? 255.0f : v) + 0.5f);
  }
  return rgba;
}

// RGBA bytes from ImageMagick's linear RGB floats. ImageMagick's floats carry a relative error
// near 1e-5 from its quantum scaling, so the RGBE bytes are recovered first: E from the largest
// channel (whose mantissa is 128 to 255), each mantissa rounded.
std::string ToneMapped(const std::string &floats) {
  std::string rgba;
  const f32 *f = (const f32 *)floats.data();
  for (size_t i = 0; i + 3 <= floats.size() / 4; i += 3) {
    f32 largest = fmaxf(f[i], fmaxf(f[i + 1], f[i + 2]));
    u8 rgbe[4] = {0, 0, 0, 0};
    if (largest > 0.0f) {
      int e = 0;
      frexpf(largest * 1.0001f, &e);  // a mantissa of 128 read a hair low keeps its exponent
      rgbe[3] = (u8)(e + 128);
      for (int c = 0; c < 3; c += 1) rgbe[c] = (u8)lrintf(ldexpf(f[i + c], 136 - rgbe[3]));
    }
    rgba += ToneMap(rgbe);
  }
  return rgba;
}

// The writer's RGBE of one pixel, by the formula.
void ToRgbe(const u8 *rgba, u8 rgbe[4]) {
  f32 linear[3];
  for (int c = 0; c < 3; c += 1) linear[c] = powf(rgba[c] / 255.0f, 2.2f);
  f32 largest = fmaxf(linear[0], fmaxf(linear[1], linear[2]));
  if (largest < 1e-32f) {
    memset(rgbe, 0, 4);
    return;
  }
  int e = 0;
  f32 scale = frexpf(largest, &e) * 256.0f / largest;
  for (int c = 0; c < 3; c += 1) rgbe[c] = (u8)(scale * linear[c]);
  rgbe[3] = (u8)(e + 128);
}

struct FixtureCase {
  const char *name;
  u32 width;
};
// See tests/fixtures/hdr/make_fixtures.sh.
const FixtureCase fixture_cases[] = {{"im_rle", 37}, {"im_flat", 7}, {"pf_rle", 37}};

TEST(Hdr, FixturesDecodeToTheToneMapOfImageMagicksReading) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(HDR_Decode, test.arena, Fixture("hdr", std::string(c.name) + ".hdr"));
    ExpectPixelsEqual(image, ToneMapped(Fixture("hdr", std::string(c.name) + ".f32")), c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.channels, 3) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Hdr) << c.name;
  }
  // Run-length rows 7 pixels wide are read as flat pixels, which are too few.
  RasterImage narrow = DecodeOnce(HDR_Decode, test.arena, Fixture("hdr", "pf_narrow_rle.hdr"));
  ExpectWellFormed(narrow, "pf_narrow_rle");
  EXPECT_FALSE(Raster_ImageIsValid(&narrow));
}

TEST(Hdr, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(HDR_Decode, Fixture("hdr", std::string(c.name) + ".hdr"), c.name);
  }
}

TEST(Hdr, PixelConversion) {
  struct Case {
    u8 rgbe[4];
    u8 rgba[4];
  };
  const Case cases[] = {
      {{200, 100, 50, 0}, {0, 0, 0, 255}},        // exponent 0 is black
      {{255, 255, 255, 136}, {255, 255, 255, 255}},  // clipped
      {{128, 128, 128, 128}, {186, 186, 186, 255}},  // 0.5 ^ (1 / 2.2) x 255
      {{128, 0, 64, 129}, {255, 0, 186, 255}},
  };
  for (const Case &c : cases) {
    u8 rgba[4];
    HDR_RgbeToRgba8(c.rgbe, rgba);
    EXPECT_EQ(memcmp(rgba, c.rgba, 4), 0) << (int)rgba[0] << " " << (int)rgba[1] << " " << (int)rgba[2];
  }
}

std::string Header(const std::string &resolution) {
  return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
}

TEST(Hdr, HeaderAndResolutionRules) {
  std::string pixel = Bytes({128, 128, 128, 128});
  std::string two = pixel + pixel;
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  };
  const Case cases[] = {
      {"plain", Header("-Y 1 +X 2") + two, true},
      {"RGBE signature, comments, exposure", "#?RGBE\n# made by hand\nEXPOSURE=1.0\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n" + two, true},
      {"two spaces before +X", Header("-Y 1  +X 2") + two, true},
      {"text after the width", Header("-Y 1 +X 2 rest") + two, true},
      {"+Y orientation", Header("+Y 1 +X 2") + two, false},
      {"-X orientation", Header("-Y 1 -X 2") + two, false},
      {"rotated", Header("+X 2 -Y 1") + two, false},
      {"nothing after +X", Header("-Y 1 +X ") + two, false},
      {"zero height", Header("-Y 0 +X 2") + two, false},
      {"XYZE", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 2\n" + two, false},
      {"no format line", "#?RADIANCE\n\n-Y 1 +X 2\n" + two, false},
      {"signature ends in CR", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n" + two, false},
      {"format line ends in CR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\r\n\n-Y 1 +X 2\n" + two, false},
      {"one pixel short", Header("-Y 1 +X 2") + pixel, false},
      {"header never ends", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", false},
      {"huge sides", Header("-Y 4294967295 +X 4294967295") + two, false},
      {"side past u32", Header("-Y 99999999999 +X 2") + two, false},
      {"over the side limit", Header("-Y 1 +X 16385") + two, false},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(HDR_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  // A header line longer than the 1023 characters kept is skipped.
  std::string long_line = "#?RADIANCE\n# " + std::string(5000, 'x') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n" + two;
  RasterImage image = DecodeOnce(HDR_Decode, test.arena, long_line);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.pixels[0], 186);
}

// One run-length row of width 8: each component as the given packets.
std::string RleRow(const std::string &packets) { return Bytes({2, 2, 0, 8}) + packets; }

TEST(Hdr, RunLengthRows) {
  std::string runs = Bytes({128 + 8, 128}) + Bytes({128 + 8, 64}) + Bytes({128 + 8, 0}) + Bytes({128 + 8, 129});
  std::string literal_r = Bytes({3, 128, 0, 128, 128 + 5, 64});
  std::string rest = Bytes({128 + 8, 0, 128 + 8, 0, 128 + 8, 129});
  struct Case {
    const char *what;
    std::string data;
    bool decodes;
  };
  const Case cases[] = {
      {"runs", RleRow(runs) + RleRow(runs), true},
      {"literals and runs", RleRow(literal_r + rest) + RleRow(runs), true},
      {"an empty literal fills nothing", RleRow(Bytes({0}) + runs) + RleRow(runs), true},
      {"a count of 128 is a literal", RleRow(Bytes({128}) + Zeros(128) + runs) + RleRow(runs), false},
      {"run past the row", RleRow(Bytes({128 + 9, 1}) + runs) + RleRow(runs), false},
      {"literal past the row", RleRow(Bytes({9}) + Zeros(9) + runs) + RleRow(runs), false},
      {"wrong width in the row header", Bytes({2, 2, 0, 9}) + runs + RleRow(runs), false},
      {"data ends in a packet", RleRow(runs) + RleRow(runs.substr(0, 7)), false},
      {"second row flat, too short", RleRow(runs) + Zeros(60), false},
      {"second row flat, enough for the image", RleRow(runs) + Zeros(64), true},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(HDR_Decode, test.arena, Header("-Y 2 +X 8") + c.data);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  RasterImage image = DecodeOnce(HDR_Decode, test.arena, Header("-Y 2 +X 8") + RleRow(literal_r + rest) + RleRow(runs));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const u8 first[4] = {255, 0, 0, 255}, second[4] = {0, 0, 0, 255}, last[4] = {186, 0, 0, 255};
  EXPECT_EQ(memcmp(image.pixels, first, 4), 0);
  EXPECT_EQ(memcmp(image.pixels + 4, second, 4), 0);
  EXPECT_EQ(memcmp(image.pixels + 7 * 4, last, 4), 0);
  const u8 run_pixel[4] = {255, 186, 0, 255};
  EXPECT_EQ(memcmp(image.pixels + 8 * 4, run_pixel, 4), 0);
}

// A test image whose pixels cover the 8-bit range in every channel.
std::string TestPixels(u32 width, u32 height) {
  std::string pixels((size_t)width * height * 4, '\0');
  for (size_t i = 0; i < pixels.size(); i += 4) {
    u32 n = (u32)(i / 4);
    pixels[i] = (char)(n * 7);
    pixels[i + 1] = (char)(n * 13 + 5);
    pixels[i + 2] = (char)(n / 3);
    pixels[i + 3] = (char)n;
  }
  return pixels;
}

RasterImage ImageOf(std::string &pixels, u32 width, u32 height) {
  RasterImage image = {};
  image.pixels = (u8 *)pixels.data();
  image.size = pixels.size();
  image.width = width;
  image.height = height;
  image.channels = 4;
  image.frame_count = 1;
  return image;
}

// The writer's file is the formula's RGBE, flat or as run-length rows of literal packets, and
// reads back as their tone map; on both sides of each width bound.
TEST(Hdr, WriterRoundTripsItsRgbe) {
  struct Case {
    u32 width;
    u32 height;
    bool run_length;
  };
  const Case cases[] = {{7, 3, false}, {8, 3, true}, {37, 21, true}, {32767, 2, true}, {32768, 2, false}};
  RasterPixelLimits saved = Raster_PixelLimits;
  Raster_PixelLimits.max_side = 32768;
  TestArena test;
  for (const Case &c : cases) {
    std::string pixels = TestPixels(c.width, c.height);
    RasterImage source = ImageOf(pixels, c.width, c.height);
    std::string expected = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(c.height) + " +X " +
                           std::to_string(c.width) + "\n";
    std::string tone_mapped;
    for (u32 y = 0; y < c.height; y += 1) {
      std::string row;
      for (u32 x = 0; x < c.width; x += 1) {
        u8 rgbe[4];
        ToRgbe((const u8 *)pixels.data() + ((size_t)y * c.width + x) * 4, rgbe);
        row.append((const char *)rgbe, 4);
        tone_mapped += ToneMap(rgbe);
      }
      if (!c.run_length) {
        expected += row;
        continue;
      }
      expected += Bytes({2, 2, (int)(c.width >> 8), (int)(c.width & 255)});
      for (u32 component = 0; component < 4; component += 1) {
        for (u32 x = 0; x < c.width; x += 128) {
          u32 count = std::min(c.width - x, 128u);
          expected.push_back((char)count);
          for (u32 i = 0; i < count; i += 1) expected.push_back(row[(size_t)(x + i) * 4 + component]);
        }
      }
    }
    RasterEncoded encoded;
    HDR_Encode(&encoded, test.arena, &source, 0);
    ASSERT_NE(encoded.data, nullptr) << c.width;
    EXPECT_EQ(encoded.format, (u32)RasterFormat_Hdr);
    std::string file((const char *)encoded.data, encoded.size);
    EXPECT_TRUE(file == expected) << "width " << c.width << ": " << file.size() << " bytes, want " << expected.size();
    RasterImage decoded = DecodeOnce(HDR_Decode, test.arena, file);
    ExpectPixelsEqual(decoded, tone_mapped, "read back, width " + std::to_string(c.width));
  }
  Raster_PixelLimits = saved;
}

TEST(Hdr, WriterPixelRules) {
  TestArena test;
  // White is mantissas 128 and exponent 129 and reads back as 255; black is all zero.
  std::string pixels = Bytes({255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 9});
  RasterImage source = ImageOf(pixels, 3, 1);
  RasterEncoded encoded;
  Raster_Encode(&encoded, test.arena, RasterFormat_Hdr, &source, 0);
  std::string file((const char *)encoded.data, encoded.size);
  std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 3\n";
  EXPECT_EQ(file, header + Bytes({128, 128, 128, 129, 0, 0, 0, 0, 128, 0, 0, 129}));
  RasterImage decoded = DecodeOnce(HDR_Decode, test.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  EXPECT_EQ(std::string((const char *)decoded.pixels, 12), Bytes({255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255}));

  // An empty source writes nothing.
  RasterImage empty = {};
  HDR_Encode(&encoded, test.arena, &empty, 0);
  EXPECT_EQ(encoded.data, nullptr);
  EXPECT_EQ(encoded.size, 0u);
}

TEST(Hdr, ImageMagickReadsTheWrittenRgbe) {
  if (!ToolInstalled("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TestArena test;
  for (u32 width : {7u, 37u}) {
    std::string pixels = TestPixels(width, 5);
    RasterImage source = ImageOf(pixels, width, 5);
    RasterEncoded encoded;
    HDR_Encode(&encoded, test.arena, &source, 0);
    std::string file((const char *)encoded.data, encoded.size);
    RasterImage decoded = DecodeOnce(HDR_Decode, test.arena, file);
    std::string path = WriteTempFile(file, ".hdr");
    ASSERT_FALSE(path.empty());
    std::string floats = CommandOutput("/usr/bin/convert '" + path +
                                       "' -set colorspace sRGB -depth 32 -define quantum:format=floating-point rgb:- 2>/dev/null");
    unlink(path.c_str());
    ExpectPixelsEqual(decoded, ToneMapped(floats), "ImageMagick's reading, width " + std::to_string(width));
  }
}

}  // namespace hdr_test
