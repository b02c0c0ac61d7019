// The TIFF structure reader: hand-built edge cases of headers, entries, directories and walks,
// and the directories of tiffcp and tifffile files against tifffile's reading of them.
#include <gtest/gtest.h>

#include <functional>

#include "raster_test_bytes.h"
#include "tiff_test_support.h"
#include "tw_protocols/raster/raster_image.h"

using raster_fixtures::TestArena;
using tiff_test::AsStr8;
using tiff_test::Builder;

namespace {

// Checks a TIFF directory reader by laying out small files in memory, parsing them and comparing
// the resulting header and directory structs with expected numbers. Plain supplies a minimal valid
// directory that most of the hand-built tests extend or damage, and the enum holds the TIFF field
// type codes written into its entries. The usual path is Builder to byte string, then header, then
// directory, since parsing needs the byte order, offset width and base found in the header. Size
// and decodability checks skip the bytes and fill a TiffIfd by hand. The last test runs the same
// calls over fixture files and a manifest of expected values.
enum : u16 { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, LONG8 = 16 };

// A plain directory: width, height, one 8-bit sample, one strip of width x height bytes.
Builder Plain(u32 width = 4, u32 height = 2, bool little = true, bool big = false) {
  Builder b;
  b.little = little;
  b.big = big;
  b.Add(0, 256, SHORT, {width});
  b.Add(0, 257, SHORT, {height});
  // Offset 0 points the strip at the file's own header, which is enough where only the structure
  // is read. Later cases replace the offsets as entries[2] and the byte counts as entries[3], so
  // the order of these four entries must stay.
  b.Add(0, 273, LONG, {0});
  b.Add(0, 279, LONG, {(u64)width * height});
  return b;
}

struct ParseCase {
  const char *what;
  std::string bytes;
  bool parses;
  // Left null for directories that must be refused, as there are no parsed values to look at then.
  std::function<void(const TiffHeaderInfo &, const TiffIfd &)> check;
};

}  // namespace

TEST(TiffStructure, HeaderBounds) {
  // First IFD at byte count - 2 is a valid header; one byte further is not.
  std::string classic = std::string("II*\0", 4) + raster_test::U32LE(30) + std::string(24, '\0');
  TiffHeaderInfo h;
  // The buffer is 4 + 4 + 24 = 32 bytes. A directory at 30 leaves exactly the two bytes of a
  // classic entry count; at 31 the count would end at 33.
  EXPECT_TRUE(TIFF_ReadHeaderAt(AsStr8(classic), 0, &h));
  EXPECT_EQ(h.first_ifd, 30u);
  std::string further = std::string("II*\0", 4) + raster_test::U32LE(31) + std::string(24, '\0');
  EXPECT_FALSE(TIFF_ReadHeaderAt(AsStr8(further), 0, &h));
  // h still holds the header accepted above, so this shows that a refused read marks it invalid
  // and does not leave the old result standing.
  EXPECT_EQ(h.valid, 0u);
  // BigTIFF needs 8 bytes after its offset; "MM" 2B 00 is accepted as big-endian BigTIFF.
  std::string big = std::string("MM\x2B\0\0\x08\0\0", 8) + std::string(7, '\0') + "\x10" + std::string(8, '\0');
  EXPECT_TRUE(TIFF_IsBigTiffAt(AsStr8(big), 0));
  // The offset bytes are seven zeros and 0x10, which is 16 in big-endian order. With the 8 bytes
  // of entry count at 16, the header needs all 24 bytes of the buffer.
  EXPECT_TRUE(TIFF_ReadHeaderAt(AsStr8(big), 0, &h));
  EXPECT_EQ(h.big, 1u);
  EXPECT_EQ(h.little_endian, 0u);
  EXPECT_EQ(h.first_ifd, 16u);
  // One byte less, and the entry count at 16 to 23 no longer fits.
  EXPECT_FALSE(TIFF_ReadHeaderAt(AsStr8(big.substr(0, 23)), 0, &h));
  // Embedded: the header found by the scan sets the base, and offsets are relative to it.
  Builder embedded = Plain();
  // Build puts 37 filler bytes in front but leaves the base out of the offsets it writes, as in a
  // TIFF embedded in another file.
  embedded.base = 37;
  std::string bytes = embedded.Build();
  EXPECT_FALSE(TIFF_HasMagic(AsStr8(bytes)));
  ASSERT_TRUE(TIFF_FindHeader(AsStr8(bytes), 8192, &h));
  EXPECT_EQ(h.base, 37u);
  // The four-byte signature occupies bytes 37 to 40, so a search limit of 40 leaves its last byte
  // out.
  EXPECT_FALSE(TIFF_FindHeader(AsStr8(bytes), 40, &h));
  TestArena test;
  TiffIfd ifd;
  // The search just above failed with the same h, so the header is found again before a directory
  // is parsed with it.
  ASSERT_TRUE(TIFF_FindHeader(AsStr8(bytes), 8192, &h));
  ASSERT_TRUE(TIFF_ParseIFD(test.arena, AsStr8(bytes), &h, h.first_ifd, &ifd));
  // The file stores strip offset 0; the parser adds the base, so chunk offsets count from the
  // start of the whole buffer.
  EXPECT_EQ(ifd.chunk_offsets[0], 37u);
  EXPECT_FALSE(TIFF_HasMagic(AsStr8(std::string("II*", 3))));
}

