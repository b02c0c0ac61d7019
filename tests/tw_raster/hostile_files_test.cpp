// Hostile files: a few bytes each that once asked for gigabytes of memory or seconds of work.
// Each is refused (the 1000-frame animation decoded) on the direct decode, the wrapper stepped
// on one thread, and the artifact cache on running lanes, with the memory committed for it at
// its peak well under 64 MB. Their times are measured by decode_bench, not here.
#include <gtest/gtest.h>

#include "lane_test_support.h"
#include "raster_fixtures.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_artifact_internal.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace hostile_files_test {

struct HostileCase {
  const char *file;
  RasterFormat format;
  b32 decodes;
  u32 width, frame_count;  // of a decoded file
  u32 size_kb;             // the fixture stays below this
};

const HostileCase kCases[] = {
    {"jpeg_prog_four_components.jpg", RasterFormat_Jpeg, 0, 0, 0, 80},
    {"jpeg_prog_repeated_band.jpg", RasterFormat_Jpeg, 0, 0, 0, 80},
    {"jpeg_baseline_short_scan.jpg", RasterFormat_Jpeg, 0, 0, 0, 80},
    {"apng_two_tiny_frames.png", RasterFormat_Apng, 0, 0, 0, 80},
    {"apng_1000_small_frames.png", RasterFormat_Apng, 1, 8, 1000, 80},
    {"bmp_no_pixels.bmp", RasterFormat_Bmp, 0, 0, 0, 80},
    {"tga_one_packet.tga", RasterFormat_Tga, 0, 0, 0, 80},
    {"pbm_hundred_digits.pbm", RasterFormat_Pnm, 0, 0, 0, 80},
    {"qoi_thousand_runs.qoi", RasterFormat_Qoi, 0, 0, 0, 80},
    {"aseprite_65535_frames.aseprite", RasterFormat_Aseprite, 0, 0, 0, 80},
    {"aseprite_linked_cels.aseprite", RasterFormat_Aseprite, 0, 0, 0, 80},
    // No strip byte counts: refused, after reading the first of the repeated offset arrays only.
    {"tiff_repeated_strip_offsets.tif", RasterFormat_Tiff, 0, 0, 0, 80},
    {"gif_two_tiny_frames.gif", RasterFormat_Gif, 0, 0, 0, 80},
    // Keys that match no colour leave their pixels transparent, as they always did.
    {"xpm_keys_match_nothing.xpm", RasterFormat_Xpm, 1, 160, 1, 160},
    // The layer is drawn once and has no tiles: a transparent canvas.
    {"xcf_one_layer_listed_128_times.xcf", RasterFormat_Xcf, 1, 64, 1, 300},
    {"psd_16bit_no_pixels.psd", RasterFormat_Psd, 0, 0, 0, 80},
    {"jpeg2000_16384_components.j2k", RasterFormat_Jp2, 0, 0, 0, 80},
    {"emf_10000_full_rectangles.emf", RasterFormat_Emf, 0, 0, 0, 300},
    {"wmf_1000_stretched_dibs.wmf", RasterFormat_Wmf, 0, 0, 0, 80},
    // Thousands of one-byte codestream parts: decoded, each part found by binary search.
    {"jxl_one_byte_parts.jxl", RasterFormat_Jxl, 1, 96, 1, 100},
    // 99 frames of 1 x 1 after a 256 x 256 one, each saved as a reference: decoded.
    {"jxl_99_tiny_frames.jxl", RasterFormat_Jxl, 1, 256, 1, 80},
    // A table of contents of 89,246 sections with a permutation: read whole, then refused.
    {"jxl_permuted_toc_89246.jxl", RasterFormat_Jxl, 0, 0, 0, 160},
    // HEVC in HEIF, 64 tile columns with wavefronts: 16,383 entry points, summed once. The
    // arbitrary slice data decodes to a picture, as it is legal syntax.
    {"heic_tiles_with_wavefronts_16383_entry_points.heic", RasterFormat_Heic, 1, 1024, 1, 80},
    // A 15 x 3 picture with 32 x 32 minimum coding blocks: its SPS is refused.
    {"heic_15x3_with_32x32_coding_blocks.heic", RasterFormat_Heic, 0, 0, 0, 80},
};

const u64 kPeakLimit = MB(64);

std::string Load(const HostileCase &c) { return raster_fixtures::Fixture("hostile", c.file); }

// Committed arena memory at its peak during `work`, above what was committed before it.
template <class F>
u64 PeakOf(F work) {
  u64 before = ArenaPeakCommittedReset();
  work();
  u64 peak = ArenaPeakCommitted();
  return peak > before ? peak - before : 0;
}

void ExpectOutcome(const HostileCase &c, const RasterImage &image, const char *path) {
  EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.file << " " << path;
  if (c.decodes) {
    EXPECT_EQ(image.frame_count, c.frame_count) << c.file << " " << path;
    EXPECT_EQ(image.width, c.width) << c.file << " " << path;
  }
}

TEST(HostileFiles, FixturesSniffAsTheirFormat) {
  for (const HostileCase &c : kCases) {
    std::string bytes = Load(c);
    EXPECT_LT(bytes.size(), KB(c.size_kb)) << c.file;
    EXPECT_EQ(Raster_SniffFormat(Str8Make(bytes.data(), bytes.size())), c.format) << c.file;
  }
}

TEST(HostileFiles, DirectDecodeRefusesWithinTheMemoryBound) {
  for (const HostileCase &c : kCases) {
    std::string bytes = Load(c);
    Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "hostile_files_test"});
    RasterImage image = {};
    u64 peak = PeakOf([&] { Raster_Decode(&image, arena, c.format, Str8Make(bytes.data(), bytes.size())); });
    ExpectOutcome(c, image, "direct");
    EXPECT_LT(peak, kPeakLimit) << c.file;
    ArenaRelease(arena);
  }
}

