// The font registry: keys by copy and in place (checked against Python's XXH3-128), failed
// registrations that are not retried, shared packages, metrics, and the built-in fonts'
// fallback to their packages.
#include <stdio.h>

#include <string>

#include "apps/orlet/fonts.h"
#include "tests/tw_font_cache/font_test_support.h"
#include "tw_base/blob.h"
#include "tw_font_cache/fnt_internal.h"

namespace {

u64 EntryCount(void) {
  u64 count = 0;
  for (u64 s = 0; s < fnt_state->font_slot_count; s += 1) {
    for (FNT_FontEntry *e = fnt_state->font_slots[s].first; e; e = e->next) count += 1;
  }
  return count;
}

// XXH3-128 with seed 5381 of the bytes as Python's xxhash computes it, top bit of the high
// half cleared; false when Python or its xxhash module is missing.
b32 PythonFontKey(Str8 bytes, FNT_Key *out) {
  char path[] = "/tmp/fnt_key_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  FILE *file = fdopen(fd, "wb");
  fwrite(bytes.str, 1, bytes.size, file);
  fclose(file);
  std::string command = std::string("/usr/bin/python3 -c \"import sys, xxhash; d = xxhash.xxh3_128_intdigest(open(sys.argv[1], "
                                    "'rb').read(), seed=5381); print(d & ((1 << 64) - 1), (d >> 64) & ((1 << 63) - 1))\" ") +
                        path + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  unsigned long long low = 0, high = 0;
  int fields = pipe ? fscanf(pipe, "%llu %llu", &low, &high) : 0;
  if (pipe) pclose(pipe);
  remove(path);
  if (fields != 2) return 0;
  *out = FNT_Key{low, high};
  return 1;
}

}  // namespace

TEST_F(FontCacheTest, SameBytesByCopyGiveOneEntryAndKey) {
  Str8 bytes = TestFont_Bytes(arena);
  u64 before = EntryCount();
  FNT_Key first = FNT_FontFromArtifactCopy(bytes);
  FNT_Key second = FNT_FontFromArtifactCopy(PushStr8Copy(arena, bytes));
  EXPECT_FALSE(FNT_KeyIsZero(first));
  EXPECT_TRUE(FNT_KeyMatch(first, second));
  EXPECT_EQ(EntryCount(), before + 1);
  EXPECT_TRUE(FNT_FontHasOutlineFace(first));
  EXPECT_EQ(FNT_FaceFromKey(first).tag, FNT_FACE_TAG_FNTO);
}

TEST_F(FontCacheTest, NonFntoBytesGiveTheZeroKeyWithoutARetry) {
  Str8 junk = Str8Lit("this is not a font artifact, only text of some length");
  u64 before = EntryCount();
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifactCopy(junk)));
  EXPECT_EQ(EntryCount(), before + 1);
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifactCopy(junk)));
  EXPECT_EQ(EntryCount(), before + 1);
  // Damaged FNTO bytes in place: the same address and size are not tried again either.
  Str8 damaged = PushStr8Copy(arena, TestFont_Bytes(arena));
  damaged.str[FNTO_HEADER_SIZE + 20] ^= 1;
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifact(&damaged)));
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifact(&damaged)));
  EXPECT_EQ(EntryCount(), before + 2);
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifactCopy(Str8Zero())));
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifact(0)));
}

TEST_F(FontCacheTest, IdenticalBytesInPlaceAtTwoAddressesGiveTwoKeys) {
  Str8 one = TestFont_Bytes(arena);
  Str8 two = PushStr8Copy(arena, one);
  FNT_Key key_one = FNT_FontFromArtifact(&one);
  FNT_Key key_two = FNT_FontFromArtifact(&two);
  EXPECT_FALSE(FNT_KeyIsZero(key_one));
  EXPECT_FALSE(FNT_KeyIsZero(key_two));
  EXPECT_FALSE(FNT_KeyMatch(key_one, key_two));
  Str8 again = one;
  EXPECT_TRUE(FNT_KeyMatch(FNT_FontFromArtifact(&again), key_one));
}

