// Glyph quads as recorded: half floats, the vertex fields of a quad, the layout of a run
// (kerning, spaces, tabs, glyphs without contours, unmapped code points), transparency, and
// which glyph pass a run lands in.
#include <cmath>

#include "text_test_support.h"

namespace slug_recording_test {
using namespace text_test;

TEST(SlugHalfFloat, TruncatesAndKeepsSignsInfinitiesAndNaN) {
  f32 denormal;
  u32 denormal_bits = 0x00000001u;
  memcpy(&denormal, &denormal_bits, sizeof(denormal));
  struct Case {
    f32 value;
    u32 half;
  } cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {65535.0f, 0x7BFF},  // the dropped mantissa bits do not round up to infinity
      {65536.0f, 0x7C00},
      {1.0009765625f, 0x3C01},
      {1.000732421875f, 0x3C00},  // rounding to nearest would give 0x3C01
      {0x1p-14f, 0x0400},         // the smallest normal half
      {0x1p-15f, 0x0200},         // a half denormal
      {0x1p-24f, 0x0001},
      {0x1p-26f, 0x0000},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {denormal, 0x0000},
      {-denormal, 0x8000},
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
      {NAN, 0x7E00},
      {-NAN, 0xFE00},
  };
  for (const Case &c : cases) EXPECT_EQ(F16FromF32(c.value), c.half) << c.value;
}

TEST(SlugQuad, CornersWordsMatrixAndColour) {
  DR_SlugGlyphData glyph = {};
  glyph.advance = 0.6f;
  glyph.x0 = 0.1f, glyph.y0 = -0.7f, glyph.x1 = 0.5f, glyph.y1 = 0.2f;
  glyph.band_column = 300, glyph.band_row = 17;
  glyph.first_band_count = 4, glyph.second_band_count = 3;
  glyph.band_transform[0] = 2, glyph.band_transform[1] = 0.5f, glyph.band_transform[2] = 3, glyph.band_transform[3] = 0.25f;
  glyph.outline_size = 9;
  Vec4F32 color = {0.25f, 0.5f, 0.75f, 1};
  DR_SlugVertex v[4];
  DR_SlugPackGlyphQuad(&glyph, Vec2F32{100, 50}, 20, &color, v);
  f32 m = 0.06f;
  struct Corner {
    f32 em_x, em_y, dx, dy;
  } corners[4] = {{0.1f - m, -0.7f - m, -1, -1}, {0.5f + m, -0.7f - m, 1, -1}, {0.5f + m, 0.2f + m, 1, 1}, {0.1f - m, 0.2f + m, -1, 1}};
  for (u32 i = 0; i < 4; i += 1) {
    EXPECT_FLOAT_EQ(v[i].em.x, corners[i].em_x) << i;
    EXPECT_FLOAT_EQ(v[i].em.y, corners[i].em_y) << i;
    EXPECT_FLOAT_EQ(v[i].position.x, 100 + corners[i].em_x * 20) << i;
    EXPECT_FLOAT_EQ(v[i].position.y, 50 + corners[i].em_y * 20) << i;
    EXPECT_EQ(v[i].dilation.x, corners[i].dx);
    EXPECT_EQ(v[i].dilation.y, corners[i].dy);
    EXPECT_EQ(v[i].location, 300u | ((17u | 0x8000u) << 16));
    EXPECT_EQ(v[i].band_word, 2u | ((3u + 0x200u) << 16));
    EXPECT_FLOAT_EQ(v[i].inverse_size.x, 1.0f / 20);
    EXPECT_EQ(v[i].inverse_size.y, 0.0f);
    EXPECT_EQ(v[i].inverse_size.z, 0.0f);
    EXPECT_FLOAT_EQ(v[i].inverse_size.w, 1.0f / 20);
    EXPECT_EQ(v[i].band_transform.x, 2.0f);
    EXPECT_EQ(v[i].band_transform.w, 0.25f);
    EXPECT_EQ(memcmp(&v[i].color, &color, sizeof(color)), 0);
  }
  // The even-odd flag adds 0x100 to the high half.
  glyph.flag = 1;
  DR_SlugPackGlyphQuad(&glyph, Vec2F32{0, 0}, 20, &color, v);
  EXPECT_EQ(v[0].band_word, 2u | ((3u + 0x200u + 0x100u) << 16));
  // Size 0 writes nothing.
  DR_SlugVertex untouched[4];
  memset(untouched, 0xAB, sizeof(untouched));
  DR_SlugPackGlyphQuad(&glyph, Vec2F32{0, 0}, 0, &color, untouched);
  EXPECT_EQ(untouched[0].location, 0xABABABABu);
}

