// The artifact wrappers through the artifact cache: the maker table, the plain wrapper's
// finished views and cancel, the stepwise protocol (same record across steps, the cancel rules
// of each format), the lane-parallel wrapper on running lanes, and the view peek.
#include <gtest/gtest.h>

#include "lane_test_support.h"
#include "raster_test_bytes.h"
#include "raster_test_files.h"
#include "tw_artifact_cache/ac_internal.h"
#include "tw_protocols/raster/raster_artifact_internal.h"
#include "tw_protocols/raster/raster_dispatch.h"

namespace raster_artifact_test {
using namespace raster_test;

// Drives the creation functions of the raster formats both directly and through the artifact
// cache, then reads what they published through the record whose address is in the returned value.
// The fixture brackets each cache test with AC_Init and AC_Shutdown; the maker and plain-wrapper
// tests call the functions without it. A small three-step format reports its calls to the global
// step_log, so a test using that format resets the log before its first request. Tests that run on
// lanes start them first and end with Async_Shutdown, ahead of the fixture's own shutdown.
struct ArtifactFixture : ::testing::Test {
  void SetUp() override { AC_Init(); }
  void TearDown() override { AC_Shutdown(); }
};

// The record's address travels as an integer in word 0, so a zero artifact turns into a null
// pointer here.
RasterArtifact *RecordOf(AC_Artifact value) { return (RasterArtifact *)(uintptr_t)value.u64s[0]; }

// Runs one request inside its own access scope and closes that scope before returning, so callers
// read the record with no access held. With the default flags it waits until the deadline; a
// deadline of 0 with no flags only queues the creation. The idle time is one minute in
// microseconds.
AC_Artifact Request(AC_CreateFunc *kind, Str8 key, u64 deadline, AC_EntryRef *ref = 0, u32 flags = AC_Flag_Wait) {
  AC_ArtifactParams params = {};
  params.create = kind;
  params.destroy = Raster_ArtifactDestroy;
  params.flags = flags;
  params.idle_time_us = 60000000;
  params.entry_ref_out = ref;
  Access *access = AccessOpen();
  AC_Artifact value = AC_ArtifactFromKey(access, key, &params, deadline);
  AccessClose(access);
  return value;
}

TEST(RasterArtifactMaker, OneDistinctWrapperPerIdentifier) {
  // Usable identifiers run from 1 to RasterFormat_COUNT - 1, so 0, the count itself and the
  // largest u32 each fall just or far outside and must give null.
  EXPECT_EQ(Raster_ArtifactMakerFromFormat(0), nullptr);
  EXPECT_EQ(Raster_ArtifactMakerFromFormat(RasterFormat_COUNT), nullptr);
  EXPECT_EQ(Raster_ArtifactMakerFromFormat(U32Max), nullptr);
  EXPECT_EQ(Raster_ArtifactMakerFromFormat(RasterFormat_Png), Raster_ArtifactCompute_Png);
  EXPECT_EQ(Raster_ArtifactMakerFromFormat(RasterFormat_Odg), Raster_ArtifactCompute_Odg);
  // Starting b at a + 1 compares each pair once. The makers must differ because the creation
  // function also identifies the cache kind, and the same key bytes can be requested under several
  // formats.
  for (RasterFormat a = 1; a < RasterFormat_COUNT; a++) {
    ASSERT_NE(Raster_ArtifactMakerFromFormat(a), nullptr) << a;
    for (RasterFormat b = a + 1; b < RasterFormat_COUNT; b++) {
      EXPECT_NE(Raster_ArtifactMakerFromFormat(a), Raster_ArtifactMakerFromFormat(b)) << a << " " << b;
    }
  }
}

TEST(RasterArtifactPlain, BadBytesGiveAFinishedInvalidArtifactAndCancelMakesNothing) {
  // Twelve bytes in all: the BMP signature is there, but the 14-byte file header is cut short.
  std::string bytes = "BM" + Zeros(10);
  for (RasterFormat format : {RasterFormat_Bmp, RasterFormat_Mpo, RasterFormat_Odg}) {
    u32 cancel = 0, status = 0;
    u64 generation = 0;
    // Called without the cache, so the test owns the value and has to destroy it itself.
    AC_Artifact value = Raster_ArtifactMakerFromFormat(format)(S8(bytes), &cancel, &status, &generation);
    RasterArtifact *record = RecordOf(value);
    ASSERT_NE(record, nullptr) << format;
    EXPECT_EQ(value.u64s[1] | value.u64s[2] | value.u64s[3], 0u);
    EXPECT_EQ(record->arena != nullptr, true);
    // A refused decode still publishes an end state: finished 1 with valid 0 tells a reader to
    // stop waiting, where finished 0 would mean that more may come.
    RasterImageView view = Raster_ViewSnapshot(&record->view);
    EXPECT_EQ(view.finished, 1u) << format;
    EXPECT_EQ(view.valid, 0u) << format;
    EXPECT_EQ(view.stage, (u32)RasterStage_Complete) << format;
    EXPECT_EQ(status, 0u) << "plain wrappers leave the status alone";
    Raster_ArtifactDestroy(&value);
  }
  // Counted after the loop has destroyed its records, so the comparison below sees only what the
  // cancelled call does.
  u64 blocks = ArenaLiveBlocks();
  u32 cancel = 1, status = 0;
  AC_Artifact value = Raster_ArtifactCompute_Bmp(S8(bytes), &cancel, &status, 0);
  EXPECT_TRUE(AC_ArtifactIsZero(value));
  EXPECT_EQ(value.u64s[1] | value.u64s[2] | value.u64s[3], 0u);
  EXPECT_EQ(ArenaLiveBlocks(), blocks) << "a cancelled wrapper creates no arena";
}

////////////////////////////////
// A stepwise test format: three steps of one row each, 4 x 3 pixels.

struct StepLog {
  // Raised before it is compared with set_cancel_on_call, so the first call is number 1 and 0 can
  // mean never.
  u32 calls;
  // The view passed to each of the first eight calls; later calls are counted but not stored.
  RasterImageView *views[8];
  u32 set_cancel_on_call;  // the step itself sets the cancel word on this call (0: never)
};
StepLog step_log;

// Writes one row per call and returns 1 on the third. The state is a single row counter that must
// arrive zeroed, because a count of 0 is what makes the first call allocate the whole image; later
// calls write into that same block.
b32 ThreeRowSteps(void *state, Arena *arena, Str8, RasterImageView *view, RasterImage *image, u32 *cancel_word) {
  u32 *rows = (u32 *)state;
  if (step_log.calls < ArrayCount(step_log.views)) step_log.views[step_log.calls] = view;
  step_log.calls += 1;
  // The flag goes up in the middle of the step, which still writes and publishes its row before
  // returning.
  if (step_log.set_cancel_on_call == step_log.calls) __atomic_store_n(cancel_word, 1, __ATOMIC_RELEASE);
  if (*rows == 0) {
    image->pixels = Raster_AllocPixels(arena, 4, 3, 4, &image->size);
    image->width = 4;
    image->height = 3;
  }
  // A row is 4 pixels of 4 bytes, 16 bytes. With *rows at 2 this fills bytes 32 to 47 with 0x82.
  memset(image->pixels + *rows * 16, 0x80 + *rows, 16);
  *rows += 1;
  // The counter has already been raised, so the published row count covers only rows whose bytes
  // are written.
  RasterImageView next = {4, 3, image->pixels, *rows, 0, 0, 0, RasterStage_Rows, 1};
  // The end state goes out in the same publish as the last row, so no view is published with all
  // three rows and finished still 0.
  if (*rows == 3) {
    image->channels = 4;
    image->format = RasterFormat_Png;
    image->frame_count = 1;
    next.finished = 1;
    next.valid = 1;
  }
  Raster_ViewPublish(view, &next);
  return *rows == 3;
}
u64 ThreeRowStateSize(void) { return sizeof(u32); }

AC_Artifact TestStepwiseKind(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  // The table names its own creation function and borrows the record's png_state slot for the step
  // state, so the record needs no field just for this test.
  static const RasterStepwiseFormat format = {TestStepwiseKind, ThreeRowSteps, ThreeRowStateSize,
                                              (u64)offsetof(RasterArtifact, png_state), nullptr};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}

TEST_F(ArtifactFixture, StepwiseCreationContinuesTheSameRecord) {
  step_log = {};
  AC_CreateFunc *kind = TestStepwiseKind;
  // With the wait flag and no practical deadline, the request returns after all three steps have
  // run.
  AC_Artifact value = Request(kind, Str8Lit("three rows"), U64Max);
  RasterArtifact *record = RecordOf(value);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(step_log.calls, 3u);
  // Equal view addresses show that the later steps continued the first record and did not start
  // new ones.
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(step_log.views[i], &record->view) << i;
  EXPECT_NE(record->png_state, nullptr);
  EXPECT_EQ(record->jpeg_state, nullptr);
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_EQ(view.finished, 1u);
  EXPECT_EQ(view.valid, 1u);
  EXPECT_EQ(view.rows_ready, 3u);
  EXPECT_EQ(view.stage, (u32)RasterStage_Rows) << "a finished row-mode image keeps its stage";
  EXPECT_EQ(record->image.pixels[2 * 16], 0x82);
}

TEST_F(ArtifactFixture, CancelBetweenStepsEndsCancelledNotFinished) {
  step_log = {};
  AC_EntryRef ref = {};
  Str8 key = Str8Lit("cancelled between steps");
  EXPECT_TRUE(AC_ArtifactIsZero(Request(TestStepwiseKind, key, 0, &ref, 0)));  // queued only
  // One tick takes one step here, which leaves the creation stopped after row 1 of 3.
  AC_AsyncTick();
  ASSERT_EQ(step_log.calls, 1u);
  // The peek fetches the partial record without asking for more work.
  RasterArtifact *record = RecordOf(AC_Peek(TestStepwiseKind, key));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Raster_ViewSnapshot(&record->view).rows_ready, 1u);
  ASSERT_NE(ref.entry, nullptr);
  // The cancel comes from outside through the entry reference, while no step is running.
  __atomic_store_n(&ref.entry->cancel_word, 1, __ATOMIC_RELEASE);
  AC_AsyncTick();
  EXPECT_EQ(step_log.calls, 1u) << "no step after the cancel";
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_EQ(view.finished, 0u) << "a cancel is not a finished decode";
  EXPECT_EQ(view.valid, 0u);
}

