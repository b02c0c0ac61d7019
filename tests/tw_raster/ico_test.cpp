// Icon decoding against icotool's extraction of the largest image read by ImageMagick, the
// entry choice and mask rules on hand-built bitmaps, refusals, damaged files, and the PNG-only
// writer read back by icotool.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/ico.h"

namespace ico_test {
using namespace raster_fixtures;
using namespace raster_test;

// One stem names both files of a case, the .ico to decode and the .rgba with its expected pixels;
// the picture is square, so side checks width and height alike.
struct FixtureCase {
  const char *name;
  u32 side;
};

// See tests/fixtures/ico/make_fixtures.sh.
const FixtureCase fixture_cases[] = {{"ico_icotool_3", 48}, {"ico_icotool_pal", 24}, {"ico_im_2", 32}};

TEST(Ico, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(ICO_Decode, test.arena, Fixture("ico", std::string(c.name) + ".ico"));
    ExpectPixelsEqual(image, Fixture("ico", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, c.side) << c.name;
    EXPECT_EQ(image.height, c.side) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Ico) << c.name;
  }
  // The 256 x 256 PNG entry (directory bytes 0) wins and decodes as the PNG decoder reads it.
  std::string file = Fixture("ico", "ico_icotool_png256.ico");
  // 38 bytes are the 6-byte header and two 16-byte directory entries. The second entry starts at
  // 22, and its last field, the offset, ends at byte 37, so this check must come before the loads
  // below.
  ASSERT_GE(file.size(), 38u);
  u32 size = LoadU32LE((const u8 *)file.data() + 22 + 8), offset = LoadU32LE((const u8 *)file.data() + 22 + 12);
  ASSERT_EQ((u8)file[22], 0);
  RasterImage png = DecodeOnce(PNG_Decode, test.arena, file.substr(offset, size));
  ASSERT_TRUE(Raster_ImageIsValid(&png));
  RasterImage image = DecodeOnce(ICO_Decode, test.arena, file);
  // The reference is the entry's own PNG bytes cut out of the file and decoded directly, so any
  // difference comes from the icon path and not from PNG decoding.
  ExpectPixelsEqual(image, std::string((const char *)png.pixels, png.size), "ico_icotool_png256");
  EXPECT_EQ(image.width, 256u);
  EXPECT_EQ(image.format, (u32)RasterFormat_Ico);
}

TEST(Ico, DamagedFixturesNeverOverrun) {
  for (const char *name : {"ico_icotool_pal", "ico_im_2"}) {
    ExpectSurvivesDamage(ICO_Decode, Fixture("ico", std::string(name) + ".ico"), name);
  }
}

// A bitmap image of side x side: 32 bits, every pixel (1, 2, 3, alpha), with an AND mask whose
// first pixel of the top row is set when `mask` (header height then twice the side).
std::string Dib32(u32 side, u8 alpha, bool mask, u32 compression = 0, u32 bits = 32) {
  // The fields add up to the 40 bytes the header declares: 16 up to the bit count, 4 for
  // compression and 20 zeros.
  std::string dib = U32LE(40) + U32LE(side) + U32LE(mask ? side * 2 : side) + U16LE(1) + U16LE(bits) +
                    U32LE(compression) + Zeros(20);
  // Colour is stored blue, green, red, so the bytes 3, 2, 1 decode to 1, 2, 3. Four bytes are
  // written per pixel whatever bits says, so a file that declares 16 bits isn't short of data.
  for (u32 i = 0; i < side * side; i += 1) dib += Bytes({3, 2, 1, alpha});
  if (mask) {
    // Mask rows hold one bit per pixel, padded to 4 bytes: side 2 gives 4 bytes a row, side 48
    // gives 8.
    u32 stride = (side + 31) / 32 * 4;
    std::string rows = Zeros(stride * side);
    // 0x80 is the leftmost pixel of its byte. For side 2 this is byte 4 of 8, the start of the
    // second stored row.
    rows[stride * (side - 1)] = (char)0x80;  // the top row is stored last
    dib += rows;
  }
  return dib;
}