TEST(TiffStructure, DirectoryEdgeCases) {
  // Build returns a finished string, so a block can go on changing its builder for the next case
  // without touching those already listed.
  std::vector<ParseCase> cases;
  {
    // 640 is 0x0280, and a big-endian SHORT sits at the front of its field as 02 80 00 00. Reading
    // the whole field as one number would give 41,943,040.
    Builder b = Plain(640, 2, false);
    cases.push_back({"big-endian classic SHORT width", b.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) { EXPECT_EQ(ifd.width, 640u); }});
    b.big = true;
    cases.push_back({"big-endian BigTIFF SHORT width", b.Build(), true,
                     [](const TiffHeaderInfo &h, const TiffIfd &ifd) {
                       EXPECT_EQ(h.big, 1u);
                       EXPECT_EQ(ifd.width, 640u);
                     }});
  }
  {
    Builder b = Plain(4, 2, false, true);
    // Three SHORTs take 6 bytes: too many for a classic 4-byte field, but inside the 8 bytes of a
    // BigTIFF field, so they must not be taken for an offset.
    b.Add(0, 258, SHORT, {8, 8, 8});
    b.Add(0, 277, SHORT, {3});
    cases.push_back({"BigTIFF bits per sample inside the field", b.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       EXPECT_EQ(ifd.bits_per_sample[0], 8);
                       EXPECT_EQ(ifd.bits_per_sample[1], 8);
                       EXPECT_EQ(ifd.bits_per_sample[2], 8);
                       EXPECT_EQ(ifd.bits_per_pixel, 24u);
                     }});
  }
  {
    Builder b;
    // Creates the directory without entries. With no directory at all, Build would write a
    // first-directory offset of 0 and test something else.
    b.D(0);
    cases.push_back({"zero entries", b.Build(), false, nullptr});
  }
  {
    Builder b = Plain(4, 2, true, true);
    // The presence of the tag is enough to mark the directory as tiled; the width stays 0 and the
    // directory is still accepted.
    b.AddRaw(0, 322, RATIONAL, 1, 0);
    cases.push_back({"RATIONAL tile width", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       EXPECT_EQ(ifd.tiled, 1u);
                       EXPECT_EQ(ifd.tile_width, 0u);
                     }});
  }
  {
    Builder b = Plain(4, 9);
    // The largest LONG means that one strip holds the whole image, so the parser is expected to
    // cut it down to the height of 9.
    b.Add(0, 278, LONG, {0xFFFFFFFF});
    cases.push_back({"rows per strip 0xFFFFFFFF", b.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) { EXPECT_EQ(ifd.rows_per_strip, 9u); }});
  }
  {
    // Old-style JPEG: the strip points at garbage, the interchange offset at a JPEG stream.
    Builder b;
    b.Add(0, 256, SHORT, {8});
    b.Add(0, 257, SHORT, {8});
    b.Add(0, 259, SHORT, {6});
    b.Add(0, 273, LONG, {0});
    b.Add(0, 279, LONG, {10});
    b.tail = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(12, '\0');
    b.Add(0, 513, LONG, {0});
    b.Add(0, 514, LONG, {16});
    b.D(0).entries.back().values[0].v = 16;
    // The interchange offset is the tail's position, known once the layout is.
    b.D(0).entries[5].values[0].v = b.TailOffset();
    // Copied into the lambda by value, because the check runs after this block and its builder are
    // gone.
    u64 tail_at = b.TailOffset();
    cases.push_back({"old-style interchange substitution", b.Build(), true,
                     [tail_at](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       ASSERT_EQ(ifd.chunk_count, 1u);
                       EXPECT_EQ(ifd.chunk_offsets[0], tail_at);
                       EXPECT_EQ(ifd.chunk_byte_counts[0], 16u);
                     }});
  }
  {
    Builder b;
    b.Add(0, 256, SHORT, {8});
    b.Add(0, 257, SHORT, {10});
    b.Add(0, 273, LONG, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    b.Add(0, 279, LONG, {1, 1, 1, 1, 1, 1, 1, 1, 1});
    cases.push_back({"10 offsets, 9 byte counts", b.Build(), false, nullptr});
  }
  {
    // A JPEGTables entry of type LONG and count 3: three bytes, from the values' offset.
    Builder b = Plain();
    // In little-endian order the first LONG is stored as 01 02 03 04, so the three table bytes all
    // come from it. The count is taken as a number of bytes despite the type.
    b.Add(0, 347, LONG, {0x04030201, 0x08070605, 0x0C0B0A09});
    cases.push_back({"JPEGTables LONG count 3", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       ASSERT_EQ(ifd.jpeg_tables_length, 3u);
                       EXPECT_EQ(std::string((const char *)ifd.jpeg_tables, 3), "\x01\x02\x03");
                     }});
    Builder inline_tables = Plain(4, 2, false);
    // Two bytes fit in the field, so the tables have to be read from the entry itself and not
    // through an offset.
    inline_tables.Add(0, 347, BYTE, {0xFF, 0xD8});
    cases.push_back({"JPEGTables inside the field", inline_tables.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       ASSERT_EQ(ifd.jpeg_tables_length, 2u);
                       EXPECT_EQ(std::string((const char *)ifd.jpeg_tables, 2), "\xFF\xD8");
                     }});
  }
  {
    Builder b;
    std::vector<u64> offsets, counts;
    for (u64 i = 0; i < 10000; i++) {
      offsets.push_back(i);
      counts.push_back(1);
    }
    b.Add(0, 256, SHORT, {1});
    b.Add(0, 257, SHORT, {10000});
    b.Add(0, 273, LONG, offsets);
    b.Add(0, 278, SHORT, {1});
    // Byte counts are SHORT while the offsets are LONG, so the two arrays must each be read with
    // their own element size.
    b.Add(0, 279, SHORT, counts);
    cases.push_back({"10,000 one-row strips", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       ASSERT_EQ(ifd.chunk_count, 10000u);
                       EXPECT_EQ(TIFF_StripCount(&ifd), 10000u);
                       EXPECT_EQ(ifd.chunk_offsets[9999], 9999u);
                       EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 9999), 1u);
                     }});
    // Entry 1 is the height. At one row per strip, 9,999 rows need 9,999 strips, one fewer than
    // the 10,000 listed.
    b.D(0).entries[1].values[0].v = 9999;
    cases.push_back({"more strips than rows", b.Build(), false, nullptr});
    Builder tiles;
    tiles.Add(0, 256, SHORT, {40});
    tiles.Add(0, 257, SHORT, {20});
    tiles.Add(0, 322, SHORT, {16});
    tiles.Add(0, 323, SHORT, {16});
    // 40 / 16 rounds up to 3 tiles across and 20 / 16 to 2 down, which makes six.
    tiles.Add(0, 324, LONG, {0, 0, 0, 0, 0, 0});
    tiles.Add(0, 325, LONG, {1, 1, 1, 1, 1, 1});
    cases.push_back({"six tiles of 16 x 16 over 40 x 20", tiles.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) { EXPECT_EQ(ifd.chunk_count, 6u); }});
    // The entries are overwritten in place, because an added second 324 or 325 would be skipped as
    // a repeated tag.
    tiles.D(0).entries[4] = {324, LONG, 7, {{0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}}, false, 0};
    tiles.D(0).entries[5] = {325, LONG, 7, {{1, -1}, {1, -1}, {1, -1}, {1, -1}, {1, -1}, {1, -1}, {1, -1}}, false, 0};
    cases.push_back({"seven tiles where six cover the image", tiles.Build(), false, nullptr});
  }
  {
    Builder b;
    b.Add(0, 256, SHORT, {4});
    b.Add(0, 257, SHORT, {2});
    // Two SHORTs fill the classic 4-byte field exactly, the largest array that is still stored
    // inline.
    b.Add(0, 273, SHORT, {100, 104});
    b.Add(0, 278, SHORT, {1});
    b.Add(0, 279, SHORT, {4, 4});
    cases.push_back({"two inline SHORT offsets", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       ASSERT_EQ(ifd.chunk_count, 2u);
                       EXPECT_EQ(ifd.chunk_offsets[0], 100u);
                       EXPECT_EQ(ifd.chunk_offsets[1], 104u);
                       EXPECT_EQ(ifd.chunk_byte_counts[1], 4u);
                     }});
    b.big = true;
    b.little = false;
    // The same boundary for BigTIFF: two LONGs are exactly 8 bytes, each in big-endian order
    // within the field.
    b.D(0).entries[2] = {273, LONG, 2, {{100, -1}, {104, -1}}, false, 0};
    cases.push_back({"two inline LONG offsets, big-endian BigTIFF", b.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       ASSERT_EQ(ifd.chunk_count, 2u);
                       EXPECT_EQ(ifd.chunk_offsets[1], 104u);
                     }});
  }
  {
    // Five samples: rows are sized with every sample's bits.
    Builder b = Plain(3, 2);
    // 4 x 8 + 16 = 48 bits per pixel, so a row of 3 pixels is 18 bytes and two rows are 36. That
    // size comes from the geometry, not from the byte count of 6 that Plain stored.
    b.Add(0, 258, SHORT, {8, 8, 8, 8, 16});
    b.Add(0, 277, SHORT, {5});
    b.Add(0, 262, SHORT, {2});
    cases.push_back({"five samples", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       EXPECT_EQ(ifd.bits_per_pixel, 48u);
                       EXPECT_EQ(TIFF_RowBytes(&ifd), 18u);
                       EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 0), 36u);
                     }});
  }
  {
    // Entries of a type or count the table does not ask for are skipped.
    Builder b = Plain();
    // Three ways to be skipped: compression as LONG where SHORT is expected, photometric with two
    // values where one is, and a color map of type 11.
    b.Add(0, 259, LONG, {5});
    b.Add(0, 262, SHORT, {1, 2});
    b.AddRaw(0, 320, 11, 3, 0);
    cases.push_back({"mistyped entries skipped", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       // A skipped compression or photometric reads as 0, while predictor, fill
                       // order and samples per pixel are 1 when nothing sets them.
                       EXPECT_EQ(ifd.compression, 0);
                       EXPECT_EQ(ifd.photometric, 0);
                       EXPECT_EQ(ifd.color_map, nullptr);
                       EXPECT_EQ(ifd.predictor, 1);
                       EXPECT_EQ(ifd.fill_order, 1);
                       EXPECT_EQ(ifd.samples_per_pixel, 1);
                     }});
  }
  {
    // Values past the end of the file, and a count whose size overflows (each in place of the
    // plain directory's own entry: a repeated tag would be skipped).
    Builder b = Plain();
    // Without readable strip offsets there is no image data to find, so the whole directory is
    // refused.
    b.dirs[0].entries[2] = Builder::Entry{273, LONG, 2, {}, true, 0xFFFFFFF0};
    cases.push_back({"offsets past the end", b.Build(), false, nullptr});
    Builder huge = Plain(4, 2, true, true);
    // 0x2000000000000001 x 8 bytes is 2^64 + 8, which wraps to 8. A reader that multiplied first
    // would see 8 bytes at offset 16, well inside the file.
    huge.dirs[0].entries[3] = Builder::Entry{279, LONG8, 0x2000000000000001ull, {}, true, 16};
    cases.push_back({"byte-count count overflowing 64 bits", huge.Build(), false, nullptr});
    Builder tables = Plain();
    // Unlike the strip arrays, unreadable tables do not refuse the directory; they are left out
    // and their length is 0. Times 4, this count would wrap to 4 in 32 bits.
    tables.AddRaw(0, 347, LONG, 0x40000001u, 8);
    cases.push_back({"JPEGTables count beyond the file", tables.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) { EXPECT_EQ(ifd.jpeg_tables_length, 0u); }});
  }
  {
    // A repeated tag: the first occurrence wins, so a directory of repeats reads one array.
    Builder b = Plain();
    // Entries are written in the order they are added, so the single offset 0 from Plain stands
    // before all of these.
    for (int i = 0; i < 100; i++) b.Add(0, 273, LONG, {7, 8});
    cases.push_back({"repeated offsets", b.Build(), true, [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       EXPECT_EQ(ifd.chunk_count, 1u);
                       EXPECT_EQ(ifd.chunk_offsets[0], 0u);
                     }});
    // Two arrays each within the file but together beyond it: the later one is skipped.
    Builder arrays = Plain();
    arrays.AddRaw(0, 339, SHORT, 4, 0);
    arrays.AddRaw(0, 320, SHORT, 3, 0);
    // Raw entries add nothing after the directory, so the size stays the same when the counts are
    // patched. It is 86 bytes, giving counts of 33: each array is 66 bytes and fits alone, but
    // together they take 132.
    u64 size = arrays.Build().size();
    arrays.dirs[0].entries[4].count = size / 2 - 10;
    arrays.dirs[0].entries[5].count = size / 2 - 10;
    cases.push_back({"arrays together beyond the file", arrays.Build(), true,
                     [](const TiffHeaderInfo &, const TiffIfd &ifd) {
                       EXPECT_EQ(ifd.sample_format[0], 0x4949);  // "II", the file's first two bytes
                       EXPECT_EQ(ifd.color_map, nullptr);
                     }});
  }
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena test;
    TiffHeaderInfo h;
    TiffIfd ifd;
    // The header must be good even for the refused cases, so that a refusal can only come from the
    // directory.
    ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(c.bytes), 0, &h));
    EXPECT_EQ(TIFF_ParseIFD(test.arena, AsStr8(c.bytes), &h, h.first_ifd, &ifd), c.parses);
    if (c.check) c.check(h, ifd);
  }
}

