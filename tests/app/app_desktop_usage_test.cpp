// Usage statistics: the USAGE1 file merged by several processes under its lock, stale lines
// folded into the total, and the files and locks that leave the time pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apps/orlet/desktop/desktop.h"
#include "apps/orlet/desktop/desktop_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_base/fmt.h"
#include "tw_os/os_time.h"

namespace {

// An application state with nothing but its preferences path in a private data root.
class UsageState {
 public:
  // Swaps the global app_state for a private one until destruction. Instances must end in reverse
  // order of their creation, since each puts back the pointer it found.
  explicit UsageState(u64 session_id = 0) {
    std::string prefs = root_.Join("prefs");
    mkdir(prefs.c_str(), 0700);
    arena_ = ArenaAllocDefault();
    state_ = PushStruct(arena_, AppState);
    App_StateAttachAreas(state_, arena_);
    state_->arena = arena_;
    state_->preferences->prefs_path = PushStr8Copy(arena_, TestStr8(prefs + "/orletapp.cfg"));
    state_->desktop->usage_session_id = session_id;
    saved_ = app_state;
    app_state = state_;
  }
  ~UsageState() {
    // The global is put back first because the private state lives in the arena released next.
    app_state = saved_;
    ArenaRelease(arena_);
  }
  AppState *operator->() { return state_; }
  AppState *get() { return state_; }
  // The flush gets no path of its own: it works from prefs_path, and the tests expect the usage
  // file beside the preferences file, with its lock next to it.
  std::string UsagePath() const { return root_.Path() + "/prefs/orletapp.usage"; }
  std::string LockPath() const { return UsagePath() + ".lock"; }
  std::string Read() const { return TestReadFile(UsagePath()); }
  UsageStats Parsed() const {
    std::string text = Read();
    return App_UsageParse(TestStr8(text));
  }

 private:
  TestTempFolder root_;
  Arena *arena_ = nullptr;
  AppState *state_ = nullptr;
  AppState *saved_ = nullptr;
};

// The result points into the stats passed in, so that object must outlive it; assigning a new
// parse to the same variable changes what the pointer shows. A missing id gives nullptr.
const UsageSession *FindSession(const UsageStats &stats, u64 id) {
  for (u32 i = 0; i < stats.session_count; i += 1) {
    if (stats.sessions[i].session_id == id) return &stats.sessions[i];
  }
  return nullptr;
}

// Writes the format by hand, apart from the code under test. A total of 1000 and the session {9,
// 300, seen} give "USAGE1", "1", "total 1000" and "s 9 300 seen", each on its own line, with seen
// as a number.
std::string UsageFile(u64 total, const std::vector<UsageSession> &sessions) {
  std::string text = "USAGE1\n1\ntotal " + std::to_string(total) + "\n";
  for (const UsageSession &s : sessions) {
    text += "s " + std::to_string(s.session_id) + " " + std::to_string(s.accumulated_us) + " " +
            std::to_string(s.last_seen_us) + "\n";
  }
  return text;
}

TEST(AppUsage, FirstFlushWritesTheFileWithOneLine) {
  UsageState state(77);
  state->desktop->usage_pending_us = 5;
  // The clock readings on both sides of the flush bound the last-seen stamp, whose exact value
  // cannot be known beforehand.
  u64 before = OS_NowUnixMicroseconds();
  App_UsageFlush(0);
  u64 after = OS_NowUnixMicroseconds();
  std::string text = state.Read();
  std::string head = "USAGE1\n1\ntotal 0\ns 77 5 ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  ASSERT_EQ(text.back(), '\n');
  u64 now = std::stoull(text.substr(head.size()));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // Rebuilding the whole text from the parsed stamp proves that nothing follows it but one line
  // feed.
  EXPECT_EQ(text, head + std::to_string(now) + "\n");
  EXPECT_EQ(state->desktop->usage_pending_us, 0u);
  // A flush that is not final leaves the file's total at 0 and puts the 5 us on the session's
  // line; the overall figure is the two together.
  EXPECT_EQ(state->desktop->usage_overall_us, 5u);
}

// Two processes (children of the test) flush in turn; the first then ends with its final flush.
TEST(AppUsage, TwoProcessesKeepTwoLinesUntilOneExits) {
  UsageState state;
  struct Child {
    pid_t pid;
    int command;
    int answer;
  };
  // Each child gets its own copy of the state through fork, so the two share only the files. One
  // pipe carries commands, the other answers, and each side closes the ends it does not use; a
  // child holding its own command write end would never read end of file.
  auto start = [&](u64 id) {
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(to_child[1]);
      close(from_child[0]);
      state->desktop->usage_session_id = id;
      char command;
      // 'f' flushes a second of use, 'x' half a second with the final flush and ends.
      while (read(to_child[0], &command, 1) == 1) {
        state->desktop->usage_pending_us += command == 'f' ? 1000000 : 500000;
        App_UsageFlush(command == 'x');
        char done = 'k';
        // Answered only after the flush has returned, so the parent then finds the file complete.
        // The child leaves with _exit, which skips the destructors that would clean up the
        // parent's temporary folder.
        if (write(from_child[1], &done, 1) != 1) _exit(2);
        if (command == 'x') _exit(0);
      }
      _exit(1);
    }
    close(to_child[0]);
    close(from_child[1]);
    return Child{pid, to_child[1], from_child[0]};
  };
  // Waiting for the answer puts the flushes in a fixed order. An ASSERT failing here returns from
  // the lambda only, not from the test.
  auto send = [](Child &child, char command) {
    ASSERT_EQ(write(child.command, &command, 1), 1);
    char done = 0;
    ASSERT_EQ(read(child.answer, &done, 1), 1);
  };
  Child a = start(1001), b = start(2002);
  send(a, 'f');
  send(b, 'f');
  send(a, 'f');
  // The first child flushed twice, 2,000,000 us on one line, and the second once. Nobody has
  // ended, so the total is still 0.
  UsageStats stats = state.Parsed();
  ASSERT_EQ(stats.session_count, 2u) << state.Read();
  ASSERT_NE(FindSession(stats, 1001), nullptr);
  EXPECT_EQ(FindSession(stats, 1001)->accumulated_us, 2000000u);
  EXPECT_EQ(FindSession(stats, 2002)->accumulated_us, 1000000u);
  EXPECT_EQ(stats.total_us, 0u);

