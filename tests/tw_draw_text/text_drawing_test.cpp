// Text drawing over the square font: strings and runs on the baseline above their position,
// styled runs cut with an ellipsis and their underline and strike-through, the plain text of
// styled strings, byte-range highlights that skip icon pieces, label padding and the highlight
// tint.
#include <string>

#include "text_test_support.h"

namespace text_drawing_test {
using namespace text_test;

class TextDrawing : public TextTest {
 protected:
  DR_StyledStringList strings = {};
  void Piece(const char *text, FNT_Key piece_font, Vec4F32 color, f32 size = 10) {
    DR_StyledString *s = PushStruct(arena, DR_StyledString);
    s->text = Str8C(text);
    s->font = piece_font;
    s->color = color;
    s->size = size;
    SLLQueuePush(strings.first, strings.last, s);
    strings.count += 1;
    strings.total_size += s->text.size;
  }
};

TEST_F(TextDrawing, TextAndRunsSitOnTheBaselineAboveTheirPosition) {
  Vec4F32 white = {1, 1, 1, 1};
  Str8 text = Str8Lit("ab");
  // Ascent 8 and descent 2 at 10 px: the baseline is 2 px above the position.
  DR_Bucket *bucket = BeginText();
  DR_Text(&font, 10, 0, 0, 0, Vec2F32{5, 30}, &white, &text);
  std::vector<DR_SlugVertex> v = SlugVertices(bucket);
  ASSERT_EQ(v.size(), 8u);
  EXPECT_NEAR(v[0].position.y, 28 - 7.6f, 1e-4f);
  EXPECT_NEAR(v[0].position.x, 5 + 0.4f, 1e-4f);

  bucket = BeginText();
  FNT_Run run = FNT_RunNode(font, 10, 0, 0, 0, text);
  DR_DrawRun(Vec2F32{5, 30}, &white, &run);
  std::vector<DR_SlugVertex> w = SlugVertices(bucket);
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(memcmp(w.data(), v.data(), 8 * sizeof(DR_SlugVertex)), 0);

  // A run of a font without a face has no atlas glyphs to draw.
  bucket = BeginText();
  FNT_Run faceless = FNT_RunNode(FNT_Key{7, 7}, 10, 0, 0, 0, text);
  DR_DrawRun(Vec2F32{5, 30}, &white, &faceless);
  FNT_Key missing = {7, 7};
  DR_Text(&missing, 10, 0, 0, 0, Vec2F32{5, 30}, &white, &text);
  EXPECT_EQ(PassCount(bucket), 0u);
}

TEST_F(TextDrawing, StyledRunsAreCutWithTheEllipsisWhenTheyDoNotFit) {
  Vec4F32 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  Piece("abcdfg", font, red);  // no "e": it is narrower
  Piece("hijklm", font, green);
  DR_StyledRunList runs = DR_StyledRunsFromStrings(arena, 0, &strings);
  ASSERT_FLOAT_EQ(runs.width, 120);
  FNT_Run ellipsis = FNT_RunNode(font, 12, 0, 0, 0, Str8Lit("o"));
  ASSERT_FLOAT_EQ(ellipsis.width, 12);

  struct Case {
    f32 max_width;
    u32 text_quads;
    b32 ellipsis;
  } cases[] = {
      {100, 8, 1},   // what fits in 88, then the ellipsis
      {10, 1, 0},    // not wider than the ellipsis: no truncation, drawing stops at 10
      {120, 12, 0},  // fits exactly
  };
  for (const Case &c : cases) {
    DR_Bucket *bucket = BeginText();
    DR_StyledRunsDraw(Vec2F32{5.7f, 30.2f}, &runs, c.max_width, &ellipsis);
    std::vector<DR_SlugVertex> v = SlugVertices(bucket);
    ASSERT_EQ(v.size(), 4u * (c.text_quads + (c.ellipsis ? 1 : 0))) << c.max_width;
    for (u32 q = 0; q < c.text_quads; q += 1) {
      // Position floored to (5, 30); 10 px letters with boxes from 0.1 em.
      EXPECT_NEAR(v[4 * q].position.x, 5 + 10 * q + 0.4f, 1e-4f) << c.max_width << " quad " << q;
      EXPECT_EQ(v[4 * q].color.y, q < 6 ? 0.0f : 1.0f);
    }
    if (c.ellipsis) {
      const DR_SlugVertex &e = v[4 * c.text_quads];
      EXPECT_NEAR(e.position.x, 5 + 80 + 12 * 0.04f, 1e-4f);  // after the pen, at the ellipsis's size
      EXPECT_NEAR(e.inverse_size.x, 1.0f / 12, 1e-6f);
      EXPECT_EQ(e.color.y, 1.0f);  // the colour of the last piece drawn
    }
  }
}

// Every rectangle instance of the bucket's rectangle passes, in order.
static std::vector<DR_RectInstance> RectInstances(DR_Bucket *bucket) {
  std::vector<DR_RectInstance> out;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
    if (p->kind != GPU_PassKind_Rect) continue;
    for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
      for (u32 i = 0; i < InstanceCount(b); i += 1) out.push_back(*InstanceAt<DR_RectInstance>(b, i));
    }
  }
  return out;
}