TEST(TiffStructure, EntryCountLimits) {
  TiffHeaderInfo h = {1, 1, 1, 0, 16};
  // A BigTIFF directory of 65536 entries is refused even when they all lie in the buffer.
  std::string big = std::string("II+\0\x08\0\0\0", 8) + raster_test::U32LE(16) + raster_test::U32LE(0);
  std::string count = std::string("\0\0\x01\0\0\0\0\0", 8);
  // A BigTIFF entry is 20 bytes and the next-directory offset 8, so the buffer really holds all
  // 65,536 entries and only the limit can refuse them.
  std::string bytes = big + count + std::string(65536 * 20 + 8, '\0');
  EXPECT_EQ(TIFF_EntryCount(AsStr8(bytes), &h, 16), -1);
  // Rewrites the little-endian count at offset 16 from 00 00 01 to FF FF 00, that is from 65,536
  // to 65,535, the highest accepted count.
  bytes[16 + 2] = 0;
  bytes[16 + 1] = (char)0xFF;
  bytes[16] = (char)0xFF;
  EXPECT_EQ(TIFF_EntryCount(AsStr8(bytes), &h, 16), 65535);
  // Entries that run past the end.
  EXPECT_EQ(TIFF_EntryCount(AsStr8(bytes.substr(0, 16 + 8 + 65535 * 20 - 1)), &h, 16), -1);
  // Adding the 8 bytes of the count to this offset wraps round to 3, so a bounds check on the
  // plain sum would let it through.
  EXPECT_EQ(TIFF_EntryCount(AsStr8(bytes), &h, U64Max - 4), -1);
}

