// Access scopes: pins raised per touch and released on close, recycled records; stripes.
#include <gtest/gtest.h>

#include "lane_test_support.h"
#include "tw_base/access.h"
#include "tw_base/atomics.h"

namespace access_test {

TEST(Access, TouchesPinUntilCloseAndRefreshTimeAndTick) {
  lane_test::AdvanceUpdateTicks(1);
  AccessPin pin = {};
  // Starting at 5 shows that the scope changes the count only by its own touches: three raise it
  // to 8, and the close must return it to 5, not to zero.
  pin.ref_count = 5;
  OS_Handle rw_mutex = OS_RWMutexAlloc();
  OS_Handle cond_var = OS_CondVarAlloc();
  u64 before_us = OS_NowMicroseconds();

  Access *access = AccessOpen();
  AccessTouch(access, &pin, cond_var, rw_mutex);
  AccessTouch(access, &pin, OS_HandleZero(), OS_HandleZero());  // neither lock nor condition variable
  AccessTouch(access, &pin, cond_var, OS_HandleZero());
  EXPECT_EQ(AtomicLoadU64(&pin.ref_count), 8u);
  EXPECT_GE(AtomicLoadU64(&pin.last_touch_us), before_us);
  EXPECT_EQ(AtomicLoadU64(&pin.last_touch_tick), UpdateTick_Get());
  AccessClose(access);
  EXPECT_EQ(AtomicLoadU64(&pin.ref_count), 5u);

  // The scope was handed these handles by its touches, so they are released only after it has
  // closed.
  OS_CondVarRelease(cond_var);
  OS_RWMutexRelease(rw_mutex);
}

TEST(Access, ScopesAndTouchesAreRecycledWithoutGrowingTheArena) {
  AccessPin pins[8] = {};
  // Each round uses two scopes and nine touches; pins[0] is held by both scopes at once, so
  // closing the inner one must leave the outer one's pin in place.
  auto round = [&] {
    Access *outer = AccessOpen();
    Access *inner = AccessOpen();
    for (AccessPin &pin : pins) AccessTouch(inner, &pin, OS_HandleZero(), OS_HandleZero());
    AccessTouch(outer, &pins[0], OS_HandleZero(), OS_HandleZero());
    AccessClose(inner);
    AccessClose(outer);
  };
  // The first round allocates the records, so the position is read after it; any later growth
  // means a record was not reused.
  round();
  u64 pos = ArenaPos(ThreadCtx_Get()->access_arena);
  for (int i = 0; i < 100; i += 1) round();
  EXPECT_EQ(ArenaPos(ThreadCtx_Get()->access_arena), pos);
  for (AccessPin &pin : pins) EXPECT_EQ(pin.ref_count, 0u);

  // A scope closed without touches comes back cleared.
  Access *empty = AccessOpen();
  AccessClose(empty);
  Access *again = AccessOpen();
  EXPECT_EQ(again, empty);
  EXPECT_EQ(again->first_touch, nullptr);
  AccessClose(again);
}

TEST(Stripes, CountFollowsProcessorsUpToFourAndRecordsRecycle) {
  struct Case {
    u64 processors;
    u64 stripes;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {16, 4}};
  for (const Case &c : cases) EXPECT_EQ(StripeCountFromProcessorCount(c.processors), c.stripes) << c.processors;

  Arena *arena = ArenaAllocDefault();
  StripeArray stripes = StripeArray_Alloc(arena);
  ASSERT_GE(stripes.count, 1u);
  // Slots wrap around the count: with four stripes slot 5 gives index 1, with a single stripe slot
  // 2 gives index 0.
  EXPECT_EQ(StripeFromSlot(&stripes, stripes.count + 1), &stripes.v[1 % stripes.count]);
  Stripe *stripe = &stripes.v[0];
  u64 *record = (u64 *)Stripe_AllocRecord(stripe, 64, 8);
  // Dirtying bytes 24 to 31 makes the later zero check cover more than the record's first word.
  record[3] = 7;
  Stripe_FreeRecord(stripe, record);
  u64 *again = (u64 *)Stripe_AllocRecord(stripe, 64, 8);
  EXPECT_EQ(again, record);
  EXPECT_EQ(again[0], 0u);
  EXPECT_EQ(again[3], 0u);
  StripeArray_Release(&stripes);
  EXPECT_EQ(stripes.count, 0u);
  // A second release must accept the array already emptied by the first.
  StripeArray_Release(&stripes);
  ArenaRelease(arena);
}

}  // namespace access_test
