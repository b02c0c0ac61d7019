// The lane barrier under stress: many rounds back to back, some with one lane late enough that
// the others go to sleep on the barrier word; every lane sees every write made before the
// barrier by every other lane, and no lane runs ahead into the next round.
#include <gtest/gtest.h>

#include <atomic>

#include "lane_test_support.h"
#include "tw_base/async.h"

namespace lane_barrier_test {

#define ROUNDS 4000
#define MAX_LANES 16

struct BarrierJob {
  u64 slots[2][MAX_LANES];  // plain memory: only the barrier orders it
  std::atomic<u64> in_round;  // lanes that have entered the current round
  u64 mismatches[MAX_LANES];
  u64 overtakes[MAX_LANES];
};

static void BarrierJob_Run(void *arg) {
  BarrierJob *job = (BarrierJob *)arg;
  u64 idx = LaneIdx();
  u64 count = LaneCount();
  for (u64 round = 1; round <= ROUNDS; round += 1) {
    job->in_round.fetch_add(1, std::memory_order_relaxed);
    // Every 97th round the last lane is late, so the others spin out and sleep on the word.
    if (round % 97 == 0 && idx == count - 1) lane_test::SleepMs(1);
    job->slots[round & 1][idx] = round;
    LaneSync();
    for (u64 other = 0; other < count; other += 1) {
      if (job->slots[round & 1][other] != round) job->mismatches[idx] += 1;
    }
    // Nobody may enter the next round before every lane has left this one's first barrier.
    if (job->in_round.load(std::memory_order_relaxed) < round * count) job->overtakes[idx] += 1;
    LaneSync();
  }
}

TEST(LaneBarrierStress, EveryRoundSeesEveryLanesWritesWithSpinsAndSleeps) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  ASSERT_GE(lanes, 1u);
  ASSERT_LE(lanes, (u64)MAX_LANES);
  for (u64 repeat = 0; repeat < 3; repeat += 1) {
    BarrierJob *job = new BarrierJob();
    Async_WideInvoke(BarrierJob_Run, job);
    for (u64 i = 0; i < lanes; i += 1) {
      EXPECT_EQ(job->mismatches[i], 0u) << "lane " << i;
      EXPECT_EQ(job->overtakes[i], 0u) << "lane " << i;
      EXPECT_EQ(job->slots[ROUNDS & 1][i], (u64)ROUNDS);
    }
    delete job;
  }
  Async_Shutdown();
}

// Sleepers mark the word; the mark must belong to one generation only. Rounds alternate
// between every lane arriving at once (no sleeper, no wake call), one late lane (the others
// sleep and are woken) and a late lane in one of two back-to-back barriers, so that a mark left
// behind by one generation would strand a sleeper of the next.
#define MARK_ROUNDS 600

struct MarkJob {
  u64 slots[2][MAX_LANES];
  u64 mismatches[MAX_LANES];
};

static void MarkJob_Run(void *arg) {
  MarkJob *job = (MarkJob *)arg;
  u64 idx = LaneIdx();
  u64 count = LaneCount();
  for (u64 round = 1; round <= MARK_ROUNDS; round += 1) {
    u64 late = round % count;
    if (round % 3 == 1 && idx == late) lane_test::SleepMs(1);
    job->slots[round & 1][idx] = round;
    LaneSync();
    if (round % 3 == 2 && idx == late) lane_test::SleepMs(1);
    LaneSync();
    for (u64 other = 0; other < count; other += 1) {
      if (job->slots[round & 1][other] != round) job->mismatches[idx] += 1;
    }
    LaneSync();
  }
}

TEST(LaneBarrierStress, SleeperMarksBelongToOneGeneration) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  ASSERT_LE(lanes, (u64)MAX_LANES);
  MarkJob *job = new MarkJob();
  Async_WideInvoke(MarkJob_Run, job);
  for (u64 i = 0; i < lanes; i += 1) {
    EXPECT_EQ(job->mismatches[i], 0u) << "lane " << i;
    EXPECT_EQ(job->slots[MARK_ROUNDS & 1][i], (u64)MARK_ROUNDS);
  }
  delete job;
  Async_Shutdown();
}

// Hand-offs under stress: lane 0 writes a round's record and hands off its address, then goes
// on without waiting; the other lanes must see the record lane 0 wrote and every value in
// order. Rounds mix hand-offs with barriers (lane 0 ahead of lanes that sleep, lanes ahead of a
// late lane 0) and runs of hand-offs longer than the slot ring without any barrier, in which
// lane 0 must wait for the slowest lane before it reuses a slot.
#define HAND_OFF_ROUNDS 1500
#define HAND_OFF_RUN (ASYNC_HAND_OFF_SLOTS * 3 + 5)

struct HandOffRecord {
  u64 round;  // plain memory: only the hand-off orders it
  u64 payload[4];
};

struct HandOffJob {
  HandOffRecord records[HAND_OFF_ROUNDS + 1];
  u64 wrong_values[MAX_LANES];
  u64 wrong_records[MAX_LANES];
  u64 wrong_run[MAX_LANES];
  u64 rounds_seen[MAX_LANES];
};