TEST(TiffStructure, WalksChainsAndTrees) {
  // 0 -> 1 -> 0: the chain reports the cycle, the tree walk lists each directory once.
  Builder loop = Plain();
  loop.D(0).next = 1;
  loop.Add(1, 256, SHORT, {2});
  loop.D(1).next = 0;
  std::string bytes = loop.Build();
  TiffHeaderInfo h;
  ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h));
  u64 offsets[64], visited[64];
  b32 cycle = 0;
  EXPECT_EQ(TIFF_WalkChain(AsStr8(bytes), &h, offsets, 64, &cycle), 2u);
  EXPECT_TRUE(cycle);
  // The walk reports through these two counts, and the same arrays serve several walks, so both
  // are set back to 0 before each one. Stale visited offsets could make a directory look already
  // seen.
  u32 count = 0, visited_count = 0;
  TIFF_WalkIFDs(AsStr8(bytes), &h, h.first_ifd, offsets, &count, 64, visited, &visited_count);
  EXPECT_EQ(count, 2u);

  // SubIFDs (and their own children) come before the next directory of the chain.
  Builder tree = Plain();
  tree.AddRefs(0, 330, 13, {2, 3});  // typed IFD, as libtiff and tifffile write them
  tree.D(0).next = 1;
  tree.Add(1, 256, SHORT, {5});
  tree.Add(2, 256, SHORT, {6});
  // Tag 34665, the Exif directory pointer, is followed just like the SubIFDs tag 330.
  tree.AddRefs(2, 34665, LONG, {4});
  tree.Add(3, 256, SHORT, {7});
  tree.Add(4, 256, SHORT, {8});
  bytes = tree.Build();
  std::vector<u64> at = tree.DirOffsets();
  ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h));
  count = visited_count = 0;
  TIFF_WalkIFDs(AsStr8(bytes), &h, h.first_ifd, offsets, &count, 64, visited, &visited_count);
  ASSERT_EQ(count, 5u);
  std::vector<u64> order(offsets, offsets + count);
  // Depth first, parent before children: 0, its child 2, then 4 under 2, its other child 3, and
  // last 1, the next in the chain.
  EXPECT_EQ(order, (std::vector<u64>{at[0], at[2], at[4], at[3], at[1]}));
  // The chain follows next links alone, so it sees directories 0 and 1 and none of the children.
  EXPECT_EQ(TIFF_WalkChain(AsStr8(bytes), &h, offsets, 64, &cycle), 2u);
  EXPECT_FALSE(cycle);
  // The output limit stops the walk.
  count = visited_count = 0;
  TIFF_WalkIFDs(AsStr8(bytes), &h, h.first_ifd, offsets, &count, 3, visited, &visited_count);
  EXPECT_EQ(count, 3u);

  // A self-referencing SubIFD and a chain of 100 directories stop at 64.
  Builder self = Plain();
  // The child offset is the directory's own, already visited, so the walk ends with one entry and
  // does not recurse.
  self.AddRefs(0, 330, LONG, {0});
  bytes = self.Build();
  ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h));
  count = visited_count = 0;
  TIFF_WalkIFDs(AsStr8(bytes), &h, h.first_ifd, offsets, &count, 64, visited, &visited_count);
  EXPECT_EQ(count, 1u);
  Builder long_chain;
  for (int i = 0; i < 100; i++) {
    long_chain.Add(i, 256, SHORT, {1});
    long_chain.D(i).next = i + 1 < 100 ? i + 1 : -1;
  }
  bytes = long_chain.Build();
  ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h));
  // The limit passed in is 1000, but the arrays hold 64. The walkers' own cap of 64 keeps the
  // writes in bounds, so raising that cap means enlarging these arrays too.
  EXPECT_EQ(TIFF_WalkChain(AsStr8(bytes), &h, offsets, 1000, &cycle), 64u);
  count = visited_count = 0;
  TIFF_WalkIFDs(AsStr8(bytes), &h, h.first_ifd, offsets, &count, 1000, visited, &visited_count);
  EXPECT_EQ(count, 64u);
}

