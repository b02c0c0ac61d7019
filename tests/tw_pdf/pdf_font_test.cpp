// Font records, encodings, CMaps, ToUnicode, embedded TrueType cmaps and text advances on
// hand-written fonts: the cases tables of font loading, character maps and text showing, the
// indexed look-ups against plain first-match searches, and hostile fonts.
#include <math.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_font_program.h"

using namespace pdf_test;

namespace {

// A stream object of a classic file.
std::string Stream(const std::string &dict, const std::string &data) {
  // /Length counts the data alone: the newline written before endstream lies outside it, so a
  // binary or empty body keeps its exact size.
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// FlateDecode data is a zlib stream, which is what compress2 writes. The buffer starts at the
// worst-case size from compressBound; compress2 then stores the real size in the same variable,
// and the resize cuts off the unused tail, which would otherwise be counted in the stream's
// /Length.
std::string Deflated(const std::string &data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2((Bytef *)out.data(), &size, (const Bytef *)data.data(), data.size(), 9);
  out.resize(size);
  return out;
}

// One open file with its arena and font cache. Fonts fetched through the same Loaded share the
// cache chain, while a new Loaded starts with an empty one, so cases do not see each other's
// records. The records and the document are allocated in the arena, so pointers from Font must not
// outlive this struct.
struct Loaded {
  TestArena arena;
  PdfDocument *doc = 0;
  PdfFont *cache = 0;
  PdfFont *Font(u32 number) { return PDF_LoadFont(arena.arena, doc, PDF_GetObject(doc, number, 0), &cache); }
};

// Objects numbered from 2; the font under test is object 2.
PdfFont *LoadFirst(Loaded &l, const std::vector<std::string> &objects) {
  // The document must be stored in l before Font is called, since Font resolves the object number
  // through it. A failed open is reported but does not stop the test here, so callers assert the
  // returned font themselves.
  l.doc = Open(l.arena.arena, CatalogFile(objects));
  EXPECT_TRUE(l.doc->ok);
  return l.Font(2);
}

// Passing a CID where a code is expected works because the fonts measured this way use Identity-H
// without an embedded CMap, so that code and CID are the same number.
f64 CidWidth(PdfFont *f, u32 cid) { return PDF_FontCodeWidth(f, cid); }

// ---- TrueType programs ---------------------------------------------------------------------

std::string BE16(u32 v) { return std::string{(char)(v >> 8), (char)v}; }
// The high half goes first. BE16 keeps just the low 16 bits of its argument through the two char
// casts, so wider values wrap silently, which the segment deltas below rely on.
std::string BE32(u32 v) { return BE16(v >> 16) + BE16(v & 0xFFFF); }

// Both ends are inclusive. With range_offset 0 the glyph is (code + delta) mod 65536; otherwise
// range_offset is the distance in bytes from the segment's own offset slot to its first entry in
// the glyph array, and delta is added to the non-zero glyphs found there. Example: delta 0xFFFF -
// 0x40 + 1 + 3 is 0xFFC3, and 0x41 + 0xFFC3 = 0x10004, which wraps to glyph 4.
struct Segment {
  u32 start, end, delta, range_offset;
};

// A format 4 subtable; the caller lists the 0xFFFF end segment when it wants one.
std::string Format4(const std::vector<Segment> &segs, const std::vector<u16> &glyph_array = {},
                    i32 seg_count_x2 = -1) {
  // The order of the arrays is fixed by the format: ends, a two-byte pad, starts, deltas, range
  // offsets, then the glyph array. The glyph array must follow the offsets directly, because range
  // offsets are measured across that border: with two segments the first slot is 4 bytes before
  // the array, hence the range_offset of 4 in the cases below.
  std::string body;
  for (const Segment &s : segs) body += BE16(s.end);
  body += BE16(0);
  for (const Segment &s : segs) body += BE16(s.start);
  for (const Segment &s : segs) body += BE16(s.delta);
  for (const Segment &s : segs) body += BE16(s.range_offset);
  for (u16 g : glyph_array) body += BE16(g);
  // A negative argument means the true doubled count. The override lets a case claim a count that
  // does not fit the data, such as 40 (20 segments) over a single one.
  u32 x2 = seg_count_x2 >= 0 ? (u32)seg_count_x2 : (u32)(2 * segs.size());
  // The header is seven 16-bit fields, 14 bytes, and the length field includes them. The three
  // binary search fields are left 0, so these programs suit a reader that walks the segments
  // without using them.
  std::string head = BE16(4) + BE16((u32)(14 + body.size())) + BE16(0) + BE16(x2) + BE16(0) + BE16(0) + BE16(0);
  return head + body;
}

// One cmap encoding record together with the subtable it points to. The bytes are free-form, so a
// case can supply a format other than 4.
struct Subtable {
  u32 platform, encoding;
  std::string bytes;
};

// Builds a font program whose single table is cmap. Subtables are laid out in the order given,
// which matters where two records score equally and the earlier one wins.
std::string Program(const std::vector<Subtable> &subs, const char *magic = "\x00\x01\x00\x00") {
  std::string cmap = BE16(0) + BE16((u32)subs.size());
  // Subtable offsets count from the start of the cmap table: 4 bytes of header and 8 per record,
  // so with two records the first subtable starts at 20.
  u32 offset = 4 + 8 * (u32)subs.size();
  std::string data;
  for (const Subtable &s : subs) {
    cmap += BE16(s.platform) + BE16(s.encoding) + BE32(offset + (u32)data.size());
    data += s.bytes;
  }
  cmap += data;
  // The explicit length of 4 is needed because the default magic starts with a zero byte; built as
  // a C string it would come out empty.
  std::string out(magic, 4);
  out += BE16(1) + BE16(16) + BE16(0) + BE16(0);
  // The table starts at 28: 12 bytes of file header plus this one 16-byte record. The checksum is
  // written as 0.
  out += "cmap" + BE32(0) + BE32(28) + BE32((u32)cmap.size());
  return out + cmap;
}

// A simple TrueType font (object 2) whose descriptor (3) holds the program (4).
std::vector<std::string> TrueTypeFont(const std::string &program, const std::string &extra = "") {
  // The extra entries go into the font dictionary itself. The three objects take the numbers 2 to
  // 4, so anything the extra entries refer to must be appended by the caller from number 5 on.
  return {"<< /Type /Font /Subtype /TrueType /FontDescriptor 3 0 R " + extra + " >>",
          "<< /Type /FontDescriptor /FontFile2 4 0 R >>", Stream("", program)};
}

// ---- Font loading --------------------------------------------------------------------------

TEST(PdfFont, RecordsAreCachedPerDictionaryNode) {
  // Two objects with identical text show that the cache is keyed by the dictionary node and not by
  // its contents: object 2 gives the same record twice, object 3 a new one with equal widths.
  Loaded l;
  std::string same = "<< /Type /Font /Subtype /Type1 /FirstChar 65 /LastChar 65 /Widths [600] >>";
  PdfFont *a = LoadFirst(l, {same, same});
  ASSERT_TRUE(a);
  EXPECT_EQ(l.Font(2), a);
  PdfFont *b = l.Font(3);
  ASSERT_TRUE(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->widths[65], b->widths[65]);
  // New records go to the head of the chain, so the last font loaded is the cache pointer and the
  // earlier one follows through next.
  EXPECT_EQ(l.cache, b);
  EXPECT_EQ(b->next, a);
  // An object that is not a dictionary gives no record, and so does a missing arena or document.
  // The last two calls also pass no cache.
  PdfObject number = {};
  number.type = PdfObj_Integer;
  EXPECT_EQ(PDF_LoadFont(l.arena.arena, l.doc, &number, &l.cache), nullptr);
  EXPECT_EQ(PDF_LoadFont(0, l.doc, PDF_GetObject(l.doc, 2, 0), 0), nullptr);
  EXPECT_EQ(PDF_LoadFont(l.arena.arena, 0, PDF_GetObject(l.doc, 2, 0), 0), nullptr);
}

// The set lists exactly the codes that must carry a width. A code outside it must have its
// has_width flag clear, which the count in the test verifies.
struct SimpleWidthCase {
  const char *entries;
  std::vector<std::pair<u32, f64>> set;  // every other code has no width
  f64 default_width;
};

// Widths are assigned from FirstChar upwards and kept for codes 0 to 255 up to LastChar. FirstChar
// 250 with eleven widths therefore keeps six, and FirstChar -2 drops two so that 300 lands on code
// 0. Real numbers are cut to integers (32.7 gives 32), a non-number leaves its code without a
// width but still uses up its place, and a missing FirstChar counts as 0. A MissingWidth of 0
// leaves the built-in 500.
TEST(PdfFont, SimpleFontWidths) {
  const SimpleWidthCase cases[] = {
      {"/FirstChar 250 /LastChar 260 /Widths [1 2 3 4 5 6 7 8 9 10 11]",
       {{250, 1}, {251, 2}, {252, 3}, {253, 4}, {254, 5}, {255, 6}},
       500},
      {"/FirstChar -2 /LastChar 5 /Widths [100 200 300]", {{0, 300}}, 500},
      {"/FirstChar 32.7 /LastChar 34.2 /Widths [10 /x 30]", {{32, 10}, {34, 30}}, 500},
      {"/LastChar 1 /Widths [7 8 9]", {{0, 7}, {1, 8}}, 500},
      {"/FirstChar 65 /LastChar 66 /Widths [1 2] /FontDescriptor << /MissingWidth 250 >>", {{65, 1}, {66, 2}}, 250},
      {"/FirstChar 65 /LastChar 64 /Widths [1] /FontDescriptor << /MissingWidth 0 >>", {}, 500},
      {"/FirstChar -9223372036854775807 /LastChar 3 /Widths [1 2]", {}, 500},
      {"/FirstChar 0 /LastChar 300 /Widths 5", {}, 500},
  };
  for (const SimpleWidthCase &c : cases) {
    SCOPED_TRACE(c.entries);
    Loaded l;
    PdfFont *f = LoadFirst(l, {std::string("<< /Type /Font /Subtype /TrueType ") + c.entries + " >>"});
    ASSERT_TRUE(f);
    u32 count = 0;
    // Counting the flags catches widths stored for codes that the case does not list, which
    // checking the listed codes alone would miss.
    for (u32 code = 0; code < 256; code += 1) count += f->has_width[code];
    EXPECT_EQ(count, c.set.size());
    for (auto [code, w] : c.set) {
      EXPECT_TRUE(f->has_width[code]) << code;
      EXPECT_EQ(f->widths[code], w) << code;
    }
    EXPECT_EQ(f->default_width, c.default_width);
  }
}

// The descendant is written inline, so it takes no object number and further objects in a test
// start at 3. The first argument goes into the descendant (W, DW, CIDToGIDMap, FontDescriptor),
// the second into the outer Type0 dictionary, where it replaces the default encoding.
std::string Type0(const std::string &cid_entries, const std::string &type0_entries = "/Encoding /Identity-H") {
  return "<< /Type /Font /Subtype /Type0 " + type0_entries +
         " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 " + cid_entries + " >>] >>";
}

// The listed CIDs are samples, not a full set: they sit at range borders and just outside them,
// where a CID without a range must give the default width.
struct CidWidthCase {
  const char *entries;
  std::vector<std::pair<u32, f64>> widths;  // CID, expected width
};

// W mixes "first [w ...]" and "first last w". A reversed range such as 10 5 700 ends the reading,
// so CID 35 of the following range stays at 1000, and a negative first CID does the same. A
// non-number inside a list takes the default width but keeps its place. DW values 0 and 0.5 leave
// 1000. A list starting at CID 4294967295 keeps one width, as the next CID would not fit in 32
// bits.
TEST(PdfFont, CidWidthsAndDefaults) {
  const CidWidthCase cases[] = {
      {"/W [10 [500 600] 20 25 700]", {{9, 1000}, {10, 500}, {11, 600}, {12, 1000}, {20, 700}, {25, 700}, {26, 1000}}},
      {"/W [1 [100] 10 5 700 30 40 900]", {{1, 100}, {5, 1000}, {10, 1000}, {35, 1000}}},
      {"/DW 0 /W [1 [100]]", {{2, 1000}}},
      {"/DW 0.5", {{0, 1000}}},
      {"/DW /x", {{0, 1000}}},
      {"/DW 300 /W [5 [100 /x 300]]", {{5, 100}, {6, 300}, {7, 300}, {8, 300}}},
      // Overlapping ranges: the first in W order wins.
      {"/W [10 20 100 15 30 200 0 [1 2 3 4 5 6 7 8 9 10 11 12]]",
       {{9, 10}, {10, 100}, {11, 100}, {15, 100}, {20, 100}, {21, 200}, {30, 200}, {31, 1000}}},
      {"/W [-1 [5] 2 [6]]", {{0, 1000}, {2, 1000}}},
      {"/W [3 [5] 4]", {{3, 5}, {4, 1000}}},
      {"/W [3 [] 4 [9]]", {{3, 1000}, {4, 9}}},
      {"/W [4294967295 [1 2 3]]", {{4294967295u, 1}}},
      {"/W [0 4294967295 42]", {{0, 42}, {70000, 42}, {4294967295u, 42}}},
  };
  for (const CidWidthCase &c : cases) {
    SCOPED_TRACE(c.entries);
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0(c.entries)});
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->type0 && f->cid_font_type2 && f->two_byte);
    for (auto [cid, w] : c.widths) EXPECT_EQ(CidWidth(f, cid), w) << "CID " << cid;
  }
}

