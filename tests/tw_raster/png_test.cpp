// PNG decoding against the fixture matrix (every colour type, depth and layout, Adam7, keys,
// damaged and edge-case files), the stepwise bands of the incremental decode, lane-shared
// expansion against one lane, the artifact wrapper on running lanes, and the encoder's files.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "raster_lane_run.h"
#include "raster_fixtures.h"
#include "raster_test_files.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/checksum.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/png.h"
#include "tw_protocols/raster/raster_artifact.h"

namespace png_test {

using raster_test::ReadFixture;

struct Reference {
  std::string name;
  bool refused;
  u32 width, height, crc;
};

static std::vector<Reference> LoadReferences() {
  std::vector<u8> text = ReadFixture("png/reference.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::vector<Reference> refs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Reference r = {};
    std::string second;
    fields >> r.name >> second;
    r.refused = second == "refused";
    if (!r.refused) {
      r.width = (u32)std::stoul(second);
      fields >> r.height >> std::hex >> r.crc;
    }
    refs.push_back(r);
  }
  return refs;
}

static Str8 S8(const std::vector<u8> &v) { return Str8Make(v.data(), v.size()); }

// The file's channels: grey 1 or colour 3 (a palette's colours) by the header's colour type, one
// more for an alpha channel or a tRNS chunk that colour types 4 and 6 do not ignore.
static u8 SourceChannels(const std::vector<u8> &bytes) {
  u8 type = bytes.size() > 25 ? bytes[25] : 0;
  bool trns = std::string(bytes.begin(), bytes.end()).find("tRNS") != std::string::npos;
  return (u8)((type == 2 || type == 3 || type == 6 ? 3 : 1) + (type == 4 || type == 6 || trns ? 1 : 0));
}

static u32 PixelsCrc(const RasterImage &image) { return Crc32Update(0, image.pixels, (u64)image.width * image.height * 4); }

struct ArenaScope {
  Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(1), 0, "png_test"});
  ~ArenaScope() { ArenaRelease(arena); }
};

TEST(PngDecode, FixturesMatchTheReference) {
  std::vector<Reference> refs = LoadReferences();
  ASSERT_GT(refs.size(), 130u);
  for (const Reference &r : refs) {
    SCOPED_TRACE(r.name);
    std::vector<u8> bytes = ReadFixture("png/" + r.name);
    ASSERT_FALSE(bytes.empty());
    ArenaScope scope;
    RasterImage image;
    PNG_Decode(&image, scope.arena, S8(bytes));
    if (r.refused) {
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(image.width | image.height, 0u);
      continue;
    }
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, r.width);
    EXPECT_EQ(image.height, r.height);
    EXPECT_EQ(image.format, (u32)RasterFormat_Png);
    EXPECT_EQ(image.channels, SourceChannels(bytes));
    EXPECT_EQ(image.frame_count, 1u);
    EXPECT_EQ(image.size, (u64)r.width * r.height * 4);
    EXPECT_EQ(PixelsCrc(image), r.crc);
  }
}

// Runs the incremental step until it ends; returns the rows-ready value after each call.
static std::vector<u32> StepToEnd(Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image) {
  PngProgressiveState *state = (PngProgressiveState *)ArenaPush(arena, PNG_ProgressiveStateSize(), 16, 1);
  std::vector<u32> rows;
  u32 cancel = 0;
  for (int calls = 0; calls < 1000; calls++) {
    b32 ended = PNG_ProgressiveStep(state, arena, bytes, view, image, &cancel);
    RasterImageView snapshot = Raster_ViewSnapshot(view);
    rows.push_back(snapshot.rows_ready);
    if (ended) break;
    EXPECT_EQ(snapshot.finished, 0u);
  }
  return rows;
}

