// The sectioned file container: the header checks of the opener and the bounded section walk.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_temp_folder.h"
#include "tw_base/checksum.h"
#include "tw_base/sectioned.h"

namespace {

// One valid file with three sections is written once, and each case damages a copy of it at fixed
// byte offsets before opening and walking it. SectionedTestPut writes a little-endian number into
// the file. SectionedTestRestamp recomputes the checksum afterwards, so that a case reaches the
// check it is aimed at instead of failing on the checksum.
void SectionedTestPut(std::string &s, size_t at, u64 v, int bytes) {
  for (int i = 0; i < bytes; i += 1) s[at + i] = (char)(v >> (8 * i));
}

// The checksum at offset 24 covers everything after the 32-byte header, so call this after the
// last change to those bytes or to the file's length.
void SectionedTestRestamp(std::string &s) {
  SectionedTestPut(s, 24, HashCrc32C(s.data() + 32, s.size() - 32), 4);
}

}  // namespace

TEST(Sectioned, OpenChecksAndWalk) {
  Arena *arena = ArenaAllocDefault();
  SectionedSection sections[] = {{1, Str8Lit("first")}, {7, Str8Lit("")}, {2, Str8Lit("second!")}};
  const std::string base = TestStdString(SectionedFileWrite(arena, Str8Lit("TEST"), sections, 3));
  // Header, section count, three 16-byte section headers and 5 + 0 + 7 data bytes make 100, with
  // no padding between sections.
  ASSERT_EQ(base.size(), 32u + 8 + 3 * 16 + 12);

  struct Case {
    const char *what;
    std::function<void(std::string &)> change;
    int sections;  // -1: not opened
  };
  // Offsets used below: version 4, flags 8, header size 12, payload size 16, checksum 24, section
  // count 32, first section 40. "Payload past the file" claims 69 bytes where 68 follow the
  // header.
  const Case cases[] = {
      {"as written", [](std::string &) {}, 3},
      {"trailing bytes ignored", [](std::string &s) { s += "tail"; }, 3},
      {"wrong magic", [](std::string &s) { s[0] = 'X'; }, -1},
      {"version 2", [](std::string &s) { SectionedTestPut(s, 4, 2, 4); }, -1},
      {"header size 0", [](std::string &s) { SectionedTestPut(s, 12, 0, 4); }, 3},
      {"header size 16", [](std::string &s) { SectionedTestPut(s, 12, 16, 4); }, -1},
      {"payload past the file", [](std::string &s) { SectionedTestPut(s, 16, s.size() - 31, 8); }, -1},
      {"payload size 2^64 - 1", [](std::string &s) { SectionedTestPut(s, 16, ~0ull, 8); }, -1},
      {"crc wrong", [](std::string &s) { SectionedTestPut(s, 24, 0, 4); }, -1},
      {"crc wrong, flag clear",
       [](std::string &s) {
         SectionedTestPut(s, 24, 0, 4);
         // With the flags cleared the checksum is not compared, so the wrong value written above
         // does no harm.
         SectionedTestPut(s, 8, 0, 4);
       },
       3},
      {"payload of 7 bytes",
       [](std::string &s) {
         // The header plus 7 bytes, one too few for the 8-byte section count.
         s.resize(39);
         SectionedTestPut(s, 16, 7, 8);
         SectionedTestRestamp(s);
       },
       -1},
      {"count 2 stops early",
       [](std::string &s) {
         SectionedTestPut(s, 32, 2, 8);
         SectionedTestRestamp(s);
       },
       2},
      {"count 2^32 + 1 uses the low bits",
       [](std::string &s) {
         SectionedTestPut(s, 32, (1ull << 32) + 1, 8);
         SectionedTestRestamp(s);
       },
       1},
      {"count beyond the sections",
       [](std::string &s) {
         // A count that is too high does not fail the open; the walk ends when the payload is used
         // up.
         SectionedTestPut(s, 32, 9, 8);
         SectionedTestRestamp(s);
       },
       3},
      {"second size 2^64 - 1",
       [](std::string &s) {
         // The second section header starts at 40 + 16 + 5 = 61, with its size 8 bytes in. Adding
         // so large a size to a position would wrap round, yet the walk must stop after the first
         // section.
         SectionedTestPut(s, 40 + 16 + 5 + 8, ~0ull, 8);
         SectionedTestRestamp(s);
       },
       1},
      {"last section one byte short",
       [](std::string &s) {
         // The third section claims 7 bytes and 6 are left, so it is not returned cut short; the
         // two before it still are.
         s.resize(s.size() - 1);
         SectionedTestPut(s, 16, s.size() - 32, 8);
         SectionedTestRestamp(s);
       },
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = base;
    c.change(file);
    SectionedReader reader;
    b32 opened = SectionedFileOpen(TestStr8(file), Str8Lit("TEST"), &reader);
    if (c.sections < 0) {
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_TRUE(opened);
    int count = 0;
    SectionedSection section;
    std::string seen;
    while (SectionedFileNextSection(&reader, &section)) {
      count += 1;
      seen += std::to_string(section.type) + ":" + TestStdString(section.data) + ";";
    }
    EXPECT_EQ(count, c.sections) << seen;
    // Content is compared only for complete walks; the shorter ones are judged by their count.
    if (count == 3) {
      EXPECT_EQ(seen, "1:first;7:;2:second!;");
    }
    EXPECT_FALSE(SectionedFileNextSection(&reader, &section));  // stays stopped
  }
  SectionedReader reader;
  EXPECT_FALSE(SectionedFileOpen(Str8Zero(), Str8Lit("TEST"), &reader));
  ArenaRelease(arena);
}
