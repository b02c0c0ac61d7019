// Command words and the first image of a start. The command words run the program itself,
// with a private data root and runtime folder, and must print their line and nothing more.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/document/document_state.h"
#include "test_temp_folder.h"
#include "test_user_folders.h"
#include "tw_base/arena.h"

namespace {

// Command words are checked twice: in this process, by handing App_CommandWord a built command
// line, and from outside, by running the program and comparing its exit code, its output and the
// folders it leaves. The startup test instead runs App_Init and App_Shutdown repeatedly over one
// data root, so each start sees what earlier ones saved and the order of its steps matters. The
// program name is pushed first here, as in a real argument list, so the given words follow it.
CmdLine MakeCmdLine(Arena *arena, std::initializer_list<const char *> words) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  for (const char *word : words) Str8ListPush(arena, &args, Str8C(word));
  return CmdLine_FromArgList(arena, &args, 0);
}

struct RunResult {
  int exit_code;
  std::string out, err;
};

// Reads until end of file or an error. End of file comes only when every copy of the pipe's write
// end is closed.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, (size_t)n);
  }
  return text;
}

RunResult RunProgram(const std::string &root, const char *arg) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child changes its environment after the fork, so the test process keeps its own.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    setenv("TOLVAN_WORKBENCH_ROOT", root.c_str(), 1);
    TestUseUserFolders(root, root + "/runtime");
    // With no display named, a command word that went on to open a window could not reach one.
    unsetenv("DISPLAY");
    execl(ORLET_EXE, ORLET_EXE, arg, (char *)nullptr);
    // Reached only if execl fails. _exit ends the child without running the test program's own
    // exit handlers.
    _exit(127);
  }
  // The parent's copies of the write ends must go first, or ReadAll would wait forever for an end
  // of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result = {};
  result.out = ReadAll(out_pipe[0]);
  result.err = ReadAll(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  // Waiting comes after reading, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, which no case expects.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

TEST(AppCommandWord, WordsAsOptionsOrSoleInput) {
  struct Case {
    std::initializer_list<const char *> words;
    u32 expected;
  };
  // A bare word counts only as the sole input: "version" alone is the command, but beside
  // "other.png" it is taken as a file name. A path that merely ends in the word is no command
  // either.
  const Case cases[] = {
      {{"--version"}, App_CommandWord_Version}, {{"-version"}, App_CommandWord_Version},
      {{"version"}, App_CommandWord_Version},   {{"--track"}, App_CommandWord_Track},
      {{"track"}, App_CommandWord_Track},       {{"--apply", "/opt/x"}, App_CommandWord_Apply},
      {{"--version", "--track"}, App_CommandWord_Version},
      {{}, App_CommandWord_None},               {{"/pictures/version"}, App_CommandWord_None},
      {{"version", "other.png"}, App_CommandWord_None}, {{"--clean"}, App_CommandWord_None},
  };
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    CmdLine cmd_line = MakeCmdLine(arena, c.words);
    EXPECT_EQ(App_CommandWord(&cmd_line), c.expected) << (c.words.size() ? *c.words.begin() : "(none)");
  }
  EXPECT_EQ(App_CommandWord(nullptr), (u32)App_CommandWord_None);
  ArenaRelease(arena);
}

TEST(AppCommandWord, ProgramPrintsItsLineAndTouchesNothing) {
  struct Case {
    const char *arg;
    int exit_code;
    const char *out;
    bool err_empty;
  };
  const Case cases[] = {
      {"version", 0, "0.1.6\n", true},
      {"--version", 0, "0.1.6\n", true},
      {"track", 0, "stable\n", true},
      // The installation run, its manifest missing: the word in the result file beside the
      // installed folder, nothing printed.
      {"--apply", 1, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    TestTempFolder root;
    std::string arg = c.arg;
    // This case needs a folder made per run, so the table's bare word is replaced by an option
    // naming it. The update.url inside points to a file that is never created, which leads to the
    // "manifest" result.
    if (arg == "--apply") {
      mkdir(root.Join("orlet").c_str(), 0700);
      mkdir(root.Join("orlet/local").c_str(), 0700);
      TestWriteFile(root.Join("orlet/local/update.url"), root.Join("missing.upd1") + "\n");
      arg = "--apply=" + root.Join("orlet");
    }
    RunResult result = RunProgram(root.Path(), arg.c_str());
    // The argument differs from the table's only in the apply case, the one that leaves a result
    // file.
    if (arg != c.arg) {
      EXPECT_EQ(TestReadFile(root.Join("apply-result.txt")), "manifest\n");
    }
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.empty(), c.err_empty) << result.err;
    // No preferences, no lock, no socket: the runtime folder stays empty.
    struct stat info;
    // A nonzero result from stat means the path does not exist.
    EXPECT_NE(stat((root.Path() + "/local/orletapp").c_str(), &info), 0);
    EXPECT_NE(stat((root.Path() + "/runtime/orlet").c_str(), &info), 0);
  }
}

TEST(AppStartup, FirstImageChoice) {
  TestTempFolder root;
  // One root serves the whole test, so a session image recorded by one start is there for the
  // next.
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  Arena *arena = ArenaAllocDefault();

  // A first start opens nothing; a session image is reopened on the next start.
  CmdLine none = MakeCmdLine(arena, {});
  App_OpenRecordReset();
  App_Init(&none, 0);
  ASSERT_NE(app_state, nullptr);
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
  // Copied into the test's arena, because it is used again after this state has been shut down.
  Str8 start_folder = PushStr8Copy(arena, app_state->document->start_folder);
  App_RecordSessionImage(app_state, Str8Lit("/pictures/last.png"));
  App_Shutdown(0);

  struct Case {
    const char *name;
    std::initializer_list<const char *> words;
    const char *opened;  // null: nothing opened
  };
  // The session image case runs first, while the saved session is just what the first start left.
  // Given paths need not exist, as only the requested open is checked.
  const Case cases[] = {
      {"session image", {}, "/pictures/last.png"},
      {"clean", {"--clean"}, nullptr},
      {"input wins", {"/pictures/given.png"}, "/pictures/given.png"},
      {"input wins over clean", {"--clean", "/pictures/given.png"}, "/pictures/given.png"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CmdLine cmd_line = MakeCmdLine(arena, c.words);
    App_OpenRecordReset();
    App_Init(&cmd_line, 0);
    AppOpenRecord *record = App_OpenRecordGet();
    if (c.opened) {
      ASSERT_EQ(record->open_count, 1u);
      EXPECT_TRUE(Str8Match(record->paths[0], Str8C(c.opened), 0));
    } else {
      EXPECT_EQ(record->open_count, 0u);
    }
    App_Shutdown(0);
  }

  // A session image equal to the start folder is not reopened.
  App_Init(&none, 0);
  // Had this been an ordinary image path, the next start without words would open it, as the
  // session image case shows.
  App_RecordSessionImage(app_state, start_folder);
  App_Shutdown(0);
  // The reset comes after the previous start, which may have opened the session image left by the
  // cases, so only the last start is counted.
  App_OpenRecordReset();
  App_Init(&none, 0);
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
  App_Shutdown(0);

  unsetenv("TOLVAN_WORKBENCH_ROOT");
  ArenaRelease(arena);
}