TEST(PngDecode, StepwiseDecodeFollowsTheBandScheduleAndEqualsTheWholeDecode) {
  for (const Reference &r : LoadReferences()) {
    if (r.refused) continue;
    SCOPED_TRACE(r.name);
    std::vector<u8> bytes = ReadFixture("png/" + r.name);
    ArenaScope scope;
    RasterImageView view = {};
    RasterImage image = {};
    std::vector<u32> rows = StepToEnd(scope.arena, S8(bytes), &view, &image);
    RasterImageView last = Raster_ViewSnapshot(&view);
    EXPECT_EQ(last.finished, 1u);
    EXPECT_EQ(last.valid, 1u);
    EXPECT_EQ(last.rows_ready, r.height);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(PixelsCrc(image), r.crc);
    bool interlaced = r.name.find("_i.png") != std::string::npos;
    if (interlaced) {
      // An empty whole-image view first, then the complete image.
      EXPECT_EQ(rows, (std::vector<u32>{0, r.height}));
      EXPECT_EQ(last.stage, (u32)RasterStage_Complete);
    } else {
      std::vector<u32> expected;
      u32 band = r.height >> 3 ? r.height >> 3 : r.height;
      for (u32 done = 0; done < r.height;) expected.push_back(done = Min(done + band, r.height));
      EXPECT_EQ(rows, expected);
      EXPECT_EQ(last.stage, (u32)RasterStage_Rows);
    }
  }
}

// RGBA pixels as a PNG from this system's encoder; an empty string when it fails.
static Str8 EncodeRgbaPng(Arena *arena, std::vector<u8> &pixels, u32 width, u32 height) {
  RasterImage source = {pixels.data(), pixels.size(), width, height, 4, RasterFormat_Png, 0, 0, 1, 0, 0, 0, 0};
  RasterEncoded encoded;
  PNG_Encode(&encoded, arena, &source, 0);
  return encoded.data ? Str8Make(encoded.data, encoded.size) : Str8{};
}

TEST(PngDecode, HundredRowsArriveInBandsOfTwelveAndUndecodedRowsAreClear) {
  // Grey (rows unfiltered in the filtered data) and RGBA (rows unfiltered in the pixels).
  for (bool rgba : {false, true}) {
    std::vector<u8> pixels(31 * 100 * 4);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = rgba ? (u8)(i * 7 + i / 124) : (u8)(i / 4 * 3);
    if (!rgba)
      for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    ArenaScope scope;
    Str8 bytes = EncodeRgbaPng(scope.arena, pixels, 31, 100);
    ASSERT_NE(bytes.str, nullptr);

    PngProgressiveState *state = (PngProgressiveState *)ArenaPush(scope.arena, PNG_ProgressiveStateSize(), 16, 1);
    RasterImageView view = {};
    RasterImage image = {};
    u32 cancel = 0;
    std::vector<u32> rows;
    for (;;) {
      b32 ended = PNG_ProgressiveStep(state, scope.arena, bytes, &view, &image, &cancel);
      RasterImageView v = Raster_ViewSnapshot(&view);
      rows.push_back(v.rows_ready);
      if (rows.size() == 1) {
        // Rows the step has not reached are zero, whatever the arena held before.
        for (u64 i = (u64)v.rows_ready * 31 * 4; i < (u64)100 * 31 * 4; i++) ASSERT_EQ(v.pixels[i], 0) << i;
        EXPECT_EQ(memcmp(v.pixels, pixels.data(), (size_t)v.rows_ready * 31 * 4), 0);
        // With the cancel word set a step changes nothing and asks to be called again.
        cancel = 1;
        EXPECT_EQ(PNG_ProgressiveStep(state, scope.arena, bytes, &view, &image, &cancel), 0);
        EXPECT_EQ(Raster_ViewSnapshot(&view).rows_ready, 12u);
        cancel = 0;
      }
      if (ended) break;
    }
    EXPECT_EQ(rows, (std::vector<u32>{12, 24, 36, 48, 60, 72, 84, 96, 100}));
    EXPECT_EQ(memcmp(image.pixels, pixels.data(), pixels.size()), 0);
  }
}

