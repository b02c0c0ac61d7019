// JPEG XL sections shared by a lane group: multi-group files (two LF groups, many groups, two
// passes, squeeze, VarDCT) give the same pixels on one lane and on groups of several lanes, a
// damaged file fails with the same code, and the artifact wrapper entered by every lane gives
// lane 0 the image.
#include <algorithm>

#include "lane_test_support.h"
#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_decode.h"
#include "tw_protocols/jxl/jxl_lanes.h"
#include "tw_protocols/raster/raster_artifact.h"

using namespace jxl_test;

namespace {

Str8 LanesStr8(const std::string &s) { return Str8{(u8 *)s.data(), (u64)s.size()}; }

struct LanesDecoded {
  std::vector<u8> rgba;
  u32 width = 0, height = 0;
  b32 shared = 0;  // the decode ran on a group of several lanes
};

LanesDecoded LanesFromImage(const RasterImage &image) {
  LanesDecoded d;
  if (!image.pixels) return d;
  d.width = image.width;
  d.height = image.height;
  d.rgba.assign(image.pixels, image.pixels + (u64)image.width * image.height * 4);
  return d;
}

LanesDecoded DecodeOneLane(const std::string &file) {
  Arena *arena = ArenaAllocDefault();
  RasterImage image;
  JXL_Decode(&image, arena, LanesStr8(file));
  LanesDecoded d = LanesFromImage(image);
  ArenaRelease(arena);
  return d;
}

struct LanesDecodeJob {
  Str8 bytes;
  Arena *arena;
  RasterImage image;
  u64 lanes;
};

void LaneDecodeTask(void *arg) {
  LanesDecodeJob *job = (LanesDecodeJob *)arg;
  RasterImage image;
  JXL_DecodeLanes(&image, job->arena, job->bytes, 0, 0);
  if (LaneIdx() == 0) {
    job->image = image;
    job->lanes = LaneCount();
  } else {
    EXPECT_EQ(image.pixels, nullptr);
  }
}

LanesDecoded DecodeOnLanes(const std::string &file) {
  Arena *arena = ArenaAllocDefault();
  LanesDecodeJob job = {LanesStr8(file), arena, {}, 0};
  Async_WideInvoke(LaneDecodeTask, &job);
  LanesDecoded d = LanesFromImage(job.image);
  d.shared = job.lanes > 1;
  ArenaRelease(arena);
  return d;
}

const char *const kMultiGroupFixtures[] = {
    "ll_lfg.jxl",          // 1100 x 40 lossless: two LF groups, nine groups of 128
    "ll_wide_g0.jxl",      // 1000 x 300 lossless: 24 groups of 128
    "ll_squeeze_big.jxl",  // squeezed channels in the LF groups and the groups
    "ll_order_big.jxl",    // groups stored centre first: a permuted TOC
    "vd_wide.jxl",         // 2080 wide VarDCT: two LF groups
    "vd_seam.jxl",         // VarDCT varblocks on both sides of group seams
    "vds_twopass.jxl",     // two passes adding to the same coefficients
    "vd_alpha_seam.jxl",   // VarDCT with alpha: groups rendered once every section is read
    "a98_lossy.jxl",       // lossy modular (XYB)
    "vd_s333.jxl",         // 333 x 217 VarDCT: LF smoothed in two bands of rows
    "vd_flat_big.jxl",     // 1100 x 1000 VarDCT, one LF group: idle lanes touch a 4 MiB output
};

TEST(JxlLanes, SameImageOnOneLaneAndMany) {
  for (u64 lanes : {2, 3, 8}) {
    lane_test::StartLanes(lanes);
    SCOPED_TRACE(testing::Message() << Async_LaneCount() << " lanes");
    for (const char *name : kMultiGroupFixtures) {
      SCOPED_TRACE(name);
      std::string file = ReadFixture(name);
      LanesDecoded one = DecodeOneLane(file);
      ASSERT_FALSE(one.rgba.empty());
      LanesDecoded many = DecodeOnLanes(file);
      EXPECT_EQ(many.shared, Async_LaneCount() > 1);
      EXPECT_EQ(many.width, one.width);
      EXPECT_EQ(many.height, one.height);
      EXPECT_TRUE(many.rgba == one.rgba);
    }
    Async_Shutdown();
  }
}

struct LanesCodeRun {
  const std::string *file;
  u32 code;
  std::vector<u8> rgba;
};

// The decoder entry itself on a lane group, for its error code.
void LanesCodeTask(void *arg) {
  LanesCodeRun *run = (LanesCodeRun *)arg;
  if (LaneIdx() != 0) {
    Jxl_LanesFollow();
    return;
  }
  MemoryDecoder m(*run->file);
  m.decoder->lane_group = 1;
  JxlPlane plane = {};
  run->code = JxlDecoder_DecodeRgba8(m.decoder, 0, &plane);
  for (i32 y = 0; plane.pixels && y < plane.height; y += 1) {
    run->rgba.insert(run->rgba.end(), plane.pixels + (i64)y * plane.stride,
                     plane.pixels + (i64)y * plane.stride + plane.width);
  }
  JxlPlane_Free(&plane);
  Jxl_LanesRelease();
}

LanesCodeRun LanesDecodeCode(const std::string &file, b32 on_lanes) {
  LanesCodeRun run = {&file, 0, {}};
  if (on_lanes) {
    Async_WideInvoke(LanesCodeTask, &run);
  } else {
    u64 slot = 0;
    LaneCtx saved = LaneCtxBeginSingle(&slot);
    LanesCodeTask(&run);
    LaneCtxRestore(saved);
  }
  return run;
}

// Bit flips in the sections: each damaged file decodes to the same pixels or fails with the
// same code whatever the lanes, since the failure reported is the first in the schedule.
TEST(JxlLanes, DamagedSectionsFailAlike) {
  lane_test::StartLanes(4);
  for (const char *name : {"ll_lfg.jxl", "ll_wide_g0.jxl", "vd_wide.jxl"}) {
    SCOPED_TRACE(name);
    std::string file = ReadFixture(name);
    i32 failed = 0, runs = 0;
    for (u64 bit = file.size() * 8 / 4; bit < file.size() * 8; bit += file.size() * 8 / 61) {
      std::string bad = file;
      bad[bit / 8] = (char)(bad[bit / 8] ^ (1 << (bit % 8)));
      LanesCodeRun one = LanesDecodeCode(bad, 0), many = LanesDecodeCode(bad, 1);
      EXPECT_EQ(CodeText(many.code), CodeText(one.code)) << bit;
      EXPECT_TRUE(many.rgba == one.rgba) << bit;
      failed += one.code != 0;
      runs += 1;
    }
    EXPECT_GT(failed, runs / 4);
  }
  Async_Shutdown();
}

struct LanesWrapperRun {
  Str8 key;
  u32 cancel;
  u32 status;
  AC_Artifact value;
};

void LanesWrapperTask(void *arg) {
  LanesWrapperRun *run = (LanesWrapperRun *)arg;
  u32 status = 0;
  AC_Artifact value = Raster_ArtifactCompute_Jxl(run->key, &run->cancel, &status, 0);
  if (LaneIdx() == 0) {
    run->value = value;
    run->status = status;
  }
}

TEST(JxlLanes, ArtifactWrapperOnEveryLane) {
  lane_test::StartLanes(4);
  std::string file = ReadFixture("ll_lfg.jxl");
  LanesDecoded one = DecodeOneLane(file);
  LanesWrapperRun run = {LanesStr8(file), 0, 99, {}};
  Async_WideInvoke(LanesWrapperTask, &run);
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)run.value.u64s[0];
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(run.status, (u32)AC_Status_Done);
  EXPECT_TRUE(LanesFromImage(record->image).rgba == one.rgba);
  ArenaRelease(record->arena);
  // Cancelled before it began: nothing made, on every lane.
  run = {LanesStr8(file), 1, 99, {}};
  Async_WideInvoke(LanesWrapperTask, &run);
  EXPECT_EQ(run.value.u64s[0], 0u);
  EXPECT_EQ(run.status, (u32)AC_Status_Cancelled);
  Async_Shutdown();
}

