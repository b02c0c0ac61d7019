// Manifests and bundles from the Python publisher, the version, track, name and path rules, and
// bundle extraction into a folder with hostile paths and a planted link.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "update_test_support.h"

namespace {

// Checks the reading side of updates against files that the publisher writes, mostly through
// tables of cases. Manifest tests publish a file with UpdPublish, sometimes bent by extra
// arguments, and load or parse it; the version and name tests call their functions directly.
// Bundles are first only walked with UpdWalk and later extracted with Update_ExtractBundle, after
// which the tests look at the files inside and outside the destination. Tests that write files
// each work in their own temporary folder.
struct ManifestCase {
  const char *label;
  std::vector<std::string> args;
  bool valid;
};

// Each row's arguments are appended to a common valid command, so a row differs from a good
// manifest only by what it names. Refused rows check the load result alone; accepted ones go on to
// the fields. The track, version, text9 and value4 expected below are not passed here and so are
// the publisher's defaults.
TEST(UpdateManifest, PublisherCases) {
  UPD_REQUIRE_KEYS();
  TestTempFolder folder;
  std::string bundle = folder.Join("b.cvlu");
  ASSERT_TRUE(UpdPublish({"bundle", bundle, "orlet=#!/bin/sh\n"}));
  TestWriteFile(folder.Join("pkg.bin"), "package bytes");

  // A wrong checksum is refused only while the flag asks for it, hence the pair of rows with the
  // same --bad-crc. Count 9 is below the fixed places, and count 10 covers them but not the added
  // package, so both are refused although the file holds the entries.
  const ManifestCase cases[] = {
      {"plain", {}, true},
      {"10 spare bytes after the payload", {"--spare", "10"}, true},
      {"payload 1 byte longer than the file", {"--payload-delta", "1"}, false},
      {"flag 0 with a wrong checksum", {"--flags", "0", "--bad-crc"}, true},
      {"flag 1 with a wrong checksum", {"--bad-crc"}, false},
      {"place 1 with tag 9", {"--retag", "1:9"}, true},
      {"place 4 of size 16", {"--resize", "4:16"}, false},
      {"place 6 with tag 5", {"--retag", "6:5"}, false},
      {"signature of 63 bytes", {"--resize", "8:63"}, false},
      {"one package", {"--package", "fonts.cvlp:share/fonts.cvlp:" + folder.Join("pkg.bin")}, true},
      {"package entry with L + 20 > S", {"--raw-package", "0500" + std::string(36, '0')}, false},
      {"package entry with L + M + 20 > S", {"--raw-package", "01006100" + std::string("0300") + std::string(32, '0')}, false},
      {"count below the places", {"--count", "9"}, false},
      {"count that leaves out the package", {"--package", "a:b:" + folder.Join("pkg.bin"), "--count", "10"}, false},
  };

  for (const ManifestCase &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = folder.Join("m.upd1");
    std::vector<std::string> args = {"manifest", path, "--key", keys.SecretPath(), "--bundle", bundle,
                                     "--address", "https://updates.example/b.cvlu"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(UpdPublish(args));
    UpdTestArena arena;
    UpdateManifest m;
    ASSERT_EQ(UpdLoadManifest(arena, path, &m), (b32)c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(TestStdString(m.track), "stable");
    EXPECT_EQ(TestStdString(m.version), "0.1.7");
    EXPECT_EQ(TestStdString(m.bundle_address), "https://updates.example/b.cvlu");
    EXPECT_EQ(m.bundle_size, TestReadFile(bundle).size());
    EXPECT_EQ(TestStdString(m.text9), "notes");
    EXPECT_EQ(m.value4, 7u);
    EXPECT_EQ(m.read_from_local_path, 0u);
    // Retagging place 1 to 9 leaves a manifest that still loads, but its product is no longer
    // found and comes back empty. The other --retag row is refused and never gets here.
    EXPECT_EQ(TestStdString(m.product), std::string(c.args.size() && c.args[0] == "--retag" ? "" : "orlet"));
    // The argument has the form name:source:file. The file itself only supplies the digest, which
    // is compared with one computed here from the same bytes.
    if (c.args.size() && c.args[0] == "--package") {
      ASSERT_EQ(m.package_count, 1u);
      EXPECT_EQ(TestStdString(m.packages[0].name), "fonts.cvlp");
      EXPECT_EQ(TestStdString(m.packages[0].source), "share/fonts.cvlp");
      u8 digest[16];
      ASSERT_TRUE(Update_FileDigest(TestStr8(folder.Join("pkg.bin")), digest));
      EXPECT_EQ(memcmp(digest, m.packages[0].digest, 16), 0);
    } else {
      EXPECT_EQ(m.package_count, 0u);
    }
  }
}

// No result is compared, because some changes still give a valid manifest; the test passes when
// each parse returns. Flag 0 is used so that a checksum mismatch does not refuse the changed bytes
// before the parser looks at the lengths and counts.
TEST(UpdateManifest, MutatedFilesAreRefusedOrParsedSafely) {
  UPD_REQUIRE_KEYS();
  TestTempFolder folder;
  std::string bundle = folder.Join("b.cvlu");
  TestWriteFile(folder.Join("pkg.bin"), "x");
  ASSERT_TRUE(UpdPublish({"bundle", bundle, "orlet=x"}));
  ASSERT_TRUE(UpdPublish({"manifest", folder.Join("m.upd1"), "--key", keys.SecretPath(), "--bundle", bundle, "--flags", "0",
                          "--package", "p:q:" + folder.Join("pkg.bin")}));
  std::string good = TestReadFile(folder.Join("m.upd1"));
  UpdTestArena arena;
  // Every prefix, and every byte replaced by values that make lengths and counts huge or zero.
  for (size_t n = 0; n <= good.size(); n += 1) {
    UpdateManifest m;
    // The prefix is its own string of exactly n bytes, from the empty file at n = 0 up to the
    // whole file.
    std::string cut = good.substr(0, n);
    Update_ParseManifest(arena, TestStr8(cut), &m);
  }
  const u8 values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  for (size_t i = 0; i < good.size(); i += 1) {
    for (u8 v : values) {
      std::string bad = good;
      bad[i] = (char)v;
      UpdateManifest m;
      Update_ParseManifest(arena, TestStr8(bad), &m);
    }
    // Cleared once per byte position, so the arena holds the results of at most five parses from
    // this loop.
    ArenaClear(arena);
  }
}

// Each number must fit in 32 bits: 4294967295 is accepted and 4294967296 is not. A lone 0 is fine
// but a leading zero, as in 01, is refused. A version without a + part has build 0.
TEST(UpdateVersion, Syntax) {
  struct {
    const char *text;
    bool valid;
    u32 major = 0, minor = 0, patch = 0, build = 0;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3, 0},
      {"1.2.3+45", true, 1, 2, 3, 45},
      {"0.0.0", true, 0, 0, 0, 0},
      {"4294967295.0.1+4294967295", true, 4294967295u, 0, 1, 4294967295u},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1..3", false},
      {"1.2.3+", false},
      {"1+2.3.4", false},
      {"1.2+3.4", false},
      {"1.2.4294967296", false},
      {"1.2.3+4+5", false},
      {"1.2.x", false},
      {"", false},
      {" 1.2.3", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    UpdateVersion v = Update_ParseVersion(Str8C(c.text));
    ASSERT_EQ(v.valid, (b32)c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.build, c.build);
  }
}

// The result describes the second build as seen from the first. Numbers are compared as numbers,
// so 1.9.9 is older than 1.10.0 although it sorts after it as text. A different track is reported
// before the versions count, as with beta 9.0.0, while Stable with a capital is not taken as a
// track at all.
TEST(UpdateVersion, Comparison) {
  struct {
    const char *track_a, *version_a, *track_b, *version_b;
    u32 expected;
  } cases[] = {
      {"stable", "1.2.3", "stable", "1.2.3+1", UpdateCompare_Newer},
      {"stable", "1.2.3", "beta", "9.0.0", UpdateCompare_OtherTrack},
      {"stable", "1.2.3", "Stable", "1.2.3", UpdateCompare_NotComparable},
      {"stable", "1.2.3", "stable", "1.2.3", UpdateCompare_Same},
      {"nightly", "1.10.0", "nightly", "1.9.9", UpdateCompare_Older},
      {"beta", "0.1.6", "beta", "0.2.0", UpdateCompare_Newer},
      {"stable", "1.2", "stable", "1.2.3", UpdateCompare_NotComparable},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.version_a) + " " + c.track_b + " " + c.version_b);
    EXPECT_EQ(Update_CompareBuilds(Str8C(c.track_a), Str8C(c.version_a), Str8C(c.track_b), Str8C(c.version_b)), c.expected);
  }
}

// In this table whatever passes as a name also passes as a path, and a slash is what a path may
// have in addition. The lone byte C3 is accepted, so names do not have to be valid UTF-8.
TEST(UpdateNames, NamesAndPaths) {
  std::string n128(128, 'a'), n129(129, 'a');
  // 119 + 1 + 120 gives 240 bytes, the longest path accepted. Both parts stay under the 128 bytes
  // allowed for a name, so with p241 it is the total length that decides.
  std::string p240 = std::string(119, 'a') + "/" + std::string(120, 'b'), p241 = p240 + "c";
  struct {
    std::string text;
    bool name, path;
  } cases[] = {
      {"a:b", false, false},
      {"..", false, false},
      {".", false, false},
      {n129, false, false},
      {"a\tb", false, false},
      {n128, true, true},
      {"caf\xC3\xA9", true, true},
      {"\xC3", true, true},
      {"bin/orlet", false, true},
      {"bin/app.exe", false, true},
      {"a/b/c", false, true},
      {"/x", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {"a\\b", false, false},
      {"a/../b", false, false},
      {"./a", false, false},
      {p240, false, true},
      {p241, false, false},
      {"", false, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Update_IsSafeName(TestStr8(c.text)), (b32)c.name);
    EXPECT_EQ(Update_IsSafeRelativePath(TestStr8(c.text)), (b32)c.path);
  }
}

// Walks a bundle file the way extraction does; the number of entries, or -1 when refused.
int UpdWalk(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  // A file that cannot be opened gives -2, so a test that expects a refusal does not pass because
  // its file is missing.
  if (fd < 0) return -2;
  UpdTestArena arena;
  UpdateBundleReader reader;
  int count = -1;
  if (Update_BundleBegin(&reader, fd)) {
    count = 0;
    UpdateBundleEntry entry;
    b32 failed = 0;
    while (Update_BundleNextEntry(arena, &reader, &entry, &failed)) count += 1;
    // The loop ends in the same way after the last entry and at a bad one; only failed tells them
    // apart. Entries counted before the bad one are then dropped from the result.
    if (failed) count = -1;
  }
  close(fd);
  return count;
}

// The count in the header rules the walk. With count 1 the second entry is never read, so its ../x
// does not matter, and with count 3 the walk runs out of entries and fails. The control byte
// literal is split in two because \x01b would be read as a single escape.
TEST(UpdateBundle, PublisherCases) {
  TestTempFolder folder;
  struct {
    const char *label;
    std::vector<std::string> args;
    int entries;
  } cases[] = {
      {"two entries", {"orlet=x", "share/a.txt=hello"}, 2},
      {"count 0 before the magic", {"--count", "0", "--magic", "XXXX", "orlet=x"}, -1},
      {"count 0 with the magic", {"--count", "0", "orlet=x"}, -1},
      {"wrong magic", {"--magic", "CVLX", "orlet=x"}, -1},
      {"version 2", {"--version", "2", "orlet=x"}, -1},
      {"an entry of 1 GiB + 1", {"big#1073741825"}, -1},
      {"an entry longer than the file", {"big#100"}, -1},
      {"count above the entries", {"--count", "3", "orlet=x"}, -1},
      {"count below the entries, the rest ignored", {"--count", "1", "orlet=x", "../x=y"}, 1},
      {"parent component", {"../x=y"}, -1},
      {"absolute path", {"/x=y"}, -1},
      {"control byte", {"a\x01" "b=y"}, -1},
      {"empty file", {"empty="}, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = folder.Join("b.cvlu");
    std::vector<std::string> args = {"bundle", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(UpdPublish(args));
    EXPECT_EQ(UpdWalk(path), c.entries);
  }
  // Every prefix and single-byte change of a good bundle walks without a fault.
  ASSERT_TRUE(UpdPublish({"bundle", folder.Join("g.cvlu"), "orlet=abc", "share/x/y.txt=hello world"}));
  std::string good = TestReadFile(folder.Join("g.cvlu"));
  // Stops short of the full length, so each cut file lacks at least one byte and has to be
  // refused. A changed byte may sit in a file's contents and leave the bundle valid, so those
  // walks have no expected count.
  for (size_t i = 0; i < good.size(); i += 1) {
    std::string cut = good.substr(0, i);
    TestWriteFile(folder.Join("m.cvlu"), cut);
    EXPECT_EQ(UpdWalk(folder.Join("m.cvlu")), -1);
    // 0x2F is a slash, which can split a path or leave an empty part in it.
    for (u8 v : {0x00, 0xFF, 0x2F}) {
      std::string bad = good;
      bad[i] = (char)v;
      TestWriteFile(folder.Join("m.cvlu"), bad);
      UpdWalk(folder.Join("m.cvlu"));
    }
  }
}

// Names come back sorted because readdir promises no order. A folder that cannot be opened also
// gives an empty list, so a caller that expects emptiness has to create the folder first.
std::vector<std::string> UpdListing(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent *e = readdir(dir)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateBundle, ExtractionModes) {
  TestTempFolder folder;
  // The literal is split because E is a hex digit and would join the \x7F escape.
  std::string elf = "\x7F" "ELF rest";
  TestWriteFile(folder.Join("elf.bin"), elf);
  ASSERT_TRUE(UpdPublish({"bundle", folder.Join("b.cvlu"), "orlet=#!/bin/sh\n", "lib/libx.so=@" + folder.Join("elf.bin"),
                          "share/doc/readme.txt=words", "local/update.url=https://x/"}));
  std::string dest = folder.Join("out");
  // This umask would turn 0755 into 0700 and 0644 into 0600, so the exact modes below show that
  // extraction does not depend on it. It is restored before the assertion, which could otherwise
  // leave the test with the mask still set.
  mode_t old_mask = umask(077);
  b32 ok = Update_ExtractBundle(TestStr8(folder.Join("b.cvlu")), TestStr8(dest), Str8Lit("orlet"));
  umask(old_mask);
  ASSERT_TRUE(ok);
  struct {
    const char *path;
    mode_t mode;
    std::string contents;
  } expected[] = {
      {"orlet", 0755, "#!/bin/sh\n"},
      {"lib/libx.so", 0755, elf},
      {"share/doc/readme.txt", 0644, "words"},
      {"local/update.url", 0644, "https://x/"},
  };
  for (auto &e : expected) {
    SCOPED_TRACE(e.path);
    struct stat st;
    // lstat looks at the entry itself, so a link standing in for the file would fail the regular
    // file check.
    ASSERT_EQ(lstat((dest + "/" + e.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, e.mode);
    EXPECT_EQ(TestReadFile(dest + "/" + e.path), e.contents);
  }
}

// In each list the first entry is acceptable, so the refusal has to come from the second. The
// destination lies two levels deep to give escapes a place to show up: ../x and a/../../x would
// both land in sub/x, which is checked along with the level above it.
TEST(UpdateBundle, ExtractionNeverLeavesItsFolder) {
  TestTempFolder folder;
  std::string outside = folder.Join("outside");
  mkdir(outside.c_str(), 0755);
  std::string dest = folder.Join("sub/dest");
  mkdir(folder.Join("sub").c_str(), 0755);
  const std::vector<std::string> hostile[] = {
      {"ok.txt=1", "../x=escaped"},
      {"ok.txt=1", "/x=escaped"},
      {"ok.txt=1", "a/../../x=escaped"},
      {"ok.txt=1", "a\x1b" "b=escaped"},
      {"ok.txt=1", "ok.txt=a second copy"},
      {"ok.txt=1", "ok.txt/x=under a file"},
  };
  for (auto &entries : hostile) {
    SCOPED_TRACE(entries[1]);
    std::vector<std::string> args = {"bundle", folder.Join("b.cvlu")};
    args.insert(args.end(), entries.begin(), entries.end());
    ASSERT_TRUE(UpdPublish(args));
    EXPECT_FALSE(Update_ExtractBundle(TestStr8(folder.Join("b.cvlu")), TestStr8(dest), Str8Lit("orlet")));
    EXPECT_FALSE(TestPathExists(folder.Join("sub/x")));
    EXPECT_FALSE(TestPathExists(folder.Join("x")));
    EXPECT_FALSE(TestPathExists("/x"));
    // Each row starts without leftovers from the one before, and the links below are planted in a
    // folder that is new.
    OS_DeleteFolderRecursive(TestStr8(dest));
  }
  // A link planted in the destination is not followed, as a folder or as the file itself.
  mkdir(dest.c_str(), 0755);
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/share").c_str()), 0);
  // target.txt does not exist, so following this link would create it in outside, just as
  // following share would create planted.txt. The single listing below catches both.
  ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (dest + "/top.txt").c_str()), 0);
  ASSERT_TRUE(UpdPublish({"bundle", folder.Join("b.cvlu"), "share/planted.txt=escaped"}));
  EXPECT_FALSE(Update_ExtractBundle(TestStr8(folder.Join("b.cvlu")), TestStr8(dest), Str8Lit("orlet")));
  ASSERT_TRUE(UpdPublish({"bundle", folder.Join("b.cvlu"), "top.txt=escaped"}));
  EXPECT_FALSE(Update_ExtractBundle(TestStr8(folder.Join("b.cvlu")), TestStr8(dest), Str8Lit("orlet")));
  EXPECT_TRUE(UpdListing(outside).empty());
  // The destination itself as a link is refused too.
  std::string linked = folder.Join("sub/linked");
  ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
  ASSERT_TRUE(UpdPublish({"bundle", folder.Join("b.cvlu"), "a.txt=escaped"}));
  EXPECT_FALSE(Update_ExtractBundle(TestStr8(folder.Join("b.cvlu")), TestStr8(linked), Str8Lit("orlet")));
  EXPECT_TRUE(UpdListing(outside).empty());
}

}  // namespace
