// The request path on one thread: kind slot counts, deadlines that never sleep, peeks,
// statuses that keep or replace values, cancels that leave an entry ready to be queued again,
// and key copies that go with their entries.
#include <gtest/gtest.h>

#include <string>

#include "lane_test_support.h"
#include "tw_artifact_cache/ac_internal.h"
#include "tw_base/atomics.h"

namespace artifact_request_test {

struct RequestFixture : ::testing::Test {
  void SetUp() override { AC_Init(); }
  void TearDown() override { AC_Shutdown(); }
};

static AC_Artifact RequestNow(Str8 key, AC_ArtifactParams *params, u64 deadline = 0) {
  Access *access = AccessOpen();
  AC_Artifact value = AC_ArtifactFromKey(access, key, params, deadline);
  AccessClose(access);
  return value;
}

static u64 create_calls;
static AC_Artifact FixedCreate(Str8, u32 *, u32 *, u64 *) {
  create_calls += 1;
  return AC_Artifact{{5, 0, 0, 0}};
}
static AC_Artifact OtherCreate(Str8, u32 *, u32 *, u64 *) { return AC_Artifact{{6, 0, 0, 0}}; }
static AC_Artifact ThirdCreate(Str8, u32 *, u32 *, u64 *) { return AC_Artifact{{7, 0, 0, 0}}; }

TEST_F(RequestFixture, KindSlotCountHasAFloorOf256) {
  struct Case {
    AC_CreateFunc *create;
    u64 requested;
    u64 slots;
  } cases[] = {{FixedCreate, 0, 256}, {OtherCreate, 100, 256}, {ThirdCreate, 1000, 1000}};
  for (const Case &c : cases) {
    AC_ArtifactParams params = {};
    params.create = c.create;
    params.slot_count = c.requested;
    RequestNow(Str8Lit("k"), &params);
    AC_Kind *kind = AC_KindFromId(c.create);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->slot_count, c.slots) << c.requested;
  }
  EXPECT_EQ(AC_KindFromId((AC_CreateFunc *)nullptr), nullptr);
}

TEST_F(RequestFixture, DeadlineNowOrAnAsyncLaneNeverWaits) {
  create_calls = 0;
  AC_ArtifactParams params = {};
  params.create = FixedCreate;
  params.flags = AC_Flag_Wait;
  u32 pending = 0;
  params.pending_out = &pending;
  AC_Artifact value = RequestNow(Str8Lit("now"), &params, OS_NowMicroseconds());
  EXPECT_TRUE(AC_ArtifactIsZero(value));
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(create_calls, 0u);

  ThreadSetAsyncLane(1);
  value = RequestNow(Str8Lit("on a lane"), &params, U64Max);
  ThreadSetAsyncLane(0);
  EXPECT_TRUE(AC_ArtifactIsZero(value));
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(create_calls, 0u);

  // Off the lanes, with the lanes stopped, the waiting request runs the tick itself.
  value = RequestNow(Str8Lit("now"), &params, U64Max);
  EXPECT_EQ(value.u64s[0], 5u);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(create_calls, 2u) << "both queued creations ran in that tick";
  EXPECT_TRUE(AC_ArtifactIsZero(AC_Peek(FixedCreate, Str8Lit("now")))) << "nothing in flight";
  EXPECT_TRUE(AC_ArtifactIsZero(AC_Peek(FixedCreate, Str8Lit("never asked"))));
}

static u64 keep_destroys;
static u32 keep_status;
static AC_Artifact StatusCreate(Str8, u32 *, u32 *status, u64 *generation) {
  *status = keep_status;
  return AC_Artifact{{50 + *generation, 0, 0, 0}};
}
static void KeepDestroy(AC_Artifact *) { keep_destroys += 1; }

TEST_F(RequestFixture, DoneKeepKeepsTheHeldValueAndEqualValuesAreNotDestroyed) {
  keep_destroys = 0;
  AC_ArtifactParams params = {};
  params.create = StatusCreate;
  params.destroy = KeepDestroy;
  keep_status = AC_Status_Done;
  RequestNow(Str8Lit("keep"), &params);
  AC_AsyncTick();
  EXPECT_EQ(RequestNow(Str8Lit("keep"), &params).u64s[0], 50u);

  // Generation 1 finishes with status 2: the value of generation 0 stays, nothing destroyed.
  params.generation = 1;
  keep_status = AC_Status_DoneKeep;
  u32 stale = 0;
  params.stale_out = &stale;
  RequestNow(Str8Lit("keep"), &params);
  AC_AsyncTick();
  EXPECT_EQ(RequestNow(Str8Lit("keep"), &params).u64s[0], 50u);
  EXPECT_EQ(stale, 0u);
  EXPECT_EQ(keep_destroys, 0u);
}