// The span index gives, for every CID, the first W range holding it: checked against the plain
// first-match search over random overlapping ranges.
TEST(PdfFont, CidWidthIndexEqualsFirstMatchSearch) {
  // The fixed seed makes a build repeat the same rounds, and the W text is put in the trace so
  // that a failing round can be copied out as a case of its own.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round += 1) {
    std::string w = "/W [";
    u32 n = 1 + rng() % 40;
    for (u32 i = 0; i < n; i += 1) {
      u32 first = rng() % 200;
      if (rng() % 2) {
        w += std::to_string(first) + " [";
        // The length is drawn once in the loop's initialiser and may be 0, so empty lists are
        // mixed in. Widths start at 1.
        for (u32 k = 0, len = rng() % 6; k < len; k += 1) w += std::to_string(rng() % 999 + 1) + " ";
        w += "] ";
      } else {
        // Ranges cover 1 to 50 CIDs starting below 200, so they overlap often and the highest CID
        // reached is 199 + 49 = 248. Probing up to 299 below thus also tests CIDs beyond the last
        // range.
        w += std::to_string(first) + " " + std::to_string(first + rng() % 50) + " " + std::to_string(rng() % 999 + 1) + " ";
      }
    }
    w += "]";
    SCOPED_TRACE(w);
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0(w)});
    ASSERT_TRUE(f);
    for (u32 cid = 0; cid < 300; cid += 1) {
      // The expected value is searched in the font's own stored ranges, so this compares the index
      // with the list it was built from. Whether W was read correctly is the business of the cases
      // in the previous test.
      f64 want = f->default_width;
      for (u64 r = 0; r < f->cid_width_count; r += 1) {
        const PdfCidWidthRange &range = f->cid_widths[r];
        if (cid >= range.first && cid <= range.last) {
          // A range with a list has one width per CID, indexed from its first CID; one without a
          // list has a single width for the whole span.
          want = range.widths ? range.widths[cid - range.first] : range.width;
          break;
        }
      }
      ASSERT_EQ(CidWidth(f, cid), want) << "CID " << cid;
    }
  }
}