// Builds an icon file from pairs of side and image bytes: header, then the directory, then the
// images in the same order. A side of 256 is stored as 0 by the & 0xFF.
std::string IcoFile(const std::vector<std::pair<u32, std::string>> &images) {
  std::string dir = U16LE(0) + U16LE(1) + U16LE((u32)images.size());
  std::string data;
  // The first image follows the whole directory, at 38 for two entries. Each later offset adds the
  // data gathered so far, so an entry must be written before its own bytes are appended.
  u32 offset = 6 + 16 * (u32)images.size();
  for (const auto &[side, bytes] : images) {
    dir += Bytes({(int)(side & 0xFF), (int)(side & 0xFF), 0, 0}) + U16LE(1) + U16LE(32) + U32LE((u32)bytes.size()) +
           U32LE(offset + (u32)data.size());
    data += bytes;
  }
  return dir + data;
}

TEST(Ico, EntryChoiceMasksAndRefusals) {
  TestArena test;
  // 16, 48, 32: the 48 wins; of two 32s the first.
  RasterImage image = DecodeOnce(ICO_Decode, test.arena,
                                 IcoFile({{16, Dib32(16, 255, true)}, {48, Dib32(48, 255, true)}, {32, Dib32(32, 255, true)}}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 48u);
  image = DecodeOnce(ICO_Decode, test.arena, IcoFile({{32, Dib32(32, 0, true)}, {32, Dib32(32, 255, false)}}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  // The second entry has alpha 255 throughout, so a zero here can't have come from it.
  EXPECT_EQ(image.pixels[3], 0) << "the first 32 x 32 entry (with its mask) is the one shown";

  struct Case {
    const char *what;
    std::string file;
    u8 first_alpha, second_alpha;  // top-left pixel and the one beside it
  };
  const Case cases[] = {
      {"all-zero alpha takes the mask", IcoFile({{2, Dib32(2, 0, true)}}), 0, 0},
      {"non-zero alpha ignores the mask", IcoFile({{2, Dib32(2, 200, true)}}), 200, 200},
      {"all-zero alpha without a mask stays transparent", IcoFile({{2, Dib32(2, 0, false)}}), 0, 0},
      {"a directory byte of 0 is 256: header height 512 means a mask", IcoFile({{256, Dib32(256, 0, true)}}), 0, 0},
  };
  for (const Case &c : cases) {
    RasterImage decoded = DecodeOnce(ICO_Decode, test.arena, c.file);
    ASSERT_TRUE(Raster_ImageIsValid(&decoded)) << c.what;
    // Pixels are four bytes each with alpha last, so indexes 3 and 7 are the alphas of the first
    // two pixels in the top row.
    EXPECT_EQ(decoded.pixels[3], c.first_alpha) << c.what;
    EXPECT_EQ(decoded.pixels[7], c.second_alpha) << c.what;
    // The colour must survive even where the pixel ends up transparent.
    EXPECT_EQ(memcmp(decoded.pixels, "\x01\x02\x03", 3), 0) << c.what;
  }
  // With the mask of the 256 case only the top-left pixel is masked; the rows are 256.
  image = DecodeOnce(ICO_Decode, test.arena, IcoFile({{256, Dib32(256, 0, true)}}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  // The header declares 512 rows, half of them mask, and only the colour rows may count towards
  // the height.
  EXPECT_EQ(image.height, 256u);

  // The alpha fields are unused here. The cut file keeps the 40-byte header and 10 of its 16
  // colour bytes; the 65535 one is a header with no pixels at all.
  const Case refusals[] = {
      {"compression 3", IcoFile({{2, Dib32(2, 255, true, 3)}}), 0, 0},
      {"16 bits per pixel", IcoFile({{2, Dib32(2, 255, true, 0, 16)}}), 0, 0},
      {"colour rows cut short", IcoFile({{2, Dib32(2, 255, true).substr(0, 50)}}), 0, 0},
      {"65535 x 65535 declared", IcoFile({{0, U32LE(40) + U32LE(65535) + U32LE(65535) + U16LE(1) + U16LE(32) + Zeros(24)}}), 0, 0},
  };
  for (const Case &r : refusals) {
    RasterImage refused = DecodeOnce(ICO_Decode, test.arena, r.file);
    ExpectWellFormed(refused, r.what);
    EXPECT_FALSE(Raster_ImageIsValid(&refused)) << r.what;
  }
}

// The image only points into store, which must outlive it and stay unchanged while it is in use.
// Every byte is 0x7F, alpha included, so channel order can't affect a comparison.
RasterImage Solid(std::string *store, u32 width, u32 height) {
  *store = std::string((size_t)width * height * 4, '\x7F');
  RasterImage image = {};
  image.pixels = (u8 *)store->data();
  image.size = store->size();
  image.width = width;
  image.height = height;
  image.channels = 4;
  return image;
}

TEST(Ico, EncoderWritesPngEntries) {
  TestArena test;
  std::string a, b, c;
  // Only the last two fit the format's limit of 256 a side; the first is there to be left out.
  RasterImage images[3] = {Solid(&a, 300, 10), Solid(&b, 256, 256), Solid(&c, 16, 8)};
  RasterEncoded encoded;
  ICO_Encode(&encoded, test.arena, images, 1);
  EXPECT_EQ(encoded.data, nullptr) << "300 x 10 leaves no usable image";
  ICO_Encode(&encoded, test.arena, images, 3);
  ASSERT_NE(encoded.data, nullptr);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Ico);
  std::string file((const char *)encoded.data, encoded.size);
  // The count is 2 although three images were passed, so the 300 x 10 one was dropped without
  // failing the rest.
  EXPECT_EQ(file.substr(0, 6), U16LE(0) + U16LE(1) + U16LE(2));
  EXPECT_EQ(file.substr(6, 2), Bytes({0, 0})) << "256 is written as 0";
  // The first entry's data offset is 38, right after the header and two directory entries, with no
  // room kept for the dropped image.
  EXPECT_EQ(LoadU32LE((const u8 *)file.data() + 6 + 12), 6u + 32u);
  RasterImage decoded = DecodeOnce(ICO_Decode, test.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  EXPECT_EQ(decoded.width, 256u);
  ExpectPixelsEqual(decoded, b, "the 256 x 256 entry read back");

  // The skip ends the test here, so the checks that need no outside tool come first and run
  // everywhere.
  if (!ToolInstalled("icotool")) GTEST_SKIP() << "icotool is not installed";
  std::string path = WriteTempFile(file, ".ico");
  ASSERT_FALSE(path.empty());
  std::string listing = CommandOutput("icotool -l '" + path + "' 2>&1");
  EXPECT_NE(listing.find("--width=256 --height=256"), std::string::npos) << listing;
  EXPECT_NE(listing.find("--width=16 --height=8"), std::string::npos) << listing;
  std::string folder = path + ".x";
  // The wildcard stands outside the quotes so that the shell expands it. Only convert writes to
  // standard output, which makes the captured text the raw pixels alone.
  std::string extracted = CommandOutput("mkdir -p '" + folder + "' && icotool -x -o '" + folder + "' '" + path +
                                        "' 2>/dev/null && /usr/bin/convert '" + folder +
                                        "'/*_16x8x32.png -depth 8 rgba:- && rm -rf '" + folder + "'");
  unlink(path.c_str());
  // Solid refills a, which images[0] still points to; that is fine only because the encoder has
  // finished with it. Both sides should be 16 x 8 x 4 = 512 bytes of 0x7F.
  ExpectPixelsEqual(Solid(&a, 16, 8), extracted, "icotool's extraction of the 16 x 8 entry");
}

}  // namespace ico_test
