// Ultra HDR gain-map files: the rendition against a numpy implementation of the gain formula on
// the same decoded pictures, the cases that fall back to the primary picture, the probe's
// window, the XMP readers, the formula's fixed points, lane groups and damaged copies.
#include <math.h>

#include "jpeg_test_files.h"
#include "lane_test_support.h"
#include "raster_lane_run.h"
#include "raster_fixtures.h"
#include "tw_base/async.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/ultrahdr.h"

namespace ultrahdr_test {
using jpeg_test::Bytes8;
using jpeg_test::TestArena;
using raster_fixtures::CommandOutput;
using raster_fixtures::ToolInstalled;
using raster_fixtures::WriteTempFile;

std::string Uhdr(const char *name) { return raster_fixtures::Fixture("ultrahdr", name); }

RasterImage Decode(Arena *arena, const std::string &bytes) {
  RasterImage image;
  // The 0xAB fill gives a field the decoder forgets to write a visibly wrong value. A zeroed
  // struct could pass for an empty image or for cleared flags.
  memset(&image, 0xAB, sizeof(image));
  UltraHdr_Decode(&image, arena, Bytes8(bytes));
  return image;
}

// The two pictures of a file decoded on their own (no sniffer gate).
struct Pictures {
  RasterImage primary = {};
  // Stays zeroed when the file has no MPF index, so check it with Raster_ImageIsValid before use.
  RasterImage gain_map = {};
};

// The MPF index supplies the primary's length and the gain map's offset, counted here from the
// start of the file, and its length. Without an index the whole file is decoded as the primary.
// The pixels come from the arena, so the result must not be used after the arena is gone.
Pictures DecodePictures(Arena *arena, const std::string &file) {
  Pictures p;
  JpegMpfResult mpf;
  JPEG_ParseMPF(&mpf, Bytes8(file));
  JPEG_DecodeParallel(&p.primary, arena, Str8Prefix(Bytes8(file), mpf.found ? mpf.primary_length : file.size()));
  if (mpf.found) {
    JPEG_DecodeParallel(&p.gain_map, arena, Str8Make(file.data() + mpf.gain_map_offset, mpf.gain_map_length));
  }
  return p;
}

// Both halves are needed: the interpreter must exist, and the import must exit with status 0. A
// python3 without numpy counts as unavailable.
bool numpy_available() {
  return ToolInstalled("/usr/bin/python3") && system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// The numpy rendition of the pictures with the parameters.
std::string NumpyRendition(const Pictures &p, const GainMapParams &params) {
  // Pictures travel to the script as raw pixel bytes with no header, which is why their widths and
  // heights go on the command line.
  std::string primary = WriteTempFile(std::string((const char *)p.primary.pixels, p.primary.size), ".rgba");
  std::string gain = WriteTempFile(std::string((const char *)p.gain_map.pixels, p.gain_map.size), ".rgba");
  std::string out = primary + ".out";
  char numbers[512];
  // Nine significant digits bring a 32-bit float back exactly. Only component 0 of the per-channel
  // arrays is passed, so the comparison suits files whose three components share the same
  // parameters.
  snprintf(numbers, sizeof(numbers), "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %d", params.gain_map_min[0],
           params.gain_map_max[0], params.gamma[0], params.offset_sdr[0], params.offset_hdr[0],
           params.hdr_capacity_min, params.hdr_capacity_max, (int)params.base_rendition_is_hdr);
  // The script takes its arguments by position: primary path, width and height, the same three for
  // the gain map, the eight numbers, then the output path. A change of order here must be matched
  // in gainmap_reference.py.
  std::string command = "/usr/bin/python3 " + raster_fixtures::FixtureDir("ultrahdr") + "gainmap_reference.py " +
                        primary + " " + std::to_string(p.primary.width) + " " + std::to_string(p.primary.height) +
                        " " + gain + " " + std::to_string(p.gain_map.width) + " " +
                        std::to_string(p.gain_map.height) + " " + numbers + " " + out;
  int status = system(command.c_str());
  // A failed run yields an empty string, which the caller's size check reports. The temporary
  // files are removed in both cases.
  std::string result = status == 0 ? raster_fixtures::ReadWholeFile(out) : std::string();
  unlink(primary.c_str());
  unlink(gain.c_str());
  unlink(out.c_str());
  return result;
}

// Runs the whole decoder on a file, then decodes its primary alone for comparison. Fallback files
// must carry the UltraHdr flag and equal the primary byte for byte. Renditions must have no flags
// and differ from the primary, and must lie within 1 of numpy where it is installed.
TEST(UltraHdr, FilesShowTheirRenditionOrThePrimary) {
  TestArena arena;
  struct Case {
    const char *file;
    bool rendition;
  } cases[] = {
      {"uhdr.jpg", true},         {"uhdr_hdrbase.jpg", true}, {"uhdr_arith.jpg", true},
      {"uhdr_nocap.jpg", false},  {"uhdr_lists.jpg", false},  {"uhdr_nompf.jpg", false},
      {"uhdr_nan.jpg", true},  // black pixels under an infinite gain stay black
  };
  bool numpy = numpy_available();
  if (!numpy) printf("  numpy is not installed: renditions are not compared\n");
  // Kept from uhdr.jpg for the uhdr_arith.jpg comparison, so uhdr.jpg must stay ahead of it in the
  // table. The arena outlives the loop, so the saved pixels remain readable.
  RasterImage plain_rendition = {};
  for (const Case &c : cases) {
    std::string file = Uhdr(c.file);
    EXPECT_EQ(Raster_SniffFormat(Bytes8(file)), (RasterFormat)RasterFormat_UltraHdr) << c.file;
    RasterImage image = Decode(arena.arena, file);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.file;
    EXPECT_EQ(image.format, (u32)RasterFormat_UltraHdr) << c.file;
    EXPECT_EQ(image.width, 64u) << c.file;
    EXPECT_EQ(image.height, 48u) << c.file;
    Pictures p = DecodePictures(arena.arena, file);
    ASSERT_TRUE(Raster_ImageIsValid(&p.primary)) << c.file;
    if (!c.rendition) {
      EXPECT_EQ(image.flags, (u32)RasterImageFlag_UltraHdr) << c.file;
      ASSERT_EQ(image.size, p.primary.size) << c.file;
      EXPECT_EQ(memcmp(image.pixels, p.primary.pixels, image.size), 0) << c.file << ": not the primary picture";
      continue;
    }
    EXPECT_EQ(image.flags, 0u) << c.file;
    EXPECT_EQ(image.channels, p.primary.channels) << c.file;  // the primary picture's components
    if (std::string(c.file) == "uhdr.jpg") plain_rendition = image;
    if (std::string(c.file) == "uhdr_arith.jpg") {
      // The arithmetic primary holds the same coefficients as the Huffman one.
      ASSERT_EQ(image.size, plain_rendition.size);
      EXPECT_EQ(memcmp(image.pixels, plain_rendition.pixels, image.size), 0);
    }
    if (!numpy) continue;
    ASSERT_TRUE(Raster_ImageIsValid(&p.gain_map)) << c.file;
    GainMapParams params;
    JpegMpfResult mpf;
    JPEG_ParseMPF(&mpf, Bytes8(file));
    // The parameters are read from the gain map's own JPEG, not from the primary's XMP.
    Str8 xmp = JPEG_ReadXmpPacket(arena.arena, Str8Make(file.data() + mpf.gain_map_offset, mpf.gain_map_length));
    ASSERT_TRUE(JPEG_ParseGainMapXmp(xmp, &params)) << c.file;
    std::string want = NumpyRendition(p, params);
    ASSERT_EQ(want.size(), image.size) << c.file;
    int max_error = 0;
    // The cast to u8 matters where char is signed: a wanted byte of 200 would otherwise read as
    // -56 and show an error of 256 against an equal pixel.
    for (u64 i = 0; i < image.size; i++) max_error = std::max(max_error, abs((int)image.pixels[i] - (u8)want[i]));
    EXPECT_LE(max_error, 1) << c.file;
    printf("  %-18s rendition within %d of numpy\n", c.file, max_error);
    // The rendition is not the primary: the gain map did something.
    EXPECT_NE(memcmp(image.pixels, p.primary.pixels, image.size), 0) << c.file;
  }
}

TEST(UltraHdr, ParametersFromXmp) {
  TestArena arena;
  GainMapParams params;
  std::string full = Uhdr("uhdr.jpg");
  JpegMpfResult mpf;
  JPEG_ParseMPF(&mpf, Bytes8(full));
  ASSERT_TRUE(mpf.found);
  Str8 xmp = JPEG_ReadXmpPacket(arena.arena, Str8Make(full.data() + mpf.gain_map_offset, mpf.gain_map_length));
  ASSERT_TRUE(JPEG_ParseGainMapXmp(xmp, &params));
  // Reads the byte just past the counted text: the terminator is present but not included in size.
  EXPECT_EQ(xmp.str[xmp.size], 0) << "terminated";
  // The indices vary on purpose, so a parser that filled only component 0 would be caught.
  EXPECT_FLOAT_EQ(params.gain_map_min[2], -0.5f);
  EXPECT_FLOAT_EQ(params.gain_map_max[1], 3.0f);
  EXPECT_FLOAT_EQ(params.gamma[0], 1.5f);
  EXPECT_FLOAT_EQ(params.offset_sdr[1], 0.015625f);
  EXPECT_FLOAT_EQ(params.offset_hdr[2], 0.03125f);
  EXPECT_FLOAT_EQ(params.hdr_capacity_max, 2.5f);
  EXPECT_EQ(params.base_rendition_is_hdr, 0u);

  struct BoolCase {
    const char *text;
    i32 found;
    u32 value;
  } bools[] = {
      {"hdrgm:BaseRenditionIsHDR=\"true\"", 1, 1}, {"hdrgm:BaseRenditionIsHDR=\"TRUE\"", 1, 1},
      {"hdrgm:BaseRenditionIsHDR=\"1\"", 1, 1},    {"hdrgm:BaseRenditionIsHDR=\"False\"", 1, 0},
      {"hdrgm:BaseRenditionIsHDR=\"yes\"", 1, 0},  {"BaseRenditionIsHDR=\"True\"", 0, 0},
  };
  for (const BoolCase &b : bools) {
    // Starts at 7, neither of the valid results, to show that the reader writes 0 even when it
    // does not find the attribute, as in the case without the hdrgm prefix.
    u32 value = 7;
    EXPECT_EQ(Xmp_ReadHdrgmBool(Str8Make(b.text, strlen(b.text)), "BaseRenditionIsHDR", &value), b.found) << b.text;
    EXPECT_EQ(value, b.value) << b.text;
  }
  // An empty value, a missing closing quote and the element form all count as not found. The
  // number is compared only when the attribute is found.
  struct FloatCase {
    const char *text;
    i32 found;
    f32 value;
  } floats[] = {
      {"hdrgm:Gamma=\"2.25\"", 1, 2.25f}, {"hdrgm:Gamma=\"\"", 0, 0}, {"hdrgm:Gamma=\"2.25", 0, 0},
      {"<hdrgm:Gamma>2</hdrgm:Gamma>", 0, 0},
  };
  for (const FloatCase &f : floats) {
    f32 value = 0;
    EXPECT_EQ(Xmp_ReadHdrgmFloat(Str8Make(f.text, strlen(f.text)), "Gamma", &value), f.found) << f.text;
    if (f.found) {
      EXPECT_FLOAT_EQ(value, f.value) << f.text;
    }
  }
  // Defaults, and the capacity range must not be empty.
  const char *no_range = "hdrgm:GainMapMax=\"2\" hdrgm:HDRCapacityMax=\"0\" hdrgm:Gamma=\"-1\"";
  // Refused because a maximum capacity of 0 leaves no range, yet params is still written: gamma
  // was 1.5 from the first parse and now reads 1, the default that replaces the invalid -1.
  EXPECT_FALSE(JPEG_ParseGainMapXmp(Str8Make(no_range, strlen(no_range)), &params));
  EXPECT_FLOAT_EQ(params.gamma[0], 1.0f);
  EXPECT_FALSE(JPEG_ParseGainMapXmp(Str8{}, &params));
}

// Only the first 256 KiB are searched.
TEST(UltraHdr, ProbeWindow) {
  std::string plain = jpeg_test::Fixture("b420_7.jpg");
  ASSERT_FALSE(UltraHdr_Probe(Bytes8(plain)));
  // 256 KiB is 262144 bytes, so a marker at offset 300000 lies beyond the window. The plain file
  // must be shorter than 300000 bytes, or the unsigned subtraction wraps.
  std::string late = plain + std::string(300000 - plain.size(), '\0') + "hdrgm";
  EXPECT_FALSE(UltraHdr_Probe(Bytes8(late)));
  EXPECT_EQ(Raster_SniffFormat(Bytes8(late)), (RasterFormat)RasterFormat_Jpeg);
  for (const char *text : {"hdrgm", "GContainer", "gainmap"}) {
    // Builds a JPEG comment segment: FF FE, then a big-endian length that counts its own two
    // bytes, so "hdrgm" gives 00 07. The explicit 3 keeps the zero byte in the string.
    std::string comment = std::string("\xFF\xFE\x00", 3) + (char)(2 + strlen(text)) + text;
    // The segment goes right after the two-byte start-of-image marker, which must remain first.
    std::string early = plain.substr(0, 2) + comment + plain.substr(2);
    EXPECT_TRUE(UltraHdr_Probe(Bytes8(early))) << text;
  }
  EXPECT_FALSE(UltraHdr_Probe(Str8Make("\xFF\xD8\xFF", 3)));
}

// The caller's vector holds the pixels, so it must outlive the image and must not be resized.
// FormulaFixedPoints edits the vector afterwards and relies on the image seeing the change.
RasterImage Solid(std::vector<u8> &storage, u32 width, u32 height, u8 r, u8 g, u8 b, u8 a) {
  storage.assign((size_t)width * height * 4, 0);
  for (size_t i = 0; i < storage.size(); i += 4) {
    storage[i] = r;
    storage[i + 1] = g;
    storage[i + 2] = b;
    storage[i + 3] = a;
  }
  RasterImage image = {};
  Raster_SetStillImage(&image, storage.data(), storage.size(), width, height, 4, RasterFormat_Jpeg);
  return image;
}

// Capacity 0..2, gamma 1, no offsets, min 0 and max 2: a gain of 1 gives back the primary, a
// gain of 0 a quarter of its linear light.
TEST(UltraHdr, FormulaFixedPoints) {
  TestArena arena;
  GainMapParams params = {};
  for (u32 c = 0; c < 3; c++) {
    params.gamma[c] = 1;
    params.gain_map_max[c] = 2;
  }
  params.hdr_capacity_max = 2;
  std::vector<u8> p_storage, full_storage, none_storage;
  RasterImage primary = Solid(p_storage, 8, 4, 200, 100, 30, 77);
  // Turns the red of the top row into a ramp from 0 to 210, so the formula is also tested at zero
  // and at several levels.
  for (u32 i = 0; i < 8; i++) p_storage[4 * i] = (u8)(i * 30);
  RasterImage full = Solid(full_storage, 2, 1, 255, 255, 255, 255);
  RasterImage none = Solid(none_storage, 2, 1, 0, 0, 0, 255);
  RasterImage out;
  ASSERT_TRUE(JPEG_ApplyGainMap(arena.arena, &primary, &full, &params, &out));
  EXPECT_EQ(out.format, (u32)RasterFormat_UltraHdr);
  EXPECT_EQ(out.flags, 0u);
  for (u64 i = 0; i < out.size; i++) EXPECT_NEAR(out.pixels[i], p_storage[i], 1) << i;
  ASSERT_TRUE(JPEG_ApplyGainMap(arena.arena, &primary, &none, &params, &out));
  for (u64 i = 0; i < out.size; i++) {
    // The alpha of 77 differs from the gain map's 255, so taking alpha from the wrong picture
    // would show.
    if (i % 4 == 3) {
      EXPECT_EQ(out.pixels[i], 77) << "alpha is copied";
      continue;
    }
    // For a byte of 200, linear light is about 0.586 and a quarter of it 0.146, which encodes to
    // about 106.5; with the rounding half the expected value is 107. Zero is handled apart so that
    // it gets no half added.
    double linear = pow(p_storage[i] / 255.0, 2.2) / 4;
    EXPECT_NEAR(out.pixels[i], linear <= 0 ? 0 : pow(linear, 1 / 2.2) * 255 + 0.5, 1) << i;
  }
  // A gain map a quarter of the primary's size: pixel (0, 0) samples (-0.375, -0.375), clamped
  // to (0, 0); pixel (1, 0) samples 0.125 of the way to the next column.
  std::vector<u8> g_storage;
  RasterImage gain = Solid(g_storage, 2, 2, 0, 0, 0, 255);
  g_storage[4] = 255;  // (1, 0) red
  f32 rgb[3];
  GainMap_SampleBilinear(&gain, (0 + 0.5f) * 2 / 8 - 0.5f, (0 + 0.5f) * 2 / 8 - 0.5f, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.0f);
  // 2.5 * 2 / 8 - 0.5 is 0.125, so red blends 0.875 of the black column with 0.125 of the red one.
  GainMap_SampleBilinear(&gain, (2 + 0.5f) * 2 / 8 - 0.5f, 0, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.125f);
  // Coordinates past the far edge clamp to the last texel: (5, 5) reads (1, 1), which is black,
  // and (5, -3) below reads (1, 0), the red one.
  GainMap_SampleBilinear(&gain, 5, 5, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.0f);
  GainMap_SampleBilinear(&gain, 5, -3, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 1.0f);
  RasterImage empty = {};
  EXPECT_FALSE(JPEG_ApplyGainMap(arena.arena, &primary, &empty, &params, &out));
}

TEST(UltraHdr, LaneGroupsGiveTheSingleLaneImage) {
  lane_test::StartLanes(4);
  // The count is read back from the running lanes and bounds the per-lane check below.
  u64 lanes = Async_LaneCount();
  TestArena arena;
  for (const char *name : {"uhdr.jpg", "uhdr_nocap.jpg", "uhdr_nompf.jpg", "uhdr_arith.jpg"}) {
    std::string file = Uhdr(name);
    RasterImage single = Decode(arena.arena, file);
    ASSERT_TRUE(Raster_ImageIsValid(&single)) << name;
    lane_test::DecodeRun run = {UltraHdr_Decode, Bytes8(file), arena.arena, {}};
    lane_test::DecodeOnLanes(&run);
    ASSERT_TRUE(Raster_ImageIsValid(&run.images[0])) << name;
    ASSERT_EQ(run.images[0].size, single.size) << name;
    EXPECT_EQ(memcmp(run.images[0].pixels, single.pixels, single.size), 0) << name;
    EXPECT_EQ(run.images[0].flags, single.flags) << name;
    // Lane 0 alone hands out the finished image; the other lanes must return no pixels.
    for (u64 lane = 1; lane < lanes; lane++) EXPECT_EQ(run.images[lane].pixels, nullptr) << name;
  }
  Async_Shutdown();
}

TEST(UltraHdr, DamagedFixturesDecodeSafely) {
  for (const char *name : {"uhdr.jpg", "uhdr_arith.jpg", "uhdr_hdrbase.jpg", "uhdr_nocap.jpg", "uhdr_lists.jpg",
                           "uhdr_nompf.jpg"}) {
    raster_fixtures::ExpectSurvivesDamage(UltraHdr_Decode, Uhdr(name), name);
    // Failures inside the helper do not end this test by themselves, so it stops here before the
    // next file adds more reports.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace ultrahdr_test
