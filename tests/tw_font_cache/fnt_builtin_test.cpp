// The built-in fonts the font tool makes: valid artifacts, the character map and advances that
// fontTools reads from DejaVu Sans, an outline for every mapped code point, and bands that hold
// every curve a ray through them can cross.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <vector>

#include "apps/orlet/fonts.h"
#include "tests/tw_font_cache/font_test_support.h"
#include "tw_base/blob.h"
#include "tw_base/checksum.h"
#include "tw_font_cache/fnt_bands.h"

namespace {

b32 IsSpaceSeparator(u32 c) { return c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F; }

void ExpectChecksumPresentAndValid(Str8 bytes) {
  ASSERT_GE(bytes.size, 32u);
  u32 flags, checksum;
  u64 payload_size;
  memcpy(&flags, bytes.str + 8, 4);
  memcpy(&payload_size, bytes.str + 16, 8);
  memcpy(&checksum, bytes.str + 24, 4);
  EXPECT_EQ(flags & FNTO_FLAG_CHECKSUM, FNTO_FLAG_CHECKSUM);
  ASSERT_EQ(payload_size, bytes.size - 32);
  EXPECT_EQ(HashCrc32C(bytes.str + 32, payload_size), checksum);
}

}  // namespace

struct BuiltInFonts : testing::Test {
  Arena *arena = 0;
  FNT_OutlineFace body = {};
  FNT_OutlineFace icons = {};
  void SetUp() override {
    arena = ArenaAllocDefault();
    Str8 body_bytes = Str8Make(orlet_body_fnto, orlet_body_fnto_size);
    ExpectChecksumPresentAndValid(body_bytes);
    ASSERT_TRUE(FNT_ParseArtifact(arena, body_bytes, &body));
    Str8 icon_bytes = CompressedBlob_Decode(arena, Str8Make(orlet_icon_fnto_blob, orlet_icon_fnto_blob_size));
    ExpectChecksumPresentAndValid(icon_bytes);
    ASSERT_TRUE(FNT_ParseArtifact(arena, icon_bytes, &icons));
  }
  void TearDown() override { ArenaRelease(arena); }
};