// The stepwise decode's pixels come zeroed from the arena, which clears only memory it has
// handed out before: rows not decoded yet read as zero where the arena held other bytes too.
TEST(PngDecode, UndecodedRowsAreClearInAnArenaThatHeldOtherBytes) {
  std::vector<u8> pixels(40 * 64 * 4);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = i % 4 == 3 ? 255 : (u8)(i * 5);
  ArenaScope encode_scope;
  Str8 bytes = EncodeRgbaPng(encode_scope.arena, pixels, 40, 64);
  ASSERT_NE(bytes.str, nullptr);

  ArenaScope scope;
  u64 base = ArenaPos(scope.arena);
  u8 *junk = PushArrayNoZero(scope.arena, u8, KB(256));
  memset(junk, 0xA5, KB(256));
  ArenaPopTo(scope.arena, base);
  PngProgressiveState *state = (PngProgressiveState *)ArenaPush(scope.arena, PNG_ProgressiveStateSize(), 16, 1);
  RasterImageView view = {};
  RasterImage image = {};
  u32 cancel = 0;
  EXPECT_EQ(PNG_ProgressiveStep(state, scope.arena, bytes, &view, &image, &cancel), 0);
  RasterImageView v = Raster_ViewSnapshot(&view);
  ASSERT_EQ(v.rows_ready, 8u);
  ASSERT_GE(v.pixels, junk);
  ASSERT_LT(v.pixels, junk + KB(256)) << "the pixels lie where the arena held other bytes";
  EXPECT_EQ(memcmp(v.pixels, pixels.data(), 8 * 40 * 4), 0);
  for (u64 i = 8 * 40 * 4; i < pixels.size(); i++) ASSERT_EQ(v.pixels[i], 0) << i;
}

struct LaneDecode {
  Str8 bytes;
  Arena *arena;
  RasterImage images[16];
};

static void LaneDecodeTask(void *arg) {
  LaneDecode *job = (LaneDecode *)arg;
  PNG_Decode(&job->images[LaneIdx()], job->arena, job->bytes);
}

// PNG_DecodeAllPasses on every lane of the group, the image read on lane 0.
struct LaneExpand {
  Str8 bytes;
  Arena *arena;
  PngDecodeState *state;
  b32 ok;
};

static void LaneExpandTask(void *arg) {
  LaneExpand *job = (LaneExpand *)arg;
  PngDecodeState *state = 0;
  if (LaneIdx() == 0) {
    state = PushStruct(job->arena, PngDecodeState);
    if (!PNG_ReadChunks(job->arena, job->bytes, state)) state = 0;
  }
  state = (PngDecodeState *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)state);
  if (!state) return;
  b32 ok = PNG_DecodeAllPasses(state);
  if (LaneIdx() == 0) job->state = state, job->ok = ok;
}

TEST(PngDecode, LaneSharedExpansionEqualsOneLane) {
  lane_test::StartLanes(3);
  ASSERT_GE(Async_LaneCount(), 2u);
  for (const Reference &r : LoadReferences()) {
    SCOPED_TRACE(r.name);
    std::vector<u8> bytes = ReadFixture("png/" + r.name);
    ArenaScope scope;
    LaneDecode job = {S8(bytes), scope.arena, {}};
    Async_WideInvoke(LaneDecodeTask, &job);
    const RasterImage &image = job.images[0];
    if (r.refused) {
      EXPECT_EQ(image.pixels, nullptr);
      continue;
    }
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(PixelsCrc(image), r.crc);
    for (u64 lane = 1; lane < Async_LaneCount(); lane++) EXPECT_EQ(job.images[lane].pixels, image.pixels);
    // The pass expansion itself shared by the lanes, for every layout.
    LaneExpand expand = {S8(bytes), scope.arena, 0, 0};
    Async_WideInvoke(LaneExpandTask, &expand);
    ASSERT_TRUE(expand.ok);
    EXPECT_EQ(Crc32Update(0, expand.state->pixels, expand.state->pixel_size), r.crc);
  }
  Async_Shutdown();
}

TEST(PngDecode, WrapperOnRunningLanesPublishesTheFinishedImage) {
  AC_Init();
  lane_test::StartLanes(3);
  for (const char *name : {"ct2_d8_333x217.png", "ct6_d16_333x217_i.png"}) {
    std::vector<u8> bytes = ReadFixture(std::string("png/") + name);
    AC_ArtifactParams params = {};
    params.create = Raster_ArtifactCompute_Png;
    params.destroy = Raster_ArtifactDestroy;
    params.idle_time_us = 60000000;
    params.flags = AC_Flag_Wait | AC_Flag_HighPriority;
    AC_Artifact value = AC_ArtifactFromKey(0, S8(bytes), &params, OS_NowMicroseconds() + 30000000);
    RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
    ASSERT_NE(record, nullptr) << name;
    RasterImageView view = Raster_ViewSnapshot(&record->view);
    EXPECT_EQ(view.finished, 1u);
    EXPECT_EQ(view.valid, 1u);
    EXPECT_EQ(view.rows_ready, 217u);
    ArenaScope scope;
    RasterImage direct;
    PNG_Decode(&direct, scope.arena, S8(bytes));
    EXPECT_EQ(memcmp(record->image.pixels, direct.pixels, direct.size), 0) << name;
  }
  Async_Shutdown();
  AC_Shutdown();
}