class SlugRun : public TextTest {};

TEST_F(SlugRun, LayoutOfLettersSpacesTabsKerningAndUnmappedCodePoints) {
  struct Case {
    const char *text;
    std::vector<f32> lefts;  // box left edges, pen at x 10, size 20
  } cases[] = {
      {"av", {10 + 2, 10 + 20 * (1 - 0.1f) + 2}},              // kerned pair
      {"a v", {12, 10 + 20 * (1 + 0.25f) + 2}},                // the space forgets 'a': no kerning
      {"a\tv", {12, 10 + 20 * (1 + 4 * 0.25f) + 2}},           // a tab is four spaces
      {"aev", {12, 10 + 20 * (1 + 0.4f) + 2}},                 // 'e' has no contours: no quad, an advance
      {"a\xE2\x82\xACv", {12, 10 + 20 * 1.0f + 2}},            // unmapped: no advance, forgets 'a'
      {"a\xFFv", {12, 10 + 20 * 1.0f + 2}},                    // invalid byte: the same
      {" ", {}},
  };
  for (const Case &c : cases) {
    DR_Bucket *bucket = BeginText();
    Vec4F32 white = {1, 1, 1, 1};
    DR_SlugRun(font, 20, Vec2F32{10, 40}, &white, Str8C(c.text));
    std::vector<f32> lefts = QuadLefts(bucket, 20);
    ASSERT_EQ(lefts.size(), c.lefts.size()) << c.text;
    for (u64 i = 0; i < lefts.size(); i += 1) EXPECT_NEAR(lefts[i], c.lefts[i], 1e-4f) << c.text << " glyph " << i;
    // Every glyph sits on the baseline: the box top is 0.7 em above it.
    for (const DR_SlugVertex &v : SlugVertices(bucket)) {
      if (v.dilation.y < 0) {
        EXPECT_NEAR(v.position.y, 40 - 20 * (0.7f + 0.06f), 1e-4f);
      }
    }
  }
}

TEST_F(SlugRun, TransparencyScalesAlphaAndNothingIsDrawnForEmptyInput) {
  DR_Bucket *bucket = BeginText();
  Vec4F32 color = {1, 0.5f, 0.25f, 0.8f};
  DR_PushTransparency(0.25f);
  DR_SlugRun(font, 16, Vec2F32{0, 20}, &color, Str8Lit("a"));
  DR_PopTransparency();
  std::vector<DR_SlugVertex> v = SlugVertices(bucket);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_FLOAT_EQ(v[0].color.w, 0.8f * 0.75f);
  EXPECT_FLOAT_EQ(v[0].color.x, 1.0f);

  DR_Bucket *empty = BeginText();
  DR_SlugRun(font, 16, Vec2F32{0, 20}, &color, Str8Lit(""));
  DR_SlugRun(font, 0, Vec2F32{0, 20}, &color, Str8Lit("a"));
  DR_SlugRun(font, -3, Vec2F32{0, 20}, &color, Str8Lit("a"));
  DR_SlugRun(FNT_Key{1, 2}, 16, Vec2F32{0, 20}, &color, Str8Lit("a"));  // not registered
  EXPECT_EQ(PassCount(empty), 0u);
}

