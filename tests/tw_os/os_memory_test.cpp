// Virtual memory: reserve, commit, decommit and the system facts.
#include <gtest/gtest.h>

#include "tw_os/os_memory.h"

TEST(OSMemory, FactsAreRead) {
  const OS_SystemFacts *facts = OS_SystemFactsGet();
  EXPECT_GE(facts->processor_count, 1u);
  EXPECT_TRUE(IsPow2(facts->page_size));
  EXPECT_EQ(facts->counter_frequency, 1000000000ull);
}

TEST(OSMemory, CommitDecommitRoundTrip) {
  u64 size = MB(4);
  u8 *base = (u8 *)OS_ReserveMemory(size);
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(OS_CommitMemory(base, MB(1)));
  base[MB(1) - 1] = 42;
  OS_DecommitMemory(base, MB(1));
  ASSERT_TRUE(OS_CommitMemory(base, MB(1)));
  EXPECT_EQ(base[MB(1) - 1], 0);  // decommitted pages come back zeroed
  OS_ReleaseMemory(base, size);
}
