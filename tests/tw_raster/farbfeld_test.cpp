// farbfeld decoding against farbfeld's own reference decodes (high bytes of ff2pam's samples),
// the size rules that pick the byte order, damaged files, and the writer.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace farbfeld_test {
using namespace raster_fixtures;
using namespace raster_test;

// 37 x 21 each; see tests/fixtures/farbfeld/make_fixtures.sh. ff16_le is written little-endian
// throughout, ff16_trailing has bytes after its pixels.
const char *const fixture_names[] = {"ff8", "ff16", "ff16_le", "ff16_trailing"};

// The references hold 8-bit RGBA, so a match also shows that the 16-bit samples were reduced to
// their high bytes, in whichever byte order the file has.
TEST(Farbfeld, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const char *name : fixture_names) {
    RasterImage image = DecodeOnce(Farbfeld_Decode, test.arena, Fixture("farbfeld", std::string(name) + ".ff"));
    ExpectPixelsEqual(image, Fixture("farbfeld", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    EXPECT_EQ(image.channels, 4) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Farbfeld) << name;
  }
}

TEST(Farbfeld, DamagedFixturesNeverOverrun) {
  for (const char *name : fixture_names) {
    ExpectSurvivesDamage(Farbfeld_Decode, Fixture("farbfeld", std::string(name) + ".ff"), name);
  }
}

// The format does not record its byte order; the decoder has to take the one in which width and
// height make sense for the file's size. A width of 1 read the wrong way round is 16777216, far
// over the side limit.
TEST(Farbfeld, SizeRules) {
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  };
  // All eight bytes differ, so the decoded pixel shows which byte of each sample was taken.
  std::string pixel = Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  // The first two cases are used again by index below and must keep their places. The file with
  // 16385 pixels carries all its data, so only the side limit can refuse it. 0xFFFFFFFF reads the
  // same in both orders, and its square times 8 bytes does not fit in 64 bits.
  const Case cases[] = {
      {"big-endian, exact", "farbfeld" + U32BE(1) + U32BE(1) + pixel, true},
      {"little-endian, exact", "farbfeld" + U32LE(1) + U32LE(1) + pixel, true},
      {"big-endian, trailing bytes", "farbfeld" + U32BE(1) + U32BE(1) + pixel + "xyz", true},
      {"one byte short", "farbfeld" + U32BE(1) + U32BE(1) + pixel.substr(0, 7), false},
      {"zero width", "farbfeld" + U32BE(0) + U32BE(1) + pixel, false},
      {"over the side limit", "farbfeld" + U32BE(16385) + U32BE(1) + Zeros(16385 * 8), false},
      {"at the side limit", "farbfeld" + U32BE(16384) + U32BE(1) + Zeros(16384 * 8), true},
      {"product overflows", "farbfeld" + U32BE(0xFFFFFFFF) + U32BE(0xFFFFFFFF) + pixel, false},
      {"header only", "farbfeld" + U32BE(1) + U32BE(1), false},
      {"short magic", "farbfel" + U32BE(1) + U32BE(1) + pixel, false},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(Farbfeld_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  // The high byte of each sample, read in the file's byte order.
  RasterImage big = DecodeOnce(Farbfeld_Decode, test.arena, cases[0].file);
  // The same eight pixel bytes give 0x12 from 12 34 in big-endian order and 0x34 in little-endian
  // order, so the header's byte order must carry over to the samples.
  EXPECT_EQ(memcmp(big.pixels, "\x12\x56\x9A\xDE", 4), 0);
  RasterImage little = DecodeOnce(Farbfeld_Decode, test.arena, cases[1].file);
  EXPECT_EQ(memcmp(little.pixels, "\x34\x78\xBC\xF0", 4), 0);
  // Sixteen bytes, the magic and two sizes, are the least a probe accepts. The zero sizes here
  // pass, so the probe does not judge them; that is left to the decoder.
  EXPECT_TRUE(Farbfeld_Probe(AsStr8("farbfeld" + Zeros(8))));
  EXPECT_FALSE(Farbfeld_Probe(AsStr8("farbfeld" + Zeros(7))));
}

// Lossless here is measured from the 8-bit image already decoded, not from the 16-bit samples of
// `ff16.ff`, whose low bytes are gone by then.
TEST(Farbfeld, WriterIsLosslessFor8BitData) {
  TestArena test;
  RasterImage decoded = DecodeOnce(Farbfeld_Decode, test.arena, Fixture("farbfeld", "ff16.ff"));
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  RasterEncoded encoded;
  Farbfeld_Encode(&encoded, test.arena, &decoded, 0);
  // The header takes 16 bytes and each pixel four 2-byte samples: 16 + 777 x 8 = 6232.
  ASSERT_EQ(encoded.size, 16u + 37 * 21 * 8);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Farbfeld);
  std::string bytes((const char *)encoded.data, encoded.size);
  EXPECT_EQ(bytes.substr(0, 16), "farbfeld" + U32BE(37) + U32BE(21));
  // Each byte is written twice, which is c x 257: 0x12 becomes 0x1212. This maps 255 to 65535, and
  // the high byte gives the original value back.
  EXPECT_EQ(bytes.substr(16, 4), Bytes({decoded.pixels[0], decoded.pixels[0], decoded.pixels[1], decoded.pixels[1]}));
  RasterImage again = DecodeOnce(Farbfeld_Decode, test.arena, bytes);
  ExpectPixelsEqual(again, std::string((const char *)decoded.pixels, decoded.size), "written and read again");

  // The skip comes after the checks that need no outside tool, so those still run where ff2pam is
  // missing.
  if (!ToolInstalled("ff2pam")) GTEST_SKIP() << "farbfeld's tools are not installed";
  std::string path = WriteTempFile(bytes, ".ff");
  ASSERT_FALSE(path.empty());
  // ff2pam writes a 16-bit RGBA PAM; its last width x height x 8 bytes are the samples.
  std::string pam = CommandOutput("ff2pam < '" + path + "' 2>/dev/null");
  // The file is removed before the next assert, which would return from the test and leave it
  // behind.
  unlink(path.c_str());
  // If ff2pam fails, its output is empty or short, and the unsigned subtraction on the next line
  // would wrap.
  ASSERT_GE(pam.size(), decoded.size * 2);
  // Counting from the end avoids having to parse the PAM header. The samples take twice the
  // decoded size, 6216 bytes for 37 x 21.
  std::string samples = pam.substr(pam.size() - decoded.size * 2);
  std::string high;
  for (size_t i = 0; i < samples.size(); i += 2) {
    // Both bytes of a sample must be equal, so that the comparison of high bytes below leaves
    // nothing unchecked.
    EXPECT_EQ(samples[i], samples[i + 1]) << "sample " << i / 2 << " is not c x 257";
    high.push_back(samples[i]);
  }
  ExpectPixelsEqual(decoded, high, "ff2pam's reading of the written file");
}

}  // namespace farbfeld_test