TEST_F(FontCacheTest, KeysMatchPythonXxh3) {
  Str8 bytes = TestFont_Bytes(arena);
  FNT_Key expected = {};
  if (!PythonFontKey(bytes, &expected)) GTEST_SKIP() << "python3-xxhash is not installed";
  FNT_Key by_copy = FNT_FontFromArtifactCopy(bytes);
  EXPECT_EQ(by_copy.low, expected.low);
  EXPECT_EQ(by_copy.high, expected.high);
  EXPECT_EQ(by_copy.high >> 63, 0u);

  u64 place[2] = {(u64)(uintptr_t)bytes.str, bytes.size};
  ASSERT_TRUE(PythonFontKey(Str8Make(place, sizeof(place)), &expected));
  FNT_Key in_place = FNT_FontFromArtifact(&bytes);
  EXPECT_EQ(in_place.low, expected.low);
  EXPECT_EQ(in_place.high, expected.high);
}

TEST_F(FontCacheTest, MissingPackageLogsOncePerCall) {
  Str8 message = Str8Lit(
      "missing CVL shared font package no_such_pkg (expected under local/.shared or Corvelle/.shared)");
  EXPECT_TRUE(FNT_KeyIsZero(FNT_SharedPackage(Str8Lit("no_such_pkg"))));
  EXPECT_EQ(Log_CountMessages(log, message), 1u);
  EXPECT_TRUE(FNT_KeyIsZero(FNT_SharedPackage(Str8Lit("no_such_pkg"))));
  EXPECT_EQ(Log_CountMessages(log, message), 2u);
}

TEST_F(FontCacheTest, MetricsUseTheWholePixelSize) {
  FNT_Key key = FNT_FontFromArtifactCopy(TestFont_Bytes(arena));
  FNT_FontMetrics m = FNT_Metrics(key, 13.7f);
  EXPECT_FLOAT_EQ(m.ascent, 13.0f * 0.8f);
  EXPECT_FLOAT_EQ(m.descent, 13.0f * 0.2f);
  EXPECT_FLOAT_EQ(m.line_gap, 13.0f * 0.1f);
  EXPECT_FLOAT_EQ(m.fourth_metric, 13.0f * 0.8f);
  FNT_FontMetrics zero = FNT_Metrics(FNT_KeyZero(), 13.7f);
  EXPECT_EQ(zero.ascent, 0.0f);
  EXPECT_EQ(zero.descent, 0.0f);
  EXPECT_EQ(zero.line_gap, 0.0f);
  EXPECT_EQ(zero.fourth_metric, 0.0f);
  FNT_Key unknown = {1, 2};
  EXPECT_EQ(FNT_Metrics(unknown, 20.0f).ascent, 0.0f);
  EXPECT_FALSE(FNT_FontHasOutlineFace(unknown));
  EXPECT_EQ(FNT_FaceFromKey(unknown).face, nullptr);
}

TEST(FontCacheLifetime, RegistrationGivesTheZeroKeyOutsideStartUpAndShutdown) {
  Arena *arena = ArenaAllocDefault();
  Str8 bytes = TestFont_Bytes(arena);
  for (int phase = 0; phase < 2; phase += 1) {
    EXPECT_FALSE(FNT_Initialised());
    EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifactCopy(bytes)));
    EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifact(&bytes)));
    EXPECT_TRUE(FNT_KeyIsZero(FNT_SharedPackage(Str8Lit("a7f3c201"))));
    if (phase == 0) {
      FNT_Init();
      EXPECT_TRUE(FNT_Initialised());
      EXPECT_FALSE(FNT_KeyIsZero(FNT_FontFromArtifactCopy(bytes)));
      FNT_Shutdown();
    }
  }
  ArenaRelease(arena);
}

