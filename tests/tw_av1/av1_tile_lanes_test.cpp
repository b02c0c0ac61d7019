// Tiled frames shared by lane groups: every group size gives dav1d's planes and the reference
// RGBA, damaged tiled streams decode on many lanes exactly as on one, and a cancel flag ends the
// decode on every lane with nothing left on the arenas.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "av1_md5.h"
#include "tw_base/async.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/heif/avif_decode.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"
#include "lane_test_support.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

std::string PlanesMd5s(const Av1Planes &p) {
  auto plane = [](const u8 *data, u32 stride, u32 width, u32 height) {
    std::vector<uint8_t> bytes;
    for (u32 row = 0; row < height; row += 1) bytes.insert(bytes.end(), data + (u64)row * stride, data + (u64)row * stride + width);
    return av1_test::Md5Hex(bytes.data(), bytes.size());
  };
  u32 cw = (p.width + p.subsampling_x) >> p.subsampling_x, ch = (p.height + p.subsampling_y) >> p.subsampling_y;
  return "y " + plane(p.y, p.luma_stride, p.width, p.height) + "\nu " + plane(p.u, p.chroma_stride, cw, ch) + "\nv " +
         plane(p.v, p.chroma_stride, cw, ch) + "\n";
}

std::string AvifPayload(const std::string &file) {
  TestArena t;
  Str8 data = AsStr8(file);
  HeifMeta meta;
  if (!HEIF_ParseMeta(&data, t.arena, &meta)) return {};
  HeifItem *item = HEIF_FindItem(&meta, meta.primary_item_id);
  const u8 *bytes = nullptr;
  u64 size = 0;
  if (!item || !HEIF_ItemData(&data, item, t.arena, &bytes, &size)) return {};
  return std::string((const char *)bytes, size);
}

// AV1_Decode on every lane of the running group; lane 0's outcome, every lane's return.
struct LaneDecode {
  Av1DecodeRequest request;
  Av1Planes planes;
  RasterImage image;
  i32 results[16];
};

void LaneDecodeTask(void *arg) {
  LaneDecode *run = (LaneDecode *)arg;
  Av1Planes planes;
  RasterImage image;
  i32 ok = AV1_Decode(&run->request, &planes, &image);
  run->results[LaneIdx()] = ok;
  if (LaneIdx() == 0) {
    run->planes = planes;
    run->image = image;
  }
}

Av1DecodeRequest PlanesRequest(Arena *arena, const std::string &stream) {
  Av1DecodeRequest request = {};
  request.arena = arena;
  request.data = (const u8 *)stream.data();
  request.size = stream.size();
  request.matrix_coefficients = -1;
  return request;
}

struct AvifLaneDecode {
  Arena *arena;
  Str8 bytes;
  RasterImage image;
};

void AvifLaneTask(void *arg) {
  AvifLaneDecode *run = (AvifLaneDecode *)arg;
  RasterImage image;
  b32 cancelled = 0;
  AVIF_DecodeOnLanes(&image, LaneIdx() == 0 ? run->arena : nullptr, run->bytes, nullptr, &cancelled);
  if (LaneIdx() == 0) run->image = image;
}

// One row per tiled stream: the bytes and the reference planes' md5s.
struct TiledStream {
  const char *name;
  std::string bytes, planes_md5;
};

std::vector<TiledStream> TiledStreams() {
  std::vector<TiledStream> out;
  out.push_back({"avifenc 4x2 tiles", AvifPayload(Fixture("avif", "tiles_420.avif")), Fixture("avif", "tiles_420.planes.md5")});
  for (const char *name : {"tiles_2x2", "tile_groups", "tiles_delta_q"})
    out.push_back({name, Fixture("av1", std::string(name) + ".obu"), Fixture("av1", std::string(name) + ".planes.md5")});
  return out;
}

