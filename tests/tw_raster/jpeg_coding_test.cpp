// Arithmetic-coded and lossless JPEG frames: cjpeg/jpegtran arithmetic files against djpeg and
// against the Huffman files they were re-coded from, the DAC segment, the refused arithmetic
// layouts; ffmpeg's and the re-coder's lossless files against their source samples; damaged
// copies of every fixture.
#include "jpeg_test_files.h"
#include "raster_fixtures.h"

namespace jpeg_coding_test {
using namespace jpeg_test;

// The pixels are allocated from the caller's arena, so the returned image must not be used after
// that arena is gone. Refusal shows up only in the struct's contents, as no status is returned
// here.
RasterImage DecodeFile(Arena *arena, const std::string &file) {
  RasterImage image;
  // The 0xAB fill makes a refusal provable: the tests that compare the whole struct with a zeroed
  // one pass only if JPEG_Decode cleared every byte itself.
  memset(&image, 0xAB, sizeof(image));
  JPEG_Decode(&image, arena, Bytes8(file));
  return image;
}

// A binary PGM's samples (8 or 16 bits).
struct Pgm {
  u32 width = 0, height = 0, maxval = 0;
  std::vector<u32> samples;
};

// Failure is reported through an empty samples vector, for an unreadable header as well as for a
// file too short for its own dimensions. Callers therefore have to check samples.size() before
// indexing.
Pgm ReadPgm(const std::string &name) {
  Pgm pgm;
  std::string file = Fixture(name);
  int consumed = 0;
  // %n is not counted in sscanf's result, so 3 means that width, height and maxval were all read.
  if (sscanf(file.c_str(), "P5 %u %u %u%n", &pgm.width, &pgm.height, &pgm.maxval, &consumed) != 3) return pgm;
  // consumed ends right after the maxval digits; the extra 1 steps over the single whitespace byte
  // that separates the header from the samples.
  const u8 *p = (const u8 *)file.data() + consumed + 1;
  u64 count = (u64)pgm.width * pgm.height;
  u32 size = pgm.maxval > 255 ? 2 : 1;
  if (file.size() < consumed + 1 + count * size) return Pgm{};
  // Two-byte PGM samples are big-endian: bytes 12 34 become 0x1234.
  for (u64 i = 0; i < count; i++) pgm.samples.push_back(size == 2 ? (u32)p[2 * i] << 8 | p[2 * i + 1] : p[i]);
  return pgm;
}

TEST(JpegArithmetic, FixturesWithinTwoLevelsOfDjpeg) {
  TestArena arena;
  struct Case {
    const char *file, *reference;
    const char *huffman;  // the file jpegtran re-coded, which must decode to the same pixels
    u8 channels;
  } cases[] = {
      {"arith.jpg", "b420.ref.png", "b420.jpg", 3},
      {"arith444_7.jpg", "b444_7.ref.png", "b444_7.jpg", 3},
      {"arith_grey_7.jpg", "grey_7.ref.png", "grey_7.jpg", 1},
      {"arith420_17.jpg", "b420_17.ref.png", "b420_17.jpg", 3},
      {"arith420_45x31.jpg", "arith420_45x31.ref.png", 0, 3},
      {"arith444_45x31.jpg", "arith444_45x31.ref.png", 0, 3},
      {"arithgrey_45x31.jpg", "arithgrey_45x31.ref.png", 0, 1},
      {"arith_nodac.jpg", "arith420_45x31.ref.png", "arith420_45x31.jpg", 3},
      {"arith420_7x5.jpg", "b420_7x5.ref.png", "b420_7x5.jpg", 3},  // smaller than one MCU
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeFile(arena.arena, Fixture(c.file));
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.file;
    EXPECT_EQ(image.format, (u32)RasterFormat_Jpeg) << c.file;
    EXPECT_EQ(image.channels, c.channels) << c.file;
    ErrorStats stats = CompareWithReference(image, ReadPngRgb(c.reference));
    ASSERT_TRUE(stats.comparable) << c.file;
    EXPECT_TRUE(stats.opaque) << c.file;
    EXPECT_LE(stats.max_error, 2) << c.file;
    // The match is exact, not within two levels, because re-coding changes only the entropy coding
    // and leaves the coefficients alone. For arith_nodac.jpg the partner is itself an arithmetic
    // file, so that row compares two arithmetic decodes.
    if (c.huffman) {
      RasterImage huffman = DecodeFile(arena.arena, Fixture(c.huffman));
      ASSERT_TRUE(Raster_ImageIsValid(&huffman)) << c.huffman;
      ASSERT_EQ(huffman.size, image.size) << c.file;
      EXPECT_EQ(memcmp(huffman.pixels, image.pixels, image.size), 0) << c.file << " differs from " << c.huffman;
    }
  }
}

// The DAC values cjpeg writes are the defaults; other values are read and change the decode.
TEST(JpegArithmetic, ConditioningFromDac) {
  TestArena arena;
  std::string file = Fixture("arith420_45x31.jpg");
  size_t dac = FindMarker(file, 0xCC);
  ASSERT_NE(dac, std::string::npos);
  // This pins the layout the edits depend on. After the marker and the two length bytes come four
  // pairs of table selector and value, so the values sit at dac + 5, 7, 9 and 11. In a DC value
  // the high four bits are U and the low four L: 0x31 is U = 3, L = 1.
  ASSERT_EQ(file.substr(dac + 4, 8), std::string("\x00\x10\x10\x05\x01\x10\x11\x05", 8));
  RasterImage plain = DecodeFile(arena.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&plain));
  struct Edit {
    const char *what;
    size_t at;
    u8 value;
  } edits[] = {
      {"luminance DC L = 1, U = 3", dac + 5, 0x31},
      {"luminance AC Kx = 1", dac + 7, 0x01},
      {"chrominance DC L = 2, U = 4", dac + 9, 0x42},
  };
  for (const Edit &e : edits) {
    // Each edit starts from a fresh copy, so just one conditioning value differs from the plain
    // file.
    std::string edited = file;
    edited[e.at] = (char)e.value;
    RasterImage image = DecodeFile(arena.arena, edited);
    // The sizes are compared before memcmp runs, which keeps it from reading past the end of a
    // smaller image.
    b32 same = Raster_ImageIsValid(&image) && image.size == plain.size &&
               memcmp(image.pixels, plain.pixels, plain.size) == 0;
    EXPECT_FALSE(same) << e.what;
  }
}