  send(a, 'x');
  int status = 0;
  waitpid(a.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  stats = state.Parsed();
  ASSERT_EQ(stats.session_count, 1u) << state.Read();
  EXPECT_EQ(stats.sessions[0].session_id, 2002u);
  // The final flush adds its 500,000 us to the 2,000,000 already on the first child's line and
  // moves the sum to the total; the second child's line is untouched.
  EXPECT_EQ(stats.total_us, 2500000u);

  close(b.command);  // the second child ends without its final flush
  waitpid(b.pid, &status, 0);
  close(a.command);
  close(a.answer);
  close(b.answer);
}

// Lines of other sessions: stale ones (never seen, seen in the future, seen over 90 s ago) are
// folded into the total at the next flush; recent ones stay.
TEST(AppUsage, StaleLinesAreFoldedIntoTheTotal) {
  struct Case {
    const char *name;
    i64 seen_offset_us;  // from now; INT64_MIN for a stamp of 0
    bool folded;
  };
  const Case cases[] = {
      {"last seen 0", INT64_MIN, true},
      {"last seen above now", 3600ll * 1000000, true},
      {"seen 91 s ago", -91ll * 1000000, true},
      {"seen 10 s ago", -10ll * 1000000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UsageState state(5);
    u64 now = OS_NowUnixMicroseconds();
    // The clock only gains on a past stamp before the flush compares it, so 91 s stays beyond the
    // limit of 90 s, while 10 s leaves 80 s to spare.
    u64 seen = c.seen_offset_us == INT64_MIN ? 0 : (u64)((i64)now + c.seen_offset_us);
    ASSERT_TRUE(TestWriteFile(state.UsagePath(), UsageFile(1000, {{9, 300, seen}})));
    state->desktop->usage_pending_us = 7;
    App_UsageFlush(0);
    UsageStats stats = state.Parsed();
    // Folding moves the other session's 300 us into the total, 1000 + 300 = 1300. The 7 us of this
    // session go to its own line in either case.
    EXPECT_EQ(stats.total_us, c.folded ? 1300u : 1000u);
    EXPECT_EQ(FindSession(stats, 9) != nullptr, !c.folded);
    ASSERT_NE(FindSession(stats, 5), nullptr);
    EXPECT_EQ(FindSession(stats, 5)->accumulated_us, 7u);
  }
}

// The frame's merge runs beside it; the frame's record of the time is whole once it is taken.
TEST(AppUsage, ALongFrameAddsAtMostTwoHours) {
  UsageState state(3);
  // Three hours are 10,800 s, of which 7,200 s are kept. The wait must come before the file or the
  // pending time is read, since the merge runs beside the frame.
  App_UsageFrame(state.get(), 3 * 3600.0f);
  App_UsageWait(state.get());
  UsageStats stats = state.Parsed();
  ASSERT_NE(FindSession(stats, 3), nullptr) << state.Read();
  EXPECT_EQ(FindSession(stats, 3)->accumulated_us, 7200ull * 1000000);
}

TEST(AppUsage, SixtyFourLiveSessionsKeepTheTimePendingUntilTheFinalFlush) {
  UsageState state(5);
  u64 now = OS_NowUnixMicroseconds();
  std::vector<UsageSession> others;
  // Stamped with the present time, none of these lines is stale, so no folding can make room for a
  // 65th.
  for (u64 i = 0; i < 64; i += 1) others.push_back({100 + i, 10, now});
  ASSERT_TRUE(TestWriteFile(state.UsagePath(), UsageFile(0, others)));
  state->desktop->usage_pending_us = 1234;
  App_UsageFlush(0);
  UsageStats stats = state.Parsed();
  EXPECT_EQ(stats.session_count, 64u);
  EXPECT_EQ(FindSession(stats, 5), nullptr);
  EXPECT_EQ(state->desktop->usage_pending_us, 1234u);

  // A final flush needs no line of its own: the 1234 us go straight to the total, and the 64 other
  // lines stay.
  App_UsageFlush(1);
  stats = state.Parsed();
  EXPECT_EQ(stats.session_count, 64u);
  EXPECT_EQ(stats.total_us, 1234u);
  EXPECT_EQ(state->desktop->usage_pending_us, 0u);
}

TEST(AppUsage, AFileOfAnotherVersionIsLeftAsItIs) {
  UsageState state(5);
  // The version on the second line is 2. Even the final flush must neither rewrite this text nor
  // clear the pending time, which would lose the 40 us without having recorded them.
  const std::string text = "USAGE1\n2\ntotal 99\ns 8 1 2\nfuture 1\n";
  ASSERT_TRUE(TestWriteFile(state.UsagePath(), text));
  state->desktop->usage_pending_us = 40;
  App_UsageFlush(0);
  EXPECT_EQ(state.Read(), text);
  EXPECT_EQ(state->desktop->usage_pending_us, 40u);
  App_UsageFlush(1);
  EXPECT_EQ(state.Read(), text);
  EXPECT_EQ(state->desktop->usage_pending_us, 40u);
}

TEST(AppUsage, AHeldLockDefersTheFlushByAboutASecond) {
  UsageState state(5);
  // flock belongs to the open file description, so this descriptor blocks the flush's own open of
  // the lock file even within one process.
  int fd = open(state.LockPath().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  App_UsageFrame(state.get(), 0.5f);
  App_UsageWait(state.get());
  EXPECT_FALSE(TestPathExists(state.UsagePath()));
  EXPECT_EQ(state->desktop->usage_pending_us, 500000u);
  // The next periodic attempt is due one second after this one, not fifteen.
  u64 since = OS_NowMicroseconds() - state->desktop->usage_last_flush_us;
  // The failed attempt backdates the last flush by the gap less one second: with fifteen seconds
  // it appears fourteen seconds old, and the next try falls due a second later.
  EXPECT_GE(since, APP_USAGE_FLUSH_GAP_US - 1000000);
  EXPECT_LT(since, APP_USAGE_FLUSH_GAP_US);
  App_UsageFrame(state.get(), 0);
  App_UsageWait(state.get());
  EXPECT_FALSE(TestPathExists(state.UsagePath()));

  flock(fd, LOCK_UN);
  close(fd);
  // Slightly more than the one-second delay, so the next frame's attempt is due. That frame adds 0
  // s, and the expected time remains 500,000 us.
  usleep(1100 * 1000);
  App_UsageFrame(state.get(), 0);
  App_UsageWait(state.get());
  UsageStats stats = state.Parsed();
  ASSERT_NE(FindSession(stats, 5), nullptr) << state.Read();
  EXPECT_EQ(FindSession(stats, 5)->accumulated_us, 500000u);
}

TEST(AppUsage, ParsingDropsLinesItCannotTrust) {
  struct Case {
    const char *name;
    const char *text;
    u64 total;
    u32 sessions;
  };
  // A bad line is dropped on its own and the lines around it still count. 18446744073709551616 is
  // 2^64, one more than a u64 holds, so that total stays 0 while the session after it is kept.
  // Fields after the third number are ignored, as "extra" shows.
  const Case cases[] = {
      {"plain", "USAGE1\n1\ntotal 5\ns 1 2 3\n", 5, 1},
      {"carriage returns and runs of spaces", "USAGE1\r\n1\r\ntotal 5\r\ns  1   2 3 extra\r\n", 5, 1},
      {"letters in a number", "USAGE1\n1\ntotal 5\ns 1 2x 3\ns 0x1 2 3\ns 4 5 6\n", 5, 1},
      {"a total with letters keeps the earlier one", "USAGE1\n1\ntotal 5\ntotal 9z\n", 5, 0},
      {"session id 0 and too few fields", "USAGE1\n1\ns 0 1 2\ns 3 4\n", 0, 0},
      {"a number past 64 bits", "USAGE1\n1\ntotal 18446744073709551616\ns 1 2 3\n", 0, 1},
      {"not a usage file", "USAGE2\n1\ntotal 5\n", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UsageStats stats = App_UsageParse(Str8C(c.text));
    EXPECT_EQ(stats.total_us, c.total);
    EXPECT_EQ(stats.session_count, c.sessions);
    // Holds for the USAGE2 text too: a wrong first line gives empty stats and is not reported as
    // another version.
    EXPECT_FALSE(stats.foreign_version);
  }
}

}  // namespace
