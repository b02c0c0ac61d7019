// QOI decoding against ffmpeg's reference decodes, damaged files, the operation rules, and the
// encoder (its runs and its output read back by ffmpeg).
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

namespace qoi_test {
using namespace raster_fixtures;
using namespace raster_test;

// Size is kept per fixture because the flat picture differs from the other two. `channels` is what
// the decoder must report; the compared pixels are RGBA in either case.
struct FixtureCase {
  const char *name;
  u32 width, height;
  u8 channels;
};

// See tests/fixtures/qoi/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"qoi_rgba", 37, 21, 4},
    {"qoi_rgb", 37, 21, 3},
    {"qoi_flat", 96, 40, 4},
};

// The `.rgba` reference has four bytes per pixel even for the 3-channel fixture, so this also
// checks the alpha that the decoder fills in.
TEST(Qoi, FixturesDecodeLikeTheReference) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(QOI_Decode, test.arena, Fixture("qoi", std::string(c.name) + ".qoi"));
    ExpectPixelsEqual(image, Fixture("qoi", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Qoi) << c.name;
  }
}

TEST(Qoi, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(QOI_Decode, Fixture("qoi", std::string(c.name) + ".qoi"), c.name);
  }
}

// Puts a 14-byte header before the operations and the 8-byte end marker after them. Nothing checks
// that the operations fill width x height, which lets the refusal cases state a size their data
// does not match.
std::string QoiFile(u32 width, u32 height, u32 channels, const std::string &ops, u32 colour_space = 0) {
  return "qoif" + U32BE(width) + U32BE(height) + Bytes({(int)channels, (int)colour_space}) + ops +
         Bytes({0, 0, 0, 0, 0, 0, 0, 1});
}

TEST(Qoi, OperationRules) {
  TestArena test;
  // A run of 62 and a run of 1 after an RGB pixel: 64 equal pixels in all.
  std::string runs = QoiFile(64, 1, 3, Bytes({0xFE, 10, 20, 30, 0xFD, 0xC0}));
  // A run byte is 0xC0 plus the length less one: 0xFD is 61 + 1 = 62, the longest run, as 0xFE and
  // 0xFF are taken by RGB and RGBA. With the RGB pixel that makes 1 + 62 + 1 = 64.
  RasterImage image = DecodeOnce(QOI_Decode, test.arena, runs);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  // Looks at all 64 pixels, so a run that is one short or starts late shows up at its index.
  for (u32 i = 0; i < 64; i += 1) {
    EXPECT_EQ(memcmp(image.pixels + i * 4, "\x0A\x14\x1E\xFF", 4), 0) << i;
  }
  // Channels 3 in the header still take alpha from RGBA operations.
  image = DecodeOnce(QOI_Decode, test.arena, QoiFile(1, 1, 3, Bytes({0xFF, 1, 2, 3, 4})));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(memcmp(image.pixels, "\x01\x02\x03\x04", 4), 0);
  // The reported count comes from the header, even though this pixel carries an alpha of 4.
  EXPECT_EQ(image.channels, 3);
  // DIFF and LUMA wrap around; INDEX of a slot nothing was stored in gives the zeroed entry.
  image = DecodeOnce(QOI_Decode, test.arena,
                     QoiFile(4, 1, 4, Bytes({0xFE, 255, 0, 1, 0x40 | (3 << 4), 0x80 | 40, 0x08, 0x00 | 53})));
  // Slot 53 is where opaque black belongs: 255 x 11 = 2805, and 2805 mod 64 = 53. The decoder
  // starts from that colour but must not store it, otherwise the last pixel would be 0, 0, 0, 255
  // instead of four zeros. The three pixels before it go to slots 57, 36 and 4.
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  // DIFF: r 255 + 1, g 0 - 2, b 1 - 2. LUMA: dg 8, dr 8 - 8 + 0, db 8 - 8 + 8.
  const u8 want[] = {255, 0, 1, 255, 0, 254, 255, 255, 0, 6, 7, 255, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(image.pixels, want, sizeof(want)), 0);

  struct Refusal {
    const char *what;
    std::string file;
  };
  // The last 8 bytes are reserved for the end marker and operations may not use them. In the
  // second case the operations are C0, FE, 1, 2, so the RGB operation's third value falls in the
  // reserved bytes. In the third, 25 bytes less 14 and 8 leave 3 for an operation of 4. The header
  // cases carry a valid one-pixel run, so it is the header field that gets them refused.
  const Refusal refusals[] = {
      {"operations end early", QoiFile(3, 1, 4, Bytes({0xFE, 1, 2, 3}))},
      {"an operation reaching into the end marker",
       "qoif" + U32BE(2) + U32BE(1) + Bytes({4, 0, 0xC0, 0xFE, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1})},
      {"the end marker's last byte missing", QoiFile(1, 1, 4, Bytes({0xFE, 1, 2, 3})).substr(0, 14 + 4 + 7)},
      {"zero width", QoiFile(0, 1, 4, Bytes({0xC0}))},
      {"five channels", QoiFile(1, 1, 5, Bytes({0xC0}))},
      {"colour space 2", QoiFile(1, 1, 4, Bytes({0xC0}), 2)},
      {"too large", QoiFile(16385, 1, 4, Bytes({0xC0}))},
  };
  for (const Refusal &r : refusals) {
    RasterImage refused = DecodeOnce(QOI_Decode, test.arena, r.file);
    ExpectWellFormed(refused, r.what);
    EXPECT_FALSE(Raster_ImageIsValid(&refused)) << r.what;
  }
  // The end marker's contents are not checked.
  std::string marker_changed = QoiFile(1, 1, 4, Bytes({0xC0}));
  // Changes the marker's final 1 to 7 and keeps the length, since the length is what the decoder
  // needs.
  marker_changed.back() = 7;
  image = DecodeOnce(QOI_Decode, test.arena, marker_changed);
  EXPECT_TRUE(Raster_ImageIsValid(&image));
}