// Outline pieces (every font here) carry their underline and strike-through, inside the line
// box: at (5, 30) with ascent 8 and descent 2 the box spans y 20 to 30 and the baseline is 28.
TEST_F(TextDrawing, OutlinePiecesDrawUnderlineAndStrikeThroughInsideTheLineBox) {
  Vec4F32 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  FNT_Run ellipsis = FNT_RunNode(font, 12, 0, 0, 0, Str8Lit("o"));
  struct Line {
    f32 x0, y0, x1, y1, softness;
    b32 green;
  };
  struct Case {
    const char *name;
    f32 underline[2], strike[2];  // per piece
    f32 max_width;
    std::vector<Line> lines;
  } cases[] = {
      {"underline", {1, 0}, {0, 0}, 200, {{5, 29, 65, 30, 0.8f, 0}}},
      {"strike-through", {0, 0}, {0, 1.5f}, 200, {{65, 26, 125, 27.5f, 1.0f, 1}}},
      {"both on both", {1, 1}, {1, 1}, 200,
       {{5, 29, 65, 30, 0.8f, 0}, {5, 26, 65, 27, 1.0f, 0}, {65, 29, 125, 30, 0.8f, 1}, {65, 26, 125, 27, 1.0f, 1}}},
      // Thicker than the line box: the box's whole height, not below it.
      {"thick", {25, 0}, {0, 0}, 200, {{5, 20, 65, 30, 0.8f, 0}}},
      // Cut with the ellipsis: only under what is drawn (two letters of the second piece fit in 88).
      {"cut", {0, 1}, {0, 0}, 100, {{65, 29, 85, 30, 0.8f, 1}}},
      {"none", {0, 0}, {0, 0}, 200, {}},
  };
  for (const Case &c : cases) {
    strings = DR_StyledStringList{};
    Piece("abcdfg", font, red);
    strings.last->underline_thickness = c.underline[0];
    strings.last->strikethrough_thickness = c.strike[0];
    Piece("hijklm", font, green);
    strings.last->underline_thickness = c.underline[1];
    strings.last->strikethrough_thickness = c.strike[1];
    DR_Bucket *bucket = BeginText();
    DR_StyledRunList runs = DR_StyledRunsFromStrings(arena, 0, &strings);
    DR_StyledRunsDraw(Vec2F32{5.7f, 30.2f}, &runs, c.max_width, &ellipsis);
    std::vector<DR_RectInstance> rects = RectInstances(bucket);
    ASSERT_EQ(rects.size(), c.lines.size()) << c.name;
    for (u64 i = 0; i < rects.size(); i += 1) {
      const Line &want = c.lines[i];
      ExpectRectEq(rects[i].dst, R(want.x0, want.y0, want.x1, want.y1));
      EXPECT_FLOAT_EQ(rects[i].edge_softness, want.softness) << c.name << " line " << i;
      EXPECT_EQ(rects[i].colors[0].y, want.green ? 1.0f : 0.0f) << c.name << " line " << i;
      EXPECT_EQ(rects[i].corner_radii[0], 0.0f);
    }
    // The text itself is drawn as before.
    EXPECT_EQ(SlugVertices(bucket).size() / 4, c.max_width == 200 ? 12u : 9u) << c.name;
  }
}

