// Reader threads of open requests under ThreadSanitizer: a read cancelled at any moment ends on
// its own thread, its job is reclaimed only after it set done, a read left alone hands its
// bytes over intact, and a read left at the program's end is freed once, by one side.
#include <gtest/gtest.h>

#include <string>

#include "apps/orlet/document/read.h"
#include "arena_site_blocks.h"
#include "test_temp_folder.h"
#include "tw_os/os_time.h"

namespace app_read_cancel_test {

TEST(AppReadThreads, CancelledReadsEndAloneAndAreReclaimedAfterDone) {
  TestTempFolder folder;
  std::string path = folder.Join("image.bin");
  {
    std::string bytes(MB(20) + 123, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 31 >> 3);
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  Str8 path8 = Str8Make(path.data(), path.size());
  ImageReadJob *finished = 0;
  u32 cancelled_before_done = 0;
  for (u32 round = 0; round < 16; round++) {
    ImageReadJob *job = App_ReadJobAlloc(path8);
    ASSERT_TRUE(App_ReadJobLaunch(job));
    // A second open comes at a different moment of the read each round.
    for (u32 i = 0; i < round * 20000; i++) {
      asm volatile("" ::: "memory");  // the wait loop stays a loop
    }
    if (round % 4 == 3) {
      // Left alone: the main thread takes the bytes after seeing done.
      while (!App_ReadJobDone(job)) {
      }
      EXPECT_EQ(job->result, (u64)AppReadResult_Ok);
      ASSERT_EQ(job->byte_count, (u64)MB(20) + 123);
      EXPECT_EQ(job->bytes[MB(20) + 122], (u8)((u64)(MB(20) + 122) * 31 >> 3));
      EXPECT_EQ(job->chunk_reads, 3u);
      ArenaRelease(job->arena);
      continue;
    }
    if (!App_ReadJobDone(job)) cancelled_before_done += 1;
    App_ReadJobCancel(&finished, job);
    // Frames: each reclaims what has ended, never a job whose thread still runs.
    App_ReadJobsReclaim(&finished);
  }
  while (App_ReadJobsReclaim(&finished) != 0) {
  }
  EXPECT_EQ(finished, nullptr);
  EXPECT_GT(cancelled_before_done, 0u);
}

// Reads the program leaves at its end, at a different moment of each read: each job is freed
// exactly once, by the end when its reader had finished, else by the reader when it does.
TEST(AppReadThreads, ReadsLeftAtTheEndAreFreedByWhicheverSideIsLast) {
  TestTempFolder folder;
  std::string path = folder.Join("image.bin");
  {
    std::string bytes(MB(20), '\x5a');
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  i64 blocks_before = TestLiveBlocksMadeIn("document/read.cpp");
  for (u32 round = 0; round < 16; round++) {
    ImageReadJob *job = App_ReadJobAlloc(Str8Make(path.data(), path.size()));
    ASSERT_TRUE(App_ReadJobLaunch(job));
    for (u32 i = 0; i < round * 20000; i++) {
      asm volatile("" ::: "memory");
    }
    ImageReadJob *finished = 0;
    App_ReadJobCancel(&finished, job);
    App_ReadJobsAbandon(&finished);
    EXPECT_EQ(finished, nullptr);
  }
  u64 end = OS_NowMicroseconds() + 30000000;
  while (TestLiveBlocksMadeIn("document/read.cpp") != blocks_before && OS_NowMicroseconds() < end) OS_SleepMilliseconds(1);
  EXPECT_EQ(TestLiveBlocksMadeIn("document/read.cpp"), blocks_before);
}

}  // namespace app_read_cancel_test