// A group decodes a large non-interlaced image in two steps (chunks, then the image while it
// inflates) into the pixels and outcome of the one-lane step, for every layout, for damaged
// copies and for a group that hands over to one lane after the first step; small and
// interlaced images take the one-lane bands.
i64 PngWorkBlocks(void) {
  ArenaSiteStat sites[512];
  u64 count = ArenaSiteStatsTop(sites, 512);
  i64 blocks = 0;
  for (u64 i = 0; i < count; i++) {
    if (strstr(sites[i].site, "raster/png.cpp")) blocks += sites[i].live_blocks;
  }
  return blocks;
}

TEST(PngDecode, LaneStepEqualsTheOneLaneStep) {
  std::mt19937_64 rng(11);
  i64 work_before = PngWorkBlocks();
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const Reference &r : LoadReferences()) {
      SCOPED_TRACE(r.name);
      std::vector<u8> bytes = ReadFixture("png/" + r.name);
      bool large = (u64)r.width * r.height >= 256 * 256 && r.name.find("_i.png") == std::string::npos && !r.refused;
      std::vector<std::vector<u8>> copies = {bytes, std::vector<u8>(bytes.begin(), bytes.begin() + bytes.size() * 3 / 4)};
      std::vector<u8> flipped = bytes;
      flipped[bytes.size() / 2 + rng() % (bytes.size() / 4)] ^= 0x24;
      copies.push_back(flipped);
      for (size_t c = 0; c < copies.size(); c++) {
        for (u32 stop_after : {0u, 1u}) {
          ArenaScope scope;
          lane_test::StepRun run = {};
          run.step = PNG_ProgressiveLaneStep;
          run.state = ArenaPush(scope.arena, PNG_ProgressiveStateSize(), 16, 1);
          run.arena = scope.arena;
          run.bytes = S8(copies[c]);
          run.stop_after = stop_after;
          lane_test::StepOnLanes(&run);
          // The rest on one lane: chunks the group read, image data not yet inflated.
          for (u32 calls = 0; stop_after && calls < 100; calls++) {
            if (PNG_ProgressiveStep(run.state, scope.arena, run.bytes, &run.view, &run.image, &run.cancel)) break;
          }
          RasterImageView v = Raster_ViewSnapshot(&run.view);
          RasterImageView one_view = {};
          RasterImage one_image = {};
          size_t one_steps = StepToEnd(scope.arena, run.bytes, &one_view, &one_image).size();
          RasterImageView one = Raster_ViewSnapshot(&one_view);
          std::string what = "copy " + std::to_string(c) + (stop_after ? ", one lane after the first step" : "");
          EXPECT_EQ(v.finished, 1u) << what;
          // The filtered data lives on an arena of its own until the decode ends, however it ends.
          EXPECT_EQ(PngWorkBlocks(), work_before) << what;
          EXPECT_EQ(v.valid, one.valid) << what;
          EXPECT_EQ(v.rows_ready, one.rows_ready) << what;
          if (c == 0 && !r.refused) {
            EXPECT_EQ(v.valid, 1u);
            if (!stop_after) {
              EXPECT_EQ(run.steps, large ? 2u : one_steps) << "chunks, then the whole image; or one lane";
            }
          }
          if (v.valid && one.valid) {
            ASSERT_EQ(run.image.size, one_image.size) << what;
            EXPECT_EQ(memcmp(run.image.pixels, one_image.pixels, one_image.size), 0) << what;
          }
        }
      }
    }
    Async_Shutdown();
  }
}

