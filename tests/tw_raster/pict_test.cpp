// QuickDraw PICT: ImageMagick's 32-bit pictures (pack type 4) against ImageMagick's decode,
// hand-built pictures of pack types 0, 1 and 2 against the pixels they were built from, the
// opcode walk, the refusals, and damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace pict_test {
using namespace raster_fixtures;
using namespace raster_test;

// See tests/fixtures/pict/make_fixtures.sh.
TEST(Pict, ImageMagickPicturesEqualItsDecode) {
  TestArena test;
  struct Case {
    const char *name;
    u32 width;
  } cases[] = {{"im_rgb", 37}, {"im_rgba", 37}, {"im_wide", 90}};
  for (const Case &c : cases) {
    std::string bytes = Fixture("pict", std::string(c.name) + ".pict");
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Pict) << c.name;
    RasterImage image = DecodeOnce(PICT_Decode, test.arena, bytes);
    ExpectPixelsEqual(image, Fixture("pict", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Pict) << c.name;
  }
  // Alpha really comes through the first plane.
  RasterImage rgba = DecodeOnce(PICT_Decode, test.arena, Fixture("pict", "im_rgba.pict"));
  ASSERT_TRUE(rgba.pixels);
  // The last pixel of the 37 x 21 image. An alpha of 0 there cannot come from a decoder that fills
  // alpha with 255.
  EXPECT_EQ(rgba.pixels[(20 * 37 + 36) * 4 + 3], 0);
}

TEST(Pict, EightBitPackBitsRectIsRefused) {
  TestArena test;
  std::string bytes = Fixture("pict", "ppm_packbits.pict");
  // The file is still recognised as PICT, so the refusal below comes from the decoder and not from
  // the sniffing.
  EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Pict);
  EXPECT_EQ(DecodeOnce(PICT_Decode, test.arena, bytes).pixels, nullptr);
}

// A hand-built picture of one DirectBitsRect.
struct Picture {
  // The defaults describe a picture that decodes; each case overrides just the fields it is about.
  u32 width = 5, height = 3;
  u16 pack_type = 0;
  u16 component_count = 3;
  u16 pixel_size = 32;
  u32 row_bytes = 0;  // 0: width x 4
  // Puts 512 zero bytes in front of the picture.
  bool preamble = false;
  // Adds opcodes that the walk must step over by their own lengths before it reaches the pixels.
  bool comment_and_clip = false;
  bool literal_runs = false;  // pack rows as literal PackBits stretches, else repeat runs where possible
};

// Depends on x, y and c in different ways, so swapped axes, rows or channels show up as wrong
// pixels. c is 0 to 2 for red, green and blue and 3 for alpha; the sum wraps to a byte.
u8 Component(u32 x, u32 y, u32 c) { return (u8)(x * 37 + y * 11 + c * 70 + (x ^ y) * 3); }

// The order is top, left, bottom, right, so height is written before width.
std::string Rect(u32 width, u32 height) { return U16BE(0) + U16BE(0) + U16BE(height) + U16BE(width); }

// PackBits: runs of 2 to 128 equal bytes, literal stretches of at most 128 otherwise.
std::string PackBits(const std::string &row, bool literal_only) {
  std::string out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (!literal_only && i + run < row.size() && run < 128 && row[i + run] == row[i]) run += 1;
    if (run >= 2) {
      // A run of n is stored as the signed byte 1 - n: 3 becomes FE and 128 becomes 81. The value
      // 80 is never produced, because runs stop at 128.
      out += (char)(1 - (int)run);
      out += row[i];
      i += run;
      continue;
    }
    // A literal stretch does not stop where a later run begins: 1 2 2 2 is written as 03 01 02 02
    // 02. Runs are thus found only at the start of a stretch.
    size_t n = std::min<size_t>(128, row.size() - i);
    out += (char)(n - 1);
    out += row.substr(i, n);
    i += n;
  }
  return out;
}

