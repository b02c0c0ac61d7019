// Paint Shop Pro: script-built files (version 3 and 5 headers, packed and padded rows, plain and
// run-length channels, thumbnails) against the builder's RGBA, refused kinds, damaged files and
// hostile sizes.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace psp_test {
using namespace raster_fixtures;
using namespace raster_test;

// See tests/fixtures/psp/make_fixtures.sh.
const char *fixture_names[] = {"v3_rgb_none",    "v5_rgb_none",   "v3_rgba_rle", "v5_rgba_rle",
                               "v5_padded_none", "v5_padded_rle", "v5_grey8",    "v5_thumb_then_full"};
// The channels each holds: colour or grey, and a transparency mask.
const u8 fixture_channels[] = {3, 3, 4, 4, 4, 3, 1, 4};
// Well-built files of kinds the decoder does not take. Count bytes 0 and 128 are refused in
// run-length data, and a file holding only a thumbnail is refused although one with a full picture
// after the thumbnail decodes.
const char *refused_names[] = {"v5_thumb_only", "v5_depth32", "v5_rle_count0", "v5_rle_count128"};

TEST(Psp, FixturesEqualTheBuildersPixels) {
  TestArena test;
  // The index ties `fixture_names` to `fixture_channels`, so both arrays must keep the same order
  // and length.
  for (u32 i = 0; i < ArrayCount(fixture_names); i += 1) {
    const char *name = fixture_names[i];
    RasterImage image = DecodeOnce(PSP_Decode, test.arena, Fixture("psp", std::string(name) + ".psp"));
    ExpectPixelsEqual(image, Fixture("psp", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    EXPECT_EQ(image.channels, fixture_channels[i]) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Psp) << name;
  }
  // Version 3 block headers carry one more length; the pictures are the same.
  EXPECT_EQ(Fixture("psp", "v3_rgba_rle.rgba"), Fixture("psp", "v5_rgba_rle.rgba"));
  for (const char *name : refused_names) {
    RasterImage image = DecodeOnce(PSP_Decode, test.arena, Fixture("psp", std::string(name) + ".psp"));
    // A refused image must still be well formed; being invalid is checked separately.
    ExpectWellFormed(image, name);
    EXPECT_FALSE(Raster_ImageIsValid(&image)) << name;
  }
}

TEST(Psp, DamagedFixturesNeverOverrun) {
  for (const char *name : fixture_names)
    ExpectSurvivesDamage(PSP_Decode, Fixture("psp", std::string(name) + ".psp"), name);
  // Damage to a refused file can turn it into something the decoder accepts further, so these go
  // through the same check.
  for (const char *name : refused_names)
    ExpectSurvivesDamage(PSP_Decode, Fixture("psp", std::string(name) + ".psp"), name);
}

// Version 5 blocks around one composite whose size and channel the cases choose.
std::string Block(u32 id, const std::string &data) {
  // The marker's fourth byte is zero and is added by `Zeros(1)`, because a zero inside the literal
  // would end it. The length counts only `data`, not the 10 bytes of header before it.
  return "\x7E\x42\x4B" + Zeros(1) + U16LE(id) + U32LE((u32)data.size()) + data;
}
// Unlike a block's length, a chunk's length includes its own four bytes: 8 bytes of fields are
// stored as 12.
std::string Chunk(const std::string &fields) { return U32LE((u32)fields.size() + 4) + fields; }
std::string File(u32 major, const std::string &blocks) {
  // The text is 27 bytes and the five zeros fill it to 32, which puts the major version at offset
  // 32 and the first block at 36.
  return "Paint Shop Pro Image File\n\x1A" + Zeros(5) + U16LE(major) + U16LE(0) + blocks;
}
// Built from the inside out, since each block's length is taken from its finished contents. Block
// 16 holds the attributes (17) and then the image (9), and the channels follow the image's own
// chunk.
std::string Bank(u32 width, u32 height, u32 depth, u32 compression, const std::string &channels) {
  std::string attributes = Block(
      17, Chunk(U32LE(width) + U32LE(height) + U16LE(depth) + U16LE(compression) + U16LE(1) + U32LE(0) + U16LE(0)));
  std::string image = Block(9, Chunk(U16LE(1) + U16LE(1)) + channels);
  return Block(16, Chunk(U32LE(1)) + attributes + image);
}
// The stored length is the true one, but the unpacked length is whatever the case passes, so a
// case can state a false one. The stored bytes follow the chunk and are not in its length, though
// they are in the block's.
std::string Channel(const std::string &stored, u32 unpacked, u32 bitmap_type, u32 channel_type) {
  return Block(5,
               Chunk(U32LE((u32)stored.size()) + U32LE(unpacked) + U16LE(bitmap_type) + U16LE(channel_type)) + stored);
}

TEST(Psp, HandBuiltRules) {
  TestArena test;
  struct Case {
    std::string bytes;
    std::string rgba;  // empty: refused
    const char *what;
  };
  // Width 5 rows padded to 8 bytes drop their padding.
  std::string padded = Bytes({1, 2, 3, 4, 5, 9, 9, 9, 6, 7, 8, 9, 10, 9, 9, 9});
  // Only the first channel is supplied, so the expected green and blue are 0 and alpha is 255.
  std::string five_by_two;
  for (int v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) five_by_two += Bytes({v, 0, 0, 255});
  // Channel types 1, 2 and 3 land in R, G and B. In run-length data 0x82 is 128 + 2, repeat the
  // next byte twice, and 2 is two literal bytes; 0x83 would write three into a row of two. For 2 x
  // 1 the largest unpacked length is (2 + 3) x 1 = 5, so 6 is refused. The cut at 60 falls inside
  // the header of block 17, which spans bytes 54 to 63.
  const Case cases[] = {
      {File(5, Bank(5, 2, 24, 0, Channel(padded, 16, 0, 1))), five_by_two, "width 5 padded to 8"},
      {File(5, Bank(2, 1, 24, 1, Channel(Bytes({0x82, 7}), 2, 0, 2))), Bytes({0, 7, 0, 255, 0, 7, 0, 255}),
       "RLE repeat"},
      {File(5, Bank(2, 1, 24, 1, Channel(Bytes({2, 7, 8}), 2, 0, 3))), Bytes({0, 0, 7, 255, 0, 0, 8, 255}),
       "RLE literal"},
      {File(5, Bank(2, 1, 24, 1, Channel(Bytes({0x83, 7}), 2, 0, 2))), "", "RLE repeat past the output"},
      {File(5, Bank(2, 1, 24, 1, Channel(Bytes({3, 7, 8}), 2, 0, 2))), "", "RLE literal past the input"},
      {File(5, Bank(2, 1, 24, 1, Channel(Bytes({0x82, 7}), 0, 0, 2))), "", "unpacked length 0"},
      {File(5, Bank(2, 1, 24, 1, Channel(Bytes({0x82, 7}), 6, 0, 2))), "", "unpacked length past (width + 3) x height"},
      {File(5, Bank(2, 1, 24, 0, Channel(Bytes({7}), 1, 0, 1))), "", "channel short of its rows"},
      {File(5, Bank(2, 1, 24, 0, Channel(Bytes({7, 8}), 2, 1, 0))), "", "alpha alone"},
      {File(5, Bank(2, 1, 24, 0, Channel(Bytes({7, 8}), 2, 0, 7))), "", "an unknown channel type alone"},
      {File(5, Bank(2, 1, 24, 2, Channel(Bytes({7, 8}), 2, 0, 1))), "", "compression 2"},
      {File(5, Bank(2, 1, 1, 0, Channel(Bytes({7, 8}), 2, 0, 1))), "", "1-bit"},
      {File(2, Bank(2, 1, 24, 0, Channel(Bytes({7, 8}), 2, 0, 1))), "", "version 2"},
      {File(16, Bank(2, 1, 24, 0, Channel(Bytes({7, 8}), 2, 0, 1))), "", "version 16"},
      {File(5, Bank(65535, 65535, 24, 1, Channel(Bytes({0xFF, 7}), 127, 0, 1))), "", "65535 x 65535"},
      {File(5, Bank(16384, 16384, 24, 1, Channel(Bytes({0xFF, 7}), 127, 0, 1))), "", "16384 x 16384, a few bytes"},
      {File(5, Bank(2, 1, 24, 0, Channel(Bytes({7, 8}), 2, 0, 1))).substr(0, 60), "", "cut in the bank"},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(PSP_Decode, test.arena, c.bytes);
    ExpectWellFormed(image, c.what);
    // An empty expectation stands for a refusal, which is unambiguous since a decoded picture has
    // at least one pixel.
    if (c.rgba.empty()) {
      EXPECT_FALSE(Raster_ImageIsValid(&image)) << c.what;
    } else {
      ExpectPixelsEqual(image, c.rgba, c.what);
    }
  }
}

}  // namespace psp_test
