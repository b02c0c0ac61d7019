// The run cache over the fixed-pitch test font (letters 10 px and spaces 5 px at size 10):
// caching by font, rounded size and tab width, layout of tabs, kerning and invalid bytes,
// fonts without a face, caret offsets, wrapping, and the cache resets.
#include <string>
#include <vector>

#include "tests/tw_font_cache/font_test_support.h"

struct RunTest : FontCacheTest {
  FNT_Key font = {};
  void SetUp() override {
    FontCacheTest::SetUp();
    font = FNT_FontFromArtifactCopy(TestFont_Bytes(arena));
    ASSERT_FALSE(FNT_KeyIsZero(font));
  }
  FNT_Run Run(const char *text, f32 size = 10.0f, f32 start_x = 0.0f, f32 tab = 32.0f) {
    return FNT_RunNode(font, size, start_x, tab, 0, Str8C(text));
  }
  std::vector<std::string> Wrap(const char *text, f32 max_width, f32 size = 10.0f) {
    Str8List lines = {};
    FNT_WrapTextLines(&lines, arena, font, size, 0.0f, 32.0f, Str8C(text), max_width);
    std::vector<std::string> out;
    for (Str8Node *n = lines.first; n; n = n->next) out.emplace_back((const char *)n->string.str, n->string.size);
    EXPECT_EQ(lines.node_count, out.size());
    return out;
  }
};

TEST_F(RunTest, RepeatReturnsTheSameGlyphs) {
  FNT_Run first = Run("hello world");
  FNT_Run second = Run("hello world");
  EXPECT_EQ(first.glyphs, second.glyphs);
  EXPECT_EQ(first.glyph_count, 11u);
  EXPECT_FLOAT_EQ(first.width, 105.0f);
  EXPECT_FLOAT_EQ(first.height, 10.0f);
  EXPECT_FLOAT_EQ(first.ascent, 8.0f);
  EXPECT_FLOAT_EQ(first.descent, 2.0f);
  EXPECT_EQ(first.outline, 1u);
  EXPECT_TRUE(FNT_KeyMatch(first.font, font));
  EXPECT_EQ(first.size, 10.0f);
  EXPECT_TRUE(Str8Match(first.text, Str8Lit("hello world"), 0));
  EXPECT_EQ(first.glyphs[0].y1, 10);
  EXPECT_EQ(first.glyphs[0].offset_y, -10);
  // Another tab width or text is another run.
  EXPECT_NE(Run("hello world", 10.0f, 0.0f, 40.0f).glyphs, first.glyphs);
  EXPECT_NE(Run("hello worle").glyphs, first.glyphs);
}

TEST_F(RunTest, SizesShareANodeByRoundedSize) {
  FNT_Run a = Run("size", 12.4f);
  FNT_Run b = Run("size", 11.6f);
  FNT_Run c = Run("size", 12.5f);
  EXPECT_EQ(a.glyphs, b.glyphs);
  EXPECT_EQ(a.size, 12.0f);
  EXPECT_NE(c.glyphs, a.glyphs);
  EXPECT_EQ(c.size, 13.0f);
  EXPECT_FLOAT_EQ(c.width, 52.0f);
  // Flags select the node too.
  EXPECT_NE(FNT_RunNode(font, 12.0f, 0, 32.0f, 1, Str8Lit("size")).glyphs, a.glyphs);
}

TEST_F(RunTest, KerningAndInvalidBytes) {
  FNT_Run kerned = Run("av");
  EXPECT_FLOAT_EQ(kerned.width, 19.0f);
  EXPECT_FLOAT_EQ(kerned.glyphs[1].advance, 9.0f);
  FNT_Run broken = Run("a\xFFv");
  ASSERT_EQ(broken.glyph_count, 2u);
  EXPECT_FLOAT_EQ(broken.width, 20.0f);
  // The byte without a glyph counts into the next glyph, so the counts cover the text.
  EXPECT_EQ(broken.glyphs[0].byte_count + broken.glyphs[1].byte_count, 3);
  FNT_Run multi = Run("a\xC3\xA9" "b");  // é is not in the test font: a glyph without advance
  ASSERT_EQ(multi.glyph_count, 3u);
  EXPECT_EQ(multi.glyphs[1].byte_count, 2);
  EXPECT_FLOAT_EQ(multi.glyphs[1].advance, 0.0f);
  EXPECT_FLOAT_EQ(multi.width, 20.0f);
}