TEST(PdfFont, CidToGidMapAndType3Records) {
  {
    Loaded l;
    // Entries are big-endian byte pairs: 00 05 and 01 02 give glyphs 5 and 0x102, and the odd
    // fifth byte is dropped. The explicit length keeps the leading zero byte in the string.
    PdfFont *f = LoadFirst(l, {Type0("/CIDToGIDMap 3 0 R"), Stream("", std::string("\x00\x05\x01\x02\x07", 5))});
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->cid_to_gid_identity);
    ASSERT_EQ(f->cid_to_gid_count, 2u);
    EXPECT_EQ(f->cid_to_gid[0], 5);
    EXPECT_EQ(f->cid_to_gid[1], 0x102);
  }
  // The name Identity, a stream too short for one entry and a missing entry must end in the same
  // state: identity mapping with no table.
  for (const char *entry : {"/CIDToGIDMap /Identity", "/CIDToGIDMap 3 0 R", ""}) {
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0(entry), Stream("", "\x01")});
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->cid_to_gid_identity) << entry;
    EXPECT_EQ(f->cid_to_gid_count, 0u);
  }
  {
    Loaded l;
    // The box is given with its corners swapped and must come out ordered. In Differences, 97 /a
    // /b names codes 97 and 98, code 300 is outside the table, and the later 98 /bb replaces /b.
    // CharProcs has /a alone, so code 98 has a name but no procedure and code 99 has neither.
    PdfFont *f = LoadFirst(
        l, {"<< /Type /Font /Subtype /Type3 /FontBBox [100 200 0 0] /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs "
            "<< /a 3 0 R >> /Resources << /ProcSet [/PDF] >> /Encoding << /Differences [97 /a /b 300 /c 98 /bb] >> "
            "/FirstChar 97 /LastChar 98 /Widths [50 60] >>",
            Stream("", "0 0 m 1 1 l f")});
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->type3);
    EXPECT_EQ(f->font_bbox[0], 0);
    EXPECT_EQ(f->font_bbox[1], 0);
    EXPECT_EQ(f->font_bbox[2], 100);
    EXPECT_EQ(f->font_bbox[3], 200);
    EXPECT_EQ(f->font_matrix[0], 0.01);
    ASSERT_TRUE(f->glyphs);
    EXPECT_EQ(S(f->glyphs->names[97]), "a");
    EXPECT_EQ(S(f->glyphs->names[98]), "bb");
    EXPECT_TRUE(PDF_Type3CharProc(l.doc, f, 97));
    EXPECT_FALSE(PDF_Type3CharProc(l.doc, f, 98));
    EXPECT_FALSE(PDF_Type3CharProc(l.doc, f, 99));
  }
  {
    Loaded l;
    // A box with three numbers and a matrix with a name among its six entries are rejected whole:
    // the defaults come back, with no part of the bad array kept.
    PdfFont *f = LoadFirst(l, {"<< /Type /Font /Subtype /Type3 /FontBBox [1 2 3] /FontMatrix [1 2 3 4 5 /x] >>"});
    ASSERT_TRUE(f);
    const f64 identity[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; i += 1) EXPECT_EQ(f->font_matrix[i], identity[i]);
    EXPECT_EQ(f->font_bbox[2], 1000);
  }
}

// ---- Encodings, CMaps and ToUnicode ----------------------------------------------------------

TEST(PdfFontCMap, HexDigits) {
  // Angle brackets are skipped, white space closes the current byte, and any other non-digit ends
  // the reading, so 12G4 gives one byte. A digit left alone is a low nibble: ABC gives AB 0C,
  // unlike a PDF hex string, where the missing last digit counts as 0 and would give AB C0.
  struct Case {
    const char *text;
    std::vector<u8> bytes;
  } cases[] = {
      {"<0041>", {0x00, 0x41}}, {"4 1", {4, 1}},  {"ABC", {0xAB, 0x0C}}, {"12G4", {0x12}},
      {"a\nb", {0x0A, 0x0B}},    {"<>", {}},       {"fFfF00", {0xFF, 0xFF, 0x00}},
  };
  for (const Case &c : cases) {
    u8 out[8];
    u64 n = PDF_HexToBytes((const u8 *)c.text, strlen(c.text), out, 8);
    EXPECT_EQ(std::vector<u8>(out, out + n), c.bytes) << c.text;
  }
  u8 out[2];
  // Three bytes of input with room for two: output stops at the capacity and the return value is
  // the number of bytes written.
  EXPECT_EQ(PDF_HexToBytes((const u8 *)"010203", 6, out, 2), 2u);
  // A number is made from the first four bytes at most, so the fifth byte here is ignored instead
  // of pushing out the first.
  EXPECT_EQ(PDF_HexToU32((const u8 *)"0102030405", 10), 0x01020304u);
  EXPECT_EQ(PDF_HexToU32((const u8 *)"", 0), 0u);
}

// The pairs field is the number of entries expected in the pair list. Codes below 256 live in a
// direct table and are not counted, so the range 0000 to FFFF gives 65536 - 256 = 65280.
struct ToUnicodeCase {
  const char *cmap;
  std::vector<std::pair<u32, u32>> lookups;  // code, Unicode
  u64 pairs;
};

// A destination is reduced to one code point: a surrogate pair is joined, and of several
// characters the first is taken, so 00660069 gives f. The array form of bfrange maps nothing, yet
// the entry after it is still read. Reversed ranges and ranges ending beyond FFFF are skipped, and
// a block without its end keyword gives nothing. Range values are added without 16-bit wrapping:
// FFFF + 0020 = 1001F. Duplicate codes are both stored, and the look-up returns the first.
TEST(PdfFontCMap, ToUnicodeBlocks) {
  const ToUnicodeCase cases[] = {
      {"1 beginbfrange <0041> <0043> <0061> endbfrange 1 beginbfchar <0044> <0064> endbfchar",
       {{0x41, 'a'}, {0x43, 'c'}, {0x44, 'd'}},
       0},
      {"beginbfchar <0041> <D83DDE00> <0042> <00660069> <0043> <D83D0041> <0044> <41> <0045> <004142> endbfchar",
       {{0x41, 0x1F600}, {0x42, 'f'}, {0x43, 0xD83D}, {0x44, 'A'}, {0x45, 'A'}},
       0},
      {"beginbfrange <0000> <FFFF> <0020> endbfrange", {{0, 0x20}, {255, 0x11F}, {0x1234, 0x1254}, {0xFFFF, 0x1001F}}, 65280},
      {"beginbfrange <0100> <0101> [<0041> <0042>] <0102> <0102> <0043> endbfrange", {{0x100, 0}, {0x102, 'C'}}, 1},
      {"beginbfrange <0010> <0001> <0041> <0000> <FFFFF> <0041> <0005> <0005> <0058> endbfrange",
       {{0x10, 0}, {1, 0}, {5, 'X'}},
       0},
      {"beginbfchar <0041> <0061> endbfchar beginbfchar <0042> <0062>", {{0x41, 'a'}, {0x42, 0}}, 0},
      {"beginbfchar <0141> <0061> <0141> <0062> endbfchar", {{0x141, 'a'}}, 2},
      {"", {{0x41, 0}}, 0},
  };
  for (const ToUnicodeCase &c : cases) {
    SCOPED_TRACE(c.cmap);
    TestArena arena;
    PdfUnicodeMap map = {};
    PDF_ParseToUnicode(arena.arena, Str8C(c.cmap), &map);
    // The index is built from the pairs the parser stored, so it has to come after the parse and
    // before the look-ups.
    PDF_UnicodeMapIndex(&map, arena.arena);
    EXPECT_EQ(map.count, c.pairs);
    for (auto [code, u] : c.lookups) EXPECT_EQ(PDF_UnicodeMapLookup(&map, code), u) << std::hex << code;
  }
}

