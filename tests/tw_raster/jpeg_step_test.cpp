// The incremental JPEG step behind the artifact wrapper: bands for sequential files, passes for
// progressive ones, the whole-image path for the rest, damaged later scans and cancelling.
#include "jpeg_test_files.h"

#include <string.h>

#include "lane_test_support.h"
#include "tw_base/async.h"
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

// Band mode keeps only a ring of MCU rows in its planes; a scan that ends part-way (a cut file
// without Huffman tables, which the decoder shows as far as it goes) or is damaged is decoded
// again whole into the buffer shown, with the plain decode's pixels.
TEST(JpegStep, DamagedBandsEndAsThePlainDecode) {
  u32 partial = 0;
  for (const char *name : {"nodht.jpg", "b420.jpg", "b444.jpg", "restart_rows.jpg", "tall420_rst.jpg"}) {
    std::string file = Fixture(name);
    size_t start = ScanDataStart(file);
    for (u32 copy = 0; copy < 6; copy++) {
      std::string damaged = file;
      size_t at = start + (file.size() - start) * (2 + copy % 3) / 7;
      if (copy < 3) {
        damaged = file.substr(0, at);
      } else {
        damaged[at] = (char)(damaged[at] ^ (copy & 1 ? 0x42 : 0x09));
      }
      Stepper s(damaged);
      ASSERT_EQ(s.Step(), 0) << name;
      u8 *published = s.View().pixels;
      while (!s.Step()) {
      }
      RasterImageView v = s.View();
      RasterImage plain = DecodeWhole(s.arena, damaged);
      EXPECT_EQ(v.finished, 1u);
      EXPECT_EQ(v.valid, (u32)Raster_ImageIsValid(&plain)) << name << " copy " << copy;
      if (v.valid) {
        partial += copy < 3;
        EXPECT_EQ(v.pixels, published) << name;
        EXPECT_TRUE(SameImage(s.image, plain)) << name << " copy " << copy;
      }
    }
  }
  EXPECT_GE(partial, 3u) << "the cut files without tables show what they hold";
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

// The decoder's working memory (planes, coefficients) lives on an arena of its own while the
// decode runs and is released at its end: only the pixels stay with the image, and they are
// still the plain decode's.
i64 JpegWorkBlocks(void) {
  ArenaSiteStat sites[512];
  u64 count = ArenaSiteStatsTop(sites, 512);
  i64 blocks = 0;
  for (u64 i = 0; i < count; i++) {
    if (strstr(sites[i].site, "jpeg_decode.cpp")) blocks += sites[i].live_blocks;
  }
  return blocks;
}

TEST(JpegStep, WorkingMemoryGoesAtTheEnd) {
  for (const char *file : {"b420.jpg", "prog420.jpg", "proggrey.jpg"}) {
    i64 before = JpegWorkBlocks();
    Stepper s(Fixture(file));
    ASSERT_EQ(s.Step(), 0) << file;
    EXPECT_GT(JpegWorkBlocks(), before) << file << ": held while the decode runs";
    while (!s.Step()) {
    }
    EXPECT_EQ(JpegWorkBlocks(), before) << file << ": released at the end";
    EXPECT_EQ(s.View().valid, 1u) << file;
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

struct LaneStepper {
  Stepper *stepper;
  u32 steps;
  b32 ended[8];
};

// Every lane steps until the step ends, as the artifact wrapper has them do.
void LaneStepTask(void *arg) {
  LaneStepper *run = (LaneStepper *)arg;
  Stepper *s = run->stepper;
  b32 ended = 0;
  u32 steps = 0;
  while (!ended && steps < 100) {
    ended = JPEG_ProgressiveLaneStep(s->state, s->arena.arena, Bytes8(s->bytes), &s->view, &s->image, &s->cancel);
    steps++;
  }
  run->ended[LaneIdx()] = ended;
  if (LaneIdx() == 0) run->steps = steps;
}

// A group of lanes decodes a sequential file in the step that reads its headers, through the lane
// pipeline, into the buffer the view showed first; damaged and cut copies end as the one-thread
// step ends them, and progressive files still come pass by pass.
TEST(JpegStep, LaneGroupsShareTheSequentialDecode) {
  std::vector<std::pair<std::string, std::string>> files = {{"encoded 4:2:0", EncodedPhoto(200, 420, 2)},
                                                           {"encoded 4:4:4", EncodedPhoto(120, 300, 1)}};
  for (const char *name : {"b420.jpg", "b444.jpg", "grey.jpg", "cmyk.jpg", "restart_rows.jpg", "b422.jpg"}) {
    files.push_back({name, Fixture(name)});
  }
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const auto &[name, file] : files) {
      size_t start = ScanDataStart(file);
      std::string flipped = file;
      flipped[start + (file.size() - start) / 2] ^= 0x21;
      std::string copies[] = {file, file.substr(0, start + (file.size() - start) * 3 / 4), flipped};
      for (u32 copy = 0; copy < 3; copy++) {
        Stepper shared(copies[copy]);
        LaneStepper run = {&shared, 0, {}};
        Async_WideInvoke(LaneStepTask, &run);
        for (u64 lane = 0; lane < Async_LaneCount(); lane++) EXPECT_EQ(run.ended[lane], 1) << name << " lane " << lane;
        RasterImageView v = shared.View();
        EXPECT_EQ(v.finished, 1u) << name;
        Stepper alone(copies[copy]);
        while (!alone.Step()) {
        }
        RasterImageView one = alone.View();
        EXPECT_EQ(v.valid, one.valid) << name << " copy " << copy;
        if (copy == 0) {
          EXPECT_EQ(run.steps, 1u) << name << ": the whole decode in the first step";
          EXPECT_EQ(v.valid, 1u) << name;
          EXPECT_EQ(v.rows_ready, v.height);
          EXPECT_EQ(v.pixels, shared.image.pixels);
        }
        if (v.valid && one.valid) {
          EXPECT_TRUE(SameImage(shared.image, alone.image)) << name << " copy " << copy;
        }
      }
    }
    Stepper prog(Fixture("prog420.jpg"));
    LaneStepper run = {&prog, 0, {}};
    Async_WideInvoke(LaneStepTask, &run);
    EXPECT_EQ(run.steps, CountScans(prog.bytes));
    EXPECT_TRUE(SameImage(prog.image, DecodeWhole(prog.arena, prog.bytes)));
    Async_Shutdown();
  }
}

// One step on every lane of the group.
void OneLaneStepTask(void *arg) {
  LaneStepper *run = (LaneStepper *)arg;
  Stepper *s = run->stepper;
  run->ended[LaneIdx()] =
      JPEG_ProgressiveLaneStep(s->state, s->arena.arena, Bytes8(s->bytes), &s->view, &s->image, &s->cancel);
}

// The file's first `scans` scans followed by its end: a plain decode of it is what the pass after
// those scans shows, with every component reconstructed afresh.
std::string FirstScans(const std::string &file, u32 scans) {
  for (u32 seen = 0, i = 2; i + 1 < file.size(); i++) {
    if ((u8)file[i] == 0xFF && (u8)file[i + 1] == 0xDA && seen++ == scans) return file.substr(0, i) + "\xFF\xD9";
  }
  return file;
}

bool SamePixels(const RasterImageView &a, const RasterImageView &b) {
  return a.width == b.width && a.height == b.height && a.pixels && b.pixels &&
         memcmp(a.pixels, b.pixels, (size_t)a.width * a.height * 4) == 0;
}

// Progressive passes rendered by a lane group (blocks reconstructed only for the components a
// scan changed, rows converted on every lane) show after every step what the one-thread step
// shows, pixel for pixel, and each pass is the plain decode of the scans so far; cut and damaged
// copies end as the one-thread step ends them.
TEST(JpegStep, LaneGroupsRenderEachPassAsOneThreadDoes) {
  std::vector<std::string> names = {"prog420.jpg", "proggrey.jpg", "trans_prog422.jpg", "prog_restart.jpg",
                                    "prog444.jpg", "prog_scans.jpg", "tall420_prog.jpg", "prog_q10.jpg"};
  for (u64 lanes : {2u, 3u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const std::string &name : names) {
      std::string file = Fixture(name.c_str());
      size_t start = ScanDataStart(file);
      std::string flipped = file;
      flipped[start + (file.size() - start) * 2 / 3] ^= 0x5A;
      std::string copies[] = {file, file.substr(0, start + (file.size() - start) / 2), flipped};
      for (u32 copy = 0; copy < 3; copy++) {
        Stepper shared(copies[copy]);
        Stepper alone(copies[copy]);
        for (u32 step = 1; step < 100; step++) {
          LaneStepper run = {&shared, 0, {}};
          Async_WideInvoke(OneLaneStepTask, &run);
          for (u64 lane = 1; lane < Async_LaneCount(); lane++) EXPECT_EQ(run.ended[lane], run.ended[0]) << name;
          b32 ended = alone.Step();
          ASSERT_EQ(run.ended[0], ended) << name << " copy " << copy << " step " << step;
          RasterImageView v = shared.View(), one = alone.View();
          EXPECT_EQ(v.passes_ready, one.passes_ready) << name << " copy " << copy << " step " << step;
          EXPECT_EQ(v.finished, one.finished);
          EXPECT_EQ(v.valid, one.valid) << name << " copy " << copy << " step " << step;
          EXPECT_EQ(v.rows_ready, one.rows_ready);
          EXPECT_EQ(v.stage, one.stage);
          if (v.valid) {
            EXPECT_TRUE(SamePixels(v, one)) << name << " copy " << copy << " step " << step;
            if (copy == 0) {
              TestArena plain_arena;
              RasterImage plain = DecodeWhole(plain_arena, FirstScans(file, v.passes_ready));
              RasterImage shown = {};
              Raster_SetStillImage(&shown, v.pixels, (u64)v.width * v.height * 4, v.width, v.height, 4,
                                   RasterFormat_Jpeg);
              EXPECT_TRUE(SameImage(shown, plain)) << name << " pass " << v.passes_ready;
            }
          }
          if (ended) break;
        }
        if (copy == 0) {
          EXPECT_EQ(shared.View().passes_ready, CountScans(file)) << name;
          EXPECT_TRUE(SameImage(shared.image, DecodeWhole(shared.arena, file))) << name;
        }
      }
    }
    // Cancelled after the first pass: every lane ends the step, the view finished and not valid.
    Stepper cancelled(Fixture("prog420.jpg"));
    LaneStepper run = {&cancelled, 0, {}};
    Async_WideInvoke(OneLaneStepTask, &run);
    EXPECT_EQ(run.ended[0], 0);
    EXPECT_EQ(cancelled.View().passes_ready, 1u);
    cancelled.cancel = 1;
    Async_WideInvoke(OneLaneStepTask, &run);
    for (u64 lane = 0; lane < Async_LaneCount(); lane++) EXPECT_EQ(run.ended[lane], 1);
    EXPECT_EQ(cancelled.View().finished, 1u);
    EXPECT_EQ(cancelled.View().valid, 0u);
    Async_Shutdown();
  }
}

}  // namespace jpeg_step_test
