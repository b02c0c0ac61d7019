// Judging dropped bytes: signatures, pixel counts and completeness over the fixtures of
// tests/fixtures/drop (PIL-made images and script-made headers), and the reread of a file that
// its source is still writing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test_temp_folder.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_time.h"

namespace drop_sniff_test {

TEST(DropSniff, FixturesAgainstReference) {
  std::ifstream reference(ORLET_FIXTURES_DIR "/drop/reference.txt");
  ASSERT_TRUE(reference.good());
  std::string line;
  u32 checked = 0;
  while (std::getline(reference, line)) {
    std::istringstream fields(line);
    std::string name;
    u32 looks = 0, complete = 0;
    u64 pixels = 0;
    ASSERT_TRUE(bool(fields >> name >> looks >> pixels >> complete)) << line;
    SCOPED_TRACE(name);
    std::string bytes = TestReadFile(std::string(ORLET_FIXTURES_DIR "/drop/") + name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(OS_W32_LooksLikeImage(TestStr8(bytes)), looks);
    EXPECT_EQ(OS_W32_ImagePixelCount(TestStr8(bytes)), pixels);
    EXPECT_EQ(OS_W32_ImageBytesComplete(TestStr8(bytes)), complete);
    checked += 1;
  }
  EXPECT_GE(checked, 14u);
}

TEST(DropSniff, HeaderEdges) {
  struct Case {
    const char *what;
    std::string bytes;
    u64 pixels;
  } cases[] = {
      // A top-down bitmap's negative height and the most negative one count by magnitude.
      {"BMP top-down", std::string("BM") + std::string(16, '\0') + std::string("\x02\0\0\0\xFD\xFF\xFF\xFF", 8), 6},
      {"BMP most negative height",
       std::string("BM") + std::string(16, '\0') + std::string("\x01\0\0\0\0\0\0\x80", 8), 0x80000000ull},
      // A JPEG segment length past the end, or below 2, ends the walk.
      {"JPEG length past the end", std::string("\xFF\xD8\xFF\xE0\x40\x00", 6) + std::string(8, '\0'), 0},
      {"JPEG length 1", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + std::string(8, '\0'), 0},
      // Fill bytes before a frame header are skipped.
      {"JPEG fill bytes", std::string("\xFF\xD8\xFF\xFF\xFF\xC2\x00\x0B\x08\x00\x02\x00\x03\x01\x00\x00\x00", 17), 6},
      // An ispe box whose size field is not 20 does not count.
      {"HEIF ispe of another size",
       std::string("\0\0\0\x14" "ftypheic\0\0\0\0mif1" "\0\0\0\x15ispe\0\0\0\0\0\0\0\x02\0\0\0\x02", 40), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OS_W32_ImagePixelCount(TestStr8(c.bytes)), c.pixels);
  }
}

TEST(DropSniff, GrowingFileIsRereadUntilItsEnd) {
  TestTempFolder temp;
  std::string whole = TestReadFile(ORLET_FIXTURES_DIR "/drop/whole.png");
  ASSERT_GT(whole.size(), 40u);
  std::string path = temp.Join("growing.png");
  ASSERT_TRUE(TestWriteFile(path, whole.substr(0, 20)));
  // The writer adds a few bytes every 100 ms for two seconds, the IEND chunk last.
  std::thread writer([&] {
    u64 written = 20;
    for (u32 step = 1; step <= 20; step += 1) {
      OS_SleepMilliseconds(100);
      u64 upto = step == 20 ? whole.size() : Min((u64)whole.size() - 12, written + 5);
      FILE *f = fopen(path.c_str(), "ab");
      fwrite(whole.data() + written, 1, upto - written, f);
      fclose(f);
      written = upto;
    }
  });
  Arena *arena = ArenaAllocDefault();
  Str8 deferred = OS_W32_ReadDroppedFile(arena, TestStr8(path), 1);
  writer.join();
  EXPECT_EQ(TestStdString(deferred), whole);
  // Read at once, a file is taken as it stands.
  ASSERT_TRUE(TestWriteFile(path, whole.substr(0, 30)));
  EXPECT_EQ(OS_W32_ReadDroppedFile(arena, TestStr8(path), 0).size, 30u);
  EXPECT_EQ(OS_W32_ReadDroppedFile(arena, TestStr8(temp.Join("missing.png")), 0).size, 0u);
  ArenaRelease(arena);
}

}  // namespace drop_sniff_test
