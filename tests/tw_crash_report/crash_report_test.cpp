// Crash reports: the section list, sealing and opening with a test key pair, pruning, key
// files and generations, and child processes that fail an assertion or a memory access.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "test_temp_folder.h"
#include "tw_base/blob.h"
#include "tw_crash_report/crash_report.h"
#include "tw_os/os_crash.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"

extern char **environ;

namespace crash_report_test {

struct TestKeys {
  u8 public_key[crypto_box_PUBLICKEYBYTES];
  u8 secret_key[crypto_box_SECRETKEYBYTES];
};

struct OpenedSection {
  u32 kind;
  std::string data;
};

struct OpenedReport {
  bool ok = false;
  CrashReportHeader header = {};
  std::vector<OpenedSection> sections;
  std::string Section(u32 kind) const {
    for (const OpenedSection &s : sections) {
      if (s.kind == kind) return s.data;
    }
    return "";
  }
  u32 Count(u32 kind) const {
    u32 n = 0;
    for (const OpenedSection &s : sections) n += s.kind == kind;
    return n;
  }
};

struct CrashReportTest : ::testing::Test {
  Arena *arena = 0;
  TestKeys keys = {};
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    crypto_box_keypair(keys.public_key, keys.secret_key);
    arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "crash_report_test"});
  }
  void TearDown() override { ArenaRelease(arena); }

  // Header, sealed box, blob container and section list, each checked on the way in.
  OpenedReport Open(const std::string &file) {
    OpenedReport r;
    Str8 bytes = Str8Make(file.data(), file.size());
    if (!CrashReport_ReadHeader(bytes, &r.header)) return r;
    if (r.header.magic != CRASH_REPORT_MAGIC || r.header.sealed_size != file.size() - CRASH_REPORT_HEADER_SIZE) return r;
    if (r.header.sealed_size < crypto_box_SEALBYTES) return r;
    std::vector<u8> container(r.header.sealed_size - crypto_box_SEALBYTES);
    if (crypto_box_seal_open(container.data(), (const u8 *)file.data() + CRASH_REPORT_HEADER_SIZE, r.header.sealed_size,
                             keys.public_key, keys.secret_key) != 0) {
      return r;
    }
    if (container.size() < COMPRESSED_BLOB_HEADER_SIZE || container[6] != CompressedBlobMethod_Zstd || container[7] != 3) {
      return r;
    }
    Str8 list = CompressedBlob_Decode(arena, Str8Make(container.data(), container.size()));
    if (list.size < 8) return r;
    u32 count = 0;
    memcpy(&count, list.str, 4);
    u64 at = 8;
    for (u32 i = 0; i < count; i += 1) {
      if (list.size - at < 16) return r;
      u32 kind = 0;
      u64 size = 0;
      memcpy(&kind, list.str + at, 4);
      memcpy(&size, list.str + at + 8, 8);
      if (size > list.size - at - 16) return r;
      r.sections.push_back(OpenedSection{kind, std::string((const char *)list.str + at + 16, size)});
      at += 16 + size;
    }
    r.ok = at == list.size;
    return r;
  }
};

std::string FakeReport(u32 version, u64 time, u64 total_size) {
  std::string s(total_size, '\0');
  memcpy(s.data(), "ENCR", std::min<u64>(4, total_size));
  if (total_size >= 8) memcpy(s.data() + 4, &version, 4);
  if (total_size >= 32) memcpy(s.data() + 24, &time, 8);
  return s;
}

std::vector<std::string> ReportNames(const std::string &folder) {
  std::vector<std::string> names;
  TempArena scratch = ScratchBegin(0, 0);
  OS_FileIter *iter = OS_FileIterBegin(scratch.arena, TestStr8(folder), 0);
  OS_FileInfo info = {};
  while (OS_FileIterNext(scratch.arena, iter, &info)) names.push_back(TestStdString(info.name));
  OS_FileIterEnd(iter);
  ScratchEnd(scratch);
  std::sort(names.begin(), names.end());
  return names;
}

struct ChildResult {
  int exit_code = -1;
  int signal = 0;
  std::string err;
  pid_t pid = 0;
};

