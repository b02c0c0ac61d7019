// Routing rules: condition matching, the glob's worst case, and the OAR1 file against the
// generator's bytes, its damaged forms, the bound on its size and the start-up step that keeps it
// in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "apps/orlet/workspace/model/rules.h"
#include "tw_base/checksum.h"
#include "tw_base/sectioned.h"
#include "tw_os/os_file.h"
#include "workspace/workspace_test_util.h"

namespace {

std::string RulesBytes(RuleSet *set) {
  WsArena a;
  Str8 bytes = {};
  EXPECT_TRUE(Rules_Serialize(a.arena, set, &bytes));
  return TestStdString(bytes);
}

// A file of the given sections with a valid CRC.
std::string OarFile(const std::vector<std::pair<u32, std::string>> &sections) {
  WsArena a;
  std::vector<SectionedSection> list;
  for (auto &s : sections) list.push_back({s.first, TestStr8(s.second)});
  return TestStdString(SectionedFileWrite(a.arena, Str8Lit("OAR1"), list.data(), list.size()));
}

std::string Record(std::initializer_list<u32> words) {
  std::string r;
  for (u32 w : words) {
    r.resize(r.size() + 4);
    WsPut32(r, r.size() - 4, w);
  }
  return r;
}

}  // namespace

TEST(Rules, ConditionsAgainstSubjects) {
  struct Case {
    u32 kind;
    const char *text;
    const char *path;
    u32 format;
    const char *label;
    bool match;
  };
  const Case cases[] = {
      {1, " PNG , .jpeg", "a/b.png", 0, "", true},
      {1, " PNG , .jpeg", "c.JPEG", 0, "", true},
      {1, " PNG , .jpeg", "d.jpg", 0, "", false},
      {1, "\t.gz\r\n", "archive.tar.gz", 0, "", true},
      {1, "tar.gz", "archive.tar.gz", 0, "", false},
      {1, "png,y/file", "x.y/file", 0, "", true},  // the dotless file takes the folder's dot
      {1, "png, jpg, y", "x.y/file", 0, "", false},
      {1, "png", "noext", 0, "", false},
      {1, "png", "trailing.", 0, "", false},
      {1, ",,", "a.png", 0, "", false},
      {2, "jpg", "x", RasterFormat_Jpeg, "", true},
      {2, "JPEG", "x", RasterFormat_Jpeg, "", true},
      {2, "jpg", "x", RasterFormat_Png, "", false},
      {2, "jpgx", "x", 0, "", false},
      {2, "", "x", 0, "", false},
      {2, "tinyvg", "x", RasterFormat_TinyVg, "", true},
      {3, "*_pixel*", "/home/u/a_pixel_b/img.png", 0, "", true},
      {3, "hero*.png", "C:/art/hero1.png", 0, "", true},
      {3, "C:/art/**", "c:\\art\\x\\y.png", 0, "", true},
      {3, "*/sprites/*", "/games/sprites/a.png", 0, "", true},
      {3, "*/sprites/*", "/games/sprite/a.png", 0, "", false},
      // '\\' is a byte of the file name: the base name begins after the last '/'.
      {3, "a*", "/pics/x\\a.png", 0, "", false},
      {3, "x\\a*", "/pics/x\\a.png", 0, "", true},
      {3, "", "anything", 0, "", false},
      {4, "pixel_art", "x", 0, "pixel_art", true},
      {4, "pixel_art", "x", 0, "", false},
      {4, "", "x", 0, "", false},
      {0, "png", "a.png", 0, "", false},
      {5, "png", "a.png", 0, "", false},
  };
  for (const Case &c : cases) {
    RouteSubject subject = {Str8C(c.path), c.format, Str8C(c.label)};
    EXPECT_EQ(Rules_ConditionMatches(c.kind, Str8C(c.text), &subject), c.match)
        << c.kind << " " << c.text << " " << c.path;
  }
  EXPECT_EQ(TestStdString(Rules_LabelFromPixelArtScore(0.55f)), "pixel_art");
  EXPECT_EQ(Rules_LabelFromPixelArtScore(0.549f).size, 0u);
  EXPECT_EQ(Rules_LabelFromPixelArtScore(0.54f).size, 0u);
  EXPECT_EQ(Rules_FormatFromName(Str8Lit("UltraHDR")), (u32)RasterFormat_UltraHdr);
  EXPECT_EQ(Rules_FormatFromName(Str8Lit("hp-gl")), (u32)RasterFormat_Hpgl);
  EXPECT_EQ(Rules_FormatFromName(Str8Lit("fts")), (u32)RasterFormat_Fits);
  EXPECT_EQ(Rules_FormatFromName(Str8Lit("odg")), (u32)RasterFormat_Odg);
}

