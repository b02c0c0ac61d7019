// Data roots, the brand folder, code-base detection, folder containment and shared packages.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "test_temp_folder.h"
#include "tw_base/data_root.h"
#include "tw_os/os_sysinfo.h"

namespace data_root_test {

// Gives each test its own arena and temporary folder. Strings returned by the functions under test
// are pushed on the arena, so tests copy them to std::string or compare them before TearDown
// releases it.
class DataRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    arena = ArenaAllocDefault();
    // A fatal failure in SetUp skips the test body, but TearDown still runs, so the arena is
    // allocated before this check.
    ASSERT_FALSE(temp.Path().empty());
  }
  void TearDown() override { ArenaRelease(arena); }

  Arena *arena = 0;
  TestTempFolder temp;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The name pointer is kept, not copied, so it must outlive the object; the callers pass
  // literals. A null value removes the variable, while "" sets it to an empty string.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != 0;
    // The old text is copied because the pointer from getenv may stop being valid once setenv or
    // unsetenv runs.
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // had_ separates a variable that was unset from one that was set but empty, which old_ alone
    // could not do.
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_;
  std::string old_;
};

TEST(PathIsInsideFolder, Cases) {
  // The comparison works on text and respects case. Separators at the end of the folder are
  // ignored, and either slash may follow it. "x/abc" is not inside "x/ab", because the match must
  // stop at a separator or at the end of the path. An empty folder or "/" contains nothing.
  struct Case {
    const char *path;
    const char *folder;
    bool expect;
  };
  const Case cases[] = {
      {"x/ab", "x/ab", true},     {"x/ab/", "x/ab", true},      {"x/ab", "x/ab//", true},
      {"x/ab/c", "x/ab", true},   {"x/ab\\c", "x/ab", true},    {"x/abc", "x/ab", false},
      {"x/a", "x/ab", false},     {"X/ab/c", "x/ab", false},    {"x/ab", "", false},
      {"x/ab", "/", false},       {"", "x", false},             {"/a/b", "/a", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PathIsInsideFolder(Str8C(c.path), Str8C(c.folder)), (b32)c.expect) << c.path << " in " << c.folder;
  }
}

TEST_F(DataRoot, CodeBaseRootNeedsOneOfItsMarkers) {
  // A root needs a "code" folder together with one of the markers: "local/ci_queue" counts beside
  // "code" but not without it.
  struct Case {
    std::vector<std::string> folders;
    bool expect;
  };
  const Case cases[] = {
      {{"code", "code/tools_ci"}, true},
      {{"code", "code/tools_quaybox"}, true},
      {{"code", "local", "local/ci_queue"}, true},
      {{"code"}, false},
      {{"local", "local/ci_queue"}, false},
      {{}, false},
  };
  int index = 0;
  for (const Case &c : cases) {
    std::string root = temp.Join("root" + std::to_string(index++));
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    // mkdir makes one level at a time, so each case lists a parent before its children.
    for (const std::string &f : c.folders) ASSERT_EQ(mkdir((root + "/" + f).c_str(), 0700), 0);
    EXPECT_EQ(IsCodeBaseRoot(TestStr8(root)), (b32)c.expect) << root;
  }
  // A marker that is a file does not count.
  std::string file_marker = temp.Join("file_marker");
  ASSERT_EQ(mkdir(file_marker.c_str(), 0700), 0);
  // "code" is a real folder here, so the result turns on tools_ci being a file.
  ASSERT_EQ(mkdir((file_marker + "/code").c_str(), 0700), 0);
  ASSERT_TRUE(TestWriteFile(file_marker + "/code/tools_ci", ""));
  EXPECT_FALSE(IsCodeBaseRoot(TestStr8(file_marker)));
  EXPECT_FALSE(IsCodeBaseRoot(Str8Zero()));
}