// Runs of bytes without a glyph longer than any 16-bit count: the byte counts still add up to
// the text, so the caret after the run and the last glyph stay on the text's own positions.
TEST_F(RunTest, ByteCountsAddUpOverLongRunsWithoutGlyphs) {
  const u64 long_run = 70000;
  struct Case {
    const char *before;
    u8 fill;
    const char *after;
    u64 glyphs;
  } cases[] = {
      {"a", 0xFF, "b", 2},  // counted into the glyph after the run
      {"", 0x00, "b", 1},   // zero bytes at the start
      {"ab", 0x80, "", 2},  // counted into the last glyph
      {"", 0xFF, "", 1},    // nothing but such bytes: one glyph without advance holds them
  };
  for (const Case &c : cases) {
    std::string text = std::string(c.before) + std::string(long_run, (char)c.fill) + c.after;
    Str8 str = Str8Make((u8 *)text.data(), text.size());
    FNT_Run run = FNT_RunNode(font, 10.0f, 0.0f, 32.0f, 0, str);
    ASSERT_EQ(run.glyph_count, c.glyphs) << c.before << c.after;
    u64 sum = 0;
    for (u64 i = 0; i < run.glyph_count; i += 1) sum += run.glyphs[i].byte_count;
    EXPECT_EQ(sum, text.size()) << c.before << c.after;
    EXPECT_FLOAT_EQ(run.width, 10.0f * (f32)(strlen(c.before) + strlen(c.after)));
    EXPECT_EQ(FNT_RunOffsetFromX(font, 10.0f, 0.0f, 32.0f, str, 1000.0f), run.width > 0 ? text.size() : 0u);
  }
  // The caret between the glyph before the run and the one after it is at the run's start.
  std::string text = "a" + std::string(long_run, '\xFF') + "b";
  EXPECT_EQ(FNT_RunOffsetFromX(font, 10.0f, 0.0f, 32.0f, Str8Make((u8 *)text.data(), text.size()), 10.0f), 1u);
}