static void HandOffJob_Run(void *arg) {
  HandOffJob *job = (HandOffJob *)arg;
  u64 idx = LaneIdx();
  u64 count = LaneCount();
  for (u64 round = 1; round <= HAND_OFF_ROUNDS; round += 1) {
    HandOffRecord *mine = 0;
    if (idx == 0) {
      mine = &job->records[round];
      mine->round = round;
      for (u64 i = 0; i < 4; i += 1) mine->payload[i] = round * 7 + i;
      if (round % 89 == 0) lane_test::SleepMs(1);  // the others sleep waiting for the hand-off
    } else if (round % 61 == (idx % 61)) {
      lane_test::SleepMs(1);  // lane 0 runs ahead of this lane
    }
    HandOffRecord *record = (HandOffRecord *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)mine);
    if (record != &job->records[round]) {
      job->wrong_records[idx] += 1;
    } else {
      if (record->round != round) job->wrong_values[idx] += 1;
      for (u64 i = 0; i < 4; i += 1) {
        if (record->payload[i] != round * 7 + i) job->wrong_values[idx] += 1;
      }
    }
    job->rounds_seen[idx] += 1;
    if (round % 3 == 0) LaneSync();
    if (round % 250 == 0) {
      // A run longer than the ring: values only, with a late lane now and then.
      for (u64 n = 0; n < HAND_OFF_RUN; n += 1) {
        if (n == ASYNC_HAND_OFF_SLOTS && idx == count - 1) lane_test::SleepMs(1);
        u64 value = LaneHandOffU64(idx == 0 ? round * 1000 + n : 0);
        if (value != round * 1000 + n) job->wrong_run[idx] += 1;
      }
    }
  }
  LaneSync();
}

TEST(LaneHandOffStress, EveryLaneTakesLaneZerosValuesInOrderAndSeesItsWrites) {
  for (u64 lanes_wanted : {2u, 4u}) {
    lane_test::StartLanes(lanes_wanted);
    u64 lanes = Async_LaneCount();
    ASSERT_LE(lanes, (u64)MAX_LANES);
    HandOffJob *job = new HandOffJob();
    Async_WideInvoke(HandOffJob_Run, job);
    for (u64 i = 0; i < lanes; i += 1) {
      EXPECT_EQ(job->wrong_records[i], 0u) << "lane " << i << " of " << lanes;
      EXPECT_EQ(job->wrong_values[i], 0u) << "lane " << i << " of " << lanes;
      EXPECT_EQ(job->wrong_run[i], 0u) << "lane " << i << " of " << lanes;
      EXPECT_EQ(job->rounds_seen[i], (u64)HAND_OFF_ROUNDS) << "lane " << i;
    }
    delete job;
    // The cycles themselves start with hand-offs: many short tick cycles back to back, then a
    // restart of the lanes, which begins the counts again.
    for (u64 i = 0; i < 200; i += 1) Async_Wake(i & 1);
    Async_Shutdown();
  }
}

// Records used in turn behind hand-offs, as the artifact tick keeps its batches: lane 0 fills
// one of two records each round and hands off its address without any meeting; the other lanes
// read it, some lagging behind lane 0 by a whole round. Before lane 0 fills a record again it
// waits (LaneHandOffAwait) until every lane has taken the hand-offs it made by the start of the
// round after the record's, the last of which a lane takes only after reading the record, so no
// lane reads a record lane 0 is rewriting (TSan sees the plain reads and writes). Lane 0 also sleeps now and then so that all others sleep on the
// hand-off and are woken one by lane 0 and the rest by the first one up. The lanes restart
// between runs with the kept counts, which must stay valid for the new lanes.
#define TURN_ROUNDS 1200
#define TURN_PAYLOAD 16

struct TurnRecord {
  u64 round;  // plain memory: only the hand-offs and the wait before reuse order it
  u64 payload[TURN_PAYLOAD];
};

struct TurnJob {
  TurnRecord records[2];
  u32 free_after[2];
  u64 wrong[MAX_LANES];
  u64 rounds_seen[MAX_LANES];
};

static void TurnJob_Run(void *arg) {
  TurnJob *job = (TurnJob *)arg;
  u64 idx = LaneIdx();
  for (u64 round = 1; round <= TURN_ROUNDS; round += 1) {
    TurnRecord *mine = 0;
    if (idx == 0) {
      job->free_after[(round - 1) & 1] = LaneHandOffMade();
      LaneHandOffAwait(job->free_after[round & 1]);
      mine = &job->records[round & 1];
      mine->round = round;
      for (u64 i = 0; i < TURN_PAYLOAD; i += 1) mine->payload[i] = round * 31 + i;
      if (round % 97 == 0) lane_test::SleepMs(1);  // the others sleep on the hand-off
    }
    TurnRecord *record = (TurnRecord *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)mine);
    // A lane that lags reads its record while lane 0 is already a round further on.
    if (idx != 0 && round % 53 == idx % 53) lane_test::SleepMs(1);
    if (record != &job->records[round & 1] || record->round != round) job->wrong[idx] += 1;
    for (u64 i = 0; i < TURN_PAYLOAD; i += 1) {
      if (record->payload[i] != round * 31 + i) job->wrong[idx] += 1;
    }
    // Hand-offs after the record's, one at least (as the next cycle's start follows a tick): a
    // lane that has taken the first of them has left the record. Their number varies so that the
    // counts move on unevenly.
    for (u64 n = 0; n <= round % 3; n += 1) LaneHandOffU64(n);
    job->rounds_seen[idx] += 1;
  }
  LaneSync();
}