// The output touched by the lanes idle in the LF step: every page of the range gets a written
// byte, nothing outside the range is written, and each piece stays inside its own huge-page
// step, so lanes taking different pieces never meet on a page.
TEST(JxlLanes, OutputTouchWritesEveryPageOfTheRangeOnly) {
  const u64 step = JXL_TOUCH_STEP, page = JXL_PAGE_STEP;
  struct Case {
    u64 offset, size;
    u32 pieces;
  };
  const Case cases[] = {
      {0, 1, 1},
      {0, step, 1},
      {0, step + 1, 2},
      {step - 1, 2, 2},
      {page + 904, page, 1},  // starts inside a page, ends inside the next
      {page - 1, 2 * page + 2, 1},
      {100, 3 * step - 100, 3},
      {step + 7, 2 * step, 3},
  };
  std::vector<u8> memory(6 * step);
  u8 *base = (u8 *)(((uintptr_t)memory.data() + step - 1) & ~(uintptr_t)(step - 1));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    ASSERT_LE(base + c.offset + c.size, memory.data() + memory.size());
    std::fill(memory.begin(), memory.end(), 0xAA);
    u8 *start = base + c.offset;
    u32 pieces = Jxl_TouchPieceCount(start, c.size);
    EXPECT_EQ(pieces, c.pieces);
    u64 base_at = (u64)(base - memory.data());
    u64 from = base_at + c.offset, to = from + c.size;
    std::vector<u32> written_by(memory.size(), ~0u);
    u64 written = 0;
    for (u32 piece = 0; piece < pieces; piece += 1) {
      Jxl_TouchPiece(start, c.size, piece);
      for (u64 i = from; i < to; i += 1) {
        if (memory[i] != 0 || written_by[i] != ~0u) continue;
        written_by[i] = piece;
        written += 1;
        ASSERT_EQ(piece, (i - base_at) / step - c.offset / step) << "byte " << i << " written by another step's piece";
      }
    }
    EXPECT_EQ((u64)std::count_if(memory.begin(), memory.end(), [](u8 b) { return b != 0xAA; }), written)
        << "bytes written outside the range";
    // Pages of the address space: base is aligned to a step.
    for (u64 p = base_at + (c.offset & ~(page - 1)); p < to; p += page) {
      b32 any = 0;
      for (u64 i = Max(p, from); i < Min(p + page, to) && !any; i += 1) any = written_by[i] != ~0u;
      EXPECT_TRUE(any) << "page at " << p << " not written";
    }
  }
  EXPECT_EQ(Jxl_TouchPieceCount(0, 100), 0u);
  EXPECT_EQ(Jxl_TouchPieceCount(base, 0), 0u);
}

}  // namespace
