// The incremental JPEG step behind the artifact wrapper: bands for sequential files, passes for
// progressive ones, the whole-image path for the rest, damaged later scans and cancelling.
#include "jpeg_test_files.h"

#include "tw_protocols/raster/raster_view.h"

namespace jpeg_step_test {
using namespace jpeg_test;

struct Stepper {
  TestArena arena;
  void *state;
  RasterImageView view = {};
  RasterImage image = {};
  std::string bytes;
  u32 cancel = 0;

  explicit Stepper(const std::string &file) : bytes(file) {
    state = ArenaPush(arena.arena, JPEG_ProgressiveStateSize(), 16, 1);
  }
  b32 Step() { return JPEG_ProgressiveStep(state, arena.arena, Bytes8(bytes), &view, &image, &cancel); }
  RasterImageView View() { return Raster_ViewSnapshot(&view); }
};

RasterImage DecodeWhole(TestArena &arena, const std::string &bytes) {
  RasterImage image;
  JPEG_Decode(&image, arena.arena, Bytes8(bytes));
  return image;
}

// Sequential three-component files come in bands of MCU rows: the first band after the first
// call, the rest after the second, stage 2 throughout, the same pixels as the plain decode.
TEST(JpegStep, SequentialFilesArriveInBands) {
  struct Case {
    const char *file;
    u32 first_rows_at_least;
  } cases[] = {
      {"b420_64x48.jpg", 16},  // nearest chroma: the whole first band
      {"b420.jpg", 15},        // bilinear chroma: the band's last row waits for the next band
      {"b444.jpg", 8},
      {"rgb.jpg", 8},
      {"restart_rows.jpg", 15},
  };
  for (const Case &c : cases) {
    Stepper s(Fixture(c.file));
    ASSERT_EQ(s.Step(), 0) << c.file;
    RasterImageView v = s.View();
    EXPECT_EQ(v.stage, (u32)RasterStage_Bands) << c.file;
    EXPECT_EQ(v.finished, 0u);
    EXPECT_EQ(v.valid, 0u);
    EXPECT_NE(v.pixels, nullptr);
    EXPECT_GE(v.rows_ready, c.first_rows_at_least) << c.file;
    EXPECT_LE(v.rows_ready, v.band_height) << c.file;
    EXPECT_EQ(v.band_height, c.first_rows_at_least >= 15 ? 16u : 8u) << c.file;
    ASSERT_EQ(s.Step(), 1) << c.file;
    v = s.View();
    EXPECT_EQ(v.stage, (u32)RasterStage_Bands);
    EXPECT_EQ(v.finished, 1u);
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.rows_ready, v.height);
    EXPECT_EQ(v.pixels, s.image.pixels) << "decoded straight into the buffer the view shows";
    EXPECT_TRUE(SameImage(s.image, DecodeWhole(s.arena, s.bytes))) << c.file;
    EXPECT_EQ(s.image.channels, 3);
    EXPECT_EQ(s.image.format, (u32)RasterFormat_Jpeg);
  }
}

// Grey, 4:2:2, 4:4:0, CMYK, files with one scan per component, arithmetic-coded and lossless
// files take the whole-image path: an empty view first, the complete image at stage 5 on the
// second call.
TEST(JpegStep, OtherSequentialFilesDecodeWhole) {
  for (const char *file : {"grey.jpg", "b422.jpg", "b440.jpg", "cmyk.jpg", "noninterleaved.jpg", "arith.jpg",
                           "ll_yuv444.jpg", "ll16_p6_rst.jpg"}) {
    Stepper s(Fixture(file));
    ASSERT_EQ(s.Step(), 0) << file;
    RasterImageView v = s.View();
    EXPECT_EQ(v.stage, (u32)RasterStage_Bands) << file;
    EXPECT_EQ(v.rows_ready, 0u);
    EXPECT_EQ(v.finished, 0u);
    u8 *published = v.pixels;
    ASSERT_EQ(s.Step(), 1) << file;
    v = s.View();
    EXPECT_EQ(v.stage, (u32)RasterStage_Complete) << file;
    EXPECT_EQ(v.finished, 1u);
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.rows_ready, v.height);
    EXPECT_EQ(v.pixels, published) << "the pixels land in the buffer published first";
    EXPECT_TRUE(SameImage(s.image, DecodeWhole(s.arena, s.bytes))) << file;
  }
}