// Borrows the string's memory instead of copying it, so the string must outlive the image and stay
// unchanged meanwhile. Pass a named string, not a temporary. The pixels must be RGBA even when
// `channels` is 3.
RasterImage ImageOf(const std::string &rgba, u32 width, u32 height, u8 channels) {
  RasterImage image = {};
  image.pixels = (u8 *)rgba.data();
  image.size = rgba.size();
  image.width = width;
  image.height = height;
  image.channels = channels;
  return image;
}

// The hand-made pictures are compared byte by byte to pin down which operation the encoder picks,
// while the fixtures are compared by pixels after a second decode.
TEST(Qoi, EncoderRunsAndRoundTrip) {
  TestArena test;
  // The first pixel, then 63 equal ones: FD (62) then C0 (1).
  std::string pixels;
  for (int i = 0; i < 64; i += 1) pixels += Bytes({10, 20, 30, 255});
  RasterImage source = ImageOf(pixels, 64, 1, 4);
  RasterEncoded encoded;
  QOI_Encode(&encoded, test.arena, &source, 0);
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Qoi);
  std::string bytes((const char *)encoded.data, encoded.size);
  // The first pixel needs a full RGB operation: from the starting 0, 0, 0 the green step is 20 and
  // red differs from it by -10, outside LUMA's -8..7.
  EXPECT_EQ(bytes, QoiFile(64, 1, 4, Bytes({0xFE, 10, 20, 30, 0xFD, 0xC0})));

  // 3 channels: alpha is taken as 255 whatever the pixels say.
  std::string translucent = Bytes({100, 2, 200, 100});
  source = ImageOf(translucent, 1, 1, 3);
  QOI_Encode(&encoded, test.arena, &source, 0);
  // The operation is 0xFE and not 0xFF, so the stored alpha of 100 has no effect on the output.
  EXPECT_EQ(std::string((const char *)encoded.data, encoded.size), QoiFile(1, 1, 3, Bytes({0xFE, 100, 2, 200})));

  // Differences are taken without wrap-around: 255 to 0 is not a small step.
  std::string wrap = Bytes({255, 0, 0, 255, 0, 0, 0, 255});
  source = ImageOf(wrap, 2, 1, 4);
  QOI_Encode(&encoded, test.arena, &source, 0);
  // With wrap-around, 255 to 0 would be a step of +1 and fit a one-byte DIFF. The second pixel is
  // opaque black, the starting colour, yet it is written out as RGB: the encoder, like the
  // decoder, does not count the starting colour as stored.
  EXPECT_EQ(std::string((const char *)encoded.data, encoded.size),
            QoiFile(2, 1, 4, Bytes({0xFE, 255, 0, 0, 0xFE, 0, 0, 0})));

  for (const FixtureCase &c : fixture_cases) {
    RasterImage decoded = DecodeOnce(QOI_Decode, test.arena, Fixture("qoi", std::string(c.name) + ".qoi"));
    ASSERT_TRUE(Raster_ImageIsValid(&decoded));
    QOI_Encode(&encoded, test.arena, &decoded, 0);
    RasterImage again = DecodeOnce(QOI_Decode, test.arena, std::string((const char *)encoded.data, encoded.size));
    // Compares pixels and not file bytes, because two encoders may choose different operations for
    // the same picture.
    ExpectPixelsEqual(again, std::string((const char *)decoded.pixels, decoded.size), c.name);
    // The pixels alone would not show a lost channel count, as both kinds decode to RGBA.
    EXPECT_EQ(again.channels, c.channels) << c.name;
  }
}

// A test of its own, so that a machine without ffmpeg skips only this and still runs the other
// encoder checks.
TEST(Qoi, EncoderOutputReadsBackInFfmpeg) {
  if (!ToolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage decoded = DecodeOnce(QOI_Decode, test.arena, Fixture("qoi", std::string(c.name) + ".qoi"));
    ASSERT_TRUE(Raster_ImageIsValid(&decoded));
    RasterEncoded encoded;
    QOI_Encode(&encoded, test.arena, &decoded, 0);
    std::string path = WriteTempFile(std::string((const char *)encoded.data, encoded.size), ".qoi");
    // Stops here if the file could not be written, before an empty path reaches the command line.
    ASSERT_FALSE(path.empty());
    // Asks for RGBA so that the 3-channel fixture also comes back with four bytes per pixel. Error
    // text is discarded; if ffmpeg rejects the file, the missing output makes the comparison below
    // fail.
    std::string read_back = CommandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgba - 2>/dev/null");
    // Deleted before comparing, so each pass cleans up whatever the result.
    unlink(path.c_str());
    ExpectPixelsEqual(decoded, read_back, std::string("ffmpeg's reading of the written ") + c.name);
  }
}

}  // namespace qoi_test
