// Dialogs: the dialog kind from the path, the provider chain with fake providers, the outside
// tools' argument vectors and how they are started (and that they end with the program that
// started them), and the portal's URIs and request paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "output_capture.h"
#include "test_temp_folder.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

namespace wm_dialog_test {

std::string Std(Str8 s) { return std::string((const char *)s.str, s.size); }

std::vector<std::string> Args(Str8List list) {
  std::vector<std::string> args;
  for (Str8Node *node = list.first; node; node = node->next) args.push_back(Std(node->string));
  return args;
}

TEST(WmDialog, RequestFromPath) {
  struct Case {
    const char *path;
    b32 save;
    const char *folder;
    const char *name;
  } cases[] = {
      {"C:/images/photo.png", 1, "C:/images", "photo.png"},
      {"C:/images", 0, "C:/images", ""},
      {"C:/images/", 0, "C:/images/", ""},
      {"word", 0, "word", ""},
      {"", 0, "", ""},
      {"/home/u/a.b/readme", 0, "/home/u/a.b/readme", ""},
      {"/photo.png", 1, "/", "photo.png"},
      {"dir\\file.txt", 1, "dir", "file.txt"},
      {"photo.png", 0, "photo.png", ""},  // no separator: an open dialog in that word
  };
  for (const Case &c : cases) {
    OS_FileDialogRequest r = OS_FileDialogRequestFromPath(Str8Lit("T"), Str8C(c.path));
    EXPECT_EQ(r.save, c.save) << c.path;
    EXPECT_EQ(Std(r.folder), c.folder) << c.path;
    EXPECT_EQ(Std(r.name), c.name) << c.path;
    EXPECT_EQ(Std(r.title), "T");
  }

  // A long name is cut to 4095 bytes, never inside a character.
  std::string long_name = "/tmp/" + std::string(5000, 'a') + ".png";
  OS_FileDialogRequest r = OS_FileDialogRequestFromPath(Str8Zero(), Str8Make(long_name.data(), long_name.size()));
  EXPECT_EQ(r.name.size, 4095u);
  std::string wide_name = "/tmp/" + std::string(4094, 'a') + "\xC3\xA9.png";  // é across the cut
  r = OS_FileDialogRequestFromPath(Str8Zero(), Str8Make(wide_name.data(), wide_name.size()));
  EXPECT_EQ(r.name.size, 4094u);
}

struct FakeProvider {
  u32 status;
  const char *path;
  u32 file_calls;
  u32 message_calls;
  OS_FileDialogRequest seen;
  std::string seen_title;
  u32 seen_kind;
};

OS_FileDialogResult FakeFileDialog(Arena *arena, const OS_FileDialogRequest *request, void *user) {
  FakeProvider *fake = (FakeProvider *)user;
  fake->file_calls += 1;
  fake->seen = *request;
  return OS_FileDialogResult{fake->status, PushStr8Copy(arena, Str8C(fake->path))};
}

u32 FakeMessageBox(u32 kind, Str8 title, Str8, void *user) {
  FakeProvider *fake = (FakeProvider *)user;
  fake->message_calls += 1;
  fake->seen_kind = kind;
  fake->seen_title = Std(title);
  return fake->status;
}

TEST(WmDialog, ProviderChain) {
  Arena *arena = ArenaAllocDefault();
  FakeProvider missing = {OS_DialogStatus_Unavailable, "", 0, 0, {}, "", 0};
  FakeProvider chooser = {OS_DialogStatus_Chosen, "/tmp/out.png", 0, 0, {}, "", 0};
  FakeProvider later = {OS_DialogStatus_Chosen, "/never", 0, 0, {}, "", 0};
  OS_DialogProvider chain[] = {{"missing", FakeFileDialog, FakeMessageBox, &missing},
                               {"chooser", FakeFileDialog, FakeMessageBox, &chooser},
                               {"later", FakeFileDialog, FakeMessageBox, &later}};
  OS_DialogProvidersSet(chain, 3);

  // The first available provider answers, with the request the path asked for.
  OS_FileDialogResult result = OS_FileDialogRun(arena, Str8Lit("Save image"), Str8Lit("/home/u/pics/cat.png"));
  EXPECT_EQ(result.status, (u32)OS_DialogStatus_Chosen);
  EXPECT_EQ(Std(result.path), "/tmp/out.png");
  EXPECT_EQ(missing.file_calls, 1u);
  EXPECT_EQ(chooser.file_calls, 1u);
  EXPECT_EQ(later.file_calls, 0u);
  EXPECT_TRUE(chooser.seen.save);
  EXPECT_EQ(Std(chooser.seen.folder), "/home/u/pics");
  EXPECT_EQ(Std(chooser.seen.name), "cat.png");
  EXPECT_EQ(Std(chooser.seen.title), "Save image");

  // A cancel is an empty path and ends the chain; so is a choice without a path.
  chooser.status = OS_DialogStatus_Cancelled;
  result = OS_FileDialogRun(arena, Str8Zero(), Str8Lit("/home/u"));
  EXPECT_EQ(result.status, (u32)OS_DialogStatus_Cancelled);
  EXPECT_EQ(result.path.size, 0u);
  EXPECT_FALSE(chooser.seen.save);
  chooser.status = OS_DialogStatus_Chosen;
  chooser.path = "";
  EXPECT_EQ(OS_FileDialogRun(arena, Str8Zero(), Str8Lit("/x")).status, (u32)OS_DialogStatus_Cancelled);
  chooser.status = OS_DialogStatus_Failed;
  chooser.path = "/partial";
  result = OS_FileDialogRun(arena, Str8Zero(), Str8Lit("/x"));
  EXPECT_EQ(result.status, (u32)OS_DialogStatus_Failed);
  EXPECT_EQ(result.path.size, 0u);
  EXPECT_EQ(later.file_calls, 0u);

  // No provider available: a clear failure and an empty path.
  OS_DialogProvidersSet(chain, 1);
  EXPECT_EQ(OS_FileDialogRun(arena, Str8Zero(), Str8Lit("/x")).status, (u32)OS_DialogStatus_Unavailable);
  EXPECT_EQ(OS_FileDialog(arena, Str8Zero(), Str8Lit("/x")).size, 0u);

  // Message boxes: the text always reaches the error stream; the first available provider shows it.
  OS_DialogProvidersSet(chain, 3);
  chooser.status = OS_DialogStatus_Chosen;
  OutputCapture capture;
  OutputCapture_Begin(&capture);
  OS_MessageBox(1, Str8Lit("Orlet"), Str8Lit("No GPU adapter"));
  std::string err;
  OutputCapture_End(&capture, 0, &err);
  EXPECT_EQ(err, "Orlet: No GPU adapter\n");
  EXPECT_EQ(missing.message_calls, 1u);
  EXPECT_EQ(chooser.message_calls, 1u);
  EXPECT_EQ(later.message_calls, 0u);
  EXPECT_EQ(chooser.seen_kind, 1u);
  EXPECT_EQ(chooser.seen_title, "Orlet");

  OS_DialogProvidersSet(0, 0);
  ArenaRelease(arena);
}

TEST(WmDialog, ToolArguments) {
  Arena *arena = ArenaAllocDefault();
  OS_FileDialogRequest save = {1, Str8Lit("Save as"), Str8Lit("/home/u/my pics"), Str8Lit("a b.png")};
  OS_FileDialogRequest open = {0, Str8Zero(), Str8Lit("/home/u"), Str8Zero()};
  OS_FileDialogRequest dash = {0, Str8Zero(), Str8Lit("-rf"), Str8Zero()};
  OS_FileDialogRequest none = {0, Str8Zero(), Str8Zero(), Str8Zero()};
  using V = std::vector<std::string>;
  EXPECT_EQ(Args(OS_LNX_ZenityFileArgs(arena, &save)),
            (V{"zenity", "--file-selection", "--title", "Save as", "--save", "--confirm-overwrite", "--filename",
               "/home/u/my pics/a b.png"}));
  EXPECT_EQ(Args(OS_LNX_ZenityFileArgs(arena, &open)), (V{"zenity", "--file-selection", "--filename", "/home/u/"}));
  EXPECT_EQ(Args(OS_LNX_ZenityFileArgs(arena, &dash)), (V{"zenity", "--file-selection", "--filename", "./-rf/"}));
  EXPECT_EQ(Args(OS_LNX_KdialogFileArgs(arena, &save)),
            (V{"kdialog", "--title", "Save as", "--getsavefilename", "/home/u/my pics/a b.png"}));
  EXPECT_EQ(Args(OS_LNX_KdialogFileArgs(arena, &none)), (V{"kdialog", "--getopenfilename", "./"}));
  EXPECT_EQ(Args(OS_LNX_ZenityMessageArgs(arena, 1, Str8Lit("T"), Str8Lit("<b>$(x)</b>"))),
            (V{"zenity", "--error", "--no-markup", "--title", "T", "--text", "<b>$(x)</b>"}));
  EXPECT_EQ(Args(OS_LNX_KdialogMessageArgs(arena, 0, Str8Zero(), Str8Lit("hi"))), (V{"kdialog", "--msgbox", "hi"}));

  EXPECT_EQ(Std(OS_LNX_DialogOutputPath(Str8Lit("/a/b c.png\n"))), "/a/b c.png");
  EXPECT_EQ(Std(OS_LNX_DialogOutputPath(Str8Lit("/a\r\nnoise\n"))), "/a");
  EXPECT_EQ(Std(OS_LNX_DialogOutputPath(Str8Zero())), "");
  ArenaRelease(arena);
}

TEST(WmDialog, ToolsStartWithoutAShell) {
  Arena *arena = ArenaAllocDefault();
  EXPECT_TRUE(OS_LNX_ProgramOnPath(Str8Lit("sh")));
  EXPECT_FALSE(OS_LNX_ProgramOnPath(Str8Lit("no-such-program-for-orlet")));

  // Shell syntax in an argument reaches the program as it is.
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("printf"));
  Str8ListPush(arena, &args, Str8Lit("%s|%s\n"));
  Str8ListPush(arena, &args, Str8Lit("$(echo hi); `id` > x"));
  Str8ListPush(arena, &args, Str8Lit("two words"));
  OS_LNX_SpawnResult run = OS_LNX_SpawnAndWait(arena, &args);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Std(run.output), "$(echo hi); `id` > x|two words\n");

  Str8List failing = {};
  Str8ListPush(arena, &failing, Str8Lit("false"));
  run = OS_LNX_SpawnAndWait(arena, &failing);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 1);

  Str8List missing = {};
  Str8ListPush(arena, &missing, Str8Lit("no-such-program-for-orlet"));
  EXPECT_FALSE(OS_LNX_SpawnAndWait(arena, &missing).started);
  ArenaRelease(arena);
}

