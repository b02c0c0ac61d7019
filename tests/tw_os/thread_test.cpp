// Entity pool, locks, condition variables, the lane barrier, thread launch, join deadlines
// and thread names.
#include <gtest/gtest.h>

#include <atomic>

#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/base/os_thread_linux.h"

// Exercises threads and their locks, condition variables and barriers through OS_Handle calls, and
// looks at the Linux entity pool beneath them. A handle's first word is the address of its entity,
// so EntityOf lets a test see whether a record is still in use or has been handed out again.
// Helpers work on a shared job or on static variables, and job results are read after the joins.
// The lane barrier's word is global, so its tests compare it with an earlier value or expect a
// count of zero.
static OS_LNX_Entity *EntityOf(OS_Handle handle) { return (OS_LNX_Entity *)(uintptr_t)handle.u64s[0]; }

// Polls until the predicate holds or five seconds pass.
template <typename Pred>
static b32 WaitFor(Pred pred) {
  // One deadline covers the whole poll, so a condition that never holds gives 0 and a failed
  // expectation instead of a hang.
  u64 deadline = OS_NowMicroseconds() + 5000000;
  while (!pred()) {
    if (OS_NowMicroseconds() > deadline) return 0;
    usleep(200);
  }
  return 1;
}

// Microseconds are rounded up to milliseconds so that a wait cannot end early: 1 and 1000
// remaining give 1, 1001 gives 2. U64Max, no deadline, maps to U32Max; the largest finite deadline
// is clamped to one less, so it is not taken for an endless wait.
TEST(Thread, TimeoutFromDeadline) {
  struct Case {
    u64 now, deadline;
    u32 ms;
  } cases[] = {
      {100, 50, 0},  {100, 100, 0},     {100, 101, 1},          {100, 1100, 1},
      {100, 1101, 2}, {0, 2000000, 2000}, {0, U64Max, U32Max}, {0, U64Max - 1, U32Max - 1},
  };
  for (Case c : cases) EXPECT_EQ(OS_LNX_TimeoutMsBetween(c.now, c.deadline), c.ms) << c.now << " " << c.deadline;
  EXPECT_EQ(OS_LNX_TimeoutMsFromDeadline(0), 0u);
  EXPECT_EQ(OS_LNX_TimeoutMsFromDeadline(U64Max), U32Max);
}

TEST(Thread, ReleasedEntityComesBackZeroedWithNewKind) {
  OS_LNX_Entity *first = OS_LNX_EntityAlloc(OS_LNX_EntityKind_Mutex);
  // Fills the payload with a non-zero pattern, so the zeros checked later must come from clearing
  // and not from memory that was never used.
  memset((u8 *)first + offsetof(OS_LNX_Entity, mutex), 0xAB, sizeof(OS_LNX_Entity) - offsetof(OS_LNX_Entity, mutex));
  OS_LNX_EntityRelease(first);
  EXPECT_EQ(first->kind, (u32)OS_LNX_EntityKind_Null);
  OS_LNX_Entity *again = OS_LNX_EntityAlloc(OS_LNX_EntityKind_CondVar);
  // The record released last is handed out first. The payload check below means something only if
  // this is the same record.
  ASSERT_EQ(again, first);
  EXPECT_EQ(again->kind, (u32)OS_LNX_EntityKind_CondVar);
  EXPECT_EQ(again->next, nullptr);
  const u8 *payload = (const u8 *)again + offsetof(OS_LNX_Entity, mutex);
  for (u64 i = 0; i < sizeof(OS_LNX_Entity) - offsetof(OS_LNX_Entity, mutex); i += 1) ASSERT_EQ(payload[i], 0) << i;
  OS_LNX_EntityRelease(again);
}

TEST(ThreadDeathTest, HandleOfWrongKindAsserts) {
  OS_Handle cv = OS_CondVarAlloc();
  // The death happens in a child process, so the handle is still valid here and is released as
  // usual.
  EXPECT_DEATH(OS_MutexTake(cv), "wrong kind");
  OS_CondVarRelease(cv);
}