TEST(Rules, RulesNeedEveryConditionAndAnEnabledFlag) {
  WsArena a;
  RuleSet *set = Rules_New(a.arena);
  EXPECT_EQ(TestStdString(set->workspace), "default");
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("r"), Str8Lit("pixels"), 1);
  EXPECT_EQ(Rules_AddCondition(set, rule, 0, Str8Lit("png")), nullptr);
  EXPECT_EQ(Rules_AddCondition(set, rule, 5, Str8Lit("png")), nullptr);
  RouteSubject subject = {Str8Lit("/art/a.png"), RasterFormat_Png, Str8Lit("pixel_art")};
  // Empty list, first copy of kind 0: never.
  EXPECT_FALSE(Rules_RuleMatches(rule, &subject));
  Rules_AddCondition(set, rule, 1, Str8Lit("png"));
  EXPECT_EQ(rule->first_kind, 1u);
  EXPECT_TRUE(Rules_RuleMatches(rule, &subject));
  Rules_AddCondition(set, rule, 4, Str8Lit("pixel_art"));
  EXPECT_TRUE(Rules_RuleMatches(rule, &subject));
  subject.label = Str8Zero();
  EXPECT_FALSE(Rules_RuleMatches(rule, &subject));
  subject.label = Str8Lit("pixel_art");
  rule->enabled = 0;
  EXPECT_FALSE(Rules_RuleMatches(rule, &subject));
  // Without a list the first-condition copy decides.
  RoutingRule copy_only = {};
  copy_only.enabled = 1;
  copy_only.first_kind = 2;
  copy_only.first_text = Str8Lit("png");
  EXPECT_TRUE(Rules_RuleMatches(&copy_only, &subject));
  EXPECT_FALSE(Rules_RuleMatches(nullptr, &subject));
}

// Thirty "*a" then "b" against 4 KB of 'a': a backtracking matcher would never finish; the
// greedy matcher does it in one pass per star. The bound is loose on purpose (sanitizers,
// loaded machines); it catches the exponential form, not a slow machine.
TEST(Rules, GlobWorstCaseStaysPolynomial) {
  std::string pattern;
  for (int i = 0; i < 30; i += 1) pattern += "*a";
  pattern += "b";
  std::string path(4096, 'a');
  RouteSubject subject = {TestStr8(path), 0, Str8Zero()};
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Rules_ConditionMatches(RuleConditionKind_PathGlob, TestStr8(pattern), &subject));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 250.0);
  RecordProperty("glob_worst_case_ms", std::to_string(ms));
}

TEST(RulesFile, WriterMatchesTheGenerator) {
  WsArena a;
  RuleSet *fresh = Rules_New(a.arena);
  Rules_AddExamples(fresh);
  std::string bytes = RulesBytes(fresh);
  EXPECT_EQ(bytes, WsFixture("fresh.oar"));
  EXPECT_EQ(WsGet32(bytes, 32), 3u);  // three sections

  RuleSet *three = Rules_New(a.arena);
  three->workspace = Str8Lit("mixed");
  three->flags = 5;  // written as 1
  RoutingRule *r = Rules_AddRule(three, Str8Lit("pixel pngs"), Str8Lit("pixels"), 1);
  Rules_AddCondition(three, r, 1, Str8Lit("png, .gif"));
  Rules_AddCondition(three, r, 4, Str8Lit("pixel_art"));
  Rules_AddCondition(three, r, 3, Str8Lit("*/art/**"));
  r = Rules_AddRule(three, Str8Lit("jpegs"), Str8Lit("photos"), 1);
  Rules_AddCondition(three, r, 2, Str8Lit("jpeg"));
  bytes = RulesBytes(three);
  EXPECT_EQ(bytes, WsFixture("three.oar"));
  EXPECT_EQ(WsGet32(bytes, 32), 4u);

  RuleSet *back = Rules_Parse(a.arena, TestStr8(bytes));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->flags, 1u);
  EXPECT_EQ(TestStdString(back->workspace), "mixed");
  ASSERT_EQ(back->rule_count, 2u);
  RoutingRule *first = back->first_rule;
  ASSERT_EQ(first->condition_count, 3u);
  EXPECT_EQ(first->first_condition->next->kind, 4u);
  EXPECT_EQ(TestStdString(first->last_condition->text), "*/art/**");
  EXPECT_EQ(TestStdString(first->workspace), "pixels");
  EXPECT_EQ(back->last_rule->condition_count, 1u);

  RuleSet *empty = Rules_New(a.arena);
  bytes = RulesBytes(empty);
  EXPECT_EQ(WsGet32(bytes, 32), 2u);
  RuleSet *empty_back = Rules_Parse(a.arena, TestStr8(bytes));
  ASSERT_NE(empty_back, nullptr);
  EXPECT_EQ(empty_back->rule_count, 0u);
  EXPECT_EQ(TestStdString(empty_back->workspace), "default");
}

