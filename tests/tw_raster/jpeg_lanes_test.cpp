// JPEG decoding shared by a lane group: the same pixels as the single-lane decode for every
// fixture and for damaged copies of them, and a failure on one lane reaching every lane.
#include "jpeg_test_files.h"

#include <vector>

#include "lane_test_support.h"
#include "raster_lane_run.h"
#include "tw_base/async.h"

namespace jpeg_lanes_test {
using namespace jpeg_test;

// Damaged copies: cut at a few places inside the scans, bits flipped in the entropy-coded data
// by a fixed pseudo-random sequence, and a scan header naming one component twice.
std::vector<std::string> DamagedCopies(const std::string &file) {
  std::vector<std::string> out;
  size_t start = ScanDataStart(file);
  if (start == std::string::npos || start + 8 >= file.size()) return out;
  size_t span = file.size() - start;
  for (size_t part : {1, 3, 7}) out.push_back(file.substr(0, start + span * part / 8));
  u32 seed = 12345;
  for (int copy = 0; copy < 3; copy++) {
    std::string damaged = file;
    for (int flip = 0; flip < 4; flip++) {
      seed = seed * 1103515245u + 12345u;
      size_t at = start + (seed >> 8) % span;
      damaged[at] = (char)(damaged[at] ^ (1 << (seed % 8)));
    }
    out.push_back(damaged);
  }
  // The last scan of two or more components names its first component once more.
  for (size_t at = file.rfind("\xFF\xDA"); at != std::string::npos && at > 0; at = file.rfind("\xFF\xDA", at - 1)) {
    u32 count = at + 4 < file.size() ? (u8)file[at + 4] : 0;
    if (count < 2 || at + 5 + 2 * count > file.size()) continue;
    std::string damaged = file;
    damaged[at + 5 + 2 * (count - 1)] = file[at + 5];
    out.push_back(damaged);
    break;
  }
  return out;
}

void RunParallelComparison();

const char *const kFiles[] = {
    "b420.jpg",     "b422.jpg",          "b440.jpg",       "b444.jpg",          "grey.jpg",      "rgb.jpg",
    "prog420.jpg",  "trans_prog422.jpg", "restart_rows.jpg", "restart_mcus.jpg", "optimized.jpg", "nodht.jpg",
    "cmyk.jpg",     "ycck.jpg",          "b420_1.jpg",     "b420_7.jpg",        "grey_7.jpg",    "b420_64x48.jpg",
    "b420_17.jpg",  "prog420_7.jpg",     "noninterleaved.jpg", "arith420_45x31.jpg", "ll_yuv444.jpg",
    "tall420_rst.jpg", "tall444.jpg",    "q20.jpg",        "b420_16.jpg",       "proggrey.jpg",
    "prog444.jpg",     "prog_restart.jpg", "prog_scans.jpg", "tall420_prog.jpg",  "prog_q10.jpg",
};

// Files of more MCU rows than the lane pipeline keeps in flight, at a size of whole MCUs and
// not (the nearest and the bilinear chroma paths).
std::vector<std::pair<std::string, std::string>> EncodedFiles() {
  return {{"encoded 4:2:0 256x640", EncodedPhoto(256, 640, 2)},
          {"encoded 4:2:0 203x301", EncodedPhoto(203, 301, 2)},
          {"encoded 4:4:4 150x333", EncodedPhoto(150, 333, 1)}};
}

// Groups of one, two, four and six lanes (one lane decodes alone; more share the rows of the
// sequential pipeline, or decode progressive scans side by side) give the single-lane result,
// for whole and damaged files: the same pixels when the single-lane decode succeeds, nothing
// when it fails.
TEST(JpegLanes, ParallelDecodeEqualsSingleLaneDecode) {
  for (u64 group : {1, 2, 4, 6}) {
    lane_test::StartLanes(group);
    RunParallelComparison();
    Async_Shutdown();
  }
}

void RunParallelComparison() {
  u64 lanes = Async_LaneCount();
  ASSERT_GE(lanes, 1u);
  TestArena arena;
  int checked = 0;
  std::vector<std::pair<std::string, std::string>> files = EncodedFiles();
  for (const char *name : kFiles) files.push_back({name, Fixture(name)});
  for (const auto &[name, file] : files) {
    ASSERT_FALSE(file.empty()) << name;
    std::vector<std::string> inputs = DamagedCopies(file);
    inputs.insert(inputs.begin(), file);
    for (size_t i = 0; i < inputs.size(); i++) {
      RasterImage single;
      JPEG_Decode(&single, arena.arena, Bytes8(inputs[i]));
      lane_test::DecodeRun run = {JPEG_DecodeParallel, Bytes8(inputs[i]), arena.arena, {}};
      lane_test::DecodeOnLanes(&run);
      const RasterImage &shared = run.images[0];
      if (i == 0) {
        ASSERT_TRUE(Raster_ImageIsValid(&shared)) << name;
      }
      EXPECT_EQ(Raster_ImageIsValid(&single), Raster_ImageIsValid(&shared)) << name << " input " << i;
      if (Raster_ImageIsValid(&single)) {
        EXPECT_TRUE(SameImage(single, shared)) << name << " input " << i;
        EXPECT_EQ(single.channels, shared.channels) << name;
      }
      for (u64 lane = 1; lane < lanes; lane++) EXPECT_EQ(run.images[lane].pixels, nullptr) << "only lane 0 has the image";
      checked++;
    }
  }
  EXPECT_GT(checked, 100) << lanes << " lanes";
}

struct PipelineRun {
  Str8 bytes;
  Arena *arena;
  i32 results[16];
  RasterImage image;
  u32 chunks;  // lanes that shared the entropy decoding
};

void PipelineTask(void *arg) {
  PipelineRun *run = (PipelineRun *)arg;
  JpegBandPipeline *pipeline = 0;
  JpegDecoder *d = 0;
  if (LaneIdx() == 0) {
    d = PushStruct(run->arena, JpegDecoder);
    d->arena = run->arena;
    d->data = run->bytes.str;
    d->size = run->bytes.size;
    if (JPEG_ReadHeaders(d)) {
      JPEG_InstallDefaultHuffman(d);
      if (JpegCanDecodeBanded(d)) pipeline = JpegPrepareBanded(d);
    }
  }
  pipeline = (JpegBandPipeline *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)pipeline);
  d = (JpegDecoder *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)d);
  if (!pipeline) return;
  RasterImage image = {};
  run->results[LaneIdx()] = JpegDecodeBanded(d, pipeline, &image);
  if (LaneIdx() == 0) {
    run->image = image;
    run->chunks = JpegPipelineChunksJoined(pipeline);
  }
}