// A CID of 0 stands for a code the CMap does not map, or whose CID could not be used.
struct CMapCase {
  const char *cmap;
  bool two_byte;
  std::vector<std::pair<u32, u32>> cids;  // code, CID
};

// A CMap with a codespace but no mappings leaves codes equal to CIDs, whereas once a pair exists
// an unlisted code gives CID 0. Of the entries for code 41 the first stored wins: 5, not 9 or the
// 101 the later range would give. Ranges are cut at code 65535, reversed ones are skipped, and the
// CIDs -5 and 4294967296 give 0 without stopping the entries after them.
TEST(PdfFontCMap, EmbeddedCMapBlocks) {
  const CMapCase cases[] = {
      {"begincodespacerange <00> <FF> endcodespacerange begincidchar <41> 7 endcidchar", false, {{0x41, 7}, {0x42, 0}}},
      {"begincodespacerange <0000> <FFFF> endcodespacerange", true, {{5, 5}}},
      {"begincidrange <0100> <0102> 500 endcidrange", false, {{256, 500}, {257, 501}, {258, 502}, {259, 0}, {255, 0}}},
      {"begincidchar <0041> -5 <0042> 6 endcidchar", false, {{0x41, 0}, {0x42, 6}}},
      {"begincidchar <0041> 5 <0041> 9 endcidchar begincidrange <0040> <0042> 100 endcidrange",
       false,
       {{0x41, 5}, {0x40, 100}, {0x42, 102}}},
      // A malformed entry ends the whole parse; what was stored stays.
      {"begincidchar <0040> 1 <0041> x <0042> 6 endcidchar begincidchar <0043> 7 endcidchar",
       false,
       {{0x40, 1}, {0x42, 0}, {0x43, 0}}},
      {"begincidrange <0000> <FFFFFF> 0 endcidrange", false, {{0, 0}, {65535, 65535}, {65536, 0}}},
      {"begincidrange <0005> <0001> 9 endcidrange begincidchar <01> 4294967296 <02> 3 endcidchar", false, {{1, 0}, {2, 3}}},
  };
  for (const CMapCase &c : cases) {
    SCOPED_TRACE(c.cmap);
    TestArena arena;
    PdfFont font = {};
    PDF_ParseCMap(arena.arena, Str8C(c.cmap), &font);
    // The parser is called directly here, not through the font loader, so the test makes the
    // sorted copy itself before asking for CIDs.
    font.cmap_sorted_count = PDF_SortPairsFirstWins(arena.arena, font.cmap_codes, font.cmap_cids, font.cmap_count,
                                                    &font.cmap_sorted_codes, &font.cmap_sorted_cids);
    EXPECT_EQ(font.two_byte != 0, c.two_byte);
    EXPECT_EQ(font.has_cmap != 0, font.cmap_count > 0);
    for (auto [code, cid] : c.cids) EXPECT_EQ(PDF_FontCodeToCid(&font, code), cid) << std::hex << code;
  }
  // A zeroed font has no CMap, so the code comes back unchanged.
  PdfFont empty = {};
  EXPECT_EQ(PDF_FontCodeToCid(&empty, 1234), 1234u);
}

// The sorted CMap pairs give the first pair of each code, as the plain search does.
TEST(PdfFontCMap, SortedPairsEqualFirstMatchSearch) {
  std::mt19937 rng(11);
  TestArena arena;
  std::vector<u32> codes, values;
  // 5000 draws from 700 codes give about seven pairs per code, so the rule that the first pair
  // wins is exercised throughout. The probes run to 799, so the last hundred codes are known to be
  // absent.
  for (int i = 0; i < 5000; i += 1) codes.push_back(rng() % 700), values.push_back(rng());
  u32 *sc = 0, *sv = 0;
  u64 n = PDF_SortPairsFirstWins(arena.arena, codes.data(), values.data(), codes.size(), &sc, &sv);
  for (u32 code = 0; code < 800; code += 1) {
    u32 want = 0, got = 0;
    bool found = false;
    for (size_t i = 0; i < codes.size(); i += 1)
      if (codes[i] == code) {
        want = values[i], found = true;
        break;
      }
    ASSERT_EQ(PDF_SortedPairsFind(sc, sv, n, code, &got) != 0, found) << code;
    if (found) {
      ASSERT_EQ(got, want) << code;
    }
  }
}

// Unicode 0 in a table means that the code has no character.
struct EncodingCase {
  const char *entry;
  std::vector<std::pair<u32, u32>> table;  // code, Unicode
};

// Without a usable Encoding, and also for StandardEncoding, code 8A gives U+0160 as in WinAnsi. A
// Differences name that is not recognised leaves the code's base value: /bullet on 67 stays C, and
// /AB on 39 stays an apostrophe, while a one-character name such as /7 stands for itself. Names
// running past 255 are dropped, but 65536 lands on code 0, as if the number were cut to 16 bits.
TEST(PdfFontCMap, SimpleEncodings) {
  const EncodingCase cases[] = {
      {"/Encoding /MacRomanEncoding", {{0x8A, 0xE4}, {0xDB, 0xA4}, {0xAD, 0}, {0xF0, 0}, {0xCA, 0xA0}, {0x41, 'A'}}},
      {"", {{0x8A, 0x160}, {0x80, 0x20AC}, {0x81, 0}, {0x7F, 0}, {0x1F, 0}, {0x20, ' '}, {0xFF, 0xFF}}},
      {"/Encoding /StandardEncoding", {{0x8A, 0x160}}},
      {"/Encoding << /Differences [65 /Euro /z /bullet /Q] >>", {{65, 0x20AC}, {66, 'z'}, {67, 'C'}, {68, 'Q'}}},
      {"/Encoding << /BaseEncoding /MacRomanEncoding /Differences [32 /space /comma /period /hyphen /parenleft "
       "/parenright /7 /AB] >>",
       {{0x8A, 0xE4}, {32, ' '}, {33, ','}, {34, '.'}, {35, '-'}, {36, '('}, {37, ')'}, {38, '7'}, {39, '\''}}},
      {"/Encoding << /Differences [255 /A /B 65535 /C 65536 /D] >>", {{255, 'A'}, {0, 'D'}}},
      {"/Encoding 5", {{0x8A, 0x160}}},
  };
  for (const EncodingCase &c : cases) {
    SCOPED_TRACE(c.entry);
    Loaded l;
    PdfFont *f = LoadFirst(l, {std::string("<< /Type /Font /Subtype /Type1 ") + c.entry + " >>"});
    ASSERT_TRUE(f);
    // The base encoding fills the table without setting has_mapping, which is set when an embedded
    // cmap adds to it, as the program tests below show.
    EXPECT_FALSE(f->unicode.has_mapping);
    for (auto [code, u] : c.table) EXPECT_EQ(PDF_FontCodeToUnicode(f, code), u) << std::hex << code;
  }
}

