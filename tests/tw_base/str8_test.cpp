// Strings: pushes and lists, UTF-8/16/32 conversions, matching and search, path
// normalisation and globs, byte-size text, key names and the small numeric helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw_base/fmt.h"
#include "tw_base/intrinsics.h"
#include "tw_base/str8.h"

// Named so that the helpers stay apart from other test files in a unity build.
namespace str8_test {

// Most tests here run a table of inputs and expected results through one string, path or number
// function. Random tests with fixed seeds compare a function with a simple second calculation or
// with its own inverse. Functions that allocate push into the arena of the Str8Test fixture, and
// several tests also check the terminating zero and how far the arena position moved. S, Std and
// Bytes convert between literals, Str8 and std::string for the comparisons.
static Str8 S(const char *text) { return Str8C(text); }
static std::string Std(Str8 s) { return std::string((const char *)s.str, s.size); }
// Takes the length from the list, so a zero byte can be part of the text, which a plain C string
// would end at.
static std::string Bytes(std::initializer_list<u8> bytes) { return std::string(bytes.begin(), bytes.end()); }

class Str8Test : public ::testing::Test {
 protected:
  void SetUp() override { arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "str8_test"}); }
  void TearDown() override { ArenaRelease(arena); }
  Arena *arena = 0;
};

// Concatenating two empty strings still gives a valid pointer to a zero byte, so the result can be
// passed on as a C string.
TEST_F(Str8Test, PushesAreZeroTerminated) {
  Str8 empty = PushStr8Cat(arena, Str8{}, Str8{});
  ASSERT_NE(empty.str, nullptr);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.str[0], 0);

  Str8 cat = PushStr8Cat(arena, S("ab"), S("cde"));
  EXPECT_EQ(Std(cat), "abcde");
  EXPECT_EQ(cat.str[cat.size], 0);

  // In the source the byte after the prefix is 'l', so the copy has to write its own terminator.
  Str8 copy = PushStr8Copy(arena, Str8Prefix(S("hello"), 3));
  EXPECT_EQ(Std(copy), "hel");
  EXPECT_EQ(copy.str[3], 0);
}

// U64Max plus one byte for the terminator would wrap to 0 and allocate next to nothing. The
// patterns hold the literal text of the asserted conditions, so rewording those breaks this test.
TEST_F(Str8Test, PushSizeOverflowIsAnAssertion) {
  EXPECT_DEATH(PushStr8Buffer(arena, U64Max), "Assert failed: !AddU64Overflow\\(byte_count, 1, &alloc_size\\)");
  // One real byte is enough behind this size, because the assertion has to fire before anything is
  // read. U64Max + 2 would wrap to 1.
  Str8 huge = {(u8 *)"x", U64Max};
  EXPECT_DEATH(PushStr8Cat(arena, huge, S("ab")), "Assert failed: !AddU64Overflow\\(s1.size, s2.size, &str.size\\)");
}

TEST_F(Str8Test, ListPushCopyAndJoin) {
  Str8List list = {};
  Str8 parts[] = {S("one"), S(""), S("three")};
  for (Str8 part : parts) Str8ListPush(arena, &list, part);
  EXPECT_EQ(list.node_count, 3u);
  // 3 + 0 + 5: the empty string adds a node but no bytes.
  EXPECT_EQ(list.total_size, 8u);

  Str8List copy = Str8ListCopy(arena, &list);
  ASSERT_EQ(copy.node_count, 3u);
  EXPECT_EQ(copy.total_size, 8u);
  u64 i = 0;
  for (Str8Node *node = copy.first; node; node = node->next, i += 1) {
    // The copy must own its bytes and not share them with the original list.
    EXPECT_NE(node->string.str, parts[i].str);
    EXPECT_EQ(Std(node->string), Std(parts[i]));
    EXPECT_EQ(node->string.str[node->string.size], 0);
  }
  EXPECT_EQ(copy.last->next, nullptr);

  Str8JoinParams params = {S("["), S(", "), S("]")};
  Str8 joined = Str8ListJoin(arena, &list, &params);
  // An empty item still gets its separators, hence the two commas in a row.
  EXPECT_EQ(Std(joined), "[one, , three]");
  EXPECT_EQ(joined.str[joined.size], 0);
  EXPECT_EQ(Std(Str8ListJoin(arena, &list, 0)), "onethree");

  Str8List none = {};
  // With no items the opening and closing texts remain, but no separator.
  EXPECT_EQ(Std(Str8ListJoin(arena, &none, &params)), "[]");
  Str8 nothing = Str8ListJoin(arena, &none, 0);
  EXPECT_EQ(nothing.size, 0u);
  EXPECT_EQ(nothing.str[0], 0);
}