struct Stepper {
  RasterFormat format;
  RasterProgressiveStepFn *step;
  u64 (*state_size)(void);
};
const Stepper kSteppers[] = {
    {RasterFormat_Jpeg, JPEG_ProgressiveStep, JPEG_ProgressiveStateSize},
    {RasterFormat_Gif, GIF_ProgressiveStep, GIF_ProgressiveStateSize},
    {RasterFormat_Tiff, TIFF_ProgressiveStep, TIFF_ProgressiveStateSize},
};
const Stepper *StepperOf(RasterFormat format) {
  for (const Stepper &stepper : kSteppers) {
    if (stepper.format == format) return &stepper;
  }
  return nullptr;
}

// The stepwise decoders (JPEG, GIF, TIFF) stepped to their end on this thread, as their wrapper
// steps them; the formats without one through their wrapper, once, as a group of one.
TEST(HostileFiles, SteppedAndWrappedOnOneThreadRefuseWithinTheMemoryBound) {
  for (const HostileCase &c : kCases) {
    std::string bytes = Load(c);
    Str8 key = Str8Make(bytes.data(), bytes.size());
    u64 private_slot = 0;
    LaneCtx saved = LaneCtxBeginSingle(&private_slot);
    if (const Stepper *stepper = StepperOf(c.format)) {
      Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "hostile_files_test"});
      RasterImageView view = {};
      RasterImage image = {};
      u32 cancel = 0;
      u32 steps = 0;
      u64 peak = PeakOf([&] {
        void *state = ArenaPush(arena, stepper->state_size(), 16, 1);
        while (steps < 1000 && !stepper->step(state, arena, key, &view, &image, &cancel)) steps++;
      });
      RasterImageView shown = Raster_ViewSnapshot(&view);
      EXPECT_LT(steps, 1000u) << c.file;
      EXPECT_EQ(shown.finished, 1u) << c.file;
      EXPECT_EQ(shown.valid, c.decodes) << c.file;
      EXPECT_LT(peak, kPeakLimit) << c.file;
      ArenaRelease(arena);
    } else {
      u32 cancel = 0, status = AC_Status_Done;
      AC_Artifact value = {};
      u64 peak = PeakOf([&] { value = Raster_ArtifactMakerFromFormat(c.format)(key, &cancel, &status, 0); });
      RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
      ASSERT_NE(record, nullptr) << c.file;
      RasterImageView view = Raster_ViewSnapshot(&record->view);
      EXPECT_EQ(view.finished, 1u) << c.file;
      EXPECT_EQ(view.valid, c.decodes) << c.file;
      ExpectOutcome(c, record->image, "wrapper");
      EXPECT_LT(peak, kPeakLimit) << c.file;
      Raster_ArtifactDestroy(&value);
    }
    LaneCtxRestore(saved);
  }
}

struct ParallelRun {
  Str8 bytes;
  Arena *arena;
  RasterImage image;
};

void JpegParallelTask(void *arg) {
  ParallelRun *run = (ParallelRun *)arg;
  RasterImage image;
  JPEG_DecodeParallel(&image, run->arena, run->bytes);
  if (LaneIdx() == 0) run->image = image;
}

void ApngParallelTask(void *arg) {
  ParallelRun *run = (ParallelRun *)arg;
  RasterImage image;
  APNG_Decode(&image, run->arena, run->bytes);
  if (LaneIdx() == 0) run->image = image;
}

// Two lanes: the lane-shared decoders called by the whole group, and every file through the
// artifact cache as the application asks for it.
TEST(HostileFiles, LanesRefuseWithinTheMemoryBound) {
  AC_Init();
  lane_test::StartLanes(2);
  u64 generation = 1;
  for (const HostileCase &c : kCases) {
    std::string bytes = Load(c);
    Str8 key = Str8Make(bytes.data(), bytes.size());
    if (c.format == RasterFormat_Jpeg || c.format == RasterFormat_Apng) {
      Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "hostile_files_test"});
      ParallelRun run = {key, arena, {}};
      u64 peak = PeakOf([&] {
        Async_WideInvoke(c.format == RasterFormat_Jpeg ? JpegParallelTask : ApngParallelTask, &run);
      });
      ExpectOutcome(c, run.image, "lane group");
      EXPECT_LT(peak, kPeakLimit) << c.file;
      ArenaRelease(arena);
    }
    AC_ArtifactParams params = {};
    params.create = Raster_ArtifactMakerFromFormat(c.format);
    params.destroy = Raster_ArtifactDestroy;
    params.generation = generation++;
    params.idle_time_us = 60000000;
    params.flags = AC_Flag_Wait;
    if (c.format == RasterFormat_Jpeg || c.format == RasterFormat_Apng) params.flags |= AC_Flag_HighPriority;
    AC_Artifact value = {};
    u64 peak = PeakOf([&] {
      value = AC_ArtifactFromKey(0, key, &params, OS_NowMicroseconds() + 60000000);
    });
    RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
    ASSERT_NE(record, nullptr) << c.file;
    RasterImageView view = Raster_ViewSnapshot(&record->view);
    EXPECT_EQ(view.finished, 1u) << c.file;
    EXPECT_EQ(view.valid, c.decodes) << c.file;
    ExpectOutcome(c, record->image, "cache");
    EXPECT_LT(peak, kPeakLimit) << c.file;
  }
  Async_Shutdown();
  AC_Shutdown();
}

}  // namespace hostile_files_test
