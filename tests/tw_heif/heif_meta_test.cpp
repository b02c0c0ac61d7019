// The HEIF container over files from heif-enc and avifenc, checked against the facts an
// independent Python reader of meta/ipma/iloc wrote (tests/fixtures/heif/make_fixtures.sh), and
// over files and boxes made by the box writer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tw_heif/heif_test_boxes.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_raster/raster_fixtures.h"

using namespace heif_boxes;
using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

// Runs container files through the parser in three groups: real files against recorded facts,
// written files that vary one table or property at a time, and damaged or hostile bytes.
// HEIF_ParseMeta fills an item list, HEIF_FindItem and HEIF_ItemData read from it, and
// HEIF_PrimaryItem goes from the file to the coded bytes in one call. Results can point into the
// file's string or the arena, so both must outlive them. Facts reads "name=value" lines into a map
// of strings, so numbers are compared as text, and a name that is absent reads as an empty string.
std::map<std::string, std::string> Facts(const std::string &name) {
  std::map<std::string, std::string> facts;
  std::string text = Fixture("heif", name + ".facts");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return facts;
}

// Lower-case digits, high half of the byte first, as the facts hold them: bytes 42 01 give "4201".
std::string Hex(Str8 s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (u64 i = 0; i < s.size; i++) out += std::string(1, digits[s.str[i] >> 4]) + digits[s.str[i] & 15];
  return out;
}

// Writes "offset:length" pairs joined by commas, the form of the facts: extents of 40 bytes at 100
// and 30 at 200 give "100:40,200:30".
std::string ExtentsText(const HeifItem *item) {
  std::string out;
  for (u32 e = 0; e < item->extent_count; e++) {
    if (e) out += ",";
    out += std::to_string(item->extents[e].offset) + ":" + std::to_string(item->extents[e].length);
  }
  return out;
}

// The four type bytes have no terminating zero, so the length is given.
std::string Type(const u8 *t) { return std::string((const char *)t, 4); }

// The primary item named by pitm, as the item list gives it.
void ExpectItemListFacts(const std::string &name) {
  SCOPED_TRACE(name);
  std::string file = Fixture("heif", name);
  auto facts = Facts(name);
  TestArena t;
  Str8 data = AsStr8(file);
  HeifMeta meta;
  ASSERT_TRUE(HEIF_ParseMeta(&data, t.arena, &meta));
  EXPECT_EQ(std::to_string(meta.primary_item_id), facts["id"]);
  HeifItem *item = HEIF_FindItem(&meta, meta.primary_item_id);
  if (facts["type"] == "grid") {
    // heif-enc keeps the grid description in idat (construction_method 1), which is no file range.
    EXPECT_FALSE(item) << "an idat item is left out of the list";
    // With no item in the list there is no type, size or extent left to compare.
    return;
  }
  ASSERT_TRUE(item);
  EXPECT_EQ(Type(item->item_type), facts["type"]);
  EXPECT_EQ(std::to_string(item->width) + "x" + std::to_string(item->height), facts["ispe"]);
  EXPECT_EQ(ExtentsText(item), facts["extents"]);
}

TEST(HeifFixtures, ItemListMatchesIndependentReader) {
  for (const char *name : {"plain.heic", "rgba.heic", "thumb.heic", "plain.avif", "plain_heifenc.avif", "grid.heic"}) {
    ExpectItemListFacts(name);
  }
}

TEST(HeifFixtures, HeicPrimaryIsTheImageNotAlphaOrThumbnail) {
  for (const char *name : {"plain.heic", "rgba.heic", "thumb.heic"}) {
    SCOPED_TRACE(name);
    std::string file = Fixture("heif", name);
    auto facts = Facts(name);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem primary;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &primary));
    EXPECT_TRUE(primary.valid);
    EXPECT_EQ(std::to_string(primary.item_id), facts["id"]);
    EXPECT_EQ(std::to_string(primary.coded_width) + "x" + std::to_string(primary.coded_height), facts["ispe"]);
    // These files are expected to have no crop: the display size is the coded size and the origin
    // is 0.
    EXPECT_EQ(primary.display_width, primary.coded_width);
    EXPECT_EQ(primary.crop_x, 0u);
    EXPECT_EQ(std::to_string(primary.config.nal_length_size), facts["nal_length_size"]);
    EXPECT_EQ(Hex(primary.config.vps), facts["vps"]);
    EXPECT_EQ(Hex(primary.config.sps), facts["sps"]);
    EXPECT_EQ(Hex(primary.config.pps), facts["pps"]);
    // Reads the facts as a single extent, "offset:length". The size check below holds just when
    // the item's data is that one range.
    size_t colon = facts["extents"].find(':');
    u64 offset = std::stoull(facts["extents"].substr(0, colon));
    u64 length = std::stoull(facts["extents"].substr(colon + 1));
    ASSERT_EQ(primary.data.size, length);
    // The item's data still has its NAL length prefixes: it is the file's range byte for byte.
    EXPECT_EQ(0, memcmp(primary.data.str, file.data() + offset, length));
  }
}