static u32 ignore_cancel_runs;
static AC_Artifact CancelIgnoringCreate(Str8, u32 *, u32 *status, u64 *) {
  ignore_cancel_runs += 1;
  *status = AC_Status_Again;
  return AC_Artifact{};
}

TEST_F(RequestFixture, CreationThatIgnoresItsCancelWordEndsAndCanBeQueuedAgain) {
  ignore_cancel_runs = 0;
  AC_ArtifactParams params = {};
  params.create = CancelIgnoringCreate;
  AC_EntryRef ref = {};
  params.entry_ref_out = &ref;
  RequestNow(Str8Lit("stubborn"), &params);
  ASSERT_NE(ref.entry, nullptr);
  AC_AsyncTick();
  EXPECT_EQ(ignore_cancel_runs, 1u);
  AtomicStoreU32(&ref.entry->cancel_word, 1);
  AC_AsyncTick();
  EXPECT_EQ(ignore_cancel_runs, 2u);
  EXPECT_EQ(AtomicLoadU64(&ref.entry->pending_count), 0u);
  EXPECT_EQ(AtomicLoadU32(&ref.entry->cancel_word), 0u);
  AC_AsyncTick();
  EXPECT_EQ(ignore_cancel_runs, 2u);
  u32 pending = 0;
  params.pending_out = &pending;
  RequestNow(Str8Lit("stubborn"), &params);
  EXPECT_EQ(pending, 1u);
  AC_AsyncTick();
  EXPECT_EQ(ignore_cancel_runs, 3u);
}

static u32 polite_runs;
static AC_Artifact CancelHonouringCreate(Str8, u32 *cancel_word, u32 *status, u64 *) {
  polite_runs += 1;
  if (AtomicLoadU32(cancel_word)) {
    *status = AC_Status_Cancelled;
    return AC_Artifact{};
  }
  return AC_Artifact{{9, 0, 0, 0}};
}

TEST_F(RequestFixture, WaiterWhoseCreationWasCancelledBeforeItCameQueuesItAgain) {
  polite_runs = 0;
  AC_ArtifactParams params = {};
  params.create = CancelHonouringCreate;
  AC_EntryRef ref = {};
  params.entry_ref_out = &ref;
  RequestNow(Str8Lit("cancelled early"), &params);
  AtomicStoreU32(&ref.entry->cancel_word, 1);
  params.flags = AC_Flag_Wait;
  AC_Artifact value = RequestNow(Str8Lit("cancelled early"), &params, U64Max);
  EXPECT_EQ(value.u64s[0], 9u);
  EXPECT_EQ(polite_runs, 2u);
}

// The per-frame look through a remembered entry: working while queued, done once created, idle
// after a cancel (to be asked for again), gone once the record serves another key; every look
// pins the entry in the scope, so it is not evicted while looked at.
TEST_F(RequestFixture, EntryReadThroughTheRefGivesStageAndPins) {
  polite_runs = 0;
  AC_ArtifactParams params = {};
  params.create = CancelHonouringCreate;
  AC_EntryRef ref = {};
  params.entry_ref_out = &ref;
  std::string key(KB(16), 'k');  // a large key: its own arena, compared at both ends
  Str8 key8 = Str8Make(key.data(), key.size());
  Access *access = AccessOpen();
  AC_ArtifactFromKey(access, key8, &params, 0);
  ASSERT_NE(ref.entry, nullptr);
  AC_EntryRead read = AC_EntryReadRef(access, ref, key8);
  EXPECT_EQ(read.stage, (u32)AC_EntryStage_Working);
  EXPECT_TRUE(AC_ArtifactIsZero(read.value));

  AtomicStoreU32(&ref.entry->cancel_word, 1);
  AC_AsyncTick();
  read = AC_EntryReadRef(access, ref, key8);
  EXPECT_EQ(read.stage, (u32)AC_EntryStage_Idle) << "cancelled: neither pending nor completed";

  AC_ArtifactFromKey(access, key8, &params, 0);
  EXPECT_EQ(AC_EntryReadRef(access, ref, key8).stage, (u32)AC_EntryStage_Working);
  AC_AsyncTick();
  read = AC_EntryReadRef(access, ref, key8);
  EXPECT_EQ(read.stage, (u32)AC_EntryStage_Done);
  EXPECT_EQ(read.value.u64s[0], 9u);
  EXPECT_EQ(polite_runs, 2u);

  // Pinned: ticks after the idle time do not evict it.
  lane_test::AdvanceUpdateTicks(2);
  AC_AsyncTick();
  EXPECT_EQ(AC_EntryReadRef(access, ref, key8).stage, (u32)AC_EntryStage_Done);

  // A key that differs only at its end, or in size, is not this entry's.
  std::string other = key;
  other.back() = 'x';
  EXPECT_EQ(AC_EntryReadRef(access, ref, Str8Make(other.data(), other.size())).stage, (u32)AC_EntryStage_Gone);
  EXPECT_EQ(AC_EntryReadRef(access, ref, Str8Make(key.data(), key.size() - 1)).stage, (u32)AC_EntryStage_Gone);
  EXPECT_EQ(AC_EntryReadRef(access, AC_EntryRef{}, key8).stage, (u32)AC_EntryStage_Gone);
  AccessClose(access);

  // Unpinned and idle it goes; its record later holds nothing of this key.
  lane_test::AdvanceUpdateTicks(2);
  AC_AsyncTick();
  EXPECT_EQ(AC_EntryReadRef(0, ref, key8).stage, (u32)AC_EntryStage_Gone);
}