ChildResult RunHelper(const std::string &option, const std::string &action, const std::string &crash_folder,
                      const std::string &xdg_data_home, const std::string &err_path) {
  std::vector<std::string> args = {ORLET_CRASH_HELPER, option, action, crash_folder};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(0);
  std::vector<std::string> env_strings;
  for (char **e = environ; *e; e += 1) {
    if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_strings.push_back(*e);
  }
  env_strings.push_back("XDG_DATA_HOME=" + xdg_data_home);
  std::vector<char *> envp;
  for (std::string &e : env_strings) envp.push_back(e.data());
  envp.push_back(0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ChildResult result;
  if (posix_spawn(&result.pid, argv[0], &actions, 0, argv.data(), envp.data()) != 0) return result;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(result.pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.err = TestReadFile(err_path);
  return result;
}


TEST_F(CrashReportTest, SectionListLayout) {
  CrashReport *report = CrashReport_Begin(arena, 5, AssertRecord{});
  u8 empty[8];
  memset(empty, 0xAA, sizeof(empty));
  CrashReport_SerializeSections(empty, sizeof(empty), report);
  EXPECT_EQ(std::string((char *)empty, 8), std::string(8, '\0'));

  CrashReport_AddSection(report, CrashReportSectionKind_LogRecords, Str8Lit("abc"));
  CrashReport_AddSection(report, CrashReportSectionKind_Text, Str8{});  // empty data: nothing
  CrashReport_AddSection(0, CrashReportSectionKind_Text, Str8Lit("x"));
  CrashReport_AddSection(report, CrashReportSectionKind_Text, Str8Lit("hello"));
  ASSERT_EQ(report->section_count, 2u);
  u64 size = CrashReport_SectionListSize(report);
  ASSERT_EQ(size, 8u + 16 + 3 + 16 + 5);
  std::vector<u8> buffer(size + 4, 0xEE);
  CrashReport_SerializeSections(buffer.data(), size, report);
  std::string expected = std::string("\x02\0\0\0\0\0\0\0", 8) + std::string("\x04\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0", 16) +
                         "abc" + std::string("\x01\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0", 16) + "hello";
  EXPECT_EQ(std::string((char *)buffer.data(), size), expected);
  EXPECT_EQ(buffer[size], 0xEE);

  // A capacity that does not hold the whole list writes nothing.
  std::vector<u8> small(size - 1, 0xEE);
  CrashReport_SerializeSections(small.data(), small.size(), report);
  EXPECT_EQ(small[0], 0xEE);
}

TEST_F(CrashReportTest, WrittenReportsOpenWithTheMatchingSecretKey) {
  TestTempFolder temp;
  struct Case {
    const char *text;
    bool preset_text_section;
    const char *expected_text;
  } cases[] = {
      {"boom\n", false, "Application: orlet\nboom\n"},
      {"Application: orlet\nalready\n", false, "Application: orlet\nalready\n"},
      {"", false, "Application: orlet\n"},
      {"kept\n", true, "preset"},
  };
  u32 index = 0;
  for (const Case &c : cases) {
    CrashReport *report = CrashReport_Begin(arena, 0xE4B00001u, AssertRecord{});
    CrashReport_AddSection(report, CrashReportSectionKind_LogRecords, Str8Lit("log line\n"));
    if (c.preset_text_section) CrashReport_AddSection(report, CrashReportSectionKind_Text, Str8Lit("preset"));
    CrashReport_SetText(report, Str8C(c.text));
    std::string path = temp.Join("r" + std::to_string(index++) + ".encr");
    u64 before = OS_NowUnixSeconds();
    ASSERT_TRUE(CrashReport_WriteSealed(report, TestStr8(path), keys.public_key, 7)) << c.text;
    OpenedReport opened = Open(TestReadFile(path));
    ASSERT_TRUE(opened.ok) << c.text;
    EXPECT_EQ(opened.header.version, 3u);
    EXPECT_EQ(opened.header.header_version, 3u);
    EXPECT_EQ(opened.header.exception_code, 0xE4B00001u);
    EXPECT_EQ(opened.header.key_generation, 7u);
    EXPECT_EQ(opened.header.process_id, (u32)getpid());
    EXPECT_GE(opened.header.created_unix_seconds, before);
    EXPECT_STREQ(opened.header.app_name, "orlet");
    EXPECT_EQ(opened.Count(CrashReportSectionKind_Text), 1u) << c.text;
    EXPECT_EQ(opened.Section(CrashReportSectionKind_Text), c.expected_text);
    EXPECT_EQ(opened.Section(CrashReportSectionKind_LogRecords), "log line\n");
  }

  // Another key pair cannot open it; a missing path or report writes nothing.
  TestKeys other = keys;
  crypto_box_keypair(keys.public_key, keys.secret_key);
  EXPECT_FALSE(Open(TestReadFile(temp.Join("r0.encr"))).ok);
  keys = other;
  EXPECT_FALSE(CrashReport_WriteSealed(0, TestStr8(temp.Join("x.encr")), keys.public_key, 1));
  EXPECT_FALSE(CrashReport_Write(CrashReport_Begin(arena, 1, AssertRecord{}), Str8{}));
  // A folder that cannot be made leaves no file and reports failure.
  EXPECT_FALSE(CrashReport_WriteSealed(CrashReport_Begin(arena, 1, AssertRecord{}), TestStr8(temp.Join("a/b/c.encr")),
                                       keys.public_key, 1));
  EXPECT_FALSE(TestPathExists(temp.Join("a/b/c.encr")));
}

TEST_F(CrashReportTest, PruningKeepsTheNewestReports) {
  TestTempFolder temp;
  std::string folder = temp.Join("crashes");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  u64 now = OS_NowUnixSeconds();
  const u64 day = 86400;
  struct File {
    const char *name;
    std::string bytes;
    bool kept;
  } files[] = {
      {"too_old.encr", FakeReport(3, now - 31 * day, 120), false},
      {"old_v2.encr", FakeReport(2, now - 35 * day, 40), false},
      {"a.ENCR", FakeReport(3, now - 10 * day, 80), true},
      {".encr", FakeReport(3, now - 9 * day, 80), true},
      {"zero_time.encr", FakeReport(3, 0, 80), true},        // counts as now
      {"version1.encr", FakeReport(1, now - 30 * day, 80), true},  // damaged: now
      {"short_v3.encr", FakeReport(3, now - 30 * day, 60), true},  // shorter than its header: now
      {"huge_time.encr", FakeReport(3, U64Max, 80), true},  // never wraps into "old"
      {"notes.txt", "x", true},
      {"b.encrypted", FakeReport(3, 1, 80), true},
  };
  for (const File &f : files) ASSERT_TRUE(TestWriteFile(folder + "/" + f.name, f.bytes));
  ASSERT_EQ(mkdir((folder + "/dir.encr").c_str(), 0700), 0);

  // Age rule only (30 days), then the count rule keeps the 4 newest of what is left.
  CrashReport_PruneFolder(TestStr8(folder), 0, CRASH_REPORT_PRUNE_AGE_SECONDS);
  for (const File &f : files) EXPECT_EQ(TestPathExists(folder + "/" + f.name), f.kept) << f.name;
  CrashReport_PruneFolder(TestStr8(folder), 4, 0);
  EXPECT_FALSE(TestPathExists(folder + "/a.ENCR"));
  EXPECT_FALSE(TestPathExists(folder + "/.encr"));
  EXPECT_TRUE(TestPathExists(folder + "/huge_time.encr"));
  EXPECT_TRUE(TestPathExists(folder + "/dir.encr"));
  EXPECT_TRUE(TestPathExists(folder + "/notes.txt"));
  EXPECT_EQ(ReportNames(folder).size(), 4u + 3);

  // Writing a report prunes only a folder named "crashes".
  std::string other = temp.Join("elsewhere");
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  for (int i = 0; i < 3; i += 1) {
    ASSERT_TRUE(TestWriteFile(other + "/old" + std::to_string(i) + ".encr", FakeReport(3, now - 40 * day, 80)));
  }
  ASSERT_TRUE(CrashReport_WriteSealed(CrashReport_Begin(arena, 1, AssertRecord{}), TestStr8(other + "/new.encr"),
                                      keys.public_key, 1));
  EXPECT_EQ(ReportNames(other).size(), 4u);
}

TEST_F(CrashReportTest, KeysAndGenerations) {
  TestTempFolder temp;
  u8 key[CRASH_REPORT_KEY_SIZE];
  struct Case {
    u64 size;
    bool valid;
  } cases[] = {{31, false}, {32, true}, {33, false}, {0, false}};
  for (const Case &c : cases) {
    std::string path = temp.Join("public" + std::to_string(c.size) + ".key");
    ASSERT_TRUE(TestWriteFile(path, std::string(c.size, 'k')));
    memset(key, 0, sizeof(key));
    EXPECT_EQ(CrashReport_ReadKey32(TestStr8(path), key), (b32)c.valid) << c.size;
    if (c.valid) {
      EXPECT_EQ(key[31], 'k');
    }
  }
  EXPECT_FALSE(CrashReport_ReadKey32(TestStr8(temp.Join("absent.key")), key));

  // The key folder hangs off the tool's data folder, never the current folder.
  Str8 keys_folder = CrashReport_PrivateKeysFolder(arena);
  if (keys_folder.size) {
    std::string folder = TestStdString(keys_folder);
    EXPECT_EQ(folder[0], '/');
    EXPECT_NE(folder.find("crash_report_tool"), std::string::npos);
    EXPECT_EQ(folder.substr(folder.size() - 21), "/private_keys/current");
  }

  struct Text {
    const char *text;
    u32 generation;
  } texts[] = {
      {"#define CRASH_REPORT_KEY_GENERATION 4u\n", 4},
      {"x\n#define CRASH_REPORT_KEY_GENERATION   12U // note\n", 12},
      {"#define CRASH_REPORT_KEY_GENERATION 0u\n", 0},
      {"#define CRASH_REPORT_KEY_GENERATION \n", 0},
      {"#define CRASH_REPORT_KEY_GEN 5\n", 0},
      {"", 0},
  };
  for (const Text &t : texts) EXPECT_EQ(CrashReport_KeyGenerationFromText(Str8C(t.text)), t.generation) << t.text;
  // This source tree's header names generation 1.
  EXPECT_EQ(CrashReport_KeyGeneration(arena), 1u);
}

TEST(CrashHandler, SourcePathTail) {
  struct Case {
    const char *path;
    const char *tail;
  } cases[] = {
      {"/src/orlet/code/tw_base/strings.cpp", "tw_base/strings.cpp"},
      {"C:\\work\\Code\\tw_base\\strings", "tw_base\\strings"},
      {"code/x.cpp", "x.cpp"},
      {"/src/tests/x.cpp", "/src/tests/x.cpp"},
      {"/src/codex/x.cpp", "/src/codex/x.cpp"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(OS_LNX_SourcePathTail(c.path), c.tail) << c.path;
}

// Child processes: the helper installs the handler, leaves log records pending and fails.
struct CrashChildTest : CrashReportTest {
  TestTempFolder temp;
  std::string crashes, xdg;
  void SetUp() override {
    CrashReportTest::SetUp();
    crashes = temp.Join("crashes");
    xdg = temp.Join("xdg");
    // The test key pair sits where the crash-report tool keeps it.
    std::string folder = xdg;
    for (const char *part : {"Kettleworth", "crash_report_tool", "local", "private_keys", "current"}) {
      folder += std::string("/") + part;
      mkdir(xdg.c_str(), 0700);
      mkdir(folder.c_str(), 0700);
    }
    ASSERT_TRUE(TestWriteFile(folder + "/public.key", std::string((char *)keys.public_key, 32)));
  }
  ChildResult Run(const char *option, const char *action) {
    return RunHelper(option, action, crashes, xdg, temp.Join(std::string("stderr_") + option + action));
  }
  std::vector<std::string> Reports() {
    std::vector<std::string> names;
    for (const std::string &n : ReportNames(crashes)) {
      if (n.size() > 5 && n.substr(n.size() - 5) == ".encr") names.push_back(n);
    }
    return names;
  }
};

TEST_F(CrashChildTest, QuietAssertionPrintsOneLineAndExits1) {
  ChildResult r = Run("--quiet", "assert");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  std::regex line("Assert failed: 1 \\+ 1 == 3 in HelperAssert at [^\\n]*crash_helper\\.cpp line [0-9]+\\n");
  EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashChildTest, NullDereferenceWritesOneSealedReport) {
  // Twenty reports from the last days and one past the age limit: the new report makes 21,
  // so the oldest recent one goes as well.
  ASSERT_EQ(mkdir(crashes.c_str(), 0700), 0);
  u64 now = OS_NowUnixSeconds();
  for (u64 i = 0; i < 20; i += 1) {
    std::string name = crashes + "/old_" + std::to_string(100 + i) + ".encr";
    ASSERT_TRUE(TestWriteFile(name, FakeReport(3, now - 1000 * (i + 1), 100)));
  }
  ASSERT_TRUE(TestWriteFile(crashes + "/expired.encr", FakeReport(3, now - 31 * 86400, 100)));

  ChildResult r = Run("--fatal_console", "null");
  EXPECT_EQ(r.signal, 0);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 20u);
  EXPECT_FALSE(TestPathExists(crashes + "/expired.encr"));
  EXPECT_FALSE(TestPathExists(crashes + "/old_119.encr"));
  std::string fresh;
  for (const std::string &n : reports) {
    if (n.rfind("tolvan_crash_orlet_", 0) == 0) fresh = n;
  }
  ASSERT_EQ(fresh, "tolvan_crash_orlet_" + std::to_string(r.pid) + "_" + fresh.substr(fresh.rfind('_') + 1));

  OpenedReport opened = Open(TestReadFile(crashes + "/" + fresh));
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.header.exception_code, (u32)SIGSEGV);
  EXPECT_EQ(opened.header.process_id, (u32)r.pid);
  EXPECT_EQ(opened.header.key_generation, 1u);
  EXPECT_STREQ(opened.header.app_name, "orlet");
  ASSERT_EQ(opened.sections.size(), 2u);
  EXPECT_EQ(opened.sections[0].kind, (u32)CrashReportSectionKind_LogRecords);
  EXPECT_EQ(opened.sections[1].kind, (u32)CrashReportSectionKind_Text);

  std::string text = opened.Section(CrashReportSectionKind_Text);
  EXPECT_EQ(text.rfind("Application: orlet\nA fatal exception (code 0xb) occurred. The process is terminating.\n", 0), 0u)
      << text;
  EXPECT_EQ(text.find("AssertAlways"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("Call stack:\n1\\. \\[0x[0-9a-f]+\\] HelperNullDeref \\+[0-9]+\n2\\. "
                                                 "\\[0x[0-9a-f]+\\] main \\+[0-9]+\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nVersion: [^\n]+ \\[[0-9a-f]{8}\\]$"))) << text;
  std::string log = opened.Section(CrashReportSectionKind_LogRecords);
  EXPECT_NE(log.find("helper started with --fatal_console"), std::string::npos) << log;
  EXPECT_NE(log.find("about to null"), std::string::npos) << log;

  // Standard error: the banner, the same text, the path of the report.
  std::string expected_err = "\n--- Fatal Exception ---\n" + text +
                             "\n\n---\nAn encrypted crash report was saved to:\n" + crashes + "/" + fresh +
                             "\n\nInclude the file when submitting a bug report.\n\n\n";
  EXPECT_EQ(r.err, expected_err);
}

TEST_F(CrashChildTest, CrashWhileTheLanesAreStuckStillWritesAReport) {
  // The report reads its key files without the lanes or the caches, so it neither waits for
  // the hung lane nor for the handler's time limit.
  u64 start = OS_NowMicroseconds();
  ChildResult r = Run("--fatal_console", "stuck");
  EXPECT_LT(OS_NowMicroseconds() - start, 30000000u);
  EXPECT_EQ(r.signal, 0);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u) << r.err;
  OpenedReport opened = Open(TestReadFile(crashes + "/" + reports[0]));
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.header.exception_code, (u32)SIGSEGV);
  EXPECT_EQ(opened.header.key_generation, 1u);
  EXPECT_NE(opened.Section(CrashReportSectionKind_Text).find("HelperNullDeref"), std::string::npos);
}