// A piece with a run of bytes without a glyph longer than a 16-bit count: the glyphs after the
// run are drawn, and the byte range of the last one highlights it.
TEST_F(TextDrawing, GlyphsAfterALongRunOfBytesWithoutGlyphsAreDrawnAndHighlighted) {
  Vec4F32 white = {1, 1, 1, 1}, blue = {0, 0, 1, 0.5f};
  std::string text = "a" + std::string(70000, '\x00') + "bc";
  DR_StyledString *s = PushStruct(arena, DR_StyledString);
  s->text = Str8Make((u8 *)text.data(), text.size());
  s->font = font;
  s->color = white;
  s->size = 10;
  SLLQueuePush(strings.first, strings.last, s);
  strings.count = 1;
  strings.total_size = s->text.size;
  DR_Bucket *bucket = BeginText();
  DR_StyledRunList runs = DR_StyledRunsFromStrings(arena, 0, &strings);
  DR_StyledRunsDraw(Vec2F32{0, 30}, &runs, 100, 0);
  std::vector<DR_SlugVertex> v = SlugVertices(bucket);
  ASSERT_EQ(v.size(), 12u);
  EXPECT_NEAR(v[8].position.x, 20 + 0.4f, 1e-4f);

  bucket = BeginText();
  DR_TextRange range = {0, text.size() - 1, text.size()};
  DR_TextRangeList ranges = {&range, &range, 1};
  DR_TextRangeHighlights(Vec2F32{0, 30}, &runs, 100, &ranges, &blue);
  std::vector<DR_RectInstance> rects = RectInstances(bucket);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_FLOAT_EQ(rects[0].dst.x0, 20 - 2);
  EXPECT_FLOAT_EQ(rects[0].dst.x1, 30 + 2);
}

TEST_F(TextDrawing, CopiesRunsAndPlainTextOfStyledStrings) {
  Vec4F32 white = {1, 1, 1, 1};
  Piece(" a", font, white);
  Piece("o", icon_font, white);
  Piece("b \t\n", font, white, 20);
  BeginText();
  EXPECT_TRUE(Str8Match(DR_StyledStringsPlainText(arena, &strings), Str8Lit("ab"), 0));

  DR_StyledStringList copy = DR_StyledStringsCopy(arena, &strings);
  EXPECT_EQ(copy.count, 3u);
  EXPECT_EQ(copy.total_size, strings.total_size);
  EXPECT_NE(copy.first->text.str, strings.first->text.str);
  EXPECT_EQ(copy.last->text.str[copy.last->text.size], 0);
  EXPECT_EQ(copy.last->size, 20.0f);
  EXPECT_TRUE(FNT_KeyMatch(copy.first->next->font, icon_font));

  DR_StyledRunList runs = DR_StyledRunsFromStrings(arena, 0, &copy);
  ASSERT_EQ(runs.count, 3u);
  EXPECT_EQ(runs.first->is_icon, 0u);
  EXPECT_EQ(runs.first->next->is_icon, 1u);
  EXPECT_FLOAT_EQ(runs.width, runs.first->run.width + runs.first->next->run.width + runs.last->run.width);
  EXPECT_FLOAT_EQ(runs.height, runs.last->run.height);  // the 20 px piece is the tallest
}