TEST(PdfFontCMap, FontUnicodeSetup) {
  // The entries cover a code below 256, one above it, a lone surrogate and a full surrogate pair,
  // so the two-byte string shown below meets each kind of result.
  std::string to_unicode = Stream("", "beginbfchar <0003> <0041> <0104> <0042> <0105> <D83D> <0106> <D83DDE00> endbfchar");
  {
    // A Type0 font without its own ToUnicode reads the descendant's; Identity-V is two-byte.
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("/ToUnicode 3 0 R", "/Encoding /Identity-V"), to_unicode});
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->two_byte);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 3), (u32)'A');
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 0x104), (u32)'B');
    // Read as UTF-8: codes without a value and lone surrogates left out, a last odd byte ignored.
    std::string shown("\x00\x03\x01\x05\x01\x04\x00\x09\x01\x06\x00", 11);
    // Traced by pairs: 0003 gives A, 0105 is the lone surrogate and is dropped, 0104 gives B, 0009
    // has no value, 0106 gives U+1F600 as four UTF-8 bytes, and the final 00 is half a code.
    EXPECT_EQ(S(PDF_FontTextUnicode(l.arena.arena, f, AsStr8(shown))), "AB\xF0\x9F\x98\x80");
    EXPECT_EQ(S(PDF_FontTextUnicode(l.arena.arena, 0, Str8C("AB"))), "");
  }
  {
    // An embedded CMap with a two-byte codespace makes codes two bytes; a one-byte one does not.
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("", "/Encoding 3 0 R"),
                               Stream("", "begincodespacerange <0000> <FFFF> endcodespacerange "
                                          "begincidrange <0041> <0042> 10 endcidrange")});
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->two_byte && f->has_cmap);
    EXPECT_EQ(PDF_FontCodeToCid(f, 0x42), 11u);
    Loaded m;
    // W is indexed by CID, not by code: the byte 41 becomes CID 7, whose width 250 gives 2.5 at
    // size 10. Had the code been used directly, the A would have taken the default 1000.
    PdfFont *g = LoadFirst(m, {Type0("/W [7 [250]]", "/Encoding 3 0 R"),
                               Stream("", "begincodespacerange <00> <FF> endcodespacerange "
                                          "begincidchar <41> 7 endcidchar")});
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->two_byte);
    EXPECT_EQ(PDF_FontTextAdvance(g, Str8C("AB"), 10, 0, 0, 1), 2.5 + 10);  // unmapped B: CID 0 at DW
  }
  // The status starts as a success, so the checks prove that the failing call clears ok and fills
  // in the error and message itself.
  PdfDecodeStatus status = {1, 0, {}};
  PdfUnicodeMap map;
  PDF_FontUnicodeSetup(&status, 0, 0, 0, &map);
  EXPECT_EQ(status.ok, 0u);
  EXPECT_EQ(status.error, 4u);
  EXPECT_EQ(S(status.message), "null font");
  Loaded l;
  l.doc = Open(l.arena.arena, CatalogFile({"[1 2]"}));
  PDF_FontUnicodeSetup(&status, l.arena.arena, l.doc, PDF_GetObject(l.doc, 2, 0), &map);
  EXPECT_EQ(S(status.message), "font is not a dict");
}

// ---- Embedded TrueType cmaps ---------------------------------------------------------------

const Segment kEnd = {0xFFFF, 0xFFFF, 1, 0};

