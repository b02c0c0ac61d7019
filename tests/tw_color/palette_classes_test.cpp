// Candidate colour classes: boundary tables for the class tests and hue families, pool
// thresholds, the similarity and too-close tests and the list routines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tw_color/palette_classes.h"

namespace palette_classes_test {

// A candidate from L, a, b with C and h derived; count 1000 unless given.
static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = 1, c.hasPixel = 1;
  return c;
}

typedef i32 ClassTest(const PaletteCandidate *);

struct ClassCase {
  const char *what;
  ClassTest *test;
  f32 L, a, b;
  i32 expected;
};

TEST(PaletteClasses, ClassBoundaries) {
  const ClassCase cases[] = {
      {"green: b just within the blue limit", PaletteCandidate_IsGreen, 0.5f, -0.03f, -0.03f, 1},
      {"green: more blue than green", PaletteCandidate_IsGreen, 0.5f, -0.03f, -0.04f, 0},
      {"green: too dark", PaletteCandidate_IsGreen, 0.13f, -0.05f, 0.02f, 0},
      {"green: a not below -0.022", PaletteCandidate_IsGreen, 0.5f, -0.022f, 0.03f, 0},
      {"deep green", PaletteCandidate_IsDeepGreen, 0.4f, -0.05f, 0.02f, 1},
      {"deep green: too light", PaletteCandidate_IsDeepGreen, 0.56f, -0.05f, 0.02f, 0},
      {"blue", PaletteCandidate_IsBlue, 0.5f, -0.01f, -0.08f, 1},
      {"blue: green overtakes the blue axis", PaletteCandidate_IsBlue, 0.5f, -0.05f, -0.03f, 0},
      {"blue: b not at or below -0.01", PaletteCandidate_IsBlue, 0.5f, -0.03f, -0.009f, 0},
      {"muted blue", PaletteCandidate_IsMutedBlue, 0.5f, -0.005f, -0.05f, 1},
      {"muted blue: light needs 0.024", PaletteCandidate_IsMutedBlue, 0.85f, 0.0f, -0.022f, 0},
      {"muted blue: chroma above 0.09", PaletteCandidate_IsMutedBlue, 0.5f, 0.0f, -0.1f, 0},
      {"vivid red", PaletteCandidate_IsVividRed, 0.5f, 0.15f, 0.05f, 1},
      {"vivid red: too yellow", PaletteCandidate_IsVividRed, 0.5f, 0.08f, 0.1f, 0},
      {"muted warm", PaletteCandidate_IsMutedWarm, 0.5f, 0.03f, 0.04f, 1},
      {"muted warm: C 0.09 with b > a + 0.025", PaletteCandidate_IsMutedWarm, 0.5f, 0.02f, 0.0877f, 0},
      {"pink", PaletteCandidate_IsPinkOrRed, 0.6f, 0.05f, -0.05f, 1},
      {"red", PaletteCandidate_IsPinkOrRed, 0.3f, 0.06f, 0.02f, 1},
      {"not pink or red: orange", PaletteCandidate_IsPinkOrRed, 0.6f, 0.04f, 0.08f, 0},
      {"warm light: orange", PaletteCandidate_IsWarmLight, 0.7f, 0.06f, 0.08f, 1},
      {"warm light: clean yellow", PaletteCandidate_IsWarmLight, 0.8f, 0.0f, 0.06f, 1},
      {"warm light: too dark yellow", PaletteCandidate_IsWarmLight, 0.49f, 0.0f, 0.06f, 0},
      {"soft warm: blue-leaning with small a", PaletteCandidate_IsSoftWarm, 0.5f, 0.005f, -0.0497f, 0},
      {"soft warm: pink with a 0.03", PaletteCandidate_IsSoftWarm, 0.5f, 0.03f, -0.04f, 1},
      {"dark warm", PaletteCandidate_IsDarkWarm, 0.3f, 0.03f, 0.03f, 1},
      {"dark warm: too light", PaletteCandidate_IsDarkWarm, 0.49f, 0.03f, 0.03f, 0},
      {"earth tone: C 0.10 with a > b + 0.028", PaletteCandidate_IsEarthTone, 0.4f, 0.09f, 0.05f, 0},
      {"earth tone: C 0.09 skips the balance rule", PaletteCandidate_IsEarthTone, 0.4f, 0.078f, 0.045f, 1},
      {"earth tone: near grey", PaletteCandidate_IsEarthTone, 0.4f, 0.015f, 0.015f, 0},
      {"light muted warm", PaletteCandidate_IsLightMutedWarm, 0.6f, 0.03f, 0.04f, 1},
  };
  for (const ClassCase &c : cases) {
    PaletteCandidate cand = Cand(c.L, c.a, c.b);
    EXPECT_EQ(c.test(&cand), c.expected) << c.what;
    cand.count = 0;
    EXPECT_EQ(c.test(&cand), 0) << c.what << " without pixels";
    EXPECT_EQ(c.test(0), 0) << c.what << " absent";
  }
}