namespace {

u32 GlyphOf(FNT_OutlineFace *face, u32 codepoint) {
  return FNT_GlyphFromCodepoint(FNT_FaceHandle{face, FNT_FACE_TAG_FNTO}, codepoint);
}

struct GlyphCurves {
  std::vector<FntoCurve> all;
  std::vector<std::vector<FntoCurve>> bands[2];
};

GlyphCurves CurvesOf(const FNT_OutlineFace *face, const FNT_OutlineGlyph *glyph) {
  GlyphCurves out;
  const FNT_BandTexel *entry = face->band_texels + (u64)glyph->band_row * face->band_width + glyph->band_column;
  std::set<std::pair<u32, u32>> seen;
  u32 header = 0;
  for (u32 axis = 0; axis < 2; axis += 1) {
    u32 count = axis == 0 ? glyph->first_band_count : glyph->second_band_count;
    for (u32 band = 0; band < count; band += 1, header += 1) {
      std::vector<FntoCurve> curves;
      for (u32 i = 0; i < entry[header].v[0]; i += 1) {
        const FNT_BandTexel *ref = &entry[entry[header].v[1] + i];
        FntoCurve curve = Fnto_CurveAt(face, ref->v[0], ref->v[1]);
        curves.push_back(curve);
        if (seen.insert({ref->v[1], ref->v[0]}).second) out.all.push_back(curve);
      }
      out.bands[axis].push_back(curves);
    }
  }
  return out;
}

// For points spread over the glyph box, the winding along x from the point's horizontal band
// and along y from its vertical band equal the windings from all the glyph's curves. Returns
// how many points were inside; sets mixed_signs when windings of both signs occur.
u32 CheckBands(const FNT_OutlineFace *face, u32 glyph_index, b32 *mixed_signs) {
  const FNT_OutlineGlyph *glyph = &face->glyphs[glyph_index];
  GlyphCurves curves = CurvesOf(face, glyph);
  EXPECT_EQ(curves.all.size(), glyph->outline_size) << "glyph " << glyph_index;
  u32 inside = 0;
  b32 positive = 0, negative = 0;
  const u32 steps = 9;
  for (u32 i = 0; i < steps; i += 1) {
    for (u32 k = 0; k < steps; k += 1) {
      f32 x = glyph->box_left + (glyph->box_right - glyph->box_left) * (((f32)i + 0.371f) / (f32)steps);
      f32 y = glyph->box_top + (glyph->box_bottom - glyph->box_top) * (((f32)k + 0.619f) / (f32)steps);
      i32 h = (i32)floorf(y * glyph->band_transform[2] + glyph->band_transform[3]);
      i32 v = (i32)floorf(x * glyph->band_transform[0] + glyph->band_transform[1]);
      h = std::clamp(h, 0, (i32)glyph->first_band_count - 1);
      v = std::clamp(v, 0, (i32)glyph->second_band_count - 1);
      FntoPoint p = {x, y};
      i32 from_all = Fnto_WindingAlongX(curves.all.data(), curves.all.size(), p);
      EXPECT_EQ(Fnto_WindingAlongX(curves.bands[0][h].data(), curves.bands[0][h].size(), p), from_all)
          << "glyph " << glyph_index << " at " << x << ", " << y;
      EXPECT_EQ(Fnto_WindingAlongY(curves.bands[1][v].data(), curves.bands[1][v].size(), p),
                Fnto_WindingAlongY(curves.all.data(), curves.all.size(), p))
          << "glyph " << glyph_index << " at " << x << ", " << y;
      inside += from_all != 0;
      positive |= from_all > 0;
      negative |= from_all < 0;
    }
  }
  if (mixed_signs) *mixed_signs = positive && negative;
  return inside;
}

}  // namespace

TEST_F(BuiltInFonts, BodyFontMatchesFontTools) {
  FILE *file = fopen(ORLET_FIXTURES_DIR "/fonts/dejavu_sans_subset.txt", "r");
  ASSERT_NE(file, nullptr);
  f32 units_per_em, ascent, descent, line_gap;
  ASSERT_EQ(fscanf(file, "%f %f %f %f", &units_per_em, &ascent, &descent, &line_gap), 4);
  EXPECT_EQ(body.units_per_em, units_per_em);
  EXPECT_EQ(body.ascent, ascent);
  EXPECT_EQ(body.descent, descent);
  EXPECT_EQ(body.line_gap, line_gap);
  EXPECT_EQ(body.fourth_metric, ascent);
  EXPECT_STREQ((const char *)body.name, "DejaVu Sans");
  EXPECT_EQ(body.kerning_count, 0u);
  EXPECT_EQ(GlyphOf(&body, ' '), 1u);
  FNT_OutlineGlyph missing = {};
  EXPECT_EQ(memcmp(&body.glyphs[0], &missing, sizeof(missing)), 0) << "glyph 0 is all zero";

  u32 codepoint, advance, outlined;
  u32 expected_entries = 0;
  while (fscanf(file, "%x %u %u", &codepoint, &advance, &outlined) == 3) {
    u32 glyph = GlyphOf(&body, codepoint);
    if (!outlined && !IsSpaceSeparator(codepoint)) {
      EXPECT_EQ(glyph, 0u) << std::hex << codepoint << " draws nothing and is left out";
      continue;
    }
    expected_entries += 1;
    ASSERT_NE(glyph, 0u) << std::hex << codepoint;
    ASSERT_LT(glyph, body.glyph_count);
    EXPECT_EQ(body.glyphs[glyph].advance, (f32)advance / units_per_em) << std::hex << codepoint;
    EXPECT_EQ(body.glyphs[glyph].outline_size != 0, outlined != 0) << std::hex << codepoint;
  }
  fclose(file);
  EXPECT_EQ(body.char_map_count, expected_entries);
  EXPECT_EQ(body.glyph_count, expected_entries + 1);
  // The map's glyphs follow the code points: 1 is the space, then the rest in order.
  for (u32 i = 1; i < body.char_map_count; i += 1) {
    EXPECT_LT(body.char_map[i - 1].codepoint, body.char_map[i].codepoint);
    EXPECT_EQ(body.char_map[i].glyph, i + 1);
  }
}