TEST(RulesFile, ReaderSkipsAndRejects) {
  std::string header5 = Record({0, 5, 0, 7, 0, 0});
  std::string pool = "defaultr0pngpixws";
  // Rule 0 of kind 0 (skipped with its extra), rule 1 of kind 1. What is not read may share
  // bytes with what is.
  std::string rules = Record({0, 1, 7, 2, 9, 3, 15, 2}) + Record({1, 1, 7, 2, 9, 3, 15, 2});
  std::string extras = Record({0, 2, 9, 3}) + Record({1, 4, 12, 3}) + Record({7, 1, 9, 3}) + Record({1, 9, 9, 3});
  struct Case {
    const char *what;
    std::string file;
    int rules;  // -1 rejected
    u32 conditions_of_first;
  };
  const Case cases[] = {
      {"5 counted over 2 records, kind 0 skipped", OarFile({{1, header5}, {2, pool}, {3, rules}, {4, extras}}), 1, 2},
      {"40-byte rule section", OarFile({{1, header5}, {2, pool}, {3, rules.substr(0, 40)}}), -1, 0},
      {"extra section not a multiple of 16", OarFile({{1, header5}, {2, pool}, {3, rules}, {4, extras + "x"}}), -1, 0},
      {"header of 23 bytes", OarFile({{1, header5.substr(0, 23)}, {2, pool}}), -1, 0},
      {"no header", OarFile({{2, pool}}), -1, 0},
      {"header counts 0", OarFile({{1, Record({0, 0, 0, 7, 0, 0})}, {2, pool}, {3, rules}}), 0, 0},
      {"no pool: empty strings", OarFile({{1, header5}, {3, rules}}), 1, 1},
      {"wrong magic", [] {
         std::string f = OarFile({{1, Record({0, 0, 0, 0, 0, 0})}});
         f[3] = '2';
         return f;
       }(),
       -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WsArena a;
    RuleSet *set = Rules_Parse(a.arena, TestStr8(c.file));
    if (c.rules < 0) {
      EXPECT_EQ(set, nullptr);
      continue;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->rule_count, (u32)c.rules);
    if (set->first_rule) {
      EXPECT_EQ(set->first_rule->condition_count, c.conditions_of_first);
    }
  }
  // The string pair reaching past the pool with a wrapping sum reads as empty.
  WsArena a;
  RuleSet *set = Rules_Parse(a.arena, TestStr8(OarFile({{1, Record({1, 0, 0xFFFFFFF0u, 0x20, 0, 0})}, {2, pool}})));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->flags, 1u);
  EXPECT_EQ(TestStdString(set->workspace), "default");
}

