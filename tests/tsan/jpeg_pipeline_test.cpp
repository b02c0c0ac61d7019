// The lane pipeline of the sequential JPEG decode under ThreadSanitizer: lane 0 hands decoded MCU
// rows over to the others through the ring, they reconstruct and convert them, and lane 0 reuses
// each slot once its readers are done. Whole files of many rows and cut or bit-flipped copies
// (where lane 0 stops part-way and the workers leave) give exactly the one-lane result.
#include "tw_raster/jpeg_test_files.h"

#include <string>
#include <thread>
#include <vector>

#include "lane_test_support.h"
#include "tw_raster/raster_lane_run.h"
#include "tw_protocols/raster/raster_view.h"

namespace jpeg_pipeline_test {
using namespace jpeg_test;

TEST(JpegPipeline, LanesGiveTheOneLaneResult) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"encoded 4:2:0", EncodedPhoto(160, 600, 2)},
      {"encoded 4:2:0 bilinear", EncodedPhoto(123, 333, 2)},
      {"encoded 4:4:4", EncodedPhoto(96, 500, 1)},
  };
  for (const char *name : {"restart_mcus.jpg", "grey.jpg", "cmyk.jpg", "tall444.jpg"}) {
    files.push_back({name, Fixture(name)});
  }
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const auto &[name, file] : files) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(file.empty());
      std::vector<std::string> copies = {file, file};  // twice: the pipeline's words start afresh
      size_t start = ScanDataStart(file);
      for (size_t part : {2, 5, 7}) copies.push_back(file.substr(0, start + (file.size() - start) * part / 8));
      std::string flipped = file;
      flipped[start + (file.size() - start) * 3 / 4] ^= 0x10;
      copies.push_back(flipped);
      for (const std::string &copy : copies) {
        TestArena arena;
        lane_test::DecodeRun job = {JPEG_DecodeParallel, Bytes8(copy), arena.arena, {}};
        lane_test::DecodeOnLanes(&job);
        RasterImage one = {};
        JPEG_Decode(&one, arena.arena, Bytes8(copy));
        EXPECT_EQ(Raster_ImageIsValid(&one), Raster_ImageIsValid(&job.images[0])) << copy.size() << " bytes";
        if (Raster_ImageIsValid(&one)) {
          EXPECT_TRUE(SameImage(one, job.images[0])) << copy.size() << " bytes";
        }
      }
    }
    Async_Shutdown();
  }
}

// The viewer's step on the lanes: a reader watching the view while the workers convert rows out
// of order finds every row below rows_ready already final.
TEST(JpegPipeline, RowsShownReadyAreFinal) {
  std::string file = EncodedPhoto(96, 700, 2);
  ASSERT_FALSE(file.empty());
  TestArena reference_arena;
  RasterImage reference = {};
  JPEG_Decode(&reference, reference_arena.arena, Bytes8(file));
  ASSERT_TRUE(Raster_ImageIsValid(&reference));
  u64 row_bytes = (u64)reference.width * 4;
  lane_test::StartLanes(4);
  for (int round = 0; round < 4; round++) {
    TestArena arena;
    void *state = ArenaPush(arena.arena, JPEG_ProgressiveStateSize(), 16, 1);
    lane_test::StepRun step = {JPEG_ProgressiveLaneStep, state, arena.arena, Bytes8(file), {}, {}, 0, 0, 0};
    u32 mismatches = 0, looks = 0;
    std::thread reader([&] {
      for (;;) {
        RasterImageView v = Raster_ViewSnapshot(&step.view);
        if (v.pixels && v.rows_ready > 0) {
          looks++;
          if (memcmp(v.pixels, reference.pixels, v.rows_ready * row_bytes) != 0) mismatches++;
        }
        if (v.finished) break;
        std::this_thread::yield();
      }
    });
    lane_test::StepOnLanes(&step);
    reader.join();
    EXPECT_EQ(mismatches, 0u) << looks << " looks";
    EXPECT_TRUE(SameImage(step.image, reference));
  }
  Async_Shutdown();
}

// Progressive passes on the lanes: lane 0 decodes each scan while, in the first step, the other
// lanes fault in the fresh pages of the coefficients (which lane 0 is writing), pixels and
// planes; every lane then reconstructs and converts a share of the pass. A reader watching the view sees the passes only grow, and the last one is
// the one-lane decode.
TEST(JpegPipeline, ProgressivePassesOnLanes) {
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    for (const char *name : {"prog420.jpg", "tall420_prog.jpg", "prog444.jpg"}) {
      SCOPED_TRACE(name);
      std::string file = Fixture(name);
      TestArena arena;
      RasterImage reference = {};
      JPEG_Decode(&reference, arena.arena, Bytes8(file));
      ASSERT_TRUE(Raster_ImageIsValid(&reference));
      void *state = ArenaPush(arena.arena, JPEG_ProgressiveStateSize(), 16, 1);
      lane_test::StepRun step = {JPEG_ProgressiveLaneStep, state, arena.arena, Bytes8(file), {}, {}, 0, 0, 0};
      u32 shrinks = 0;
      std::thread reader([&] {
        u32 passes = 0;
        for (;;) {
          RasterImageView v = Raster_ViewSnapshot(&step.view);
          shrinks += v.passes_ready < passes;
          passes = v.passes_ready;
          if (v.finished) break;
          std::this_thread::yield();
        }
      });
      lane_test::StepOnLanes(&step);
      reader.join();
      EXPECT_EQ(shrinks, 0u);
      RasterImageView v = Raster_ViewSnapshot(&step.view);
      EXPECT_EQ(v.valid, 1u);
      EXPECT_TRUE(SameImage(step.image, reference));
    }
    Async_Shutdown();
  }
}

}  // namespace jpeg_pipeline_test