TEST_F(RunTest, TabsAdvanceToTheNextStop) {
  FNT_Run run = Run("a\tb", 10.0f, 0.0f, 32.0f);
  ASSERT_EQ(run.glyph_count, 3u);
  EXPECT_FLOAT_EQ(run.glyphs[1].advance, 32.0f - 10.0f);
  EXPECT_FLOAT_EQ(run.width, 42.0f);
  // The cached run comes back as it is whatever the start x.
  FNT_Run later = Run("a\tb", 10.0f, 10.0f, 32.0f);
  EXPECT_EQ(later.glyphs, run.glyphs);
  EXPECT_FLOAT_EQ(later.width, 42.0f);
  // A fresh layout at start x 10 stops at 32; a tab width below 1 gives no advance.
  EXPECT_FLOAT_EQ(Run("b\ta", 10.0f, 10.0f, 32.0f).glyphs[1].advance, 32.0f - 20.0f);
  FNT_Run no_stop = Run("b\ta", 10.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(no_stop.glyphs[1].advance, 0.0f);
  EXPECT_FLOAT_EQ(no_stop.width, 20.0f);
}

TEST_F(RunTest, FontsWithoutAFaceGiveGlyphsWithoutAdvance) {
  FNT_Key keys[] = {FNT_KeyZero(), FNT_Key{12, 34}};
  for (FNT_Key key : keys) {
    FNT_Run run = FNT_RunNode(key, 14.0f, 0.0f, 32.0f, 0, Str8Lit("ab \xC3\xA9"));
    ASSERT_EQ(run.glyph_count, 4u);
    for (u64 i = 0; i < run.glyph_count; i += 1) EXPECT_EQ(run.glyphs[i].advance, 0.0f);
    EXPECT_EQ(run.glyphs[3].byte_count, 2);
    EXPECT_EQ(run.width, 0.0f);
    EXPECT_EQ(run.height, 0.0f);
    EXPECT_EQ(run.ascent, 0.0f);
    EXPECT_EQ(run.outline, 0u);
    EXPECT_EQ(run.text.size, 0u);
    FNT_Run tabbed = FNT_RunNode(key, 14.0f, 4.0f, 32.0f, 0, Str8Lit("a\tb"));
    EXPECT_FLOAT_EQ(tabbed.glyphs[1].advance, 28.0f);
  }
  FNT_Run empty = Run("");
  EXPECT_EQ(empty.glyph_count, 0u);
  EXPECT_EQ(empty.width, 0.0f);
}

TEST_F(RunTest, OffsetFromX) {
  Str8 text = Str8Lit("abc");
  struct {
    f32 x;
    u64 offset;
  } cases[] = {{-5.0f, 0}, {0.0f, 0}, {4.9f, 0}, {5.0f, 0}, {5.1f, 1}, {15.0f, 1}, {29.0f, 3}, {1000.0f, 3}};
  for (auto &c : cases) EXPECT_EQ(FNT_RunOffsetFromX(font, 10.0f, 0.0f, 32.0f, text, c.x), c.offset) << c.x;
  // Offsets after a byte without a glyph stay on the text's positions.
  EXPECT_EQ(FNT_RunOffsetFromX(font, 10.0f, 0.0f, 32.0f, Str8Lit("a\xFF" "b"), 100.0f), 3u);
  EXPECT_EQ(FNT_RunOffsetFromX(font, 10.0f, 0.0f, 32.0f, Str8Lit("a\xFF" "b"), 9.0f), 1u);
  EXPECT_EQ(FNT_RunOffsetFromX(FNT_KeyZero(), 10.0f, 0.0f, 32.0f, text, 50.0f), 0u);
}

TEST_F(RunTest, Wrapping) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Wrap("abc def ghi", 70.0f), (Lines{"abc def", "ghi"}));
  EXPECT_EQ(Wrap("abc def ghi", 20.0f), (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  EXPECT_EQ(Wrap("abc def ghi", 1000.0f), (Lines{"abc def ghi"}));
  EXPECT_EQ(Wrap("  word  ", 1000.0f), (Lines{"word"}));
  EXPECT_EQ(Wrap("  word  ", 45.0f), (Lines{"word"}));
  EXPECT_EQ(Wrap("", 100.0f), (Lines{}));
  EXPECT_EQ(Wrap(" \t\n ", 100.0f), (Lines{}));
  EXPECT_EQ(Wrap("abcdefgh", 35.0f), (Lines{"abc", "def", "gh"}));
  EXPECT_EQ(Wrap("ab\ncd", 1000.0f), (Lines{"ab\ncd"}));
}

TEST_F(RunTest, ReleaseLaysEveryRunOutAgain) {
  FNT_SetStatsEnabled(1);
  Run("again");
  Run("again");
  FNT_Stats stats = FNT_GetStats();
  EXPECT_EQ(stats.misses, 1u);
  EXPECT_EQ(stats.hits, 1u);
  u64 generation = FNT_CacheGeneration();
  FNT_ReleaseFrameTextures();
  EXPECT_EQ(FNT_CacheGeneration(), generation + 1);
  Run("again");
  EXPECT_EQ(FNT_GetStats().misses, 2u);
  // The frame begin zeroes the statistics while they are on.
  u64 frame = FNT_FrameIndex();
  FNT_BeginFrame();
  EXPECT_EQ(FNT_FrameIndex(), frame + 1);
  EXPECT_EQ(FNT_GetStats().misses, 0u);
  EXPECT_EQ(FNT_CacheGeneration(), generation + 1);
}

TEST_F(RunTest, PassingTheCapResetsOnce) {
  std::string text(4000, 'x');
  u64 generation = FNT_CacheGeneration();
  for (u32 i = 0; FNT_CacheArenaBytes() <= FNT_CACHE_ARENA_CAP; i += 1) {
    snprintf(&text[0], 9, "%08u", i);
    Run(text.c_str());
  }
  EXPECT_EQ(FNT_CacheGeneration(), generation);
  FNT_BeginFrame();
  EXPECT_EQ(FNT_CacheGeneration(), generation + 1);
  EXPECT_LT(FNT_CacheArenaBytes(), (u64)MB(1));
  FNT_BeginFrame();
  EXPECT_EQ(FNT_CacheGeneration(), generation + 1);
  EXPECT_FLOAT_EQ(Run("abc").width, 30.0f);
}
