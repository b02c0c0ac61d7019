// Softimage PIC: script-built packets (uncompressed, pure and mixed run-length, chained alpha)
// against stb_image, the encode dispatch's writer read back, the packet and run rules, damaged
// files.
#include <gtest/gtest.h>
#include <stb_image.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"

namespace pic_test {
using namespace raster_fixtures;
using namespace raster_test;

// stb_image's RGBA of the bytes, or empty when it refuses them.
std::string StbRgba(const std::string &bytes, int *channels) {
  int w = 0, h = 0;
  // The last argument forces four bytes per pixel, while `channels` still receives the number of
  // channels in the file itself.
  u8 *pixels = stbi_load_from_memory((const u8 *)bytes.data(), (int)bytes.size(), &w, &h, channels, 4);
  if (!pixels) return std::string();
  std::string rgba((const char *)pixels, (size_t)w * h * 4);
  stbi_image_free(pixels);
  return rgba;
}

// `channels` is what the file stores, not the layout of the decoded pixels, which are compared as
// RGBA in either case.
struct FixtureCase {
  const char *name;
  u32 width, height;
  u8 channels;
};
// See tests/fixtures/pic/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"raw_rgba", 37, 21, 4},       {"raw_rgb", 37, 21, 3},         {"pure_rgb", 37, 21, 3},
    {"mixed_rgb", 37, 21, 3},      {"mixed_rgb_alpha", 37, 21, 4}, {"pure_rgb_raw_alpha", 37, 21, 4},
    {"split_channels", 37, 21, 4}, {"long_run", 300, 3, 3},
};

TEST(Pic, FixturesEqualStbImage) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    std::string bytes = Fixture("pic", std::string(c.name) + ".pic");
    int stb_channels = 0;
    std::string reference = StbRgba(bytes, &stb_channels);
    // Fatal, because without a reference decode the comparisons below would say nothing about the
    // decoder.
    ASSERT_FALSE(reference.empty()) << c.name;
    RasterImage image = DecodeOnce(PIC_Decode, test.arena, bytes);
    ExpectPixelsEqual(image, reference, c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(stb_channels, (int)c.channels) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Pic) << c.name;
  }
}

TEST(Pic, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(PIC_Decode, Fixture("pic", std::string(c.name) + ".pic"), c.name);
  }
}

TEST(Pic, WriterReadsBack) {
  TestArena test;
  RasterImage source = DecodeOnce(PIC_Decode, test.arena, Fixture("pic", "raw_rgba.pic"));
  ASSERT_TRUE(Raster_ImageIsValid(&source));
  RasterEncoded encoded = {};
  RasterEncodeOptions options = {};
  Raster_Encode(&encoded, test.arena, RasterFormat_Pic, &source, &options);
  // Fatal, since the string below is built from this pointer.
  ASSERT_NE(encoded.data, nullptr);
  std::string bytes((const char *)encoded.data, encoded.size);
  RasterImage back = DecodeOnce(PIC_Decode, test.arena, bytes);
  ExpectPixelsEqual(back, std::string((const char *)source.pixels, source.size), "read back");
  EXPECT_EQ(back.channels, 4);
  int stb_channels = 0;
  // A second, independent reader: a mistake shared by the writer and PIC_Decode would pass the
  // round trip above but not this.
  EXPECT_EQ(StbRgba(bytes, &stb_channels), std::string((const char *)source.pixels, source.size));
}

// The tag lands at byte 88, width and height at 92 and 94, and the packets start at 104.
std::string Header(u32 width, u32 height) {
  return Sized("\x53\x80\xF6\x34", 88) + "PICT" + U16BE(width) + U16BE(height) + Zeros(8);
}
// The parameter order is not the byte order: `bits` comes last here so that it can default to 8,
// but is the second byte written. A nonzero `chained` announces another packet. Mask 0x80 selects
// red, 0x90 red and alpha.
std::string Packet(u8 chained, u8 encoding, u8 mask, u8 bits = 8) { return Bytes({chained, bits, encoding, mask}); }

