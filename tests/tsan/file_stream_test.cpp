// File streams through the artifact cache and the content store, with the lanes running and
// without: whole and ranged reads, re-reads after a change, files that cannot be opened or
// keep changing, and the change check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "lane_test_support.h"
#include "test_temp_folder.h"
#include "tw_base/cfg.h"
#include "tw_file_stream/file_stream.h"

namespace file_stream_test {

struct StreamFixture : ::testing::TestWithParam<u64> {
  void SetUp() override {
    C_Init();
    AC_Init();
    FS_Init();
    if (GetParam() > 0) lane_test::StartLanes(GetParam());
  }
  void TearDown() override {
    Async_Shutdown();
    AC_Shutdown();
  }
};

static std::string ReadWhole(const std::string &path) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 data = OS_DataFromFilePath(scratch.arena, TestStr8(path));
  std::string text = TestStdString(data);
  ScratchEnd(scratch);
  return text;
}

// The bytes of a ranged stream, or "<unbound>" when its key has no binding.
static std::string ReadRange(const std::string &path, Rng1U64 range) {
  AC_Artifact value = FileStream_Open(TestStr8(path), range, U64Max);
  U128 hash = C_HashFromKey(FileStream_KeyFromArtifact(value));
  if (U128IsZero(hash)) return "<unbound>";
  Access *access = AccessOpen();
  std::string text = TestStdString(C_DataFromHash(access, hash));
  AccessClose(access);
  return text;
}

