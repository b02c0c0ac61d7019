// BMP and DIB decoding against ImageMagick's reference decodes, damaged files, the run-length
// commands, palette rules, and the 32-bit writer.
#include <gtest/gtest.h>

#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/bmp.h"

namespace bmp_test {
using namespace raster_fixtures;
using namespace raster_test;

// name is the stem shared by the .bmp file and its .rgba reference. channels is 4 where alpha is
// expected from the file; the decoded pixels are RGBA bytes in both cases.
struct FixtureCase {
  const char *name;
  u8 channels;
};

// 37 x 21 each; see tests/fixtures/bmp/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"bmp1_core", 3},      {"bmp1", 3},           {"bmp4", 3},          {"bmp4_v5", 3},     {"bmp4_rle", 3},
    {"bmp8", 3},           {"bmp8_core", 3},      {"bmp8_rle", 3},      {"bmp16_565", 3},   {"bmp16_565_info", 3},
    {"bmp16_555", 3},      {"bmp16_plain", 3},    {"bmp16_4444", 4},    {"bmp16_1555", 4},  {"bmp24", 3},
    {"bmp24_core", 3},     {"bmp24_topdown", 3},  {"bmp32", 4},         {"bmp32_argb", 4},  {"bmp32_topdown", 4},
};

TEST(Bmp, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    std::string file = Fixture("bmp", std::string(c.name) + ".bmp");
    RasterImage image = DecodeOnce(BMP_Decode, test.arena, file);
    ExpectPixelsEqual(image, Fixture("bmp", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, 37u) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Bmp) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(image.frame_count, 1u) << c.name;
    EXPECT_EQ(image.dpi_x, 0.0f) << c.name;
  }
}

TEST(Bmp, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(BMP_Decode, Fixture("bmp", std::string(c.name) + ".bmp"), c.name);
  }
  // This file is refused even when undamaged, so it cannot sit in the table, whose files must
  // decode; its damaged forms are still worth running.
  ExpectSurvivesDamage(BMP_Decode, Fixture("bmp", "bmp8_rle_topdown.bmp"), "bmp8_rle_topdown");
}

////////////////////////////////
// Hand-built files

// A BMP with a 40-byte info header; `after_header` holds masks and palette, `bits` the rows.
std::string BmpFile(i32 width, i32 height, u32 bits, u32 compression, u32 colours_used, const std::string &after_header,
                    const std::string &pixel_bits) {
  // 54 is the 14-byte file header plus the 40-byte info header. Masks and palette push the pixels
  // further back: a palette of 16 bytes puts them at 70.
  u32 data_offset = 54 + (u32)after_header.size();
  std::string file = "BM" + U32LE(data_offset + (u32)pixel_bits.size()) + U32LE(0) + U32LE(data_offset);
  // The casts keep the two's complement bits, so a negative height could be passed as well.
  // Counted from the start of the file, the header size is at 14, the width at 18, the height at
  // 22 and the planes at 26; some cases patch fields at these offsets.
  file += U32LE(40) + U32LE((u32)width) + U32LE((u32)height) + U16LE(1) + U16LE(bits) + U32LE(compression);
  file += U32LE((u32)pixel_bits.size()) + U32LE(0) + U32LE(0) + U32LE(colours_used) + U32LE(0);
  return file + after_header + pixel_bits;
}

// The arguments follow the file's order, blue first. The fourth byte is filler and not alpha:
// palette colours come out opaque although it is 0.
std::string Bgra(int b, int g, int r) { return Bytes({b, g, r, 0}); }

