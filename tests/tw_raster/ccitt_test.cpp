// The CCITTFaxDecode filter: libtiff's Group 3 (one-dimensional, two-dimensional, byte-aligned)
// and Group 4 strips equal tiffcp's uncompressed picture, BlackIs1 both ways, the row layout of
// odd widths, refusals and damaged data.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "tw_protocols/raster/ccitt.h"

namespace ccitt_test {
using namespace raster_fixtures;

const u32 kColumns = 75, kRows = 40;

struct FaxCase {
  const char *name;
  i32 k;
  u32 byte_align;
};
// See tests/fixtures/ccitt/make_fixtures.sh.
const FaxCase kCases[] = {{"g3_1d", 0, 0}, {"g3_fill", 0, 1}, {"g3_2d", 1, 0}, {"g4", -1, 0}};

TEST(Ccitt, LibtiffStripsEqualTheUncompressedPicture) {
  TestArena test;
  std::string reference = Fixture("ccitt", "reference.bits");
  std::string inverted = reference;
  for (char &c : inverted) c = (char)~c;
  for (const FaxCase &c : kCases) {
    for (u32 black_is_1 = 0; black_is_1 < 2; black_is_1 += 1) {
      std::string data = Fixture("ccitt", std::string(c.name) + ".fax");
      CcittParams params = {c.k, kColumns, kRows, black_is_1, c.byte_align, c.k >= 0};
      Str8 out;
      ASSERT_TRUE(CCITT_Decode(test.arena, AsStr8(data), &params, &out)) << c.name;
      ASSERT_EQ(out.size, (u64)10 * kRows) << c.name;
      const std::string &want = black_is_1 ? reference : inverted;
      EXPECT_EQ(memcmp(out.str, want.data(), out.size), 0) << c.name << " black is 1: " << black_is_1;
    }
  }
}

TEST(Ccitt, RowLayoutAndParameters) {
  TestArena test;
  // Group 4 white rows: each row is the vertical mode V0 code (a single 1 bit) against the white
  // reference row, so 8 rows fit one byte.
  std::string white_rows(1, (char)0xFF);
  CcittParams g4 = {-1, 1728, 2, 0, 0, 0};
  Str8 out;
  ASSERT_TRUE(CCITT_Decode(test.arena, AsStr8(white_rows), &g4, &out));
  ASSERT_EQ(out.size, 216u * 2);
  for (u64 i = 0; i < out.size; i += 1) ASSERT_EQ(out.str[i], 0xFF) << i;
  CcittParams narrow = {-1, 10, 2, 1, 0, 0};
  ASSERT_TRUE(CCITT_Decode(test.arena, AsStr8(white_rows), &narrow, &out));
  EXPECT_EQ(out.size, 4u);

  // Refusals leave the output empty.
  CcittParams cases[] = {{-1, 0, 2, 0, 0, 0}, {-1, 8, 0, 0, 0, 0}, {-1, 100000, 100000, 0, 0, 0}};
  for (const CcittParams &p : cases) {
    out = Str8Lit("x");
    EXPECT_FALSE(CCITT_Decode(test.arena, AsStr8(white_rows), &p, &out));
    EXPECT_EQ(out.size, 0u);
  }
  EXPECT_FALSE(CCITT_Decode(test.arena, Str8Zero(), &g4, &out));
}

TEST(Ccitt, DamagedStripsStayInBounds) {
  TestArena test;
  for (const FaxCase &c : kCases) {
    std::string data = Fixture("ccitt", std::string(c.name) + ".fax");
    CcittParams params = {c.k, kColumns, kRows, 0, c.byte_align, 1};
    auto run = [&](const std::string &damaged) {
      TempArena temp = TempArenaBegin(test.arena);
      u8 *copy = (u8 *)malloc(damaged.size() + 1);
      memcpy(copy, damaged.data(), damaged.size());
      Str8 out;
      if (CCITT_Decode(test.arena, Str8Make(copy, damaged.size()), &params, &out)) {
        EXPECT_EQ(out.size, (u64)10 * kRows);
      }
      free(copy);
      TempArenaEnd(temp);
    };
    for (size_t n = 1; n < data.size(); n += 1) run(data.substr(0, n));
    for (size_t i = 0; i < data.size(); i += 1) {
      for (u32 bit = 0; bit < 8; bit += 1) {
        std::string damaged = data;
        damaged[i] = (char)(damaged[i] ^ (1 << bit));
        run(damaged);
      }
    }
  }
}

}  // namespace ccitt_test
