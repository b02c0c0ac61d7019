// Processes and the console: argument vectors, environment merging, working folders,
// redirected standard handles, waits, standard output, the working set and exit.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "test_temp_folder.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_process.h"
#include "tw_os/os_time.h"

namespace os_process_test {

// Starts real child processes and checks what they print, how they end and whether they are
// reaped. Tests fill an OS_ProcessLaunchParams, with List building its strings in the arena, and
// Run launches the child, waits for it and reads its output back from a file. Tests that need the
// handle itself call OS_LaunchProcess directly and must see to the reaping themselves. The arena
// lives from SetUp to TearDown, so the strings stay valid for every launch in a test. The console
// tests at the end do without the fixture.
class OSProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    arena = ArenaAllocDefault();
    ASSERT_FALSE(temp.Path().empty());
  }
  void TearDown() override { ArenaRelease(arena); }

  // Copies each item because callers pass temporary vectors that are gone before the launch reads
  // the list.
  Str8List List(const std::vector<std::string> &items) {
    Str8List list = {};
    for (const std::string &item : items) Str8ListPush(arena, &list, PushStr8Copy(arena, TestStr8(item)));
    return list;
  }

  // Runs the launch with standard output into a file; returns the exit status and the output.
  int Run(OS_ProcessLaunchParams params, std::string *output) {
    // The counter gives each call its own file (out0, out1), so a later run in the same test
    // cannot read an earlier child's output.
    std::string out_path = temp.Join("out" + std::to_string(run_count++));
    u64 out = OS_FileOpen(OS_AccessFlag_Write, TestStr8(out_path));
    EXPECT_NE(out, 0u);
    params.stdout_file = out;
    OS_Handle child = OS_LaunchProcess(&params);
    // Closed before the handle is looked at, so a failed launch does not leak the file.
    OS_FileClose(out);
    // -1 means no child was started and leaves *output untouched; -2 below means the child did not
    // exit normally. Neither can be mistaken for an exit status, which lies in 0 to 255.
    if (child.u64s[0] == 0) return -1;
    int status = 0;
    // Waits without a deadline. The file is read only after the child has ended, when its output
    // is complete.
    waitpid((pid_t)child.u64s[0], &status, 0);
    *output = TestReadFile(out_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  Arena *arena = 0;
  TestTempFolder temp;
  int run_count = 0;
};

TEST_F(OSProcess, EachArgumentArrivesWhole) {
  OS_ProcessLaunchParams params = {};
  const std::vector<std::string> args = {"a b", "say \"hi\"", "it's", "", "$HOME", "back\\slash", "tab\there"};
  // The shell's printf repeats its format for each argument, so every argument ends in a bar: "a
  // b" gives "a b|" where a split one would give "a|b|", and the empty one leaves a bare bar. The
  // extra "sh" fills $0, so the tested arguments start at $1.
  std::vector<std::string> cmd = {"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  params.cmd_line = List(cmd);
  params.inherit_env = 1;
  std::string output;
  ASSERT_EQ(Run(params, &output), 0);
  std::string expect;
  for (const std::string &a : args) expect += a + "|";
  EXPECT_EQ(output, expect);
}

TEST_F(OSProcess, EnvironmentIsMergedWithGivenStringsFirst) {
  ASSERT_EQ(setenv("ORLET_TEST_PARENT", "parent", 1), 0);
  struct Case {
    b32 inherit;
    std::vector<std::string> env;
    std::string expect;  // "$ORLET_TEST_GIVEN|$ORLET_TEST_PARENT|count of ORLET_TEST_PARENT entries"
  };
  // In the override row the count of 1 matters as much as the value: putting the given string
  // first but keeping the parent's entry would print 2.
  const Case cases[] = {
      {1, {}, "|parent|1"},
      {1, {"ORLET_TEST_GIVEN=given"}, "given|parent|1"},
      {1, {"ORLET_TEST_PARENT=override"}, "|override|1"},
      {0, {"ORLET_TEST_GIVEN=alone"}, "alone||0"},
      {0, {}, "||0"},
  };
  for (const Case &c : cases) {
    OS_ProcessLaunchParams params = {};
    params.cmd_line = List({"/bin/sh", "-c",
                            "printf '%s|%s|' \"$ORLET_TEST_GIVEN\" \"$ORLET_TEST_PARENT\"; "
                            "/usr/bin/env | /bin/grep -c '^ORLET_TEST_PARENT='"});
    params.env = List(c.env);
    params.inherit_env = c.inherit;
    std::string output;
    // The status is not checked because grep -c exits with 1 when it counts 0, as it does in the
    // rows that do not inherit.
    Run(params, &output);
    EXPECT_EQ(output, c.expect + "\n") << c.inherit << " " << c.env.size();
  }
  unsetenv("ORLET_TEST_PARENT");
}

TEST_F(OSProcess, WorkingFolderAndStandardHandles) {
  // The child may print its folder with symbolic links resolved, so the expected path is resolved
  // too. realpath allocates the result, hence the copy and free.
  char *real = realpath(temp.Path().c_str(), 0);
  ASSERT_NE(real, nullptr);
  std::string real_temp = real;
  free(real);

  // The working folder, and a program named relative to it.
  ASSERT_TRUE(TestWriteFile(temp.Join("tool.sh"), "pwd\n"));
  OS_ProcessLaunchParams params = {};
  params.cmd_line = List({"/bin/sh", "tool.sh"});
  params.path = TestStr8(temp.Path());
  params.inherit_env = 1;
  std::string output;
  ASSERT_EQ(Run(params, &output), 0);
  EXPECT_EQ(output, real_temp + "\n");

  // With output redirected, input is the null device: cat ends at once instead of waiting.
  params = {};
  // Each channel has its own result: exit status 3, "done" in the output file and "oops" in the
  // error file.
  params.cmd_line = List({"/bin/sh", "-c", "cat; echo done; echo oops >&2; exit 3"});
  params.inherit_env = 1;
  std::string err_path = temp.Join("err");
  params.stderr_file = OS_FileOpen(OS_AccessFlag_Write, TestStr8(err_path));
  ASSERT_EQ(Run(params, &output), 3);
  OS_FileClose(params.stderr_file);
  EXPECT_EQ(output, "done\n");
  EXPECT_EQ(TestReadFile(err_path), "oops\n");

  // A given input handle is read.
  ASSERT_TRUE(TestWriteFile(temp.Join("in"), "from file"));
  // Starting from empty parameters also drops the error handle that was just closed.
  params = {};
  params.cmd_line = List({"/bin/cat"});
  params.stdin_file = OS_FileOpen(OS_AccessFlag_Read, TestStr8(temp.Join("in")));
  ASSERT_EQ(Run(params, &output), 0);
  OS_FileClose(params.stdin_file);
  EXPECT_EQ(output, "from file");
}

TEST_F(OSProcess, FailedStartsGiveNoHandle) {
  struct Case {
    std::vector<std::string> cmd;
    std::string path;
  };
  // The last row has a valid program but a missing folder, so a failure to enter the folder must
  // also come back as a zero handle, not as a child that exits with an error.
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"/nonexistent/program"}, ""},
      {{"orlet-no-such-program-on-path"}, ""},
      {{"/bin/true"}, temp.Join("missing_folder")},
  };
  for (const Case &c : cases) {
    OS_ProcessLaunchParams params = {};
    params.cmd_line = List(c.cmd);
    params.path = TestStr8(c.path);
    params.inherit_env = 1;
    OS_Handle child = OS_LaunchProcess(&params);
    EXPECT_EQ(child.u64s[0], 0u) << (c.cmd.empty() ? "(none)" : c.cmd[0]) << " in " << c.path;
    // If a launch succeeds unexpectedly, the child is still reaped.
    if (child.u64s[0]) waitpid((pid_t)child.u64s[0], 0, 0);
  }
}