// A file may ask for at most 1024 rules, 8192 conditions, 4096-byte strings and 2 MiB for the
// whole set, and its records may not point into the same pool bytes (one 196 KB file named one
// string from every record and took 863 MB). Each refusal says why, before anything is copied.
TEST(RulesFile, BoundsWhatAFileAsksForBeforeCopying) {
  std::string header = Record({0, 0, 0, 0, 0, 0});
  auto header_counting = [](u32 rules) { return Record({0, rules, 0, 0, 0, 0}); };
  // count rules of kind 1 whose name is the pool bytes [name_at(i), name_at(i) + name_size).
  auto rules_named = [](u32 count, std::function<u32(u32)> name_at, u32 name_size) {
    std::string r;
    for (u32 i = 0; i < count; i += 1) r += Record({1, 1, name_at(i), name_size, 0, 0, 0, 0});
    return r;
  };
  std::string distinct_4k;
  for (u32 i = 0; i < 600; i += 1) distinct_4k += std::string(4096, (char)('a' + i % 26));
  struct Case {
    const char *what;
    std::string file;
    int rules;            // -1 refused
    const char *problem;  // a phrase of the refusal's sentence
  };
  const Case cases[] = {
      {"1024 rules name one 4 KiB string",
       OarFile({{1, header_counting(1024)}, {2, std::string(4096, 'n')},
                {3, rules_named(1024, [](u32) { return 0u; }, 4096)}}),
       -1, "share bytes"},
      {"two rules' names overlap by a byte",
       OarFile({{1, header_counting(2)}, {2, "abcdefgh"}, {3, rules_named(2, [](u32 i) { return 3 * i; }, 4)}}), -1,
       "share bytes"},
      {"an extra condition repeats its rule's name",
       OarFile({{1, header_counting(1)}, {2, "abcdef"}, {3, rules_named(1, [](u32) { return 0u; }, 6)},
                {4, Record({0, 1, 0, 6})}}),
       -1, "share bytes"},
      {"a 4097-byte name", OarFile({{1, header_counting(1)}, {2, std::string(4097, 'x')},
                                    {3, rules_named(1, [](u32) { return 0u; }, 4097)}}),
       -1, "longer than 4096"},
      {"1025 rules", OarFile({{1, header_counting(1025)}, {3, rules_named(1025, [](u32) { return 0u; }, 0)}}), -1,
       "more than 1024 rules"},
      {"8193 conditions", OarFile({{1, header_counting(1)}, {3, rules_named(1, [](u32) { return 0u; }, 0)},
                                   {4, [] {
                                      std::string extras;
                                      for (u32 i = 0; i < 8192; i += 1) extras += Record({0, 1, 0, 0});
                                      return extras;
                                    }()}}),
       -1, "more than 8192 conditions"},
      {"600 distinct 4 KiB names", OarFile({{1, header_counting(600)}, {2, distinct_4k},
                                            {3, rules_named(600, [](u32 i) { return 4096 * i; }, 4096)}}),
       -1, "more than 2 MiB"},
      {"at the bounds: 1024 rules, a 4096-byte name, 8192 conditions",
       OarFile({{1, header_counting(1024)}, {2, std::string(4096, 'x')},
                {3, rules_named(1, [](u32) { return 0u; }, 4096) +
                        rules_named(1023, [](u32) { return 0u; }, 0)},
                {4, [] {
                   std::string extras;
                   for (u32 i = 0; i < 8192 - 1024; i += 1) extras += Record({i % 1024, 2, 0, 0});
                   return extras;
                 }()}}),
       1024, ""},
      {"records of skipped rules may share", OarFile({{1, header_counting(3)}, {2, "abc"},
                                                      {3, Record({9, 1, 0, 3, 0, 3, 0, 3}) +
                                                              Record({0, 1, 0, 3, 0, 3, 0, 3}) +
                                                              Record({1, 1, 0, 3, 0, 0, 0, 0})}}),
       1, ""},
      {"no pool, no problem", OarFile({{1, header}}), 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WsArena a;
    u64 before = ArenaPos(a.arena);
    Str8 problem = Str8Lit("stale");
    RuleSet *set = Rules_Parse(a.arena, TestStr8(c.file), &problem);
    EXPECT_LT(ArenaPos(a.arena) - before, c.file.size() + MB(1));
    if (c.rules < 0) {
      EXPECT_EQ(set, nullptr);
      EXPECT_NE(TestStdString(problem).find(c.problem), std::string::npos) << TestStdString(problem);
      continue;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->rule_count, (u32)c.rules);
    EXPECT_EQ(problem.size, 0u);
  }
}

TEST(RulesFile, EnsureFileWritesOnlyWithoutTheMagic) {
  TestTempFolder temp;
  std::string path = temp.Join("rules.oar");
  WsArena a;
  EXPECT_FALSE(Rules_EnsureFile(nullptr, TestStr8(path)));
  EXPECT_FALSE(Rules_EnsureFile(a.arena, Str8Zero()));
  ASSERT_TRUE(Rules_EnsureFile(a.arena, TestStr8(path)));
  EXPECT_EQ(TestReadFile(path), WsFixture("fresh.oar"));
  RuleSet *set = Rules_LoadFile(a.arena, TestStr8(path));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->rule_count, 2u);
  EXPECT_EQ(set->first_rule->enabled, 0u);

  const std::string damaged = "OAR1 and then nothing that parses";
  ASSERT_TRUE(TestWriteFile(path, damaged));
  EXPECT_TRUE(Rules_EnsureFile(a.arena, TestStr8(path)));
  EXPECT_EQ(TestReadFile(path), damaged);
  EXPECT_EQ(Rules_LoadFile(a.arena, TestStr8(path)), nullptr);

  // A file that is no rules file is kept beside the examples, not replaced unread.
  ASSERT_TRUE(TestWriteFile(path, "OAW1"));
  Str8 kept = {};
  EXPECT_TRUE(Rules_EnsureFile(a.arena, TestStr8(path), &kept));
  EXPECT_EQ(TestReadFile(path), WsFixture("fresh.oar"));
  EXPECT_EQ(TestStdString(kept), temp.Join("rules.unread.oar"));
  EXPECT_EQ(TestReadFile(temp.Join("rules.unread.oar")), "OAW1");
}

