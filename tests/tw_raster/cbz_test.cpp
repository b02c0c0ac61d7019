// Comic book archives: the page listing of a Python-made .cbz (natural order, junk left out,
// ComicInfo fields), the name rules as tables, CBZ_Open's failures with their codes and
// messages, ComicInfo cases through the XML pull reader, and damaged archives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/cbz.h"
#include "zip_test_archives.h"

namespace cbz_test {
using namespace raster_fixtures;
using namespace raster_test;
using namespace zip_test;

// The first number caps the archive's size in bytes (512 MiB), the second its page count. The
// cases in OpenFailures put smaller values in the same two fields.
const CbzLimits app_limits = {536870912ull, 8192};

// Copies by the counted size, so a zero byte inside the value does not cut it short.
std::string Text(Str8 s) { return std::string((const char *)s.str, s.size); }
// Borrows the pointer without copying, so the result is valid only as long as the C string, and
// its size ends at the first zero byte.
Str8 S(const char *s) { return Str8Make(s, strlen(s)); }

// An archive of the named members (written by libzip), each holding its own name as bytes.
std::string Archive(Arena *arena, const std::vector<std::pair<std::string, std::string>> &members) {
  // In each pair the first string is the member's name and the second its contents. Members are
  // pushed in vector order, which StableOrderForEqualNames relies on as the archive order.
  ZipWriteList list = {};
  for (const auto &m : members) {
    Str8 name = PushStr8Copy(arena, AsStr8(m.first));
    Str8 data = PushStr8Copy(arena, AsStr8(m.second));
    Zip_WriteListPush(arena, &list, name, data, 0, 0);
  }
  Str8 bytes = Zip_WriteArchive(arena, &list);
  // The copy lets callers hold the archive as an ordinary string, apart from the arena that built
  // it.
  return std::string((const char *)bytes.str, bytes.size);
}

// Page2 must land between page1 and page10: case is ignored and digit runs compare as numbers,
// where plain byte order would put the capital P first and page10 ahead of page2.
TEST(Cbz, FixtureListsPagesInNaturalOrderWithComicInfo) {
  TestArena test;
  std::string bytes = Fixture("cbz", "comic.cbz");
  CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(bytes), app_limits);
  ASSERT_TRUE(cbz->ok) << Text(cbz->error_message);
  ASSERT_EQ(cbz->page_count, 3u);
  EXPECT_EQ(Text(cbz->pages[0].name), "pages/page1.png");
  EXPECT_EQ(Text(cbz->pages[1].name), "pages/Page2.PNG");
  EXPECT_EQ(Text(cbz->pages[2].name), "pages/page10.png");
  EXPECT_EQ(cbz->comic_info_present, 1u);
  EXPECT_EQ(Text(cbz->title), "First Title");
  EXPECT_EQ(Text(cbz->series), "Orbit");
  EXPECT_EQ(Text(cbz->number), "7");
  EXPECT_EQ(Text(cbz->writer), "A. Writer");
  EXPECT_EQ(Text(cbz->language_iso), "en");
  EXPECT_EQ(Text(cbz->publisher), "");
  EXPECT_EQ(cbz->comic_info_page_count, 3);
  // Each page extracts to a PNG of its own.
  for (u64 i = 0; i < cbz->page_count; i += 1) {
    // The listing is sorted, so a page's place in it is not its place in the zip. Extraction has
    // to go through entry_index, not i.
    Str8 page = Zip_ExtractEntry(test.arena, &cbz->reader, cbz->pages[i].entry_index);
    ASSERT_EQ(page.size, cbz->pages[i].uncompressed_size);
    EXPECT_EQ(memcmp(page.str, "\x89PNG", 4), 0);
  }
  Zip_CloseReader(&cbz->reader);
}

