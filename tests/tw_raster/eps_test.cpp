// DOS EPS previews: epstool's TIFF preview and a TIFF beside a metafile equal libtiff's reading,
// the TIFF preview wins, a TIFF section past the end refuses the file even with a good
// metafile, and damaged files stay well-formed.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace eps_test {
using namespace raster_fixtures;

void StoreU32LE(std::string &bytes, size_t at, u32 value) {
  for (int i = 0; i < 4; i += 1) bytes[at + i] = (char)(value >> (8 * i));
}
u32 LoadU32At(const std::string &bytes, size_t at) { return LoadU32LE((const u8 *)bytes.data() + at); }

// See tests/fixtures/eps/make_fixtures.sh.
const char *const kTiffFixtures[] = {"tiff_preview", "both_previews"};

TEST(Eps, TiffPreviewEqualsLibtiff) {
  TestArena test;
  for (const char *name : kTiffFixtures) {
    std::string bytes = Fixture("eps", std::string(name) + ".eps");
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Eps) << name;
    RasterImage image = DecodeOnce(EPS_Decode, test.arena, bytes);
    ExpectPixelsEqual(image, Fixture("eps", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 24u) << name;
    EXPECT_EQ(image.height, 16u) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Eps) << name;
    EXPECT_EQ(image.frame_count, 1u) << name;
  }
}

TEST(Eps, SectionRules) {
  TestArena test;
  std::string both = Fixture("eps", "both_previews.eps");
  std::string reference = Fixture("eps", "both_previews.rgba");
  u32 tiff_offset = LoadU32At(both, 20), tiff_length = LoadU32At(both, 24);

  // The TIFF section one byte past the end: refused, with no fall-back to the metafile.
  std::string past_end = both;
  StoreU32LE(past_end, 24, tiff_length + 1);
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, past_end).pixels, nullptr);
  // Offsets that wrap around or point into the header.
  std::string wrapping = both;
  StoreU32LE(wrapping, 20, 0xFFFFFFF0u);
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, wrapping).pixels, nullptr);
  std::string in_header = both;
  StoreU32LE(in_header, 20, 29);
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, in_header).pixels, nullptr);

  // The same TIFF moved elsewhere still decodes: the header, not a position, locates it.
  std::string moved = both.substr(0, tiff_offset) + std::string(7, '\0') + both.substr(tiff_offset);
  StoreU32LE(moved, 20, tiff_offset + 7);
  ExpectPixelsEqual(DecodeOnce(EPS_Decode, test.arena, moved), reference, "moved");

  // Neither preview.
  std::string none = both;
  StoreU32LE(none, 16, 0);
  StoreU32LE(none, 24, 0);
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, none).pixels, nullptr);

  // A TIFF section that is not a TIFF: refused, the metafile is not tried.
  std::string not_tiff = both;
  StoreU32LE(not_tiff, 20, 30);  // the PostScript
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, not_tiff).pixels, nullptr);

  // Short files and plain PostScript are not this format.
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, both.substr(0, 29)).pixels, nullptr);
  std::string plain = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n";
  EXPECT_NE(Raster_SniffFormat(AsStr8(plain)), RasterFormat_Eps);
  EXPECT_EQ(DecodeOnce(EPS_Decode, test.arena, plain).pixels, nullptr);
}

TEST(Eps, DamagedFixturesStayWellFormed) {
  for (const char *name : {"tiff_preview", "both_previews", "wmf_preview"}) {
    ExpectSurvivesDamage(EPS_Decode, Fixture("eps", std::string(name) + ".eps"), name);
  }
}

}  // namespace eps_test