////////////////////////////////
// Unicode

TEST(Str8Unicode, DecodeTable) {
  struct Case {
    std::string bytes;
    u64 available;
    u32 codepoint, inc;  // codepoint R stands for the replacement value
  };
  // Lies above U+10FFFF, so it cannot be mistaken for a character that a case really expects.
  const u32 R = 0xABCDEF;
  // A rejected sequence advances by one byte, so decoding resumes at the very next byte. Empty
  // input advances by 0, so a loop has to stop at the end by itself.
  Case cases[] = {
      {"", 0, R, 0},
      {"A", 1, 'A', 1},
      {Bytes({0x7F}), 1, 0x7F, 1},
      {Bytes({0xC3, 0xA9}), 2, 0xE9, 2},
      {Bytes({0xDF, 0xBF}), 2, 0x7FF, 2},
      {Bytes({0xE0, 0xA0, 0x80}), 3, 0x800, 3},
      {Bytes({0xE2, 0x82, 0xAC}), 3, 0x20AC, 3},
      {Bytes({0xEF, 0xBF, 0xBF}), 3, 0xFFFF, 3},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 0x1F600, 4},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0x10FFFF, 4},
      {Bytes({0x80}), 1, R, 1},                    // lone continuation
      {Bytes({0xBF, 0x41}), 2, R, 1},
      {Bytes({0xF8, 0x80, 0x80, 0x80}), 4, R, 1},  // no five-byte leads
      {Bytes({0xFF}), 1, R, 1},
      {Bytes({0xC3, 0xA9}), 1, R, 1},              // sequence cut by the available count
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 3, R, 1},
      {Bytes({0xC3, 0x28}), 2, R, 1},              // missing continuation
      {Bytes({0xE2, 0x82, 0x41}), 3, R, 1},
      {Bytes({0xC0, 0x80}), 2, R, 1},              // overlong
      {Bytes({0xC1, 0xBF}), 2, R, 1},
      {Bytes({0xE0, 0x9F, 0xBF}), 3, R, 1},
      {Bytes({0xF0, 0x8F, 0xBF, 0xBF}), 4, R, 1},
      {Bytes({0xED, 0xA0, 0x80}), 3, R, 1},        // surrogates
      {Bytes({0xED, 0xBF, 0xBF}), 3, R, 1},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), 4, R, 1},  // above U+10FFFF
  };
  for (const Case &c : cases) {
    for (b32 strict = 0; strict <= 1; strict += 1) {
      UnicodeDecode d = UTF8Decode((const u8 *)c.bytes.data(), c.available, strict);
      // Strict decoding reports 0xFFFFFFFF, which no character has. Otherwise the result is
      // U+FFFD, which valid text may also contain.
      u32 expected = c.codepoint == R ? (strict ? 0xFFFFFFFFu : 0xFFFDu) : c.codepoint;
      EXPECT_EQ(d.codepoint, expected) << "case of " << c.bytes.size() << " bytes, first " << (int)(u8)c.bytes[0];
      EXPECT_EQ(d.inc, c.inc);
    }
  }
}

TEST(Str8Unicode, EncodeTable) {
  // The cases sit on both sides of each length change: 0x80 needs two bytes, 0x800 three and
  // 0x10000 four. Values above 0x10FFFF become a single question mark.
  struct Case {
    u32 codepoint;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0})},
      {0x7F, Bytes({0x7F})},
      {0x80, Bytes({0xC2, 0x80})},
      {0x7FF, Bytes({0xDF, 0xBF})},
      {0x800, Bytes({0xE0, 0xA0, 0x80})},
      {0xD800, Bytes({0xED, 0xA0, 0x80})},  // surrogates are encoded like any value
      {0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, Bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {0x110000, "?"},
      {0xFFFFFFFF, "?"},
  };
  for (const Case &c : cases) {
    u8 out[8] = {};
    u32 n = UTF8Encode(out, c.codepoint);
    EXPECT_EQ(std::string((char *)out, n), c.bytes) << std::hex << c.codepoint;
  }
}

