// The TLS session cache from several threads at once: stores and lookups under its lock keep
// every entry whole (a session's id bytes always belong to the host it is stored for).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tw_http/http.h"

TEST(NetSessionCacheThreads, EntriesStayWhole) {
  Net_Init();
  Http_TlsSessionCacheClear();
  std::vector<std::thread> threads;
  std::atomic<int> torn_count{0};
  for (int t = 0; t < 4; t += 1) {
    threads.emplace_back([t, &torn_count] {
      for (int i = 0; i < 500; i += 1) {
        u8 tag = (u8)((t * 7 + i) % 12);
        std::string host = "host" + std::to_string(tag);
        Http_TlsSession s = {};
        s.valid = 1;
        s.session_id_length = 32;
        memset(s.session_id, tag, sizeof(s.session_id));
        memset(s.master_secret, tag, sizeof(s.master_secret));
        Http_TlsSessionCachePut(Str8Make(host.data(), host.size()), &s);
        Http_TlsSession out = {};
        u8 probe = (u8)((tag + 5) % 12);
        std::string probe_host = "host" + std::to_string(probe);
        if (Http_TlsSessionCacheLookup(Str8Make(probe_host.data(), probe_host.size()), &out)) {
          for (u8 b : out.session_id) {
            if (b != probe) torn_count += 1;
          }
          for (u8 b : out.master_secret) {
            if (b != probe) torn_count += 1;
          }
        }
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(torn_count.load(), 0);
  Http_TlsSessionCacheClear();
}