TEST(TiffStructure, PagesKeepDirectoriesWithStrips) {
  Builder b = Plain(16, 8);
  b.Add(0, 259, SHORT, {7});
  b.Add(0, 262, SHORT, {32803});
  b.Add(0, 258, SHORT, {12, 12, 12});
  b.AddRefs(0, 330, LONG, {1});
  b.Add(1, 256, SHORT, {2});  // no strips: not a page
  b.D(0).next = 2;
  b.Add(2, 256, LONG, {160});
  b.Add(2, 257, LONG, {120});
  // With no strip tags, the JPEG interchange offset and length stand in as the page's single
  // strip. The offset 1234 lies past the end of this 188-byte file and is still reported as
  // stored.
  b.Add(2, 513, LONG, {1234});
  b.Add(2, 514, LONG, {99});
  std::string bytes = b.Build();
  TiffHeaderInfo h;
  ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h));
  TiffPageInfo pages[8];
  u64 visited[64];
  u32 count = 0, visited_count = 0;
  TIFF_WalkPages(AsStr8(bytes), &h, h.first_ifd, pages, &count, 8, visited, &visited_count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(pages[0].compression, 7);
  EXPECT_EQ(pages[0].photometric, 32803);
  EXPECT_EQ(pages[0].bits_per_sample, 12);
  // No rows-per-strip entry was written, so the page takes its full height of 8.
  EXPECT_EQ(pages[0].rows_per_strip, 8u);
  EXPECT_EQ(pages[0].strip_count, 1u);
  EXPECT_EQ(pages[0].strip_byte_counts[0], 128u);
  EXPECT_EQ(pages[1].width, 160u);
  EXPECT_EQ(pages[1].strip_count, 1u);
  EXPECT_EQ(pages[1].strip_offsets[0], 1234u);
  EXPECT_EQ(pages[1].strip_byte_counts[0], 99u);
  EXPECT_EQ(pages[1].bits_per_sample, 8);
  // Directory 1 gives no page but still counts as visited.
  EXPECT_EQ(visited_count, 3u);
}