TEST(Str8Unicode, EveryScalarValueRoundTrips) {
  for (u32 cp = 0; cp <= 0x10FFFF; cp += 1) {
    // The encoder writes surrogates but the decoder refuses them, so they cannot make the round
    // trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    u8 bytes[4];
    u32 n = UTF8Encode(bytes, cp);
    // Strict mode matters here: in the other mode a failed decode would look like a success for
    // U+FFFD itself.
    UnicodeDecode d = UTF8Decode(bytes, n, 1);
    ASSERT_EQ(d.codepoint, cp);
    ASSERT_EQ(d.inc, n);
  }
}

TEST_F(Str8Test, Str16FromStr8) {
  // 0x1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00. A broken sequence yields one 0xFFFD per byte, as each rejected byte is
  // skipped on its own.
  struct Case {
    std::string utf8;
    std::vector<u16> units;
  } cases[] = {
      {"Hi", {'H', 'i'}},
      {Bytes({0xC3, 0x28}), {0xFFFD, '('}},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}},
      {Bytes({0xE2, 0x82, 0xAC, 0xFF, 0x41}), {0x20AC, 0xFFFD, 'A'}},
      {Bytes({0xED, 0xA0, 0x80}), {0xFFFD, 0xFFFD, 0xFFFD}},
      {Bytes({0xF0, 0x9F, 0x98}), {0xFFFD, 0xFFFD, 0xFFFD}},
  };
  for (const Case &c : cases) {
    u64 before = ArenaPos(arena);
    Str16 out = Str16FromStr8(arena, Str8Make(c.utf8.data(), c.utf8.size()));
    ASSERT_EQ(out.size, c.units.size());
    EXPECT_EQ(std::vector<u16>(out.str, out.str + out.size), c.units);
    EXPECT_EQ(out.str[out.size], 0);
    // The unused part of the worst-case push went back to the arena.
    EXPECT_LE(ArenaPos(arena), AlignPow2(before, 2) + (out.size + 1) * 2);
  }
  u64 before = ArenaPos(arena);
  Str16 empty = Str16FromStr8(arena, Str8{});
  EXPECT_EQ(empty.size, 0u);
  // Empty input leaves the arena untouched, without even a terminator.
  EXPECT_EQ(ArenaPos(arena), before);
}

TEST_F(Str8Test, Str8FromStr16AndStr32) {
  // Unpaired surrogates are kept as three-byte sequences instead of being replaced. The UTF-8
  // decoder refuses those sequences, so such text does not convert back.
  struct Case {
    std::vector<u16> units;
    std::string utf8;
  } cases[] = {
      {{'H', 'i'}, "Hi"},
      {{0xD800}, Bytes({0xED, 0xA0, 0x80})},                            // lone high surrogate
      {{0xDE00, 'x'}, Bytes({0xED, 0xB8, 0x80, 'x'})},                  // lone low surrogate
      {{0xD83D, 0xDE00}, Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {{0xDE00, 0xD83D}, Bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD})},  // pair in the wrong order
      {{0xD83D, 'a'}, Bytes({0xED, 0xA0, 0xBD, 'a'})},
      {{0x00E9, 0x20AC}, Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {{}, ""},
  };
  for (const Case &c : cases) {
    u64 before = ArenaPos(arena);
    Str8 out = Str8FromStr16(arena, Str16{(u16 *)c.units.data(), c.units.size()});
    EXPECT_EQ(Std(out), c.utf8);
    // A result without a pointer is accepted, so the terminator is checked only where there is
    // one.
    if (out.str) {
      EXPECT_EQ(out.str[out.size], 0);
    }
    EXPECT_LE(ArenaPos(arena), before + out.size + 1);
  }

  u32 points[] = {'A', 0x20AC, 0x1F600, 0x110000};
  u64 before = ArenaPos(arena);
  Str8 out = Str8FromStr32(arena, Str32{points, ArrayCount(points)});
  EXPECT_EQ(Std(out), Bytes({'A', 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, '?'}));
  EXPECT_EQ(out.str[out.size], 0);
  // Allows for up to 8-byte alignment before the text; the rest of the allocation must have been
  // returned.
  EXPECT_LE(ArenaPos(arena), AlignPow2(before, 8) + out.size + 1);
}