TEST(PaletteClasses, HueFamilies) {
  struct Case {
    const char *what;
    f32 L, a, b;
    i32 family;
    u32 strict;
    i32 expected;
  };
  const Case cases[] = {
      {"red family loose: magenta fails on L, red branch passes", 0.3f, 0.05f, -0.05f, 2, 0, 1},
      {"red family loose: b -0.06 fails both", 0.3f, 0.05f, -0.06f, 2, 0, 0},
      {"red family strict: magenta floor 0.18 passes", 0.3f, 0.05f, -0.05f, 2, 1, 1},
      {"green strict: dark and faint", 0.2f, -0.04f, 0.02f, 0, 1, 0},
      {"green loose: dark and faint", 0.2f, -0.04f, 0.02f, 0, 0, 1},
      {"blue strict", 0.5f, 0.0f, -0.06f, 1, 1, 1},
      {"blue loose axis, strict chroma fails", 0.5f, 0.0f, -0.05f, 1, 1, 0},
      {"blue loose", 0.5f, 0.0f, -0.05f, 1, 0, 1},
      {"orange loose only", 0.6f, 0.06f, 0.08f, 3, 0, 1},
      {"orange strict", 0.6f, 0.06f, 0.08f, 3, 1, 0},
      {"yellow", 0.8f, 0.0f, 0.09f, 4, 1, 1},
      {"unknown family", 0.8f, 0.0f, 0.09f, 5, 0, 0},
  };
  for (const Case &c : cases) {
    PaletteCandidate cand = Cand(c.L, c.a, c.b);
    EXPECT_EQ(PaletteCandidate_InHueFamily(&cand, c.family, c.strict), c.expected) << c.what;
  }
}

TEST(PaletteClasses, PoolThresholds) {
  struct Case {
    u64 maxCount;
    u64 accent, shade, faint, trace, light;
  };
  const Case cases[] = {{16000, 4, 2, 2, 2, 2}, {1000000, 125, 125, 50, 40, 83}};
  for (const Case &c : cases) {
    PaletteCandidate pool[2] = {Cand(0.5f, 0, 0, 3), Cand(0.6f, 0, 0, c.maxCount)};
    PalettePoolStats s;
    PalettePool_Stats(&s, pool, 2, 0);
    EXPECT_EQ(s.maxCount, c.maxCount);
    EXPECT_EQ(s.minAccent, c.accent);
    EXPECT_EQ(s.minShade, c.shade);
    EXPECT_EQ(s.minFaint, c.faint);
    EXPECT_EQ(s.minTrace, c.trace);
    EXPECT_EQ(s.minLight, c.light);
  }
  PalettePoolStats s;
  PalettePool_Stats(&s, 0, 0, 3);
  EXPECT_EQ(s.maxCount, 1u);
  EXPECT_EQ(s.minAccent + s.minShade + s.minFaint + s.minTrace + s.minLight, 0u);
  // Flags only when their mode bit asks for them.
  PaletteCandidate pool[3] = {Cand(0.6f, 0.03f, 0.04f, 100), Cand(0.3f, 0, 0, 100), Cand(0.95f, 0, 0, 100)};
  PalettePool_Stats(&s, pool, 3, 0);
  EXPECT_EQ(s.hasMutedWarm + s.hasDarkMass + s.hasLightMass, 0u);
  PalettePool_Stats(&s, pool, 3, 1);
  EXPECT_EQ(s.hasMutedWarm, 1u);
  EXPECT_EQ(s.hasDarkMass + s.hasLightMass, 0u);
  PalettePool_Stats(&s, pool, 3, 2);
  EXPECT_EQ(s.hasMutedWarm, 0u);
  EXPECT_EQ(s.hasDarkMass, 1u);
  EXPECT_EQ(s.hasLightMass, 1u);
}

TEST(PaletteClasses, Similarity) {
  PaletteCandidate green = Cand(0.5f, -0.05f, 0.01f);
  PaletteCandidate grey = Cand(0.5f, -0.04f, 0.01f);
  grey.chroma = 0.03f;  // a just at the greenish limit: not greenish
  EXPECT_EQ(PaletteCandidate_AreSimilar(&green, &grey, 0, 0, 0, 0, 0.08f), 0) << "greenish vs not";
  EXPECT_EQ(PaletteCandidate_AreSimilar(&green, &green, 0, 0, 0, 0, 0.08f), 1);
  EXPECT_EQ(PaletteCandidate_AreSimilar(&green, 0, 0, 0, 0, 0, 0.08f), 0);
  PaletteCandidate darkA = Cand(0.1f, 0.01f, 0.01f), darkB = Cand(0.2f, 0.0f, 0.02f);
  EXPECT_EQ(PaletteCandidate_AreSimilar(&darkA, &darkB, 0, 0, 0, 0, 0.08f), 1) << "dark neutrals";
  EXPECT_EQ(PaletteCandidate_AreSimilar(&darkA, &darkB, 0, 0, 0, 1, 0.01f), 0) << "own space skips families";
  PaletteCandidate red = Cand(0.5f, 0.15f, 0.05f), blue = Cand(0.6f, -0.02f, -0.15f);
  EXPECT_EQ(PaletteCandidate_AreSimilar(&red, &blue, 0, 0, 0, 0, 0.08f), 0);
  PaletteCandidate light = Cand(0.9f, 0.0f, 0.0f);
  EXPECT_EQ(PaletteCandidate_AreSimilar(&darkA, &light, 0, 0, 1, 0, 10.0f), 0) << "lightness gap over 0.14";
}

