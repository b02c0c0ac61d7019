// AV1 tiles shared by lane groups under ThreadSanitizer: tiled streams, whole and with bit flips
// in their tile data, decoded by groups of two and four lanes give the one-lane planes, and the
// tiled AVIF file the one-lane RGBA.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/heif/avif_decode.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_raster/raster_fixtures.h"

namespace av1_tiles_lanes_test {
using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

struct PlanesRun {
  Av1DecodeRequest request;
  Av1Planes planes;
};

void PlanesTask(void *arg) {
  PlanesRun *run = (PlanesRun *)arg;
  Av1Planes planes;
  AV1_Decode(&run->request, &planes, nullptr);
  if (LaneIdx() == 0) run->planes = planes;
}

struct AvifRun {
  Arena *arena;
  Str8 bytes;
  RasterImage image;
};

void AvifTask(void *arg) {
  AvifRun *run = (AvifRun *)arg;
  RasterImage image;
  b32 cancelled = 0;
  AVIF_DecodeOnLanes(&image, LaneIdx() == 0 ? run->arena : nullptr, run->bytes, nullptr, &cancelled);
  if (LaneIdx() == 0) run->image = image;
}

bool SamePlanes(const Av1Planes &a, const Av1Planes &b) {
  if (a.failure != b.failure || !a.y != !b.y) return false;
  if (!a.y) return true;
  if (a.luma_stride != b.luma_stride || a.luma_rows != b.luma_rows) return false;
  u64 chroma = (u64)a.chroma_stride * a.chroma_rows;
  return memcmp(a.y, b.y, (u64)a.luma_stride * a.luma_rows) == 0 && memcmp(a.u, b.u, chroma) == 0 &&
         memcmp(a.v, b.v, chroma) == 0;
}

TEST(Av1TilesLanes, DamagedTiledStreamsGiveTheOneLaneResult) {
  std::mt19937 rng(23);
  std::vector<std::string> streams = {Fixture("av1", "tiles_2x2.obu"), Fixture("av1", "tiles_delta_q.obu")};
  std::string avif = Fixture("avif", "tiles_420.avif");
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    TestArena t;
    for (const std::string &stream : streams) {
      std::vector<std::string> copies = {stream};
      for (int trial = 0; trial < 6; trial += 1) {
        std::string bad = stream;
        for (int flips = 1 + trial % 3; flips > 0; flips -= 1) {
          size_t at = stream.size() / 8 + rng() % (stream.size() - stream.size() / 8);
          bad[at] = (char)(bad[at] ^ (1 << (rng() % 8)));
        }
        copies.push_back(bad);
      }
      for (const std::string &copy : copies) {
        Av1Planes one;
        AV1_DecodeFrame(t.arena, (const u8 *)copy.data(), copy.size(), 0, 0, &one);
        PlanesRun run = {};
        run.request.arena = t.arena;
        run.request.data = (const u8 *)copy.data();
        run.request.size = copy.size();
        run.request.matrix_coefficients = -1;
        Async_WideInvoke(PlanesTask, &run);
        ASSERT_TRUE(SamePlanes(run.planes, one)) << lanes << " lanes";
        ArenaClear(t.arena);
      }
    }
    AvifRun run = {t.arena, AsStr8(avif), {}};
    Async_WideInvoke(AvifTask, &run);
    RasterImage one;
    AVIF_DecodeCancellable(&one, t.arena, AsStr8(avif), nullptr, nullptr);
    ASSERT_TRUE(Raster_ImageIsValid(&run.image) && Raster_ImageIsValid(&one));
    ASSERT_EQ(run.image.size, one.size);
    EXPECT_EQ(memcmp(run.image.pixels, one.pixels, one.size), 0);
    Async_Shutdown();
  }
}

}  // namespace av1_tiles_lanes_test
