// The memory report: its lines, the process's private bytes, the soak run's six snapshots and
// the ordinary run that only logs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "apps/orlet/desktop/desktop.h"
#include "output_capture.h"
#include "test_temp_folder.h"
#include "tw_base/data_root.h"
#include "tw_base/log.h"
#include "tw_base/thread_ctx.h"
#include "tw_os_linux/base/os_process_linux.h"

namespace {

// The search moves on by one character after each hit, so overlapping matches count too: "\n\n"
// occurs twice in three line feeds.
u64 CountOf(const std::string &text, const std::string &needle) {
  u64 count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) count += 1;
  return count;
}

// A folder that cannot be opened gives the same empty list as an empty folder. Names come in
// readdir's order, so callers must not rely on sorting.
std::vector<std::string> FolderEntries(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Private_Clean + Private_Dirty of a smaps_rollup text, read here without the code under test.
u64 SmapsPrivateBytes(const std::string &text) {
  std::istringstream lines(text);
  std::string line;
  u64 sum = 0;
  while (std::getline(lines, line)) {
    // rfind from position 0 tests the start of the line alone, colon included, so neither
    // Shared_Clean nor Private_Hugetlb matches.
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      // stoull skips the blanks or tab before the number and stops at " kB"; a line of 7 kB adds
      // 7168 bytes.
      sum += std::stoull(line.substr(line.find(':') + 1)) * 1024;
    }
  }
  return sum;
}

