// PNM and PAM decoding against netpbm's reference decodes, damaged files, header and token
// rules, and the binary PPM writer.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/pnm.h"

namespace pnm_test {
using namespace raster_fixtures;
using namespace raster_test;

// Here `channels` is the count the decoder must report for the source, not the layout of its
// pixels: decoded pixels take four bytes each, so a grey file reports 1 and still compares against
// a full RGBA reference.
struct FixtureCase {
  const char *file;
  u8 channels;
};

// 37 x 21 each; see tests/fixtures/pnm/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"p1.pbm", 1},         {"p2.pgm", 1},        {"p3.ppm", 3},       {"p4.pbm", 1},
    {"p5.pgm", 1},         {"p5_16.pgm", 1},     {"p6.ppm", 3},       {"p6_16.ppm", 3},
    {"pam_bw.pam", 1},     {"pam_gray.pam", 1},  {"pam_gray_alpha.pam", 2},
    {"pam_rgb.pam", 3},    {"pam_rgba.pam", 4},  {"pam_rgba16.pam", 4},
};

// The cut is at the last dot, so "p5_16.pgm" gives "p5_16.rgba". Two fixtures whose names differ
// only in the extension would share one reference.
std::string ReferenceName(const char *file) {
  std::string name = file;
  return name.substr(0, name.rfind('.')) + ".rgba";
}

// Each failure message carries the file name, because one loop covers the whole table and a bare
// line would not tell which fixture failed. The 16-bit fixtures go through the same 8-bit RGBA
// comparison as the others.
TEST(Pnm, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(PNM_Decode, test.arena, Fixture("pnm", c.file));
    ExpectPixelsEqual(image, Fixture("pnm", ReferenceName(c.file)), c.file);
    EXPECT_EQ(image.width, 37u) << c.file;
    EXPECT_EQ(image.height, 21u) << c.file;
    EXPECT_EQ(image.format, (u32)RasterFormat_Pnm) << c.file;
    EXPECT_EQ(image.channels, c.channels) << c.file;
  }
}

// Runs over the same table as the decode test, so a fixture added there gets the damage checks as
// well.
TEST(Pnm, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(PNM_Decode, Fixture("pnm", c.file), c.file);
  }
}

// Decodes text and gives the first pixel's four channels, or "refused".
std::string FirstPixel(Arena *arena, const std::string &text, u32 pixel = 0) {
  RasterImage image = DecodeOnce(PNM_Decode, arena, text);
  // Runs before the validity check, so a refused image has to be well formed too, not just marked
  // invalid.
  ExpectWellFormed(image, text);
  // A refusal becomes a word rather than a failure, which lets one table hold good and bad files
  // and compare them all as text.
  if (!Raster_ImageIsValid(&image)) return "refused";
  // Keeps a wrong `pixel` in a case from reading past the image. The text "too small" matches no
  // expected value in the table, so such a case fails visibly.
  if (pixel >= image.width * image.height) return "too small";
  const u8 *p = image.pixels + pixel * 4;
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
}