TEST(LaneHandOffStress, RecordsUsedInTurnAreRewrittenOnlyAfterEveryLaneLeftThem) {
  TurnJob *job = new TurnJob();
  for (u64 lanes_wanted : {2u, 8u, 3u}) {
    lane_test::StartLanes(lanes_wanted);
    u64 lanes = Async_LaneCount();
    ASSERT_LE(lanes, (u64)MAX_LANES);
    for (u64 i = 0; i < MAX_LANES; i += 1) job->wrong[i] = job->rounds_seen[i] = 0;
    Async_WideInvoke(TurnJob_Run, job);
    for (u64 i = 0; i < lanes; i += 1) {
      EXPECT_EQ(job->wrong[i], 0u) << "lane " << i << " of " << lanes;
      EXPECT_EQ(job->rounds_seen[i], (u64)TURN_ROUNDS) << "lane " << i << " of " << lanes;
    }
    Async_Shutdown();
  }
  delete job;
}

// Claimed pieces under stress, as the content tick uses them: each round lane 0 zeroes one of
// two rounds in turn and hands it off; the lanes take pieces as they arrive (some a whole round
// late, some sleeping while others wait for their piece), write the piece's cells, and every
// lane that waits for all pieces must then see every cell of the round. Each piece is taken
// exactly once; lane 0 often does most of them.
#define CLAIM_ROUNDS 800
#define CLAIM_PIECES 24
#define CLAIM_CELLS 96

struct ClaimRound {
  LaneClaims claims;
};

struct ClaimJob {
  ClaimRound rounds[2];
  u32 free_after[2];
  u64 cells[CLAIM_CELLS];  // plain memory: only the claims order it
  std::atomic<u32> taken[CLAIM_ROUNDS + 1][CLAIM_PIECES];
  u64 missing[MAX_LANES];
};

static void ClaimJob_Run(void *arg) {
  ClaimJob *job = (ClaimJob *)arg;
  u64 idx = LaneIdx();
  for (u64 round = 1; round <= CLAIM_ROUNDS; round += 1) {
    ClaimRound *mine = 0;
    if (idx == 0) {
      LaneHandOffAwait(job->free_after[round & 1]);
      mine = &job->rounds[round & 1];
      MemoryZeroStruct(mine);
    }
    ClaimRound *shared = (ClaimRound *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)mine);
    if (idx == 0) job->free_after[(round - 1) & 1] = LaneHandOffMade();
    if (idx != 0 && round % 41 == idx % 41) lane_test::SleepMs(1);  // this lane comes late
    for (u32 piece = 0; LaneClaimNext(&shared->claims, CLAIM_PIECES, &piece);) {
      job->taken[round][piece].fetch_add(1, std::memory_order_relaxed);
      // A piece's lane sleeps now and then, so that the others wait for it asleep.
      if (round % 67 == 0 && piece == CLAIM_PIECES - 1) lane_test::SleepMs(1);
      Rng1U64 cells = LaneRangeOf(CLAIM_CELLS, piece, CLAIM_PIECES);
      for (u64 i = cells.min; i < cells.max; i += 1) job->cells[i] = round;
      LaneClaimDone(&shared->claims, CLAIM_PIECES);
    }
    LaneClaimsAwait(&shared->claims, CLAIM_PIECES);
    // Only lane 0 reads the cells: a late lane's look could meet lane 0 writing the next round.
    if (idx == 0) {
      for (u64 i = 0; i < CLAIM_CELLS; i += 1) {
        if (job->cells[i] != round) job->missing[idx] += 1;
      }
    }
  }
  LaneSync();
}

TEST(LaneClaimsStress, EveryPieceRunsOnceAndLaneZeroSeesThemAllWithoutWaitingForLateLanes) {
  for (u64 lanes_wanted : {2u, 8u}) {
    lane_test::StartLanes(lanes_wanted);
    u64 lanes = Async_LaneCount();
    ASSERT_LE(lanes, (u64)MAX_LANES);
    ClaimJob *job = new ClaimJob();
    job->free_after[0] = job->free_after[1] = LaneHandOffMade();
    Async_WideInvoke(ClaimJob_Run, job);
    EXPECT_EQ(job->missing[0], 0u) << lanes << " lanes";
    u64 wrong = 0;
    for (u64 round = 1; round <= CLAIM_ROUNDS; round += 1) {
      for (u64 piece = 0; piece < CLAIM_PIECES; piece += 1) wrong += job->taken[round][piece].load() != 1;
    }
    EXPECT_EQ(wrong, 0u) << lanes << " lanes";
    delete job;
    Async_Shutdown();
  }
}

}  // namespace lane_barrier_test
