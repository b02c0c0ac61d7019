// JPEG XL sections and the VarDCT render shared by a lane group, under ThreadSanitizer: multi-group
// lossless and VarDCT files, and bit-flipped copies, decoded by two and four lanes give exactly
// the one-lane result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/base_inc.h"
#include "tw_protocols/jxl/jxl_decode.h"
#include "tw_raster/raster_fixtures.h"

namespace jxl_lanes_tsan_test {

// One job is shared by the whole lane group: LaneJxlTask decodes its bytes on each lane, then the
// test decodes the same bytes with JXL_Decode and compares the pixels. Both decodes are given the
// same arena, released only after the comparison.
struct LaneJxlDecode {
  Str8 bytes;
  Arena *arena;
  RasterImage image;
};

// Each lane decodes into its own local image, and lane 0 alone writes the shared field, so that
// write has no rival.
void LaneJxlTask(void *arg) {
  LaneJxlDecode *job = (LaneJxlDecode *)arg;
  RasterImage image;
  JXL_DecodeLanes(&image, job->arena, job->bytes, 0, 0);
  if (LaneIdx() == 0) job->image = image;
}

// No pixels gives an empty vector, so two failed decodes count as equal while a failure on one
// side alone does not.
std::vector<u8> Pixels(const RasterImage &image) {
  if (!image.pixels) return {};
  return std::vector<u8>(image.pixels, image.pixels + (u64)image.width * image.height * 4);
}

TEST(JxlLanes, DamagedFilesGiveTheOneLaneResult) {
  std::mt19937_64 rng(5);
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const char *name : {"ll_lfg.jxl", "ll_wide_g0.jxl", "vd_wide.jxl", "vds_twopass.jxl", "vd_alpha_seam.jxl",
                             "vd_s333.jxl", "vd_flat_big.jxl"}) {
      SCOPED_TRACE(name);
      std::string bytes = raster_fixtures::Fixture("jxl", name);
      ASSERT_FALSE(bytes.empty());
      std::vector<std::string> copies = {bytes};
      for (int trial = 0; trial < 6; trial++) {
        std::string bad = bytes;
        // Flips one bit past the first quarter: for 1000 bytes the index falls in 250 to 999. The
        // generator runs on across lane counts, so each count gets its own damage.
        bad[bytes.size() / 4 + rng() % (bytes.size() * 3 / 4)] ^= (char)(1u << (rng() % 8));
        copies.push_back(bad);
      }
      for (const std::string &copy : copies) {
        Arena *arena = ArenaAllocDefault();
        Str8 s8 = Str8Make(copy.data(), copy.size());
        LaneJxlDecode job = {s8, arena, {}};
        Async_WideInvoke(LaneJxlTask, &job);
        RasterImage one = {};
        JXL_Decode(&one, arena, s8);
        EXPECT_TRUE(Pixels(job.image) == Pixels(one));
        ArenaRelease(arena);
      }
    }
    Async_Shutdown();
  }
}

}  // namespace jxl_lanes_tsan_test