TEST(JpegArithmetic, RestartIntervalAndSeparateScansRefused) {
  TestArena arena;
  for (const char *name : {"arith_restart.jpg", "arith_scans.jpg"}) {
    std::string file = Fixture(name);
    // An empty file could be refused for its own reasons and pass for a refusal of the layout.
    ASSERT_FALSE(file.empty());
    RasterImage image = DecodeFile(arena.arena, file);
    RasterImage zero = {};
    EXPECT_EQ(memcmp(&image, &zero, sizeof(image)), 0) << name;
  }
}

// One decision with a fresh bin on the bytes 00 00: the MPS (0) with the state advanced.
TEST(JpegArithmetic, DecisionOnZeroData) {
  // The decoder is set up by hand, with calloc zeroing all but the data and size set below, so the
  // decision runs without any header being parsed.
  JpegDecoder *d = (JpegDecoder *)calloc(1, sizeof(JpegDecoder));
  static const u8 zeros[4] = {};
  d->data = zeros;
  d->size = sizeof(zeros);
  JpegArithDecoder state = {};
  state.ct = -16;
  u8 bin = 0;
  EXPECT_EQ(JPEG_ArithDecodeBit(d, &state, &bin), 0u);
  // The expected value is 0xA5E3. The arithmetic coder renormalises only below 0x8000, which is
  // why the bin is expected to be unchanged on the next line.
  EXPECT_EQ(state.a, 0x10000u - 0x5A1Du);
  EXPECT_EQ(bin, 0);  // no renormalisation: the state stays
  free(d);
}

TEST(JpegLossless, GreyFilesEqualTheirSource) {
  TestArena arena;
  Pgm grey = ReadPgm("grey45x31.pgm");
  Pgm grey16 = ReadPgm("grey45x31_16.pgm");
  // The loop below takes its bound from grey for both sources, so both must hold all 1395 samples.
  ASSERT_EQ(grey.samples.size(), 45u * 31u);
  ASSERT_EQ(grey16.samples.size(), 45u * 31u);
  struct Case {
    const char *file;
    const Pgm *source;
    u32 pt;
  } cases[] = {
      {"ll8_p1.jpg", &grey, 0},  {"ll8_p2.jpg", &grey, 0},     {"ll8_p3.jpg", &grey, 0},
      {"ll8_p4.jpg", &grey, 0},  {"ll8_p5.jpg", &grey, 0},     {"ll8_p6.jpg", &grey, 0},
      {"ll8_p7.jpg", &grey, 0},  {"ll8_p7_rst.jpg", &grey, 0}, {"ll8_p1_pt2.jpg", &grey, 2},
      {"ll16_p1.jpg", &grey16, 0}, {"ll16_p6_rst.jpg", &grey16, 0},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeFile(arena.arena, Fixture(c.file));
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.file;
    ASSERT_EQ(image.width, 45u) << c.file;
    ASSERT_EQ(image.height, 31u) << c.file;
    EXPECT_EQ(image.channels, 1) << c.file;
    u32 mismatches = 0;
    for (u64 i = 0; i < grey.samples.size(); i++) {
      u32 v = c.source->samples[i];
      // 16-bit samples become 8 bits with rounding; a point transform drops low bits.
      u32 want = c.source->maxval > 255 ? Min((v + 128) >> 8, 255u) : (v >> c.pt) << c.pt;
      const u8 *p = image.pixels + 4 * i;
      if (p[0] != want || p[1] != want || p[2] != want || p[3] != 255) mismatches++;
    }
    EXPECT_EQ(mismatches, 0u) << c.file;
  }
}

