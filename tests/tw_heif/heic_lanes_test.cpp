// The HEIC entry on a lane group (the wavefront rows on the lanes) and through its artifact
// wrapper on running lanes: lane 0's image is the one-lane decode and libde265's.
#include <gtest/gtest.h>

#include "lane_test_support.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_protocols/heif/heic_decode.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_view.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

// Runs the HEIC decode on every lane at once over one shared LaneHeic, whose slots are indexed by
// lane, so no two lanes write the same one and no lock is needed. The slots are read after
// Async_WideInvoke returns: slot 0 must hold the picture, the others null pixels. The second test
// goes through the artifact cache, which is set up before the lanes start and shut down after they
// stop.
struct LaneHeic {
  Str8 bytes;
  Arena *arena;
  RasterImage images[16];
};

// Null cancel pointers: this run cannot be cancelled. The lanes share the job's arena as well as
// its input.
void LaneHeicTask(void *arg) {
  LaneHeic *job = (LaneHeic *)arg;
  RasterImage image;
  HEIC_DecodeCancellable(&image, job->arena, job->bytes, 0, 0);
  job->images[LaneIdx()] = image;
}

TEST(HeicLanes, GroupDecodesAsOneLane) {
  // rgba_default.heic has wavefront entry points over three CTB rows.
  lane_test::StartLanes(3);
  for (const char *name : {"rgba_default.heic", "plain.heic", "thumb.heic"}) {
    std::string file = Fixture("heif", name);
    TestArena t;
    LaneHeic job = {AsStr8(file), t.arena, {}};
    Async_WideInvoke(LaneHeicTask, &job);
    raster_fixtures::ExpectPixelsEqual(job.images[0], Fixture("heif", std::string(name) + ".rgba"), name);
    for (u64 lane = 1; lane < Async_LaneCount(); lane += 1) EXPECT_EQ(job.images[lane].pixels, nullptr) << lane;
  }
  Async_Shutdown();
}

TEST(HeicLanes, WrapperOnRunningLanesKeepsLaneZerosImage) {
  AC_Init();
  lane_test::StartLanes(3);
  std::string file = Fixture("heif", "rgba_default.heic");
  AC_ArtifactParams params = {};
  params.create = Raster_ArtifactCompute_Heic;
  params.destroy = Raster_ArtifactDestroy;
  // Both times are in microseconds: the record may idle for 60 s, longer than the 30 s the call
  // below may wait.
  params.idle_time_us = 60000000;
  params.flags = AC_Flag_Wait | AC_Flag_HighPriority;
  AC_Artifact value = AC_ArtifactFromKey(0, AsStr8(file), &params, OS_NowMicroseconds() + 30000000);
  // The cache was given a destroy callback for this record, so the test does not release its
  // arena, as a direct call of the wrapper must.
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
  ASSERT_NE(record, nullptr);
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_EQ(view.finished, 1u);
  raster_fixtures::ExpectPixelsEqual(record->image, Fixture("heif", "rgba_default.heic.rgba"), "wrapper");
  Async_Shutdown();
  AC_Shutdown();
}

}  // namespace