// A file that is no rules file is kept aside, and on a full disk (writes past one byte fail) the
// examples are not written: the call says why, in the system's words.
TEST(RulesFile, EnsureFileSaysWhyTheExamplesWereNotWritten) {
  TestTempFolder temp;
  std::string path = temp.Join("rules.oar");
  ASSERT_TRUE(TestWriteFile(path, "OAW1"));
  WsArena a;
  Str8 kept = {}, unwritten = Str8Lit("stale");
  rlimit before = {};
  getrlimit(RLIMIT_FSIZE, &before);
  void (*signal_before)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit tight = before;
  tight.rlim_cur = 1;
  setrlimit(RLIMIT_FSIZE, &tight);
  b32 ok = Rules_EnsureFile(a.arena, TestStr8(path), &kept, &unwritten);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, signal_before);
  EXPECT_FALSE(ok);
  EXPECT_EQ(TestStdString(kept), temp.Join("rules.unread.oar"));
  EXPECT_EQ(TestReadFile(temp.Join("rules.unread.oar")), "OAW1");
  EXPECT_FALSE(TestPathExists(path));
  EXPECT_EQ(TestStdString(unwritten), "File too large");

  // With room again the examples are written, and nothing is said.
  ASSERT_TRUE(Rules_EnsureFile(a.arena, TestStr8(path), &kept, &unwritten));
  EXPECT_EQ(TestReadFile(path), WsFixture("fresh.oar"));
  EXPECT_EQ(kept.size, 0u);
  EXPECT_EQ(unwritten.size, 0u);
}