// The subtable is chosen by platform and encoding before its format is looked at, so a best record
// of format 12 gives nothing even when a lesser one has format 4. Glyph 0 never becomes a pair:
// delta 10 turns array glyphs 7, 0, 9 into 17, nothing, 19, and 0x10 + 0xFFF0 wraps to 0. The walk
// stops at the first segment ending at FFFF, so the later segment for 60 is not reached.
TEST(PdfFontProgram, CmapSubtableChoiceAndFormat4) {
  std::string mac = Format4({{0x41, 0x42, 100, 0}, kEnd});  // A → 165, B → 166
  std::string win = Format4({{0x41, 0x43, 0xFFFF - 0x40 + 1 + 3, 0}, kEnd});  // A → 4, B → 5, C → 6
  struct Case {
    const char *what;
    std::string program;
    std::vector<std::pair<u32, u32>> pairs;
  } cases[] = {
      {"(1,0) then (3,1): (3,1) wins", Program({{1, 0, mac}, {3, 1, win}}), {{0x41, 4}, {0x42, 5}, {0x43, 6}}},
      {"(0,3) beats (3,10) and (1,0)", Program({{3, 10, win}, {1, 0, mac}, {0, 3, mac}}), {{0x41, 165}, {0x42, 166}}},
      {"equal scores: the earlier record", Program({{0, 4, mac}, {0, 3, win}}), {{0x41, 165}, {0x42, 166}}},
      {"only (3,0)", Program({{3, 0, win}}), {}},
      {"(3,1) of format 12", Program({{3, 1, BE16(12) + std::string(30, '\0')}}), {}},
      {"best is format 12, a worse one format 4", Program({{1, 0, mac}, {3, 1, BE16(12) + std::string(30, '\0')}}), {}},
      {"segments: reversed skipped, walk ends at FFFF",
       Program({{3, 1, Format4({{0x50, 0x40, 0, 0}, {0x30, 0x30, 1, 0}, kEnd, {0x60, 0x60, 1, 0}})}}),
       {{0x30, 0x31}}},
      {"glyph array, zero glyphs dropped, delta on array glyphs",
       Program({{3, 1, Format4({{0x20, 0x22, 10, 4}, kEnd}, {7, 0, 9})}}),
       {{0x20, 17}, {0x22, 19}}},
      {"idRangeOffset running past the subtable end",
       Program({{3, 1, Format4({{0x20, 0x25, 0, 4}, kEnd}, {1, 2})}}),
       {{0x20, 1}, {0x21, 2}}},
      {"delta wrapping to glyph 0", Program({{3, 1, Format4({{0x10, 0x11, 0xFFF0, 0}, kEnd})}}), {{0x11, 1}}},
      {"segCountX2 0", Program({{3, 1, Format4({{0x41, 0x41, 1, 0}}, {}, 0)}}), {}},
      {"segCountX2 16386", Program({{3, 1, Format4({{0x41, 0x41, 1, 0}}, {}, 16386)}}), {}},
      {"segCountX2 past the length", Program({{3, 1, Format4({{0x41, 0x41, 1, 0}}, {}, 40)}}), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena arena;
    u32 *codes = 0, *glyphs = 0;
    u64 count = 0;
    b32 ok = PDF_TrueTypeFindCmap(arena.arena, AsStr8(c.program), &codes, &glyphs, &count);
    // Finding a subtable that yields no pairs counts as failure, so the result and the pair count
    // must agree.
    EXPECT_EQ(ok != 0, !c.pairs.empty());
    ASSERT_EQ(count, c.pairs.size());
    for (u64 i = 0; i < count; i += 1) {
      EXPECT_EQ(codes[i], c.pairs[i].first);
      EXPECT_EQ(glyphs[i], c.pairs[i].second);
    }
  }
}

TEST(PdfFontProgram, DamagedProgramsGiveNothing) {
  // Codes 41 to 5A make 26 pairs. The subtable is the last thing in the program, so cutting even
  // one byte off the end makes its stated length too long.
  std::string good = Program({{3, 1, Format4({{0x41, 0x5A, 1, 0}, kEnd})}});
  TestArena arena;
  u32 *codes = 0, *glyphs = 0;
  u64 count = 0;
  ASSERT_TRUE(PDF_TrueTypeFindCmap(arena.arena, AsStr8(good), &codes, &glyphs, &count));
  EXPECT_EQ(count, 26u);
  // Every truncation: nothing read past the end, and no pairs unless the subtable is whole.
  for (size_t n = 0; n < good.size(); n += 1) {
    std::string cut = good.substr(0, n);
    EXPECT_FALSE(PDF_TrueTypeFindCmap(arena.arena, AsStr8(cut), &codes, &glyphs, &count)) << n;
  }
  std::vector<std::string> damaged;
  std::string s = good;
  // The table record starts at 12 and its offset field is 8 bytes in; changing the top byte turns
  // 28 into 0x7F00001C.
  s[12 + 8] = 0x7F;  // cmap offset far past the end
  damaged.push_back(s);
  s = good;
  // The cmap table is at 28, its header takes 4 bytes, and the record's offset field comes after
  // two 16-bit ids, so this is the top byte of the subtable offset.
  s[28 + 4 + 4] = 0x7F;  // subtable offset past the end
  damaged.push_back(s);
  s = good;
  // Byte 4 is the high byte of the table count, which becomes 0x1001, far more records than the
  // program has bytes for.
  s[4] = 0x10;  // 4096 table records
  damaged.push_back(s);
  s = good;
  s[28 + 2] = 0, s[28 + 3] = 0;  // no encoding records
  damaged.push_back(s);
  s = good;
  s[12] = 'x';  // no cmap tag
  damaged.push_back(s);
  s = good;
  // With one encoding record the subtable starts 12 bytes into the table, and its length field
  // follows the 16-bit format. 14 is the size of the fixed header, so 13 cannot hold even that.
  s[28 + 12 + 2] = 0, s[28 + 12 + 3] = 13;  // subtable length below 14
  damaged.push_back(s);
  for (size_t i = 0; i < damaged.size(); i += 1) {
    EXPECT_FALSE(PDF_TrueTypeFindCmap(arena.arena, AsStr8(damaged[i]), &codes, &glyphs, &count)) << i;
  }
}

// The second case gives FontFile as a plain integer, which is not a stream. In the third,
// FontFile2 is an empty stream, so the search goes on to FontFile and returns its two bytes: an
// empty program counts as absent. Success goes with an empty message.
TEST(PdfFontProgram, ExtractionMessages) {
  struct Case {
    std::vector<std::string> objects;
    const char *message;
  } cases[] = {
      {{"<< /Type /Font /Subtype /TrueType >>"}, "font descriptor missing"},
      {{"<< /Type /Font /Subtype /TrueType /FontDescriptor << /FontFile 5 >> >>"}, "embedded font stream missing"},
      {{"<< /Type /Font /Subtype /TrueType /FontDescriptor << /FontFile2 3 0 R /FontFile 4 0 R >> >>",
        Stream("", ""), Stream("", "T1")},
       ""},
      {{"[1]"}, "font leaf missing"},
  };
  for (const Case &c : cases) {
    Loaded l;
    l.doc = Open(l.arena.arena, CatalogFile(c.objects));
    PdfDecodeStatus status = {};
    Str8 program = PDF_ExtractFontFile(l.arena.arena, l.doc, PDF_GetObject(l.doc, 2, 0), &status);
    EXPECT_EQ(S(status.message), c.message);
    EXPECT_EQ(status.ok != 0, c.message[0] == 0);
    if (status.ok) {
      EXPECT_EQ(S(program), "T1");
    }
  }
  PdfDecodeStatus status = {};
  PDF_ExtractFontFile(0, 0, 0, &status);
  EXPECT_EQ(S(status.message), "null font extract args");
}

TEST(PdfFontProgram, UnicodeFromTheEmbeddedCmap) {
  // Unicode A–C map to glyphs 4–6; the (3,1) table also maps U+20AC to glyph 3.
  std::string program = Program({{3, 1, Format4({{0x20AC, 0x20AC, 0xFFFF - 0x20AC + 1 + 3, 0},
                                                  {0x41, 0x43, 0xFFFF - 0x40 + 1 + 3, 0}, kEnd})}});
  {
    // No ToUnicode: encoding entries stay; codes 1–255 fill empty entries with themselves,
    // then glyph ids 1–255 with their code.
    Loaded l;
    // /bullet is not a recognised name, so it leaves code 65 unchanged. Code 1 stays empty because
    // the cmap has neither a character 1 nor a glyph 1, whereas codes 3 and 5 are filled through
    // the glyph ids.
    PdfFont *f = LoadFirst(l, TrueTypeFont(program, "/Encoding << /Differences [65 /bullet] >>"));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->unicode.has_mapping);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 0x42), (u32)'B');  // from the encoding
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 3), 0x20ACu);       // glyph id 3
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 5), (u32)'B');      // glyph id 5
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 1), 0u);
  }
  {
    // A ToUnicode entry means the program is never read.
    Loaded l;
    // The helper's objects are numbers 2 to 4, so the map pushed next becomes object 5, as the
    // extra entry expects. Code 3 would give U+20AC if the program were read, so its 0 below is
    // the proof that it was not.
    std::vector<std::string> objects = TrueTypeFont(program, "/ToUnicode 5 0 R");
    objects.push_back(Stream("", "beginbfchar <07> <0078> endbfchar"));
    PdfFont *f = LoadFirst(l, objects);
    ASSERT_TRUE(f);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 7), (u32)'x');
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 3), 0u);
  }
  {
    // An OpenType program with CFF outlines leaves the map as it was.
    Loaded l;
    PdfFont *f = LoadFirst(l, TrueTypeFont(Program({{3, 1, Format4({{0x41, 0x43, 1, 0}, kEnd})}}, "OTTO")));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->unicode.has_mapping);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 0x42), (u32)'B');
  }
  {
    // Type0 with identity: the glyph id is the CID.
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("/FontDescriptor 3 0 R"), "<< /FontFile2 4 0 R >>", Stream("", program)});
    ASSERT_TRUE(f);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 4), (u32)'A');
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 3), 0x20ACu);
  }
  {
    // Type0 with a CIDToGIDMap: every CID whose glyph is the cmap's glyph gets the code; CID 300
    // shows glyph 5 and CID 301 glyph 4, as do CIDs 2 and 7.
    std::string map(2 * 302, '\0');
    // Writes one big-endian map entry. The map has 302 entries, CIDs 0 to 301, and those not set
    // name glyph 0.
    auto set = [&](u32 cid, u32 gid) { map[2 * cid] = (char)(gid >> 8), map[2 * cid + 1] = (char)gid; };
    set(300, 5), set(301, 4), set(2, 5), set(7, 4);
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("/FontDescriptor 3 0 R /CIDToGIDMap 5 0 R"), "<< /FontFile2 4 0 R >>",
                               Stream("", program), Stream("/Filter /FlateDecode", Deflated(map))});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->cid_to_gid_count, 302u);
    // The chain is CID to glyph through the map, then glyph to code through the cmap: 300 gives
    // glyph 5, which is B. CIDs on both sides of 256 are checked because the two kinds are stored
    // differently.
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 300), (u32)'B');
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 301), (u32)'A');
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 2), (u32)'B');
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 7), (u32)'A');
    // CIDs 4 and 5 point to glyph 0 in the map. A value here would mean that the CID was taken as
    // the glyph id in spite of the map.
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 4), 0u);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 5), 0u);
  }
}

