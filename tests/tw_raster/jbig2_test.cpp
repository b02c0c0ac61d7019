// Embedded JBIG2 streams of MMR generic regions (script-wrapped Group 4 data) against jbig2dec,
// for every combination operator and a page whose default pixel is 1; the segment header's long
// referred-to form; refusals and damaged streams.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/jbig2.h"

namespace jbig2_test {
using namespace raster_fixtures;

// See tests/fixtures/jbig2/make_fixtures.py.
const char *const kCases[] = {"or", "and_default_1", "xor", "xnor", "replace"};

TEST(Jbig2, MmrPagesEqualJbig2dec) {
  TestArena test;
  for (const char *name : kCases) {
    std::string pbm = Fixture("jbig2", std::string(name) + ".pbm");
    const std::string header = "P4\n100 50\n";
    ASSERT_EQ(pbm.compare(0, header.size(), header), 0) << name;
    Jbig2Page page;
    ASSERT_TRUE(JBIG2_Decode(test.arena, AsStr8(Fixture("jbig2", std::string(name) + ".jb2")), &page)) << name;
    EXPECT_EQ(page.width, 100u);
    EXPECT_EQ(page.height, 50u);
    ASSERT_EQ(page.stride, 13u);
    EXPECT_EQ(memcmp(page.pixels, pbm.data() + header.size(), 13 * 50), 0) << name;
  }
}

std::string Segment(u32 number, u8 type, const std::string &data, const std::string &referred = std::string(1, '\0')) {
  std::string s;
  for (int i = 3; i >= 0; i -= 1) s += (char)(number >> (8 * i));
  s += (char)type;
  s += referred;
  s += '\x01';
  for (int i = 3; i >= 0; i -= 1) s += (char)((u32)data.size() >> (8 * i));
  return s + data;
}

TEST(Jbig2, SegmentHeaders) {
  // Long form: count 9 (low 5 bits of the first byte and the next 3), then 2 bytes of retention
  // flags, then 9 one-byte segment numbers.
  std::string referred = std::string("\xE0\x00\x00\x09", 4) + std::string(2, '\0') + std::string(9, '\x01');
  std::string s = Segment(10, 49, "", referred);
  Jbig2SegmentHeader h;
  ASSERT_TRUE(JBIG2_ReadSegmentHeader(AsStr8(s), 0, &h));
  EXPECT_EQ(h.number, 10u);
  EXPECT_EQ(h.type, 49u);
  EXPECT_EQ(h.page, 1u);
  EXPECT_EQ(h.header_length, s.size());
  // A count that the data cannot hold.
  std::string huge = Segment(10, 49, "", std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_FALSE(JBIG2_ReadSegmentHeader(AsStr8(huge), 0, &h));
}

TEST(Jbig2, RefusalsAndDamage) {
  TestArena test;
  std::string good = Fixture("jbig2", "or.jb2");
  // Segment 0 is the page information (11-byte header, 19 bytes of data): cutting it and
  // keeping the regions puts them before any page.
  std::string regions_first = good.substr(30);
  Jbig2Page page;
  EXPECT_FALSE(JBIG2_Decode(test.arena, AsStr8(regions_first), &page));
  // An arithmetic-coded region only: the MMR flag cleared in both regions.
  std::string arithmetic = good;
  for (size_t at = 30; at + 11 + 18 <= arithmetic.size();) {
    u32 length = LoadU32BE((const u8 *)arithmetic.data() + at + 7);
    if (arithmetic[at + 4] == 38) arithmetic[at + 11 + 17] = 0;
    at += 11 + length;
  }
  EXPECT_FALSE(JBIG2_Decode(test.arena, AsStr8(arithmetic), &page));
  // Unknown data length.
  std::string unknown = good;
  unknown.replace(7, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_FALSE(JBIG2_Decode(test.arena, AsStr8(unknown), &page));

  for (size_t n = 0; n < good.size(); n += 1) {
    TempArena temp = TempArenaBegin(test.arena);
    std::string cut = good.substr(0, n);
    u8 *copy = (u8 *)malloc(n + 1);
    memcpy(copy, cut.data(), n);
    if (JBIG2_Decode(test.arena, Str8Make(copy, n), &page)) {
      EXPECT_EQ(page.stride * page.height, 650u);
    }
    free(copy);
    TempArenaEnd(temp);
  }
  for (size_t i = 0; i < good.size(); i += 1) {
    for (u32 bit = 0; bit < 8; bit += 1) {
      TempArena temp = TempArenaBegin(test.arena);
      std::string damaged = good;
      damaged[i] = (char)(damaged[i] ^ (1 << bit));
      u8 *copy = (u8 *)malloc(damaged.size());
      memcpy(copy, damaged.data(), damaged.size());
      if (JBIG2_Decode(test.arena, Str8Make(copy, damaged.size()), &page)) {
        volatile u8 last = page.pixels[(u64)page.stride * page.height - 1];
        (void)last;
      }
      free(copy);
      TempArenaEnd(temp);
    }
  }
}

// Page information segments of a 16384 x 16384 page repeated 1,000 times (the script's file): the
// second is refused, and none pushes the page, which waits for a region. Regions covering the
// page past the work budget (4 passes over it plus 16 Mi pixels) are refused.
TEST(Jbig2, RepeatedPagesAndRegionBudget) {
  TestArena test;
  Jbig2Page page;
  std::string pages = Fixture("hostile", "jbig2_1000_page_segments.jb2");
  ASSERT_EQ(pages.size(), 30000u);
  u64 before = ArenaPos(test.arena);
  EXPECT_FALSE(JBIG2_Decode(test.arena, AsStr8(pages), &page));
  EXPECT_LT(ArenaPos(test.arena) - before, 4096u);
  EXPECT_FALSE(JBIG2_Decode(test.arena, AsStr8(pages.substr(0, 30)), &page));
  EXPECT_LT(ArenaPos(test.arena) - before, 4096u);

  // or.jb2: the page (100 x 50) and its regions; the regions repeated until past the budget.
  std::string good = Fixture("jbig2", "or.jb2");
  std::string regions;
  for (size_t at = 30; at + 11 <= good.size();) {
    u32 length = LoadU32BE((const u8 *)good.data() + at + 7);
    if (good[at + 4] == 38) regions += good.substr(at, 11 + length);
    at += 11 + length;
  }
  ASSERT_FALSE(regions.empty());
  u64 region_pixels = 0;
  for (size_t at = 0; at < regions.size();) {
    const u8 *r = (const u8 *)regions.data() + at;
    u32 length = LoadU32BE(r + 7);
    region_pixels += (u64)Min(LoadU32BE(r + 11), 100u - Min(LoadU32BE(r + 19), 100u)) *
                     Min(LoadU32BE(r + 15), 50u - Min(LoadU32BE(r + 23), 50u));
    at += 11 + length;
  }
  const u64 budget = 4 * 100 * 50 + (16ull << 20);
  std::string within = good.substr(0, 30), beyond;
  u64 repeats = budget / region_pixels;
  for (u64 i = 0; i < repeats; i++) within += regions;
  beyond = within + regions;
  EXPECT_TRUE(JBIG2_Decode(test.arena, AsStr8(within), &page));
  EXPECT_FALSE(JBIG2_Decode(test.arena, AsStr8(beyond), &page));
}

}  // namespace jbig2_test