// Whole sequential files take the lane pipeline itself (not the single-lane fallback), with the
// single-lane pixels: 4:2:0 at a size of whole MCUs and not, 4:4:4, 4:2:2, 4:4:0, restart
// markers, grey, RGB, CMYK and YCCK.
TEST(JpegLanes, PipelineDecodesWholeFilesItself) {
  std::vector<std::pair<std::string, std::string>> files = EncodedFiles();
  for (const char *name : {"b420.jpg", "b422.jpg", "b440.jpg", "b444.jpg", "grey.jpg", "rgb.jpg", "cmyk.jpg",
                           "ycck.jpg", "restart_rows.jpg", "restart_mcus.jpg", "tall420_rst.jpg", "b420_64x48.jpg",
                           "b420_1.jpg"}) {
    files.push_back({name, Fixture(name)});
  }
  for (u64 group : {2, 4}) {
    lane_test::StartLanes(group);
    u64 lanes = Async_LaneCount();
    ASSERT_GE(lanes, 2u);
    for (const auto &[name, file] : files) {
      TestArena arena;
      RasterImage single;
      JPEG_Decode(&single, arena.arena, Bytes8(file));
      ASSERT_TRUE(Raster_ImageIsValid(&single)) << name;
      PipelineRun run = {Bytes8(file), arena.arena, {}, {}, 0};
      Async_WideInvoke(PipelineTask, &run);
      for (u64 lane = 0; lane < lanes; lane++) EXPECT_EQ(run.results[lane], 1) << name << " lane " << lane;
      EXPECT_TRUE(SameImage(single, run.image)) << name << ", " << lanes << " lanes";
    }
    Async_Shutdown();
  }
}

