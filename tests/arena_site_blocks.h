// Test helper: how many arena blocks made in one source file are alive, for tests that a job's
// arena is freed (by whichever thread frees it) and not left behind.
#pragma once

#include <string.h>

#include <vector>

#include "tw_base/arena.h"

// Live arena blocks made at sites in the named source file ("document/read.cpp").
inline i64 TestLiveBlocksMadeIn(const char *file) {
  std::vector<ArenaSiteStat> top(4096);
  u64 count = ArenaSiteStatsTop(top.data(), top.size());
  i64 blocks = 0;
  for (u64 i = 0; i < count; i += 1) {
    if (strstr(top[i].site, file)) blocks += top[i].live_blocks;
  }
  return blocks;
}