TEST_F(Str8Test, RandomTextRoundTripsThroughUtf16) {
  // A fixed seed repeats the same texts in each run, so a failure can be reproduced.
  u64 seed = 12345;
  auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(seed >> 33);
  };
  for (int round = 0; round < 200; round += 1) {
    std::vector<u8> utf8;
    u32 count = next() % 40;
    for (u32 i = 0; i < count; i += 1) {
      u32 cp = next() % 0x110000;
      // Surrogates would not survive the decoder, so they are replaced to keep the text valid.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
      u8 bytes[4];
      u32 n = UTF8Encode(bytes, cp);
      utf8.insert(utf8.end(), bytes, bytes + n);
    }
    Str8 text = Str8Make(utf8.data(), utf8.size());
    Str16 wide = Str16FromStr8(arena, text);
    Str8 back = Str8FromStr16(arena, wide);
    ASSERT_EQ(Std(back), Std(text));
  }
}

TEST(Str8Unicode, StepCodepoint) {
  // a | C3 A9 | E2 82 AC | F0 9F 98 80: one-based starts 1, 2, 4, 7; size 10.
  Str8 s = Str8Make("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10);
  // Cursor 11 is one past the last byte. Cursors outside 1 to 11 are pulled to the nearer end
  // first, so 0 steps forward to 2 and 50 steps back to 7. Only the sign of the direction counts:
  // -7 from 5 moves to 4, and 0 stays put.
  struct Case {
    u64 cursor;
    i32 direction;
    u64 expected;
  } cases[] = {
      {0, 1, 2},  {1, 1, 2},  {2, 1, 4},   {4, 1, 7},   {7, 1, 11},  {10, 1, 11}, {11, 1, 11}, {50, 1, 11},
      {3, 1, 4},  // a cursor inside a sequence decodes the continuation byte alone
      {11, -1, 7}, {50, -1, 7}, {7, -1, 4}, {4, -1, 2}, {2, -1, 1}, {1, -1, 1}, {0, -1, 1},
      {5, -7, 4}, {6, 0, 6},  {11, 3, 11},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Str8StepCodepoint(s, c.cursor, c.direction), c.expected) << c.cursor << " " << c.direction;
  }
  // Continuation bytes at the start never move the cursor below 1.
  Str8 broken = Str8Make("\x80\x80\x80", 3);
  EXPECT_EQ(Str8StepCodepoint(broken, 4, -1), 1u);
}