// The body of a process that opens a file dialog beside its frame thread, as Ctrl+O does, and
// then waits to be killed.
TEST(WmDialog, DialogOpenerChildBody) {
  if (!getenv("ORLET_DIALOG_OPENER")) GTEST_SKIP() << "run by ADialogEndsWithTheProgramThatOpenedIt";
  static const OS_DialogProvider zenity_only[] = {os_lnx_zenity_provider};
  OS_DialogProvidersSet(zenity_only, 1);
  if (!OS_FileDialogBegin(Str8Lit("Open"), Str8Lit("/tmp/"), 1)) _exit(3);
  for (;;) pause();
}

// A process is gone once nothing but its exit status is left of it: a zombie waits for a parent
// that may never reap it (the container's first process need not).
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t name_end = line.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= line.size() || line[name_end + 2] == 'Z' ||
         line[name_end + 2] == 'X';
}

// A zenity that records its pid and never answers; the process that opened it is killed as a
// user's kill or the session's end would, and the dialog must not stay on screen without it.
TEST(WmDialog, ADialogEndsWithTheProgramThatOpenedIt) {
  TestTempFolder bin;
  std::string pid_file = bin.Join("pid");
  ASSERT_TRUE(TestWriteFile(bin.Join("zenity"), "#!/bin/sh\necho $$ > '" + pid_file + ".new'\nmv '" + pid_file +
                                                    ".new' '" + pid_file + "'\nexec sleep 600\n"));
  chmod(bin.Join("zenity").c_str(), 0755);
  std::string path = bin.Path() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  struct Case {
    int signal;
    const char *name;
  } cases[] = {{SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(pid_file.c_str());
    pid_t opener = fork();
    if (opener == 0) {
      setenv("ORLET_DIALOG_OPENER", "1", 1);
      setenv("PATH", path.c_str(), 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
      const char *argv[] = {"/proc/self/exe", "--gtest_filter=WmDialog.DialogOpenerChildBody", 0};
      execv(argv[0], (char **)argv);
      _exit(127);
    }
    ASSERT_GT(opener, 0);
    // The 30 s limits only end a test that would otherwise hang.
    pid_t dialog = 0;
    int status = 0;
    bool opener_ended = false;
    u64 end = OS_NowMicroseconds() + 30000000;
    while (OS_NowMicroseconds() < end) {
      std::ifstream in(pid_file);
      in >> dialog;
      if (dialog) break;
      if ((opener_ended = waitpid(opener, &status, WNOHANG) == opener)) break;
      usleep(10000);
    }
    if (!opener_ended) {
      kill(opener, c.signal);
      ASSERT_EQ(waitpid(opener, &status, 0), opener);
    }
    ASSERT_GT(dialog, 0) << "the dialog did not start";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
    end = OS_NowMicroseconds() + 30000000;
    while (!ProcessGone(dialog) && OS_NowMicroseconds() < end) usleep(10000);
    EXPECT_TRUE(ProcessGone(dialog)) << "the dialog outlived the program that opened it";
    if (!ProcessGone(dialog)) kill(dialog, SIGKILL);
  }
}

TEST(WmDialog, PortalUrisAndRequestPaths) {
  Arena *arena = ArenaAllocDefault();
  struct Case {
    const char *uri;
    const char *path;
  } cases[] = {
      {"file:///home/u/a%20b.png", "/home/u/a b.png"},
      {"file://localhost/x/%C3%A9.jpg", "/x/\xC3\xA9.jpg"},
      {"FILE:///x", "/x"},
      {"file://otherhost/x", ""},
      {"http://host/x.png", ""},
      {"file:///a%2", ""},
      {"file:///a%zz", ""},
      {"file:///a%00b", ""},
      {"file://", ""},
      // One slash: a local path with no host.
      {"file:/tmp/x.png", "/tmp/x.png"},
      {"File:/a%20b", "/a b"},
      {"file:relative/x", ""},
      {"file:", ""},
      // An escaped "/" would make a name's byte a separator.
      {"file:///a%2Fb", ""},
      {"file:///a%2fb", ""},
      {"file:/a%2Fb", ""},
      {"file://localhost/a%2F..%2Fb", ""},
      {"file:/a%00b", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Std(OS_LNX_PathFromFileUri(arena, Str8C(c.uri))), c.path) << c.uri;
  EXPECT_EQ(Std(OS_LNX_PortalRequestPath(arena, Str8Lit(":1.42"), Str8Lit("orlet7_1"))),
            "/org/freedesktop/portal/desktop/request/1_42/orlet7_1");
  ArenaRelease(arena);
}

}  // namespace wm_dialog_test
