// The read artifact on one thread: its key layout, the keys it refuses, and where the whole-file
// read leaves files to the direct read.
#include <gtest/gtest.h>

#include <string>

#include "test_temp_folder.h"
#include "tw_file_stream/file_stream.h"

namespace file_stream_key_test {

struct KeyFixture : ::testing::Test {
  void SetUp() override {
    C_Init();
    AC_Init();
    FS_Init();
  }
  void TearDown() override { AC_Shutdown(); }
};

static std::string ReadThroughKey(Str8 key, u32 *status) {
  *status = AC_Status_Done;
  u32 cancel_word = 0;
  u64 generation = 0;
  AC_Artifact value = FileStream_Read(key, &cancel_word, status, &generation);
  U128 hash = C_HashFromKey(FileStream_KeyFromArtifact(value));
  if (U128IsZero(hash)) return "<unbound>";
  Access *access = AccessOpen();
  std::string text = TestStdString(C_DataFromHash(access, hash));
  AccessClose(access);
  return text;
}

TEST_F(KeyFixture, KeyLayoutAndRefusedKeys) {
  TestTempFolder folder;
  std::string path = folder.Join("keyed");
  ASSERT_TRUE(TestWriteFile(path, "keyed bytes"));
  TempArena scratch = ScratchBegin(0, 0);
  Str8 key = FileStream_KeyFromPathRange(scratch.arena, TestStr8(path), R1U64(6, 11));
  ASSERT_EQ(key.size, path.size() + 24);
  u64 path_size;
  memcpy(&path_size, key.str, 8);
  EXPECT_EQ(path_size, path.size());
  EXPECT_EQ(memcmp(key.str + 8, path.data(), path.size()), 0);

  u32 status;
  EXPECT_EQ(ReadThroughKey(key, &status), "bytes");
  EXPECT_EQ(status, (u32)AC_Status_Done);
  // Without the range the read covers nothing.
  EXPECT_EQ(ReadThroughKey(Str8Prefix(key, path.size() + 8), &status), "");

  // Keys that fail the checks read as a missing file: complete, nothing bound.
  u8 *long_key = PushArray(scratch.arena, u8, 8 + FS_PATH_MAX + 1 + 16);
  u64 too_long = FS_PATH_MAX + 1;
  memcpy(long_key, &too_long, 8);
  u64 short_path = 40;
  u8 short_key[16] = {};
  memcpy(short_key, &short_path, 8);
  Str8 refused[] = {Str8Make(key.str, 7), Str8Make(long_key, 8 + FS_PATH_MAX + 1 + 16), Str8Make(short_key, 16)};
  for (Str8 bad : refused) {
    EXPECT_EQ(ReadThroughKey(bad, &status), "<unbound>") << bad.size;
    EXPECT_EQ(status, (u32)AC_Status_Done);
  }
  ScratchEnd(scratch);
}

}  // namespace file_stream_key_test

namespace file_stream_key_test {

TEST(WholeFileReader, DirectReadServesWithoutTheCacheAndOnLanes) {
  C_Init();
  AC_Init();
  FS_Init();
  TestTempFolder folder;
  std::string path = folder.Join("whole");
  ASSERT_TRUE(TestWriteFile(path, "whole file"));
  TempArena scratch = ScratchBegin(0, 0);
  Str8 out = {};
  EXPECT_TRUE(FileStream_DataFromPath(scratch.arena, TestStr8(path), &out));
  EXPECT_EQ(TestStdString(out), "whole file");
  // Where the streams decline, OS_DataFromFilePath still reads the file itself.
  ThreadSetAsyncLane(1);
  EXPECT_FALSE(FileStream_DataFromPath(scratch.arena, TestStr8(path), &out));
  EXPECT_EQ(TestStdString(OS_DataFromFilePath(scratch.arena, TestStr8(path))), "whole file");
  ThreadSetAsyncLane(0);
  AC_Shutdown();
  EXPECT_FALSE(FileStream_DataFromPath(scratch.arena, TestStr8(path), &out));
  EXPECT_EQ(TestStdString(OS_DataFromFilePath(scratch.arena, TestStr8(path))), "whole file");
  ScratchEnd(scratch);
}

}  // namespace file_stream_key_test
