// The lane count rule, the row split, and the lanes' start and stop on one thread; here so that the
// ThreadSanitizer build runs them too.
#include <gtest/gtest.h>

#include "lane_test_support.h"
#include "tw_base/async.h"

namespace async_test {

// With no option the expected count is one less than the processors, held between 1 and 2. A
// number is capped at the processor count and raised to at least 1, with C prefixes read, so "010"
// means 8. Text that is no plain number, such as "abc" on 8 processors, gives all but one: 7.
TEST(AsyncLanes, LaneCountFromOptionAndProcessors) {
  struct Case {
    const char *option;  // null: no option
    u64 processors;
    u64 lanes;
  } cases[] = {
      {nullptr, 0, 1},  {nullptr, 1, 1},   {nullptr, 2, 1},  {nullptr, 4, 2},  {nullptr, 64, 2},
      {"0", 8, 1},      {"6", 8, 6},       {"6", 2, 2},      {"0x10", 32, 16}, {"0x10", 8, 8},
      {"0b11", 32, 3},  {"010", 32, 8},    {"1,2", 32, 31},  {"abc", 8, 7},    {"", 8, 2},
      {"1000000", 4, 4}, {"18446744073709551615", 12, 12},
  };
  for (const Case &c : cases) {
    TempArena scratch = ScratchBegin(0, 0);
    CmdLine cmd_line = lane_test::CmdLineWithLaneCount(scratch.arena, c.option);
    EXPECT_EQ(Async_LaneCountFromCmdLine(&cmd_line, c.processors), c.lanes)
        << (c.option ? c.option : "(none)") << " on " << c.processors << " processors";
    ScratchEnd(scratch);
  }
  // A null command line counts as no option: 3 processors give 2 lanes.
  EXPECT_EQ(Async_LaneCountFromCmdLine(nullptr, 3), 2u);
}

TEST(AsyncLanes, RowSplitGivesContiguousSharesEarlyLanesLonger) {
  struct Case {
    u64 n;
    u64 lanes;
  } cases[] = {{0, 1}, {0, 3}, {1, 4}, {2, 4}, {7, 1}, {10, 3}, {16, 4}, {17, 4}, {1023, 7}, {16384, 3}};
  for (const Case &c : cases) {
    u64 next = 0;
    for (u64 i = 0; i < c.lanes; i += 1) {
      Rng1U64 share = LaneRangeOf(c.n, i, c.lanes);
      // The first r lanes take one extra row, and Min(i, r) counts the extras handed out before
      // lane i. For 10 rows on 3 lanes q is 3 and r is 1, so the shares start at 0, 4 and 7.
      u64 q = c.n / c.lanes, r = c.n % c.lanes;
      EXPECT_EQ(share.min, i * q + Min(i, r)) << c.n << "/" << c.lanes << " lane " << i;
      EXPECT_EQ(share.max - share.min, q + (i < r ? 1 : 0)) << c.n << "/" << c.lanes << " lane " << i;
      // Each share must start where the last one ended, so no row is skipped or taken twice, even
      // when lanes outnumber rows and some shares are empty.
      EXPECT_EQ(share.min, next);
      next = share.max;
    }
    EXPECT_EQ(next, c.n);
  }
  Rng1U64 ten_by_three[3] = {LaneRangeOf(10, 0, 3), LaneRangeOf(10, 1, 3), LaneRangeOf(10, 2, 3)};
  EXPECT_EQ(ten_by_three[0].min, 0u);
  EXPECT_EQ(ten_by_three[0].max, 4u);
  EXPECT_EQ(ten_by_three[1].max, 7u);
  EXPECT_EQ(ten_by_three[2].max, 10u);
  // A thread outside any lane group takes everything.
  Rng1U64 all = LaneRange(99);
  EXPECT_EQ(all.min, 0u);
  EXPECT_EQ(all.max, 99u);
}

static void RecordCallingThread(void *arg) { *(u32 *)arg = OS_ThreadId(); }

TEST(AsyncLanes, StoppedOrSingleLaneRunsWideTaskOnCaller) {
  u32 ran_on = 0;
  Async_Shutdown();  // nothing running: nothing happens
  EXPECT_EQ(Async_LaneCount(), 0u);
  Async_WideInvoke(RecordCallingThread, &ran_on);
  EXPECT_EQ(ran_on, OS_ThreadId());
  Async_WideInvoke(nullptr, nullptr);

  lane_test::StartLanes(1);
  EXPECT_EQ(Async_LaneCount(), 1u);
  // Cleared so that the id left by the earlier call cannot satisfy the next check.
  ran_on = 0;
  Async_WideInvoke(RecordCallingThread, &ran_on);
  EXPECT_EQ(ran_on, OS_ThreadId());
  lane_test::StartLanes(3);  // already running: unchanged
  EXPECT_EQ(Async_LaneCount(), 1u);
  Async_Shutdown();
  EXPECT_EQ(Async_LaneCount(), 0u);
  Async_Shutdown();
}

TEST(AsyncLanes, NarrowedContextIsAGroupOfOneAndRestores) {
  ThreadCtx *ctx = ThreadCtx_Get();
  LaneCtx before = ctx->lane_ctx;
  // Poses as lane 2 of 3 with no real barrier or broadcast slot, so nothing may sync until the
  // context is narrowed.
  ctx->lane_ctx = LaneCtx{2, 3, OS_Handle{{0}}, nullptr};
  u64 slot = 0;
  LaneCtx saved = LaneCtxBeginSingle(&slot);
  EXPECT_EQ(LaneIdx(), 0u);
  EXPECT_EQ(LaneCount(), 1u);
  EXPECT_EQ(ctx->lane_ctx.broadcast_slot, &slot);
  EXPECT_EQ(LaneBroadcastU64(42), 42u);
  EXPECT_TRUE(LaneAnyTrue(1));
  EXPECT_FALSE(LaneAnyTrue(0));
  // Returns only because the group is one; no other lane exists to arrive.
  LaneSync();
  LaneCtxRestore(saved);
  EXPECT_EQ(LaneIdx(), 2u);
  EXPECT_EQ(LaneCount(), 3u);
  // Later tests on this thread need its own context back.
  ctx->lane_ctx = before;
}

}  // namespace async_test