TEST(Cbz, NameRules) {
  // The result is compared exactly, so the function must return -1, 0 or 1 and not just a value of
  // the right sign. Leading zeros do not count ("a01" equals "a1"), but a run of zeros still
  // outranks no digits at all ("a00" after "a"). The byte C2 sorts after '1', which holds only if
  // bytes compare as unsigned.
  struct Order {
    const char *a, *b;
    i32 result;
  } orders[] = {
      {"page9", "page10", -1}, {"page1.jpeg", "Page2.JPG", -1}, {"Page2.JPG", "page10.png", -1},
      {"a01", "a1", 0},        {"007", "7", 0},                 {"ABC", "abc", 0},
      {"abc", "abcd", -1},     {"", "", 0},                     {"b", "a", 1},
      {"x\xC2", "x1", 1},      {"v2-10", "v2-9", 1},            {"a00", "a", 1},
  };
  for (const Order &o : orders) {
    EXPECT_EQ(CBZ_NaturalCompare(S(o.a), S(o.b)), o.result) << o.a << " vs " << o.b;
    // Swapping the arguments must negate the result. A comparison without this symmetry would give
    // the sort no consistent order.
    EXPECT_EQ(CBZ_NaturalCompare(S(o.b), S(o.a)), -o.result) << o.b << " vs " << o.a;
  }
  // The two answers are separate: "notes.txt" is neither junk nor a page, while "__MACOSX/a.jpg"
  // is junk and so no page despite its extension. Junk files match on the whole last path
  // component, so "Thumbs.db.png" is a page, and a backslash does not separate folders. A bare
  // ".jpg" counts as a page, "jpg" without a dot does not.
  struct Name {
    const char *name;
    bool junk, page;
  } names[] = {
      {"page.jpg", false, true},         {"PAGE.JPEG", false, true},       {"a/b.png", false, true},
      {"x.webp", false, true},           {"x.gif", false, true},           {"x.BMP", false, true},
      {"x.tif", false, true},            {"x.TIFF", false, true},          {"x.jpe", false, false},
      {"jpg", false, false},             {".jpg", false, true},            {"notes.txt", false, false},
      {"__MACOSX/a.jpg", true, false},   {"x/__macosx/a.jpg", true, false}, {"Thumbs.db", true, false},
      {"deep/folder/thumbs.DB", true, false}, {".DS_Store", true, false}, {"ComicInfo.xml", true, false},
      {"sub/comicinfo.XML", true, false}, {"a\\Thumbs.db", false, false}, {"Thumbs.db.png", false, true},
  };
  for (const Name &n : names) {
    EXPECT_EQ((bool)CBZ_IsJunkEntry(S(n.name)), n.junk) << n.name;
    EXPECT_EQ((bool)CBZ_IsImagePage(S(n.name)), n.page) << n.name;
  }
}

TEST(Cbz, StableOrderForEqualNames) {
  TestArena test;
  // 40 pages (past any small-array path): pairs that compare equal keep their archive order.
  std::vector<std::pair<std::string, std::string>> members;
  // Counting down stores the numbers in reverse, so the sort has to move pages and cannot pass by
  // leaving them alone. Within a pair, such as "p5.png" and "p05.png", the names compare equal and
  // only the archive order separates them.
  for (int i = 19; i >= 0; i -= 1) {
    members.push_back({"p" + std::to_string(i) + ".png", "first"});
    members.push_back({"p0" + std::to_string(i) + ".png", "second"});
  }
  std::string bytes = Archive(test.arena, members);
  CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(bytes), app_limits);
  ASSERT_TRUE(cbz->ok);
  ASSERT_EQ(cbz->page_count, 40u);
  // Pair k sits at indexes 2k and 2k + 1: for i = 10 that is "p5.png" at 10 and "p05.png" at 11.
  for (u64 i = 0; i < 40; i += 2) {
    EXPECT_EQ(Text(cbz->pages[i].name), "p" + std::to_string(i / 2) + ".png");
    EXPECT_EQ(Text(cbz->pages[i + 1].name), "p0" + std::to_string(i / 2) + ".png");
  }
  Zip_CloseReader(&cbz->reader);
}

// Both limits are inclusive: a file of exactly the byte limit opens and one byte less of limit
// refuses it. The archive "two" has three members, but its text file is not a page, so it fits a
// limit of 2.
TEST(Cbz, OpenFailures) {
  TestArena test;
  std::string three = Archive(test.arena, {{"1.jpg", "a"}, {"2.jpg", "b"}, {"3.jpg", "c"}});
  std::string two = Archive(test.arena, {{"1.jpg", "a"}, {"2.jpg", "b"}, {"x.txt", "c"}});
  std::string none = Archive(test.arena, {{"ComicInfo.xml", "<Title>x</Title>"}, {"a.txt", "b"}});
  struct Case {
    const char *what;
    std::string bytes;
    CbzLimits limits;
    u32 ok, code;
    const char *message;
  } cases[] = {
      {"empty", "", app_limits, 0, 1, "empty buffer"},
      {"too large", three, {three.size() - 1, 8192}, 0, 3, "file too large"},
      {"exactly the byte limit", three, {three.size(), 8192}, 1, 0, ""},
      {"not a zip", "this is not a zip archive, only text", app_limits, 0, 1, "not a zip / zip caps"},
      {"three pages, limit 2", three, {536870912ull, 2}, 0, 3, "too many pages"},
      {"two pages, limit 2", two, {536870912ull, 2}, 1, 0, ""},
      {"no pages", none, app_limits, 0, 2, "no image pages"},
  };
  for (const Case &c : cases) {
    CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(c.bytes), c.limits);
    // A failed open still returns an archive object; the failure is told by ok, error_code and
    // error_message, not by a null pointer.
    ASSERT_NE(cbz, nullptr);
    EXPECT_EQ(cbz->ok, c.ok) << c.what;
    EXPECT_EQ(cbz->error_code, c.code) << c.what;
    EXPECT_EQ(Text(cbz->error_message), c.message) << c.what;
    if (!c.ok) {
      EXPECT_EQ(cbz->reader.open, 0u) << c.what;
      EXPECT_EQ(cbz->page_count, 0u) << c.what;
    }
    // Runs for refused archives too, so closing must accept a reader that is not open.
    Zip_CloseReader(&cbz->reader);
  }
}

