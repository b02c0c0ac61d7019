// The colour layer's once-filled tables (the sRGB decode table and the CAM16 viewing conditions)
// reached first from many threads at once: filled once, and every thread sees the filled values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tw_color/color_internal.h"
#include "tw_color/color_spaces.h"

namespace color_tables_test {

TEST(ColorTablesThreads, FirstUseFromManyThreadsFillsOnce) {
  ASSERT_EQ(Color_DecodeTableFillCount(), 0u) << "nothing in this process may have used the tables yet";
  ASSERT_EQ(CAM16_ViewingConditionsFillCount(), 0u);
  const int thread_count = 8;
  std::atomic<int> ready{0};
  std::vector<OKLab> labs(thread_count);
  std::vector<CAM16UCS> ucs(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; t += 1) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < thread_count) {
      }
      // Half the threads reach CAM16 first, half the decode table.
      if (t & 1) {
        ucs[t] = CAM16UCS_FromXYZ(41.24f, 21.26f, 1.93f);
        labs[t] = OklabFromRgb8(200, 100, 50, ColorGamut_DisplayP3);
      } else {
        labs[t] = OklabFromRgb8(200, 100, 50, ColorGamut_DisplayP3);
        ucs[t] = CAM16UCS_FromXYZ(41.24f, 21.26f, 1.93f);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(Color_DecodeTableFillCount(), 1u);
  EXPECT_EQ(CAM16_ViewingConditionsFillCount(), 1u);
  for (int t = 1; t < thread_count; t += 1) {
    EXPECT_EQ(memcmp(&labs[t], &labs[0], sizeof(OKLab)), 0) << t;
    EXPECT_EQ(memcmp(&ucs[t], &ucs[0], sizeof(CAM16UCS)), 0) << t;
  }
  EXPECT_GT(ucs[0].J, 40.0f);
}

}  // namespace color_tables_test