TEST_F(DataRoot, RulesInOrder) {
  // Rule 1 looks for the markers on disk, so this checkout has to exist.
  std::string code_root = temp.Join("checkout");
  ASSERT_EQ(mkdir(code_root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((code_root + "/code").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((code_root + "/code/tools_ci").c_str(), 0700), 0);

  const std::string U = "/home/u/.local/share/Kettleworth";
  // The first rule that applies decides. With an empty variable, U/.bin/1.2 maps to U/gpu/local,
  // and U/orlet also takes the app's name, while U/workbench keeps its own folder. U/a/b is two
  // levels down, so it falls through to the folder beside the executable. An unwritable /opt/orlet
  // moves to the user's folder, or stays if there is none. An empty executable folder gives an
  // empty path.
  struct Case {
    std::string env_root, exe_folder, user_folder;
    bool writable;
    const char *app;
    std::string expect;
  };
  const Case cases[] = {
      // 1: the variable, unless it names a checkout of the code base.
      {"/data", "/opt/orlet", U, true, "gpu", "/data/local/gpu"},
      {code_root, "/opt/orlet", U, true, "gpu", "/opt/orlet/local"},
      // 2: the executable sits in U/app.
      {"", U + "/orletapp", U, false, "orletapp", U + "/orletapp/local"},
      {"", U + "/orletapp/", U, false, "orletapp", U + "/orletapp//local"},
      // 3: run from U/.bin.
      {"", U + "/.bin/1.2", U, true, "gpu", U + "/gpu/local"},
      {"", U + "/.bin", U, true, "gpu", U + "/gpu/local"},
      // 4: installed one level below U, under a name that is not the brand folder's own.
      {"", U + "/orlet", U, true, "gpu", U + "/gpu/local"},
      {"", U + "/workbench", U, true, "gpu", U + "/workbench/local"},
      {"", U + "/.shared", U, true, "gpu", U + "/.shared/local"},
      {"", U + "/a/b", U, true, "gpu", U + "/a/b/local"},
      {"", U, U, true, "gpu", U + "/local"},
      {"", U + "X/orlet", U, true, "gpu", U + "X/orlet/local"},
      // 5: beside the executable when its folder is writable, else the user's folder.
      {"", "/opt/orlet", U, true, "crash_report_tool", "/opt/orlet/local"},
      {"", "/opt/orlet", U, false, "crash_report_tool", U + "/crash_report_tool/local"},
      {"", "/opt/orlet", "", false, "gpu", "/opt/orlet/local"},
      {"", "", U, true, "gpu", ""},
  };
  for (const Case &c : cases) {
    // Whether the folder is writable is passed in as a flag, so the cases don't depend on real
    // permissions.
    DataRootInputs inputs = {TestStr8(c.env_root), TestStr8(c.exe_folder), TestStr8(c.user_folder), (b32)c.writable};
    EXPECT_EQ(TestStdString(DataRootPathFromInputs(arena, &inputs, Str8C(c.app))), c.expect)
        << "exe " << c.exe_folder << " env " << c.env_root << " writable " << c.writable;
  }
}

TEST_F(DataRoot, FromTheSystem) {
  const OS_SystemInfo *info = OS_SystemInfoGet();
  EXPECT_EQ(TestStdString(UserDataFolderPath(arena)), TestStdString(info->local_data_folder) + "/Kettleworth");

  {
    ScopedEnv env("TOLVAN_WORKBENCH_ROOT", temp.Path().c_str());
    // A root from the variable gets "/local/" and the app name, while the folder beside the
    // executable is plain "/local".
    EXPECT_EQ(TestStdString(DataRootPath(arena, Str8Lit("gpu"))), temp.Path() + "/local/gpu");
  }
  // The test binary's folder is writable and not under the brand folder.
  std::string beside = TestStdString(info->exe_folder) + "/local";
  {
    ScopedEnv env("TOLVAN_WORKBENCH_ROOT", 0);
    EXPECT_EQ(TestStdString(DataRootPath(arena, Str8Lit("orletapp"))), beside);
  }
  {
    // A variable that is set but empty must act as if it were not set.
    ScopedEnv env("TOLVAN_WORKBENCH_ROOT", "");
    EXPECT_EQ(TestStdString(DataRootPath(arena, Str8Lit("orletapp"))), beside);
  }
  EXPECT_TRUE(OS_EnsureExeLocalFolder());
  struct stat st;
  // The returned flag is not taken on its own; the folder must really exist on disk.
  EXPECT_EQ(stat(beside.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Builds a 16-byte header, 4 bytes of magic, 4 of version and 8 of payload size in the machine's
// byte order, and then the payload. The stated size is separate from the real one, so a case can
// claim more or less than it holds.
std::string SharedPackage(const char *magic, u32 version, u64 payload_size, const std::string &payload) {
  std::string bytes(magic, 4);
  bytes.append((const char *)&version, 4);
  bytes.append((const char *)&payload_size, 8);
  return bytes + payload;
}

TEST_F(DataRoot, SharedPackagePayloads) {
  // U64Max - 15 plus the 16 header bytes wraps to 0, so a plain "header + size <= file size" test
  // would accept it. The reader has to compare in a way that can't overflow.
  struct Case {
    const char *name;
    std::string bytes;
    std::string expect;
  };
  const Case cases[] = {
      {"valid", SharedPackage("CVLP", 1, 5, "hello"), "hello"},
      {"trailing bytes ignored", SharedPackage("CVLP", 1, 5, "hello and more"), "hello"},
      {"empty payload", SharedPackage("CVLP", 1, 0, ""), ""},
      {"payload past the end", SharedPackage("CVLP", 1, 6, "hello"), ""},
      {"huge payload size", SharedPackage("CVLP", 1, U64Max, "hello"), ""},
      {"wrapping payload size", SharedPackage("CVLP", 1, U64Max - 15, "hello"), ""},
      {"wrong magic", SharedPackage("CVLQ", 1, 5, "hello"), ""},
      {"wrong version", SharedPackage("CVLP", 2, 5, "hello"), ""},
      {"short header", std::string("CVLP\1\0\0\0\5", 9), ""},
  };
  for (const Case &c : cases) {
    std::string path = temp.Join("package");
    ASSERT_TRUE(TestWriteFile(path, c.bytes));
    u64 pos = ArenaPos(arena);
    Str8 payload = SharedPackageDataFromPath(arena, TestStr8(path));
    EXPECT_EQ(TestStdString(payload), c.expect) << c.name;
    if (c.expect.empty()) {
      // An empty result must give back the arena space used on the way, and this includes the
      // valid package whose payload is empty.
      EXPECT_EQ(ArenaPos(arena), pos) << c.name;
    }
  }
  EXPECT_EQ(SharedPackageDataFromPath(arena, TestStr8(temp.Join("missing"))).size, 0u);
}

TEST_F(DataRoot, SharedPackageFilesAreFoundBesideTheExecutable) {
  // The only folder this test controls is the one beside the test binary.
  std::string exe_folder = TestStdString(OS_SystemInfoGet()->exe_folder);
  std::string shared = exe_folder + "/local/.shared";
  // The results of these two calls are ignored because the folders may already exist from an
  // earlier run.
  mkdir((exe_folder + "/local").c_str(), 0700);
  mkdir(shared.c_str(), 0700);
  // The process id keeps test processes that run at the same time from using each other's files.
  std::string unique = std::string("pkg_") + std::to_string(getpid());
  std::string file = shared + "/" + unique + "_file";
  std::string folder = shared + "/" + unique + "_folder";
  ASSERT_TRUE(TestWriteFile(file, SharedPackage("CVLP", 1, 2, "ok")));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

  EXPECT_EQ(TestStdString(SharedPackageFolderPath(arena, TestStr8(unique + "_file"))), file);
  EXPECT_EQ(SharedPackageFolderPath(arena, TestStr8(unique + "_folder")).size, 0u);  // a folder is not taken
  EXPECT_EQ(SharedPackageFolderPath(arena, TestStr8(unique + "_missing")).size, 0u);
  // An empty name must not resolve to the .shared folder itself.
  EXPECT_EQ(SharedPackageFolderPath(arena, Str8Zero()).size, 0u);
  EXPECT_EQ(TestStdString(SharedPackageDataFromPath(arena, SharedPackageFolderPath(arena, TestStr8(unique + "_file")))), "ok");

  // Removes the two entries made here and leaves the local and .shared folders in place.
  unlink(file.c_str());
  rmdir(folder.c_str());
}

}  // namespace data_root_test