TEST(AppMemoryReport, ImageFootprintAndSiteLines) {
  ArenaSiteStat sites[20] = {};
  const char *names[20] = {};
  for (u32 i = 0; i < 20; i += 1) {
    // Static because names keeps pointers into this storage, which both report calls below read
    // after the loop has ended.
    static char storage[20][16];
    snprintf(storage[i], sizeof(storage[i]), "site_%02u", i);
    names[i] = storage[i];
    // Five sites of 64 KiB or more, spread among fifteen smaller ones.
    sites[i] = ArenaSiteStat{names[i], (i64)(i + 1), (i % 4 == 1) ? (i64)(65536 + i * 4096) : (i64)(1000 + i)};
  }
  // Fields not set below stay zero, which the pixel_arena=0 text, the 0.0 MiB ring figures and the
  // missing vk line depend on.
  AppMemoryFacts facts = {};
  facts.has_image = 1;
  // 4000 x 3000 pixels of 4 bytes are 48,000,000 bytes, about 45.8 MiB; the expected text has the
  // fraction cut off, not rounded.
  facts.width = 4000;
  facts.height = 3000;
  facts.source_bytes = 5 << 20;
  facts.frame = 90;
  facts.sites = sites;
  facts.site_count = 20;
  Arena *arena = ArenaAllocDefault();
  std::string text = TestStdString(App_MemoryReportText(arena, &facts));
  EXPECT_NE(text.find(" has_image=1 pixel_arena=0 dim=4000x3000 rgba~45MiB src~5MiB frame=90\n"), std::string::npos) << text;
  // i % 4 == 1 picks sites 1, 5, 9, 13 and 17, from 69632 to 135168 bytes; the others stay below
  // 1020. The array grows with the index, so seeing site_17 ahead of site_01 proves that the
  // report sorts.
  EXPECT_EQ(CountOf(text, "  arena site "), 5u) << text;
  // Largest first.
  EXPECT_LT(text.find("site_17"), text.find("site_01")) << text;
  EXPECT_NE(text.find("  gpu ring upload=0.0 MiB high=0.0 MiB capture=0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("  vk "), std::string::npos) << "no staging line without a GPU";

  // Many large sites: sixteen lines at most.
  for (u32 i = 0; i < 20; i += 1) sites[i].committed_bytes = 1 << 20;
  // facts still points at the same array, so the new sizes need no other change. All twenty sites
  // now pass the size limit, and only the cap on lines can drop four.
  text = TestStdString(App_MemoryReportText(arena, &facts));
  EXPECT_EQ(CountOf(text, "  arena site "), 16u);
  ArenaRelease(arena);
}

TEST(AppMemoryReport, PrivateBytesAreSmapsRollupsSum) {
  // The fields of a kernel's rollup, the private huge pages and the proportional sizes among
  // them: only the two private page counts are summed.
  const std::string rollup =
      "55d0c8a3e000-7ffd5a1f2000 ---p 00000000 00:00 0                          [rollup]\n"
      "Rss:              123456 kB\nPss:              100000 kB\nPss_Dirty:         80000 kB\n"
      "Pss_Anon:          70000 kB\nPss_File:          30000 kB\nPss_Shmem:             0 kB\n"
      "Shared_Clean:      20000 kB\nShared_Dirty:       1000 kB\nPrivate_Clean:      4000 kB\n"
      "Private_Dirty:     98456 kB\nReferenced:       120000 kB\nAnonymous:         70000 kB\n"
      "Shared_Hugetlb:        0 kB\nPrivate_Hugetlb:    2048 kB\nSwap:                512 kB\n";
  // Fixed sums keep the two readers from merely agreeing on a shared mistake. The whole rollup
  // gives 102456 KiB; taking in Private_Hugetlb by error would add another 2048.
  struct {
    const char *label;
    std::string text;
    u64 bytes;
  } cases[] = {
      {"a whole rollup", rollup, (4000ull + 98456) * 1024},
      {"no clean pages line", "x [rollup]\nRss: 9 kB\nPrivate_Dirty:\t 7 kB\n", 7 * 1024},
      {"no private lines", "x [rollup]\nRss: 9 kB\nPss: 8 kB\n", 0},
      {"nothing", "", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(OS_LNX_PrivateBytesFromSmapsRollup(TestStr8(c.text)), c.bytes) << c.label;
    EXPECT_EQ(SmapsPrivateBytes(c.text), c.bytes) << c.label;
  }

  // The live file, read once: both readers give its sum to the byte. A second reading would
  // see what other threads allocated meanwhile.
  std::ifstream file("/proc/self/smaps_rollup");
  std::stringstream live;
  live << file.rdbuf();
  // Without this field both readers would return 0 and the comparison below would pass without
  // testing anything.
  ASSERT_NE(live.str().find("\nPrivate_Dirty:"), std::string::npos) << live.str();
  EXPECT_EQ(OS_LNX_PrivateBytesFromSmapsRollup(TestStr8(live.str())), SmapsPrivateBytes(live.str()));
  // The figure the report shows comes from that file: a whole number of KiB, never 0.
  u64 ours = App_ProcessPrivateBytes();
  // The program takes its own, later reading here, so its figure is only checked for plausibility
  // and not against the text above.
  EXPECT_GT(ours, 0u);
  EXPECT_EQ(ours % 1024, 0u);
}

TEST(AppMemoryReport, GrindRunTakesSixSnapshotsAndEnds) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root, cwd;
  std::string runtime = root.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  pid_t pid = app_test::SpawnProgram(root.Path(), runtime, cwd.Path(), {"--mem-grind", "--clean"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(app_test::WaitExit(pid, 180000), 0);

  // The path functions below run in the test's own process, so they need the root that the child
  // was given. The paths are copied into strings before the arena goes, and the variable is unset
  // so that later tests do not inherit it.
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  Arena *arena = ArenaAllocDefault();
  std::string report = TestStdString(App_MemoryReportPath(arena));
  std::string grind_log = TestStdString(App_MemoryGrindLogPath(arena));
  std::string data_root = TestStdString(DataRootPath(arena, Str8Lit("orletapp")));
  ArenaRelease(arena);
  unsetenv("TOLVAN_WORKBENCH_ROOT");
  // Stops the test before it reads files from outside its temporary root.
  ASSERT_EQ(report.rfind(root.Path(), 0), 0u) << report;

  std::string log = TestReadFile(grind_log);
  std::vector<std::string> frames;
  // The line feed in the pattern pins the number to the end of its line; group 1 keeps only the
  // digits.
  std::regex frame_field(" frame=([0-9]+)\n");
  for (std::sregex_iterator it(log.begin(), log.end(), frame_field), end; it != end; ++it) frames.push_back((*it)[1]);
  EXPECT_EQ(frames, (std::vector<std::string>{"45", "90", "135", "180", "225", "270"})) << log;
  // Each snapshot is followed by one extra line feed.
  EXPECT_EQ(CountOf(log, "\n\norletapp mem:") + 1, 6u) << log;
  // The log above is checked for all six snapshots, the report file for the last one, at frame
  // 270. This run draws a real window, so it must have the vk line that the hand-built facts left
  // out.
  std::string last = TestReadFile(report);
  EXPECT_EQ(last.rfind("orletapp mem:", 0), 0u);
  EXPECT_NE(last.find(" frame=270\n"), std::string::npos) << last;
  EXPECT_NE(last.find("  gpu ring upload="), std::string::npos) << last;
  EXPECT_NE(last.find("  vk tex_staging="), std::string::npos) << last;
  // The program's working folder is separate from its data root, so a file written by a relative
  // path would show up here.
  EXPECT_TRUE(FolderEntries(cwd.Path()).empty());

  // The same start registered the program in its own desktop folders, and the exit folded the
  // session's time into the usage total.
  std::string entry = TestReadFile(root.Join("home/.local/share/applications/orlet.desktop"));
  EXPECT_NE(entry.find("\nExec=" ORLET_EXE " %f\n"), std::string::npos) << entry;
  EXPECT_NE(TestReadFile(root.Join("home/.config/mimeapps.list")).find("[Added Associations]\nimage/png=orlet.desktop;\n"),
            std::string::npos);
  std::string usage = TestReadFile(data_root + "/prefs/orletapp.usage");
  UsageStats stats = App_UsageParse(TestStr8(usage));
  EXPECT_EQ(stats.session_count, 0u) << usage;
  EXPECT_GT(stats.total_us, 0u) << usage;
}

TEST(AppMemoryReport, OrdinaryRunOnlyLogsTwice) {
  TestTempFolder cwd;
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
  // An empty working folder reveals stray files. It is left again before the skip below and before
  // the temporary folder's destructor runs.
  ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
  // A fresh log keeps earlier records of this thread out of the capture. The saved one is set
  // again before the new one is released, so the thread never points at a released log.
  Log *saved_log = ThreadLog_Get();
  Log *log = LogAlloc();
  ThreadLog_Set(log);
  std::string out, err;
  std::string folder;
  bool started = false;
  {
    OutputCapture capture;
    OutputCapture_Begin(&capture);
    {
      app_test::AppUnderTest app;
      started = app.Started();
      if (started) {
        // 95 frames pass frame 90, whose report is looked for below, but stop short of 135.
        for (int i = 0; i < 95; i += 1) app.Frame();
        Arena *arena = ArenaAllocDefault();
        folder = TestStdString(App_MemoryReportFolder(arena));
        ArenaRelease(arena);
        // Checked while the application and its root still exist; the folder's absence would mean
        // nothing once the root is gone.
        EXPECT_FALSE(TestPathExists(folder)) << folder;
        EXPECT_EQ(folder.rfind(app.Root().Path(), 0), 0u) << folder;
      }
    }
    // The application's scope has closed, so its shutdown records are included. The flush must
    // come before the capture ends, or records still held by the log would be missed.
    LogFlush(log);
    OutputCapture_End(&capture, &out, &err);
  }
  ThreadLog_Set(saved_log);
  LogRelease(log);
  EXPECT_EQ(chdir(old_cwd), 0);
  // GTEST_SKIP returns from the test, so it waits until the log, the output and the working folder
  // are restored.
  if (!started) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  // Counting over both streams catches a report on stderr as well; the pattern below then requires
  // both to be INFO records on stdout.
  std::string all = out + err;
  EXPECT_EQ(CountOf(all, "orletapp mem:"), 2u) << all;
  std::regex info_record("\\[INFO\\]\\[[^\\]]*\\] orletapp mem:");
  EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), info_record), std::sregex_iterator()), 2) << out;
  EXPECT_NE(out.find(" frame=90\n"), std::string::npos) << out;
  EXPECT_TRUE(FolderEntries(cwd.Path()).empty());
}

}  // namespace