TEST(TiffStructure, Decodability) {
  TiffIfd ifd = {};
  u64 offset = 0, byte_count = 4;
  std::string bytes = "\xFF\xD8\xFF\xE0 more";
  ifd.chunk_count = 1;
  // The struct points at these locals, so changing offset or byte_count would change what every
  // later check reads.
  ifd.chunk_offsets = &offset;
  ifd.chunk_byte_counts = &byte_count;
  ifd.compression = 1;
  ifd.photometric = 1;
  ifd.bits_per_sample[0] = 8;
  struct Case {
    u32 width, height;
    bool decodable;
  } sizes[] = {{131072, 512, true}, {131072, 513, false}, {131073, 1, false}, {1, 131073, false}, {0, 5, false}};
  // Zero bytes carry no JPEG signature, so with this buffer the answer depends on the directory
  // fields alone.
  std::string plain(16, '\0');
  for (const Case &c : sizes) {
    ifd.width = c.width;
    ifd.height = c.height;
    EXPECT_EQ(TIFF_IsDecodable(AsStr8(plain), &ifd), c.decodable) << c.width << " x " << c.height;
  }
  ifd.width = ifd.height = 8;
  // JPEG data in the first chunk is decodable whatever the photometric; plain data is not.
  ifd.compression = 7;
  ifd.photometric = 8;
  EXPECT_TRUE(TIFF_IsDecodable(AsStr8(plain), &ifd));
  ifd.compression = 1;
  EXPECT_FALSE(TIFF_IsDecodable(AsStr8(plain), &ifd));
  // The same fields as the refusal above; only the FF D8 at the start of the chunk makes the
  // difference.
  EXPECT_TRUE(TIFF_IsDecodable(AsStr8(bytes), &ifd));
  ifd.photometric = 32844;
  ifd.compression = 34676;
  EXPECT_TRUE(TIFF_IsDecodable(AsStr8(plain), &ifd));
  ifd.photometric = 2;
  ifd.compression = 32946;
  EXPECT_TRUE(TIFF_IsDecodable(AsStr8(plain), &ifd));
  ifd.bits_per_sample[0] = 65;
  EXPECT_FALSE(TIFF_IsDecodable(AsStr8(plain), &ifd));
  ifd.bits_per_sample[0] = 8;
  ifd.compression = 9;
  EXPECT_FALSE(TIFF_IsDecodable(AsStr8(plain), &ifd));
  ifd.compression = 1;
  // Without chunks there is no first chunk to inspect, so the answer has to be no before any
  // offset is read.
  ifd.chunk_count = 0;
  EXPECT_FALSE(TIFF_IsDecodable(AsStr8(plain), &ifd));
}