// The counter is deliberately a plain integer: only the lock keeps concurrent increments from
// being lost.
struct CounterJob {
  OS_Handle lock;
  b32 use_rw;
  u64 counter;
  u64 rounds;
};

static void CounterJob_Run(void *param) {
  CounterJob *job = (CounterJob *)param;
  for (u64 i = 0; i < job->rounds; i += 1) {
    if (job->use_rw) OS_RWMutexTakeExclusive(job->lock);
    else OS_MutexTake(job->lock);
    job->counter += 1;
    if (job->use_rw) OS_RWMutexDropExclusive(job->lock);
    else OS_MutexDrop(job->lock);
  }
}

TEST(Thread, MutexesExcludeEachOther) {
  for (b32 use_rw = 0; use_rw < 2; use_rw += 1) {
    CounterJob job = {use_rw ? OS_RWMutexAlloc() : OS_MutexAlloc(), use_rw, 0, 20000};
    OS_Handle threads[4];
    for (OS_Handle &t : threads) t = OS_ThreadLaunch(CounterJob_Run, &job);
    for (OS_Handle t : threads) EXPECT_TRUE(OS_ThreadJoin(t, U64Max));
    // Four threads of 20000 rounds must give exactly 80000; a smaller total means that two of them
    // overlapped between reading and writing.
    EXPECT_EQ(job.counter, 4 * job.rounds) << use_rw;
    if (use_rw) OS_RWMutexRelease(job.lock);
    else OS_MutexRelease(job.lock);
  }
}

TEST(Thread, MutexTryTakeAndSharedHolders) {
  OS_Handle mutex = OS_MutexAlloc();
  EXPECT_TRUE(OS_MutexTryTake(mutex));
  // The mutex is not recursive: a second try fails even on the thread that holds it, and returns
  // without blocking.
  EXPECT_FALSE(OS_MutexTryTake(mutex));
  OS_MutexDrop(mutex);
  OS_MutexRelease(mutex);

  // Two readers hold the lock at once: the second takes it while the first still has it.
  static OS_Handle rw;
  // Static because a lambda without captures can reach them; set anew below since statics keep
  // their values if the test is repeated.
  static std::atomic<u32> second_in;
  rw = OS_RWMutexAlloc();
  second_in = 0;
  OS_RWMutexTakeShared(rw);
  OS_Handle reader = OS_ThreadLaunch(
      [](void *) {
        OS_RWMutexTakeShared(rw);
        second_in = 1;
        OS_RWMutexDropShared(rw);
      },
      0);
  // The main thread keeps its shared hold during this poll. If readers excluded each other, the
  // poll would time out, and the drop after it would still let the reader finish and be joined.
  EXPECT_TRUE(WaitFor([] { return second_in.load() == 1; }));
  OS_RWMutexDropShared(rw);
  EXPECT_TRUE(OS_ThreadJoin(reader, U64Max));
  OS_RWMutexRelease(rw);
}

// Two threads hand a turn back and forth through one condition variable; a lost wake-up
// stalls the exchange until the deadline.
struct PingPong {
  OS_Handle cond_var;
  OS_Handle lock;
  b32 use_rw;
  u64 turn;  // even: the main thread's turn, odd: the helper's
  u64 rounds;
  // Set under the lock by the side that times out. It stops both sides from waiting, so a failure
  // costs one timeout and not one per round.
  b32 stalled;
};

static void PingPong_Take(PingPong *p) {
  if (p->use_rw) OS_RWMutexTakeExclusive(p->lock);
  else OS_MutexTake(p->lock);
}

static void PingPong_Drop(PingPong *p) {
  if (p->use_rw) OS_RWMutexDropExclusive(p->lock);
  else OS_MutexDrop(p->lock);
}

