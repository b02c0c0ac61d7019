// JPEG decoding against reference decodes: the fixture matrix of baseline, progressive and
// restart files in every sampling layout, grey, RGB, CMYK and YCCK at odd sizes, each within
// 2 levels per channel of djpeg (ImageMagick for CMYK and YCCK); the files the decoder refuses.
#include "jpeg_test_files.h"

#include "tw_protocols/raster/raster_sniff.h"

namespace jpeg_decode_test {
using namespace jpeg_test;

struct MatrixCase {
  const char *file;
  const char *reference;
  u8 channels;
};

const MatrixCase kMatrix[] = {
    {"b420.jpg", "b420.ref.png", 3},
    {"b422.jpg", "b422.ref.png", 3},
    {"b440.jpg", "b440.ref.png", 3},
    {"b444.jpg", "b444.ref.png", 3},
    {"grey.jpg", "grey.ref.png", 1},
    {"rgb.jpg", "rgb.ref.png", 3},
    {"prog420.jpg", "b420.ref.png", 3},
    {"prog444.jpg", "b444.ref.png", 3},
    {"proggrey.jpg", "grey.ref.png", 1},
    {"trans_prog422.jpg", "b422.ref.png", 3},
    {"restart_rows.jpg", "b420.ref.png", 3},
    {"restart_mcus.jpg", "b444.ref.png", 3},
    {"prog_restart.jpg", "b420.ref.png", 3},
    {"prog_scans.jpg", "b420.ref.png", 3},
    {"optimized.jpg", "optimized.ref.png", 3},
    {"q20.jpg", "q20.ref.png", 3},
    {"nodht.jpg", "b420.ref.png", 3},
    {"noninterleaved.jpg", "b420.ref.png", 3},
    {"cmyk.jpg", "cmyk.ref.png", 4},
    {"ycck.jpg", "ycck.ref.png", 4},
    {"b420_1.jpg", "b420_1.ref.png", 3},
    {"b444_1.jpg", "b444_1.ref.png", 3},
    {"b422_1.jpg", "b422_1.ref.png", 3},
    {"grey_1.jpg", "grey_1.ref.png", 1},
    {"prog420_1.jpg", "prog420_1.ref.png", 3},
    {"b420_7.jpg", "b420_7.ref.png", 3},
    {"b444_7.jpg", "b444_7.ref.png", 3},
    {"b422_7.jpg", "b422_7.ref.png", 3},
    {"grey_7.jpg", "grey_7.ref.png", 1},
    {"prog420_7.jpg", "prog420_7.ref.png", 3},
    {"b420_64x48.jpg", "b420_64x48.ref.png", 3},
    {"prog420_64x48.jpg", "prog420_64x48.ref.png", 3},
    {"b420_16.jpg", "b420_16.ref.png", 3},
    {"b420_17.jpg", "b420_17.ref.png", 3},
};

TEST(JpegDecode, FixtureMatrixWithinTwoLevelsOfReference) {
  TestArena arena;
  for (const MatrixCase &c : kMatrix) {
    std::string file = Fixture(c.file);
    RgbImage reference = ReadPngRgb(c.reference);
    ASSERT_GT(reference.width, 0u) << c.reference;
    RasterImage image;
    JPEG_Decode(&image, arena.arena, Bytes8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.file;
    EXPECT_EQ(image.format, (u32)RasterFormat_Jpeg) << c.file;
    EXPECT_EQ(image.channels, c.channels) << c.file;
    EXPECT_EQ(image.size, (u64)image.width * image.height * 4) << c.file;
    EXPECT_EQ(image.frame_count, 1u) << c.file;
    ErrorStats stats = CompareWithReference(image, reference);
    ASSERT_TRUE(stats.comparable) << c.file << " " << image.width << "x" << image.height;
    EXPECT_TRUE(stats.opaque) << c.file;
    EXPECT_LE(stats.max_error, 2) << c.file;
    printf("  %-20s %4ux%-4u max %d mean %.4f\n", c.file, image.width, image.height, stats.max_error,
           stats.mean_error);
  }
}

// A sequential file decodes on one lane with planes that hold only a few MCU rows, converting
// rows as they complete; a progressive file with the same coefficients decodes with whole
// planes, converting at the end. Both give exactly the same pixels (odd sizes, restart markers,
// many ring turns in the tall files). A sequential file whose scan is followed by a second copy
// of it is decoded again with whole planes and gives the pixels of the plain file.
TEST(JpegDecode, SequentialRowsEqualWholePlaneDecode) {
  TestArena arena;
  const struct {
    const char *sequential;
    const char *progressive;
  } pairs[] = {
      {"b420.jpg", "prog420.jpg"},           {"b444.jpg", "prog444.jpg"},
      {"restart_rows.jpg", "prog_restart.jpg"}, {"restart_mcus.jpg", "prog444.jpg"},
      {"nodht.jpg", "prog420.jpg"},          {"tall420_rst.jpg", "tall420_prog.jpg"},
      {"tall444.jpg", "tall444_prog.jpg"},
  };
  for (const auto &p : pairs) {
    std::string a = Fixture(p.sequential), b = Fixture(p.progressive);
    RasterImage sequential, progressive;
    JPEG_Decode(&sequential, arena.arena, Bytes8(a));
    JPEG_Decode(&progressive, arena.arena, Bytes8(b));
    ASSERT_TRUE(Raster_ImageIsValid(&sequential)) << p.sequential;
    EXPECT_TRUE(SameImage(sequential, progressive)) << p.sequential << " vs " << p.progressive;
  }
  for (const char *name : {"b420.jpg", "tall444.jpg"}) {
    std::string file = Fixture(name);
    size_t sos = FindMarker(file, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    ASSERT_EQ(file.substr(file.size() - 2), std::string("\xFF\xD9", 2));
    std::string twice = file.substr(0, file.size() - 2) + file.substr(sos);
    RasterImage plain, doubled;
    JPEG_Decode(&plain, arena.arena, Bytes8(file));
    JPEG_Decode(&doubled, arena.arena, Bytes8(twice));
    ASSERT_TRUE(Raster_ImageIsValid(&doubled)) << name;
    EXPECT_TRUE(SameImage(plain, doubled)) << name;
  }
}

// Hierarchical frames are refused (not built); so are bytes that are not a plain JPEG to the
// sniffer.
TEST(JpegDecode, RefusedInputs) {
  TestArena arena;
  std::string base = Fixture("b420.jpg");
  std::string hdrgm = base;
  // A comment segment naming the Ultra HDR marker text makes the sniffer class the file as 18.
  std::string comment = std::string("\xFF\xFE\x00\x07hdrgm", 9);
  hdrgm.insert(2, comment);
  ASSERT_EQ(Raster_SniffFormat(Bytes8(hdrgm)), (RasterFormat)RasterFormat_UltraHdr);
  std::string hierarchical = base;
  size_t sof = FindMarker(base, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  hierarchical[sof + 1] = (char)0xC5;  // differential sequential
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"hierarchical", hierarchical},
      {"empty", std::string()},
      {"three bytes", std::string("\xFF\xD8\xFF", 3)},
      {"not a JPEG", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"sniffs as Ultra HDR", hdrgm},
      {"headers only", base.substr(0, ScanDataStart(base))},
  };
  // A damaged sequential file that fails only after its pixels were allocated.
  std::string damaged = base;
  damaged.resize(damaged.size() * 3 / 4);
  for (const auto &c : cases) {
    RasterImage image;
    memset(&image, 0xAB, sizeof(image));
    u64 before = ArenaPos(arena.arena);
    JPEG_Decode(&image, arena.arena, Bytes8(c.bytes));
    RasterImage zero = {};
    EXPECT_EQ(memcmp(&image, &zero, sizeof(image)), 0) << c.what;
    EXPECT_EQ(ArenaPos(arena.arena), before) << c.what << ": a refused file leaves nothing on the arena";
  }
  u64 before = ArenaPos(arena.arena);
  RasterImage image;
  JPEG_Decode(&image, arena.arena, Bytes8(damaged));
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(ArenaPos(arena.arena), before);
}

// The lane-group decode has no sniffer gate: a decodable file that merely contains the Ultra
// HDR text decodes there, as the plain file does.
TEST(JpegDecode, ParallelDecodeSkipsTheSnifferGate) {
  TestArena arena;
  std::string base = Fixture("b420.jpg");
  std::string hdrgm = base;
  hdrgm.insert(2, std::string("\xFF\xFE\x00\x07hdrgm", 9));
  RasterImage plain, tagged;
  JPEG_Decode(&plain, arena.arena, Bytes8(base));
  JPEG_DecodeParallel(&tagged, arena.arena, Bytes8(hdrgm));
  ASSERT_TRUE(Raster_ImageIsValid(&tagged));
  EXPECT_TRUE(SameImage(plain, tagged));
}

}  // namespace jpeg_decode_test