// Each case is a whole file in a string, and the expected value is the text that `FirstPixel`
// returns. The cases come in near pairs around a limit, such as a token of 63 bytes that is
// accepted and one of 64 that is refused.
TEST(Pnm, HeadersTokensAndSamples) {
  struct Case {
    const char *what;
    // A `std::string` and not a C string, since raw samples may hold zero bytes that would end the
    // text early.
    std::string text;
    // Index of the pixel to look at, counted along the rows from 0. It matters where the first
    // pixel would not show the rule.
    u32 pixel;
    const char *want;
  };
  // Samples are scaled to 0..255 with rounding: 7 of 15 gives 7 x 255 / 15 = 119, and 0x01F4 is
  // 500 of 1000, or 127.5, which becomes 128. In the 9-wide raw bitmap each row takes two bytes,
  // so pixel 8 is the top bit of 0x80 and black. In the token cases, 63 zeros and a 1 make 64
  // bytes, while 62 zeros and a 1 make 63 and still read as width 1.
  const Case cases[] = {
      {"comments between header numbers", "P6\n# made by hand\n1 # width\n1\n# max\n255\n" + Bytes({10, 20, 30}), 0,
       "10 20 30 255"},
      {"comment at the end without a line feed", "P6\n1 1\n255\n" + Bytes({10, 20, 30}) + "#", 0, "10 20 30 255"},
      {"comment without a line feed in the header", "P2\n1 1 # no end", 0, "refused"},
      {"plain maximum 15: 15 is 255", "P3 1 1 15 15 7 0", 0, "255 119 0 255"},
      {"plain sample above the maximum is clamped", "P2 1 1 15 99", 0, "255 255 255 255"},
      {"plain bitmap, 1 is black", "P1 2 1 0 1", 1, "0 0 0 255"},
      // Netpbm writes plain bitmaps this way; each digit is a pixel.
      {"plain bitmap digits run together", "P1 4 1 0101", 1, "0 0 0 255"},
      {"plain bitmap digit 2", "P1 2 1 0 2", 0, "refused"},
      {"plain bitmap digits run out", "P1 4 1 010", 0, "refused"},
      {"plain numbers run out", "P2 2 1 255 7", 0, "refused"},
      {"raw grey with maximum 1000 reads two bytes", "P5 1 1 1000\n" + Bytes({0x01, 0xF4}), 0, "128 128 128 255"},
      {"raw map one byte short", "P6 2 1 255\n" + Bytes({1, 2, 3, 4, 5}), 0, "refused"},
      {"raw bitmap rows padded to bytes", "P4 9 1\n" + Bytes({0x00, 0x80}), 8, "0 0 0 255"},
      {"maximum 0", "P5 1 1 0\n" + Bytes({0}), 0, "refused"},
      {"maximum 65536", "P5 1 1 65536\n" + Bytes({0, 0}), 0, "refused"},
      {"width not a number", "P5 x 1 255\n" + Bytes({0}), 0, "refused"},
      {"zero width", "P5 0 1 255\n" + Bytes({0}), 0, "refused"},
      {"number of 2^31", "P2 2147483648 1 255 0", 0, "refused"},
      {"token of 64 bytes", "P2 " + std::string(63, '0') + "1 1 255 0", 0, "refused"},
      {"token of 63 bytes", "P2 " + std::string(62, '0') + "1 1 255 0", 0, "0 0 0 255"},
      {"magic of three bytes", "P66 1 1 255\n" + Bytes({1, 2, 3}), 0, "refused"},
      {"PAM with an unknown tuple type decodes by depth",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE WHATEVER\nENDHDR\n" + Bytes({1, 2, 3}), 0, "1 2 3 255"},
      {"PAM depth 3 with tuple type RGB_ALPHA",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + Bytes({1, 2, 3}), 0, "refused"},
      {"PAM without MAXVAL", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nENDHDR\n" + Bytes({1, 2, 3}), 0, "refused"},
      {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + Bytes({1, 2, 3, 4, 5}), 0, "refused"},
      {"PAM key without a value", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL", 0, "refused"},
      {"PAM unknown key skipped", "P7\nWIDTH 1\nHEIGHT 1\nFOO bar\nDEPTH 2\nMAXVAL 255\nENDHDR\n" + Bytes({9, 7}), 0,
       "9 9 9 7"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", 0, "refused"},
      {"PAM lower-case key is unknown", "P7\nwidth 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + Bytes({1}), 0,
       "refused"},
  };
  TestArena test;
  for (const Case &c : cases) {
    // `FirstPixel` returns a `std::string`, so this compares contents with `want`, not pointers.
    EXPECT_EQ(FirstPixel(test.arena, c.text, c.pixel), c.want) << c.what;
  }
}

// Checks the number reader alone, including where it leaves the position, which the whole-file
// cases cannot show.
TEST(Pnm, ReadUInt) {
  struct Case {
    const char *text;
    b32 ok;
    u32 value;
    // Index just past the last digit. The byte that ends the number is not consumed: "  42 7"
    // stops at 4, on the space, and "7#x\n" stops at 1, on the comment sign.
    u64 pos_after;
  };
  // Leading blanks and comments are skipped: in "#c\n 9" the digit is at index 4, so the position
  // ends at 5. The largest value accepted is 2^31 - 1. A letter directly after the digits refuses
  // the number instead of ending it.
  const Case cases[] = {
      {"  42 7", 1, 42, 4},       {"#c\n 9", 1, 9, 5},     {"", 0, 0, 0},         {"   ", 0, 0, 0},
      {"12a", 0, 0, 0},           {"#no line feed", 0, 0, 0}, {"2147483647", 1, 2147483647u, 10},
      {"2147483648", 0, 0, 0},    {"7#x\n", 1, 7, 1},
  };
  for (const Case &c : cases) {
    // The position is both input and output, so it has to start from 0 again for each case.
    u64 pos = 0;
    u32 value = 0;
    Str8 text = Str8C(c.text);
    EXPECT_EQ(PNM_ReadUInt(text, &pos, &value), c.ok) << c.text;
    // After a refusal neither the value nor the position is checked, so callers should not rely on
    // them.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(pos, c.pos_after) << c.text;
    }
  }
}

TEST(Pnm, WriterLayoutAndReadBack) {
  TestArena test;
  // The fourth byte of each pixel is 9, a value that would stand out if alpha leaked into the
  // output. PPM has no alpha, so 16 bytes in become 12 bytes of samples after the header.
  const u8 four[] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9};
  RasterImage source = {};
  // The cast only drops `const` to fit the field. The array is constant, so the encoder must not
  // write to its source.
  source.pixels = (u8 *)four;
  source.size = sizeof(four);
  source.width = 2;
  source.height = 2;
  RasterEncoded encoded;
  PNM_Encode(&encoded, test.arena, &source, 0);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Pnm);
  std::string bytes((const char *)encoded.data, encoded.size);
  EXPECT_EQ(bytes, std::string("P6\n2 2\n255\n") + Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // The second round uses a real picture. Its source is an RGB file, so dropping alpha loses
  // nothing and the pixels can be compared in full.
  RasterImage decoded = DecodeOnce(PNM_Decode, test.arena, Fixture("pnm", "p6.ppm"));
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  PNM_Encode(&encoded, test.arena, &decoded, 0);
  RasterImage again = DecodeOnce(PNM_Decode, test.arena, std::string((const char *)encoded.data, encoded.size));
  ExpectPixelsEqual(again, std::string((const char *)decoded.pixels, decoded.size), "written and read again");

  // Placed after the checks that need no outside tool, so those have already run when the rest is
  // skipped.
  if (!ToolInstalled("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  std::string path = WriteTempFile(std::string((const char *)encoded.data, encoded.size), ".ppm");
  ASSERT_FALSE(path.empty());
  std::string read_back = ImageMagickRgba(path);
  // Removed before the comparison, so a mismatch leaves no file behind.
  unlink(path.c_str());
  ExpectPixelsEqual(decoded, read_back, "ImageMagick's reading of the written file");
}

}  // namespace pnm_test