TEST(Str8Unicode, PrefixUtf8EndsOnACharacter) {
  // a | C3 A9 | E2 82 AC | F0 9F 98 80
  Str8 s = Str8Make("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10);
  // A cut inside a character drops the whole character: 9 bytes would split the last one, so 6
  // remain. Sizes beyond the text are limited to its length.
  struct Case {
    u64 n;
    u64 size;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const Case &c : cases) EXPECT_EQ(Str8PrefixUtf8(s, c.n).size, c.size) << c.n;
}

////////////////////////////////
// Comparison and search

TEST(Str8Search, MatchTable) {
  // The flags are bits: 1 ignores ASCII case, 2 compares only the length of the shorter string,
  // and 4 treats both slashes as equal. "[" and "{" differ by the same bit as upper and lower case
  // letters and must still stay different, as must bytes above 0x7F.
  struct Case {
    const char *a, *b;
    u32 flags;
    b32 expected;
  } cases[] = {
      {"abc", "abc", 0, 1},     {"abc", "abd", 0, 0},      {"", "", 0, 1},          {"ABC", "abc", 1, 1},
      {"ABC", "abd", 1, 0},     {"[", "{", 1, 0},          {"abc", "abcd", 0, 0},   {"abc", "abcd", 2, 1},
      {"abcd", "abc", 2, 1},    {"abx", "abcd", 2, 0},     {"", "abc", 2, 1},       {"a/b", "a\\b", 4, 1},
      {"a/b", "a\\b", 0, 0},    {"A/B", "a\\b", 5, 1},     {"A/B", "a\\b", 4, 0},   {"A/B", "a\\bcd", 7, 1},
      {"ABC", "abcd", 3, 1},    {"ABC", "abcd", 1, 0},     {"\xE9", "\xC9", 1, 0},  {"ab", "AB", 4, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Str8Match(S(c.a), S(c.b), c.flags), c.expected) << c.a << " vs " << c.b << " flags " << c.flags;
  }
}

TEST(Str8Search, EndsWithTable) {
  // Uses the same flag bits as the match table. An ending longer than the text never matches, and
  // an empty ending does even for empty text.
  struct Case {
    const char *s, *ending;
    u32 flags;
    b32 expected;
  } cases[] = {
      {"photo.png", ".png", 0, 1},   {"photo.PNG", ".png", 0, 0},  {"photo.PNG", ".png", 1, 1},
      {".png", ".png", 1, 1},        {"png", ".png", 1, 0},        {"", "", 0, 1},
      {"abc", "", 0, 1},             {"", "a", 0, 0},              {"a.png.bak", ".png", 1, 0},
      {"scan.tiff", ".ff", 1, 0},    {"x.ff", ".ff", 1, 1},        {"Adwaita-DARK", "-dark", 1, 1},
      {"a\\b", "/b", 4, 1},         {"a\\b", "/b", 0, 0},        {"\xC9.jpg", "\xE9.JPG", 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Str8EndsWith(S(c.s), S(c.ending), c.flags), c.expected) << c.s << " / " << c.ending << " flags " << c.flags;
  }
}

TEST(Str8Search, FindNeedleTable) {
  // Not found is reported as the size of the haystack, 6 for "abcabc", so callers must compare
  // with the size. A start beyond the end is limited to it, and an empty needle is found at the
  // start position. Ignoring case applies to the first byte too: "BA" is found at 1 in "abab".
  struct Case {
    const char *haystack;
    u64 start;
    const char *needle;
    u32 flags;
    u64 expected;
  } cases[] = {
      {"abcabc", 2, "b", 0, 4},     {"abcabc", 0, "xyz", 0, 6},   {"abcabc", 0, "bc", 0, 1},
      {"abcabc", 2, "bc", 0, 4},    {"abcabc", 4, "abc", 0, 6},   {"abcabc", 3, "abc", 0, 3},
      {"abcabc", 3, "", 0, 3},      {"abcabc", 9, "", 0, 6},      {"abcabc", 9, "a", 0, 6},
      {"abcabc", 0, "abcabcd", 0, 6}, {"xABC", 0, "bc", 1, 2},    {"xABC", 0, "bc", 0, 4},
      {"x a\\b", 0, "a/b", 4, 2},   {"x /b", 0, "\\b", 4, 4},  // the first byte is compared exactly
      {"x /B", 0, "/b", 5, 2},      {"abab", 0, "BA", 1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Str8FindNeedle(S(c.haystack), c.start, S(c.needle), c.flags), c.expected)
        << c.haystack << " / " << c.needle << " from " << c.start;
  }
}

TEST(Str8Search, FindNeedleOverLongTextAgreesWithNaiveSearch) {
  TW_IntrinsicsInit();
  u64 seed = 99;
  auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(seed >> 33);
  };
  std::vector<u8> text(3000);
  // Three letters make partial matches frequent, which exercises the steps after a first byte has
  // matched.
  for (u8 &c : text) c = (u8)('a' + next() % 3);
  Str8 haystack = Str8Make(text.data(), text.size());
  for (int round = 0; round < 300; round += 1) {
    u64 needle_size = 1 + next() % 12;
    // The needle is cut from the text, so it occurs at least once, but a start behind its last
    // occurrence still tests the not-found result.
    u64 at = next() % (text.size() - needle_size + 1);
    Str8 needle = Str8Make(text.data() + at, needle_size);
    u64 start = next() % text.size();
    u64 expected = text.size();
    for (u64 p = start; p + needle_size <= text.size(); p += 1) {
      if (memcmp(text.data() + p, needle.str, needle_size) == 0) {
        expected = p;
        break;
      }
    }
    ASSERT_EQ(Str8FindNeedle(haystack, start, needle, 0), expected);
    ASSERT_EQ(Str8FindNeedle(haystack, start, needle, 1), expected);  // all lower case
  }
}