TEST(PaletteClasses, TooCloseAndNearest) {
  PaletteCandidate list[2] = {Cand(0.5f, 0.1f, 0.05f), Cand(0.2f, 0.0f, 0.0f)};
  struct Case {
    const char *what;
    PaletteCandidate c;
    u32 warm;
    i64 skip;
    i32 expected;
  };
  const Case cases[] = {
      {"identical", list[0], 0, -1, 1},
      {"within 0.055", Cand(0.52f, 0.1f, 0.05f), 0, -1, 1},
      {"same hue, lighter by 0.17", Cand(0.67f, 0.1f, 0.05f), 0, -1, 1},
      {"same hue, lighter by 0.2", Cand(0.7f, 0.1f, 0.05f), 0, -1, 0},
      {"opposite hue", Cand(0.5f, -0.1f, -0.05f), 0, -1, 0},
      {"distinct yellow tip of the skip entry", Cand(0.53f, 0.03f, 0.13f), 0, 0, 0},
      {"same tip without the skip", Cand(0.53f, 0.03f, 0.13f), 0, -1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PaletteCandidate_TooCloseToList(&c.c, list, 2, c.warm, c.skip), c.expected) << c.what;
  }
  PaletteCandidate any = Cand(0.5f, 0, 0);
  EXPECT_EQ(PaletteCandidate_TooCloseToList(&any, list, 0, 0, -1), 0);
  EXPECT_EQ(PaletteCandidate_TooCloseToList(&any, 0, 2, 0, -1), 1);
  f32 p[3] = {0.2f, 0.0f, 0.03f};
  EXPECT_FLOAT_EQ(PaletteCandidate_NearestDistance(p, list, 2), 0.03f);
  EXPECT_EQ(PaletteCandidate_NearestDistance(p, list, 0), 1e30f);
  EXPECT_EQ(PaletteCandidate_NearestDistance(0, list, 2), 1e30f);
}

TEST(PaletteClasses, FindReplaceableAndRemove) {
  PaletteCandidate list[4] = {Cand(0.5f, -0.05f, 0.02f, 10), Cand(0.6f, 0.02f, 0.01f, 50), Cand(0.6f, 0.0f, 0.0f, 40),
                              Cand(0.95f, 0.0f, 0.0f, 1)};
  PaletteReplaceQuery q = {0.3f, 0.9f, 0.085f, 0.085f, 20000, 0, 0};
  EXPECT_EQ(PaletteCandidates_FindReplaceable(list, 4, &q), 2) << "chroma cost outweighs the count";
  q.chromaCost = 0;
  EXPECT_EQ(PaletteCandidates_FindReplaceable(list, 4, &q), 0) << "lowest count; the white is above maxL";
  q.protect = 1;
  EXPECT_EQ(PaletteCandidates_FindReplaceable(list, 4, &q), 2) << "green protected";
  q.minA = -0.03f, q.protect = 0;
  EXPECT_EQ(PaletteCandidates_FindReplaceable(list, 4, &q), 2) << "a below minA";
  q.maxL = 0.55f;
  EXPECT_EQ(PaletteCandidates_FindReplaceable(list, 4, &q), -1);
  EXPECT_EQ(PaletteCandidates_FindReplaceable(list, 0, &q), -1);
  EXPECT_EQ(PaletteList_RemoveAt(list, 4, -1), 4u);
  EXPECT_EQ(PaletteList_RemoveAt(list, 4, 4), 4u);
  EXPECT_EQ(PaletteList_RemoveAt(list, 4, 1), 3u);
  EXPECT_EQ(list[1].count, 40u);
  EXPECT_EQ(list[2].count, 1u);
}

TEST(PaletteClasses, WarmToneQueries) {
  PaletteCandidate list[2] = {Cand(0.3f, -0.05f, 0.02f), Cand(0.6f, 0.03f, 0.04f)};
  EXPECT_EQ(PaletteList_HasWarmTone(list, 1), 0);
  EXPECT_EQ(PaletteList_HasWarmTone(list, 2), 1);
  PaletteCandidate near = Cand(0.7f, 0.035f, 0.05f), far = Cand(0.9f, 0.03f, 0.04f);
  EXPECT_EQ(PaletteList_HasWarmToneNear(&near, list, 2), 1);
  EXPECT_EQ(PaletteList_HasWarmToneNear(&far, list, 2), 0);
  EXPECT_EQ(PaletteList_HasWarmToneNear(&near, list, 0), 0);
  PaletteCandidate a = Cand(0.5f, 0.1f, 0.0f), b = Cand(0.6f, 0.0f, 0.1f);
  EXPECT_NEAR(PaletteCandidate_LchDistance(&a, &b, 1.0f), 0.3f + 1.5707964f, 1e-5f);
  EXPECT_EQ(PaletteCandidate_NearLch(&a, &b, 0.2f, 91.0f), 1);
  EXPECT_EQ(PaletteCandidate_NearLch(&a, &b, 0.2f, 89.0f), 0);
}

TEST(PaletteClasses, WarmTip) {
  PaletteCandidate ref = Cand(0.6f, 0.01f, 0.06f);  // soft yellow
  PaletteCandidate tip = Cand(0.7f, 0.0f, 0.08f);
  EXPECT_EQ(PaletteCandidate_IsWarmTipOf(&tip, &ref), 1);
  PaletteCandidate same = Cand(0.61f, 0.01f, 0.06f);
  EXPECT_EQ(PaletteCandidate_IsWarmTipOf(&same, &ref), 0);
  PaletteCandidate greenish = Cand(0.7f, -0.03f, 0.05f);
  EXPECT_EQ(PaletteCandidate_IsWarmTipOf(&greenish, &ref), 0);
}

