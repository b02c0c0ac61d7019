// The artifact cache across threads: one creation per new key however many ask, stepwise
// creations stepped again in later ticks while readers watch the published view, urgent
// requests cutting a normal batch short, eviction limits and the evictor's cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/atomics.h"

namespace artifact_cache_test {

struct CacheFixture : ::testing::Test {
  void SetUp() override { AC_Init(); }
  void TearDown() override {
    Async_Shutdown();
    AC_Shutdown();
  }
};

static AC_ArtifactParams Params(AC_CreateFunc *create, u32 flags = 0, u64 idle_time_us = 0, AC_DestroyFunc *destroy = 0) {
  AC_ArtifactParams params = {};
  params.create = create;
  params.destroy = destroy;
  params.idle_time_us = idle_time_us;
  params.flags = flags;
  return params;
}

// Asks once without waiting, in a scope of its own.
static AC_Artifact RequestNow(Str8 key, AC_ArtifactParams params, u32 *pending = 0) {
  params.pending_out = pending;
  Access *access = AccessOpen();
  AC_Artifact value = AC_ArtifactFromKey(access, key, &params, OS_NowMicroseconds());
  AccessClose(access);
  return value;
}

static Str8 KeyOf(const std::string &text) { return Str8Make(text.data(), text.size()); }

////////////////////////////////
// One creation per new key

static std::atomic<u64> counting_creates[64];

static AC_Artifact CountingCreate(Str8 key, u32 *, u32 *, u64 *) {
  u64 index = key.str[0];
  counting_creates[index].fetch_add(1);
  return AC_Artifact{{index + 1, 0, 0, 0}};
}

#define REQUEST_THREADS 4
#define REQUEST_ROUNDS 64

struct RequestRace {
  std::atomic<u64> ready;
  std::atomic<u64> go;
  std::atomic<u64> done;
};

static void RequestRaceThread(void *arg) {
  RequestRace *race = (RequestRace *)arg;
  for (u64 round = 0; round < REQUEST_ROUNDS; round += 1) {
    race->ready.fetch_add(1);
    while (race->go.load() <= round) {
    }
    u8 key_byte = (u8)round;
    RequestNow(Str8Make(&key_byte, 1), Params(CountingCreate));
    race->done.fetch_add(1);
  }
}

TEST_F(CacheFixture, ThreadsAskingForOneNewKeyQueueOneCreation) {
  for (auto &count : counting_creates) count = 0;
  RequestRace race = {};
  OS_Handle threads[REQUEST_THREADS];
  for (auto &thread : threads) thread = OS_ThreadLaunch(RequestRaceThread, &race);
  for (u64 round = 0; round < REQUEST_ROUNDS; round += 1) {
    while (race.ready.load() < (round + 1) * REQUEST_THREADS) {
    }
    race.go.store(round + 1);
  }
  for (auto &thread : threads) OS_ThreadJoin(thread, U64Max);
  EXPECT_EQ(race.done.load(), (u64)REQUEST_ROUNDS * REQUEST_THREADS);
  AC_AsyncTick();
  for (u64 round = 0; round < REQUEST_ROUNDS; round += 1) EXPECT_EQ(counting_creates[round].load(), 1u) << round;
  // A later request of a finished key queues nothing.
  u8 key_byte = 3;
  AC_Artifact value = RequestNow(Str8Make(&key_byte, 1), Params(CountingCreate));
  EXPECT_EQ(value.u64s[0], 4u);
  AC_AsyncTick();
  EXPECT_EQ(counting_creates[3].load(), 1u);
}

////////////////////////////////
// Stepwise creations

#define STEP_ROWS 64
#define STEP_WIDTH 32
#define STEP_COUNT 8

// What a stepwise creation publishes: rows of pixels, the rows ready and a finished flag,
// written with release stores after the rows they describe.
struct StepView {
  u32 pixels[STEP_ROWS][STEP_WIDTH];
  u64 rows_ready;  // release store after the rows
  u32 finished;
  u64 steps;
  u64 step_ticks[STEP_COUNT];
};

static std::atomic<u64> step_tick_counter;
static std::atomic<u64> lane_cycles;  // counted by CountCycle below
static StepView *step_view;

static AC_Artifact StepCreate(Str8, u32 *cancel_word, u32 *status, u64 *) {
  StepView *view = step_view;
  // Lane 0 decides for the group, so no lane leaves while the others go on to a barrier.
  if (LaneBroadcastU64(LaneIdx() == 0 ? AtomicLoadU32(cancel_word) : 0)) {
    *status = AC_Status_Cancelled;
    return AC_Artifact{{(u64)(uintptr_t)view, 0, 0, 0}};
  }
  // Only lane 0 steps; the others of a high-priority group wait at the barrier.
  if (LaneIdx() == 0) {
    u64 step = view->steps;
    u64 tick = step_tick_counter.load();
    view->step_ticks[step] = tick == U64Max ? lane_cycles.load() : tick;
    u64 first = AtomicLoadU64(&view->rows_ready);
    u64 last = first + STEP_ROWS / STEP_COUNT;
    for (u64 row = first; row < last; row += 1) {
      for (u64 x = 0; x < STEP_WIDTH; x += 1) view->pixels[row][x] = (u32)(row * 1000 + x);
    }
    AtomicStoreU64(&view->rows_ready, last);
    view->steps = step + 1;
    if (step + 1 == STEP_COUNT) AtomicStoreU32(&view->finished, 1);
    else *status = AC_Status_Again;
  }
  LaneSync();
  return AC_Artifact{{(u64)(uintptr_t)view, 0, 0, 0}};
}

static void CheckView(StepView *view) {
  u64 rows = AtomicLoadU64(&view->rows_ready);
  ASSERT_LE(rows, (u64)STEP_ROWS);
  for (u64 row = 0; row < rows; row += 1) {
    for (u64 x = 0; x < STEP_WIDTH; x += 1) ASSERT_EQ(view->pixels[row][x], (u32)(row * 1000 + x));
  }
}

TEST_F(CacheFixture, StepwiseCreationIsSteppedAgainInLaterTicks) {
  step_view = new StepView();
  step_tick_counter = 0;
  Str8 key = Str8Lit("stepwise");
  u32 pending = 0;
  AC_Artifact value = RequestNow(key, Params(StepCreate), &pending);
  EXPECT_TRUE(AC_ArtifactIsZero(value));
  EXPECT_EQ(pending, 1u);
  for (u64 tick = 1; tick <= STEP_COUNT; tick += 1) {
    step_tick_counter = tick;
    AC_AsyncTick();
    EXPECT_EQ(step_view->steps, tick) << "one step per tick";
    AC_Artifact partial = AC_Peek(StepCreate, key);
    if (tick < STEP_COUNT) {
      EXPECT_EQ(partial.u64s[0], (u64)(uintptr_t)step_view);
      value = RequestNow(key, Params(StepCreate), &pending);
      EXPECT_EQ(value.u64s[0], (u64)(uintptr_t)step_view);
      EXPECT_EQ(pending, 1u);
    } else {
      EXPECT_TRUE(AC_ArtifactIsZero(partial)) << "no peek once finished";
    }
  }
  for (u64 step = 0; step < STEP_COUNT; step += 1) EXPECT_EQ(step_view->step_ticks[step], step + 1);
  value = RequestNow(key, Params(StepCreate), &pending);
  EXPECT_EQ(value.u64s[0], (u64)(uintptr_t)step_view);
  EXPECT_EQ(pending, 0u);
  AC_AsyncTick();
  EXPECT_EQ(step_view->steps, (u64)STEP_COUNT);
  delete step_view;
}

TEST_F(CacheFixture, StepwiseCreationOnLanesPublishesRowsToAPollingReader) {
  for (u32 flags : {0u, (u32)AC_Flag_HighPriority}) {
    step_view = new StepView();
    lane_test::StartLanes(2);
    std::string key_text = "stepwise-lanes-" + std::to_string(flags);
    Str8 key = KeyOf(key_text);
    // The per-frame poll: peek at the partial value and read the rows it says are ready.
    RequestNow(key, Params(StepCreate, flags));
    u64 polls = 0;
    for (;;) {
      AC_Artifact partial = AC_Peek(StepCreate, key);
      if (!AC_ArtifactIsZero(partial)) {
        StepView *view = (StepView *)(uintptr_t)partial.u64s[0];
        CheckView(view);
        polls += 1;
      }
      u32 pending = 0;
      AC_Artifact value = RequestNow(key, Params(StepCreate, flags), &pending);
      if (!AC_ArtifactIsZero(value)) {
        StepView *view = (StepView *)(uintptr_t)value.u64s[0];
        CheckView(view);
        if (!pending) {
          EXPECT_EQ(AtomicLoadU32(&view->finished), 1u);
          EXPECT_EQ(AtomicLoadU64(&view->rows_ready), (u64)STEP_ROWS);
          break;
        }
      }
    }
    (void)polls;
    Async_Shutdown();
    delete step_view;
  }
}

TEST_F(CacheFixture, WaitingRequestWithoutLanesRunsTheTickItself) {
  step_view = new StepView();
  AC_ArtifactParams params = Params(StepCreate, AC_Flag_Wait);
  Access *access = AccessOpen();
  AC_Artifact value = AC_ArtifactFromKey(access, Str8Lit("waited"), &params, U64Max);
  AccessClose(access);
  EXPECT_EQ(value.u64s[0], (u64)(uintptr_t)step_view);
  EXPECT_EQ(step_view->steps, (u64)STEP_COUNT);
  EXPECT_EQ(AtomicLoadU32(&step_view->finished), 1u);
  delete step_view;
}

// A due step starts the next lane cycle itself: the requester below only waits on the cache
// (nothing else wakes the lanes), and every step must run in the cycle right after the one of
// the step before. The cycles are counted by a tick in the last slot, which runs after the
// artifact tick in each cycle.
static void CountCycle(void) {
  if (LaneIdx() == 0) lane_cycles.fetch_add(1);
}

TEST_F(CacheFixture, DueStepRunsInTheNextLaneCycleWithoutAWake) {
  Async_TickFn *previous = Async_RegisterTick(AsyncTickSlot_FileStreams, CountCycle);
  for (u64 lanes : {1u, 3u}) {
    for (u32 flags : {0u, (u32)AC_Flag_HighPriority}) {
      step_view = new StepView();
      step_tick_counter = 0;
      lane_cycles = 0;
      lane_test::StartLanes(lanes);
      std::string key_text = "due-steps-" + std::to_string(lanes) + "-" + std::to_string(flags);
      AC_ArtifactParams params = Params(StepCreate, flags | AC_Flag_Wait);
      // Each step notes the cycles counted before it.
      step_tick_counter = U64Max;
      Access *access = AccessOpen();
      // A limit rather than no limit: a step that waited for a wake would fail here, not hang.
      AC_Artifact value = AC_ArtifactFromKey(access, KeyOf(key_text), &params, OS_NowMicroseconds() + 60000000ull);
      AccessClose(access);
      EXPECT_EQ(value.u64s[0], (u64)(uintptr_t)step_view);
      EXPECT_EQ(step_view->steps, (u64)STEP_COUNT);
      for (u64 step = 1; step < STEP_COUNT; step += 1) {
        EXPECT_EQ(step_view->step_ticks[step], step_view->step_ticks[step - 1] + 1)
            << "lanes " << lanes << " flags " << flags << " step " << step;
      }
      Async_Shutdown();
      delete step_view;
    }
  }
  Async_RegisterTick(AsyncTickSlot_FileStreams, previous);
}

////////////////////////////////
// Urgent requests

static std::atomic<u32> blocker_release;
static std::atomic<u32> blocker_running;
static std::vector<std::string> *run_order;
static OS_Handle run_order_mutex;

static void NoteRun(Str8 key) {
  OS_MutexTake(run_order_mutex);
  run_order->push_back(std::string((const char *)key.str, key.size));
  OS_MutexDrop(run_order_mutex);
}

static AC_Artifact OrderedCreate(Str8 key, u32 *, u32 *, u64 *) {
  NoteRun(key);
  if (key.size == 7 && memcmp(key.str, "blocker", 7) == 0) {
    blocker_running.store(1);
    while (!blocker_release.load()) lane_test::SleepMs(1);
  }
  if (key.size == 1 && key.str[0] == 'A') {
    // The first request of the batch asks for something urgent while it runs.
    RequestNow(Str8Lit("U"), Params(OrderedCreate, AC_Flag_Urgent));
  }
  return AC_Artifact{{1, 0, 0, 0}};
}

TEST_F(CacheFixture, UrgentRequestCutsRunningNormalBatchShort) {
  struct Case {
    std::vector<std::string> batch;
    std::vector<std::string> expected;
  } cases[] = {
      // Half of three is one: the cut comes before the second request.
      {{"A", "B", "C"}, {"blocker", "A", "U", "B", "C"}},
      // Half of four is two: the second runs, the cut comes before the third.
      {{"A", "B", "C", "D"}, {"blocker", "A", "B", "U", "C", "D"}},
  };
  for (const Case &c : cases) {
    AC_Shutdown();
    AC_Init();
    std::vector<std::string> order;
    run_order = &order;
    run_order_mutex = OS_MutexAlloc();
    blocker_release = 0;
    blocker_running = 0;
    lane_test::StartLanes(1);
    // The blocker holds the lane in one tick while the batch is queued for the next.
    RequestNow(Str8Lit("blocker"), Params(OrderedCreate));
    ASSERT_TRUE(lane_test::WaitFor([] { return blocker_running.load() != 0; }));
    for (const std::string &key : c.batch) RequestNow(KeyOf(key), Params(OrderedCreate));
    blocker_release = 1;
    ASSERT_TRUE(lane_test::WaitFor([&] {
      OS_MutexTake(run_order_mutex);
      size_t ran = order.size();
      OS_MutexDrop(run_order_mutex);
      return ran == c.expected.size();
    }));
    Async_Shutdown();
    EXPECT_EQ(order, c.expected);
    OS_MutexRelease(run_order_mutex);
  }
}

////////////////////////////////
// Eviction and cancels

static std::atomic<u64> destroyed;
static std::atomic<u64> destroyed_by_id[16];
// Values carry the case id in their second word, so each case counts its own destroys.
static u64 CaseIdFromKey(Str8 key) { return key.str[key.size - 1] - '0'; }
static AC_Artifact OneShotCreate(Str8 key, u32 *, u32 *, u64 *) { return AC_Artifact{{7, CaseIdFromKey(key), 0, 0}}; }
static AC_Artifact ZeroCreate(Str8 key, u32 *, u32 *, u64 *) { return AC_Artifact{{0, CaseIdFromKey(key), 0, 0}}; }
static void CountingDestroy(AC_Artifact *value) {
  destroyed.fetch_add(1);
  destroyed_by_id[value->u64s[1] % 16].fetch_add(1);
}

TEST_F(CacheFixture, EvictionNeedsIdleTimeUpdateTicksAndNoPin) {
  struct Case {
    const char *name;
    u64 idle_time_us;
    u64 update_ticks;
    b32 pinned;
    b32 zero_value;
    b32 evicted;
  } cases[] = {
      {"idle, old, unpinned", 0, 2, 0, 0, 1},
      {"zero value still destroyed", 0, 2, 0, 1, 1},
      {"one update tick", 0, 1, 0, 0, 0},
      {"idle time not passed", 60000000, 2, 0, 0, 0},
      {"pinned", 0, 2, 1, 0, 0},
  };
  u64 case_idx = 0;
  for (const Case &c : cases) {
    u64 id = case_idx++;
    std::string key_text = std::string("evict-") + std::to_string(id);
    Str8 key = KeyOf(key_text);
    AC_CreateFunc *create = c.zero_value ? ZeroCreate : OneShotCreate;
    AC_ArtifactParams params = Params(create, 0, c.idle_time_us, CountingDestroy);
    RequestNow(key, params);
    AC_AsyncTick();
    Access *pin_scope = AccessOpen();
    AC_ArtifactFromKey(pin_scope, key, &params, 0);
    if (!c.pinned) AccessClose(pin_scope);
    destroyed_by_id[id] = 0;
    lane_test::AdvanceUpdateTicks(c.update_ticks);
    AC_AsyncTick();
    EXPECT_EQ(destroyed_by_id[id].load(), c.evicted ? 1u : 0u) << c.name;
    // An evicted entry is created anew by the next request; a kept one is still there.
    u32 pending = 0;
    AC_Artifact value = RequestNow(key, params, &pending);
    EXPECT_EQ(pending, c.evicted ? 1u : 0u) << c.name;
    if (!c.evicted) {
      EXPECT_EQ(value.u64s[0], 7u) << c.name;
    }
    if (c.pinned) AccessClose(pin_scope);
    AC_AsyncTick();
  }
}

static std::atomic<u64> endless_steps;
static std::atomic<u32> endless_cancelled;

static AC_Artifact EndlessCreate(Str8, u32 *cancel_word, u32 *status, u64 *) {
  if (AtomicLoadU32(cancel_word)) {
    endless_cancelled.store(1);
    *status = AC_Status_Cancelled;
    return AC_Artifact{};
  }
  endless_steps.fetch_add(1);
  *status = AC_Status_Again;
  return AC_Artifact{};
}

TEST_F(CacheFixture, EvictorCancelsAbandonedCreationAndLaterRequestsQueueItAgain) {
  endless_steps = 0;
  endless_cancelled = 0;
  AC_ArtifactParams params = Params(EndlessCreate, 0, 1000);
  RequestNow(Str8Lit("abandoned"), params);
  // The creation takes its first step while the update tick stands still, so the evictor
  // cannot have cancelled it before it ever ran.
  EXPECT_TRUE(lane_test::WaitFor([] {
    AC_AsyncTick();
    return endless_steps.load() != 0;
  }));
  // Nobody asks again: after the idle time and two update ticks the next scan cancels it.
  lane_test::AdvanceUpdateTicks(2);
  EXPECT_TRUE(lane_test::WaitFor([] {
    AC_AsyncTick();
    lane_test::SleepMs(10);
    return endless_cancelled.load() != 0;
  }));
  EXPECT_GE(endless_steps.load(), 1u);
  u64 steps = endless_steps.load();
  AC_AsyncTick();
  EXPECT_EQ(endless_steps.load(), steps) << "a cancelled creation is not run again";

  // A requester that keeps asking is never cancelled.
  endless_cancelled = 0;
  u32 pending = 0;
  RequestNow(Str8Lit("abandoned"), params, &pending);
  EXPECT_EQ(pending, 1u);
  u64 until = OS_NowMicroseconds() + 300000;
  while (OS_NowMicroseconds() < until) {
    RequestNow(Str8Lit("abandoned"), params);
    lane_test::AdvanceUpdateTicks(1);
    AC_AsyncTick();
  }
  EXPECT_EQ(endless_cancelled.load(), 0u);
  EXPECT_GT(endless_steps.load(), steps);
}

// Kinds appear while the lanes scan the kind slots without locking the empty ones, and the
// arena of an evicted large key (kept by a lane's eviction) is taken by the next request on this
// thread: every entry of every kind is created once and evicted once its idle limits pass.
static std::atomic<u64> kind_creates;
static std::atomic<u64> kind_destroys;
template <int N>
static AC_Artifact KindCreate(Str8 key, u32 *, u32 *, u64 *) {
  // High-priority kinds are called on every lane; lane 0's call is the one that counts.
  if (LaneIdx() == 0) kind_creates.fetch_add(1);
  return AC_Artifact{{(u64)N + 1, key.size, 0, 0}};
}
static void KindDestroy(AC_Artifact *) { kind_destroys.fetch_add(1); }

TEST_F(CacheFixture, KindsMadeWhileLanesScanAreEvictedAndLargeKeyArenasPassBetweenThreads) {
  AC_CreateFunc *kinds[] = {KindCreate<0>, KindCreate<1>, KindCreate<2>, KindCreate<3>,
                            KindCreate<4>, KindCreate<5>, KindCreate<6>, KindCreate<7>};
  kind_creates = 0;
  kind_destroys = 0;
  lane_test::StartLanes(3);
  std::string key(KB(40), 'k');
  u64 made = 0;
  for (u64 round = 0; round < 4; round += 1) {
    for (u64 k = 0; k < 8; k += 1) {
      key[0] = (char)('a' + round);
      key[1] = (char)('a' + k);
      RequestNow(KeyOf(key), Params(kinds[k], k % 2 ? (u32)AC_Flag_HighPriority : 0u, 0, KindDestroy));
      made += 1;
    }
    // The update tick moves on while the lanes tick: each entry goes once its creation ended.
    EXPECT_TRUE(lane_test::WaitFor([&] {
      lane_test::AdvanceUpdateTicks(1);
      Async_Wake(0);
      return kind_destroys.load() == made;
    })) << "round " << round;
  }
  EXPECT_EQ(kind_creates.load(), made);
  Async_Shutdown();
}

////////////////////////////////
// Generations

static std::atomic<u64> generation_creates;
static AC_Artifact GenerationCreate(Str8, u32 *, u32 *, u64 *generation) {
  generation_creates.fetch_add(1);
  return AC_Artifact{{100 + *generation, 0, 0, 0}};
}

TEST_F(CacheFixture, NewerGenerationQueuesOneCreationAndServesTheOldValueStale) {
  generation_creates = 0;
  Str8 key = Str8Lit("generations");
  AC_ArtifactParams params = Params(GenerationCreate, 0, 0, CountingDestroy);
  RequestNow(key, params);
  AC_AsyncTick();
  destroyed = 0;
  u32 stale = 0;
  params.stale_out = &stale;
  params.generation = 1;
  for (int i = 0; i < 3; i += 1) {
    AC_Artifact value = RequestNow(key, params);
    EXPECT_EQ(value.u64s[0], 100u);
    EXPECT_EQ(stale, 1u);
  }
  AC_AsyncTick();
  EXPECT_EQ(generation_creates.load(), 2u);
  EXPECT_EQ(destroyed.load(), 1u) << "the replaced value is destroyed once";
  AC_Artifact value = RequestNow(key, params);
  EXPECT_EQ(value.u64s[0], 101u);
  EXPECT_EQ(stale, 0u);
  // With the lanes running: a waiting request gets the held value of the older generation
  // at once, stale, and the new one once its creation has run.
  lane_test::StartLanes(2);
  params.generation = 2;
  params.flags = AC_Flag_Wait;
  Access *access = AccessOpen();
  value = AC_ArtifactFromKey(access, key, &params, U64Max);
  AccessClose(access);
  EXPECT_EQ(value.u64s[0], 101u);
  EXPECT_EQ(stale, 1u);
  EXPECT_TRUE(lane_test::WaitFor([&] {
    AC_Artifact latest = RequestNow(key, params);
    return latest.u64s[0] == 102u && stale == 0;
  }));
  EXPECT_EQ(generation_creates.load(), 3u);
}

}  // namespace artifact_cache_test
