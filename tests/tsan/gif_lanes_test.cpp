// The lane-shared GIF decode under ThreadSanitizer: every fixture, and truncated and bit-flipped
// copies of them, decoded by groups of two and four lanes give exactly the one-lane result.
#include <random>

#include "tw_raster/gif_test_files.h"

namespace gif_lanes_test {
using namespace gif_test;

TEST(GifLanes, DamagedFilesGiveTheOneLaneResult) {
  std::mt19937_64 rng(11);
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const Reference &r : LoadReferences()) {
      SCOPED_TRACE(r.name);
      std::vector<u8> bytes = ReadFixture("gif/" + r.name);
      std::vector<std::vector<u8>> copies = {bytes};
      // The long animation only whole: its damaged copies add time, not cases.
      int damaged = r.name == "gs_many.gif" ? 0 : 16;
      for (int i = 1; i <= damaged; i++) copies.emplace_back(bytes.begin(), bytes.begin() + bytes.size() * i / (damaged + 1));
      for (int trial = 0; trial < damaged; trial++) {
        std::vector<u8> bad = bytes;
        for (int flips = 1 + trial % 3; flips > 0; flips--) bad[rng() % bad.size()] ^= (u8)(1u << (rng() % 8));
        copies.push_back(bad);
      }
      for (const std::vector<u8> &copy : copies) {
        ArenaScope scope;
        LaneDecode job = {S8(copy), scope.arena, {}};
        Async_WideInvoke(LaneDecodeTask, &job);
        RasterImage one = {};
        GIF_Decode(&one, scope.arena, S8(copy));
        ASSERT_TRUE(SameImage(job.images[0], one)) << copy.size() << " bytes";
        for (u64 lane = 1; lane < Async_LaneCount(); lane++) ASSERT_TRUE(SameImage(job.images[lane], one));
      }
    }
    Async_Shutdown();
  }
}

}  // namespace gif_lanes_test
