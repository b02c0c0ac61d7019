// FNTO parsing over files made with the writer and then damaged one way each and over files
// packed without it, and the face look-ups of an open face and of handles that name none.
#include "tests/tw_font_cache/font_test_support.h"
#include "tw_font_cache/fnt_bands.h"
#include "tw_os/os_file.h"

namespace {

struct ArtifactCase {
  const char *name;
  void (*damage)(Arena *arena, FNT_OutlineFace *face, FntoSection *sections, u64 *section_count,
                 FntoAssembleParams *params);
  void (*patch)(Str8 bytes);  // applied to the assembled file
  b32 accepted;
};

void PatchPayloadSize(Str8 bytes, u64 size) { memcpy(bytes.str + 16, &size, 8); }
void PatchU32(Str8 bytes, u64 at, u32 value) { memcpy(bytes.str + at, &value, 4); }
u64 NameOffset(void) { return FNTO_HEADER_SIZE + 8 + FNTO_SECTION_HEADER_SIZE + FNTO_FACE_HEADER_SIZE; }

void NoDamage(Arena *, FNT_OutlineFace *, FntoSection *, u64 *, FntoAssembleParams *) {}
void ChecksumOff(Arena *, FNT_OutlineFace *, FntoSection *, u64 *, FntoAssembleParams *params) { params->flags = 0; }
void HeaderSize0(Arena *, FNT_OutlineFace *, FntoSection *, u64 *, FntoAssembleParams *params) { params->header_size = 0; }
void HeaderSize16(Arena *, FNT_OutlineFace *, FntoSection *, u64 *, FntoAssembleParams *params) { params->header_size = 16; }
void HeaderSize64(Arena *, FNT_OutlineFace *, FntoSection *, u64 *, FntoAssembleParams *params) { params->header_size = 64; }

void DropSection(FntoSection *sections, u64 *count, u32 id) {
  u64 kept = 0;
  for (u64 i = 0; i < *count; i += 1) {
    if (sections[i].id != id) sections[kept++] = sections[i];
  }
  *count = kept;
}
template <u32 id>
void MissingSection(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *count, FntoAssembleParams *) {
  DropSection(sections, count, id);
}

void UnknownSection9(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *count, FntoAssembleParams *) {
  sections[*count] = sections[*count - 1];
  sections[*count - 1] = FntoSection{9, Str8Lit("anything at all")};
  *count += 1;
}

void EmptyKerning(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *, FntoAssembleParams *) {
  static const u8 zero_count[4] = {};
  sections[FNT_Section_Kerning - 1].data = Str8Make(zero_count, 4);
}

void FaceHeader31(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *, FntoAssembleParams *) {
  sections[0].data = Str8Prefix(sections[0].data, 31);
}

// The name length stays within the section but the name does not fit after the fixed bytes.
void NamePastSection(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *, FntoAssembleParams *) {
  PatchU32(sections[0].data, 28, (u32)sections[0].data.size);
}

void NameBeyondSection(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *, FntoAssembleParams *) {
  PatchU32(sections[0].data, 28, (u32)sections[0].data.size + 1);
}

void FaceHeaderCountAboveGlyphs(Arena *arena, FNT_OutlineFace *face, FntoSection *sections, u64 *, FntoAssembleParams *) {
  FNT_OutlineFace more = *face;
  more.glyph_count += 1;
  sections[0].data = Fnto_SectionData(arena, &more, FNT_Section_FaceHeader);
}

// The same disagreement with the glyph section first: the face header would announce more
// glyph records than the face holds.
void FaceHeaderAfterGlyphs(Arena *arena, FNT_OutlineFace *face, FntoSection *sections, u64 *count,
                           FntoAssembleParams *params) {
  FaceHeaderCountAboveGlyphs(arena, face, sections, count, params);
  FntoSection header = sections[0];
  sections[0] = sections[FNT_Section_Glyphs - 1];
  sections[FNT_Section_Glyphs - 1] = header;
}

void CharMapCountHuge(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *, FntoAssembleParams *) {
  PatchU32(sections[FNT_Section_CharMap - 1].data, 0, 0xFFFFFFFFu);
}

void GlyphRecordCut(Arena *, FNT_OutlineFace *, FntoSection *sections, u64 *, FntoAssembleParams *) {
  FntoSection *glyphs = &sections[FNT_Section_Glyphs - 1];
  glyphs->data = Str8Prefix(glyphs->data, glyphs->data.size - 1);
}

template <u32 id, i32 width, i32 height>
void TextureSize(Arena *arena, FNT_OutlineFace *face, FntoSection *sections, u64 *, FntoAssembleParams *) {
  FNT_OutlineFace changed = *face;
  if (id == FNT_Section_CurveTexture) {
    changed.curve_width = width;
    changed.curve_height = height;
  } else {
    changed.band_width = width;
    changed.band_height = height;
  }
  sections[id - 1].data = Fnto_SectionData(arena, &changed, id);
}

FNT_BandTexel *OutlinedGlyphEntry(FNT_OutlineFace *face, u32 *out_glyph) {
  for (u32 g = 0; g < face->glyph_count; g += 1) {
    if (face->glyphs[g].outline_size) {
      *out_glyph = g;
      return face->band_texels + (u64)face->glyphs[g].band_row * face->band_width + face->glyphs[g].band_column;
    }
  }
  return 0;
}

// The first reference of the first band names a curve whose second texel lies past the row.
void CurveReferencePastTexture(Arena *arena, FNT_OutlineFace *face, FntoSection *sections, u64 *, FntoAssembleParams *) {
  u32 glyph = 0;
  FNT_BandTexel *entry = OutlinedGlyphEntry(face, &glyph);
  FNT_BandTexel *reference = entry + entry[0].v[1];
  FNT_BandTexel saved = *reference;
  reference->v[0] = (u32)face->curve_width - 1;
  sections[FNT_Section_BandTexture - 1].data = Fnto_SectionData(arena, face, FNT_Section_BandTexture);
  *reference = saved;
}

// A band's references run one texel past the end of the band texture's row.
void BandReferencesPastRow(Arena *arena, FNT_OutlineFace *face, FntoSection *sections, u64 *, FntoAssembleParams *) {
  u32 glyph = 0;
  FNT_BandTexel *entry = OutlinedGlyphEntry(face, &glyph);
  FNT_BandTexel saved = entry[0];
  entry[0].v[1] = (u32)face->band_width - face->glyphs[glyph].band_column - entry[0].v[0] + 1;
  sections[FNT_Section_BandTexture - 1].data = Fnto_SectionData(arena, face, FNT_Section_BandTexture);
  entry[0] = saved;
}

void PayloadSize0(Str8 bytes) { PatchPayloadSize(bytes, 0); }
void PayloadSize7(Str8 bytes) { PatchPayloadSize(bytes, 7); }
void PayloadBeyondFile(Str8 bytes) { PatchPayloadSize(bytes, bytes.size - FNTO_HEADER_SIZE + 1); }
void WrongChecksum(Str8 bytes) { bytes.str[24] ^= 0x5A; }
void FlipNameByte(Str8 bytes) { bytes.str[NameOffset()] ^= 0x20; }
void WrongVersion(Str8 bytes) { PatchU32(bytes, 4, 2); }

const ArtifactCase artifact_cases[] = {
    {"well formed", NoDamage, 0, 1},
    {"payload size 0", ChecksumOff, PayloadSize0, 0},
    {"payload size 7", ChecksumOff, PayloadSize7, 0},
    {"payload size beyond the file", ChecksumOff, PayloadBeyondFile, 0},
    {"version 2", ChecksumOff, WrongVersion, 0},
    {"header size 0", HeaderSize0, 0, 1},
    {"header size 16", HeaderSize16, 0, 0},
    {"header size 64", HeaderSize64, 0, 0},
    {"bad checksum, flag clear", ChecksumOff, WrongChecksum, 1},
    {"flipped byte, flag clear", ChecksumOff, FlipNameByte, 1},
    {"flipped byte, flag set", NoDamage, FlipNameByte, 0},
    {"unknown section id 9", UnknownSection9, 0, 1},
    {"kerning with a count of 0", EmptyKerning, 0, 1},
    {"face header missing", MissingSection<1>, 0, 0},
    {"character map missing", MissingSection<2>, 0, 0},
    {"glyphs missing", MissingSection<3>, 0, 0},
    {"kerning missing", MissingSection<4>, 0, 0},
    {"curve texture missing", MissingSection<5>, 0, 0},
    {"band texture missing", MissingSection<6>, 0, 0},
    {"face header 31 bytes", FaceHeader31, 0, 0},
    {"name past the fixed 32 bytes", NamePastSection, 0, 0},
    {"name length beyond the section", NameBeyondSection, 0, 0},
    {"glyph section one short of the face header", FaceHeaderCountAboveGlyphs, 0, 0},
    {"face header after the glyph section disagrees", FaceHeaderAfterGlyphs, 0, 0},
    {"character map count beyond its data", CharMapCountHuge, 0, 0},
    {"glyph record cut short", GlyphRecordCut, 0, 0},
    {"band texture width 0", TextureSize<6, 0, 1>, 0, 0},
    {"curve texture height 0", TextureSize<5, 4096, 0>, 0, 0},
    {"band texture of negative width", TextureSize<6, -4096, -1>, 0, 0},
    {"curve reference one texel past the texture", CurveReferencePastTexture, 0, 0},
    {"band references one texel past the row", BandReferencesPastRow, 0, 0},
};

struct DamagedArtifact {
  Str8 bytes;
};

DamagedArtifact MakeArtifact(Arena *arena, const ArtifactCase *c) {
  FNT_OutlineFace face = TestFont_Face(arena);
  FntoSection sections[FNT_Section_KnownCount + 1];
  Fnto_FaceSections(arena, &face, sections);
  u64 count = FNT_Section_KnownCount;
  FntoAssembleParams params = {FNTO_FLAG_CHECKSUM, FNTO_HEADER_SIZE, 0};
  c->damage(arena, &face, sections, &count, &params);
  Str8 bytes = Fnto_Assemble(arena, sections, count, params);
  if (c->patch) c->patch(bytes);
  return DamagedArtifact{bytes};
}

}  // namespace