// The primary item's parameter sets and NAL units as Annex B decode with libde265 to the same
// picture as the Python reader's Annex B.
TEST(HeifFixtures, HeicAnnexBDecodesLikeIndependentReader) {
  // The shell looks for both tools first, so a machine without them skips the test instead of
  // failing it.
  if (system("command -v libde265-dec265 >/dev/null 2>&1 && command -v md5sum >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "libde265-dec265 not installed";
  }
  for (const char *name : {"plain.heic", "rgba.heic", "thumb.heic"}) {
    SCOPED_TRACE(name);
    std::string file = Fixture("heif", name);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem primary;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &primary));
    std::string annexb;
    // The length is explicit because the start code begins with zero bytes, at which a C string
    // would end.
    const std::string start("\0\0\0\1", 4);
    for (Str8 s : {primary.config.vps, primary.config.sps, primary.config.pps}) {
      // A parameter set that is absent adds nothing, not even a start code, which would make an
      // empty NAL unit.
      if (s.size) annexb += start + std::string((const char *)s.str, s.size);
    }
    // A length size of 0 would never advance past a prefix, so it is read as 4.
    u32 n = primary.config.nal_length_size ? primary.config.nal_length_size : 4;
    for (u64 q = 0; q + n <= primary.data.size;) {
      u64 len = 0;
      // Prefixes are big-endian: 00 00 01 2C is a NAL unit of 300 bytes.
      for (u32 i = 0; i < n; i++) len = (len << 8) | primary.data.str[q + i];
      // The loop condition gives q + n <= size, so this subtraction cannot wrap. Checking before
      // the copy keeps a bad length from reading past the item.
      ASSERT_LE(len, primary.data.size - q - n);
      annexb += start + std::string((const char *)primary.data.str + q + n, len);
      q += n + len;
    }
    // mkdtemp writes the real name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/heif_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string hevc = std::string(dir) + "/x.hevc", yuv = std::string(dir) + "/x.yuv", md5 = std::string(dir) + "/md5";
    FILE *f = fopen(hevc.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(annexb.data(), 1, annexb.size(), f);
    // Closing flushes the stream; the decoder opens the file by name in another process.
    fclose(f);
    // The decoder writes raw planes, so equal sums mean equal samples. cut keeps the 32 digits and
    // drops md5sum's file name; the line feed after them is part of the comparison.
    std::string cmd = "libde265-dec265 -q -o " + yuv + " " + hevc + " >/dev/null 2>&1 && md5sum < " + yuv + " | cut -c1-32 > " + md5;
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(raster_fixtures::ReadWholeFile(md5), Fixture("heif", std::string(name) + ".yuv.md5"));
    system(("rm -rf " + std::string(dir)).c_str());
  }
}

TEST(HeifFixtures, AvifPayloadIsThePrimaryItemsBytes) {
  for (const char *name : {"plain.avif", "plain_heifenc.avif"}) {
    SCOPED_TRACE(name);
    std::string file = Fixture("heif", name);
    auto facts = Facts(name);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifMeta meta;
    ASSERT_TRUE(HEIF_ParseMeta(&data, t.arena, &meta));
    HeifItem *item = HEIF_FindItem(&meta, meta.primary_item_id);
    ASSERT_TRUE(item);
    const u8 *bytes;
    u64 size;
    ASSERT_TRUE(HEIF_ItemData(&data, item, t.arena, &bytes, &size));
    // Compares the pointer, not the bytes, so an equal copy in the arena would fail here.
    EXPECT_EQ(bytes, (const u8 *)file.data() + item->extents[0].offset) << "one extent is returned in place";
    EXPECT_EQ(ExtentsText(item), facts["extents"]);
    EXPECT_TRUE(item->nclx.present);
    // An AVIF is no HEVC picture.
    HeifPrimaryItem primary;
    EXPECT_FALSE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &primary));
  }
}