static void SetModifiedSeconds(const std::string &path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_P(StreamFixture, RereadsAFileAfterItChanges) {
  TestTempFolder folder;
  struct Case {
    const char *name;
    const char *second;
    b32 same_size_new_time;
  } cases[] = {{"size change", "second, longer contents", 0}, {"time change only", "SECOND", 1}};
  for (const Case &c : cases) {
    std::string path = folder.Join(c.name);
    ASSERT_TRUE(TestWriteFile(path, c.same_size_new_time ? "first!" : "first"));
    SetModifiedSeconds(path, 1000000000);
    std::string first = TestReadFile(path);
    EXPECT_EQ(ReadWhole(path), first) << c.name;
    EXPECT_EQ(ReadWhole(path), first) << c.name << ": served again";
    EXPECT_EQ(FileStream_Generation(TestStr8(path)), 0u);
    // Replaced in one step with its new time already set: lanes may run the change check at any
    // moment, and a check between the write and the time change would count two changes.
    ASSERT_TRUE(TestWriteFile(path + ".new", c.second));
    SetModifiedSeconds(path + ".new", 1000000100);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(ReadWhole(path), c.second) << c.name;
    EXPECT_EQ(FileStream_Generation(TestStr8(path)), 1u) << c.name << ": one change, one generation";
    EXPECT_EQ(ReadWhole(path), c.second) << c.name;
    EXPECT_EQ(FileStream_Generation(TestStr8(path)), 1u) << c.name;
  }
}

TEST_P(StreamFixture, ChangeCheckRaisesTheGenerationBeforeTheNextOpen) {
  TestTempFolder folder;
  std::string path = folder.Join("watched");
  ASSERT_TRUE(TestWriteFile(path, "watched"));
  EXPECT_EQ(ReadWhole(path), "watched");
  // Replaced in one step: lanes still busy from the read may run the change check at any time,
  // and a check between a truncation and the write would count two changes.
  ASSERT_TRUE(TestWriteFile(path + ".new", "watched, changed"));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  if (Async_LaneCount() == 0) {
    FileStream_AsyncTick();
  } else {
    Async_Wake(0);
  }
  EXPECT_TRUE(lane_test::WaitFor([&] { return FileStream_Generation(TestStr8(path)) == 1; }));
  EXPECT_EQ(ReadWhole(path), "watched, changed");
  EXPECT_EQ(FileStream_Generation(TestStr8(path)), 1u);
}

TEST_P(StreamFixture, RangesFoldersAndMissingFiles) {
  TestTempFolder folder;
  std::string path = folder.Join("ranges");
  ASSERT_TRUE(TestWriteFile(path, "0123456789"));
  struct Case {
    Rng1U64 range;
    const char *expected;
  } cases[] = {
      {{0, U64Max}, "0123456789"}, {{2, 5}, "234"}, {{8, 100}, "89"},
      {{10, 20}, ""},              {{50, 60}, ""},  {{5, 5}, ""},       {{7, 3}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(ReadRange(path, c.range), c.expected) << c.range.min << ".." << c.range.max;
  // A folder submits an empty blob instead of being read again and again.
  EXPECT_EQ(ReadRange(folder.Path(), R1U64(0, U64Max)), "");
  // A missing file completes with an unbound key; once it appears it is read.
  std::string later = folder.Join("later");
  EXPECT_EQ(ReadRange(later, R1U64(0, U64Max)), "<unbound>");
  EXPECT_EQ(ReadWhole(later), "");
  ASSERT_TRUE(TestWriteFile(later, "arrived"));
  EXPECT_EQ(ReadWhole(later), "arrived");
  // Deleted after a read: the stream sees it go.
  ASSERT_EQ(unlink(later.c_str()), 0);
  EXPECT_EQ(ReadWhole(later), "");
}

TEST_P(StreamFixture, FileThatExistsButCannotBeOpenedReadsEmpty) {
  TestTempFolder folder;
  std::string dangling = folder.Join("dangling");
  ASSERT_EQ(symlink("/nonexistent/orlet/target", dangling.c_str()), 0);
  std::string socket_path = folder.Join("socket");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(fd, (struct sockaddr *)&address, sizeof(address)), 0);
  for (const std::string &path : {dangling, socket_path}) {
    EXPECT_EQ(ReadRange(path, R1U64(0, U64Max)), "<unbound>") << path;
    EXPECT_EQ(ReadWhole(path), "") << path;
  }
  close(fd);
}

struct Rewriter {
  std::string path;
  std::atomic<u32> stop;
  std::atomic<u64> writes;
};

static void RewriteLoop(void *arg) {
  Rewriter *rewriter = (Rewriter *)arg;
  for (u64 i = 0; !rewriter->stop.load(); i += 1) {
    // One write call per version (stdio would split 5000 bytes into 4096 + 904).
    std::string text = i % 2 ? std::string(3000, 'a') : std::string(5000, 'b');
    int fd = open(rewriter->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, text.data(), text.size());
      (void)written;
      close(fd);
    }
    rewriter->writes.fetch_add(1);
  }
}

TEST_P(StreamFixture, FileThatKeepsChangingIsReadABoundedNumberOfTimes) {
  TestTempFolder folder;
  Rewriter rewriter;
  rewriter.path = folder.Join("churning");
  rewriter.stop = 0;
  rewriter.writes = 0;
  ASSERT_TRUE(TestWriteFile(rewriter.path, "start"));
  OS_Handle thread = OS_ThreadLaunch(RewriteLoop, &rewriter);
  ASSERT_TRUE(lane_test::WaitFor([&] { return rewriter.writes.load() > 10; }));
  for (int i = 0; i < 5; i += 1) {
    // Each read ends: with nothing, or with bytes whose size the file had (the writer
    // truncates before each write, so an empty file is a version too; and one write call
    // grows the file a page at a time, so 4096 bytes of the 5000-byte version are one too).
    std::string text = ReadRange(rewriter.path, R1U64(0, U64Max));
    b32 one_letter = !text.empty() && text.find_first_not_of(text[0]) == std::string::npos;
    b32 a_version = one_letter && ((text[0] == 'a' && text.size() == 3000) ||
                                   (text[0] == 'b' && (text.size() == 5000 || text.size() == 4096)));
    EXPECT_TRUE(text == "<unbound>" || text.empty() || a_version || text == "start") << text.size();
  }
  rewriter.stop = 1;
  OS_ThreadJoin(thread, U64Max);
}

TEST_P(StreamFixture, FileThatReadsShortEveryTimeEndsEmpty) {
  // A kernel file reports 4096 bytes and has a few: every read is short, however often it
  // is tried. The read gives up after a bounded number of attempts instead of for ever.
  const char *path = "/sys/devices/system/cpu/online";
  std::string contents = TestReadFile(path);
  struct stat st;
  if (stat(path, &st) != 0 || contents.empty() || (size_t)st.st_size == contents.size()) {
    GTEST_SKIP() << "no kernel file that reports more bytes than it has";
  }
  u64 start = OS_NowMicroseconds();
  EXPECT_EQ(ReadRange(path, R1U64(0, U64Max)), "<unbound>");
  EXPECT_LT(OS_NowMicroseconds() - start, 10000000u);
  // The whole-file read leaves such files to the direct read, which follows the contents.
  EXPECT_EQ(ReadWhole(path), contents);
}

// Bytes that differ from position to position, so a short or shifted read shows.
static std::string PatternBytes(size_t size, u32 seed) {
  std::string bytes(size, '\0');
  u32 state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i += 1) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = (char)(state >> 24);
  }
  return bytes;
}