TEST(PngDecode, DamagedFilesStayInBounds) {
  std::mt19937_64 rng(5);
  // Every result is refused and zeroed or a well-formed image; the progressive decode ends
  // the same way. The damaged copies are exact-size blocks, so a read past the end shows.
  auto decode = [&](Arena *arena, const std::vector<u8> &bytes, const std::string &what, bool progressive) {
    RasterImage image;
    memset(&image, 0xAB, sizeof(image));
    PNG_Decode(&image, arena, S8(bytes));
    raster_fixtures::ExpectWellFormed(image, what);
    if (!progressive) return;
    PngProgressiveState *state = (PngProgressiveState *)ArenaPush(arena, sizeof(PngProgressiveState), 16, 1);
    RasterImageView view = {};
    RasterImage progressive_image = {};
    u32 cancel = 0;
    b32 done = 0;
    for (int calls = 0; calls < 20 && !done; calls++) done = PNG_ProgressiveStep(state, arena, S8(bytes), &view, &progressive_image, &cancel);
    if (done) raster_fixtures::ExpectWellFormed(progressive_image, what + " (progressive)");
  };
  for (const Reference &r : LoadReferences()) {
    std::vector<u8> bytes = ReadFixture("png/" + r.name);
    ArenaScope scope;
    // Every truncation of the small files, a sample of the large ones; then bit flips.
    size_t step = bytes.size() > 2000 ? bytes.size() / 97 : 1;
    for (size_t n = 0; n < bytes.size() && !HasFailure(); n += step) {
      std::vector<u8> cut(bytes.begin(), bytes.begin() + n);
      decode(scope.arena, cut, r.name + " cut to " + std::to_string(n), false);
    }
    for (int trial = 0; trial < 40 && !HasFailure(); trial++) {
      std::vector<u8> bad = bytes;
      for (int flips = 1 + trial % 4; flips > 0; flips--) bad[8 + rng() % (bad.size() - 8)] ^= (u8)(1u << (rng() % 8));
      decode(scope.arena, bad, r.name + " flip trial " + std::to_string(trial), true);
    }
  }
}