TEST(FntArtifact, AcceptsAndRejectsDamagedFiles) {
  Arena *arena = ArenaAllocDefault();
  for (const ArtifactCase &c : artifact_cases) {
    SCOPED_TRACE(c.name);
    DamagedArtifact artifact = MakeArtifact(arena, &c);
    Arena *face_arena = ArenaAllocDefault();
    FNT_OutlineFace face;
    EXPECT_EQ(FNT_ParseArtifact(face_arena, artifact.bytes, &face), c.accepted);
    ArenaRelease(face_arena);
    FNT_FaceHandle handle = {};
    EXPECT_EQ(FNT_OutlineFaceOpen(artifact.bytes, &handle), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(handle.tag, FNT_FACE_TAG_FNTO);
      EXPECT_EQ(FNT_GlyphFromCodepoint(handle, 'o'), 2u + ('o' - 'a'));
      FNT_OutlineFaceClose(handle);
    } else {
      EXPECT_EQ(handle.face, nullptr);
    }
  }
  ArenaRelease(arena);
}

// A short face header stops the parse where it stands; a name that does not fit fails only its
// section, and the sections after it are still read before the file is refused.
TEST(FntArtifact, FaceHeaderFaultsStopAtOnceOrAtTheEnd) {
  Arena *arena = ArenaAllocDefault();
  FNT_OutlineFace face;
  ArtifactCase at_once = {"", FaceHeader31, 0, 0};
  EXPECT_FALSE(FNT_ParseArtifact(arena, MakeArtifact(arena, &at_once).bytes, &face));
  EXPECT_EQ(face.char_map_count, 0u);
  ArtifactCase at_end = {"", NamePastSection, 0, 0};
  EXPECT_FALSE(FNT_ParseArtifact(arena, MakeArtifact(arena, &at_end).bytes, &face));
  EXPECT_EQ(face.char_map_count, (u32)TEST_FONT_GLYPH_COUNT - 1);
  ArenaRelease(arena);
}