// ffmpeg's YCbCr files (every component sampled 1 x 2) come out as their raw planes.
TEST(JpegLossless, ThreeComponentFilesShowTheirPlanes) {
  TestArena arena;
  struct Case {
    const char *file, *planes;
  } cases[] = {
      {"ll_grey_p1.jpg", "ll_grey.yuv"},
      {"ll_grey_p2.jpg", "ll_grey.yuv"},
      {"ll_grey_p3.jpg", "ll_grey.yuv"},
      {"ll_yuv444.jpg", "ll_yuv444.yuv"},
  };
  for (const Case &c : cases) {
    std::string planes = Fixture(c.planes);
    RasterImage image = DecodeFile(arena.arena, Fixture(c.file));
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.file;
    u64 count = (u64)image.width * image.height;
    // count comes from the decoded image, so this check also keeps the plane reads below within
    // the file.
    ASSERT_EQ(planes.size(), 3 * count) << c.file;
    EXPECT_EQ(image.channels, 3) << c.file;
    u32 mismatches = 0;
    for (u64 i = 0; i < count; i++) {
      // The planes lie one after another, so sample i of component k is at k * count + i. The u8
      // cast matters where char is signed: byte 200 would otherwise compare as -56.
      for (u32 k = 0; k < 3; k++) mismatches += image.pixels[4 * i + k] != (u8)planes[k * count + i];
      mismatches += image.pixels[4 * i + 3] != 255;
    }
    EXPECT_EQ(mismatches, 0u) << c.file;
  }
}

// Two components have no colour: opaque black. A subsampled component is refused.
TEST(JpegLossless, TwoComponentsBlackSubsampledRefused) {
  TestArena arena;
  std::string two = Fixture("ll8_2comp.jpg");
  RasterImage image = DecodeFile(arena.arena, two);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.channels, 2);
  for (u64 i = 0; i < image.size; i += 4) {
    ASSERT_EQ(image.pixels[i] | image.pixels[i + 1] | image.pixels[i + 2], 0) << i;
    ASSERT_EQ(image.pixels[i + 3], 255) << i;
  }
  size_t sof = FindMarker(two, 0xC3);
  ASSERT_NE(sof, std::string::npos);
  std::string subsampled = two;
  // From the marker, the frame header has 2 marker bytes, 2 of length, 1 of precision, 4 of height
  // and width, 1 component count and the first component's id, which puts its sampling byte at 11.
  // The high four bits are horizontal, so 0x21 means 2 x 1.
  subsampled[sof + 11] = 0x21;  // component 1 sampled 2 x 1, component 2 at half its width
  image = DecodeFile(arena.arena, subsampled);
  RasterImage zero = {};
  EXPECT_EQ(memcmp(&image, &zero, sizeof(image)), 0);
}

TEST(JpegCoding, DamagedFixturesDecodeSafely) {
  for (const char *name :
       {"arith420_45x31.jpg", "arith444_45x31.jpg", "arithgrey_45x31.jpg", "arith444_7.jpg", "arith_grey_7.jpg",
        "arith420_17.jpg", "arith_nodac.jpg", "arith_restart.jpg", "arith_scans.jpg", "ll8_p1.jpg", "ll8_p2.jpg",
        "ll8_p3.jpg", "ll8_p4.jpg", "ll8_p5.jpg", "ll8_p6.jpg", "ll8_p7.jpg", "ll8_p7_rst.jpg", "ll8_p1_pt2.jpg",
        "ll16_p1.jpg", "ll16_p6_rst.jpg", "ll_grey_p1.jpg", "ll_grey_p2.jpg", "ll_grey_p3.jpg", "ll_yuv444.jpg",
        "ll8_2comp.jpg"}) {
    raster_fixtures::ExpectSurvivesDamage(JPEG_Decode, Fixture(name), name);
    // A fatal failure inside the helper returns only from the helper, so the loop has to stop
    // itself; otherwise one broken fixture would be followed by the damaged copies of all the
    // later ones.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace jpeg_coding_test