// An entry its holder gave up goes at the first scan that finds it unpinned, long before its
// idle time; never while pinned, and not when someone asked for it again after the give-up. A
// give-up naming another key leaves the entry alone.
static u64 given_up_destroys;
static void GivenUpDestroy(AC_Artifact *) { given_up_destroys += 1; }

TEST_F(RequestFixture, EntryGivenUpGoesOnceUnpinnedWithoutItsIdleTime) {
  struct Case {
    const char *name;
    b32 give_up;
    b32 other_key;  // the give-up names a key of the same size that differs at its end
    b32 asked_again;
    b32 gone;
  } cases[] = {
      {"kept for its idle time", 0, 0, 0, 0},
      {"given up", 1, 0, 0, 1},
      {"given up, another key", 1, 1, 0, 0},
      {"given up, then asked for again", 1, 0, 1, 0},
  };
  char case_letter = 'A';
  for (const Case &c : cases) {
    given_up_destroys = 0;
    AC_ArtifactParams params = {};
    params.create = FixedCreate;
    params.destroy = GivenUpDestroy;
    params.idle_time_us = 60000000;
    AC_EntryRef ref = {};
    params.entry_ref_out = &ref;
    std::string key(KB(16), 'g');  // a large key, as a file's bytes are
    key[0] = case_letter++;  // entries kept by earlier cases hold keys of their own
    Str8 key8 = Str8Make(key.data(), key.size());
    Access *pin = AccessOpen();
    AC_ArtifactFromKey(pin, key8, &params, 0);
    AC_AsyncTick();
    ASSERT_EQ(AC_EntryReadRef(pin, ref, key8).stage, (u32)AC_EntryStage_Done) << c.name;
    if (c.give_up) {
      std::string named = key;
      if (c.other_key) named.back() = 'x';
      AC_EvictWhenUnpinned(ref, Str8Make(named.data(), named.size()));
    }
    // Pinned, it stays whatever was given up.
    lane_test::AdvanceUpdateTicks(2);
    AC_AsyncTick();
    EXPECT_EQ(AC_EntryReadRef(0, ref, key8).stage, (u32)AC_EntryStage_Done) << c.name;
    if (c.asked_again) RequestNow(key8, &params);
    AccessClose(pin);
    lane_test::AdvanceUpdateTicks(2);
    AC_AsyncTick();
    EXPECT_EQ(AC_EntryReadRef(0, ref, key8).stage == AC_EntryStage_Gone, c.gone) << c.name;
    EXPECT_EQ(given_up_destroys, c.gone ? 1u : 0u) << c.name;
  }
}

