// Whole frames against dav1d: every fixture stream decodes to planes whose md5s (per plane,
// cropped to the picture) equal dav1d's with the in-loop filters and film grain off.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "av1_md5.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

struct PlaneMd5s {
  std::string y, u, v;
};

PlaneMd5s ReadPlaneMd5s(const std::string &name) {
  std::istringstream in(Fixture("av1", name + ".planes.md5"));
  PlaneMd5s out;
  std::string tag, md5;
  while (in >> tag >> md5) {
    if (tag == "y") out.y = md5;
    if (tag == "u") out.u = md5;
    if (tag == "v") out.v = md5;
  }
  return out;
}

std::string PlaneMd5(const u8 *plane, u32 stride, u32 width, u32 height) {
  std::vector<uint8_t> bytes;
  bytes.reserve((size_t)width * height);
  for (u32 row = 0; row < height; row += 1) bytes.insert(bytes.end(), plane + (u64)row * stride, plane + (u64)row * stride + width);
  return av1_test::Md5Hex(bytes.data(), bytes.size());
}

// One row per fixture: what it exercises.
const char *const kStreams[] = {
    "yuv420",      // 4:2:0, 64x64 superblocks
    "yuv422",      // 4:2:2
    "yuv444",      // 4:4:4
    "mono",        // monochrome: only Y compared, U and V stay 128
    "sb128",       // 128x128 superblocks
    "tiles_2x2",   // 2x2 tiles
    "tile_groups", // two tile group OBUs
    "screen",      // palette and intra block copy in 4:2:0 (chroma vectors at half samples)
    "lossless",    // Walsh-Hadamard blocks
    "q_low",       // the four coefficient q-contexts
    "q_mid",
    "q_high",
    "q_top",
    "delta_q",     // per-superblock delta q feeding the dequantiser (with intra block copy)
    "delta_lf",    // delta loop-filter values read and dropped
    "tiles_delta_q",  // delta q in 4x2 tiles, each tile from the frame's q index
    "filter_intra_off", "cfl_off", "smooth_off", "paeth_off", "angle_delta_off", "edge_filter_off",
    "tx64_off", "reduced_tx_set",  // tools off one at a time
    "palette_444", // palettes in 4:4:4
    "film_grain",  // grain parameters read and not applied
    "filters",     // CDEF and loop-restoration syntax in the tile data
    "full_header", // a full sequence header
    "odd_100x70",  // sizes off the 8-sample grid
    "odd_68x40",
    "odd_200x120",
    "avif_420",    // avifenc items
    "avif_422",
    "avif_444",
    "avif_400",
};

TEST(Av1Planes, EqualDav1dWithFiltersOff) {
  TestArena test;
  for (const char *name : kStreams) {
    SCOPED_TRACE(name);
    std::string stream = Fixture("av1", std::string(name) + ".obu");
    PlaneMd5s expected = ReadPlaneMd5s(name);
    Av1Planes planes;
    ASSERT_EQ(AV1_DecodeFrame(test.arena, (const u8 *)stream.data(), stream.size(), 0, 0, &planes), 1)
        << AV1_FailureText(planes.failure, planes.refusal);
    EXPECT_EQ(PlaneMd5(planes.y, planes.luma_stride, planes.width, planes.height), expected.y);
    u32 cw = (planes.width + planes.subsampling_x) >> planes.subsampling_x;
    u32 ch = (planes.height + planes.subsampling_y) >> planes.subsampling_y;
    if (planes.mono_chrome) {
      EXPECT_TRUE(expected.u.empty());
      for (u32 row = 0; row < ch; row += 1)
        for (u32 col = 0; col < cw; col += 1) {
          ASSERT_EQ(planes.u[(u64)row * planes.chroma_stride + col], 128);
          ASSERT_EQ(planes.v[(u64)row * planes.chroma_stride + col], 128);
        }
    } else {
      EXPECT_EQ(PlaneMd5(planes.u, planes.chroma_stride, cw, ch), expected.u);
      EXPECT_EQ(PlaneMd5(planes.v, planes.chroma_stride, cw, ch), expected.v);
    }
    ArenaClear(test.arena);
  }
}

// The comparison above runs on streams whose filters really change the picture: dav1d's
// default output of these differs from its output with the filters off.
TEST(Av1Planes, FixturesCarryActiveFilters) {
  for (const char *name : {"filters", "yuv420", "odd_100x70"}) {
    SCOPED_TRACE(name);
    std::string filtered = Fixture("av1", std::string(name) + ".filtered.md5");
    std::string unfiltered = Fixture("av1", std::string(name) + ".yuv.md5");
    EXPECT_NE(filtered.substr(0, 32), unfiltered.substr(0, 32));
  }
}

}  // namespace
