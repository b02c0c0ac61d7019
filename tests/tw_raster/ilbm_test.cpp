// IFF ILBM: ppmtoilbm's files equal to ilbmtoppm's reading, the palette, masking, ByteRun1 and
// chunk rules on hand-built files, refused kinds, damaged files.
#include <gtest/gtest.h>
#include <string.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace ilbm_test {
using namespace raster_fixtures;
using namespace raster_test;

// Each name stands for a pair of files, the .iff input and the .rgba pixels it must decode to. The
// name is also read by the test below: "mask" or "transparent" in it makes the expected image 4
// channels, so a renamed or added fixture has to keep to that.
const char *fixture_names[] = {"p1_plain", "p2_rle",      "p4_rle",        "p5_plain",
                               "p8_rle",   "p4_mask_rle", "p5_mask_plain", "p4_transparent"};
// Only the .iff is loaded for these; there are no reference pixels to compare with.
const char *refused_names[] = {"ham6", "deep24"};

TEST(Ilbm, FixturesEqualIlbmtoppm) {
  TestArena test;
  for (const char *name : fixture_names) {
    RasterImage image = DecodeOnce(ILBM_Decode, test.arena, Fixture("ilbm", std::string(name) + ".iff"));
    ExpectPixelsEqual(image, Fixture("ilbm", std::string(name) + ".rgba"), name);
    // All the fixtures share one size. A width of 37 is no multiple of 16, so a plane row takes 6
    // bytes and its last 11 bits are padding that must not become pixels.
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
    // A mask plane or a transparent colour is alpha.
    b32 alpha = strstr(name, "mask") || strstr(name, "transparent");
    EXPECT_EQ(image.channels, alpha ? 4 : 3) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Ilbm) << name;
  }
  for (const char *name : refused_names) {
    RasterImage image = DecodeOnce(ILBM_Decode, test.arena, Fixture("ilbm", std::string(name) + ".iff"));
    ExpectWellFormed(image, name);
    EXPECT_FALSE(Raster_ImageIsValid(&image)) << name;
  }
}

TEST(Ilbm, DamagedFixturesNeverOverrun) {
  for (const char *name : fixture_names)
    ExpectSurvivesDamage(ILBM_Decode, Fixture("ilbm", std::string(name) + ".iff"), name);
  // A refused kind still has its chunks parsed before it can be turned down, so damaged copies of
  // these files are run as well.
  for (const char *name : refused_names)
    ExpectSurvivesDamage(ILBM_Decode, Fixture("ilbm", std::string(name) + ".iff"), name);
}

std::string Chunk(const char *id, const std::string &data) {
  // The size field holds the unpadded length: 7 bytes of data are stored as size 7 followed by 8
  // bytes. `id` must have at least four characters, as exactly four are copied.
  return std::string(id, 4) + U32BE((u32)data.size()) + data + (data.size() & 1 ? Zeros(1) : "");
}
// With the defaults, a call with three arguments describes an uncompressed image without mask or
// transparent colour.
std::string Bmhd(u32 width, u32 height, u8 planes, u8 masking = 0, u8 compression = 0, u32 transparent = 0) {
  // The fields add up to 20 bytes, one more than the short BMHD refused below.
  return Chunk("BMHD", U16BE(width) + U16BE(height) + Zeros(4) + Bytes({planes, masking, compression, 0}) +
                           U16BE(transparent) + Bytes({10, 10}) + U16BE(width) + U16BE(height));
}
// The FORM size counts the "ILBM" type as well as the chunks, hence the 4, but not its own 8
// header bytes.
std::string Form(const std::string &chunks) { return "FORM" + U32BE((u32)chunks.size() + 4) + "ILBM" + chunks; }
std::string Rgba(std::initializer_list<int> values) { return Bytes(values); }

