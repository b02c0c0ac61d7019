// The CCITT fax decoders: libtiff, Pillow and fax2tiff files against libtiff's own decode, and the
// row rules (run limits, make-up codes, tag bits, end of block, bad rows) on hand-made codes.
#include <gtest/gtest.h>

#include "tiff_test_support.h"
#include "tw_protocols/raster/tiff_fax.h"

namespace {

// Code bits written in transmission order, most significant bit of each byte first; blanks are
// ignored. With `reversed` every byte is bit-reversed, as fill order 2 stores them.
std::string Bits(const std::string &codes, bool reversed = false) {
  std::string out;
  u32 n = 0, byte = 0;
  for (char c : codes) {
    if (c != '0' && c != '1') continue;
    byte = (byte << 1) | (c == '1');
    if (++n == 8) {
      out.push_back((char)byte);
      n = byte = 0;
    }
  }
  if (n) out.push_back((char)(byte << (8 - n)));
  if (reversed) {
    for (char &c : out) {
      u8 b = (u8)c, r = 0;
      for (int i = 0; i < 8; i++) r |= ((b >> i) & 1) << (7 - i);
      c = (char)r;
    }
  }
  return out;
}

bool Pixel(const std::string &rows, u32 width, u32 x, u32 y) {
  u64 row_bytes = (width + 7) / 8;
  return ((u8)rows[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
}

// "." white, "#" black, one character per pixel of row y.
std::string Row(const std::string &rows, u32 width, u32 y) {
  std::string s;
  for (u32 x = 0; x < width; x++) s.push_back(Pixel(rows, width, x, y) ? '#' : '.');
  return s;
}

const char *EOL = "000000000001";
const char *EOFB = "000000000001 000000000001";

}  // namespace

TEST(TiffFax, FilesMatchLibtiff) {
  auto files = tiff_test::Manifest("fax.txt");
  ASSERT_GE(files.size(), 9u);
  for (const auto &f : files) {
    SCOPED_TRACE(f[0]);
    std::string bytes = tiff_test::Fixture(f[0]);
    std::string want = tiff_test::Fixture(f[0].substr(0, f[0].size() - 4) + ".bits");
    raster_fixtures::TestArena test;
    TiffHeaderInfo h;
    TiffIfd ifd;
    ASSERT_TRUE(tiff_test::ParseFirst(test.arena, bytes, &h, &ifd));
    ASSERT_GE(ifd.compression, 2);
    ASSERT_LE(ifd.compression, 4);
    u64 row_bytes = (ifd.width + 7) / 8;
    ASSERT_EQ(want.size(), row_bytes * ifd.height);
    std::string got(want.size(), '\0');
    for (u32 i = 0; i < ifd.chunk_count; i++) {
      u32 rows = tiff_test::ChunkRows(&ifd, i);
      u64 size = TIFF_ChunkByteSize(&ifd, i);
      ASSERT_EQ(size, rows * row_bytes);
      ASSERT_TRUE(Bytes_Has(tiff_test::AsStr8(bytes), ifd.chunk_offsets[i], ifd.chunk_byte_counts[i]));
      ASSERT_TRUE(TIFF_DecompressChunk(&ifd, (const u8 *)bytes.data() + ifd.chunk_offsets[i], ifd.chunk_byte_counts[i],
                                       (u8 *)got.data() + (u64)i * ifd.rows_per_strip * row_bytes, size, rows))
          << "strip " << i;
    }
    for (u32 y = 0; y < ifd.height; y++) {
      ASSERT_EQ(Row(got, ifd.width, y), Row(want, ifd.width, y)) << "row " << y;
    }
  }
}

TEST(TiffFax, OneDimensionalRows) {
  struct Case {
    const char *what;
    std::string codes;
    u32 width;
    bool ok;
    std::string row;  // expected pixels, then white to the width
    bool reversed = false;
  };
  std::string w50 = "01010011", b50 = "000001010010";
  std::vector<Case> cases = {
      {"white 0 (00110101) and black 2 (11)", "00110101 11", 2, true, "##"},
      {"runs out of codes half way: the rest white", "01010011 000001010010", 200, true,
       std::string(50, '.') + std::string(50, '#')},
      {"make-up 2560 and terminating 10", "00110101 000000011111 0000100", 2600, true, std::string(2570, '#')},
      {"make-up 2560 clipped to the width", "00110101 000000011111 0000100", 100, true, std::string(100, '#')},
      {"white 64 + 1 then black 3", "11011 000111 10", 70, true, std::string(65, '.') + "###"},
      {"fill order 2", "00110101 11", 2, true, "##", true},
      {"no code at the start of the row", "000000000000 0000", 8, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = Bits(c.codes, c.reversed);
    std::string out((c.width + 7) / 8, '\x5A');
    bool ok = TIFF_FaxDecode1D((const u8 *)source.data(), source.size(), (u8 *)out.data(), out.size(), c.width, 1, 0, 0,
                               c.reversed ? 2 : 1);
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) continue;
    std::string want = c.row + std::string(c.width - c.row.size(), '.');
    EXPECT_EQ(Row(out, c.width, 0), want);
  }
  // EOL mode skips fill bits before each row; byte-align drops the rest of a byte after one.
  std::string with_eol = Bits(std::string("0000") + EOL + "1011 011 10011" + "0000000" + EOL + "10011 011 1011");
  std::string out(4, '\0');
  ASSERT_TRUE(TIFF_FaxDecode1D((const u8 *)with_eol.data(), with_eol.size(), (u8 *)out.data(), 4, 16, 2, 1, 0, 1));
  EXPECT_EQ(Row(out, 16, 0), "....####........");
  EXPECT_EQ(Row(out, 16, 1), "........####....");
  std::string aligned = Bits("1011 011 10011 000") + Bits("10011 011 1011");
  ASSERT_TRUE(TIFF_FaxDecode1D((const u8 *)aligned.data(), aligned.size(), (u8 *)out.data(), 4, 16, 2, 0, 1, 1));
  EXPECT_EQ(Row(out, 16, 1), "........####....");
  // Compression 3 without T4Options bit 0: rows with EOL codes, and rows without them.
  TiffIfd ifd = {};
  ifd.compression = 3;
  ifd.width = 16;
  std::string no_eol = Bits("1011 011 10011 10011 011 1011");
  out.assign(4, '\0');
  ASSERT_TRUE(TIFF_DecompressChunk(&ifd, (const u8 *)no_eol.data(), no_eol.size(), (u8 *)out.data(), 4, 2));
  EXPECT_EQ(Row(out, 16, 1), "........####....");
  ASSERT_TRUE(TIFF_DecompressChunk(&ifd, (const u8 *)with_eol.data(), with_eol.size(), (u8 *)out.data(), 4, 2));
  EXPECT_EQ(Row(out, 16, 0), "....####........");
  // The destination must hold every row.
  EXPECT_FALSE(TIFF_DecompressChunk(&ifd, (const u8 *)no_eol.data(), no_eol.size(), (u8 *)out.data(), 3, 2));
  EXPECT_FALSE(TIFF_FaxDecode1D((const u8 *)no_eol.data(), no_eol.size(), (u8 *)out.data(), 4, 16, 0, 0, 0, 1));
}

TEST(TiffFax, TwoDimensionalRows) {
  const u32 width = 16;
  const std::string white(16, '.'), black(16, '#');
  struct Case {
    const char *what;
    bool t4_mode, eol_flag;
    std::string codes;
    u32 rows;
    bool ok;
    std::vector<std::string> want;  // rows from the top; the others are not looked at
  };
  std::vector<Case> cases = {
      {"T.4: EOL and tag bit 1 is a one-dimensional row, tag bit 0 a two-dimensional one", true, true,
       std::string(EOL) + "1" + "1011 011 10011" + EOL + "0" + "1 1 1", 2, true,
       {"....####........", "....####........"}},
      {"T.4 without EOL codes", true, false, "1 1011 011 10011 0 1 1 1", 2, true,
       {"....####........", "....####........"}},
      // The destination starts black, so rows the decoder leaves alone show.
      {"T.6: EOFB after 10 of 20 rows stops; later rows keep what they held", false, false,
       std::string("1111111111") + EOFB + "011 011", 20, true,
       {white, white, white, white, white, white, white, white, white, white, black, black}},
      {"a bad row (vertical left before a0) turns white; the next is decoded against it", false, false,
       std::string("001 0111 00000111") + "0000010" + "1" + EOFB, 3, true, {"..##############", white, white}},
      {"horizontal runs with make-up codes; V0 on a reference that starts black", false, false,
       "001 00110101 0000001111 0000110111 1 1", 2, true, {black, black}},
      {"extension code: one run over the rest of the row", false, false, "001 1011 011 0000001 000", 1, true,
       {"....####........"}},
      {"a row with zero-length runs is the next row's reference as painted", false, false,
       "001 00110101 011 001 1011 0000110111 1 1 1 1", 2, true, {"####............", "####............"}},
      {"an invalid run code fails the only row", false, false, "001 000000000000", 1, false, {}},
      {"no data", false, false, "", 1, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = Bits(c.codes);
    std::string out((size_t)c.rows * 2, '\xFF');
    bool ok = TIFF_FaxDecode((const u8 *)source.data(), source.size(), (u8 *)out.data(), out.size(), width, c.rows, 1,
                             c.t4_mode, c.eol_flag);
    EXPECT_EQ(ok, c.ok);
    for (size_t y = 0; y < c.want.size(); y++) EXPECT_EQ(Row(out, width, (u32)y), c.want[y]) << "row " << y;
  }
  // A row cut short after 50 of 80 pixels is black from 50 on.
  {
    std::string source = Bits("001 01010011 0000110111");
    std::string out(10, '\0');
    u32 reference[4] = {80, 0, 0, 0};
    TIFF_FaxReader reader = TIFF_FaxReaderMake((const u8 *)source.data(), source.size(), 1);
    ASSERT_TRUE(TIFF_FaxDecodeRow2D(&reader, (u8 *)out.data(), reference, 3, 80));
    EXPECT_EQ(Row(out, 80, 0), std::string(50, '.') + std::string(30, '#'));
  }
  // Pass mode: the pass length joins the next run.
  {
    // Reference: white 4, black 4, white 8. Pass (0001) takes a0 to 8; V0 then ends the white
    // run at the reference's next change... which is past the row: white to 16.
    std::string source = Bits("0001 1");
    std::string out(2, '\0');
    u32 reference[4] = {4, 4, 8, 0};
    TIFF_FaxReader reader = TIFF_FaxReaderMake((const u8 *)source.data(), source.size(), 1);
    ASSERT_TRUE(TIFF_FaxDecodeRow2D(&reader, (u8 *)out.data(), reference, 4, width));
    EXPECT_EQ(Row(out, width, 0), std::string(16, '.'));
  }
  // More than 4094 runs fail the row.
  {
    std::string codes;
    for (int i = 0; i < 2100; i++) codes += "001 000111 010";
    std::string source = Bits(codes);
    std::string out(10000 / 8, '\0');
    u32 reference[4] = {10000, 0, 0, 0};
    TIFF_FaxReader reader = TIFF_FaxReaderMake((const u8 *)source.data(), source.size(), 1);
    EXPECT_FALSE(TIFF_FaxDecodeRow2D(&reader, (u8 *)out.data(), reference, 3, 10000));
  }
  // Run lists and painting.
  {
    u8 row[2] = {0x0F, 0x01};
    u32 runs[8];
    u32 count = TIFF_FaxRowRuns(row, 16, runs, 8);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::vector<u32>(runs, runs + 4), (std::vector<u32>{4, 4, 7, 1}));
    u8 black_first[1] = {0xF0};
    count = TIFF_FaxRowRuns(black_first, 6, runs, 8);
    EXPECT_EQ(std::vector<u32>(runs, runs + count), (std::vector<u32>{0, 4, 2}));
    u8 painted[2] = {0xAA, 0xAA};
    TIFF_FaxPaintRuns(painted, 12, runs, count);
    EXPECT_EQ(painted[0], 0xF0);
    EXPECT_EQ(painted[1], 0x00);
    u32 empty[4];
    EXPECT_EQ(TIFF_FaxNormaliseRuns(empty, 0, 9), 3u);
    EXPECT_EQ(empty[0], 9u);
  }
}