TEST_F(SlugRun, PassesByTexturesClipAndBreaks) {
  Vec4F32 white = {1, 1, 1, 1};
  // A zero-area clip adds no pass.
  DR_Bucket *bucket = BeginText();
  DR_PushClip(R(10, 10, 10, 50));
  DR_SlugRun(font, 16, Vec2F32{0, 20}, &white, Str8Lit("ab"));
  DR_PopClip();
  EXPECT_EQ(PassCount(bucket), 0u);

  // Consecutive runs of one face, scale and clip share a pass; another clip or another face
  // starts a new one, and so does anything drawn in between.
  bucket = BeginText();
  DR_SlugRun(font, 16, Vec2F32{0, 20}, &white, Str8Lit("ab"));
  DR_SlugRun(font, 24, Vec2F32{0, 60}, &white, Str8Lit("c"));
  EXPECT_EQ(PassCount(bucket), 1u);
  DR_PushClip(R(0, 0, 40, 40));
  DR_SlugRun(font, 16, Vec2F32{0, 20}, &white, Str8Lit("d"));
  DR_PopClip();
  EXPECT_EQ(PassCount(bucket), 2u);
  DR_SlugRun(icon_font, 16, Vec2F32{0, 20}, &white, Str8Lit("d"));
  EXPECT_EQ(PassCount(bucket), 3u);
  Rect2F32 r = R(0, 0, 4, 4);
  DR_Rect(&r, &white, 0, 0, 0);
  DR_SlugRun(icon_font, 16, Vec2F32{0, 20}, &white, Str8Lit("d"));
  EXPECT_EQ(PassCount(bucket), 5u);

  GPU_SlugPassParams *first = SlugParams(PassAt(bucket, 0));
  GPU_SlugPassParams *clipped = SlugParams(PassAt(bucket, 1));
  GPU_SlugPassParams *other_face = SlugParams(PassAt(bucket, 2));
  EXPECT_EQ(first->vertices.total_bytes, 3u * 4u * 80u);
  EXPECT_EQ(first->vertices.element_size, 80u);
  EXPECT_TRUE(GPU_RectIsNoClip(first->clip));
  ExpectRectEq(clipped->clip, R(0, 0, 40, 40));
  EXPECT_EQ(clipped->curve_texture, first->curve_texture);
  EXPECT_NE(other_face->curve_texture, first->curve_texture);
  EXPECT_NE(first->curve_texture, 0u);
  EXPECT_NE(first->band_texture, 0u);
  EXPECT_EQ(first->scale, 1.0f);
  ExpectRectEq(first->viewport_rect, R(0, 0, 0, 0));
}

TEST_F(SlugRun, FaceTexturesAreMadeOnceAndReleasedByTheReset) {
  FNT_FaceHandle face = FNT_FaceFromKey(font);
  DR_SlugFaceEntry *entry = DR_SlugFaceTextures(face);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(DR_SlugFaceTextures(face), entry);
  FNT_OutlineFace *outline = FNT_OutlineFaceFromHandle(face);
  EXPECT_EQ(GPU_TextureSize(entry->curve_texture), (u64)(u32)outline->curve_width | ((u64)(u32)outline->curve_height << 32));
  GPU_Texture curve = entry->curve_texture, band = entry->band_texture;
  u32 glyph = FNT_GlyphFromCodepoint(face, 'a');
  EXPECT_EQ(DR_SlugGlyph(face, glyph)->outline_size, 4u);
  EXPECT_EQ(DR_SlugGlyph(face, glyph), DR_SlugGlyph(face, glyph));
  EXPECT_EQ(DR_SlugGlyph(face, 5000)->outline_size, 0u);  // beyond the glyphs: all zero
  EXPECT_EQ(DR_SlugGlyph(FNT_FaceHandle{0, 0}, glyph)->advance, 0.0f);

  DR_SlugResetContext();
  EXPECT_EQ(DR_SlugThreadContext()->glyph_scale, 1.0f);
  // Released through the deferred lists: gone once the GPU is idle.
  GPU_WaitIdle();
  EXPECT_EQ(GPU_TextureSize(curve), 0u);
  EXPECT_EQ(GPU_TextureSize(band), 0u);
  DR_SlugFaceEntry *again = DR_SlugFaceTextures(face);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(GPU_TextureSize(again->curve_texture), 0u);
}

TEST_F(SlugRun, HighlightRegionsTintEachVertexAtTheQuadsMiddleHeight) {
  DR_Bucket *bucket = BeginText();
  // A region around the left half of a glyph at pen x 0, size 20: its left corners lie inside.
  DR_HighlightRegion region = {-10, -10, 6, 30, 0, 1, 0, 0, 1};
  DR_ThreadContext()->highlight_regions = &region;
  DR_ThreadContext()->highlight_region_count = 1;
  Vec4F32 white = {1, 1, 1, 1};
  DR_SlugRun(font, 20, Vec2F32{0, 20}, &white, Str8Lit("a"));
  DR_ThreadContext()->highlight_regions = 0;
  DR_ThreadContext()->highlight_region_count = 0;
  std::vector<DR_SlugVertex> v = SlugVertices(bucket);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_FLOAT_EQ(v[0].color.x, 1.0f);  // left corners: fully red
  EXPECT_FLOAT_EQ(v[0].color.y, 0.0f);
  EXPECT_FLOAT_EQ(v[3].color.y, 0.0f);
  EXPECT_FLOAT_EQ(v[1].color.y, 1.0f);  // right corners (x 19.2): untouched
  EXPECT_FLOAT_EQ(v[2].color.y, 1.0f);
}

}  // namespace slug_recording_test
