// The lane pipeline of the sequential JPEG decode under ThreadSanitizer: lane 0 hands decoded MCU
// rows over to the others through the ring, they reconstruct and convert them, and lane 0 reuses
// each slot once its readers are done. Whole files of many rows and cut or bit-flipped copies
// (where lane 0 stops part-way and the workers leave) give exactly the one-lane result.
#include "tw_raster/jpeg_test_files.h"

#include <string>
#include <vector>

#include "lane_test_support.h"

namespace jpeg_pipeline_test {
using namespace jpeg_test;

struct LaneDecode {
  Str8 bytes;
  Arena *arena;
  RasterImage images[8];
};

void LaneDecodeTask(void *arg) {
  LaneDecode *job = (LaneDecode *)arg;
  RasterImage image;
  JPEG_DecodeParallel(&image, job->arena, job->bytes);
  job->images[LaneIdx()] = image;
}

TEST(JpegPipeline, LanesGiveTheOneLaneResult) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"encoded 4:2:0", EncodedPhoto(160, 600, 2)},
      {"encoded 4:2:0 bilinear", EncodedPhoto(123, 333, 2)},
      {"encoded 4:4:4", EncodedPhoto(96, 500, 1)},
  };
  for (const char *name : {"restart_mcus.jpg", "grey.jpg", "cmyk.jpg", "tall444.jpg"}) files.push_back({name, Fixture(name)});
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
        LaneDecode job = {Bytes8(copy), arena.arena, {}};
        Async_WideInvoke(LaneDecodeTask, &job);
        RasterImage one = {};
        JPEG_Decode(&one, arena.arena, Bytes8(copy));
        EXPECT_EQ(Raster_ImageIsValid(&one), Raster_ImageIsValid(&job.images[0])) << copy.size() << " bytes";
        if (Raster_ImageIsValid(&one)) EXPECT_TRUE(SameImage(one, job.images[0])) << copy.size() << " bytes";
      }
    }
    Async_Shutdown();
  }
}

}  // namespace jpeg_pipeline_test
