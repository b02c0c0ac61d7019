// Local sockets and wake timers: a message and its answer between a listener and a
// connection, reads that do not wait, refused connections and the timer's readiness.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <string>

#include "test_temp_folder.h"
#include "tw_os/os_file.h"
#include "tw_os/os_socket.h"
#include "tw_os/os_time.h"

namespace os_socket_test {

static b32 Readable(i32 fd, int wait_ms) {
  struct pollfd watch = {fd, POLLIN, 0};
  return poll(&watch, 1, wait_ms) == 1;
}

TEST(OSLocalSocket, MessageAnswerAndEndOfStream) {
  TestTempFolder temp;
  std::string path = temp.Join("test.sock");
  // A file left at the path by an instance that ended is replaced.
  ASSERT_TRUE(TestWriteFile(path, "stale"));
  i32 listener = OS_LocalSocketListen(TestStr8(path), 4);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(OS_LocalSocketAccept(listener), -1) << "nothing waits yet";

  i32 client = OS_LocalSocketConnect(TestStr8(path), 1000);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(Readable(listener, 5000));
  i32 server = OS_LocalSocketAccept(listener);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(OS_LocalSocketPeerIsOwnUser(server));

  u8 bytes[16] = {};
  EXPECT_EQ(OS_LocalSocketRead(server, bytes, sizeof(bytes)), OS_SOCKET_READ_PENDING);
  EXPECT_EQ(OS_LocalSocketWrite(client, Str8Lit("hello"), 0), 5u);
  ASSERT_TRUE(Readable(server, 5000));
  EXPECT_EQ(OS_LocalSocketRead(server, bytes, sizeof(bytes)), 5);
  EXPECT_EQ(std::string((char *)bytes, 5), "hello");
  EXPECT_EQ(OS_LocalSocketRead(server, bytes, sizeof(bytes)), OS_SOCKET_READ_PENDING);

  // The answer: nothing to read before it, the byte after it.
  EXPECT_FALSE(OS_LocalSocketWaitReadable(client, OS_NowMicroseconds() + 20000));
  EXPECT_EQ(OS_LocalSocketWrite(server, Str8Lit("!"), 1), 1u);
  EXPECT_TRUE(OS_LocalSocketWaitReadable(client, OS_NowMicroseconds() + 5000000));
  EXPECT_EQ(OS_LocalSocketRead(client, bytes, 1), 1);
  EXPECT_EQ(bytes[0], '!');

  OS_LocalSocketClose(client);
  ASSERT_TRUE(Readable(server, 5000));
  EXPECT_EQ(OS_LocalSocketRead(server, bytes, sizeof(bytes)), 0) << "end of stream";
  // A peer that has gone raises no signal; the write just stops.
  EXPECT_EQ(OS_LocalSocketWrite(server, Str8Lit("late"), 1), 0u);
  EXPECT_EQ(OS_LocalSocketRead(listener, bytes, 1), OS_SOCKET_READ_FAILED);
  OS_LocalSocketClose(server);
  OS_LocalSocketClose(listener);

  // Nothing listens any more (the path stays); bad paths are refused.
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(OS_LocalSocketConnect(TestStr8(path), 1000), -1);
  const std::string refused[] = {"", temp.Join("missing.sock"), "/" + std::string(200, 'x'),
                                 std::string("/tmp/a\0b", 8)};
  for (const std::string &p : refused) EXPECT_EQ(OS_LocalSocketConnect(TestStr8(p), 1000), -1) << p.size();
  EXPECT_EQ(OS_LocalSocketListen(TestStr8(temp.Join("missing_folder/x.sock")), 4), -1);
  EXPECT_EQ(OS_LocalSocketListen(TestStr8("/" + std::string(200, 'x')), 4), -1);
}

TEST(OSWakeTimer, ReadableWhenDueAndClearedWhenSet) {
  i32 timer = OS_WakeTimerCreate();
  ASSERT_GE(timer, 0);
  EXPECT_FALSE(Readable(timer, 0)) << "a new timer is disarmed";
  OS_WakeTimerSet(timer, 1000);
  EXPECT_TRUE(Readable(timer, 5000));
  // Setting clears the expiry; 0 leaves it disarmed.
  OS_WakeTimerSet(timer, 0);
  EXPECT_FALSE(Readable(timer, 30));
  OS_WakeTimerSet(timer, 60000000);
  EXPECT_FALSE(Readable(timer, 0));
  OS_WakeTimerSet(timer, 1);
  EXPECT_TRUE(Readable(timer, 5000));
  OS_WakeTimerClose(timer);
}

// One folder made 0700, and a folder claimed only when it is this user's real folder.
TEST(OSPrivateFolder, MadeOwnerOnlyAndClaimedOnlyWhenReal) {
  TestTempFolder temp;
  ASSERT_EQ(mkdir(temp.Join("open").c_str(), 0755), 0);
  ASSERT_TRUE(TestWriteFile(temp.Join("file"), "x"));
  ASSERT_EQ(mkdir(temp.Join("target").c_str(), 0755), 0);
  ASSERT_EQ(symlink(temp.Join("target").c_str(), temp.Join("link").c_str()), 0);
  struct Case {
    const char *name;
    b32 made;  // OS_MakeFolderOwnerOnly
    b32 claimed;  // OS_FolderClaimPrivate afterwards
  };
  const Case cases[] = {
      {"new", 1, 1},
      {"open", 1, 1},
      {"file", 1, 0},
      {"link", 1, 0},
      {"missing/child", 0, 0},
  };
  for (const Case &c : cases) {
    std::string joined = temp.Join(c.name);
    Str8 path = TestStr8(joined);
    EXPECT_EQ(OS_MakeFolderOwnerOnly(path), c.made) << c.name;
    EXPECT_EQ(OS_FolderClaimPrivate(path), c.claimed) << c.name;
    struct stat st;
    if (c.claimed) {
      ASSERT_EQ(lstat(temp.Join(c.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    }
  }
  // The link's target keeps its mode: the claim never goes through the link.
  struct stat st;
  ASSERT_EQ(stat(temp.Join("link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace os_socket_test