// Each colour-class gate of the selection against its own thresholds: per gate a table of pairs
// 0.001 to 0.002 either side of one threshold, the other conditions comfortably met, so a
// threshold moved or a comparison turned (< for <=, a sign lost) fails the pair that straddles it.
struct GateEdge {
  const char *threshold;
  f32 L, a, b;  // inside
  f32 L2, a2, b2;  // outside
};

struct Gate {
  const char *name;
  ClassTest *test;
  std::vector<GateEdge> edges;
};

TEST(PaletteClasses, GateThresholdTables) {
  const Gate gates[] = {
      {"green",
       PaletteCandidate_IsGreen,
       {{"a < -0.022", 0.5f, -0.0225f, 0.02f, 0.5f, -0.0215f, 0.02f},
        {"C >= 0.028", 0.5f, -0.0236f, 0.0155f, 0.5f, -0.0236f, 0.015f},
        {"L >= 0.14", 0.141f, -0.05f, 0.02f, 0.139f, -0.05f, 0.02f},
        {"L <= 0.88", 0.879f, -0.05f, 0.02f, 0.881f, -0.05f, 0.02f},
        {"-b <= 1.15 (-a)", 0.5f, -0.03f, -0.034f, 0.5f, -0.03f, -0.036f}}},
      {"deep green",
       PaletteCandidate_IsDeepGreen,
       {{"L >= 0.16", 0.161f, -0.06f, 0.02f, 0.159f, -0.06f, 0.02f},
        {"L <= 0.55", 0.549f, -0.06f, 0.02f, 0.551f, -0.06f, 0.02f},
        {"a <= -0.042", 0.4f, -0.043f, 0.04f, 0.4f, -0.041f, 0.04f},
        {"C >= 0.05", 0.4f, -0.045f, 0.023f, 0.4f, -0.045f, 0.02f},
        {"-b <= 1.15 (-a)", 0.4f, -0.05f, -0.056f, 0.4f, -0.05f, -0.059f}}},
      {"vivid red",
       PaletteCandidate_IsVividRed,
       {{"L >= 0.28", 0.281f, 0.15f, 0.05f, 0.279f, 0.15f, 0.05f},
        {"L <= 0.72", 0.719f, 0.15f, 0.05f, 0.721f, 0.15f, 0.05f},
        {"C >= 0.125", 0.5f, 0.122f, 0.03f, 0.5f, 0.12f, 0.03f},
        {"b >= 0.015", 0.5f, 0.15f, 0.016f, 0.5f, 0.15f, 0.014f},
        {"0.9 b <= a", 0.5f, 0.09f, 0.099f, 0.5f, 0.09f, 0.101f}}},
      {"muted warm",
       PaletteCandidate_IsMutedWarm,
       {{"L >= 0.32", 0.321f, 0.03f, 0.04f, 0.319f, 0.03f, 0.04f},
        {"L <= 0.62", 0.619f, 0.03f, 0.04f, 0.621f, 0.03f, 0.04f},
        {"C >= 0.035", 0.5f, 0.02f, 0.029f, 0.5f, 0.02f, 0.0285f},
        {"C <= 0.095", 0.5f, 0.07f, 0.064f, 0.5f, 0.07f, 0.066f},
        {"a > 0.014", 0.5f, 0.0145f, 0.04f, 0.5f, 0.0135f, 0.04f},
        {"b > 0.008", 0.5f, 0.04f, 0.0085f, 0.5f, 0.04f, 0.0075f},
        {"from C 0.085: b <= a + 0.025", 0.5f, 0.048f, 0.072f, 0.5f, 0.046f, 0.072f}}},
      {"blue",
       PaletteCandidate_IsBlue,
       {{"L >= 0.22", 0.221f, -0.01f, -0.08f, 0.219f, -0.01f, -0.08f},
        {"L <= 0.94", 0.939f, -0.01f, -0.08f, 0.941f, -0.01f, -0.08f},
        {"a <= 0.012", 0.5f, 0.011f, -0.08f, 0.5f, 0.013f, -0.08f},
        {"C >= 0.022", 0.5f, -0.005f, -0.0215f, 0.5f, -0.005f, -0.0205f},
        {"not -a > 1.2 (-b)", 0.5f, -0.05f, -0.043f, 0.5f, -0.05f, -0.04f}}},
      {"warm light",
       PaletteCandidate_IsWarmLight,
       {{"L >= 0.45", 0.451f, 0.06f, 0.08f, 0.449f, 0.06f, 0.08f},
        {"L <= 0.88", 0.879f, 0.06f, 0.08f, 0.881f, 0.06f, 0.08f},
        {"orange: b >= 0.55 a", 0.7f, 0.1f, 0.056f, 0.7f, 0.1f, 0.054f},
        {"yellow: L >= 0.5", 0.501f, 0.0f, 0.06f, 0.499f, 0.0f, 0.06f},
        {"yellow: C >= 0.055", 0.8f, 0.0f, 0.056f, 0.8f, 0.0f, 0.054f},
        {"yellow: a > -0.015", 0.8f, -0.014f, 0.06f, 0.8f, -0.016f, 0.06f}}},
  };
  for (const Gate &gate : gates) {
    for (const GateEdge &e : gate.edges) {
      PaletteCandidate inside = Cand(e.L, e.a, e.b), outside = Cand(e.L2, e.a2, e.b2);
      EXPECT_EQ(gate.test(&inside), 1) << gate.name << ", " << e.threshold << ": inside";
      EXPECT_EQ(gate.test(&outside), 0) << gate.name << ", " << e.threshold << ": outside";
    }
  }
}