TEST(TiffStructure, ChunkSizes) {
  TiffIfd ifd = {};
  ifd.width = 37;
  ifd.height = 23;
  ifd.samples_per_pixel = 3;
  for (u16 &b : ifd.bits_per_sample) b = 8;
  ifd.bits_per_pixel = 24;
  ifd.planar_configuration = 1;
  ifd.rows_per_strip = 5;
  // 23 rows at 5 per strip make 5 strips, the last with 3 rows. A row is 37 x 3 = 111 bytes, so a
  // full strip is 555 and the last one 333.
  EXPECT_EQ(TIFF_StripCount(&ifd), 5u);
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 0), 555u);
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 4), 333u);
  // With separate planes each sample has its own 5 strips. Index 9 is the short last strip of the
  // second plane, and index 10 the full first strip of the third.
  ifd.planar_configuration = 2;
  EXPECT_EQ(TIFF_RowBytes(&ifd), 37u);
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 9), 37u * 3);
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 10), 37u * 5);
  ifd.tiled = 1;
  ifd.tile_width = ifd.tile_length = 16;
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 0), 256u);
  // Edge tiles are stored at the full tile size.
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 6 + 5), 256u);
  ifd.planar_configuration = 1;
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 5), 256u * 3);
  // Samples of 8, 16 and 8 bits make 4 bytes per pixel, so the size cannot be the first sample's
  // width times three.
  ifd.bits_per_sample[1] = 16;
  ifd.bits_per_pixel = 32;
  EXPECT_EQ(TIFF_ChunkByteSize(&ifd, 5), 256u * 4);
  // 1-bit rows round up to whole bytes.
  TiffIfd bilevel = {};
  bilevel.width = 10;
  bilevel.height = 3;
  bilevel.samples_per_pixel = 1;
  bilevel.bits_per_sample[0] = 1;
  bilevel.planar_configuration = 1;
  // Ten bits take 2 bytes per row, and three rows make 6. rows_per_strip is still 0 here and is
  // treated as one strip over the whole image.
  EXPECT_EQ(TIFF_ChunkByteSize(&bilevel, 0), 6u);
  // YCbCr 4:2:0 in data units of 2 x 2 luma, Cb and Cr; edges padded to whole units.
  TiffIfd ycbcr = ifd;
  // The copy brings along the tiling and the 16-bit sample set above, so both are put back first.
  ycbcr.tiled = 0;
  ycbcr.bits_per_sample[1] = 8;
  ycbcr.bits_per_pixel = 24;
  ycbcr.photometric = 6;
  ycbcr.ycbcr_subsampling_h = 2;
  ycbcr.ycbcr_subsampling_v = 2;
  ycbcr.width = 5;
  ycbcr.height = 3;
  ycbcr.rows_per_strip = 3;
  // 5 x 3 pixels need 3 units across and 2 down, each of 4 luma bytes plus Cb and Cr: 6 units x 6
  // bytes = 36.
  EXPECT_EQ(TIFF_ChunkByteSize(&ycbcr, 0), 3u * 2 * 6);
  // A row here is 5 luma bytes plus 3 each for Cb and Cr, the half width rounded up: 11 bytes.
  EXPECT_EQ(TIFF_YCbCrRowBytes(&ycbcr), 5u + 2 * 3);
}