TEST(PngDecode, UnfilterAndSampleRules) {
  // Each filter type undone by the vector paths equals the byte-wise definition.
  std::mt19937_64 rng(11);
  for (u32 bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (u64 n : {bpp * 1ull, bpp * 5ull, bpp * 17ull, bpp * 64ull + 0}) {
      std::vector<u8> prev(n), row(n);
      for (auto &b : prev) b = (u8)rng();
      for (auto &b : row) b = (u8)rng();
      for (u32 filter = 0; filter <= 5; filter++) {
        for (bool has_prev : {false, true}) {
          std::vector<u8> want = row, got = row;
          std::vector<u8> up = has_prev ? prev : std::vector<u8>(n, 0);
          for (u64 i = 0; i < n; i++) {
            u8 a = i >= bpp ? want[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            u8 p = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (u8)((a + b) / 2) : filter == 4 ? PNG_Paeth(a, b, c) : 0;
            want[i] = (u8)(want[i] + p);
          }
          PNG_UnfilterRow(filter, got.data(), has_prev ? prev.data() : nullptr, n, bpp);
          ASSERT_EQ(got, want) << "bpp " << bpp << " n " << n << " filter " << filter << " prev " << has_prev;
        }
      }
    }
  }
  const u8 row[] = {0xB4, 0x1E, 0x12, 0x34};
  EXPECT_EQ(PNG_ReadSample(row, 1, 0), 1u);
  EXPECT_EQ(PNG_ReadSample(row, 1, 2), 1u);
  EXPECT_EQ(PNG_ReadSample(row, 2, 1), 3u);
  EXPECT_EQ(PNG_ReadSample(row, 4, 1), 4u);
  EXPECT_EQ(PNG_ReadSample(row, 16, 1), 0x1234u);
  EXPECT_EQ(PNG_ReadSample(row, 3, 0), 0u);
  // Adam7 sizes: 1x1 uses pass 1 only; 3x3 has no pass 2 or 3.
  EXPECT_EQ(PNG_RawSize(1, 1, 0, 8, 1), 2u);
  EXPECT_EQ(PNG_RawSize(3, 3, 0, 8, 1), 2u + 2u + 3u + 2u * 2u + 4u);  // passes 1, 4, 5, 6, 7
  EXPECT_EQ(PNG_RawSize(5, 2, 2, 16, 0), 2u * (5 * 6 + 1));
  EXPECT_EQ(PNG_RawSize(0, 2, 2, 8, 0), 0u);
}

static u32 ChunkCrc(const u8 *chunk_start, u32 length) { return (u32)crc32(0, chunk_start + 4, length + 4); }

TEST(PngEncode, FilesReadBackExactlyWithValidChunks) {
  std::mt19937_64 rng(21);
  for (u32 size : {1u, 2u, 7u, 64u, 301u}) {
    u32 width = size, height = size == 301 ? 45 : size;
    std::vector<u8> pixels((size_t)width * height * 4);
    for (auto &b : pixels) b = (u8)(rng() % 7 * 40);
    ArenaScope scope;
    RasterImage source = {pixels.data(), pixels.size(), width, height, 4, RasterFormat_Png, 0, 0, 1, 0, 0, 0, 0};
    RasterEncoded encoded;
    PNG_Encode(&encoded, scope.arena, &source, 0);
    ASSERT_NE(encoded.data, nullptr);
    EXPECT_EQ(encoded.format, (u32)RasterFormat_Png);
    u32 stream_size = LoadU32BE(encoded.data + 33);
    EXPECT_EQ(encoded.size, (u64)stream_size + 57);
    EXPECT_EQ(memcmp(encoded.data + 12, "IHDR", 4), 0);
    EXPECT_EQ(ChunkCrc(encoded.data + 8, 13), LoadU32BE(encoded.data + 29));
    EXPECT_EQ(ChunkCrc(encoded.data + 33, stream_size), LoadU32BE(encoded.data + 41 + stream_size));
    EXPECT_EQ(LoadU32BE(encoded.data + encoded.size - 4), 0xAE426082u);
    // The stream inflates to height rows, each behind filter byte 0.
    std::vector<u8> rows((size_t)height * (width * 4 + 1));
    uLongf rows_size = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &rows_size, encoded.data + 41, stream_size), Z_OK);
    for (u32 y = 0; y < height; y++) EXPECT_EQ(rows[(size_t)y * (width * 4 + 1)], 0);
    RasterImage decoded;
    PNG_Decode(&decoded, scope.arena, Str8Make(encoded.data, encoded.size));
    ASSERT_NE(decoded.pixels, nullptr);
    EXPECT_EQ(memcmp(decoded.pixels, pixels.data(), pixels.size()), 0);
  }
  // The image data alone inflates (with our own inflate) to rows behind filter byte 0.
  {
    std::vector<u8> pixels(13 * 6 * 4);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (u8)(i * 5);
    ArenaScope scope;
    u8 *stream;
    u64 stream_size;
    PNG_DeflateImage(&stream, &stream_size, scope.arena, pixels.data(), 13, 6, pixels.size(), 12);
    ASSERT_NE(stream, nullptr);
    std::vector<u8> rows(6 * (13 * 4 + 1));
    ASSERT_TRUE(Inflate_ToBuffer(rows.data(), rows.size(), stream, stream_size));
    for (u32 y = 0; y < 6; y++) {
      EXPECT_EQ(rows[y * 53], 0);
      EXPECT_EQ(memcmp(&rows[y * 53 + 1], &pixels[y * 52], 52), 0);
    }
    PNG_DeflateImage(&stream, &stream_size, scope.arena, pixels.data(), 13, 6, pixels.size() - 1, 6);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(stream_size, 0u);
  }
  // Sizes below 1 (as signed values) and too few pixel bytes write nothing.
  u8 pixels[16] = {};
  ArenaScope scope;
  struct Bad {
    u32 width, height;
    u64 size;
  } bad[] = {{0, 1, 16}, {1, 0, 16}, {0x80000000u, 1, 16}, {2, 2, 15}};
  for (Bad b : bad) {
    RasterImage source = {pixels, b.size, b.width, b.height, 4, RasterFormat_Png, 0, 0, 1, 0, 0, 0, 0};
    RasterEncoded encoded;
    PNG_Encode(&encoded, scope.arena, &source, 0);
    EXPECT_EQ(encoded.data, nullptr);
    EXPECT_EQ(encoded.size, 0u);
  }
}