TEST_P(StreamFixture, ReadsThroughLinksTakeTheSizeAndStampOfTheFileRead) {
  TestTempFolder folder;
  std::string image = folder.Join("image.png");
  std::string image_bytes = PatternBytes(100000, 1);
  ASSERT_TRUE(TestWriteFile(image, image_bytes));
  std::string link = folder.Join("link.png");
  std::string link_to_link = folder.Join("link_to_link.png");
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(link.c_str(), link_to_link.c_str()), 0);
  for (const std::string &path : {link, link_to_link, link, image}) {
    EXPECT_EQ(ReadWhole(path), image_bytes) << path;
  }

  // A settings file kept elsewhere and linked into place, as dotfile managers do.
  std::string settings = folder.Join("settings.cfg1");
  std::string settings_link = folder.Join("linked.cfg1");
  TempArena scratch = ScratchBegin(0, 0);
  Cfg saved = {scratch.arena, 0, 0, 0};
  Cfg_SetStr8(&saved, Str8Lit("last_folder"), TestStr8(std::string(300, 'f')));
  Cfg_SetS64(&saved, Str8Lit("zoom"), 7);
  ASSERT_TRUE(Cfg_Save(&saved, TestStr8(settings)));
  ASSERT_EQ(symlink(settings.c_str(), settings_link.c_str()), 0);
  EXPECT_EQ(ReadWhole(settings_link), TestReadFile(settings));
  Cfg loaded = {scratch.arena, 0, 0, 0};
  EXPECT_TRUE(Cfg_Parse(&loaded, TestStr8(settings_link)));
  CfgNode *zoom = Cfg_NodeFromKey(&loaded, Str8Lit("zoom"));
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->int_value, 7);
  ScratchEnd(scratch);

  // The target changes while the link itself stays as it was: the next read sees it.
  std::string changed = PatternBytes(100000, 2);
  ASSERT_TRUE(TestWriteFile(image, changed));
  EXPECT_EQ(ReadWhole(link_to_link), changed);
  EXPECT_EQ(ReadWhole(link), changed);

  // A link to a folder and a dangling link read as nothing, and are not retried for ever.
  std::string folder_link = folder.Join("folder_link");
  std::string dangling = folder.Join("dangling.png");
  ASSERT_EQ(symlink(folder.Path().c_str(), folder_link.c_str()), 0);
  ASSERT_EQ(symlink(folder.Join("missing.png").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(ReadWhole(folder_link), "");
  EXPECT_EQ(ReadRange(folder_link, R1U64(0, U64Max)), "");
  EXPECT_EQ(ReadWhole(dangling), "");
  EXPECT_EQ(ReadRange(dangling, R1U64(0, U64Max)), "<unbound>");
}

TEST_P(StreamFixture, EveryReadAfterAChangeReturnsTheNewBytes) {
  TestTempFolder folder;
  // Same-size rewrites in place, faster than a millisecond apart.
  std::string path = folder.Join("rewritten");
  for (u32 i = 0; i < 50; i += 1) {
    std::string bytes = PatternBytes(4096, i + 10);
    ASSERT_TRUE(TestWriteFile(path, bytes));
    ASSERT_EQ(ReadWhole(path), bytes) << "rewrite " << i;
  }

  // A replace that keeps the old modification time (cp -p of a file with the same time).
  std::string target = folder.Join("kept_time");
  std::string source = folder.Join("source");
  std::string old_bytes = PatternBytes(2048, 100);
  std::string new_bytes = PatternBytes(2048, 101);
  ASSERT_TRUE(TestWriteFile(target, old_bytes));
  ASSERT_TRUE(TestWriteFile(source, new_bytes));
  SetModifiedSeconds(target, 1000000000);
  SetModifiedSeconds(source, 1000000000);
  EXPECT_EQ(ReadWhole(target), old_bytes);
  std::string copy = "cp -p '" + source + "' '" + target + "'";
  ASSERT_EQ(system(copy.c_str()), 0);
  EXPECT_EQ(ReadWhole(target), new_bytes);
  // Renamed over the target with the old time: another file under the same name.
  std::string third = folder.Join("third");
  std::string third_bytes = PatternBytes(2048, 102);
  ASSERT_TRUE(TestWriteFile(third, third_bytes));
  SetModifiedSeconds(third, 1000000000);
  ASSERT_EQ(rename(third.c_str(), target.c_str()), 0);
  EXPECT_EQ(ReadWhole(target), third_bytes);
}

INSTANTIATE_TEST_SUITE_P(Lanes, StreamFixture, ::testing::Values(0, 2), [](const ::testing::TestParamInfo<u64> &info) {
  return info.param == 0 ? std::string("NoLanes") : "Lanes" + std::to_string(info.param);
});

}  // namespace file_stream_test
