// The async lanes running: wide tasks on every lane with barriers, the broadcast word, the row
// split and a failure on one lane reaching all; the caller back only after the last lane; ticks
// on wake; stop and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "lane_test_support.h"
#include "tw_base/async.h"

namespace async_lanes_test {

#define ROWS 1001

struct WideJob {
  u64 lane_count_seen[16];
  std::atomic<u64> arrived;
  u64 sums[16];
  u64 broadcast_seen[16];
  u32 rows[ROWS];  // each row written by exactly one lane
  u64 failing_lane;  // lanes at or past 16 never fail
  b32 failure_seen[16];
  u32 thread_ids[16];
};

static void WideJob_Run(void *arg) {
  WideJob *job = (WideJob *)arg;
  u64 idx = LaneIdx();
  u64 count = LaneCount();
  job->lane_count_seen[idx] = count;
  job->thread_ids[idx] = OS_ThreadId();
  job->arrived.fetch_add(1, std::memory_order_relaxed);
  LaneSync();
  // After the barrier every lane sees every arrival.
  job->sums[idx] = job->arrived.load(std::memory_order_relaxed);

  // Lane 0 alone does a serial step and hands its result over.
  u64 value = 0;
  if (idx == 0) value = 0xC0FFEE00 + count;
  job->broadcast_seen[idx] = LaneBroadcastU64(value);

  Rng1U64 rows = LaneRange(ROWS);
  for (u64 row = rows.min; row < rows.max; row += 1) job->rows[row] += (u32)(idx + 1);
  LaneSync();

  // A failure on one lane: it still reaches every barrier, and every lane learns of it.
  b32 failed = idx == job->failing_lane;
  job->failure_seen[idx] = LaneAnyTrue(failed);
}

TEST(AsyncLanesRunning, WideTaskOnEveryLaneWithBarriersBroadcastAndRowSplit) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  ASSERT_GE(lanes, 1u);
  ASSERT_LE(lanes, 4u);
  for (u64 round = 0; round < 6; round += 1) {
    WideJob *job = new WideJob();
    job->failing_lane = round % 2 == 0 ? round % lanes : 99;
    Async_WideInvoke(WideJob_Run, job);
    for (u64 i = 0; i < lanes; i += 1) {
      EXPECT_EQ(job->lane_count_seen[i], lanes);
      EXPECT_EQ(job->sums[i], lanes);
      EXPECT_EQ(job->broadcast_seen[i], 0xC0FFEE00 + lanes);
      EXPECT_EQ(job->failure_seen[i], job->failing_lane != 99) << "lane " << i;
      if (lanes > 1) {
        EXPECT_NE(job->thread_ids[i], OS_ThreadId());
      }
    }
    for (u64 row = 0; row < ROWS; row += 1) {
      u64 expected_lane = 0;
      while (!(row < LaneRangeOf(ROWS, expected_lane, lanes).max)) expected_lane += 1;
      ASSERT_EQ(job->rows[row], expected_lane + 1) << "row " << row;
    }
    delete job;
  }
  Async_Shutdown();
  EXPECT_EQ(Async_LaneCount(), 0u);
}

// Broadcasts back to back, with nothing but their own barrier between them: lane 0 writes the
// next value while slower lanes may still be reading the one before, so every lane must still
// get each of lane 0's values in order. A lane now and then is late to a broadcast, so that the
// others sleep and lane 0 races ahead on waking.
#define BROADCAST_ROUNDS 3000

struct BroadcastJob {
  u64 mismatches[16];
};

static void BroadcastJob_Run(void *arg) {
  BroadcastJob *job = (BroadcastJob *)arg;
  u64 idx = LaneIdx();
  u64 count = LaneCount();
  for (u64 round = 1; round <= BROADCAST_ROUNDS; round += 1) {
    if (round % 211 == 0 && idx == round % count) lane_test::SleepMs(1);
    u64 value = idx == 0 ? round * 0x9E3779B97F4A7C15ull : idx;
    if (LaneBroadcastU64(value) != round * 0x9E3779B97F4A7C15ull) job->mismatches[idx] += 1;
  }
}

TEST(AsyncLanesRunning, BackToBackBroadcastsGiveEveryLaneEachOfLaneZerosValues) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  ASSERT_LE(lanes, 16u);
  BroadcastJob *job = new BroadcastJob();
  Async_WideInvoke(BroadcastJob_Run, job);
  for (u64 i = 0; i < lanes; i += 1) EXPECT_EQ(job->mismatches[i], 0u) << "lane " << i;
  delete job;
  Async_Shutdown();
}

static std::atomic<u64> ticks_run;
static void CountingTick(void) { ticks_run.fetch_add(1); }