// Writes the file and, in step with it, the RGBA pixels that a decoder should return in
// `expected`.
std::string Build(const Picture &p, std::string *expected) {
  u32 row_bytes = p.row_bytes ? p.row_bytes : p.width * 4;
  std::string s = U16BE(0) + Rect(p.width, p.height);
  s += U16BE(0x0011) + Bytes({0x02, 0xFF});
  s += U16BE(0x0C00) + Zeros(24);
  if (p.comment_and_clip) {
    // The three text bytes get one byte of padding, since opcodes start at even offsets.
    s += U16BE(0x00A1) + U16BE(100) + U16BE(3) + "abc" + Zeros(1);
    // The region size of 10 counts its own two bytes and the 8-byte rectangle.
    s += U16BE(0x0001) + U16BE(10) + Rect(p.width, p.height);
    s += U16BE(0x00A0) + U16BE(7) + U16BE(0x001E) + U16BE(0x0000);
  }
  // The top bit of the row bytes marks a pixel map; one of the refusals clears it.
  s += U16BE(0x009A) + U32BE(0xFF) + U16BE(0x8000 | row_bytes) + Rect(p.width, p.height);
  // The resolutions are 16.16 fixed point, so 72 << 16 is 72 per inch.
  s += U16BE(0) + U16BE(p.pack_type) + U32BE(0) + U32BE(72 << 16) + U32BE(72 << 16);
  s += U16BE(16) + U16BE(p.pixel_size) + U16BE(p.component_count) + U16BE(8) + U32BE(0) + U32BE(0) + U32BE(0);
  s += Rect(p.width, p.height) + Rect(p.width, p.height) + U16BE(0x40);
  // Callers pass the same string to several builds.
  expected->clear();
  for (u32 y = 0; y < p.height; y += 1) {
    std::string row;
    for (u32 x = 0; x < p.width; x += 1) {
      u8 a = Component(x, y, 3), r = Component(x, y, 0), g = Component(x, y, 1), b = Component(x, y, 2);
      if (p.pack_type == 2) {
        // Pack type 2 drops the alpha byte, so its rows are three bytes per pixel and ignore
        // `row_bytes`.
        row += Bytes({r, g, b});
      } else {
        row += Bytes({a, r, g, b});
      }
      *expected += Bytes({r, g, b, p.component_count >= 4 && p.pack_type != 2 ? a : 255});
    }
    if (p.pack_type != 2) row.resize(row_bytes, (char)0);  // padded, or cut short for the refusals
    // Rows under 8 bytes are stored raw whatever the pack type says, which is what the width 1
    // cases rely on.
    if (p.pack_type == 1 || p.pack_type == 2 || row_bytes < 8) {
      s += row;
    } else {
      std::string packed = PackBits(row, p.literal_runs);
      // The packed size takes two bytes when the unpacked row exceeds 250 bytes, and one
      // otherwise. The choice depends on `row_bytes`, not on the packed size: width 70 gives 280
      // and so two bytes.
      s += (row_bytes > 250 ? U16BE((u32)packed.size()) : Bytes({(int)packed.size()})) + packed;
    }
  }
  // Packed rows can have an odd total length, and the closing opcode must start at an even offset.
  if (s.size() % 2) s += Zeros(1);
  s += U16BE(0x00FF);
  return p.preamble ? Zeros(512) + s : s;
}