TEST(HeifFixtures, GridPrimaryIsRefused) {
  std::string file = Fixture("heif", "grid.heic");
  TestArena t;
  Str8 data = AsStr8(file);
  HeifPrimaryItem primary;
  EXPECT_FALSE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &primary));
  // The result is read after a failed call, so a refusal has to leave it filled in as invalid and
  // empty.
  EXPECT_FALSE(primary.valid);
  EXPECT_EQ(primary.data.size, 0u) << "refused before reading any coded bytes";
}

// Every truncation and header bit flip of every fixture runs clean (ASan/UBSan catch the rest).
TEST(HeifFixtures, DamagedFilesFailCleanly) {
  for (const char *name : {"plain.heic", "rgba.heic", "thumb.heic", "plain.avif", "plain_heifenc.avif", "grid.heic"}) {
    std::string file = Fixture("heif", name);
    TestArena t;
    // Runs one damaged file through the three ways in: the item list with each item's data, the
    // primary item, and the search by type. Return values are ignored because damage to a payload
    // byte may leave the container readable; what is checked is that the calls return and how much
    // arena they use.
    auto run = [&](const std::string &bytes) {
      u64 pos = ArenaPos(t.arena);
      Str8 data = AsStr8(bytes);
      HeifMeta meta;
      if (HEIF_ParseMeta(&data, t.arena, &meta)) {
        for (u32 i = 0; i < meta.item_count; i++) {
          const u8 *out;
          u64 size;
          HEIF_ItemData(&data, &meta.items[i], t.arena, &out, &size);
        }
      }
      HeifPrimaryItem primary;
      HEIF_PrimaryItem(t.arena, &data, "hvc1", &primary);
      Str8 exif;
      HEIF_ItemDataByType(t.arena, &data, "Exif", &exif);
      // Memory is bounded by the file's size, not by counts or lengths it states: a 300-byte piece
      // may take at most 4 * 300 + 4096 = 5296 bytes.
      EXPECT_LE(ArenaPos(t.arena) - pos, 4 * bytes.size() + 4096) << name;
      // Each run starts from the same arena position, so thousands of runs do not add up.
      ArenaPopTo(t.arena, pos);
    };
    // Starts with the empty file and ends one byte short of the whole one.
    for (size_t n = 0; n < file.size(); n++) run(file.substr(0, n));
    // The first 600 bytes, with bits 0, 3 and 6 of each flipped one at a time: up to 1800 runs a
    // file.
    for (size_t i = 0; i < file.size() && i < 600; i++) {
      for (int bit = 0; bit < 8; bit += 3) {
        std::string damaged = file;
        damaged[i] ^= (char)(1 << bit);
        run(damaged);
      }
    }
  }
}

// --- Files from the box writer ---

const std::string kVps = "\x40\x01\x0c\x01", kSps = "\x42\x01\x01\x01", kPps = "\x44\x01\xc1";

// Property numbers count from 1, so item 1 has the first hvcC and 100 x 80, and item 2 the second
// hvcC and 20 x 16. The items differ in size, SPS, PPS and payload, so a mix-up between them shows
// in whichever is checked.
File TwoItemFile() {
  File f;
  f.properties = {HvcC(kVps, kSps, kPps), Ispe(100, 80), HvcC(kVps, "\x42\x01\x09", "\x44\x09"), Ispe(20, 16)};
  f.items = {{1, "hvc1", std::string(40, 'A'), {1, 2}}, {2, "hvc1", std::string(30, 'B'), {3, 4}}};
  return f;
}