// Scans of many chunks' worth of data are entropy-decoded by every lane, each from its own place
// in the data, and joined into the single-lane pixels; copies with bits flipped inside the data
// (decoded in chunks as far as they join, else by lane 0), also in the scan's first MCU, still
// give the single-lane outcome.
TEST(JpegLanes, LanesShareTheEntropyDecoding) {
  std::vector<std::pair<std::string, std::string>> files = {{"encoded 4:2:0 320x640", EncodedPhoto(320, 640, 2)},
                                                            {"encoded 4:2:0 333x301", EncodedPhoto(333, 301, 2)},
                                                            {"encoded 4:4:4 250x333", EncodedPhoto(250, 333, 1)},
                                                            // One MCU a row: the scan's end is checked on one MCU.
                                                            {"encoded 4:2:0 16x6000", EncodedPhoto(16, 6000, 2)}};
  for (u64 group : {2, 4, 6}) {
    lane_test::StartLanes(group);
    u64 lanes = Async_LaneCount();
    ASSERT_GE(lanes, 2u);
    for (const auto &[name, file] : files) {
      ASSERT_FALSE(file.empty()) << name;
      size_t start = ScanDataStart(file);
      std::vector<std::string> inputs = {file};
      for (size_t part : {1, 4, 6}) {
        std::string flipped = file;
        flipped[start + (file.size() - start) * part / 8] ^= 0x24;
        inputs.push_back(flipped);
      }
      // Damage in the first MCU: the serial decode fails there, the first chunk starts again
      // just after it and decodes on.
      for (size_t at : {0, 1, 2}) {
        for (u8 mask : {0x80, 0x10, 0xFF}) {
          std::string flipped = file;
          flipped[start + at] ^= (char)mask;
          inputs.push_back(flipped);
        }
      }
      for (size_t i = 0; i < inputs.size(); i++) {
        TestArena arena;
        RasterImage single;
        JPEG_Decode(&single, arena.arena, Bytes8(inputs[i]));
        PipelineRun run = {Bytes8(inputs[i]), arena.arena, {}, {}, 0};
        Async_WideInvoke(PipelineTask, &run);
        if (i == 0) {
          ASSERT_TRUE(Raster_ImageIsValid(&single)) << name;
          EXPECT_GE(run.chunks, 2u) << name << " (" << file.size() << " bytes), " << lanes << " lanes";
          for (u64 lane = 0; lane < lanes; lane++) EXPECT_EQ(run.results[lane], 1) << name << " lane " << lane;
        }
        b32 shared = run.results[0] == 1;
        if (shared) {
          EXPECT_TRUE(SameImage(single, run.image)) << name << " input " << i << ", " << lanes << " lanes";
        }
        lane_test::DecodeRun decode = {JPEG_DecodeParallel, Bytes8(inputs[i]), arena.arena, {}};
        lane_test::DecodeOnLanes(&decode);
        EXPECT_EQ(Raster_ImageIsValid(&single), Raster_ImageIsValid(&decode.images[0])) << name << " input " << i;
        if (Raster_ImageIsValid(&single)) {
          EXPECT_TRUE(SameImage(single, decode.images[0])) << name << " input " << i;
        }
      }
    }
    Async_Shutdown();
  }
}

struct FailureRun {
  JpegDecoder *decoder;
  i32 results[16];
};

void FailureTask(void *arg) {
  FailureRun *run = (FailureRun *)arg;
  RasterImage image;
  run->results[LaneIdx()] = JPEG_DecodeImage(run->decoder, &image);
}

// A block whose dequantised value leaves the i32 range fails on the lane that reconstructs it;
// every lane still reaches every barrier and all of them report the failure.
TEST(JpegLanes, ReconstructionFailureReachesEveryLane) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  TestArena arena;
  std::string file = Fixture("prog444.jpg");
  JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
  d->arena = arena.arena;
  d->data = (const u8 *)file.data();
  d->size = file.size();
  ASSERT_TRUE(JPEG_ReadHeaders(d));
  JPEG_InstallDefaultHuffman(d);
  ASSERT_TRUE(JPEG_AllocComponentPlanes(d));
  ASSERT_TRUE(JPEG_DecodeScans(d));
  for (u32 round = 0; round < 2; round++) {
    // The last block row of component 1 belongs to the last lane; round 1 has no bad block.
    JpegComponent *c = &d->components[1];
    u64 block = ((u64)(c->block_rows - 2) * c->blocks_per_row) * 64;
    c->coefficients[block + 5] = round == 0 ? 0x7FFFFFF0 : 0;
    d->quant[c->tq][5] = 255;
    FailureRun run = {d, {}};
    Async_WideInvoke(FailureTask, &run);
    for (u64 lane = 0; lane < lanes; lane++) {
      EXPECT_EQ(run.results[lane], round == 0 ? 0 : 1) << "round " << round << " lane " << lane;
    }
  }
  Async_Shutdown();
}

}  // namespace jpeg_lanes_test