TEST(TiffStructure, CorpusMatchesTifffile) {
  auto lines = tiff_test::Manifest("structure.txt");
  // Stops an empty or cut-down manifest from passing with nothing compared.
  ASSERT_GE(lines.size(), 10u);
  std::string current;
  std::vector<u64> walk;
  size_t index = 0;
  for (const auto &f : lines) {
    SCOPED_TRACE(f[0] + " directory at " + f[1]);
    std::string bytes = tiff_test::Fixture(f[0]);
    TiffHeaderInfo h;
    ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h));
    // The directory walk is done once per file and then matched line by line, so a file's manifest
    // lines must stand together and in walk order.
    if (f[0] != current) {
      current = f[0];
      u64 offsets[64], visited[64];
      u32 count = 0, visited_count = 0;
      TIFF_WalkIFDs(AsStr8(bytes), &h, h.first_ifd, offsets, &count, 64, visited, &visited_count);
      walk.assign(offsets, offsets + count);
      index = 0;
    }
    ASSERT_LT(index, walk.size());
    EXPECT_EQ(walk[index++], std::stoull(f[1]));
    TestArena test;
    TiffIfd ifd;
    ASSERT_TRUE(TIFF_ParseIFD(test.arena, AsStr8(bytes), &h, std::stoull(f[1]), &ifd));
    // The order must match the manifest columns from the third field on; a new value here needs a
    // new column in the same place.
    u64 got[] = {ifd.width, ifd.height, ifd.compression, ifd.photometric, ifd.samples_per_pixel,
                 ifd.bits_per_sample[0], ifd.bits_per_sample[1], ifd.bits_per_sample[2], ifd.bits_per_sample[3],
                 ifd.sample_format[0], ifd.sample_format[1], ifd.sample_format[2], ifd.sample_format[3],
                 ifd.predictor, ifd.planar_configuration, ifd.rows_per_strip, ifd.tiled, ifd.tile_width,
                 ifd.tile_length, ifd.chunk_count};
    for (size_t k = 0; k < ArrayCount(got); k++) EXPECT_EQ(got[k], std::stoull(f[2 + k])) << "field " << k;
    // 20 values after name and offset put the bar at field 22. With two chunks, the offsets are
    // fields 23 and 24, a separator is 25, and the byte counts are 26 and 27.
    size_t bar = 2 + ArrayCount(got);
    ASSERT_EQ(f[bar], "|");
    for (u32 i = 0; i < ifd.chunk_count; i++) {
      EXPECT_EQ(ifd.chunk_offsets[i], std::stoull(f[bar + 1 + i]));
      EXPECT_EQ(ifd.chunk_byte_counts[i], std::stoull(f[bar + 2 + ifd.chunk_count + i]));
      // The size worked out from the geometry must equal the stored count, which holds for chunks
      // stored without compression.
      EXPECT_EQ(TIFF_ChunkByteSize(&ifd, i), ifd.chunk_byte_counts[i]) << "chunk " << i;
    }
    EXPECT_TRUE(TIFF_IsDecodable(AsStr8(bytes), &ifd));
  }
}