TEST(Pict, HandBuiltPackTypes) {
  TestArena test;
  struct Case {
    const char *what;
    Picture picture;
  } cases[] = {
      {"interleaved PackBits, three components", {}},
      {"interleaved PackBits, four components", {.component_count = 4}},
      {"literal stretches", {.component_count = 4, .literal_runs = true}},
      {"preamble, comment and clip", {.preamble = true, .comment_and_clip = true}},
      {"pack type 1", {.pack_type = 1, .component_count = 4}},
      {"pack type 1, padded rows", {.pack_type = 1, .component_count = 3, .row_bytes = 24}},
      {"pack type 2", {.pack_type = 2}},
      {"pack type 2, four components", {.pack_type = 2, .component_count = 4}},
      {"width 1: raw rows", {.width = 1, .height = 4, .component_count = 4}},
      {"width 1, pack type 4: raw rows", {.width = 1, .height = 4, .pack_type = 4, .component_count = 4}},
      {"two-byte counts", {.width = 70, .height = 2, .component_count = 4}},
      {"padded packed rows", {.width = 3, .row_bytes = 16}},
  };
  for (const Case &c : cases) {
    std::string expected;
    std::string bytes = Build(c.picture, &expected);
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Pict) << c.what;
    RasterImage image = DecodeOnce(PICT_Decode, test.arena, bytes);
    ExpectPixelsEqual(image, expected, c.what);
    EXPECT_EQ(image.width, c.picture.width) << c.what;
    // Four components give alpha only when the file stores it, so pack type 2 stays at three
    // channels.
    EXPECT_EQ(image.channels, c.picture.component_count >= 4 && c.picture.pack_type != 2 ? 4 : 3) << c.what;
  }
}

TEST(Pict, Refusals) {
  TestArena test;
  std::string expected;
  std::string good = Build({}, &expected);
  // 10 bytes of size and frame, 4 of version, 26 of header opcode and 2 for the opcode itself, 42
  // in all. From here the opcode is at -2, the row bytes at +4 and the bounds at +6.
  const u64 pixmap = 10 + 4 + 26 + 2;  // opcodes up to the DirectBitsRect's data
  // Each row of `good` is a count byte, a literal flag and 20 bytes, 22 in all, and no padding
  // precedes the 2-byte end opcode. Offset size - 2 - 22 is therefore the last row's count, which
  // becomes 0, and cutting 12 bytes takes the end opcode and 10 bytes of that row.
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"pixel size 16", Build({.pixel_size = 16}, &expected)},
      {"row bytes below four per pixel", Build({.row_bytes = 16}, &expected)},
      {"no pixel map bit", Put(good, pixmap + 4, U16BE(20))},
      {"empty picture frame", Put(good, 2, Rect(0, 0))},
      {"empty bounds", Put(good, pixmap + 6, Rect(5, 0))},
      {"end of picture before the pixels", Put(good, pixmap - 2, U16BE(0x00FF))},
      {"a line opcode", Put(good, pixmap - 2, U16BE(0x0020))},
      {"version 1", Put(good, 10, Bytes({0x11, 0x01}))},
      {"short region", Put(good, 10 + 4, U16BE(0x0001) + U16BE(1))},
      {"region past the end", Put(good, 10 + 4, U16BE(0x0001) + U16BE(0xFFFF))},
      {"row count past the end", good.substr(0, good.size() - 12)},
      {"row that unpacks short", Put(good, good.size() - 2 - 22, Bytes({0x00}))},
      {"30000 x 30000 pixels", Put(good, pixmap + 6, Rect(30000, 30000))},
  };
  for (const Case &c : cases) EXPECT_EQ(DecodeOnce(PICT_Decode, test.arena, c.bytes).pixels, nullptr) << c.what;
  // Shows that the unpatched picture decodes, so the refusals come from the patches. The two
  // builds in the table refilled `expected`, but with the same pixels, since neither pixel size
  // nor row bytes affects them.
  ExpectPixelsEqual(DecodeOnce(PICT_Decode, test.arena, good), expected, "good");
}

TEST(Pict, DamagedFilesStayWellFormed) {
  for (const char *name : {"im_rgb", "im_rgba", "ppm_packbits"}) {
    ExpectSurvivesDamage(PICT_Decode, Fixture("pict", std::string(name) + ".pict"), name);
  }
  std::string expected;
  // Covers raw rows and the skipped opcodes, with a picture built here instead of read from a
  // fixture.
  ExpectSurvivesDamage(PICT_Decode, Build({.pack_type = 1, .component_count = 4, .comment_and_clip = true}, &expected),
                       "pack type 1");
}

}  // namespace pict_test