TEST(FntArtifact, OpenNeedsBytesMagicAndAnOutput) {
  Arena *arena = ArenaAllocDefault();
  Str8 bytes = TestFont_Bytes(arena);
  FNT_FaceHandle handle = {(FNT_OutlineFace *)1, 7};
  EXPECT_FALSE(FNT_OutlineFaceOpen(Str8Zero(), &handle));
  EXPECT_FALSE(FNT_OutlineFaceOpen(Str8Prefix(bytes, 31), &handle));
  EXPECT_FALSE(FNT_OutlineFaceOpen(bytes, 0));
  Str8 other = PushStr8Copy(arena, bytes);
  other.str[0] = 'X';
  EXPECT_FALSE(FNT_OutlineFaceOpen(other, &handle));
  // A refused open leaves the output alone.
  EXPECT_EQ(handle.tag, 7u);
  ArenaRelease(arena);
}

// The fuzz target's seeds, packed by a script from the format's tables alone with narrow
// textures and DejaVu Sans's outlines, in file order and reversed.
TEST(FntArtifact, OpensFilesPackedWithoutTheWriter) {
  const char *names[] = {"letters.fnto", "unordered.fnto"};
  for (const char *name : names) {
    Arena *arena = ArenaAllocDefault();
    Str8 path = PushStr8F(arena, "%s/fnto/%s", ORLET_FIXTURES_DIR, name);
    Str8 bytes = OS_DataFromFilePath(arena, path);
    FNT_FaceHandle handle = {};
    ASSERT_TRUE(FNT_OutlineFaceOpen(bytes, &handle)) << name;
    ArenaRelease(arena);
    FNT_OutlineFace *face = FNT_OutlineFaceFromHandle(handle);
    EXPECT_EQ(face->glyph_count, 8u);
    EXPECT_EQ(face->curve_width, 64);
    EXPECT_EQ(FNT_FaceMetrics(handle).units_per_em, 2048.0f);
    u32 a = FNT_GlyphFromCodepoint(handle, 'A'), v = FNT_GlyphFromCodepoint(handle, 'V');
    ASSERT_NE(a, 0u);
    EXPECT_FLOAT_EQ(face->glyphs[a].advance, 1401.0f / 2048.0f);
    EXPECT_GT(face->glyphs[a].outline_size, 0u);
    EXPECT_EQ(face->glyphs[FNT_GlyphFromCodepoint(handle, ' ')].outline_size, 0u);
    EXPECT_FLOAT_EQ(FNT_KerningPair(handle, a, v), -0.07f);
    FNT_OutlineFaceClose(handle);
  }
}