static void PingPong_Play(PingPong *p, u64 parity) {
  for (u64 i = 0; i < p->rounds; i += 1) {
    PingPong_Take(p);
    u64 deadline = OS_NowMicroseconds() + 5000000;
    // The turn is checked again after each wake-up, since a wake-up alone does not prove that it
    // has changed.
    while (p->turn % 2 != parity && !p->stalled) {
      b32 woken = p->use_rw ? OS_CondVarWaitRW(p->cond_var, p->lock, deadline) : OS_CondVarWait(p->cond_var, p->lock, deadline);
      // A wait that returns 0 before the deadline is not counted as a stall; the loop simply waits
      // again.
      if (!woken && OS_NowMicroseconds() >= deadline) p->stalled = 1;
    }
    // The turn advances even after a stall, so both threads complete their rounds and the join
    // cannot hang.
    p->turn += 1;
    OS_CondVarBroadcast(p->cond_var);
    PingPong_Drop(p);
  }
}

TEST(Thread, CondVarWaitsWithMutexAndWithRWMutex) {
  for (b32 use_rw = 0; use_rw < 2; use_rw += 1) {
    // The main thread plays parity 0 and moves the turn from 0 to 1, then the helper moves it to
    // 2. After 2000 rounds each it stands at 4000.
    PingPong p = {OS_CondVarAlloc(), use_rw ? OS_RWMutexAlloc() : OS_MutexAlloc(), use_rw, 0, 2000, 0};
    OS_Handle helper = OS_ThreadLaunch([](void *param) { PingPong_Play((PingPong *)param, 1); }, &p);
    PingPong_Play(&p, 0);
    EXPECT_TRUE(OS_ThreadJoin(helper, U64Max));
    EXPECT_FALSE(p.stalled) << use_rw;
    EXPECT_EQ(p.turn, 2 * p.rounds);
    OS_CondVarRelease(p.cond_var);
    if (use_rw) OS_RWMutexRelease(p.lock);
    else OS_MutexRelease(p.lock);
  }
}

TEST(Thread, CondVarDeadlines) {
  OS_Handle cv = OS_CondVarAlloc();
  OS_Handle mutex = OS_MutexAlloc();
  OS_Handle rw = OS_RWMutexAlloc();
  OS_MutexTake(mutex);
  // A passed deadline does not sleep; a near one times out; the lock is held again after both.
  EXPECT_FALSE(OS_CondVarWait(cv, mutex, 0));
  u64 start = OS_NowMicroseconds();
  EXPECT_FALSE(OS_CondVarWait(cv, mutex, start + 20000));
  EXPECT_GE(OS_NowMicroseconds(), start + 20000);
  // The try fails because the timed-out wait has taken the mutex again before returning.
  EXPECT_FALSE(OS_MutexTryTake(mutex));
  OS_MutexDrop(mutex);
  OS_RWMutexTakeExclusive(rw);
  start = OS_NowMicroseconds();
  EXPECT_FALSE(OS_CondVarWaitRW(cv, rw, start + 20000));
  EXPECT_GE(OS_NowMicroseconds(), start + 20000);
  OS_RWMutexDropExclusive(rw);
  OS_RWMutexRelease(rw);
  OS_MutexRelease(mutex);
  OS_CondVarRelease(cv);
}

// The word holds the generation in its upper 32 bits and the number of lanes that have arrived in
// the lower 32. A single lane is also the last to arrive, so the call raises the generation by
// one, resets the count and does not wait.
TEST(Thread, LaneBarrierWithOneLaneAdvancesGeneration) {
  u64 before = os_lnx_lane_barrier_word.load();
  LaneBarrier(1);
  u64 after = os_lnx_lane_barrier_word.load();
  EXPECT_EQ(after >> 32, (before >> 32) + 1);
  EXPECT_EQ((u32)after, 0u);
}

struct LaneGroupJob {
  std::atomic<u64> arrivals;
  std::atomic<u64> mismatches;
  u64 lane_count;
  u64 rounds;
};