TEST_F(ArtifactFixture, CancelSetDuringAStepReportsCancelled) {
  step_log = {};
  // The cancel word is 0 on entry, so a step does run, and that first step raises it.
  step_log.set_cancel_on_call = 1;
  u32 cancel = 0, status = 0;
  AC_Artifact value = TestStepwiseKind(Str8Lit("direct"), &cancel, &status, 0);
  EXPECT_EQ(status, (u32)AC_Status_Cancelled);
  Raster_ArtifactDestroy(&value);
  // The real incremental formats follow the same rule.
  for (AC_CreateFunc *kind : {Raster_ArtifactCompute_Png, Raster_ArtifactCompute_Jpeg, Raster_ArtifactCompute_Gif,
                              Raster_ArtifactCompute_Tiff}) {
    // Here the word is already set on entry, so the status must be cancelled whatever each format
    // would make of the three key bytes.
    cancel = 1;
    status = 0;
    value = kind(Str8Lit("\xFF\xD8\xFF"), &cancel, &status, 0);
    EXPECT_EQ(status, (u32)AC_Status_Cancelled);
    Raster_ArtifactDestroy(&value);
  }
}

TEST_F(ArtifactFixture, WrappersRunOnEveryLaneOfTheGroup) {
  lane_test::StartLanes(3);
  step_log = {};
  // The test format ignores these bytes, and the real decoders need only reach a finished view;
  // whether it is valid is not checked.
  std::string bad = "GIF89a" + Zeros(20);
  struct Case {
    AC_CreateFunc *kind;
    u32 flags;
  } cases[] = {
      {TestStepwiseKind, AC_Flag_Wait | AC_Flag_HighPriority},
      {Raster_ArtifactCompute_Apng, AC_Flag_Wait | AC_Flag_HighPriority},
      {Raster_ArtifactCompute_Gif, AC_Flag_Wait | AC_Flag_HighPriority},
      {Raster_ArtifactCompute_Avif, AC_Flag_Wait | AC_Flag_HighPriority},
      {Raster_ArtifactCompute_Bmp, AC_Flag_Wait},
  };
  for (const Case &c : cases) {
    // The deadline is 20 seconds from now, which bounds the wait.
    AC_Artifact value = Request(c.kind, S8(bad), OS_NowMicroseconds() + 20000000, 0, c.flags);
    RasterArtifact *record = RecordOf(value);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Raster_ViewSnapshot(&record->view).finished, 1u);
  }
  // Three is the total for the whole group; if each lane stepped, the count would be higher.
  EXPECT_EQ(step_log.calls, 3u) << "lane 0 alone steps";
  // A tiled AVIF file decodes on the group's lanes into one finished record.
  std::vector<u8> tiled = ReadFixture("avif/tiles_420.avif");
  ASSERT_FALSE(tiled.empty());
  AC_Artifact value = Request(Raster_ArtifactCompute_Avif, Str8Make(tiled.data(), tiled.size()),
                              OS_NowMicroseconds() + 20000000, 0, AC_Flag_Wait | AC_Flag_HighPriority);
  RasterArtifact *record = RecordOf(value);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Raster_ViewSnapshot(&record->view).finished, 1u);
  EXPECT_EQ(record->image.width, 250u);
  EXPECT_EQ(record->image.height, 130u);
  EXPECT_NE(record->image.pixels, nullptr);
  Async_Shutdown();
}