TEST(AsyncLanesRunning, WakeRunsTickOnEveryLaneAndLanesRestart) {
  for (u64 start = 0; start < 2; start += 1) {
    ticks_run = 0;
    Async_TickFn *previous = Async_RegisterTick(AsyncTickSlot_FileStreams, CountingTick);
    lane_test::StartLanes(2);
    u64 lanes = Async_LaneCount();
    Async_Wake(0);
    EXPECT_TRUE(lane_test::WaitFor([&] { return ticks_run.load() >= lanes; }));
    Async_Wake(1);
    EXPECT_TRUE(lane_test::WaitFor([&] { return ticks_run.load() >= 2 * lanes; }));
    EXPECT_EQ(ticks_run.load() % lanes, 0u);
    Async_Shutdown();
    // The shutdown's closing cycle is a tick on every lane too.
    EXPECT_EQ(ticks_run.load() % lanes, 0u);
    Async_RegisterTick(AsyncTickSlot_FileStreams, previous);
  }
}

// Tick cycles end without a barrier of their own: lane 0 may start the next cycle while another
// lane is still in the tick. With ticks that meet no barrier at all, wide tasks and ticks
// alternating fast must still run every task on every lane exactly once, and every tick cycle
// on every lane.
static std::atomic<u64> lane_ticks[16];
static void PerLaneTick(void) { lane_ticks[LaneIdx() % 16].fetch_add(1); }
static void PerLaneTask(void *arg) { ((std::atomic<u64> *)arg)[LaneIdx() % 16].fetch_add(1); }

TEST(AsyncLanesRunning, TickCyclesWithoutBarriersAlternateWithWideTasks) {
  Async_TickFn *saved[AsyncTickSlot_Count];
  for (u64 slot = 0; slot < AsyncTickSlot_Count; slot += 1) saved[slot] = Async_RegisterTick((AsyncTickSlot)slot, 0);
  Async_RegisterTick(AsyncTickSlot_FileStreams, PerLaneTick);
  for (auto &count : lane_ticks) count = 0;
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  ASSERT_LE(lanes, 16u);
  std::atomic<u64> task_runs[16] = {};
  for (u64 round = 1; round <= 300; round += 1) {
    Async_Wake(0);
    Async_WideInvoke(PerLaneTask, task_runs);
    for (u64 i = 0; i < lanes; i += 1) ASSERT_EQ(task_runs[i].load(), round) << "lane " << i;
  }
  Async_Shutdown();
  // The shutdown's closing cycle is a tick too; every lane ran every tick cycle.
  EXPECT_GE(lane_ticks[0].load(), 1u);
  for (u64 i = 1; i < lanes; i += 1) EXPECT_EQ(lane_ticks[i].load(), lane_ticks[0].load()) << "lane " << i;
  for (u64 slot = 0; slot < AsyncTickSlot_Count; slot += 1) Async_RegisterTick((AsyncTickSlot)slot, saved[slot]);
}

struct LastOutJob {
  u64 slow_lane;
  u64 written[16];
};

static void LastOutTask(void *arg) {
  LastOutJob *job = (LastOutJob *)arg;
  u64 idx = LaneIdx();
  if (idx == job->slow_lane) lane_test::SleepMs(2);
  if (idx < 16) job->written[idx] = job->slow_lane + 1;
}

// Whichever lane finishes last (each in turn, held up on purpose), the caller returns only
// after it and sees every lane's writes.
TEST(AsyncLanesRunning, WideTaskReturnsAfterTheLastLaneWhicheverItIs) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  ASSERT_LE(lanes, 16u);
  for (u64 round = 0; round < 4 * lanes; round += 1) {
    LastOutJob job = {};
    job.slow_lane = round % lanes;
    Async_WideInvoke(LastOutTask, &job);
    for (u64 i = 0; i < lanes; i += 1) ASSERT_EQ(job.written[i], job.slow_lane + 1) << "round " << round << " lane " << i;
  }
  Async_Shutdown();
}

static void SlowTask(void *arg) {
  lane_test::SleepMs(20);
  ((std::atomic<u64> *)arg)->fetch_add(1);
}

TEST(AsyncLanesRunning, ShutdownAfterAWideTaskStillEnds) {
  lane_test::StartLanes(2);
  std::atomic<u64> runs{0};
  Async_WideInvoke(SlowTask, &runs);
  EXPECT_EQ(runs.load(), Async_LaneCount() > 1 ? Async_LaneCount() : 1u);
  Async_Shutdown();
  EXPECT_EQ(Async_LaneCount(), 0u);
}

}  // namespace async_lanes_test
