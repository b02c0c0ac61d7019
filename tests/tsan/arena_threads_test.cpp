// Arenas on many threads at once: the shared live-memory counters stay consistent.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tw_base/arena.h"

TEST(ArenaThreads, SiteStatisticsBalanceAcrossThreads) {
  static const char site[] = "arena_threads_test:1";
  u64 committed_before = ArenaTotalCommitted();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t += 1) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; i += 1) {
        Arena *arena = ArenaAlloc(ArenaParams{0, KB(256), KB(64), 0, site});
        ArenaPush(arena, KB(300), 8, 1);  // forces a chained block
        ArenaRelease(arena);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  ArenaSiteStat top[512];
  u64 count = ArenaSiteStatsTop(top, 512);
  for (u64 i = 0; i < count; i += 1) EXPECT_NE(top[i].site, site);
  EXPECT_EQ(ArenaTotalCommitted(), committed_before);
}