TEST(Cbz, ComicInfoFields) {
  // A page_count of -1 means that no PageCount was read. The number ends at the first character
  // that is not a digit, so "-3x" gives -3. An XML error does not fail the archive: the
  // single-quote case still opens, with its title empty.
  struct Case {
    const char *what;
    std::string xml;
    const char *title, *series;
    i64 page_count;
  } cases[] = {
      {"two Titles keep the first", "<ComicInfo><Title>One</Title><Title>Two</Title></ComicInfo>", "One", "", -1},
      {"two PageCounts keep the last", "<ComicInfo><PageCount>5</PageCount><PageCount>9</PageCount></ComicInfo>", "",
       "", 9},
      {"namespace prefix", "<ns:ComicInfo><ns:Series>S</ns:Series></ns:ComicInfo>", "", "S", -1},
      {"24 and a line break", "<ComicInfo><PageCount>24\n</PageCount></ComicInfo>", "", "", 24},
      {"negative count", "<PageCount>-3x</PageCount>", "", "", -3},
      {"case-insensitive names", "<TITLE>Upper</TITLE>", "Upper", "", -1},
      {"a comment stops the reading",
       "<ComicInfo><Title>Kept</Title><!-- a note here --><Series>Lost</Series></ComicInfo>", "Kept", "", -1},
      {"declaration and attributes",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo a=\"1\" b = \"2\"><Title>T</Title><Empty/>"
       "<Series>S</Series></ComicInfo>",
       "T", "S", -1},
      {"single-quoted attribute is an error", "<ComicInfo a='1'><Title>T</Title></ComicInfo>", "", "", -1},
      {"text runs to the next tag", "<Title>  spaced text  </Title>", "spaced text  ", "", -1},
  };
  for (const Case &c : cases) {
    TestArena test;
    // The extra p.png is needed because an archive without an image page is refused, whatever its
    // ComicInfo.xml says.
    std::string bytes = Archive(test.arena, {{"ComicInfo.xml", c.xml}, {"p.png", "x"}});
    CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(bytes), app_limits);
    ASSERT_TRUE(cbz->ok) << c.what;
    EXPECT_EQ(cbz->comic_info_present, 1u) << c.what;
    EXPECT_EQ(Text(cbz->title), c.title) << c.what;
    EXPECT_EQ(Text(cbz->series), c.series) << c.what;
    EXPECT_EQ(cbz->comic_info_page_count, c.page_count) << c.what;
    if (cbz->title.size) {
      // The title is also zero-terminated just past its size, so it can be used as a C string.
      EXPECT_EQ(cbz->title.str[cbz->title.size], 0) << c.what;
    }
    Zip_CloseReader(&cbz->reader);
  }
  // A ComicInfo.xml in a folder is not read; without one the fields stay empty.
  TestArena test;
  std::string nested = Archive(test.arena, {{"sub/ComicInfo.xml", "<Title>T</Title>"}, {"p.png", "x"}});
  CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(nested), app_limits);
  ASSERT_TRUE(cbz->ok);
  EXPECT_EQ(cbz->comic_info_present, 0u);
  EXPECT_EQ(cbz->comic_info_page_count, -1);
  Zip_CloseReader(&cbz->reader);
}