TEST(HeifWriter, PrimaryTakesItsOwnPropertiesWhateverTheOrder) {
  struct Case {
    const char *what;
    uint32_t primary;
    bool props_before_iloc;
    uint32_t want_width;
    char want_byte;
  } cases[] = {
      {"first item primary", 1, true, 100, 'A'},
      {"second item primary", 2, true, 20, 'B'},
      {"properties after iloc", 2, false, 20, 'B'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    File f = TwoItemFile();
    f.primary = c.primary;
    // Writes the property box before or after the item locations; neither order may decide which
    // item a property lands on.
    f.props_before_iloc = c.props_before_iloc;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    EXPECT_EQ(p.item_id, c.primary);
    EXPECT_EQ(p.coded_width, c.want_width);
    EXPECT_EQ(p.data.str[0], (u8)c.want_byte);
    // 420109 is the SPS in item 2's own hvcC. Taking the first hvcC in the file would give
    // 42010101.
    EXPECT_EQ(Hex(p.config.sps), c.primary == 1 ? Hex(Str8Make(kSps.data(), kSps.size())) : "420109");
  }
}

TEST(HeifWriter, PrimaryCarriesItsOwnNclx) {
  for (uint32_t primary : {1u, 2u}) {
    File f = TwoItemFile();
    // Three 16-bit codes in the order primaries, transfer, matrix, then a byte whose top bit is
    // the full-range flag: 0x80 must be read as 1, not 128.
    f.properties.push_back(Box("colr", std::string("nclx") + U16(9) + U16(16) + U16(1) + U8(0x80)));
    // The box becomes property 5 and is tied to item 2 alone.
    f.items[1].props.push_back(5);
    f.primary = primary;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    // With item 1 as the primary the box is still in the file, but must not be reported for it.
    EXPECT_EQ(p.nclx.present, primary == 2 ? 1u : 0u);
    if (primary == 2) {
      EXPECT_EQ(p.nclx.colour_primaries, 9);
      EXPECT_EQ(p.nclx.transfer_characteristics, 16);
      EXPECT_EQ(p.nclx.matrix_coefficients, 1);
      EXPECT_EQ(p.nclx.full_range, 1);
    }
  }
}

TEST(HeifWriter, ItemTablesInEveryVersion) {
  // The versions change field widths: iinf 1 has a 32-bit count, infe 3 and iloc 2 have 32-bit
  // ids, and iloc 1 and 2 add a construction method and, if index_size is not 0, an index in front
  // of each extent.
  struct Case {
    const char *what;
    uint32_t iinf_version, infe_version, iloc_version, index_size;
  } cases[] = {
      {"iinf 0, infe 2, iloc 0", 0, 2, 0, 0}, {"iinf 1, infe 3, iloc 1", 1, 3, 1, 0},
      {"iloc 1 with index_size 4", 0, 2, 1, 4}, {"iloc 2 with 32-bit ids", 1, 2, 2, 0},
      {"iloc 2 with index_size 8", 0, 2, 2, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    File f = TwoItemFile();
    // Item 2 is the one read: its entries follow item 1's, so a field read at the wrong width in
    // the first entry would shift them.
    f.primary = 2;
    f.iinf_version = c.iinf_version;
    f.infe_version = c.infe_version;
    f.iloc_version = c.iloc_version;
    f.index_size = c.index_size;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifMeta meta;
    ASSERT_TRUE(HEIF_ParseMeta(&data, t.arena, &meta));
    ASSERT_EQ(meta.item_count, 2u);
    EXPECT_EQ(meta.primary_item_id, 2);
    EXPECT_EQ(Type(meta.items[1].item_type), "hvc1");
    const u8 *bytes;
    u64 size;
    ASSERT_TRUE(HEIF_ItemData(&data, &meta.items[1], t.arena, &bytes, &size));
    // The B's show that the location is item 2's own, and their count that its length was read
    // right.
    EXPECT_EQ(std::string((const char *)bytes, size), std::string(30, 'B'));
    EXPECT_EQ(meta.items[1].width, 20u);
  }
}

TEST(HeifWriter, PrimaryRefusals) {
  // A primary of 0 makes the writer leave pitm out.
  struct Case {
    const char *what;
    uint32_t primary;
    const char *type;
    uint32_t construction_method;
  } cases[] = {
      {"pitm names a missing id", 9, "hvc1", 0},
      {"no pitm", 0, "hvc1", 0},
      {"grid primary", 1, "grid", 0},
      {"primary stored in idat", 1, "hvc1", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    File f = TwoItemFile();
    f.primary = c.primary;
    f.items[0].type = c.type;
    f.items[0].construction_method = c.construction_method;
    // iloc version 0 has no construction method field, so storing the item in idat needs version
    // 1.
    if (c.construction_method) f.iloc_version = 1;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    EXPECT_FALSE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    EXPECT_FALSE(p.valid);
  }
  // hev1 passes for hvc1.
  File f = TwoItemFile();
  // hev1 is the other HEVC type code; asking for "hvc1" accepts it too.
  f.items[0].type = "hev1";
  std::string file = Build(f);
  TestArena t;
  Str8 data = AsStr8(file);
  HeifPrimaryItem p;
  EXPECT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
}

// The crop origin is half of what the aperture leaves over, plus the offset: vertically (80 - 70)
// / 2 + 0 = 5. An origin that would push the aperture out of the picture is pulled back: 5 + 20 =
// 25 becomes 100 - 90 = 10. An unusable clap is ignored, so the whole picture shows. One such case
// is -2^31 / -1, whose quotient 2^31 does not fit a signed 32-bit number.
TEST(HeifWriter, CleanApertureOfThePrimary) {
  struct Case {
    const char *what;
    std::string clap;
    bool clap_first;
    uint32_t want_w, want_h, want_x, want_y;
  } cases[] = {
      // 100x80 picture, 90x70 aperture offset -2/1 horizontally: crop_x = -2 + 5 = 3.
      {"offset -2/1 after ispe", Clap(90, 1, 70, 1, (uint32_t)-2, 1, 0, 1), false, 90, 70, 3, 5},
      {"offset -2/1 before ispe", Clap(90, 1, 70, 1, (uint32_t)-2, 1, 0, 1), true, 90, 70, 3, 5},
      {"centred", Clap(50, 1, 40, 1, 0, 1, 0, 1), false, 50, 40, 25, 20},
      {"past the right edge", Clap(90, 1, 70, 1, 20, 1, 0, 1), false, 90, 70, 10, 5},
      {"-2^31/-1 offset is unusable", Clap(90, 1, 70, 1, 0x80000000u, 0xFFFFFFFFu, 0, 1), false, 100, 80, 0, 0},
      {"zero denominator is unusable", Clap(90, 0, 70, 1, 0, 1, 0, 1), false, 100, 80, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    File f = TwoItemFile();
    f.properties.push_back(c.clap);
    // Property 5 is the clap. Listed first, it comes before the picture size its centring depends
    // on, and must give the same crop.
    f.items[0].props = c.clap_first ? std::vector<uint32_t>{5, 1, 2} : std::vector<uint32_t>{1, 2, 5};
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    EXPECT_EQ(p.display_width, c.want_w);
    EXPECT_EQ(p.display_height, c.want_h);
    EXPECT_EQ(p.crop_x, c.want_x);
    EXPECT_EQ(p.crop_y, c.want_y);
    // The crop leaves the coded size alone: it describes the picture in the stream, which is
    // decoded whole.
    EXPECT_EQ(p.coded_width, 100u);
    EXPECT_EQ(p.coded_height, 80u);
  }
}

TEST(HeifWriter, ExtentsAndTableLimits) {
  std::string bytes;
  // Ninety different byte values, so pieces joined in the wrong order cannot compare equal.
  for (int i = 0; i < 90; i++) bytes += (char)i;
  {
    SCOPED_TRACE("two extents come back as one copy, in order");
    File f = TwoItemFile();
    f.items[0].bytes = bytes;
    // The writer splits the item's bytes over this many extents.
    f.items[0].pieces = 2;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifMeta meta;
    ASSERT_TRUE(HEIF_ParseMeta(&data, t.arena, &meta));
    const u8 *out;
    u64 size;
    ASSERT_TRUE(HEIF_ItemData(&data, &meta.items[0], t.arena, &out, &size));
    EXPECT_EQ(std::string((const char *)out, size), bytes);
    // Split data cannot be returned in place, so the result must lie outside the file's bytes.
    EXPECT_FALSE(out >= (const u8 *)file.data() && out < (const u8 *)file.data() + file.size());
    HeifPrimaryItem p;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    EXPECT_EQ(std::string((const char *)p.data.str, p.data.size), bytes);
  }
  {
    SCOPED_TRACE("nine extents: refused for HEIC");
    File f = TwoItemFile();
    f.items[0].bytes = bytes;
    f.items[0].pieces = 9;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    EXPECT_FALSE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
  }
  {
    SCOPED_TRACE("two mdat headers at the start of the extents are stripped");
    File f = TwoItemFile();
    // Each header is an empty mdat box of 8 bytes, so 16 bytes go and the 90 after them stay.
    f.items[0].bytes = U32(8) + "mdat" + U32(8) + "mdat" + bytes;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    ASSERT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    EXPECT_EQ(std::string((const char *)p.data.str, p.data.size), bytes);
  }
  {
    SCOPED_TRACE("the 65th item is past the HEIC table");
    File f = TwoItemFile();
    f.items.clear();
    // All the items share properties 1 and 2, so they differ in their ids alone.
    for (uint32_t id = 1; id <= 65; id++) f.items.push_back({id, "hvc1", "xy", {1, 2}});
    f.primary = 65;
    std::string file = Build(f);
    TestArena t;
    Str8 data = AsStr8(file);
    HeifPrimaryItem p;
    EXPECT_FALSE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    // The file still has 65 items; naming the 64th passes, so it is the primary's place in the
    // table that counts, not the number of items.
    f.primary = 64;
    file = Build(f);
    // Build made a new string, so the view of the old one must be taken again.
    data = AsStr8(file);
    EXPECT_TRUE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
  }
}

// A big-endian TIFF with Make "Orl" and Orientation 6.
std::string SmallTiff() {
  // "MM" means big-endian, 42 is the TIFF mark, 8 is where the directory starts, right after this
  // header, and 2 is its number of entries.
  std::string t = "MM" + U16(42) + U32(8) + U16(2);
  // Make is text (type 2) of 4 bytes with its ending zero. Values of up to 4 bytes sit in the
  // entry itself, so no offset is needed.
  t += U16(0x010F) + U16(2) + U32(4) + "Orl" + std::string(1, '\0');
  // Orientation is one 16-bit value (type 3). It fills the first half of the 4-byte value field
  // and the zero after it pads the rest.
  t += U16(0x0112) + U16(3) + U32(1) + U16(6) + U16(0);
  // An offset of 0: no further directory. The whole TIFF is 8 + 2 + 12 + 12 + 4 = 38 bytes.
  t += U32(0);
  return t;
}

TEST(HeifWriter, ExifItemHeaderForms) {
  // The leading offset counts from the end of its own 4 bytes, so 6 skips "Exif" and its two
  // zeros. Items without the offset must be read as well. 0xFFFFFFFF + 4 would wrap to 3 in 32
  // bits, and an offset of 37 into the 38-byte TIFF leaves one byte, too few for a header.
  struct Case {
    const char *what;
    std::string bytes;
    bool parsed;
  } cases[] = {
      {"offset 6 then Exif header", U32(6) + std::string("Exif\0\0", 6) + SmallTiff(), true},
      {"offset 0 then TIFF", U32(0) + SmallTiff(), true},
      {"bare TIFF", SmallTiff(), true},
      {"Exif header without offset", std::string("Exif\0\0", 6) + SmallTiff(), true},
      {"offset 0xFFFFFFFF", U32(0xFFFFFFFFu) + SmallTiff(), false},
      {"offset to the last byte", U32((uint32_t)SmallTiff().size() - 1) + SmallTiff(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena t;
    Str8 bytes = AsStr8(c.bytes);
    ImageMetadata *m = HEIF_ReadExifItem(t.arena, &bytes);
    if (!c.parsed) {
      // A refusal may be a null pointer or metadata marked invalid; either passes.
      EXPECT_TRUE(!m || !m->valid);
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->orientation, 6u);
    EXPECT_EQ(std::string((const char *)m->make.str, m->make.size), "Orl");
  }
  // Found in a file by its item type.
  File f = TwoItemFile();
  // The item has no properties: it is found by its type alone.
  f.items.push_back({3, "Exif", U32(0) + SmallTiff(), {}});
  std::string file = Build(f);
  TestArena t;
  Str8 data = AsStr8(file);
  Str8 exif;
  ASSERT_TRUE(HEIF_ItemDataByType(t.arena, &data, "Exif", &exif));
  ImageMetadata *m = HEIF_ReadExifItem(t.arena, &exif);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->orientation, 6u);
  // exiftool reads the same fields from the same file.
  if (system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool not installed";
  char path[] = "/tmp/heif_exif_XXXXXX";
  // mkstemp creates and opens the file and writes its name over the X's in path.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), (ssize_t)file.size());
  close(fd);
  std::string out = std::string(path) + ".txt";
  // -n prints the orientation as a number instead of words, and -s3 prints bare values, one a line
  // in the order asked for.
  ASSERT_EQ(system(("exiftool -n -s3 -Make -Orientation " + std::string(path) + " > " + out).c_str()), 0);
  EXPECT_EQ(raster_fixtures::ReadWholeFile(out), "Orl\n6\n");
  unlink(path);
  unlink(out.c_str());
}

// --- Hostile inputs ---

struct Counter {
  int boxes = 0;
  u32 max_depth = 0;
};
// The walker calls this for each box it accepts and passes the Counter through as user. The first
// box of a walk begun at depth 0 has depth 0.
void Count(void *user, Str8, IsobmffBox, u32 depth) {
  Counter *c = (Counter *)user;
  c->boxes++;
  if (depth > c->max_depth) c->max_depth = depth;
}

TEST(HeifHostile, WalkerStopsAtMalformedBoxes) {
  std::string good = Box("free", "abcd");
  // The walk ends at the first bad box without reporting it, so the count is 1 for the sound box
  // in front. A 64-bit size covers its 16-byte header: 16 + 4 bytes of payload is 20, which fits,
  // and 21 runs one byte over.
  struct Case {
    const char *what;
    std::string bytes;
    int boxes;
  } cases[] = {
      {"size 0 ends the walk", good + U32(0) + "free" + "xxxx", 1},
      {"size below the header", good + U32(7) + "free" + "xxxx", 1},
      {"64-bit size ending at the end", good + U32(1) + "free" + U64(20) + "abcd", 2},
      {"64-bit size one byte too long", good + U32(1) + "free" + U64(21) + "abcd", 1},
      {"64-bit size of 2^63", good + U32(1) + "free" + U64(1ull << 63) + "abcd", 1},
      {"64-bit size below its header", good + U32(1) + "free" + U64(15) + "abcd", 1},
      {"size past the end", good + U32(100) + "free", 1},
      {"mdat payload is not walked", Box("mdat", Box("iloc", std::string(20, '\0'))), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Counter counter;
    Str8 data = AsStr8(c.bytes);
    // A malformed box ends the walk but is no error: the result is still 1.
    EXPECT_EQ(ISOBMFF_WalkBoxes(&data, 0, data.size, 0, Count, &counter), 1);
    EXPECT_EQ(counter.boxes, c.boxes);
  }
  // 66 nested meta boxes: depth 64 is reported, nothing deeper is walked.
  std::string nested = Box("free", "");
  // Each turn wraps what is there in another meta, so the outermost has depth 0 and the free box
  // depth 66. Depths 0 to 64 make the 65 boxes counted below.
  for (int i = 0; i < 66; i++) nested = FullBox("meta", 0, 0, nested);
  Counter counter;
  Str8 data = AsStr8(nested);
  ISOBMFF_WalkBoxes(&data, 0, data.size, 0, Count, &counter);
  EXPECT_EQ(counter.max_depth, 64u);
  EXPECT_EQ(counter.boxes, 65);
  // A walk that begins past the depth limit fails outright.
  EXPECT_EQ(ISOBMFF_WalkBoxes(&data, 0, data.size, 65, Count, &counter), 0);
}

// A file with pitm naming item 1 and the given boxes after it in meta, so a refusal is not for
// want of a primary id.
std::string MetaWith(const std::string &children) {
  return Box("ftyp", std::string("heic") + U32(0)) + FullBox("meta", 0, 0, FullBox("pitm", 0, 0, U16(1)) + children);
}

TEST(HeifHostile, TablesFailCleanly) {
  // Property 1 is the huge ispe; the ipma has one entry, which gives item 1 one property, number
  // 1.
  std::string prop_ispe = Box("iprp", Box("ipco", Ispe(0xFFFFFFFFu, 0xFFFFFFFFu)) + FullBox("ipma", 0, 0, U32(1) + U16(1) + U8(1) + U8(1)));
  // In iloc, 0x44 means 4-byte offsets and lengths, 0x88 means 8-byte ones, and 0x80 in the next
  // byte an 8-byte base. The wrapping cases pass a check made on a 64-bit sum: lengths 2^64 - 1
  // and 2 add up to 1, as do the base 2^64 - 1 and offset 2.
  struct Case {
    const char *what;
    std::string file;
  } cases[] = {
      {"iloc count 2^32-1 in 20 bytes", MetaWith(FullBox("iloc", 2, 0, U8(0x44) + U8(0) + U32(0xFFFFFFFFu) + U32(0) + U16(0)))},
      {"iloc count 65535 in a short box", MetaWith(FullBox("iloc", 0, 0, U8(0x44) + U8(0) + U16(0xFFFF) + U16(1) + U16(0)))},
      {"extent of 2^63", MetaWith(FullBox("iloc", 0, 0, U8(0x88) + U8(0) + U16(1) + U16(1) + U16(0) + U16(1) + U64(1ull << 63) + U64(16)))},
      {"extent lengths that wrap", MetaWith(FullBox("iloc", 0, 0, U8(0x88) + U8(0) + U16(1) + U16(1) + U16(0) + U16(2) + U64(0) +
                                                                    U64(~0ull) + U64(0) + U64(2)))},
      {"base + offset that wraps", MetaWith(FullBox("iloc", 0, 0, U8(0x88) + U8(0x80) + U16(1) + U16(1) + U16(0) + U64(~0ull) + U16(1) +
                                                                    U64(2) + U64(4)))},
      {"extent count 65535 with no bytes", MetaWith(FullBox("iloc", 0, 0, U8(0x44) + U8(0) + U16(1) + U16(1) + U16(0) + U16(0xFFFF)))},
      {"ispe 2^32-1 squared, no hvcC", MetaWith(FullBox("iloc", 0, 0, U8(0x44) + U8(0) + U16(1) + U16(1) + U16(0) + U16(1) + U32(0) + U32(8)) + prop_ispe)},
      {"ipma with a huge entry count", MetaWith(FullBox("iloc", 0, 0, U8(0x44) + U8(0) + U16(1) + U16(1) + U16(0) + U16(1) + U32(0) + U32(8)) +
                                                Box("iprp", Box("ipco", Ispe(1, 1)) + FullBox("ipma", 1, 1, U32(0xFFFFFFFFu) + U32(1) + U8(255) + U16(0x7FFF))))},
      {"iloc version 3", MetaWith(FullBox("iloc", 3, 0, U8(0x44) + U8(0) + U16(1) + U16(1) + U16(0) + U16(1) + U32(0) + U32(8)))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena t;
    u64 pos = ArenaPos(t.arena);
    Str8 data = AsStr8(c.file);
    HeifMeta meta;
    // The list may parse or be refused; either is accepted, and the items of a parsed one are
    // still tried.
    if (HEIF_ParseMeta(&data, t.arena, &meta)) {
      for (u32 i = 0; i < meta.item_count; i++) {
        const u8 *bytes;
        u64 size;
        // Data may be refused, but an item that is returned cannot be longer than the file.
        EXPECT_FALSE(HEIF_ItemData(&data, &meta.items[i], t.arena, &bytes, &size) && size > data.size);
      }
    }
    HeifPrimaryItem p;
    // None of these files has an hvcC, so there is no HEVC primary to return, however the tables
    // are read.
    EXPECT_FALSE(HEIF_PrimaryItem(t.arena, &data, "hvc1", &p));
    // A count of 2^32 - 1 must not turn into an allocation of that size.
    EXPECT_LE(ArenaPos(t.arena) - pos, 4 * c.file.size() + 4096);
  }
}

TEST(HeifHostile, PropertyReaders) {
  HevcDecoderConfig config;
  // A NAL running past the payload makes the whole hvcC unusable.
  std::string hvcc = HvcC(kVps, kSps, kPps);
  // The readers take a box's payload: 8 skips the size and type, and a length of size - 9 also
  // drops the last byte, which belongs to the PPS.
  std::string cut = hvcc.substr(8, hvcc.size() - 9);
  EXPECT_FALSE(HEIF_ReadHvcC(AsStr8(cut), &config));
  // The same bytes with the last one kept are accepted, so the cut alone caused the refusal.
  EXPECT_TRUE(HEIF_ReadHvcC(AsStr8(hvcc.substr(8)), &config));
  // No PPS: unusable.
  std::string no_pps = HvcC(kVps, kSps, "");
  EXPECT_FALSE(HEIF_ReadHvcC(AsStr8(no_pps.substr(8)), &config));
  HeifClap clap;
  // The clap that the crop test sees ignored is refused here by the reader itself.
  std::string c = Clap(90, 1, 70, 1, 0x80000000u, 0xFFFFFFFFu, 0, 1).substr(8);
  EXPECT_FALSE(HEIF_ReadClap(AsStr8(c), 100, 80, &clap));
  c = Clap(0xFFFFFFFFu, 1, 0xFFFFFFFFu, 1, 0x7FFFFFFFu, 1, 0x80000000u, 1).substr(8);
  // An aperture larger than the picture, with offsets at both ends of the signed range, is still
  // usable, unlike one with a bad fraction.
  EXPECT_TRUE(HEIF_ReadClap(AsStr8(c), 100, 80, &clap));
  EXPECT_LE((u64)clap.crop_x, 0xFFFFFFFFull);
}

}  // namespace