TEST(Av1TileLanes, EveryGroupGivesTheReferencePlanesAndRgba) {
  std::string avif = Fixture("avif", "tiles_420.avif");
  std::string rgba_md5 = Fixture("avif", "tiles_420.rgba.md5").substr(0, 32);
  std::vector<TiledStream> streams = TiledStreams();
  for (u64 group : {1, 2, 3, 5, 8}) {
    lane_test::StartLanes(group);
    u64 lanes = Async_LaneCount();
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    TestArena t;
    for (const TiledStream &s : streams) {
      SCOPED_TRACE(s.name);
      ASSERT_FALSE(s.bytes.empty());
      LaneDecode run = {};
      run.request = PlanesRequest(t.arena, s.bytes);
      Async_WideInvoke(LaneDecodeTask, &run);
      for (u64 lane = 0; lane < lanes; lane += 1) EXPECT_EQ(run.results[lane], 1) << "lane " << lane;
      ASSERT_EQ(run.planes.failure, Av1Failure_None);
      EXPECT_EQ(PlanesMd5s(run.planes), s.planes_md5);
      EXPECT_EQ(run.image.pixels, nullptr) << "planes only";
    }
    // The whole AVIF path, its RGBA converted tile by tile, against the formulas on dav1d's
    // planes and against the decode on the calling thread alone.
    AvifLaneDecode avif_run = {t.arena, AsStr8(avif), {}};
    Async_WideInvoke(AvifLaneTask, &avif_run);
    ASSERT_TRUE(Raster_ImageIsValid(&avif_run.image));
    EXPECT_EQ(avif_run.image.width, 250u);
    EXPECT_EQ(avif_run.image.height, 130u);
    EXPECT_EQ(av1_test::Md5Hex(avif_run.image.pixels, avif_run.image.size), rgba_md5);
    RasterImage alone;
    AVIF_Decode(&alone, t.arena, AsStr8(avif));
    ASSERT_TRUE(Raster_ImageIsValid(&alone));
    EXPECT_EQ(av1_test::Md5Hex(alone.pixels, alone.size), rgba_md5);
    Async_Shutdown();
  }
}

// Bit flips in the tile data (a few per copy, by a fixed sequence) and cuts inside it: the
// group's planes equal the single-lane planes byte for byte, also where a tile ends early.
TEST(Av1TileLanes, DamagedStreamsDecodeAsOnOneLane) {
  lane_test::StartLanes(4);
  TestArena t;
  int compared = 0;
  for (const TiledStream &s : TiledStreams()) {
    std::vector<std::string> inputs;
    size_t start = s.bytes.size() / 8;
    u32 seed = 99;
    for (int copy = 0; copy < 12; copy += 1) {
      std::string damaged = s.bytes;
      for (int flip = 0; flip < 3; flip += 1) {
        seed = seed * 1103515245u + 12345u;
        size_t at = start + (seed >> 8) % (s.bytes.size() - start);
        damaged[at] = (char)(damaged[at] ^ (1 << (seed % 8)));
      }
      inputs.push_back(damaged);
    }
    for (size_t part : {3, 5, 7}) inputs.push_back(s.bytes.substr(0, s.bytes.size() * part / 8));
    for (size_t i = 0; i < inputs.size(); i += 1) {
      SCOPED_TRACE(std::string(s.name) + " input " + std::to_string(i));
      Av1Planes single;
      i32 single_ok = AV1_DecodeFrame(t.arena, (const u8 *)inputs[i].data(), inputs[i].size(), 0, 0, &single);
      LaneDecode run = {};
      run.request = PlanesRequest(t.arena, inputs[i]);
      Async_WideInvoke(LaneDecodeTask, &run);
      ASSERT_EQ(run.results[0], single_ok);
      EXPECT_EQ(run.planes.failure, single.failure);
      if (single_ok) {
        EXPECT_EQ(PlanesMd5s(run.planes), PlanesMd5s(single));
        compared += 1;
      }
      ArenaClear(t.arena);
    }
  }
  EXPECT_GT(compared, 30);
  Async_Shutdown();
}

// A set cancel flag: every lane returns 0, lane 0 says cancelled, and neither arena keeps
// anything of the attempt.
TEST(Av1TileLanes, CancelEndsEveryLaneAndReleasesTheArenas) {
  lane_test::StartLanes(3);
  TestArena t, pixels;
  std::string stream = AvifPayload(Fixture("avif", "tiles_420.avif"));
  u32 cancel = 1;
  u64 before = ArenaPos(t.arena), pixels_before = ArenaPos(pixels.arena);
  LaneDecode run = {};
  run.request = PlanesRequest(t.arena, stream);
  run.request.cancel = &cancel;
  run.request.rgba_arena = pixels.arena;
  Async_WideInvoke(LaneDecodeTask, &run);
  for (u64 lane = 0; lane < Async_LaneCount(); lane += 1) EXPECT_EQ(run.results[lane], 0) << "lane " << lane;
  EXPECT_EQ(run.planes.failure, Av1Failure_Cancelled);
  EXPECT_EQ(run.image.pixels, nullptr);
  EXPECT_EQ(ArenaPos(t.arena), before);
  EXPECT_EQ(ArenaPos(pixels.arena), pixels_before);
  Async_Shutdown();
}

}  // namespace