static void LaneGroupJob_Run(void *param) {
  LaneGroupJob *job = (LaneGroupJob *)param;
  for (u64 round = 0; round < job->rounds; round += 1) {
    // With four lanes the total after the first barrier is 4 in round 0 and 8 in round 1. The
    // second barrier holds back the next additions until all lanes have read the total; without it
    // a quick lane could make it 5.
    job->arrivals.fetch_add(1);
    LaneBarrier(job->lane_count);
    // Every lane has arrived for this round and none has started the next one.
    if (job->arrivals.load() != job->lane_count * (round + 1)) job->mismatches.fetch_add(1);
    LaneBarrier(job->lane_count);
  }
}

TEST(Thread, LaneBarrierHoldsLanesInStep) {
  LaneGroupJob job;
  job.arrivals = 0;
  job.mismatches = 0;
  job.lane_count = 4;
  job.rounds = 400;
  OS_Handle threads[4];
  for (OS_Handle &t : threads) t = OS_ThreadLaunch(LaneGroupJob_Run, &job);
  for (OS_Handle t : threads) EXPECT_TRUE(OS_ThreadJoin(t, U64Max));
  EXPECT_EQ(job.arrivals.load(), job.lane_count * job.rounds);
  EXPECT_EQ(job.mismatches.load(), 0u);
  // Each lane passes 800 barriers, and the last one to arrive must leave no arrivals counted.
  EXPECT_EQ((u32)os_lnx_lane_barrier_word.load(), 0u);
}

TEST(Thread, BarrierEntity) {
  EXPECT_TRUE(OS_HandleIsZero(OS_BarrierAlloc(0)));
  static OS_Handle barrier;
  static std::atomic<u32> passed;
  // Three places for two helpers and the main thread, so neither helper can pass until the main
  // thread waits too.
  barrier = OS_BarrierAlloc(3);
  passed = 0;
  OS_Handle threads[2];
  for (OS_Handle &t : threads) {
    t = OS_ThreadLaunch(
        [](void *) {
          OS_BarrierWait(barrier);
          passed.fetch_add(1);
        },
        0);
  }
  // Gives the helpers time to reach the barrier. A slow start only weakens the check below and
  // cannot make it fail.
  usleep(10000);
  EXPECT_EQ(passed.load(), 0u);
  OS_BarrierWait(barrier);
  // The helpers add to passed after leaving the barrier, so the total is final only once they are
  // joined. The joins also ensure that none is still inside when the barrier is released.
  for (OS_Handle t : threads) EXPECT_TRUE(OS_ThreadJoin(t, U64Max));
  EXPECT_EQ(passed.load(), 2u);
  OS_BarrierRelease(barrier);
}

TEST(Thread, LaunchedThreadHasItsOwnContext) {
  static ThreadCtx *seen;
  static Arena *scratch;
  seen = 0;
  OS_Handle thread = OS_ThreadLaunch(
      [](void *) {
        seen = ThreadCtx_Get();
        scratch = ScratchArena_Get(0, 0);
      },
      0);
  EXPECT_TRUE(OS_ThreadJoin(thread, U64Max));
  ASSERT_NE(seen, nullptr);
  // The pointers are only compared, not followed, since the thread that owned the context has
  // ended.
  EXPECT_NE(seen, ThreadCtx_Get());
  EXPECT_NE(scratch, nullptr);
  // A thread without a function ends at once; a zero handle counts as ended.
  EXPECT_TRUE(OS_ThreadJoin(OS_ThreadLaunch(0, 0), OS_NowMicroseconds() + 5000000));
  EXPECT_TRUE(OS_ThreadJoin(OS_HandleZero(), 0));
}

// Shared by the join tests below. Each sets it to 0 before launching and must set it to 1 again,
// or the waiting threads would never end.
static std::atomic<u32> release_gate;

static void WaitForGate(void *) {
  while (!release_gate.load()) usleep(500);
}