TEST_F(CrashChildTest, FailuresInNormalModeReportThemselves) {
  struct Case {
    const char *action;
    const char *pattern;
  } cases[] = {
      {"assert",
       "code 0xe4b00001\\) occurred[^\n]*\nAssertAlways failed in HelperAssert at [^\n]*crash_helper\\.cpp line "
       "[0-9]+\nExpression: 1 \\+ 1 == 3\n[\\s\\S]*Call stack:\n1\\. \\[0x[0-9a-f]+\\] AssertFailure\\(char "
       "const\\*, [^\n]*\\) \\+[0-9]+\n2\\. \\[0x[0-9a-f]+\\] HelperAssert \\+"},
      {"nullcall", "Call stack:\n1\\. \\[NULL\\]\n2\\. \\[0x[0-9a-f]+\\] HelperNullCall \\+[0-9]+\n3\\. "},
      {"abort", "code 0x6\\) occurred"},
      {"deep", "\n32\\. \\[0x[0-9a-f]+\\] HelperDeep \\+[0-9]+\n\\.\\.\\.\nVersion: "},
      // Two threads fault at once: one report, and the second thread waits for it.
      {"race", "^\n--- Fatal Exception ---\n[^]*HelperNullDeref[^]*Include the file when submitting a bug report\\.\n\n\n$"},
  };
  for (const Case &c : cases) {
    ChildResult r = Run("-", c.action);
    EXPECT_EQ(r.signal, 0) << c.action;
    EXPECT_EQ(r.exit_code, 1) << c.action;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.pattern))) << c.action << "\n" << r.err;
    EXPECT_NE(r.err.find("An encrypted crash report was saved to:\n"), std::string::npos) << c.action;
  }
  EXPECT_EQ(Reports().size(), 5u);

  // An unwritable report folder changes only the last line.
  std::string blocked = temp.Join("blocked");
  ASSERT_TRUE(TestWriteFile(blocked, "a file, not a folder"));
  ChildResult r = RunHelper("-fatal_console", "null", blocked + "/crashes", xdg, temp.Join("stderr_blocked"));
  EXPECT_EQ(r.exit_code, 1);
  std::string tail = "\n\n---\nFailed to write the encrypted crash report file.\n\n\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

}  // namespace crash_report_test
