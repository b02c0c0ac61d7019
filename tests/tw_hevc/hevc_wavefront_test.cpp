// Wavefront substreams on the lanes: the same planes as one lane and as libde265, also for
// damaged streams, where the rows fall back to the serial decode.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <random>

#include "lane_test_support.h"
#include "tw_hevc/hevc_decode_support.h"

using raster_fixtures::TestArena;

namespace {

// Every lane calls the picture decode with the same decoder, as a lane group does.
struct LaneDecode {
  HevcDecoder *decoder;
  const std::string *stream;
  i32 results[16];
};

void LaneDecodeTask(void *arg) {
  LaneDecode *job = (LaneDecode *)arg;
  job->results[LaneIdx()] = HEVC_DecodePictureUnits(job->decoder, (const u8 *)job->stream->data(),
                                                    job->stream->size(), HEVC_NAL_ANNEX_B);
}

// Decodes the stream on the running lanes; d holds the picture and the lane 0 outcome.
void DecodeOnLanes(Arena *arena, const std::string &stream, hevc_test::DecodedStream *d) {
  i32 sps_ok = 0, pps_ok = 0;
  for (const hevc_test::Bytes &u : hevc_test::SplitAnnexB(stream)) {
    if (hevc_test::NalType(u) == 33 && !sps_ok) sps_ok = HEVC_ParseSps(&d->sps, u.data(), u.size());
    if (hevc_test::NalType(u) == 34 && !pps_ok) pps_ok = HEVC_ParsePps(&d->pps, u.data(), u.size());
  }
  if (!sps_ok || !pps_ok) return;
  if (!HEVC_PictureInit(&d->picture, arena, &d->sps, &d->pps, d->sps.pic_width_in_luma_samples,
                        d->sps.pic_height_in_luma_samples) ||
      !HEVC_DecoderInit(&d->decoder, &d->picture, arena)) {
    return;
  }
  d->init_ok = 1;
  LaneDecode job = {&d->decoder, &stream, {}};
  Async_WideInvoke(LaneDecodeTask, &job);
  d->decoded = job.results[0];
  for (u64 lane = 1; lane < Async_LaneCount(); lane += 1) EXPECT_EQ(job.results[lane], job.results[0]) << lane;
}

std::string PlanesHash(const std::string &planes) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)XXH3_64bits(planes.data(), planes.size()));
  return hex;
}

TEST(HevcWavefront, LanesDecodeAsOneLaneAndAsLibde265) {
  const char *names[] = {"wpp_slices_512x272", "wpp50_256x800", "ctu16_333x217", "q10_640x480", "c444_333x217",
                         "c422_333x217", "slices_333x217", "nowpp_333x217"};
  for (u64 lanes : {2u, 5u}) {
    lane_test::StartLanes(lanes);
    for (const char *name : names) {
      std::string stream = raster_fixtures::Fixture("hevc", std::string(name) + ".hevc");
      TestArena one_arena, lanes_arena;
      hevc_test::DecodedStream one, many;
      hevc_test::DecodeStream(one_arena.arena, stream, &one);
      DecodeOnLanes(lanes_arena.arena, stream, &many);
      ASSERT_TRUE(one.init_ok && many.init_ok) << name;
      EXPECT_TRUE(many.decoded) << name << " failure " << many.decoder.failure;
      EXPECT_EQ(many.decoder.ctbs_decoded, one.decoder.ctbs_decoded) << name;
      std::string planes = hevc_test::PackedPlanes(many.picture);
      EXPECT_TRUE(planes == hevc_test::PackedPlanes(one.picture)) << name << " on " << lanes << " lanes";
      EXPECT_EQ(PlanesHash(planes), raster_fixtures::Fixture("hevc", std::string(name) + ".planes").substr(0, 16))
          << name << " on " << lanes << " lanes";
    }
    Async_Shutdown();
  }
}

TEST(HevcWavefront, DamagedStreamsDecodeAsOnOneLane) {
  // Cut short, or with flipped bits in the slice data: rows stop early, run out or fault, and
  // the whole picture (planes, outcome, what stopped it) is the one-lane decode's.
  std::string stream = raster_fixtures::Fixture("hevc", "wpp_slices_512x272.hevc");
  std::vector<std::string> copies;
  for (u32 i = 1; i <= 12; i += 1) copies.push_back(stream.substr(0, stream.size() * i / 13));
  std::mt19937 rng(1234);
  for (u32 trial = 0; trial < 24; trial += 1) {
    std::string bad = stream;
    // Past the parameter sets, which a flip would only make refuse the picture.
    for (u32 flips = 1 + trial % 4; flips > 0; flips -= 1) {
      u64 at = 200 + rng() % (bad.size() - 200);
      bad[at] = (char)(bad[at] ^ (1 << (rng() % 8)));
    }
    copies.push_back(bad);
  }
  lane_test::StartLanes(4);
  for (u32 i = 0; i < copies.size(); i += 1) {
    TestArena one_arena, lanes_arena;
    hevc_test::DecodedStream one, many;
    hevc_test::DecodeStream(one_arena.arena, copies[i], &one);
    DecodeOnLanes(lanes_arena.arena, copies[i], &many);
    if (!one.init_ok) continue;
    ASSERT_TRUE(many.init_ok) << i;
    EXPECT_EQ(many.decoded, one.decoded) << i;
    EXPECT_EQ(many.decoder.failure, one.decoder.failure) << i;
    EXPECT_EQ(many.decoder.data_fault, one.decoder.data_fault) << i;
    EXPECT_EQ(many.decoder.ctbs_decoded, one.decoder.ctbs_decoded) << i;
    EXPECT_TRUE(hevc_test::PackedPlanes(many.picture) == hevc_test::PackedPlanes(one.picture)) << "copy " << i;
  }
  Async_Shutdown();
}

}  // namespace