// The remaining class tests in the same shape. Thresholds that another condition always masks
// (soft warm's a > 0.004, earth tone's C >= 0.022, muted blue's hue range, most of deep red's own
// limits) have no pair: no colour changes the answer across them. Pink and deep red are probed
// where the red branch fails (b beyond -0.055, L below 0.42, a at 0.028).
TEST(PaletteClasses, MoreGateThresholdTables) {
  const Gate gates[] = {
      {"soft warm",
       PaletteCandidate_IsSoftWarm,
       {{"L >= 0.32", 0.321f, 0.03f, 0.04f, 0.319f, 0.03f, 0.04f},
        {"L <= 0.92", 0.919f, 0.03f, 0.04f, 0.921f, 0.03f, 0.04f},
        {"C >= 0.03", 0.6f, 0.02f, 0.0224f, 0.6f, 0.02f, 0.0222f},
        {"C <= 0.145", 0.6f, 0.1f, 0.1049f, 0.6f, 0.1f, 0.1052f},
        {"not (b < -0.02 and a < 0.02)", 0.6f, 0.021f, -0.04f, 0.6f, 0.019f, -0.04f},
        {"else a > -0.012", 0.6f, -0.011f, 0.05f, 0.6f, -0.013f, 0.05f}}},
      {"dark warm",
       PaletteCandidate_IsDarkWarm,
       {{"L >= 0.18", 0.181f, 0.03f, 0.03f, 0.179f, 0.03f, 0.03f},
        {"L <= 0.48", 0.479f, 0.03f, 0.03f, 0.481f, 0.03f, 0.03f},
        {"C >= 0.028", 0.3f, 0.02f, 0.0197f, 0.3f, 0.02f, 0.0195f},
        {"C <= 0.12", 0.3f, 0.08f, 0.0894f, 0.3f, 0.08f, 0.0896f},
        {"a > 0.002", 0.3f, 0.0025f, 0.04f, 0.3f, 0.0015f, 0.04f},
        {"b > 0.002", 0.3f, 0.04f, 0.0025f, 0.3f, 0.04f, 0.0015f}}},
      {"earth tone",
       PaletteCandidate_IsEarthTone,
       {{"L >= 0.2", 0.201f, 0.03f, 0.04f, 0.199f, 0.03f, 0.04f},
        {"L <= 0.64", 0.639f, 0.03f, 0.04f, 0.641f, 0.03f, 0.04f},
        {"C <= 0.14", 0.4f, 0.099f, 0.0989f, 0.4f, 0.099f, 0.0992f},
        {"a > 0.01", 0.4f, 0.0105f, 0.06f, 0.4f, 0.0095f, 0.06f},
        {"b > 0.01", 0.4f, 0.06f, 0.0105f, 0.4f, 0.06f, 0.0095f},
        {"muted: abs(a) < 0.02", 0.4f, 0.0201f, 0.019f, 0.4f, 0.0199f, 0.019f},
        {"from C 0.1: a <= b + 0.028", 0.4f, 0.1f, 0.0725f, 0.4f, 0.1f, 0.0715f},
        {"from C 0.1: b <= a + 0.03", 0.4f, 0.07f, 0.0995f, 0.4f, 0.07f, 0.1005f},
        {"from C 0.1", 0.4f, 0.09f, 0.04f, 0.4f, 0.092f, 0.04f}}},
      {"light muted warm",
       PaletteCandidate_IsLightMutedWarm,
       {{"L >= 0.48", 0.481f, 0.03f, 0.04f, 0.479f, 0.03f, 0.04f},
        {"L <= 0.78", 0.779f, 0.03f, 0.04f, 0.781f, 0.03f, 0.04f},
        {"C >= 0.04", 0.6f, 0.03f, 0.0265f, 0.6f, 0.03f, 0.0263f},
        {"C <= 0.12", 0.6f, 0.08f, 0.0894f, 0.6f, 0.08f, 0.0896f},
        {"a > 0.004", 0.6f, 0.0045f, 0.05f, 0.6f, 0.0035f, 0.05f},
        {"b > 0.004", 0.6f, 0.05f, 0.0045f, 0.6f, 0.05f, 0.0035f}}},
      {"muted blue",
       PaletteCandidate_IsMutedBlue,
       {{"L >= 0.24", 0.241f, -0.01f, -0.04f, 0.239f, -0.01f, -0.04f},
        {"L <= 0.92", 0.919f, -0.01f, -0.04f, 0.921f, -0.01f, -0.04f},
        {"C <= 0.09", 0.5f, -0.01f, -0.0894f, 0.5f, -0.01f, -0.0896f},
        {"below L 0.8: C >= 0.018", 0.5f, 0.0f, -0.0181f, 0.5f, 0.0f, -0.0179f},
        {"from L 0.8: C >= 0.024", 0.85f, 0.0f, -0.0241f, 0.85f, 0.0f, -0.0239f},
        {"from L 0.8", 0.799f, 0.0f, -0.02f, 0.801f, 0.0f, -0.02f},
        {"a <= 0.004", 0.5f, 0.0039f, -0.04f, 0.5f, 0.0041f, -0.04f},
        {"not -a > 1.2 (-b)", 0.5f, -0.03f, -0.0251f, 0.5f, -0.03f, -0.0249f}}},
      {"pink or red",
       PaletteCandidate_IsPinkOrRed,
       {{"pink: L >= 0.42", 0.421f, 0.05f, -0.08f, 0.419f, 0.05f, -0.08f},
        {"pink: L <= 0.86", 0.859f, 0.05f, -0.08f, 0.861f, 0.05f, -0.08f},
        {"pink: b > -0.14", 0.6f, 0.06f, -0.139f, 0.6f, 0.06f, -0.141f},
        {"pink: b < -0.016", 0.6f, 0.028f, -0.0161f, 0.6f, 0.028f, -0.0159f},
        {"pink: C >= 0.032", 0.6f, 0.025f, -0.0201f, 0.6f, 0.025f, -0.0198f},
        {"pink: a > 0.4 (-b)", 0.6f, 0.0321f, -0.08f, 0.6f, 0.0319f, -0.08f},
        {"red: L >= 0.18", 0.181f, 0.06f, 0.03f, 0.179f, 0.06f, 0.03f},
        {"red and deep red: L <= 0.9", 0.899f, 0.06f, 0.03f, 0.901f, 0.06f, 0.03f},
        {"red: a > 0.028", 0.2f, 0.0285f, -0.04f, 0.2f, 0.0275f, -0.04f},
        {"red: C >= 0.048", 0.2f, 0.04f, 0.0266f, 0.2f, 0.04f, 0.0264f},
        {"red: b < 0.065", 0.5f, 0.07f, 0.0649f, 0.5f, 0.07f, 0.0651f},
        {"red: b > -0.055", 0.2f, 0.06f, -0.0549f, 0.2f, 0.06f, -0.0551f},
        {"red: b - 0.008 <= a", 0.2f, 0.05f, 0.0579f, 0.2f, 0.05f, 0.0581f},
        {"deep red: b > -0.065", 0.3f, 0.04f, -0.0649f, 0.3f, 0.04f, -0.0651f},
        {"deep red: L >= 0.28", 0.281f, 0.04f, -0.06f, 0.279f, 0.04f, -0.06f},
        {"deep red: a >= 0.028", 0.3f, 0.028f, -0.06f, 0.3f, 0.0279f, -0.06f}}},
  };
  for (const Gate &gate : gates) {
    for (const GateEdge &e : gate.edges) {
      PaletteCandidate inside = Cand(e.L, e.a, e.b), outside = Cand(e.L2, e.a2, e.b2);
      EXPECT_EQ(gate.test(&inside), 1) << gate.name << ", " << e.threshold << ": inside";
      EXPECT_EQ(gate.test(&outside), 0) << gate.name << ", " << e.threshold << ": outside";
    }
  }
}