TEST_F(BuiltInFonts, IconFontMapsEveryIconToAnOutline) {
  const u32 icon_codepoints[] = {0xEA21, 0xEA22, 0xEA61, 0xEA63, 0xEA64, 0xEA65, 0xEA7A, 0xEA89,
                                 0xEABB, 0xEABC, 0xEB1D, 0xEB65, 0xEB69, 0xEB6B, 0xEB6F, 0xEB72,
                                 0xEB78, 0xEB79, 0xEB7A, 0xEB8A, 0xEB9B, 0xEBA0, 0xEBD6, 0xEBD9,
                                 0xEBE1, 0xEC07, 0xEC40, 0xEC41, 0xEC91, 0xEC9E, 0xEC9F, 0xECC2};
  std::set<u32> glyphs;
  for (u32 codepoint : icon_codepoints) {
    u32 glyph = GlyphOf(&icons, codepoint);
    ASSERT_NE(glyph, 0u) << std::hex << codepoint;
    EXPECT_GT(icons.glyphs[glyph].outline_size, 0u) << std::hex << codepoint;
    EXPECT_EQ(icons.glyphs[glyph].advance, 1.0f);
    glyphs.insert(glyph);
  }
  EXPECT_EQ(glyphs.size(), ArrayCount(icon_codepoints));
  EXPECT_EQ(GlyphOf(&icons, ' '), 1u);
}

TEST_F(BuiltInFonts, BandsHoldEveryCurveARayCrosses) {
  u32 inside = 0;
  for (u32 g = 0; g < body.glyph_count; g += 1) {
    if (body.glyphs[g].outline_size) inside += CheckBands(&body, g, 0);
    if (HasFailure()) break;
  }
  EXPECT_GT(inside, body.glyph_count * 5);
  for (u32 g = 0; g < icons.glyph_count; g += 1) {
    if (!icons.glyphs[g].outline_size) continue;
    b32 mixed = 0;
    EXPECT_GT(CheckBands(&icons, g, &mixed), 0u) << "icon glyph " << g;
    // Every piece of an icon winds the same way, so overlapping pieces never cancel.
    EXPECT_FALSE(mixed) << "icon glyph " << g;
  }
}

TEST_F(BuiltInFonts, TexturesStayWithinTheGlyphShadersLimits) {
  for (FNT_OutlineFace *face : {&body, &icons}) {
    EXPECT_EQ(face->curve_width, FNT_CURVE_TEXTURE_WIDTH);
    EXPECT_EQ(face->band_width, FNT_BAND_TEXTURE_WIDTH);
    EXPECT_LE(face->curve_height, FNT_TEXTURE_MAX_HEIGHT);
    EXPECT_LE(face->band_height, (i32)FNT_LOCATION_ROW_MASK + 1);
    for (u32 g = 0; g < face->glyph_count; g += 1) {
      const FNT_OutlineGlyph *glyph = &face->glyphs[g];
      if (!glyph->outline_size) continue;
      EXPECT_GE(glyph->first_band_count, 1u);
      EXPECT_LE(glyph->first_band_count, (u32)FNT_BAND_COUNT_MAX);
      EXPECT_GE(glyph->second_band_count, 1u);
      EXPECT_LE(glyph->second_band_count, (u32)FNT_BAND_COUNT_MAX);
      EXPECT_LT(glyph->box_top, glyph->box_bottom);
    }
  }
}
