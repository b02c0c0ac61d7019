// The CCITTFaxDecode filter: libtiff's Group 3 (one-dimensional, two-dimensional, byte-aligned)
// and Group 4 strips from tiffcp and fax2tiff equal tiffcp's uncompressed picture, BlackIs1 both
// ways; one-dimensional data without EOL codes under EndOfLine (the retry without them); the row
// layout of odd widths, refusals and damaged data.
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
  u32 end_of_line;
  u32 rows;  // fax2tiff appends a white row
};
// See tests/fixtures/ccitt/make_fixtures.sh.
const FaxCase kCases[] = {
    {"g3_1d", 0, 0, 1, 40},
    {"g3_fill", 0, 1, 1, 40},
    {"g3_2d", 1, 0, 1, 40},
    {"g4", -1, 0, 0, 40},
    {"fax2tiff_g4", -1, 0, 0, 41},
    {"fax2tiff_g3_1d", 0, 0, 1, 41},
    {"fax2tiff_g3_1d_padded", 0, 1, 1, 41},
    {"fax2tiff_g3_2d", 1, 0, 1, 41},
    {"fax2tiff_g3_2d_padded", 1, 1, 1, 41},
    // No EOL codes: under EndOfLine the first attempt's EOL search runs off the end of the
    // strip, and the retry without EOL codes decodes it (byte-aligned rows included).
    {"g3_no_eol", 0, 0, 0, 40},
    {"g3_no_eol", 0, 0, 1, 40},
    {"g3_aligned_no_eol", 0, 1, 1, 40},
    {"g3_aligned_no_eol", 0, 1, 0, 40},
};

TEST(Ccitt, LibtiffStripsEqualTheUncompressedPicture) {
  TestArena test;
  for (const FaxCase &c : kCases) {
    // The picture, and a white row under it for fax2tiff's strips.
    std::string reference = Fixture("ccitt", "reference.bits") + std::string(10 * (c.rows - kRows), '\0');
    std::string inverted = reference;
    for (char &b : inverted) b = (char)~b;
    for (u32 black_is_1 = 0; black_is_1 < 2; black_is_1 += 1) {
      std::string data = Fixture("ccitt", std::string(c.name) + ".fax");
      CcittParams params = {c.k, kColumns, c.rows, black_is_1, c.byte_align, c.end_of_line};
      Str8 out;
      ASSERT_TRUE(CCITT_Decode(test.arena, AsStr8(data), &params, &out)) << c.name << " EOL " << c.end_of_line;
      ASSERT_EQ(out.size, (u64)10 * c.rows) << c.name;
      const std::string &want = black_is_1 ? reference : inverted;
      EXPECT_EQ(memcmp(out.str, want.data(), out.size), 0)
          << c.name << " EOL " << c.end_of_line << " black is 1: " << black_is_1;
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
    CcittParams params = {c.k, kColumns, c.rows, 0, c.byte_align, 1};
    auto run = [&](const std::string &damaged) {
      TempArena temp = TempArenaBegin(test.arena);
      u8 *copy = (u8 *)malloc(damaged.size() + 1);
      memcpy(copy, damaged.data(), damaged.size());
      Str8 out;
      if (CCITT_Decode(test.arena, Str8Make(copy, damaged.size()), &params, &out)) {
        EXPECT_EQ(out.size, (u64)10 * c.rows);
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