// Called directly on a group of lanes, outside the cache: every lane returns lane 0's record,
// lane 0 alone steps and reports the status, and the group meets the same number of times on
// every lane (a lane that skipped a barrier would hold the group for ever).
struct GroupCall {
  Str8 key;
  u32 cancel;
  u32 lane0_status;
  // Each lane writes only the slot of its own index, so the array needs no lock.
  RasterArtifact *records[8];
};

void StepwiseGroupTask(void *arg) {
  GroupCall *call = (GroupCall *)arg;
  // Starts non-zero, so a status the wrapper never wrote would not pass for a plain 0.
  u32 status = 7;
  AC_Artifact value = TestStepwiseKind(call->key, &call->cancel, &status, 0);
  call->records[LaneIdx()] = RecordOf(value);
  if (LaneIdx() == 0) call->lane0_status = status;
  // All lanes meet here, so every slot is filled before any lane leaves the task.
  LaneSync();
}

TEST_F(ArtifactFixture, StepwiseWrapperOnAGroupSharesLaneZerosRecord) {
  lane_test::StartLanes(3);
  u64 lanes = Async_LaneCount();
  // The records array has eight slots, indexed by lane.
  ASSERT_LE(lanes, 8u);
  for (u32 cancel : {0u, 1u}) {
    step_log = {};
    GroupCall call = {};
    call.key = Str8Lit("group call");
    call.cancel = cancel;
    Async_WideInvoke(StepwiseGroupTask, &call);
    for (u64 lane = 1; lane < lanes; lane += 1) EXPECT_EQ(call.records[lane], call.records[0]) << "lane " << lane;
    // A cancel set before the call means no record at all, and the other lanes must see that same
    // null.
    if (cancel) {
      EXPECT_EQ(call.records[0], nullptr);
      EXPECT_EQ(call.lane0_status, (u32)AC_Status_Cancelled);
      EXPECT_EQ(step_log.calls, 0u);
    } else {
      ASSERT_NE(call.records[0], nullptr);
      // Outside the cache nobody calls again, so one call takes one of the three steps and asks
      // for another.
      EXPECT_EQ(call.lane0_status, (u32)AC_Status_Again);
      EXPECT_EQ(step_log.calls, 1u) << "lane 0 alone steps";
      // The task kept only pointers, so the value is rebuilt with the address in word 0. It is
      // destroyed once, although every lane held it.
      AC_Artifact value = {{(u64)(uintptr_t)call.records[0], 0, 0, 0}};
      Raster_ArtifactDestroy(&value);
    }
  }
  Async_Shutdown();
}