TEST(Pic, PacketAndRunRules) {
  TestArena test;
  const std::string red = "\x80";
  struct Case {
    std::string bytes;
    std::string rgba;  // empty: refused
    const char *what;
  };
  // Despite its name this holds ten chained packets; the eleventh, unchained, is added in its
  // case. `ten` keeps the first nine (36 bytes) and closes the chain with its own last packet. Its
  // 20 data bytes are one red byte for each of two pixels in ten packets.
  std::string eleven;
  for (int i = 0; i < 10; i += 1) eleven += Packet(1, 0, 0x80);
  std::string ten = eleven.substr(0, 36) + Packet(0, 0, 0x80);
  // In mixed encoding a count byte below 128 means count + 1 literal pixels, one above 128 means
  // count - 127 repeats, and 128 is followed by a 16-bit count. The "mixed runs" row is thus 1
  // literal pixel (0), 2 repeats (129) and 1 repeat (128, 0, 1), filling a width of 4. Pure runs
  // are cut at the row end, while mixed ones that pass it are refused: 130 asks for 3 pixels in a
  // row of 2. In the 16384 case the count 64, 0 is exactly 16384, so the first row is complete and
  // the rest have no data.
  const Case cases[] = {
      {Header(2, 1) + Packet(0, 0, 0x80) + Bytes({10, 20}), Bytes({10, 255, 255, 255, 20, 255, 255, 255}),
       "red only: the rest stays 255"},
      {Header(2, 1) + ten + Zeros(20), Bytes({0, 255, 255, 255, 0, 255, 255, 255}), "ten packets"},
      {Header(2, 1) + eleven + Packet(0, 0, 0x80) + Zeros(40), "", "eleven packets"},
      {Header(2, 1) + Packet(0, 0, 0x80, 16) + Zeros(8), "", "16-bit channels"},
      {Header(2, 1) + Packet(0, 3, 0x80) + Zeros(8), "", "encoding 3"},
      // Pure run-length: a count longer than the row is cut to it.
      {Header(2, 2) + Packet(0, 1, 0x80) + Bytes({200, 7, 2, 9}),
       Bytes({7, 255, 255, 255, 7, 255, 255, 255, 9, 255, 255, 255, 9, 255, 255, 255}), "pure run cut at the row"},
      // Mixed: literal, short run, long run.
      {Header(4, 1) + Packet(0, 2, 0x90) + Bytes({0, 1, 2, 129, 3, 4, 128, 0, 1, 5, 6}),
       Bytes({1, 255, 255, 2, 3, 255, 255, 4, 3, 255, 255, 4, 5, 255, 255, 6}), "mixed runs"},
      {Header(2, 1) + Packet(0, 2, 0x80) + Bytes({2, 1, 2, 3}), "", "literal past the row"},
      {Header(2, 1) + Packet(0, 2, 0x80) + Bytes({128, 0, 3, 1}), "", "long run past the row"},
      {Header(2, 1) + Packet(0, 2, 0x80) + Bytes({130, 1}), "", "short run past the row"},
      {Header(3, 1) + Packet(0, 0, 0x80) + Bytes({1, 2}), "", "data ends early"},
      {Header(0, 1) + Packet(0, 0, 0x80) + Bytes({1, 2}), "", "width 0"},
      {Header(65535, 65535) + Packet(0, 2, 0x80) + Bytes({128, 255, 255, 1}), "", "65535 x 65535"},
      {Header(16384, 16384) + Packet(0, 2, 0x80) + Bytes({128, 64, 0, 1}), "", "16384 x 16384 with one row of data"},
      {Sized("\x53\x80\xF6\x34", 88) + "PICX" + U16BE(1) + U16BE(1) + Zeros(8) + Packet(0, 0, 0x80) + Zeros(4), "",
       "no PICT"},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(PIC_Decode, test.arena, c.bytes);
    // Applies to refused images as well as decoded ones.
    ExpectWellFormed(image, c.what);
    if (c.rgba.empty()) {
      EXPECT_FALSE(Raster_ImageIsValid(&image)) << c.what;
      // stb_image is not asked about refused files, so the refusals state this decoder's rules
      // alone.
      continue;
    }
    ExpectPixelsEqual(image, c.rgba, c.what);
    int stb_channels = 0;
    // Also checks the hand-written expectation, which could otherwise share a misreading of the
    // format with the decoder.
    EXPECT_EQ(StbRgba(c.bytes, &stb_channels), c.rgba) << c.what << " (stb_image)";
  }
}

}  // namespace pic_test