// ---- Text advances and Type3 glyph forms ---------------------------------------------------

TEST(PdfFontText, Advances) {
  Loaded l;
  l.doc = Open(l.arena.arena,
               CatalogFile({"<< /Type /Font /Subtype /TrueType /FirstChar 32 /LastChar 122 /Widths [" +
                                [] {
                                  // Builds 91 widths for codes 32 to 122: 250 for the space and
                                  // 500 for the rest, so the space can be told apart in the sums.
                                  std::string w;
                                  for (int i = 32; i <= 122; i += 1) w += i == 32 ? "250 " : "500 ";
                                  return w;
                                }() +
                                "] >>",
                            Type0("/DW 1000 /W [32 [300]]"),
                            "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs << >> "
                            "/FirstChar 97 /LastChar 98 /Widths [50 60] >>",
                            "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
                            "/FirstChar 97 /LastChar 97 /Widths [600] >>",
                            "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs << >> "
                            "/FontDescriptor << /MissingWidth 30 >> >>"}));
  PdfFont *tt = l.Font(2), *cid = l.Font(3), *t3 = l.Font(4), *t3k = l.Font(5), *t3m = l.Font(6);
  ASSERT_TRUE(tt && cid && t3 && t3k && t3m);
  // The expected advance per glyph is (width / 1000 * tfs + tc + tw) * th, with tw added for the
  // single byte 32 alone. For Type3 the width goes through the FontMatrix instead: 50 * 0.01 * 12
  // = 6. The built-in default 500 is exempt and stays 0.5 * 12 = 6, where the matrix would have
  // made it 60; a MissingWidth from the file is not exempt, so 30 * 0.01 * 10 = 3.
  struct Case {
    const char *what;
    PdfFont *font;
    std::string text;
    f64 tfs, tc, tw, th, want;
  } cases[] = {
      {"five letters at 12 pt", tt, "hello", 12, 0, 0, 1, 30},
      {"Tc per glyph and Th", tt, "ab", 10, 1, 0, 0.5, (5 + 1 + 5 + 1) * 0.5},
      {"Tw on byte 32 of a one-byte font", tt, "a b", 10, 0, 3, 1, 5 + 2.5 + 3 + 5},
      {"no Tw for a two-byte font's 0x0020", cid, std::string("\x00\x20\x00\x41", 4), 10, 0, 3, 1, 3 + 10},
      {"odd byte of a two-byte font ignored", cid, std::string("\x00\x41\x00", 3), 10, 0, 0, 1, 10},
      {"one byte of a two-byte font", cid, std::string("\x00", 1), 10, 0, 0, 1, 0},
      {"no font: 500 per byte", 0, "abc", 10, 0, 0, 1, 15},
      {"no font: Tw on a space", 0, " ", 10, 1, 2, 1, 5 + 1 + 2},
      {"code without width takes the default", tt, "\x7f", 10, 0, 0, 1, 5},
      {"Type3 widths through FontMatrix 0.01", t3, "ab", 12, 0, 0, 1, 12 * 0.5 + 12 * 0.6},
      {"Type3 widths through FontMatrix 0.001", t3k, "a", 12, 0, 0, 1, 7.2},
      {"Type3 built-in default stays 500 thousandths", t3, "c", 12, 0, 0, 1, 6},
      {"Type3 MissingWidth through FontMatrix 0.01", t3m, "c", 10, 0, 0, 1, 3},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(PDF_FontTextAdvance(c.font, AsStr8(c.text), c.tfs, c.tc, c.tw, c.th), c.want, 1e-9) << c.what;
  }
}

TEST(PdfFontText, Type3GlyphFormsAndMatrices) {
  Loaded l;
  // The glyph stream carries its own BBox and Matrix so that the test can see the form take the
  // font's box and drop the matrix. Filter and Custom must pass through. The entry for /b is a
  // dictionary without stream data.
  PdfFont *f = LoadFirst(
      l, {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] "
          "/CharProcs << /a 3 0 R /b 4 0 R >> /Resources << /XObject << >> >> /Encoding << /Differences [97 /a /b] >> >>",
          Stream("/BBox [9 9 9 9] /Matrix [2 0 0 2 0 0] /Filter /ASCIIHexDecode /Custom 1", "30>"),
          "<< /NotAStream true >>"});
  ASSERT_TRUE(f);
  PdfObject *proc = PDF_Type3CharProc(l.doc, f, 'a');
  ASSERT_TRUE(proc);
  PdfObject *form = PDF_Type3GlyphForm(l.arena.arena, l.doc, proc, f->font_bbox, f->resources);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->type, (u32)PdfObj_Stream);
  // The form points at the glyph's stream bytes and does not copy them, so they must stay alive as
  // long as the form is used.
  EXPECT_EQ(form->dict.data, proc->dict.data);
  PdfObject *bbox = PDF_DictGet(l.doc, form, Str8C("BBox"));
  ASSERT_TRUE(bbox && bbox->type == PdfObj_Array && bbox->array.count == 4);
  EXPECT_EQ(bbox->array.items[2]->type, (u32)PdfObj_Real);
  EXPECT_EQ(bbox->array.items[2]->real, 750);
  EXPECT_EQ(PDF_DictGet(l.doc, form, Str8C("Resources")), f->resources);
  // The Matrix entry is left out because the glyph matrix computed further down already maps glyph
  // space through the FontMatrix; one kept from the stream would scale the glyph a second time.
  EXPECT_EQ(PDF_DictGet(l.doc, form, Str8C("Matrix")), nullptr);
  EXPECT_TRUE(PDF_DictGet(l.doc, form, Str8C("Custom")));
  PdfDecodeStatus status = {};
  // The kept Filter still applies to the shared bytes: hex 30 decodes to the character 0.
  EXPECT_EQ(S(PDF_DecodeStream(l.arena.arena, l.doc, form, &status)), "0");
  EXPECT_EQ(PDF_Type3GlyphForm(l.arena.arena, l.doc, PDF_Type3CharProc(l.doc, f, 'b'), f->font_bbox, 0), nullptr);
  u64 entries = 0;
  // With no resources given, the form must not get a Resources entry at all, which the entry count
  // below shows.
  PdfObject *no_resources = PDF_Type3GlyphForm(l.arena.arena, l.doc, proc, f->font_bbox, 0);
  for (PdfDictEntry *e = no_resources->dict.first; e; e = e->next) entries += 1;
  EXPECT_EQ(entries, 4u);  // BBox, Filter, Custom, Length

  const f64 tm[6] = {1, 0, 0, 1, 100, 200}, ctm[6] = {2, 0, 0, 2, 0, 0};
  f64 trm[6], g[6];
  PDF_TextRenderingMatrix(trm, 12, 0.5, 3, tm, ctm);
  // The text matrix scales x by 12 * 0.5 = 6 and y by 12, with rise 3; the CTM then doubles
  // everything. That gives 12 and 24, x = 100 * 2 = 200 and y = (200 + 3) * 2 = 406. Horizontal
  // scaling must not affect y.
  const f64 want_trm[6] = {12, 0, 0, 24, 200, 406};
  for (int i = 0; i < 6; i += 1) EXPECT_NEAR(trm[i], want_trm[i], 1e-12) << i;
  PDF_Type3GlyphMatrix(g, f, trm);
  // The FontMatrix is applied before the rendering matrix, so the scales become 0.001 * 12 and
  // 0.001 * 24 while the origin stays where it was.
  const f64 want_g[6] = {0.012, 0, 0, 0.024, 200, 406};
  for (int i = 0; i < 6; i += 1) EXPECT_NEAR(g[i], want_g[i], 1e-12) << i;
}