// The real PNG wrapper called once on a group, lane 0 destroying its record as soon as its call
// returns: the other lanes, which may still be waking, must not look into the record (a small
// image steps on lane 0 alone, a large one reads its chunks there).
struct DestroyEarly {
  Str8 key;
  u32 lane0_status;
};

void DestroyEarlyTask(void *arg) {
  DestroyEarly *call = (DestroyEarly *)arg;
  u32 cancel = 0, status = 0;
  AC_Artifact value = Raster_ArtifactCompute_Png(call->key, &cancel, &status, 0);
  // A LaneSync before this point would let the other lanes leave the wrapper first, and the test
  // would no longer exercise the early destroy.
  if (LaneIdx() == 0) {
    call->lane0_status = status;
    Raster_ArtifactDestroy(&value);
  }
}

TEST_F(ArtifactFixture, PngOnAGroupLeavesTheRecordToLaneZero) {
  lane_test::StartLanes(3);
  for (const char *name : {"ct2_d8_33x17.png", "ct2_d8_333x217.png"}) {
    std::vector<u8> bytes = raster_test::ReadFixture(std::string("png/") + name);
    // Whether another lane is still waking depends on timing, so each image is tried 40 times.
    for (int round = 0; round < 40; round++) {
      DestroyEarly call = {Str8Make(bytes.data(), bytes.size()), 0};
      Async_WideInvoke(DestroyEarlyTask, &call);
      EXPECT_EQ(call.lane0_status, (u32)AC_Status_Again) << name;
    }
  }
  Async_Shutdown();
}