TEST_F(TextDrawing, RangeHighlightsCountOnlyTheBytesOfTextPieces) {
  Vec4F32 white = {1, 1, 1, 1}, blue = {0, 0, 1, 0.5f};
  Piece("ab", font, white);
  Piece("o", icon_font, white);
  Piece("cd", font, white);
  BeginText();
  DR_StyledRunList runs = DR_StyledRunsFromStrings(arena, 0, &strings);

  // Bytes 2..3 are 'c', after the icon: ascent 8, descent 2, height 10.
  struct Case {
    u64 start, end;
    f32 max_width;
    b32 drawn;
    f32 x0, x1;
  } cases[] = {
      {2, 3, 100, 1, 100 + 30 - 2, 100 + 40 + 2},
      {0, 4, 100, 1, 100 + 0 - 2, 100 + 50 + 2},
      {1, 3, 35, 1, 100 + 10 - 2, 100 + 35},  // limited to the maximum width
      {4, 9, 100, 0, 0, 0},
  };
  for (const Case &c : cases) {
    DR_Bucket *bucket = BeginText();
    DR_TextRange range = {0, c.start, c.end};
    DR_TextRangeList ranges = {&range, &range, 1};
    DR_TextRangeHighlights(Vec2F32{100, 50}, &runs, c.max_width, &ranges, &blue);
    if (!c.drawn) {
      EXPECT_EQ(PassCount(bucket), 0u) << c.start;
      continue;
    }
    ASSERT_EQ(PassCount(bucket), 1u);
    DR_RectInstance *rect = InstanceAt<DR_RectInstance>(BatchAt(PassAt(bucket, 0), 0), 0);
    EXPECT_FLOAT_EQ(rect->dst.x0, c.x0) << c.start;
    EXPECT_FLOAT_EQ(rect->dst.x1, c.x1) << c.start;
    EXPECT_FLOAT_EQ(rect->dst.y0, 50 - 2 - 8 - 1);
    EXPECT_FLOAT_EQ(rect->dst.y1, 50 - 2 - 8 + 1 + 10);
    EXPECT_FLOAT_EQ(rect->corner_radii[0], 2.5f);
    EXPECT_FLOAT_EQ(rect->edge_softness, 1.0f);
  }

  // A range that covers only an icon piece at the end highlights nothing.
  DR_StyledStringList icon_last = {};
  strings = icon_last;
  Piece("ab", font, white);
  Piece("o", icon_font, white);
  DR_StyledRunList runs2 = DR_StyledRunsFromStrings(arena, 0, &strings);
  DR_Bucket *bucket = BeginText();
  DR_TextRange range = {0, 2, 3};
  DR_TextRangeList ranges = {&range, &range, 1};
  DR_TextRangeHighlights(Vec2F32{0, 50}, &runs2, 100, &ranges, &blue);
  EXPECT_EQ(PassCount(bucket), 0u);
}

TEST(TextPadding, FromSize) {
  EXPECT_EQ(DR_TextPaddingFromSize(13).x, 6.0f);
  EXPECT_EQ(DR_TextPaddingFromSize(13).y, 3.0f);
  EXPECT_EQ(DR_TextPaddingFromSize(20).x, 9.0f);
  EXPECT_EQ(DR_TextPaddingFromSize(20).y, 4.0f);
}

TEST(HighlightTint, StrengthRampsOverAPixelAndAHalfAcrossTheEdge) {
  BeginFrameWithBucket();
  DR_HighlightRegion regions[2] = {{10, 10, 30, 30, 4, 1, 0, 0, 1}, {0, 0, 0, 5, 0, 0, 1, 0, 1}};  // the second is empty
  DR_ThreadContext()->highlight_regions = regions;
  DR_ThreadContext()->highlight_region_count = 2;
  Vec4F32 grey = {0.5f, 0.5f, 0.5f, 0.25f};
  struct Case {
    f32 x, y, red;
  } cases[] = {
      {10.75f, 20, 1.0f},   // 0.75 inside the left edge
      {10, 20, 0.75f},      // on the edge: half way
      {9.25f, 20, 0.5f},    // 0.75 outside
      {5, 20, 0.5f},
      {20, 29.25f, 1.0f},   // 0.75 inside the bottom edge
  };
  for (const Case &c : cases) {
    Vec4F32 tinted = DR_HighlightColorAt(Vec2F32{c.x, c.y}, grey);
    EXPECT_NEAR(tinted.x, c.red, 1e-5f) << c.x;
    EXPECT_NEAR(tinted.y, 0.5f - (c.red - 0.5f), 1e-5f) << c.x;
    EXPECT_EQ(tinted.w, 0.25f);
  }
  // The rounded corner: a point just inside the box's corner lies outside the radius.
  EXPECT_NEAR(DR_HighlightColorAt(Vec2F32{10.2f, 10.2f}, grey).x, 0.5f, 1e-5f);

  // Instances: left corners tinted at the left edge, right corners at the right edge.
  Vec4F32 white = {1, 1, 1, 1};
  Rect2F32 r = R(11, 15, 40, 25);
  DR_RectInstance *inst = DR_Rect(&r, &white, 0, 0, 0);
  DR_ApplyHighlightTint(inst);
  EXPECT_FLOAT_EQ(inst->colors[0].y, 0.0f);
  EXPECT_FLOAT_EQ(inst->colors[1].y, 0.0f);
  EXPECT_FLOAT_EQ(inst->colors[2].y, 1.0f);
  EXPECT_FLOAT_EQ(inst->colors[3].y, 1.0f);
  DR_ApplyHighlightTint(0);
  DR_ThreadContext()->highlight_regions = 0;
  DR_ThreadContext()->highlight_region_count = 0;
}

}  // namespace text_drawing_test