u32 CountScans(const std::string &file) {
  u32 scans = 0;
  for (size_t i = 0; i + 1 < file.size(); i++) scans += (u8)file[i] == 0xFF && (u8)file[i + 1] == 0xDA;
  return scans;
}

// Progressive files come pass by pass: one scan per call, passes ready counting them.
TEST(JpegStep, ProgressiveFilesArrivePassByPass) {
  for (const char *file : {"prog420.jpg", "proggrey.jpg", "trans_prog422.jpg", "prog_restart.jpg"}) {
    Stepper s(Fixture(file));
    u32 scans = CountScans(s.bytes);
    ASSERT_GT(scans, 3u);
    for (u32 pass = 1; pass <= scans; pass++) {
      b32 ended = s.Step();
      RasterImageView v = s.View();
      EXPECT_EQ(v.passes_ready, pass) << file;
      EXPECT_EQ(v.stage, (u32)RasterStage_Passes);
      EXPECT_EQ(v.valid, 1u);
      EXPECT_EQ(v.rows_ready, v.height);
      EXPECT_EQ(v.band_height, v.height);
      EXPECT_EQ(ended, pass == scans ? 1 : 0) << file << " pass " << pass;
      EXPECT_EQ(v.finished, pass == scans ? 1u : 0u);
    }
    EXPECT_TRUE(SameImage(s.image, DecodeWhole(s.arena, s.bytes))) << file;
  }
}

// A damaged third scan leaves the two passes before it; a file cut inside its third scan shows
// that scan as far as the data goes (the end of the data ends a progressive scan).
TEST(JpegStep, DamagedLaterScans) {
  std::string file = Fixture("prog420.jpg");
  size_t third = 0;
  for (u32 seen = 0, i = 0; i + 1 < file.size(); i++) {
    if ((u8)file[i] == 0xFF && (u8)file[i + 1] == 0xDA && ++seen == 3) {
      third = i;
      break;
    }
  }
  ASSERT_GT(third, 0u);
  size_t data = third + 2 + (((u8)file[third + 2] << 8) | (u8)file[third + 3]);
  std::string broken = file.substr(0, data + 40) + std::string(8, '\xFF') + std::string(1, '\x01') + file.substr(data + 40);
  {
    Stepper s(broken);
    while (!s.Step()) {
    }
    RasterImageView v = s.View();
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.finished, 1u);
    EXPECT_EQ(v.passes_ready, 2u);
  }
  {
    Stepper s(file.substr(0, data + 200));
    while (!s.Step()) {
    }
    RasterImageView v = s.View();
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.passes_ready, 3u);
  }
}

TEST(JpegStep, CancelAndRefusal) {
  Stepper s(Fixture("b420.jpg"));
  ASSERT_EQ(s.Step(), 0);
  s.cancel = 1;
  EXPECT_EQ(s.Step(), 1);
  RasterImageView v = s.View();
  EXPECT_EQ(v.finished, 1u);
  EXPECT_EQ(v.valid, 0u);

  Stepper bad(std::string("\xFF\xD8\xFF\xD9", 4));
  EXPECT_EQ(bad.Step(), 1);
  v = bad.View();
  EXPECT_EQ(v.finished, 1u);
  EXPECT_EQ(v.valid, 0u);

  // A three-component sequential file cut inside its scan fails in band mode too.
  std::string cut = Fixture("b420.jpg");
  Stepper c(cut.substr(0, cut.size() / 2));
  while (!c.Step()) {
  }
  EXPECT_EQ(c.View().valid, 0u);
}

}  // namespace jpeg_step_test