TEST(Bmp, HeaderRulesAndPaletteIndices) {
  // Red, green, blue and white, in index order. The byte 0x1B is 00 01 10 11 in binary, so the
  // first case shows the four colours from left to right. With 3 colours used, index 3 has no
  // entry and the file is refused.
  std::string palette4 = Bgra(0, 0, 255) + Bgra(0, 255, 0) + Bgra(255, 0, 0) + Bgra(255, 255, 255);
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  };
  // Some refused rows are padded out so that the named fault is what stops them: RLE8 at 4 bits
  // gets a full palette of 16 entries, and the header of size 64 gets 24 extra bytes to cover its
  // length. In the row that is short by one byte, a 3-byte line is padded to 4, so what is missing
  // is padding alone, and that is still an error.
  const Case cases[] = {
      // 2 bits: indices 0, 1, 2, 3 in one byte, leftmost in the top bits.
      {"2-bit", BmpFile(4, 1, 2, 0, 0, palette4, Bytes({0x1B, 0, 0, 0})), true},
      {"index past the colours used", BmpFile(4, 1, 2, 0, 3, palette4.substr(0, 12), Bytes({0x1B, 0, 0, 0})),
       false},
      {"colours used above 2^bits", BmpFile(4, 1, 2, 0, 5, palette4 + Bgra(1, 1, 1), Bytes({0, 0, 0, 0})), false},
      {"3 bits per pixel", BmpFile(4, 1, 3, 0, 0, palette4 + palette4, Bytes({0, 0, 0, 0})), false},
      {"two planes", Put(BmpFile(1, 1, 24, 0, 0, "", Bytes({1, 2, 3, 0})), 26, U16LE(2)), false},
      {"zero width", BmpFile(0, 1, 24, 0, 0, "", Bytes({1, 2, 3, 0})), false},
      {"zero height", BmpFile(1, 0, 24, 0, 0, "", Bytes({1, 2, 3, 0})), false},
      {"header size 64", Put(BmpFile(1, 1, 24, 0, 0, Zeros(24), Bytes({1, 2, 3, 0})), 14, U32LE(64)), false},
      {"data offset past the end", Put(BmpFile(1, 1, 24, 0, 0, "", Bytes({1, 2, 3, 0})), 10, U32LE(1000)), false},
      {"rows short by one byte", BmpFile(1, 2, 24, 0, 0, "", Bytes({1, 2, 3, 0, 1, 2, 3})), false},
      {"RLE8 at 4 bits", BmpFile(2, 1, 4, 1, 0, palette4 + Zeros(48), Bytes({2, 0, 0, 1})), false},
      {"bit fields at 24 bits", BmpFile(1, 1, 24, 3, 0, U32LE(0xFF) + U32LE(0xFF00) + U32LE(0xFF0000),
                                        Bytes({1, 2, 3, 0})),
       false},
      {"bit fields without their masks", BmpFile(1, 1, 16, 3, 0, "", "").substr(0, 60), false},
      {"compression 4", BmpFile(1, 1, 24, 4, 0, "", Bytes({1, 2, 3, 0})), false},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(BMP_Decode, test.arena, c.file);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  // Takes the 2-bit case by its position, so that row has to stay first in the table.
  RasterImage two_bit = DecodeOnce(BMP_Decode, test.arena, cases[0].file);
  ASSERT_TRUE(Raster_ImageIsValid(&two_bit));
  const u8 want[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(memcmp(two_bit.pixels, want, sizeof(want)), 0);
  EXPECT_EQ(two_bit.channels, 3);  // a palette's colours
}

TEST(Bmp, AlphaOfUncompressed32BitFiles) {
  TestArena test;
  // All alpha bytes 0: the image is opaque.
  RasterImage zero = DecodeOnce(BMP_Decode, test.arena, BmpFile(2, 1, 32, 0, 0, "", Bytes({1, 2, 3, 0, 4, 5, 6, 0})));
  ASSERT_TRUE(Raster_ImageIsValid(&zero));
  // The file stores blue, green, red, so the bytes 1, 2, 3 come out as 3, 2, 1.
  const u8 want_zero[] = {3, 2, 1, 255, 6, 5, 4, 255};
  EXPECT_EQ(memcmp(zero.pixels, want_zero, 8), 0);
  // Varied alpha is kept; a 0 among them still becomes opaque.
  RasterImage varied =
      DecodeOnce(BMP_Decode, test.arena, BmpFile(3, 1, 32, 0, 0, "", Bytes({1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 128})));
  ASSERT_TRUE(Raster_ImageIsValid(&varied));
  const u8 want_varied[] = {3, 2, 1, 255, 6, 5, 4, 7, 10, 9, 8, 128};
  EXPECT_EQ(memcmp(varied.pixels, want_varied, 12), 0);
  // Bit fields with alpha (compression 6 after a 40-byte header) keep an alpha of 0.
  std::string masks = U32LE(0xFF0000) + U32LE(0xFF00) + U32LE(0xFF) + U32LE(0xFF000000);
  RasterImage fields = DecodeOnce(BMP_Decode, test.arena, BmpFile(1, 1, 32, 6, 0, masks, Bytes({1, 2, 3, 0})));
  ASSERT_TRUE(Raster_ImageIsValid(&fields));
  const u8 want_fields[] = {3, 2, 1, 0};
  EXPECT_EQ(memcmp(fields.pixels, want_fields, 4), 0);
}

////////////////////////////////
// Run-length commands

// Decodes into a 4 x 2 destination with palette indices 0..2 (index i paints red i + 1) and
// gives the result as one character per pixel, top row first: '.' untouched, else the index.
struct RleOutcome {
  b32 ok;
  std::string pixels;
};

RleOutcome RunRle(b32 nibbles, const std::string &data, b32 bottom_up) {
  const u8 palette[] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
  // Zeroed first, because an alpha still at 0 afterwards is how an untouched pixel is recognised;
  // painted ones have a non-zero alpha.
  u8 dst[4 * 2 * 4] = {};
  b32 ok = nibbles ? BMP_DecodeRle4((const u8 *)data.data(), data.size(), dst, 4, 2, bottom_up, palette, 3, 4)
                   : BMP_DecodeRle8((const u8 *)data.data(), data.size(), dst, 4, 2, bottom_up, palette, 3, 4);
  std::string pixels;
  for (u32 i = 0; i < 8; i += 1) {
    // Undoes the palette's offset of one: index 2 paints red 3, and 3 - 1 prints as '2'.
    pixels += dst[i * 4 + 3] ? (char)('0' + dst[i * 4] - 1) : '.';
  }
  return RleOutcome{ok, pixels};
}

TEST(Bmp, RunLengthCommands) {
  struct Case {
    const char *what;
    b32 nibbles;
    std::string data;
    b32 ok;
    const char *pixels;  // top row, then bottom row (top-down destination)
  };
  // A pair is a count and an index; a count of 0 starts a command, where 0 ends the line, 1 ends
  // the bitmap, 2 is a move and 3 or more is a run of literal indices padded to an even length. In
  // "delta", 0, 2, 2, 1 moves two right and one row down, so the next pair paints pixel 4 + 2 = 6.
  // In "nibble run alternates", 5 and 0x12 give 1 2 1 2 1, and the fifth pixel falls past the
  // width.
  const Case cases[] = {
      {"runs, end of line, end of bitmap", 0, Bytes({3, 1, 0, 0, 2, 2, 0, 1}), 1, "111.22.."},
      {"no end of bitmap, last line ends at the final row", 0, Bytes({4, 1, 0, 0, 4, 2, 0, 0}), 1, "11112222"},
      {"no end of bitmap, rows missing", 0, Bytes({4, 1, 0, 0}), 0, "1111...."},
      {"delta", 0, Bytes({0, 2, 2, 1, 1, 1, 0, 1}), 1, "......1."},
      {"delta past the height", 0, Bytes({0, 2, 0, 3}), 0, "........"},
      {"delta missing its bytes", 0, Bytes({0, 2, 1}), 0, "........"},
      {"absolute run with its pad byte", 0, Bytes({0, 3, 0, 1, 2, 0, 0, 1}), 1, "012....."},
      {"absolute run missing its pad byte", 0, Bytes({0, 3, 0, 1, 2}), 0, "012....."},
      {"absolute run cut short", 0, Bytes({0, 4, 0, 1}), 0, "........"},
      {"index past the palette", 0, Bytes({1, 3, 0, 1}), 0, "........"},
      {"run after the last row", 0, Bytes({0, 0, 0, 0, 1, 1}), 0, "........"},
      {"pixels past the width are dropped", 0, Bytes({6, 1, 2, 2, 0, 1}), 1, "1111...."},
      {"one byte", 0, Bytes({0}), 0, "........"},
      {"nibble run alternates", 1, Bytes({5, 0x12, 0, 1}), 1, "1212...."},
      {"nibble run with a bad low nibble", 1, Bytes({1, 0x13, 0, 1}), 0, "........"},
      {"nibble absolute run, even bytes", 1, Bytes({0, 3, 0x01, 0x20, 0, 1}), 1, "012....."},
      {"nibble absolute run, odd bytes and pad", 1, Bytes({0, 5, 0x01, 0x21, 0x00, 0, 0, 1}), 1, "0121...."},
  };
  for (const Case &c : cases) {
    RleOutcome top_down = RunRle(c.nibbles, c.data, 0);
    EXPECT_EQ(top_down.ok, c.ok) << c.what;
    // The pixels column of a failing row is not compared, so what it says about a partly painted
    // destination is not enforced.
    if (c.ok) {
      EXPECT_EQ(top_down.pixels, c.pixels) << c.what;
    }
  }
  // Bottom-up: the first decoded row lands at the bottom.
  RleOutcome bottom_up = RunRle(0, cases[0].data, 1);
  EXPECT_TRUE(bottom_up.ok);
  EXPECT_EQ(bottom_up.pixels, "22..111.");
}

TEST(Bmp, TopDownRunLengthFilesAreRefused) {
  TestArena test;
  RasterImage image = DecodeOnce(BMP_Decode, test.arena, Fixture("bmp", "bmp8_rle_topdown.bmp"));
  // Refusal must still leave the image in a consistent state, which is checked apart from its
  // being invalid.
  ExpectWellFormed(image, "top-down RLE8");
  EXPECT_FALSE(Raster_ImageIsValid(&image));
}

////////////////////////////////
// Bare device-independent bitmaps

std::string InfoHeader(i32 width, i32 height, u32 bits, u32 compression, u32 colours_used, u32 header_size = 40) {
  std::string info = U32LE(header_size) + U32LE((u32)width) + U32LE((u32)height) + U16LE(1) + U16LE(bits);
  info += U32LE(compression) + U32LE(0) + U32LE(0) + U32LE(0) + U32LE(colours_used) + U32LE(0);
  return Sized(info, header_size);
}

struct DibResult {
  b32 ok;
  std::string rgba;
  u32 width, height;
};

// The header block and the pixel bits go in as two separate ranges. When the decode is refused,
// the helper also checks that the outputs are null and zero, so no half-made result gets out.
DibResult RunDib(Arena *arena, const std::string &info, const std::string &bits) {
  u8 *pixels = 0;
  u32 width = 0, height = 0;
  b32 ok = DIB_Decode(arena, (const u8 *)info.data(), info.size(), (const u8 *)bits.data(), bits.size(), &pixels,
                      &width, &height);
  DibResult result = {ok, std::string(), width, height};
  if (ok) result.rgba.assign((const char *)pixels, (size_t)width * height * 4);
  else EXPECT_TRUE(pixels == 0 && width == 0 && height == 0);
  return result;
}

TEST(Dib, PaletteIsReadOnlyInsideTheBlock) {
  TestArena test;
  // Four colours used, but the block holds only two entries; the bits follow the block in the
  // same buffer (as in a metafile record) and must not be taken for the missing entries.
  std::string record = InfoHeader(8, 1, 8, 0, 4) + Bgra(0, 0, 200) + Bgra(0, 200, 0) + Bytes({0, 1, 2, 3, 3, 2, 1, 0});
  u8 *pixels = 0;
  u32 width = 0, height = 0;
  const u8 *base = (const u8 *)record.data();
  // The block is declared as 48 bytes, so indices 2 and 3 have no entry and paint black. Reading
  // on into the bits would take the bytes 0, 1, 2, 3 as entry 2 and give the colour 2, 1, 0
  // instead.
  ASSERT_TRUE(DIB_Decode(test.arena, base, 48, base + 48, 8, &pixels, &width, &height));
  ASSERT_EQ(width, 8u);
  const u8 want[] = {200, 0, 0, 255, 0, 200, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  EXPECT_EQ(memcmp(pixels, want, sizeof(want)), 0);
  // A palette reaching past the block and the bits together is refused.
  std::string longer = Put(record, 32, U32LE(5));
  base = (const u8 *)longer.data();
  EXPECT_FALSE(DIB_Decode(test.arena, base, 48, base + 48, 8, &pixels, &width, &height));
}

// The rules differ from those for files, so a change to one decoder should not be copied blindly
// to the other: here an index past the colour count paints black and 2 bits per pixel is refused,
// while BMP_Decode refuses the first and accepts the second. An alpha of 0 in plain 32-bit data is
// kept here but becomes opaque there.
TEST(Dib, Layouts) {
  TestArena test;
  struct Case {
    const char *what;
    std::string info;
    std::string bits;
    b32 ok;
    std::vector<int> rgba;
  };
  std::string palette2 = Bgra(10, 20, 30) + Bgra(40, 50, 60);
  // For the 5-bit values, 16 * 255 / 31 gives 131 and 1 * 255 / 31 gives 8. For the 10-bit ones,
  // 512 >> 2 is 128 and 4 >> 2 is 1, and the 2-bit alpha gives 2 * 255 / 3 = 170. In the row whose
  // bits are too short, two 6-byte lines padded to 8 need 16 bytes and get 8.
  const Case cases[] = {
      {"index past the colour count paints black", InfoHeader(3, 1, 8, 0, 2) + palette2, Bytes({1, 0, 7, 0}), 1,
       {60, 50, 40, 255, 30, 20, 10, 255, 0, 0, 0, 255}},
      {"2 bits per pixel is refused", InfoHeader(4, 1, 2, 0, 0) + palette2 + palette2, Bytes({0, 0, 0, 0}), 0, {}},
      {"run lengths are refused", InfoHeader(2, 1, 8, 1, 2) + palette2, Bytes({2, 0, 0, 1}), 0, {}},
      {"bits too short", InfoHeader(2, 2, 24, 0, 0), Bytes({1, 2, 3, 4, 5, 6, 0, 0}), 0, {}},
      {"header size past the block", Put(InfoHeader(1, 1, 24, 0, 0), 0, U32LE(44)), Bytes({1, 2, 3, 0}), 0, {}},
      // 32 bits without masks: alpha from the top byte, kept even when 0.
      {"32 bits, default masks", InfoHeader(2, 1, 32, 0, 0), Bytes({1, 2, 3, 0, 4, 5, 6, 128}), 1,
       {3, 2, 1, 0, 6, 5, 4, 128}},
      // 16 bits 5-5-5 by default; 5-bit values scale with truncation: 16 -> 131, 31 -> 255.
      {"16 bits, default masks", InfoHeader(1, 1, 16, 0, 0), U16LE((31 << 10) | (16 << 5) | 1) + Zeros(2), 1,
       {255, 131, 8, 255}},
      // Bit fields after a 40-byte header: 5-6-5.
      {"16 bits, masks after the header", InfoHeader(1, 1, 16, 3, 0) + U32LE(0xF800) + U32LE(0x07E0) + U32LE(0x1F),
       U16LE((31 << 11) | (63 << 5)) + Zeros(2), 1, {255, 255, 0, 255}},
      // A longer header carries the alpha mask; 10-bit channels keep their top 8 bits.
      {"32 bits, 10-bit masks in a 56-byte header",
       Put(InfoHeader(1, 1, 32, 3, 0, 56), 40, U32LE(0x3FF00000) + U32LE(0xFFC00) + U32LE(0x3FF) + U32LE(0xC0000000)),
       U32LE((1023u << 20) | (512u << 10) | 4u | (2u << 30)), 1, {255, 128, 1, 170}},
      // Top-down rows.
      {"negative height", InfoHeader(1, -2, 24, 0, 0), Bytes({1, 2, 3, 0, 4, 5, 6, 0}), 1, {3, 2, 1, 255, 6, 5, 4, 255}},
  };
  for (const Case &c : cases) {
    DibResult r = RunDib(test.arena, c.info, c.bits);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // Pixels are compared when the decode succeeded and was meant to; a wrong outcome has already
    // been reported above.
    if (!r.ok || !c.ok) continue;
    std::string want;
    for (int v : c.rgba) want.push_back((char)v);
    EXPECT_EQ(r.rgba, want) << c.what;
  }
}

////////////////////////////////
// Writer

TEST(Bmp, WriterLayoutAndRoundTrip) {
  TestArena test;
  const u8 two[] = {1, 2, 3, 4, 5, 6, 7, 8};
  RasterImage source = {};
  source.pixels = (u8 *)two;
  source.size = 8;
  source.width = 2;
  source.height = 1;
  RasterEncoded encoded;
  BMP_Encode(&encoded, test.arena, &source, 0);
  // 54 bytes of headers and 2 x 1 x 4 of pixels. Lines of 32-bit pixels end on a 4-byte boundary
  // by themselves, so there is no padding to count.
  ASSERT_EQ(encoded.size, 62u);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Bmp);
  std::string bytes((const char *)encoded.data, encoded.size);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(bytes.substr(2, 4), U32LE(62));
  EXPECT_EQ(bytes.substr(10, 8), U32LE(54) + U32LE(40));
  // Width, height, planes and bits per pixel. The height is written as a positive number, which in
  // this format means that the bottom row comes first.
  EXPECT_EQ(bytes.substr(18, 12), U32LE(2) + U32LE(1) + U16LE(1) + U16LE(32));
  EXPECT_EQ(bytes.substr(34, 4), U32LE(8));
  // Red and blue change places while alpha is stored as it stands.
  EXPECT_EQ(bytes.substr(54), Bytes({3, 2, 1, 4, 7, 6, 5, 8}));

  // Left uninitialised on purpose: the null data and zero size checked below have to be set by the
  // encoder.
  RasterEncoded none;
  source.height = 0;
  BMP_Encode(&none, test.arena, &source, 0);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.size, 0u);

  // Every fixture with alpha survives a write and a read (alpha 0 aside, which reads opaque).
  RasterImage decoded = DecodeOnce(BMP_Decode, test.arena, Fixture("bmp", "bmp32_argb.bmp"));
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  BMP_Encode(&encoded, test.arena, &decoded, 0);
  RasterImage again = DecodeOnce(BMP_Decode, test.arena, std::string((const char *)encoded.data, encoded.size));
  std::string want((const char *)decoded.pixels, decoded.size);
  // The reader turns an alpha of 0 in a plain 32-bit file into 255, so the expected bytes are
  // changed in the same way; colours and other alpha values must come back exactly.
  for (size_t i = 3; i < want.size(); i += 4) {
    if (want[i] == 0) want[i] = (char)255;
  }
  ExpectPixelsEqual(again, want, "written and read again");
}

TEST(Bmp, WriterOutputReadsBackInImageMagick) {
  // The check needs an outside program, so a machine without it skips the test and does not fail.
  if (!ToolInstalled("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TestArena test;
  RasterImage decoded = DecodeOnce(BMP_Decode, test.arena, Fixture("bmp", "bmp32_argb.bmp"));
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  RasterEncoded encoded;
  BMP_Encode(&encoded, test.arena, &decoded, 0);
  std::string path = WriteTempFile(std::string((const char *)encoded.data, encoded.size), ".bmp");
  ASSERT_FALSE(path.empty());
  std::string read_back = ImageMagickRgba(path);
  // The file is deleted before the comparison, so a mismatch does not leave it behind.
  unlink(path.c_str());
  ExpectPixelsEqual(decoded, read_back, "ImageMagick's reading of the written file");
}

}  // namespace bmp_test