// Hue families, strict and loose, in the same shape. The magenta branch is probed where the red
// branch fails (a below its floor, b beyond -0.055) and the red branch where magenta fails (L above
// 0.86, b positive). The blue axis tests and the a < -0.04, b > 0.02 exclusion have no pair: the
// chroma floor or the axis itself masks them.
TEST(PaletteClasses, HueFamilyGateTables) {
  struct FamilyGate {
    const char *name;
    i32 family;
    u32 strict;
    std::vector<GateEdge> edges;
  };
  const FamilyGate gates[] = {
      {"green strict",
       0,
       1,
       {{"a < -0.025", 0.5f, -0.0255f, 0.03f, 0.5f, -0.0245f, 0.03f},
        {"C >= 0.036", 0.5f, -0.03f, 0.02f, 0.5f, -0.03f, 0.0198f},
        {"L >= 0.14", 0.141f, -0.05f, 0.035f, 0.139f, -0.05f, 0.035f},
        {"L <= 0.88", 0.879f, -0.05f, 0.02f, 0.881f, -0.05f, 0.02f},
        {"dark and dull: L < 0.22", 0.221f, -0.04f, 0.02f, 0.219f, -0.04f, 0.02f},
        {"dark and dull: C < 0.055", 0.2f, -0.05f, 0.0231f, 0.2f, -0.05f, 0.0228f},
        {"-b <= 1.15 (-a)", 0.5f, -0.03f, -0.034f, 0.5f, -0.03f, -0.036f}}},
      {"green loose",
       0,
       0,
       {{"a < -0.022", 0.5f, -0.0225f, 0.03f, 0.5f, -0.0215f, 0.03f},
        {"C >= 0.028", 0.5f, -0.0236f, 0.0155f, 0.5f, -0.0236f, 0.015f}}},
      {"blue strict",
       1,
       1,
       {{"a < -0.025 axis: b < 0.01", 0.5f, -0.06f, 0.0099f, 0.5f, -0.06f, 0.0101f},
        {"C >= 0.055", 0.5f, 0.0f, -0.0551f, 0.5f, 0.0f, -0.0549f},
        {"L >= 0.14", 0.141f, 0.0f, -0.08f, 0.139f, 0.0f, -0.08f},
        {"L <= 0.9", 0.899f, 0.0f, -0.08f, 0.901f, 0.0f, -0.08f},
        {"a <= 0.015", 0.5f, 0.0149f, -0.08f, 0.5f, 0.0151f, -0.08f}}},
      {"blue loose",
       1,
       0,
       {{"a < -0.02 axis: b < 0.018", 0.5f, -0.06f, 0.0179f, 0.5f, -0.06f, 0.0181f},
        {"C >= 0.042", 0.5f, 0.0f, -0.0421f, 0.5f, 0.0f, -0.0419f}}},
      {"red strict",
       2,
       1,
       {{"magenta: a > 0.018", 0.5f, 0.0181f, -0.04f, 0.5f, 0.0179f, -0.04f},
        {"magenta: b < -0.016", 0.5f, 0.04f, -0.0161f, 0.5f, 0.04f, -0.0159f},
        {"magenta: b > -0.14", 0.5f, 0.06f, -0.139f, 0.5f, 0.06f, -0.141f},
        {"magenta: C >= 0.04", 0.5f, 0.03f, -0.0265f, 0.5f, 0.03f, -0.0263f},
        {"magenta: L >= 0.18", 0.181f, 0.03f, -0.06f, 0.179f, 0.03f, -0.06f},
        {"magenta: L <= 0.86", 0.859f, 0.03f, -0.06f, 0.861f, 0.03f, -0.06f},
        {"magenta: a > 0.4 (-b)", 0.5f, 0.0401f, -0.1f, 0.5f, 0.0399f, -0.1f},
        {"red: a > 0.048", 0.87f, 0.0485f, -0.045f, 0.87f, 0.0475f, -0.045f},
        {"red: C >= 0.062", 0.5f, 0.062f, 0.0016f, 0.5f, 0.0619f, 0.0016f},
        {"red: L >= 0.18", 0.181f, 0.07f, 0.02f, 0.179f, 0.07f, 0.02f},
        {"red: L <= 0.9", 0.899f, 0.07f, 0.02f, 0.901f, 0.07f, 0.02f},
        {"red: b > -0.055", 0.87f, 0.07f, -0.0549f, 0.87f, 0.07f, -0.0551f},
        {"red: b <= 0.04", 0.5f, 0.07f, 0.0399f, 0.5f, 0.07f, 0.0401f},
        {"red: b + 0.01 <= a", 0.5f, 0.049f, 0.0389f, 0.5f, 0.049f, 0.0391f}}},
      {"red loose",
       2,
       0,
       {{"magenta: L >= 0.42", 0.421f, 0.03f, -0.06f, 0.419f, 0.03f, -0.06f},
        {"magenta: C >= 0.032", 0.5f, 0.025f, -0.0201f, 0.5f, 0.025f, -0.0198f},
        {"red: a > 0.028", 0.87f, 0.0285f, -0.04f, 0.87f, 0.0275f, -0.04f},
        {"red: C >= 0.048", 0.5f, 0.04f, 0.0266f, 0.5f, 0.04f, 0.0264f},
        {"red: b < 0.065", 0.5f, 0.07f, 0.0649f, 0.5f, 0.07f, 0.0651f},
        {"red: b - 0.008 <= a", 0.5f, 0.05f, 0.0579f, 0.5f, 0.05f, 0.0581f}}},
      {"orange strict",
       3,
       1,
       {{"a > 0.025", 0.5f, 0.0255f, 0.12f, 0.5f, 0.0245f, 0.12f},
        {"b > 0.028", 0.5f, 0.12f, 0.0285f, 0.5f, 0.12f, 0.0275f},
        {"C >= 0.115", 0.5f, 0.08f, 0.0827f, 0.5f, 0.08f, 0.0825f},
        {"L >= 0.16", 0.161f, 0.1f, 0.08f, 0.159f, 0.1f, 0.08f},
        {"L <= 0.88", 0.879f, 0.1f, 0.08f, 0.881f, 0.1f, 0.08f}}},
      {"orange loose", 3, 0, {{"C >= 0.095", 0.5f, 0.07f, 0.0643f, 0.5f, 0.07f, 0.0641f}}},
      {"yellow strict",
       4,
       1,
       {{"b > 0.045", 0.7f, 0.07f, 0.0455f, 0.7f, 0.07f, 0.0445f},
        {"a > -0.035", 0.7f, -0.0345f, 0.1f, 0.7f, -0.0355f, 0.1f},
        {"a < 0.085", 0.7f, 0.0845f, 0.1f, 0.7f, 0.0855f, 0.1f},
        {"C >= 0.08", 0.7f, 0.0f, 0.0801f, 0.7f, 0.0f, 0.0799f},
        {"L >= 0.38", 0.381f, 0.0f, 0.1f, 0.379f, 0.0f, 0.1f},
        {"L <= 0.95", 0.949f, 0.0f, 0.1f, 0.951f, 0.0f, 0.1f}}},
      {"yellow loose", 4, 0, {{"C >= 0.05", 0.7f, 0.0f, 0.0501f, 0.7f, 0.0f, 0.0499f}}},
  };
  for (const FamilyGate &gate : gates) {
    for (const GateEdge &e : gate.edges) {
      PaletteCandidate inside = Cand(e.L, e.a, e.b), outside = Cand(e.L2, e.a2, e.b2);
      EXPECT_EQ(PaletteCandidate_InHueFamily(&inside, gate.family, gate.strict), 1)
          << gate.name << ", " << e.threshold << ": inside";
      EXPECT_EQ(PaletteCandidate_InHueFamily(&outside, gate.family, gate.strict), 0)
          << gate.name << ", " << e.threshold << ": outside";
    }
  }
}