TEST(Str8Search, FindNeedleReverseTable) {
  // The start counts bytes cut off the end, and the result is the position just after the match.
  // Leaving out 1 byte of "abcabc" searches "abcab", whose last "bc" ends at 3. Not found is 0,
  // which no match of a non-empty needle can give.
  struct Case {
    const char *haystack;
    u64 start;
    const char *needle;
    u32 flags;
    u64 expected;
  } cases[] = {
      {"abcabc", 0, "bc", 0, 6}, {"abcabc", 1, "bc", 0, 3}, {"abcabc", 3, "bc", 0, 3}, {"abcabc", 4, "bc", 0, 0}, {"abcabc", 5, "bc", 0, 0},
      {"abcabc", 0, "x", 0, 0},  {"ab", 0, "abc", 0, 0},    {"abcABC", 0, "ab", 1, 5}, {"a\\b", 0, "a/b", 4, 3},
      {"abc", 0, "", 0, 3},      {"abc", 2, "", 0, 1},      {"abc", 0, "abc", 0, 3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Str8FindNeedleReverse(S(c.haystack), c.start, S(c.needle), c.flags), c.expected)
        << c.haystack << " / " << c.needle << " from " << c.start;
  }
}

////////////////////////////////
// Paths

TEST_F(Str8Test, PathNormalizedTable) {
  // ".." removes the name before it, but is kept when there is none left or when only a drive or
  // the root remains. In "/a/./b/../../.." both names are removed and the last ".." stays, giving
  // "/..". A leading slash is kept, whereas a leading backslash is dropped.
  struct Case {
    const char *path, *expected;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:/a/c"}, {"/x/../../y", "/../y"}, {"a//b/", "a/b"},     {"", ""},
      {"/", "/"},                        {".", ""},               {"./.", ""},          {"../a", "../a"},
      {"a/../..", ".."},                 {"../../x/..", "../.."}, {"a/b/../../c", "c"}, {"C:", "C:"},
      {"c:/..", "c:/.."},                {"C:\\", "C:"},           {"C:a\\b", "C:a/b"},  {"1:/a", "1:/a"},
      {"\\a\\b", "a/b"},                 {"//srv/share", "/srv/share"},                  {"/a/./b/../../..", "/.."},
      {"x/..", ""},                      {"a/..b/.c", "a/..b/.c"},
  };
  for (const Case &c : cases) {
    Str8 out = PathNormalizedFromStr8(arena, S(c.path));
    EXPECT_EQ(Std(out), c.expected) << c.path;
    // Even an empty result must be a readable, zero-terminated string.
    ASSERT_NE(out.str, nullptr);
    EXPECT_EQ(out.str[out.size], 0);
  }
}

TEST(Str8Paths, GlobTable) {
  struct Case {
    const char *pattern, *path;
    b32 expected;
  } cases[] = {
      {"", "any/thing", 1},
      {"*", "a/b/c", 1},
      {"**", "", 1},
      {"photos/**", "Photos", 1},
      {"photos/**", "photos\\2024\\a.png", 1},
      {"photos/**", "photosx/a", 0},
      {"photos/**", "photo", 0},
      {"photos\\**", "photos/a", 1},
      {"/**", "", 1},
      {"/**", "/a", 1},
      {"/**", "\\a", 1},
      {"/**", "a", 0},
      {"*.PNG", "dir/x.png", 1},
      {"*.png", "x.jpg", 0},
      {"*.png", "x.png.bak", 0},
      {"a*b*c", "axxbyyc", 1},
      {"a*b*c", "axxbyy", 0},
      {"a*b*c", "abcbc", 1},
      {"a?c", "abc", 0},
      {"a?c", "a?c", 1},
      {"[ab]", "a", 0},
      {"*a", "ba", 1},
      {"a**", "a", 1},
      {"a*", "", 0},
      {"", "", 1},
      {"dir\\*.png", "DIR/x.png", 1},
      {"*/x/*", "a/b/x/c", 1},
      {"*/x/*", "a/b/y/c", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PathMatchesGlob(S(c.pattern), S(c.path)), c.expected) << c.pattern << " ~ " << c.path;
  }
}