// A rules file that cannot be read is renamed aside before anything replaces it, to the first
// free backup name; one that is missing, empty or read is left for the write.
TEST(RulesFile, AnUnreadFileIsKeptAsideBeforeASave) {
  WsArena a;
  RuleSet *set = Rules_New(a.arena);
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("new"), Str8Lit("pixels"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_Format, Str8Lit("PNG"));
  const std::string saved = RulesBytes(set);
  const std::string damaged = "OAR1 and then nothing that parses";
  struct Case {
    const char *what;
    std::string bytes;   // the file before the save; "-" for none
    u64 size;            // extended to this size with zeros when larger
    u32 backup_before;   // rules.unread.oar exists already: 1 a file, 2 a link to nothing, as a
                         // name another start took after this one looked stands
    const char *kept;    // the backup's name, or empty when nothing is kept
  } cases[] = {
      {"missing", "-", 0, 0, ""},
      {"empty", "", 0, 0, ""},
      {"read", WsFixture("fresh.oar"), 0, 0, ""},
      {"refused by the parser", damaged, 0, 0, "rules.unread.oar"},
      {"over the bound", saved, RULES_FILE_MAX_BYTES + 1, 0, "rules.unread.oar"},
      {"a backup there already", damaged, 0, 1, "rules.unread-2.oar"},
      {"a backup name taken after the look", damaged, 0, 2, "rules.unread-2.oar"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestTempFolder temp;
    std::string path = temp.Join("rules.oar");
    if (c.bytes != "-") {
      ASSERT_TRUE(TestWriteFile(path, c.bytes));
      if (c.size) {
      ASSERT_EQ(truncate(path.c_str(), (off_t)c.size), 0);
    }
    }
    if (c.backup_before == 1) {
      ASSERT_TRUE(TestWriteFile(temp.Join("rules.unread.oar"), "older"));
    }
    if (c.backup_before == 2) {
      ASSERT_EQ(symlink(temp.Join("elsewhere").c_str(), temp.Join("rules.unread.oar").c_str()), 0);
    }
    std::string before = c.bytes == "-" ? "" : TestReadFile(path);
    Str8 kept = Str8Lit("stale");
    ASSERT_TRUE(Rules_SaveFileKeepingUnread(a.arena, set, TestStr8(path), &kept));
    EXPECT_EQ(TestReadFile(path), saved);
    if (c.kept[0]) {
      EXPECT_EQ(TestStdString(kept), temp.Join(c.kept));
      EXPECT_TRUE(TestReadFile(temp.Join(c.kept)) == before) << "the unread file's bytes";
    } else {
      EXPECT_EQ(kept.size, 0u);
      EXPECT_FALSE(TestPathExists(temp.Join("rules.unread.oar")) && !c.backup_before);
    }
    if (c.backup_before == 1) {
      EXPECT_EQ(TestReadFile(temp.Join("rules.unread.oar")), "older");
    }
    if (c.backup_before == 2) {
      char target[256] = {};
      EXPECT_GT(readlink(temp.Join("rules.unread.oar").c_str(), target, sizeof(target) - 1), 0) << "replaced";
      EXPECT_EQ(std::string(target), temp.Join("elsewhere"));
    }
  }
}

// Whole-file reads of one path, counted: this stands in for the file caches' reader and declines,
// so the file is then read directly as without it.
static u32 rules_whole_reads;
static std::string rules_whole_reads_path;
static b32 CountRulesWholeReads(Arena *, Str8 path, Str8 *) {
  if (TestStdString(path) == rules_whole_reads_path) rules_whole_reads += 1;
  return 0;
}

// rules.oar, as routing and the rules page read it, is bounded as an import is: a file past the
// largest set the reader takes is refused before a byte of it is read, and the caching whole-file
// read is never asked. Sizes are made with ftruncate, so the large files take no disk space.
TEST(RulesFile, LoadFileIsBoundedLikeTheImport) {
  TestTempFolder temp;
  std::string path = temp.Join("rules.oar");
  WsArena a;
  RuleSet *set = Rules_New(a.arena);
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("padded"), Str8Lit("pixels"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_Format, Str8Lit("PNG"));
  // Bytes after the payload are ignored by the reader: a padded file is a valid one.
  std::string valid = RulesBytes(set);
  OS_SetWholeFileReader(CountRulesWholeReads);
  struct Case {
    u64 size;
    b32 loaded;
  } cases[] = {{RULES_FILE_MAX_BYTES, 1}, {RULES_FILE_MAX_BYTES + 1, 0}, {MB(500), 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(valid.data(), 1, valid.size(), f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)c.size), 0);
    fclose(f);
    rules_whole_reads = 0;
    rules_whole_reads_path = path;
    u64 committed = ArenaPeakCommittedReset();
    WsArena load;
    RuleSet *loaded = Rules_LoadFile(load.arena, TestStr8(path));
    EXPECT_EQ(loaded != nullptr, c.loaded != 0);
    if (loaded) EXPECT_EQ(loaded->rule_count, 1u);
    EXPECT_LT(ArenaPeakCommitted() - committed, MB(16));
    EXPECT_EQ(rules_whole_reads, 0u);
  }
  OS_SetWholeFileReader(0);
}

TEST(RulesFile, TruncatedAndFlippedFixturesParseCleanly) {
  for (const char *name : {"fresh.oar", "three.oar"}) {
    SCOPED_TRACE(name);
    std::string file = WsFixture(name);
    ASSERT_FALSE(file.empty());
    WsArena a;
    for (size_t n = 0; n < file.size(); n += 1) {
      u64 pos = ArenaPos(a.arena);
      std::string cut = file.substr(0, n);
      EXPECT_EQ(Rules_Parse(a.arena, TestStr8(cut)), nullptr) << n;
      ArenaPopTo(a.arena, pos);
    }
    u32 parsed = 0;
    for (size_t bit = 0; bit < file.size() * 8; bit += 1) {
      u64 pos = ArenaPos(a.arena);
      std::string flipped = file;
      flipped[bit / 8] ^= (char)(1 << (bit % 8));
      if (bit / 8 >= 32) WsPut32(flipped, 24, HashCrc32C(flipped.data() + 32, flipped.size() - 32));
      RuleSet *set = Rules_Parse(a.arena, TestStr8(flipped));
      if (set) {
        parsed += 1;
        Str8 bytes = {};
        ASSERT_TRUE(Rules_Serialize(a.arena, set, &bytes));
        RuleSet *again = Rules_Parse(a.arena, bytes);
        ASSERT_NE(again, nullptr) << bit;
        EXPECT_EQ(again->rule_count, set->rule_count) << bit;
      }
      ArenaPopTo(a.arena, pos);
    }
    EXPECT_GT(parsed, file.size());
  }
}
