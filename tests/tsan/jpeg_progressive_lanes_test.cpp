// Progressive JPEG scans decoded side by side on a lane group, under ThreadSanitizer: every
// progressive fixture, and cut and bit-flipped copies of them, decoded by groups of two and
// three lanes give exactly the one-lane result (a damaged copy falls back to the serial
// decode after the lanes gave up together).
#include "tw_raster/jpeg_test_files.h"

#include <random>

#include "lane_test_support.h"
#include "tw_raster/raster_lane_run.h"
#include "tw_base/async.h"

namespace jpeg_progressive_lanes_test {
using namespace jpeg_test;

TEST(JpegProgressiveLanes, ScansSideBySideGiveTheOneLaneResult) {
  std::mt19937_64 rng(29);
  const char *const files[] = {"prog420.jpg", "prog444.jpg", "proggrey.jpg", "trans_prog422.jpg",
                               "prog_restart.jpg", "prog_scans.jpg", "prog420_7.jpg", "prog_q10.jpg"};
  for (u64 lanes : {2u, 3u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const char *name : files) {
      SCOPED_TRACE(name);
      std::string file = Fixture(name);
      std::vector<std::string> copies = {file};
      size_t start = ScanDataStart(file);
      ASSERT_NE(start, std::string::npos);
      for (int i = 1; i <= 4; i++) copies.push_back(file.substr(0, start + (file.size() - start) * i / 5));
      for (int trial = 0; trial < 4; trial++) {
        std::string bad = file;
        for (int flips = 1 + trial % 2; flips > 0; flips--) bad[start + rng() % (bad.size() - start)] ^= (char)(1u << (rng() % 8));
        copies.push_back(bad);
      }
      for (const std::string &copy : copies) {
        TestArena arena;
        RasterImage one;
        JPEG_Decode(&one, arena.arena, Bytes8(copy));
        lane_test::DecodeRun run = {JPEG_DecodeParallel, Bytes8(copy), arena.arena, {}};
        lane_test::DecodeOnLanes(&run);
        ASSERT_EQ(Raster_ImageIsValid(&one), Raster_ImageIsValid(&run.images[0])) << copy.size() << " bytes";
        if (Raster_ImageIsValid(&one)) {
          ASSERT_TRUE(SameImage(one, run.images[0])) << copy.size() << " bytes";
        }
      }
    }
    Async_Shutdown();
  }
}

}  // namespace jpeg_progressive_lanes_test