TEST(Str8Paths, GlobWithManyStarsStaysFast) {
  // Backtracking into every star would take exponential time here.
  std::string path(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; i += 1) pattern += "*a";
  // The path holds no b, so the match must fail, although the 30 pieces before this one fit in a
  // huge number of ways.
  pattern += "*b";
  EXPECT_FALSE(PathMatchesGlob(Str8Make(pattern.data(), pattern.size()), Str8Make(path.data(), path.size())));
}

////////////////////////////////
// Other text and numbers

TEST_F(Str8Test, StringFromMemorySizeTable) {
  // The two decimals are cut off and not rounded, so one byte below 1 MiB shows as 1023.99 KiB.
  // 10486 is the smallest excess over 1 MiB that gives .01. TiB is the largest unit, so bigger
  // sizes just get a longer number.
  struct Case {
    u64 bytes;
    const char *text;
  } cases[] = {
      {0, "0 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1048575, "1023.99 KiB"},
      {1048576, "1.00 MiB"},
      {1024 * 1024 + 10486, "1.01 MiB"},
      {(3ull << 30) / 2, "1.50 GiB"},
      {(1ull << 40) - 1, "1023.99 GiB"},
      {5ull << 40, "5.00 TiB"},
      {3000ull << 40, "3000.00 TiB"},
      {U64Max, "16777215.99 TiB"},
  };
  for (const Case &c : cases) {
    Str8 text = StringFromMemorySize(arena, c.bytes);
    EXPECT_EQ(Std(text), c.text) << c.bytes;
    EXPECT_EQ(text.str[text.size], 0);
  }
}

TEST_F(Str8Test, StringFromMemorySizeMatchesTheFormatter) {
  u64 seed = 4;
  for (int round = 0; round < 2000; round += 1) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The varying shift spreads the sizes over all magnitudes; without it nearly all of them would
    // be in TiB.
    u64 bytes = seed >> (seed % 64);
    unsigned long long whole = 0, hundredths = 0;
    Str8 expected = {};
    if (bytes < 1024) {
      expected = PushStr8F(arena, "%llu Bytes", (unsigned long long)bytes);
    } else {
      u32 shift = bytes >= (1ull << 40) ? 40 : bytes >= (1ull << 30) ? 30 : bytes >= (1ull << 20) ? 20 : 10;
      whole = bytes >> shift;
      // The product with 100 can exceed 64 bits, hence the wider type. For 1536 bytes, 153600 >>
      // 10 is 150, and the remainder 50 gives "1.50 KiB".
      hundredths = (unsigned long long)((((unsigned __int128)bytes * 100) >> shift) % 100);
      if (shift == 10) expected = PushStr8F(arena, "%llu.%02llu KiB", whole, hundredths);
      if (shift == 20) expected = PushStr8F(arena, "%llu.%02llu MiB", whole, hundredths);
      if (shift == 30) expected = PushStr8F(arena, "%llu.%02llu GiB", whole, hundredths);
      if (shift == 40) expected = PushStr8F(arena, "%llu.%02llu TiB", whole, hundredths);
    }
    ASSERT_EQ(Std(StringFromMemorySize(arena, bytes)), Std(expected)) << bytes;
  }
}