// ---- Hostile fonts -------------------------------------------------------------------------

// Each case ends well within the loose bound; the bound only catches a runaway.
const f64 kLooseSeconds = 30;

// The monotonic clock is used so that an adjustment of the system time during a test cannot
// distort the measured span.
f64 Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

TEST(PdfFontHostile, LargeMapsStayFast) {
  {
    // A 262,144-entry CIDToGIDMap naming glyph 1 everywhere and a cmap of 32,000 codes on
    // glyph 1: the pairs fill up, then only one-byte CIDs take later codes.
    std::vector<u16> glyph_array(32001, 1);
    // A range_offset of 4 sends each code from 0 to 32000 to the glyph array, where it finds glyph
    // 1. The subtable is 14 + 18 + 64002 = 64034 bytes, which still fits its 16-bit length field;
    // a much longer array would not.
    std::string program = Program({{3, 1, Format4({{0, 32000, 0, 4}, kEnd}, glyph_array)}});
    std::string map;
    for (u32 i = 0; i < 262144; i += 1) map += BE16(1);
    f64 start = Seconds();
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("/FontDescriptor 3 0 R /CIDToGIDMap 5 0 R"), "<< /FontFile2 4 0 R >>",
                               Stream("/Filter /FlateDecode", Deflated(program)),
                               Stream("/Filter /FlateDecode", Deflated(map))});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->cid_to_gid_count, 262144u);
    // Code 1 alone takes 262144 - 256 = 261888 pairs, one for each CID from 256 up, so a few more
    // codes reach the limit. What follows must be dropped without walking the whole map for each
    // of the 32,000 codes.
    EXPECT_EQ(f->unicode.count, (u64)PDF_CMAP_MAX_PAIRS);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 300), 1u);       // the first code stored for CID 300
    // The two stores differ on duplicates: a look-up in the pair list returns the first value,
    // while the direct table for CIDs below 256 is overwritten by each later code.
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 200), 32000u);   // one-byte CIDs keep the last code
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 262143), 1u);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
  }
  {
    // The same map with each glyph on four CIDs and a cmap of 65,535 codes on distinct glyphs.
    std::string program = Program({{3, 1, Format4({{0, 0xFFFE, 1, 0}, kEnd})}});
    std::string map;
    // CID i shows glyph i % 65535 + 1, and the cmap gives that glyph to code i % 65535. CIDs 300
    // and 65835 therefore share glyph 301 and both read as code 300.
    for (u32 i = 0; i < 262144; i += 1) map += BE16(i % 65535 + 1);
    f64 start = Seconds();
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("/FontDescriptor 3 0 R /CIDToGIDMap 5 0 R"), "<< /FontFile2 4 0 R >>",
                               Stream("/Filter /FlateDecode", Deflated(program)),
                               Stream("/Filter /FlateDecode", Deflated(map))});
    ASSERT_TRUE(f);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 300), 300u);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 65535 + 300), 300u);
    EXPECT_EQ(PDF_FontCodeToUnicode(f, 200), 200u);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
  }
  {
    // A CMap of 262,144 pairs and half a million two-byte characters.
    std::string cmap = "begincodespacerange <0000> <FFFF> endcodespacerange ";
    // Five full ranges ask for 5 * 65536 = 327680 pairs, more than the limit. The first range
    // starts at CID 0, so with the first pair winning each code maps to itself; the later ranges
    // are shifted by 7, 14 and so on, and would show up as a different CID.
    for (int i = 0; i < 5; i += 1) cmap += "begincidrange <0000> <FFFF> " + std::to_string(i * 7) + " endcidrange ";
    f64 start = Seconds();
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0("/W [0 70000 250]", "/Encoding 3 0 R"), Stream("", cmap)});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->cmap_count, (u64)PDF_CMAP_MAX_PAIRS);
    EXPECT_EQ(PDF_FontCodeToCid(f, 0x1234), 0x1234u);
    std::string text;
    // BE16 keeps the low 16 bits, so multiplying by 7919 scatters the codes over the whole range
    // instead of asking for them in order. Each CID is within the W range 0 to 70000, so each
    // character advances 250 / 1000 * 4 = 1 and the sum equals the number of characters.
    for (u32 i = 0; i < 500000; i += 1) text += BE16(i * 7919);
    EXPECT_NEAR(PDF_FontTextAdvance(f, AsStr8(text), 4, 0, 0, 1), 500000.0, 1e-6);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
  }
  {
    // A W array of a million entries: overlapping ranges, each CID in every one of them.
    std::string w = "/W [";
    // Three numbers per range make 999,999 entries. The first range is 0 to 1000000 with width 1,
    // so it wins for each CID probed, although the other ranges overlap it with widths up to 7.
    for (u32 i = 0; i < 333333; i += 1) w += std::to_string(i % 5) + " 1000000 " + std::to_string(i % 7 + 1) + " ";
    w += "]";
    f64 start = Seconds();
    Loaded l;
    PdfFont *f = LoadFirst(l, {Type0(w)});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->cid_width_count, 333333u);
    EXPECT_EQ(CidWidth(f, 999999), 1);
    EXPECT_EQ(CidWidth(f, 3), 1);
    std::string text;
    // Codes repeat after 65536 because of the 16-bit cut. At size 1000 a width of 1 advances
    // exactly 1, so the total is again the number of characters.
    for (u32 i = 0; i < 200000; i += 1) text += BE16(i);
    EXPECT_NEAR(PDF_FontTextAdvance(f, AsStr8(text), 1000, 0, 0, 1), 200000.0, 1e-6);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
  }
  {
    // 100,000 Type3 glyphs: one CharProcs look-up per code, not per glyph.
    std::string procs = "<< ";
    // The 20,000 unused names stand before /a, so a look-up that walks the dictionary has to pass
    // them all; doing that for each glyph shown would take about a billion comparisons.
    for (int i = 0; i < 20000; i += 1) procs += "/g" + std::to_string(i) + " 3 0 R ";
    procs += "/a 3 0 R >>";
    f64 start = Seconds();
    Loaded l;
    PdfFont *f = LoadFirst(l, {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 2048000 2048000] /CharProcs " + procs +
                                   " /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] >>",
                               Stream("", "0 0 m f")});
    ASSERT_TRUE(f);
    u64 found = 0;
    // Odd turns ask for a, which has a procedure, and even turns for b, which Differences does not
    // name, so half of the 100,000 calls succeed. The failing look-ups are repeated as often as
    // the successful ones.
    for (u32 i = 0; i < 100000; i += 1) found += PDF_Type3CharProc(l.doc, f, i % 2 ? 'a' : 'b') != 0;
    EXPECT_EQ(found, 50000u);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
  }
}

}  // namespace