TEST(Cbz, XmlPullReader) {
  TestArena test;
  // Text outside an element joins the token after it, so "text<c" is skipped whole.
  std::string xml = "<a x=\"1\" y=\"2\"><b/>text <c>inner</c></a>";
  // The caller supplies the root. It is passed as the previous element on the first call, and then
  // gathers the element count, the error flag and the children.
  XmlElement *root = PushArray(test.arena, XmlElement, 1);
  std::vector<std::string> names, texts;
  for (XmlElement *e = XML_NextElement(test.arena, root, AsStr8(xml)); e; e = XML_NextElement(test.arena, e, AsStr8(xml))) {
    names.push_back(Text(e->name));
    texts.push_back(Text(e->text));
    // The reader builds a flat list: b and c are nested inside a in the text, yet each has the
    // root as its parent and depth 1.
    EXPECT_EQ(e->parent, root);
    EXPECT_EQ(e->depth, 1u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"", "", "inner"}));
  EXPECT_EQ(root->element_count, 3u);
  EXPECT_EQ(root->error, 0u);
  ASSERT_NE(root->first_child, nullptr);
  ASSERT_NE(root->first_child->attributes, nullptr);
  int attributes = 0;
  // Attributes hang in linked lists spread over 32 slots. Walking all the slots counts them
  // without depending on which slot a name falls into.
  for (u32 i = 0; i < 32; i += 1) {
    for (XmlAttribute *a = root->first_child->attributes[i].first; a; a = a->next) attributes += 1;
  }
  EXPECT_EQ(attributes, 2);

  // The 65,537th element sets the error flag and ends the reading.
  std::string many;
  for (int i = 0; i < 65537; i += 1) many += "<e/>";
  XmlElement *big = PushArray(test.arena, XmlElement, 1);
  u32 pulled = 0;
  // A null return ends the loop both at the end of the text and on an error, so only the root's
  // error flag tells the two apart.
  for (XmlElement *e = XML_NextElement(test.arena, big, AsStr8(many)); e; e = XML_NextElement(test.arena, e, AsStr8(many))) {
    pulled += 1;
  }
  EXPECT_EQ(pulled, 65536u);
  EXPECT_EQ(big->error, 1u);
}

TEST(Cbz, DamagedArchivesFailCleanly) {
  TestArena test;
  std::string bytes = Fixture("cbz", "comic.cbz");
  // Damaged input may open or fail, so nothing is asserted about the result; the run passes by
  // getting through open, extraction and close. The temporary arena scope gives back each run's
  // memory, and the reader is closed before that scope ends.
  auto run = [&](const std::string &damaged) {
    TempArena temp = TempArenaBegin(test.arena);
    std::string copy = damaged;
    CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(copy), app_limits);
    if (cbz->ok) {
      for (u64 i = 0; i < cbz->page_count; i += 1) Zip_ExtractEntry(test.arena, &cbz->reader, cbz->pages[i].entry_index);
    }
    Zip_CloseReader(&cbz->reader);
    TempArenaEnd(temp);
  };
  // Cuts go in steps of 5 bytes until fewer than 200 remain, then byte by byte, because a zip
  // keeps its directory and end record at the tail.
  for (size_t n = 0; n < bytes.size(); n += (n + 200 > bytes.size()) ? 1 : 5) run(bytes.substr(0, n));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::string damaged = bytes;
    // Flips one bit in every third byte. As 3 and 8 share no factor, the bit position runs through
    // all eight values: 0, 3, 6, 1, 4, 7, 2, 5.
    damaged[i] = (char)(damaged[i] ^ (1 << (i % 8)));
    run(damaged);
  }
}

// A page declaring 1 KiB that inflates to 1 GiB opens in the listing but is never extracted,
// not even in part; an archive of 4097 pages is refused at open.
TEST(Cbz, ZipBombsAreRefused) {
  TestArena test;
  std::string bomb = DeflatedZeros(1024);
  // The second member is stored as method 8 (deflate) with a declared size of 1024, so the listing
  // sees a small page.
  std::string archive = RawArchive({{"p1.png", "\x89PNG"}, {"p2.png", bomb, 8, 1024, ~0u, 0}});
  CbzArchive *cbz = CBZ_Open(test.arena, AsStr8(archive), app_limits);
  ASSERT_TRUE(cbz->ok);
  ASSERT_EQ(cbz->page_count, 2u);
  // The refusal applies to one entry: the good page in the same archive still extracts.
  EXPECT_EQ(Text(Zip_ExtractEntry(test.arena, &cbz->reader, cbz->pages[0].entry_index)), "\x89PNG");
  Str8 page = Zip_ExtractEntry(test.arena, &cbz->reader, cbz->pages[1].entry_index);
  EXPECT_EQ(page.size, 0u);
  EXPECT_EQ(page.str, nullptr);
  Zip_CloseReader(&cbz->reader);

  // 4097 pages are well under the 8192 of app_limits, so the refusal comes from the zip reader's
  // own cap and carries the zip error, not "too many pages".
  std::vector<RawMember> many(4097);
  for (u32 i = 0; i < many.size(); i += 1) many[i] = {"page" + std::to_string(i) + ".jpg", "x"};
  // The archive bytes are a temporary that is gone after this statement, so only the error fields
  // are read from here on.
  cbz = CBZ_Open(test.arena, AsStr8(RawArchive(many)), app_limits);
  EXPECT_FALSE(cbz->ok);
  EXPECT_EQ(cbz->error_code, (u32)CbzError_NotZip);
  EXPECT_EQ(Text(cbz->error_message), "not a zip / zip caps");
}

}  // namespace cbz_test