TEST_F(ArtifactFixture, PeekFollowsTheSourceTheCreationAndTheImage) {
  std::string bytes = "BM" + Zeros(30);
  RasterImageSummary summary = {};
  RasterImageView view;
  // Filled with 0xAB so that a field the peek leaves unwritten shows up as non-zero.
  memset(&view, 0xAB, sizeof(view));
  Raster_PeekImageView(&view, &summary, S8(bytes));
  EXPECT_EQ(view.width | view.height | view.finished | view.valid | view.stage, 0u) << "no source";
  summary.source = 1;
  Raster_PeekImageView(&view, &summary, S8(bytes));
  EXPECT_EQ(view.finished | view.valid, 0u) << "no creation, no image";

  // A creation in progress for these bytes: its partial view wins over the summary.
  AC_EntryRef ref = {};
  // Only opens the entry: no tick follows, so the partial record stored below is what the peek
  // finds.
  Request(Raster_ArtifactCompute_Bmp, S8(bytes), 0, &ref, 0);
  Arena *arena = ArenaAlloc(ArenaParams{0, MB(1), KB(64), 0, "raster_artifact_test"});
  RasterArtifact *partial = PushStruct(arena, RasterArtifact);
  partial->arena = arena;
  RasterImageView rows = {8, 8, 0, 5, 0, 0, 0, RasterStage_Bands, 8};
  Raster_ViewPublish(&partial->view, &rows);
  // Stores the record under the kind and key of the BMP request, as if its wrapper had published 5
  // of 8 rows.
  AC_StoreValue(AC_KindFromId(Raster_ArtifactCompute_Bmp), S8(bytes), AC_Artifact{{(u64)(uintptr_t)partial, 0, 0, 0}});

  summary.image.format = 0;  // sniffed: BMP
  Raster_PeekImageView(&view, &summary, S8(bytes));
  EXPECT_EQ(view.rows_ready, 5u);
  EXPECT_EQ(view.stage, (u32)RasterStage_Bands);
  summary.source = 0;
  Raster_PeekImageView(&view, &summary, S8(bytes));
  EXPECT_EQ(view.rows_ready, 0u) << "no source: a zero view even with a creation running";

  // Another kind has nothing in flight: the summary's valid image gives a finished view.
  summary.source = 1;
  u8 pixels[4 * 2 * 3] = {};
  // The format says QOI while the bytes begin like a BMP. The stated format chooses the kind, so
  // the BMP creation above is not found and the image itself (2 x 3 pixels, 24 bytes) supplies the
  // view.
  summary.image = RasterImage{pixels, sizeof(pixels), 2, 3, 4, RasterFormat_Qoi, 0, 0, 1, 0, 0, 0, 0};
  Raster_PeekImageView(&view, &summary, S8(bytes));
  EXPECT_EQ(view.finished, 1u);
  EXPECT_EQ(view.valid, 1u);
  EXPECT_EQ(view.rows_ready, 3u);
  // A finished image counts as a single band, so rows ready and band height both equal its height
  // of 3.
  EXPECT_EQ(view.band_height, 3u);
  EXPECT_EQ(view.stage, (u32)RasterStage_Complete);
  EXPECT_EQ(view.pixels, pixels);
  // The pixels are still valid, yet an identifier without a maker must give no valid view.
  summary.image.format = 50;
  Raster_PeekImageView(&view, &summary, S8(bytes));
  EXPECT_EQ(view.valid, 0u) << "no wrapper for the identifier";
  ArenaRelease(arena);
}

}  // namespace raster_artifact_test