TEST(Str8Other, KeyNames) {
  // Samples the first and last key of several runs, where a missing or extra name would shift the
  // rest of the table. 143 is one past the last key and, like any other unknown number, has an
  // empty name.
  struct Case {
    u32 key;
    const char *name;
  } cases[] = {
      {0, "Null"},          {1, "Esc"},         {2, "F1"},        {25, "F24"},           {26, "Tick"},
      {27, "0"},            {36, "9"},          {37, "Minus"},    {40, "Tab"},           {41, "Q"},
      {50, "P"},            {53, "BackSlash"},  {55, "A"},        {63, "L"},             {66, "Return"},
      {68, "Z"},            {69, "X"},          {74, "M"},          {77, "Slash"},    {80, "Space"},         {93, "Right"},
      {94, "Ex0"},          {123, "Ex29"},      {124, "NumLock"}, {129, "NumPeriod"},    {130, "Num0"},
      {139, "Num9"},        {140, "LeftMouseButton"},             {142, "RightMouseButton"}, {143, ""},
      {0xFFFFFFFF, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Std(OS_KeyName(c.key)), c.name) << c.key;
  // Ties the enum to the numbers used in the table, since the names are looked up by value.
  EXPECT_EQ((u32)OS_Key_Num0, 130u);
  EXPECT_EQ((u32)OS_Key_RightMouseButton, 142u);
}

TEST(Str8Other, RGBFromHSV) {
  // Hue is measured in turns, so 1/3 is green and 1.0 is red again. For hue 0.25, saturation 0.5
  // and value 1, the hue is halfway through the second of six sectors: red is 1 - 0.5 * 0.5 =
  // 0.75, green 1 and blue 1 - 0.5 = 0.5. Without saturation the hue has no effect.
  struct Case {
    f32 hsv[3];
    f32 rgb[3];
  } cases[] = {
      {{0, 1, 1}, {1, 0, 0}},
      {{0.5f, 1, 1}, {0, 1, 1}},
      {{0.25f, 0.5f, 1}, {0.75f, 1, 0.5f}},
      {{1.0f / 3, 1, 1}, {0, 1, 0}},
      {{2.0f / 3, 1, 1}, {0, 0, 1}},
      {{0.75f, 1, 1}, {0.5f, 0, 1}},
      {{0.9f, 0, 0.4f}, {0.4f, 0.4f, 0.4f}},
      {{1.0f, 1, 0.5f}, {0.5f, 0, 0}},
      {{-0.25f, 1, 1}, {0.5f, 0, 1}},  // a negative hue turns forward to 0.75
      {{-1.0f / 6, 1, 1}, {1, 0, 1}},
  };
  for (const Case &c : cases) {
    f32 rgb[3];
    RGBFromHSV(rgb, c.hsv);
    for (int i = 0; i < 3; i += 1) EXPECT_NEAR(rgb[i], c.rgb[i], 1e-5f) << c.hsv[0] << " channel " << i;
  }
}

TEST(Str8Other, SrgbTurnsAndRectSize) {
  f32 linear[3] = {0.001f, 0.5f, 1.0f};
  f32 srgb[3];
  SrgbFromLinearRgb(srgb, linear);
  // Small values take the linear part of the curve, 0.001 * 12.92, and the middle value takes the
  // power part.
  EXPECT_NEAR(srgb[0], 0.01292f, 1e-6f);
  EXPECT_NEAR(srgb[1], 0.7353569f, 1e-5f);
  EXPECT_NEAR(srgb[2], 1.0f, 1e-5f);
  // Input outside 0 to 1 is not clamped. Negative values stay on the linear part, where no power
  // of a negative number is taken.
  f32 out_of_range[3] = {-0.1f, 0, 2.0f};
  SrgbFromLinearRgb(srgb, out_of_range);
  EXPECT_NEAR(srgb[0], -1.292f, 1e-6f);
  EXPECT_EQ(srgb[1], 0.0f);
  EXPECT_GT(srgb[2], 1.0f);

  // The angle of a cosine as a fraction of a full turn: 0.5 is 60 degrees, or 1/6. Values beyond 1
  // or -1 are treated as those limits, so 2 gives 0 and -3 gives half a turn.
  struct TurnCase {
    f32 x, turns;
  } turns[] = {{1, 0}, {-1, 0.5f}, {0, 0.25f}, {0.5f, 1.0f / 6}, {2, 0}, {-3, 0.5f}};
  for (TurnCase c : turns) EXPECT_NEAR(TurnsFromCosF32(c.x), c.turns, 1e-6f) << c.x;

  Vec2F32 size = Rect2F32Size(Rect2F32{1, 2, 4, 6});
  EXPECT_EQ(size.x, 3.0f);
  EXPECT_EQ(size.y, 4.0f);
  // The right edge lies left of the left edge, so the width would be -4; it is raised to 0.
  size = Rect2F32Size(Rect2F32{5, 5, 1, 5});
  EXPECT_EQ(size.x, 0.0f);
  EXPECT_EQ(size.y, 0.0f);
  NoOp();
}

}  // namespace str8_test