TEST(Thread, TimedOutJoinLeavesEntityWithRunningThread) {
  release_gate = 0;
  OS_Handle thread = OS_ThreadLaunch(WaitForGate, 0);
  // Taken before the join, because a failed join gives up the handle; afterwards the address
  // serves only to watch the record.
  OS_LNX_Entity *entity = EntityOf(thread);
  u64 start = OS_NowMicroseconds();
  EXPECT_FALSE(OS_ThreadJoin(thread, start + 20000));
  EXPECT_GE(OS_NowMicroseconds(), start + 20000);
  // The thread still owns its record: it is not on the free list for anyone else.
  EXPECT_EQ(entity->kind, (u32)OS_LNX_EntityKind_Thread);
  OS_Handle mutex = OS_MutexAlloc();
  EXPECT_NE(EntityOf(mutex), entity);
  // A join that only looks (deadline 0) detaches as well.
  OS_Handle looked = OS_ThreadLaunch(WaitForGate, 0);
  OS_LNX_Entity *looked_entity = EntityOf(looked);
  EXPECT_FALSE(OS_ThreadJoin(looked, 0));
  EXPECT_EQ(looked_entity->kind, (u32)OS_LNX_EntityKind_Thread);
  release_gate = 1;
  // Once the threads end they hand their records back to the pool (a released record's kind
  // is cleared), where the next allocations find them.
  u64 deadline = OS_NowMicroseconds() + 10000000;
  // The ending thread clears the kind while this one polls, so a plain read would be a data race.
  auto kind_of = [](OS_LNX_Entity *e) { return std::atomic_ref<u32>(e->kind).load(); };
  while ((kind_of(entity) != 0 || kind_of(looked_entity) != 0) && OS_NowMicroseconds() < deadline) usleep(500);
  ASSERT_EQ(kind_of(entity), 0u);
  ASSERT_EQ(kind_of(looked_entity), 0u);
  // Both records are allocated before either is released, otherwise the same one could come back
  // twice. Their order depends on which thread ended last, so either is accepted.
  OS_LNX_Entity *again[2] = {OS_LNX_EntityAlloc(OS_LNX_EntityKind_Mutex), OS_LNX_EntityAlloc(OS_LNX_EntityKind_Mutex)};
  EXPECT_TRUE((again[0] == entity && again[1] == looked_entity) || (again[0] == looked_entity && again[1] == entity));
  for (OS_LNX_Entity *e : again) OS_LNX_EntityRelease(e);
  OS_MutexRelease(mutex);
}

TEST(Thread, JoinBeforeDeadlineSucceeds) {
  release_gate = 0;
  OS_Handle thread = OS_ThreadLaunch(WaitForGate, 0);
  // The thread may end before or during the join, and both must count as success.
  release_gate = 1;
  EXPECT_TRUE(OS_ThreadJoin(thread, OS_NowMicroseconds() + 5000000));
}

// The second name has 40 bytes: the context keeps 32 and the system 15, as Linux allows 16 with
// the terminator. In the third, the two-byte character occupies bytes 15 and 16, so the system
// name stops at 14 bytes, while all 19 fit in the context.
TEST(Thread, NamesKeep32BytesInContextAnd15ForTheSystem) {
  struct Case {
    const char *name;
    const char *context;
    const char *system;
  } cases[] = {
      {"async_thread_3", "async_thread_3", "async_thread_3"},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCD", "0123456789abcdefghijklmnopqrstuv", "0123456789abcde"},
      // A two-byte character across the 15-byte cut is left out whole.
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
  };
  // Written before the launch or by the thread, and read back only after the join, so the accesses
  // need no lock.
  static Case current;
  static char context_name[64];
  static char system_name[64];
  for (Case c : cases) {
    current = c;
    OS_Handle thread = OS_ThreadLaunch(
        [](void *) {
          OS_SetThreadNameF("%s", current.name);
          ThreadCtx *ctx = ThreadCtx_Get();
          memcpy(context_name, ctx->thread_name, ctx->thread_name_size);
          // The context name is taken by its size, so the terminator is added here for the string
          // comparison.
          context_name[ctx->thread_name_size] = 0;
          pthread_getname_np(pthread_self(), system_name, sizeof(system_name));
        },
        0);
    EXPECT_TRUE(OS_ThreadJoin(thread, U64Max));
    EXPECT_STREQ(context_name, c.context);
    EXPECT_STREQ(system_name, c.system);
  }
}
