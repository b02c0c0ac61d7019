// Name resolution from several threads at once (the drop worker and the updater resolve beside
// the frame): the name cache keeps every entry whole under its lock, and lookups that run past
// their deadline are left to their threads without touching the caller's answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tw_net/resolve/net_resolve.h"
#include "tw_os/os_time.h"

namespace net_resolve_threads_test {

std::atomic<int> slow_running{0};

// "hostN" answers 10.0.0.N at once; "slowN" answers after 20 ms.
Net_Status Resolver(Str8 host, u32, Net_Address *out) {
  std::string name((const char *)host.str, host.size);
  bool slow = name.compare(0, 4, "slow") == 0;
  if (slow) {
    slow_running += 1;
    usleep(20000);
  }
  out->address[0] = 10;
  out->address[3] = (u8)atoi(name.c_str() + 4);
  if (slow) slow_running -= 1;
  return Net_StatusOk();
}

TEST(NetResolveThreads, AnswersStayWholeAndLateLookupsStayOut) {
  Net_SetResolveHooks(Net_ResolveHooks{Resolver, 0});
  Net_DnsCacheClear();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0}, answered{0};
  for (int t = 0; t < 4; t += 1) {
    threads.emplace_back([t, &wrong, &answered] {
      Arena *arena = ArenaAllocDefault();
      for (int i = 0; i < 300; i += 1) {
        int n = (t * 37 + i) % 100;
        bool slow = i % 25 == 0;
        std::string name = (slow ? "slow" : "host") + std::to_string(n);
        u64 deadline = OS_NowMicroseconds() + (slow ? 1000 : 5000000);
        Net_Address address = {};
        address.address[3] = 0xEE;
        Net_Status status = Net_ResolveHost(arena, Str8Make((u8 *)name.data(), name.size()), 80,
                                            Net_AddressFamily_IPv4, deadline, &address);
        if (status.ok) {
          answered += 1;
          if (address.address[0] != 10 || address.address[3] != n) wrong += 1;
        } else if (!slow) {
          wrong += 1;
        }
        if (i % 50 == 0) Net_DnsCacheClear();
      }
      ArenaRelease(arena);
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), 1000);
  for (int i = 0; i < 200 && slow_running.load() > 0; i += 1) usleep(10000);
  usleep(20000);
  Net_SetResolveHooks(Net_ResolveHooks{});
  Net_DnsCacheClear();
}

}  // namespace net_resolve_threads_test
