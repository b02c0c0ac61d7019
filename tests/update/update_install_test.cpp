// Installation: one table of results over fake builds (scripts named orlet that answer -version
// and -track), the state of the installed folder after a success and after each refusal, and
// SIGKILL of the installation driver before every step.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <map>

#include "tw_os/os_time.h"
#include "update_test_support.h"

// Installs a fake build 0.1.7 over a fake 0.1.6 and checks what is left on disk. UpdInstallSetup
// lays out the old build, the bundle and the manifest in a temporary parent folder. Most tests
// then call Update_ApplyBundle in this process, while the kill test starts the driver program
// through UpdRunDriver so that it can be ended midway. Results are judged by running the installed
// script and by reading the folder into a map with UpdTree. The step hook and the rename switch
// act on the whole process, so they are set back after each use.
extern char **environ;

namespace {

using Files = std::map<std::string, std::string>;

// Keys are paths from the root with a leading slash, such as /local/both.txt, because rel starts
// empty. Folders are entered but not recorded, so an empty folder or a changed mode does not show
// when two trees are compared.
void UpdReadTree(const std::string &root, const std::string &rel, Files *out) {
  DIR *dir = opendir((root + rel).c_str());
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = rel + "/" + name;
    struct stat st;
    // lstat keeps the walk from going through a link to a folder; links are recorded like files.
    if (lstat((root + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UpdReadTree(root, path, out);
    } else {
      (*out)[path] = TestReadFile(root + path);
    }
  }
  closedir(dir);
}

Files UpdTree(const std::string &root) {
  Files files;
  UpdReadTree(root, "", &files);
  return files;
}

// For files made by another process. Only existence is checked, every 5 ms, so a caller must not
// assume that the contents are complete.
bool UpdWaitForFile(const std::string &path, u64 timeout_us = 30000000) {
  u64 deadline = OS_NowMicroseconds() + timeout_us;
  while (!TestPathExists(path)) {
    if (OS_NowMicroseconds() > deadline) return false;
    usleep(5000);
  }
  return true;
}

std::string UpdKeyHex(const u8 *key) {
  // 64 digits and the final zero. Each snprintf writes two digits and a zero that the next one
  // overwrites; the last zero lands at index 64.
  char hex[65];
  for (int i = 0; i < 32; i += 1) snprintf(hex + 2 * i, 3, "%02x", key[i]);
  return hex;
}

// An installation parent with the installed build 0.1.6, a new build published as a bundle and
// a manifest for it.
struct UpdInstallSetup {
  // Must stay the first member, because the paths below are initialised from it.
  TestTempFolder parent;
  std::string installed = parent.Join("orlet");
  std::string bundle = parent.Join("staging/bundle.cvlu");
  std::string manifest = parent.Join("staging/manifest.upd1");

  UpdInstallSetup(const UpdFakeBuild &fresh = NewBuild(), const std::vector<std::string> &manifest_args = {},
                  const std::vector<std::pair<std::string, std::string>> &fresh_files = {}) {
    mkdir(parent.Join("staging").c_str(), 0755);
    // Each old file stands for one rule that UpdExpectInstalled checks: local/both.txt is in both
    // builds and the new copy wins, local/sub/kept.txt exists only here and is carried over, and
    // removed.txt lies outside local/ and disappears.
    UpdWriteBuild(installed, UpdFakeBuild{},
                  {{"local/update.url", "https://example.invalid/manifest.upd1\n"},
                   {"local/both.txt", "old copy"},
                   {"local/sub/kept.txt", "kept"},
                   {"removed.txt", "only in the old build"}});
    std::string fresh_folder = parent.Join("staging/build");
    std::vector<std::pair<std::string, std::string>> files = {{"local/both.txt", "new copy"}, {"share/readme.txt", "0.1.7"}};
    files.insert(files.end(), fresh_files.begin(), fresh_files.end());
    UpdWriteBuild(fresh_folder, fresh, files);
    UpdPublish({"bundle-dir", bundle, fresh_folder});
    std::vector<std::string> args = {"manifest", manifest, "--key", UpdKeys::Get().SecretPath(), "--bundle", bundle};
    // Appended last, so a test can repeat an option such as --key and replace the value given
    // above.
    args.insert(args.end(), manifest_args.begin(), manifest_args.end());
    UpdPublish(args);
  }
  static UpdFakeBuild NewBuild() {
    UpdFakeBuild b;
    b.version = "0.1.7";
    return b;
  }
  // The default "?" stands for the setup's own folder, which leaves the empty string free to be
  // passed on as a missing parent. Nothing is relaunched; the test that needs that fills in its
  // own request.
  u32 Apply(Arena *arena, const UpdateManifest *m, std::string parent_override = "?") {
    UpdateApplyRequest request = {};
    request.public_key = UpdKeys::Get().Public();
    request.manifest = m;
    request.bundle_path = PushStr8Copy(arena, TestStr8(bundle));
    request.installation_parent = PushStr8Copy(arena, TestStr8(parent_override == "?" ? parent.Path() : parent_override));
    request.executable_name = Str8Lit("orlet");
    request.relaunch = 0;
    return Update_ApplyBundle(arena, &request);
  }
};

// Lets a table row change one property of the 0.1.7 build in place. It takes a plain function
// pointer, so the lambdas passed to it cannot capture.
UpdFakeBuild UpdNew(void (*change)(UpdFakeBuild *)) {
  UpdFakeBuild b = UpdInstallSetup::NewBuild();
  change(&b);
  return b;
}

// The hook receives nothing but the step number, so the step that should fail is kept here.
// Returning false makes that step fail, and all others go ahead.
u32 update_failing_step;
b32 UpdFailStep(u32 step) { return step != update_failing_step; }

// Each row gets a fresh setup, applies the update once and compares the result. Rows for a version
// that is not newer change both the build and the manifest; if only the build changed, the two
// would disagree and the result would be ProbeFailed, as in the wrong version row.
TEST(UpdateInstall, ResultTable) {
  UPD_REQUIRE_KEYS();
  // A write to a pipe whose reader has ended then returns an error instead of ending the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  TestTempFolder sources;
  TestWriteFile(sources.Join("pkg.bin"), "package");
  std::string pkg = sources.Join("pkg.bin");
  struct Case {
    const char *label;
    UpdFakeBuild fresh;
    std::vector<std::string> manifest_args;
    u32 expected;
    // Rows fill these fields by position, so a new one belongs at the end. Step 0 means that no
    // step fails and no hook is installed.
    u32 failing_step = 0;
    bool hold_lock = false;
    bool empty_parent = false;
    bool no_exchange = false;
    bool no_installed_executable = false;
  } cases[] = {
      {"invalid request: no parent", UpdInstallSetup::NewBuild(), {}, UpdateApply_BadRequest, 0, false, true},
      {"invalid request: unsafe product", UpdInstallSetup::NewBuild(), {"--product", ".."}, UpdateApply_BadRequest},
      {"installed executable missing", UpdInstallSetup::NewBuild(), {}, UpdateApply_ProbeFailed, 0, false, false, false,
       true},
      {"bad signature", UpdInstallSetup::NewBuild(), {"--key", UpdKeys::Get().SecretPath(1)}, UpdateApply_VerifyFailed},
      {"an instance holds running.lock", UpdInstallSetup::NewBuild(), {}, UpdateApply_InUse, 0, true},
      {"probe slower than 5 s", UpdNew([](UpdFakeBuild *b) { b->slow = true; }), {}, UpdateApply_ProbeFailed},
      {"failing probe", UpdNew([](UpdFakeBuild *b) { b->failing = true; }), {}, UpdateApply_ProbeFailed},
      {"wrong version", UpdNew([](UpdFakeBuild *b) { b->version = "0.1.8"; }), {}, UpdateApply_ProbeFailed},
      {"wrong track", UpdNew([](UpdFakeBuild *b) { b->track = "beta"; }), {}, UpdateApply_ProbeFailed},
      {"not newer", UpdNew([](UpdFakeBuild *b) { b->version = "0.1.6"; }), {"--version", "0.1.6"}, UpdateApply_NotNewer},
      {"older", UpdNew([](UpdFakeBuild *b) { b->version = "0.1.5"; }), {"--version", "0.1.5"}, UpdateApply_NotNewer},
      {"package with a URL", UpdInstallSetup::NewBuild(), {"--package", "p.cvlp:https://example.invalid/p:" + pkg},
       UpdateApply_SharedPackageFailed},
      {"package with an absolute source", UpdInstallSetup::NewBuild(), {"--package", "p.cvlp:" + pkg + ":" + pkg},
       UpdateApply_SharedPackageFailed},
      {"package with a missing source", UpdInstallSetup::NewBuild(), {"--package", "p.cvlp:share/absent.cvlp:" + pkg},
       UpdateApply_SharedPackageFailed},
      {"package escaping the build", UpdInstallSetup::NewBuild(), {"--package", "p.cvlp:../staging/build/orlet:" + pkg},
       UpdateApply_SharedPackageFailed},
      {"file step failed: extraction", UpdInstallSetup::NewBuild(), {}, UpdateApply_FileStepFailed, UpdateStep_Extract},
      {"file step failed: release.ver", UpdInstallSetup::NewBuild(), {}, UpdateApply_FileStepFailed,
       UpdateStep_WriteReleaseVer},
      {"file step failed: swap", UpdInstallSetup::NewBuild(), {}, UpdateApply_FileStepFailed, UpdateStep_Swap},
      {"file step failed: the new build's rename, T comes back", UpdInstallSetup::NewBuild(), {},
       UpdateApply_FileStepFailed, UpdateStep_SetOldAside, false, false, true},
      {"new build with a trailing CR", UpdNew([](UpdFakeBuild *b) { b->version_suffix = "\\r"; }), {}, UpdateApply_Installed},
      {"new build with a trailing blank", UpdNew([](UpdFakeBuild *b) { b->version_suffix = " "; }), {},
       UpdateApply_Installed},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    UpdInstallSetup setup(c.fresh, c.manifest_args);
    if (c.no_installed_executable) unlink((setup.installed + "/orlet").c_str());
    Files before = UpdTree(setup.installed);
    int lock_fd = -1;
    if (c.hold_lock) {
      lock_fd = open((setup.installed + "/local/running.lock").c_str(), O_RDWR | O_CREAT, 0644);
      // A flock lock belongs to the open file description, so the installer's own open of the same
      // file conflicts with this one even within one process.
      ASSERT_EQ(flock(lock_fd, LOCK_SH), 0);
      // Taken again because the open above may have created running.lock, which would otherwise
      // count as a change.
      before = UpdTree(setup.installed);
    }
    update_failing_step = c.failing_step;
    Update_SetStepHook(c.failing_step ? UpdFailStep : 0);
    Update_SetRenameExchangeDisabled(c.no_exchange);
    UpdTestArena arena;
    UpdateManifest m;
    ASSERT_TRUE(UpdLoadManifest(arena, setup.manifest, &m));
    u32 result = setup.Apply(arena, &m, c.empty_parent ? "" : "?");
    // Both settings are reset before the checks, so that they do not carry over into the next row.
    Update_SetStepHook(0);
    Update_SetRenameExchangeDisabled(0);
    if (lock_fd >= 0) close(lock_fd);
    EXPECT_EQ(result, c.expected);
    if (c.expected == UpdateApply_Installed) {
      EXPECT_EQ(UpdRunVersion(setup.installed + "/orlet"), "0.1.7");
      continue;
    }
    // Every refusal leaves the installed build as it was and no new build behind.
    EXPECT_EQ(UpdTree(setup.installed), before);
    EXPECT_FALSE(TestPathExists(setup.installed + ".new"));
    // A refused package must not leave its shared copy in the installed build either.
    EXPECT_FALSE(TestPathExists(setup.installed + "/local/.shared/p.cvlp"));
  }
}

// The lock a started program takes (Update_HoldRunningLock at start-up) holds an installation
// off until that process ends.
TEST(UpdateInstall, RunningInstanceHoldsTheInstallationOff) {
  // The child takes the lock and reports through ready, then waits on release. The parent's first
  // attempt must find the build in use; once the child has ended, the same request succeeds.
  UPD_REQUIRE_KEYS();
  signal(SIGPIPE, SIG_IGN);
  UpdInstallSetup setup;
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    // The child must not keep its own copy of the write end, or its read below would never see the
    // end of the pipe when the parent closes its side.
    close(release[1]);
    Update_HoldRunningLock(TestStr8(setup.installed));
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(release[0], &c, 1) < 0) _exit(1);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  // Blocks until the child has called Update_HoldRunningLock. If the child ends early, the read
  // returns 0, which works only because the parent closed its own write end above.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  UpdTestArena arena;
  UpdateManifest m;
  ASSERT_TRUE(UpdLoadManifest(arena, setup.manifest, &m));
  EXPECT_EQ(setup.Apply(arena, &m), (u32)UpdateApply_InUse);
  EXPECT_EQ(UpdRunVersion(setup.installed + "/orlet"), "0.1.6");
  close(release[1]);
  // Waiting for the child makes sure that its lock is gone before the second attempt.
  waitpid(pid, 0, 0);
  close(ready[0]);
  EXPECT_EQ(setup.Apply(arena, &m), (u32)UpdateApply_Installed);
}

// The full state after a success: new files in place, local/ carried over, and the previous build
// kept whole and runnable in .old. A file missing from the map reads as an empty string and fails
// its comparison, while the removed file is tested with count.
void UpdExpectInstalled(const UpdInstallSetup &setup) {
  Files after = UpdTree(setup.installed);
  EXPECT_EQ(UpdRunVersion(setup.installed + "/orlet"), "0.1.7");
  EXPECT_EQ(after["/share/readme.txt"], "0.1.7");
  EXPECT_EQ(after["/local/update.url"], "https://example.invalid/manifest.upd1\n");
  EXPECT_EQ(after["/local/both.txt"], "new copy");
  EXPECT_EQ(after["/local/sub/kept.txt"], "kept");
  EXPECT_EQ(after.count("/removed.txt"), 0u);
  EXPECT_EQ(after["/local/release.ver"], "version 0.1.7\ntrack stable\n");
  EXPECT_EQ(UpdRunVersion(setup.installed + ".old/orlet"), "0.1.6");
  EXPECT_EQ(TestReadFile(setup.installed + ".old/removed.txt"), "only in the old build");
  EXPECT_FALSE(TestPathExists(setup.installed + ".new"));
  struct stat st;
  ASSERT_EQ(stat((setup.installed + "/orlet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((setup.installed + "/share/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(UpdateInstall, SuccessCarriesLocalAndRelaunches) {
  UPD_REQUIRE_KEYS();
  signal(SIGPIPE, SIG_IGN);
  // Runs once with the exchanging swap and once with two renames; both must end in the same state.
  for (int exchange = 1; exchange >= 0; exchange -= 1) {
    SCOPED_TRACE(exchange ? "exchanging swap" : "two renames");
    TestTempFolder pkg;
    // Holds the same text as share/readme.txt in the new build, so the digest in the manifest
    // matches the file that the package entry names.
    TestWriteFile(pkg.Join("r"), "0.1.7");
    UpdInstallSetup setup(UpdInstallSetup::NewBuild(), {"--package", "readme.cvlp:share/readme.txt:" + pkg.Join("r")});
    // An older previous build is replaced by this one's.
    UpdWriteBuild(setup.installed + ".old", UpdFakeBuild{}, {{"stale.txt", "x"}});
    // Links in the old local/ are not carried: neither to a file nor to a folder outside it.
    TestWriteFile(setup.parent.Join("secret.txt"), "secret");
    ASSERT_EQ(symlink(setup.parent.Join("secret.txt").c_str(), (setup.installed + "/local/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(setup.parent.Join("staging").c_str(), (setup.installed + "/local/linked_folder").c_str()), 0);
    Update_SetRenameExchangeDisabled(!exchange);
    UpdTestArena arena;
    UpdateManifest m;
    ASSERT_TRUE(UpdLoadManifest(arena, setup.manifest, &m));
    UpdateApplyRequest request = {};
    request.public_key = UpdKeys::Get().Public();
    request.manifest = &m;
    request.bundle_path = TestStr8(setup.bundle);
    request.installation_parent = TestStr8(setup.parent.Path());
    request.executable_name = Str8Lit("orlet");
    request.relaunch = 1;
    u32 result = Update_ApplyBundle(arena, &request);
    Update_SetRenameExchangeDisabled(0);
    ASSERT_EQ(result, (u32)UpdateApply_Installed);
    UpdExpectInstalled(setup);
    EXPECT_FALSE(TestPathExists(setup.installed + ".old/stale.txt"));
    EXPECT_FALSE(TestPathExists(setup.installed + "/local/link.txt"));
    EXPECT_FALSE(TestPathExists(setup.installed + "/local/linked_folder"));
    EXPECT_EQ(TestReadFile(setup.installed + "/local/.shared/readme.cvlp"), "0.1.7");
    // The relaunched build starts in T and leaves its marker there.
    EXPECT_TRUE(UpdWaitForFile(setup.installed + "/relaunched.marker"));
    // Collects children that have already ended without waiting for those still running.
    while (waitpid(-1, 0, WNOHANG) > 0) {
    }
  }
}

// With out_pid it returns 0 as soon as the driver has started, and the caller must wait for the
// process. Without it, it waits and returns the exit code, which the tests compare with
// UpdateApply values; a failed start or death by a signal gives -1.
int UpdRunDriver(const UpdInstallSetup &setup, int pause_step, const std::string &paused_file, bool no_exchange,
                 pid_t *out_pid) {
  std::string key = UpdKeyHex(UpdKeys::Get().Public()), step = std::to_string(pause_step);
  std::vector<const char *> argv = {UPDATE_DRIVER_PATH, setup.manifest.c_str(), setup.bundle.c_str(),
                                    setup.parent.Path().c_str(), key.c_str()};
  // The driver takes its arguments by position. Without a pause step neither the file nor
  // no-exchange is passed, so no_exchange has no effect when pause_step is 0.
  if (pause_step) {
    argv.push_back(step.c_str());
    argv.push_back(paused_file.c_str());
    if (no_exchange) argv.push_back("no-exchange");
  }
  argv.push_back(0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], 0, 0, (char **)argv.data(), environ) != 0) return -1;
  if (out_pid) {
    *out_pid = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For each step and both ways of swapping, the driver is stopped at the step and killed, and then
// a second driver runs to the end on what was left. The installed build must start after the kill,
// apart from the one gap noted below, and must be 0.1.7 after the second run.
TEST(UpdateInstall, KilledAtEveryStepLeavesAStartingBuild) {
  UPD_REQUIRE_KEYS();
  signal(SIGPIPE, SIG_IGN);
  for (int no_exchange = 0; no_exchange <= 1; no_exchange += 1) {
    for (int step = UpdateStep_DeleteNew; step < (int)UpdateStep_COUNT; step += 1) {
      SCOPED_TRACE(std::string(no_exchange ? "two renames, step " : "exchange, step ") + std::to_string(step));
      UpdInstallSetup setup;
      std::string paused = setup.parent.Join("staging/paused");
      pid_t pid = 0;
      ASSERT_EQ(UpdRunDriver(setup, step, paused, no_exchange, &pid), 0);
      // The file appears once the driver has reached the step, so the kill cannot come too early.
      ASSERT_TRUE(UpdWaitForFile(paused)) << "the driver did not reach the step";
      kill(pid, SIGKILL);
      waitpid(pid, 0, 0);
      std::string version = UpdRunVersion(setup.installed + "/orlet");
      // The two renames leave a moment without T: that moment is the step between them, and the
      // next run brings the old build back before anything else.
      bool gap = no_exchange && step == UpdateStep_SetOldAside;
      if (gap) {
        EXPECT_EQ(version, "");
      } else {
        EXPECT_TRUE(version == "0.1.6" || version == "0.1.7") << version;
      }
      int rerun = UpdRunDriver(setup, 0, "", false, 0);
      // A kill after the swap leaves 0.1.7 in place, and the same manifest then offers nothing
      // newer. With the old build, or with none in the gap, the second run has to install.
      if (version == "0.1.7") {
        EXPECT_EQ(rerun, (int)UpdateApply_NotNewer);
      } else {
        EXPECT_EQ(rerun, (int)UpdateApply_Installed);
      }
      EXPECT_EQ(UpdRunVersion(setup.installed + "/orlet"), "0.1.7");
      EXPECT_EQ(TestReadFile(setup.installed + "/local/release.ver"), "version 0.1.7\ntrack stable\n");
      EXPECT_EQ(TestReadFile(setup.installed + "/local/update.url"), "https://example.invalid/manifest.upd1\n");
      if (rerun == 0) {
        EXPECT_TRUE(UpdWaitForFile(setup.installed + "/relaunched.marker"));
      }
    }
  }
}

}  // namespace

namespace {

// Descriptors of this process open on the path (named pipes show their path in /proc).
u32 UpdDescriptorsOn(const std::string &path) {
  u32 count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  while (dirent *e = readdir(dir)) {
    char target[4096];
    // readlink adds no final zero, so one byte is kept free for the one written below.
    ssize_t n = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = 0;
    count += path == target;
  }
  closedir(dir);
  return count;
}

}  // namespace

// A copy whose sync fails (a named pipe cannot be synced) fails and still closes both files.
TEST(UpdateInstall, ACopyWhoseSyncFailsClosesBothFiles) {
  TestTempFolder t;
  std::string source = t.Join("source.txt"), pipe = t.Join("pipe");
  ASSERT_TRUE(TestWriteFile(source, "bytes of a build"));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A reader held open, so the copy's open for writing does not wait for one.
  int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Shows that the count works for this path; without it, a helper that finds nothing could make
  // the later checks meaningless.
  ASSERT_EQ(UpdDescriptorsOn(pipe), 1u);
  // The target comes first and the source second. The 16 bytes fit in the pipe's buffer, so the
  // write finishes although nobody reads, and the copy gets as far as the sync.
  EXPECT_FALSE(Update_CopyFile(TestStr8(pipe), TestStr8(source)));
  // The one descriptor left is the reader opened above.
  EXPECT_EQ(UpdDescriptorsOn(pipe), 1u) << "the target is closed";
  EXPECT_EQ(UpdDescriptorsOn(source), 0u) << "the source is closed";
  close(reader);
}