TEST(FntArtifact, LookUps) {
  Arena *arena = ArenaAllocDefault();
  FNT_FaceHandle handle = {};
  ASSERT_TRUE(FNT_OutlineFaceOpen(TestFont_Bytes(arena), &handle));
  ArenaRelease(arena);  // the face keeps copies of everything it needs

  FNT_FaceMetricsRec metrics = FNT_FaceMetrics(handle);
  EXPECT_EQ(metrics.units_per_em, 1000.0f);
  EXPECT_EQ(metrics.ascent, 800.0f);
  EXPECT_EQ(metrics.descent, 200.0f);
  EXPECT_EQ(metrics.line_gap, 100.0f);
  EXPECT_EQ(metrics.fourth_metric, 800.0f);
  EXPECT_STREQ((const char *)FNT_OutlineFaceFromHandle(handle)->name, "Test Fixed");

  struct {
    u32 codepoint;
    u32 glyph;
  } map_cases[] = {{' ', 1}, {'a', 2}, {'z', 27}, {0x1F, 0}, {'{', 0}, {0x10FFFF, 0}, {0xFFFFFFFFu, 0}, {0, 0}};
  for (auto &c : map_cases) EXPECT_EQ(FNT_GlyphFromCodepoint(handle, c.codepoint), c.glyph) << c.codepoint;

  u32 a = FNT_GlyphFromCodepoint(handle, 'a'), v = FNT_GlyphFromCodepoint(handle, 'v');
  EXPECT_EQ(FNT_KerningPair(handle, a, v), -0.1f);
  EXPECT_EQ(FNT_KerningPair(handle, v, a), 0.0f);
  EXPECT_EQ(FNT_KerningPair(handle, a, a), 0.0f);

  struct {
    const char *text;
    u64 size;
    b32 expected;
  } text_cases[] = {{"", 0, 0}, {"a", 1, 1}, {"a\xFF", 2, 1}, {"\xFF" "a", 2, 0}, {"\0a", 2, 0}, {"{", 1, 0}, {" ", 1, 1}};
  for (auto &c : text_cases) {
    EXPECT_EQ(FNT_FaceHasGlyphForText(handle, Str8Make(c.text, c.size)), c.expected) << c.text;
  }
  FNT_OutlineFaceClose(handle);
}

TEST(FntArtifact, FaceWithoutKerningGivesZero) {
  Arena *arena = ArenaAllocDefault();
  FNT_OutlineFace face = TestFont_Face(arena);
  face.kerning_count = 0;
  FNT_FaceHandle handle = {};
  ASSERT_TRUE(FNT_OutlineFaceOpen(Fnto_Write(arena, &face), &handle));
  EXPECT_EQ(FNT_KerningPair(handle, 2, 2 + ('v' - 'a')), 0.0f);
  FNT_OutlineFaceClose(handle);
  ArenaRelease(arena);
}

// Every operation answers a handle with another tag, or without a face, like a missing face.
TEST(FntArtifact, ForeignHandlesAnswerLikeAMissingFace) {
  Arena *arena = ArenaAllocDefault();
  FNT_FaceHandle real = {};
  ASSERT_TRUE(FNT_OutlineFaceOpen(TestFont_Bytes(arena), &real));
  FNT_FaceHandle handles[] = {{real.face, 0x4D4F4F46}, {real.face, 0}, {0, FNT_FACE_TAG_FNTO}, {}};
  for (FNT_FaceHandle handle : handles) {
    FNT_FaceMetricsRec metrics = FNT_FaceMetrics(handle);
    EXPECT_EQ(metrics.units_per_em, 0.0f);
    EXPECT_EQ(metrics.ascent, 0.0f);
    EXPECT_EQ(FNT_GlyphFromCodepoint(handle, 'a'), 0u);
    EXPECT_EQ(FNT_KerningPair(handle, 2, 23), 0.0f);
    EXPECT_FALSE(FNT_FaceHasGlyphForText(handle, Str8Lit("a")));
    EXPECT_EQ(FNT_OutlineFaceFromHandle(handle), nullptr);
    FNT_OutlineFaceClose(handle);
  }
  // The real face is still open after closing the foreign handles.
  EXPECT_EQ(FNT_GlyphFromCodepoint(real, 'a'), 2u);
  FNT_OutlineFaceClose(real);
  ArenaRelease(arena);
}