// The option picks the zlib level of the image data (0: level 6, above 9: level 9): the stream is
// zlib's own at that level over the rows behind filter byte 0.
TEST(PngEncode, CompressionOptionIsTheZlibLevel) {
  const u32 width = 96, height = 40;
  std::vector<u8> pixels((size_t)width * height * 4);
  std::mt19937_64 rng(5);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (u8)((i / 4 % width) * 2 + rng() % 9);
  std::vector<u8> rows;
  for (u32 y = 0; y < height; y++) {
    rows.push_back(0);
    rows.insert(rows.end(), pixels.begin() + (size_t)y * width * 4, pixels.begin() + (size_t)(y + 1) * width * 4);
  }
  struct Case {
    u32 compression;
    int level;
  } cases[] = {{0, 6}, {1, 1}, {6, 6}, {9, 9}, {12, 9}};
  for (Case c : cases) {
    std::vector<u8> expected(compressBound(rows.size()));
    uLongf expected_size = expected.size();
    ASSERT_EQ(compress2(expected.data(), &expected_size, rows.data(), rows.size(), c.level), Z_OK);
    ArenaScope scope;
    RasterImage source = {pixels.data(), pixels.size(), width, height, 4, RasterFormat_Png, 0, 0, 1, 0, 0, 0, 0};
    RasterEncodeOptions options = {};
    options.compression = c.compression;
    RasterEncoded encoded;
    PNG_Encode(&encoded, scope.arena, &source, &options);
    ASSERT_NE(encoded.data, nullptr) << c.compression;
    u32 stream_size = LoadU32BE(encoded.data + 33);
    ASSERT_EQ(stream_size, (u32)expected_size) << c.compression;
    EXPECT_EQ(memcmp(encoded.data + 41, expected.data(), expected_size), 0) << c.compression;
  }
}

// The rows are packed and compressed a block of about a megabyte at a time: the stream is still
// zlib's own over all rows, and the cancel question is asked before each block. An answer of yes
// gives the encode up at once with nothing written.
struct CancelCount {
  u32 looks;
  u32 yes_at;  // the look that answers yes; 0: never
};
static b32 CountedCancel(void *user) {
  CancelCount *count = (CancelCount *)user;
  count->looks += 1;
  return count->yes_at && count->looks >= count->yes_at;
}

TEST(PngEncode, BlocksOfRowsMakeZlibsStreamAndACancelEndsItAtTheNextBlock) {
  struct Case {
    u32 width, height;
    u32 blocks;  // 1 MiB of packed rows each, at least one row
  } cases[] = {{96, 40, 1}, {1000, 700, 3}, {1000, 524, 2}, {300000, 3, 3}};
  std::mt19937_64 rng(11);
  for (Case c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<u8> pixels((size_t)c.width * c.height * 4);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (u8)((i / 4 % 251) + rng() % 5);
    std::vector<u8> rows;
    rows.reserve((size_t)c.height * (c.width * 4 + 1));
    for (u32 y = 0; y < c.height; y++) {
      rows.push_back(0);
      rows.insert(rows.end(), pixels.begin() + (size_t)y * c.width * 4, pixels.begin() + (size_t)(y + 1) * c.width * 4);
    }
    RasterImage source = {pixels.data(), pixels.size(), c.width, c.height, 4, RasterFormat_Png, 0, 0, 1, 0, 0, 0, 0};
    for (u32 compression : {1u, 6u}) {
      std::vector<u8> expected(compressBound(rows.size()));
      uLongf expected_size = expected.size();
      ASSERT_EQ(compress2(expected.data(), &expected_size, rows.data(), rows.size(), (int)compression), Z_OK);
      ArenaScope scope;
      CancelCount count = {};
      RasterEncodeOptions options = {};
      options.compression = compression;
      options.cancelled = CountedCancel;
      options.cancel_user = &count;
      RasterEncoded encoded;
      PNG_Encode(&encoded, scope.arena, &source, &options);
      ASSERT_NE(encoded.data, nullptr) << compression;
      EXPECT_EQ(count.looks, c.blocks) << compression;
      u32 stream_size = LoadU32BE(encoded.data + 33);
      ASSERT_EQ(stream_size, (u32)expected_size) << compression;
      EXPECT_EQ(memcmp(encoded.data + 41, expected.data(), expected_size), 0) << compression;
    }
    // Given up at each block in turn: no further block is worked and nothing is written.
    for (u32 yes_at = 1; yes_at <= c.blocks; yes_at += 1) {
      ArenaScope scope;
      CancelCount count = {0, yes_at};
      RasterEncodeOptions options = {};
      options.compression = 1;
      options.cancelled = CountedCancel;
      options.cancel_user = &count;
      RasterEncoded encoded;
      PNG_Encode(&encoded, scope.arena, &source, &options);
      EXPECT_EQ(encoded.data, nullptr) << yes_at;
      EXPECT_EQ(encoded.size, 0u) << yes_at;
      EXPECT_EQ(count.looks, yes_at);
    }
  }
}

}  // namespace png_test