TEST(Ilbm, HandBuiltRules) {
  TestArena test;
  // Width 2, one plane: bits 10 of the first byte, rows padded to 2 bytes.
  std::string one_plane_body = Chunk("BODY", Bytes({0x80, 0, 0x40, 0}));
  std::string cmap16;
  // Entry 15 comes out as 240, 0, 15, the second pixel expected in the 5-plane case.
  for (int i = 0; i < 16; i += 1) cmap16 += Bytes({i * 16, 0, 255 - i * 16});
  // Width 17 reads 4 bytes a plane row; pixel 16 is the first bit of the third byte.
  std::string wide_body = Chunk("BODY", Bytes({0, 0, 0x80, 0}));
  // A 5-plane pixel of index 31 (all bits) and one of index 15.
  std::string five_planes_body;
  // 0xC0 sets both pixels in planes 0 to 3, and 0x80 sets only the first in plane 4, which gives
  // 31 and 15. Index 31 lies past the 16 palette entries.
  for (int p = 0; p < 5; p += 1) five_planes_body += Bytes({p < 4 ? 0xC0 : 0x80, 0});
  struct Case {
    std::string bytes;
    std::string rgba;  // empty: refused
    const char *what;
  };
  // Most refused cases change one thing in a file that would otherwise decode. `one_plane_body`
  // has two rows, enough for the images one row high, so a short body is not what gets those
  // refused.
  const Case cases[] = {
      {Form(Bmhd(2, 2, 1) + one_plane_body), Rgba({255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}),
       "one plane without CMAP: black and white"},
      {Form(Bmhd(17, 1, 1) + wide_body),
       [] {
         std::string s;
         for (int x = 0; x < 16; x += 1) s += Rgba({0, 0, 0, 255});
         return s + Rgba({255, 255, 255, 255});
       }(),
       "width 17: 4 bytes a plane row"},
      {Form(Bmhd(2, 1, 5) + Chunk("CMAP", cmap16) + Chunk("BODY", five_planes_body)),
       Rgba({255, 255, 255, 255, 240, 0, 15, 255}), "5 planes, 16 colours: entry 31 from the grey ramp"},
      {Form(Bmhd(2, 1, 1, 2, 0, 0) + Chunk("BODY", Bytes({0x80, 0}))), Rgba({255, 255, 255, 255, 0, 0, 0, 0}),
       "transparent colour 0"},
      {Form(Bmhd(2, 1, 1, 3, 0, 0) + Chunk("BODY", Bytes({0x80, 0}))), Rgba({255, 255, 255, 255, 0, 0, 0, 255}),
       "lasso: opaque"},
      {Form(Bmhd(2, 1, 1, 1) + Chunk("BODY", Bytes({0xC0, 0, 0x80, 0}))), Rgba({255, 255, 255, 255, 255, 255, 255, 0}),
       "mask plane"},
      // ByteRun1: a literal of 3 bytes for a 2-byte row drops its third byte; the next plane starts
      // at the following control byte; -128 is skipped; a repeat stops at the row's end.
      {Form(Bmhd(16, 1, 2, 0, 1) + Chunk("BODY", Bytes({2, 0xFF, 0x00, 0xAA, 0x80, 0xFD, 0x0F}))),
       [] {
         std::string s;
         for (int x = 0; x < 16; x += 1) {
           // Plane 0 unpacks to FF 00 and plane 1 to 0F 0F, as 0xFD asks for four copies and the
           // row has room for two. The indices are therefore 1, 3, 0 and 2, for four pixels each.
           int index = (x < 8 ? 1 : 0) | ((x >= 12) ? 2 : 0) | ((x >= 4 && x < 8) ? 2 : 0);
           // Two planes without a CMAP give a ramp of four greys: 0, 85, 170 and 255.
           int grey = index * 255 / 3;
           s += Rgba({grey, grey, grey, 255});
         }
         return s;
       }(),
       "ByteRun1 literal past the row, -128, repeat cut"},
      {Form(Bmhd(16, 1, 1, 0, 1) + Chunk("BODY", Bytes({0}))), "", "body ends in a literal"},
      {Form(Bmhd(16, 1, 1, 0, 1) + Chunk("BODY", Bytes({0xFF}))), "", "body ends in a repeat"},
      {Form(Bmhd(2, 2, 1) + Chunk("BODY", Bytes({0x80, 0}))), "", "body short of the last row"},
      {Form(Bmhd(2, 1, 1) + Chunk("CAMG", Zeros(2) + U16BE(0x800)) + one_plane_body), "", "HAM"},
      {Form(Bmhd(2, 1, 1) + Chunk("CAMG", Zeros(2) + U16BE(0x80)) + one_plane_body), "", "EHB"},
      {Form(Bmhd(2, 1, 9) + one_plane_body), "", "9 planes"},
      {Form(Bmhd(2, 1, 0) + one_plane_body), "", "0 planes"},
      {Form(Bmhd(2, 1, 1, 0, 2) + one_plane_body), "", "compression 2"},
      {Form(Bmhd(2, 1, 1, 4) + one_plane_body), "", "masking 4"},
      {Form(Bmhd(0, 1, 1) + one_plane_body), "", "width 0"},
      {Form(Bmhd(2, 1, 1)), "", "no BODY"},
      {Form(one_plane_body), "", "no BMHD"},
      {Form(Chunk("BMHD", Zeros(19)) + one_plane_body), "", "BMHD of 19 bytes"},
      {Form(Bmhd(2, 1, 1) + "BODY" + U32BE(100) + Zeros(4)), "", "chunk past the end"},
      {Form(Bmhd(2, 1, 1) + one_plane_body + "ANNO" + U32BE(1) + "x"), "", "odd chunk without its pad byte"},
      {Form(Bmhd(65535, 65535, 8, 0, 1) + Chunk("BODY", Bytes({0x81, 0}))), "", "65535 x 65535"},
      {Form(Bmhd(16384, 16384, 8, 0, 1) + Chunk("BODY", Bytes({0x81, 0, 0x81, 0}))), "",
       "16384 x 16384 with a few bytes of body"},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(ILBM_Decode, test.arena, c.bytes);
    ExpectWellFormed(image, c.what);
    // An empty string can mark refusal because every accepted case has at least one pixel, so its
    // expected bytes are never empty.
    if (c.rgba.empty()) {
      EXPECT_FALSE(Raster_ImageIsValid(&image)) << c.what;
    } else {
      ExpectPixelsEqual(image, c.rgba, c.what);
    }
  }
}

}  // namespace ilbm_test