TEST_F(FontCacheTest, SharedPackagesOfTheBuiltInFonts) {
  FNT_Key body = FNT_SharedPackage(Str8Lit("a7f3c201"));
  FNT_Key icon = FNT_SharedPackage(Str8Lit("b91e44d0"));
  ASSERT_FALSE(FNT_KeyIsZero(body)) << "the build puts the packages in local/.shared beside the tests";
  ASSERT_FALSE(FNT_KeyIsZero(icon));
  EXPECT_FALSE(FNT_KeyMatch(body, icon));
  EXPECT_TRUE(FNT_FontHasOutlineFace(body));
  EXPECT_NE(FNT_GlyphFromCodepoint(FNT_FaceFromKey(icon), 0xEA89), 0u);
  // The same package again is the same font.
  EXPECT_TRUE(FNT_KeyMatch(FNT_SharedPackage(Str8Lit("a7f3c201")), body));
}

TEST_F(FontCacheTest, BuiltInFontsRegisterAndFallBackToTheirPackages) {
  Str8 body_message = Str8Lit("orletapp: embedded body FNTO failed; falling back to CVL shared a7f3c201");
  Str8 icon_message = Str8Lit("orletapp: embedded icon FNTO failed; falling back to CVL shared b91e44d0");
  App_Fonts fonts = App_RegisterFonts();
  EXPECT_FALSE(FNT_KeyIsZero(fonts.body));
  EXPECT_FALSE(FNT_KeyIsZero(fonts.icon));
  EXPECT_EQ(Log_CountMessages(log, body_message), 0u);
  EXPECT_EQ(Log_CountMessages(log, icon_message), 0u);
  FNT_FontMetrics metrics = FNT_Metrics(fonts.body, 13.7f);
  EXPECT_FLOAT_EQ(metrics.ascent, 13.0f * 1901.0f / 2048.0f);
  EXPECT_FLOAT_EQ(metrics.descent, 13.0f * 483.0f / 2048.0f);
  EXPECT_EQ(metrics.line_gap, 0.0f);

  // One flipped byte in each: the body's checksum fails, the icon blob's does too.
  Str8 body = PushStr8Copy(arena, Str8Make(orlet_body_fnto, orlet_body_fnto_size));
  body.str[body.size / 2] ^= 0x10;
  Str8 blob = PushStr8Copy(arena, Str8Make(orlet_icon_fnto_blob, orlet_icon_fnto_blob_size));
  blob.str[blob.size - 3] ^= 0x10;
  App_Fonts fallback = App_RegisterFontsFrom(&body, blob);
  EXPECT_EQ(Log_CountMessages(log, body_message), 1u);
  EXPECT_EQ(Log_CountMessages(log, icon_message), 1u);
  EXPECT_TRUE(FNT_KeyMatch(fallback.body, FNT_SharedPackage(Str8Lit("a7f3c201"))));
  EXPECT_TRUE(FNT_KeyMatch(fallback.icon, FNT_SharedPackage(Str8Lit("b91e44d0"))));
  EXPECT_FALSE(FNT_KeyIsZero(fallback.body));
  EXPECT_FALSE(FNT_KeyIsZero(fallback.icon));
}

// Without the face-operation table, or with its open slot empty, nothing opens as a face.
TEST_F(FontCacheTest, MissingFaceOperationsMeanNoFace) {
  Str8 bytes = TestFont_Bytes(arena);
  FNT_FaceBackend *saved = fnt_face_backend;
  fnt_face_backend = 0;
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifactCopy(bytes)));
  FNT_FaceBackend no_open = FNT_OutlineFaceBackend();
  no_open.open = 0;
  fnt_face_backend = &no_open;
  Str8 other = PushStr8Copy(arena, bytes);
  EXPECT_TRUE(FNT_KeyIsZero(FNT_FontFromArtifact(&other)));
  fnt_face_backend = saved;
  // Layout without a face gives glyphs without advance.
  FNT_Run run = FNT_RunNode(FNT_KeyZero(), 10.0f, 0.0f, 32.0f, 0, Str8Lit("ab"));
  EXPECT_EQ(run.glyph_count, 2u);
  EXPECT_EQ(run.width, 0.0f);
}