// A wait reaps a child that ends before the deadline and gives its exit code; a child that
// outlives the deadline is still running and is reaped by the kill.
TEST_F(OSProcess, WaitGivesExitCodesAndStopsAtTheDeadline) {
  struct Case {
    const char *script;
    u64 wait_us;  // U64Max: no deadline; otherwise from now
    b32 ended;
    u32 code;
  };
  // A child ended by a signal reports 128 plus the signal number, so SIGTERM (15) gives 143.
  const Case cases[] = {
      {"exit 0", U64Max, 1, 0},
      {"exit 7", U64Max, 1, 7},
      {"exit 3", 30000000, 1, 3},
      {"kill -TERM $$", 30000000, 1, 128 + 15},
      {"sleep 30", 100000, 0, 0},
      {"sleep 30", 0, 0, 0},
  };
  for (const Case &c : cases) {
    OS_ProcessLaunchParams params = {};
    params.cmd_line = List({"/bin/sh", "-c", c.script});
    params.inherit_env = 1;
    OS_Handle child = OS_LaunchProcess(&params);
    ASSERT_NE(child.u64s[0], 0u) << c.script;
    // U64Max is passed through because adding it to the clock would wrap around, and 0 stays 0, a
    // deadline that has already passed.
    u64 deadline = c.wait_us == U64Max ? U64Max : c.wait_us == 0 ? 0 : OS_NowMicroseconds() + c.wait_us;
    // A value no row expects, so a wait that reports an end without storing the code is noticed.
    u32 code = 12345;
    b32 ended = OS_ProcessWait(child, deadline, &code);
    EXPECT_EQ(ended, c.ended) << c.script;
    if (c.ended) EXPECT_EQ(code, c.code) << c.script;
    if (!ended) {
      // Still this process's child until the kill reaps it.
      EXPECT_EQ(waitpid((pid_t)child.u64s[0], 0, WNOHANG), 0) << c.script;
      OS_ProcessKill(child);
    }
    // -1 means this process has no such child any more: either the wait or the kill has collected
    // it.
    EXPECT_EQ(waitpid((pid_t)child.u64s[0], 0, WNOHANG), -1) << c.script << ": left unreaped";
    EXPECT_FALSE(OS_ProcessWait(child, 0, &code)) << c.script;
  }
  // With no deadline, a zero handle must still return at once instead of blocking. The null code
  // pointer is part of the check.
  EXPECT_FALSE(OS_ProcessWait(OS_Handle{}, U64Max, 0));
}

TEST(OSConsole, WriteStdoutAndWorkingSet) {
  EXPECT_TRUE(OS_AttachConsole(0));
  testing::internal::CaptureStdout();
  OS_WriteStdout(Str8Lit("line one\n"));
  OS_WriteStdout(Str8Zero());
  OS_WriteStdout(Str8Lit("\xC3\xA9t\xC3\xA9\n"));
  // The empty write adds nothing, and the two-byte UTF-8 characters arrive byte for byte.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "line one\n\xC3\xA9t\xC3\xA9\n");

  u64 resident = OS_ProcessWorkingSetBytes();
  EXPECT_GT(resident, 0u);
  EXPECT_EQ(resident % OS_PageSizeOr4K(), 0u);
}

// The statement runs in a child process, so neither the exit nor the changed stderr buffer touches
// this one. The text reaches the matcher only if OS_Exit flushes the stream. The buffer is static
// because stderr goes on using it after the block's locals would be gone.
TEST(OSConsoleDeathTest, ExitEndsWithTheCodeAfterFlushing) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));  // held back until flushed
        fputs("buffered", stderr);
        OS_Exit(7);
      },
      testing::ExitedWithCode(7), "buffered");
}

}  // namespace os_process_test