TEST_F(RequestFixture, LargeKeysGoWithTheirEntriesSmallKeyBuffersAreReused) {
  AC_ArtifactParams params = {};
  params.create = FixedCreate;
  std::string large(KB(64), 'x');
  std::string small = "small key";
  // Counted by the key arenas' own site: other threads of the process make arenas too.
  auto key_blocks = [] {
    ArenaSiteStat stats[512];
    u64 count = ArenaSiteStatsTop(stats, 512);
    for (u64 i = 0; i < count; i += 1) {
      if (strcmp(stats[i].site, "artifact_cache:key") == 0) return stats[i].live_blocks;
    }
    return (i64)0;
  };
  i64 blocks_before = 0;
  for (int round = 0; round < 4; round += 1) {
    // The first round makes the kind and its stripes; later rounds must add nothing.
    if (round == 1) blocks_before = key_blocks();
    large[0] = (char)('a' + round);
    RequestNow(Str8Make(large.data(), large.size()), &params);
    RequestNow(Str8Make(small.data(), small.size()), &params);
    AC_AsyncTick();
    lane_test::AdvanceUpdateTicks(2);
    AC_AsyncTick();  // idle time 0: both evicted
    AC_Kind *kind = AC_KindFromId(FixedCreate);
    u64 entries = 0;
    for (u64 i = 0; i < kind->slot_count; i += 1) entries += kind->slots[i].first != nullptr;
    EXPECT_EQ(entries, 0u) << "round " << round;
  }
  // One evicted key's arena is kept for the next large key (see the next test), and nothing more.
  EXPECT_EQ(key_blocks(), blocks_before) << "no key arena outlives its entry but the one kept";
  EXPECT_EQ(blocks_before, 1) << "no key arena outlives its entry but the one kept";
}

// An evicted large key leaves its arena, pages and all, to the next large key that fills more
// than half of it; a key too small for it or too large gets an arena of its own, and the latest
// evicted arena is the one kept. Arenas beyond the cap are never kept.
static Arena *KeyArenaOf(Str8 key, AC_ArtifactParams *params) {
  AC_EntryRef ref = {};
  params->entry_ref_out = &ref;
  RequestNow(key, params);
  params->entry_ref_out = 0;
  EXPECT_NE(ref.entry, nullptr);
  if (!ref.entry) return 0;
  EXPECT_EQ(ref.entry->key_size, key.size);
  EXPECT_EQ(memcmp(ref.entry->key, key.str, key.size), 0) << "the copy holds this key's bytes";
  return ref.entry->key_arena;
}

static void EvictAll(void) {
  AC_AsyncTick();
  lane_test::AdvanceUpdateTicks(2);
  AC_AsyncTick();
}

TEST_F(RequestFixture, EvictedLargeKeyArenaServesTheNextKeyOfASimilarSize) {
  AC_ArtifactParams params = {};
  params.create = FixedCreate;
  AC_State *s = AC_StateGet();
  std::string key(KB(64), 'a');
  for (u64 i = 0; i < key.size(); i += 1) key[i] = (char)(i * 131 + i / 977);
  auto key_of = [&](u64 size, char first) {
    key.resize(size, 'z');
    key[0] = first;
    return Str8Make(key.data(), size);
  };

  Arena *first = KeyArenaOf(key_of(KB(64), '1'), &params);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s->spare_key_arena, nullptr);
  EvictAll();
  EXPECT_EQ(s->spare_key_arena, first);

  struct Case {
    const char *name;
    u64 size;
    b32 reuses;
  } cases[] = {
      {"same size", KB(64), 1},
      {"a little larger, within the room reserved", KB(72), 1},
      {"smaller but more than half", KB(48), 1},
      {"less than half", KB(20), 0},
      {"larger than the arena", KB(200), 0},
  };
  char first_byte = '2';
  for (const Case &c : cases) {
    Arena *kept = s->spare_key_arena;
    ASSERT_NE(kept, nullptr) << c.name;
    Arena *used = KeyArenaOf(key_of(c.size, first_byte++), &params);
    EXPECT_EQ(used == kept, (bool)c.reuses) << c.name;
    // An arena that did not fit stays kept until an eviction brings a newer one.
    EXPECT_EQ(s->spare_key_arena, c.reuses ? nullptr : kept) << c.name;
    EvictAll();
    EXPECT_EQ(s->spare_key_arena, used) << c.name << ": the latest evicted arena is kept";
    // Put the 64 KiB arena back for the next case.
    if (!c.reuses) {
      KeyArenaOf(key_of(KB(64), first_byte++), &params);
      EvictAll();
    }
  }

  // Beyond the cap an evicted arena is released and the kept one stays.
  Arena *kept = s->spare_key_arena;
  Arena *huge = ArenaAlloc(ArenaParams{ArenaFlag_NoChain, AC_SPARE_KEY_ARENA_MAX + MB(1), KB(4), 0, "artifact_cache:key"});
  AC_KeyArenaKeep(s, huge);
  EXPECT_EQ(s->spare_key_arena, kept);
}