// The pool's count floors either side of each step of their integer division (the floor of
// 4 or 2 first, then where the quotient takes over), and the dark and light mass flags either
// side of each of their lightness, chroma and count thresholds.
TEST(PaletteClasses, PoolThresholdTables) {
  struct FloorCase {
    const char *floor;
    u64 PalettePoolStats::*field;
    u64 maxCount;
    u64 expected;
  };
  const FloorCase floors[] = {
      {"minAccent", &PalettePoolStats::minAccent, 39999, 4},
      {"minAccent", &PalettePoolStats::minAccent, 40000, 5},
      {"minAccent", &PalettePoolStats::minAccent, 47999, 5},
      {"minAccent", &PalettePoolStats::minAccent, 48000, 6},
      {"minShade", &PalettePoolStats::minShade, 23999, 2},
      {"minShade", &PalettePoolStats::minShade, 24000, 3},
      {"minShade", &PalettePoolStats::minShade, 31999, 3},
      {"minShade", &PalettePoolStats::minShade, 32000, 4},
      {"minFaint", &PalettePoolStats::minFaint, 59999, 2},
      {"minFaint", &PalettePoolStats::minFaint, 60000, 3},
      {"minTrace", &PalettePoolStats::minTrace, 74999, 2},
      {"minTrace", &PalettePoolStats::minTrace, 75000, 3},
      {"minLight", &PalettePoolStats::minLight, 35999, 2},
      {"minLight", &PalettePoolStats::minLight, 36000, 3},
  };
  for (const FloorCase &c : floors) {
    PaletteCandidate pool[2] = {Cand(0.5f, 0, 0, c.maxCount), Cand(0.6f, 0, 0, 1)};
    PalettePoolStats s;
    PalettePool_Stats(&s, pool, 2, 0);
    EXPECT_EQ(s.*c.field, c.expected) << c.floor << " of " << c.maxCount;
  }

  // Mass flags: a 60,000-pixel mid grey sets the floors (minFaint 3, minLight 5, minShade 7),
  // the probe is the second candidate; the white cases hold 5 pixels, below minShade, so only
  // the white rule can set the flag.
  struct MassCase {
    const char *threshold;
    u32 PalettePoolStats::*flag;
    f32 L, a, b;
    u64 count;
    u32 expected;
  };
  const MassCase masses[] = {
      {"dark: L <= 0.35", &PalettePoolStats::hasDarkMass, 0.349f, 0, 0, 100, 1},
      {"dark: L <= 0.35", &PalettePoolStats::hasDarkMass, 0.351f, 0, 0, 100, 0},
      {"dark: n >= minFaint", &PalettePoolStats::hasDarkMass, 0.2f, 0, 0, 3, 1},
      {"dark: n >= minFaint", &PalettePoolStats::hasDarkMass, 0.2f, 0, 0, 2, 0},
      {"white: L >= 0.9", &PalettePoolStats::hasLightMass, 0.901f, 0.03f, 0, 5, 1},
      {"white: L >= 0.9", &PalettePoolStats::hasLightMass, 0.899f, 0.03f, 0, 5, 0},
      {"white: C < 0.055", &PalettePoolStats::hasLightMass, 0.95f, 0.054f, 0, 5, 1},
      {"white: C < 0.055", &PalettePoolStats::hasLightMass, 0.95f, 0.056f, 0, 5, 0},
      {"white: n >= minLight", &PalettePoolStats::hasLightMass, 0.95f, 0.03f, 0, 5, 1},
      {"white: n >= minLight", &PalettePoolStats::hasLightMass, 0.95f, 0.03f, 0, 4, 0},
      {"near white: L >= 0.86", &PalettePoolStats::hasLightMass, 0.861f, 0.03f, 0, 100, 1},
      {"near white: L >= 0.86", &PalettePoolStats::hasLightMass, 0.859f, 0.03f, 0, 100, 0},
      {"near white: C < 0.07", &PalettePoolStats::hasLightMass, 0.95f, 0.069f, 0, 100, 1},
      {"near white: C < 0.07", &PalettePoolStats::hasLightMass, 0.95f, 0.071f, 0, 100, 0},
      {"near white: n >= minShade", &PalettePoolStats::hasLightMass, 0.95f, 0.06f, 0, 7, 1},
      {"near white: n >= minShade", &PalettePoolStats::hasLightMass, 0.95f, 0.06f, 0, 6, 0},
  };
  for (const MassCase &c : masses) {
    PaletteCandidate pool[2] = {Cand(0.6f, 0, 0, 60000), Cand(c.L, c.a, c.b, c.count)};
    PalettePoolStats s;
    PalettePool_Stats(&s, pool, 2, 2);
    EXPECT_EQ(s.*c.flag, c.expected) << c.threshold << " at L " << c.L << " C " << c.a << " n " << c.count;
  }
}

}  // namespace palette_classes_test