// A requester's arena that holds a large key alone becomes the entry's key where it lies, and
// goes with the entry, never kept for the next key; a small key, or a key that already has an
// entry, is copied as ever and the arena stays the requester's.
TEST_F(RequestFixture, AKeysOwnArenaIsTakenInsteadOfCopied) {
  AC_State *s = AC_StateGet();
  AC_ArtifactParams params = {};
  params.create = FixedCreate;
  struct Case {
    const char *name;
    u64 size;
    b32 entry_before;  // the same bytes asked for before, from a copy
    b32 taken;
  } cases[] = {
      {"a large key", KB(64), 0, 1},
      {"a small key", 100, 0, 0},
      {"a large key that has an entry", KB(64), 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Arena *arena = ArenaAllocDefault();
    u8 *bytes = PushArrayNoZero(arena, u8, c.size);
    for (u64 i = 0; i < c.size; i += 1) bytes[i] = (u8)(i * 37 + c.size);
    Str8 key = Str8Make(bytes, c.size);
    if (c.entry_before) {
      std::string copy((const char *)bytes, c.size);
      RequestNow(Str8Make(copy.data(), copy.size()), &params);
    }
    u32 taken = 0;
    AC_EntryRef ref = {};
    params.key_arena = arena;
    params.key_arena_taken_out = &taken;
    params.entry_ref_out = &ref;
    RequestNow(key, &params);
    params = AC_ArtifactParams{};
    params.create = FixedCreate;
    EXPECT_EQ(taken, (u32)c.taken);
    ASSERT_NE(ref.entry, nullptr);
    EXPECT_EQ(ref.entry->key == bytes, (bool)c.taken) << "the key lies where it was";
    EXPECT_EQ(memcmp(ref.entry->key, bytes, c.size), 0);
    Arena *spare_before = s->spare_key_arena;
    EvictAll();
    if (c.taken) {
      EXPECT_EQ(s->spare_key_arena, spare_before) << "a taken arena is not kept";
    } else {
      ArenaRelease(arena);
    }
  }
}

// A stepwise creation keyed by a whole file's worth of bytes: the tick finds its entry through
// the request's own hash and key copy, the create function's peek of its own key finds the
// previous step's value, and a requester holding other memory with the same bytes still finds
// the entry by content.
static u64 large_steps;
static u64 large_peeks_found;
static AC_Artifact LargeKeyStepCreate(Str8 key, u32 *, u32 *status, u64 *) {
  AC_Artifact previous = AC_Peek(LargeKeyStepCreate, key);
  if (previous.u64s[0] == 100 + large_steps) large_peeks_found += 1;
  large_steps += 1;
  if (large_steps < 4) *status = AC_Status_Again;
  return AC_Artifact{{100 + large_steps, 0, 0, 0}};
}

TEST_F(RequestFixture, StepwiseCreationWithALargeKeyFindsItsEntryAtEveryStep) {
  AC_ArtifactParams params = {};
  params.create = LargeKeyStepCreate;
  u32 pending = 0;
  params.pending_out = &pending;
  std::string key(MB(1), 'k');
  for (u64 i = 0; i < key.size(); i += 4093) key[i] = (char)i;
  std::string same_bytes = key;
  large_steps = 0;
  large_peeks_found = 0;
  EXPECT_TRUE(AC_ArtifactIsZero(RequestNow(Str8Make(key.data(), key.size()), &params)));
  for (u64 tick = 1; tick <= 4; tick += 1) {
    AC_AsyncTick();
    EXPECT_EQ(large_steps, tick);
    AC_Artifact seen = RequestNow(Str8Make(same_bytes.data(), same_bytes.size()), &params);
    EXPECT_EQ(seen.u64s[0], 100 + tick) << "tick " << tick;
    EXPECT_EQ(pending, tick < 4 ? 1u : 0u) << "tick " << tick;
    AC_Artifact peeked = AC_Peek(LargeKeyStepCreate, Str8Make(same_bytes.data(), same_bytes.size()));
    EXPECT_EQ(peeked.u64s[0], tick < 4 ? 100 + tick : 0) << "tick " << tick;
  }
  EXPECT_EQ(large_peeks_found, 3u) << "every step after the first resumed from its partial value";
  AC_AsyncTick();
  EXPECT_EQ(large_steps, 4u) << "a finished creation is not run again";
}

}  // namespace artifact_request_test
