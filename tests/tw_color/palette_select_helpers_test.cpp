// Selection helpers: the count split table, the highlight boost, accent salience and the
// one-accent addition.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tw_color/palette_select_helpers.h"

namespace palette_select_helpers_test {

// Builds a candidate from OKLab-like coordinates, with chroma and hue derived from a and b so the
// three can't disagree. Fields not set here stay zero, and weight starts at 1 so that a later
// boost shows up as a change from 1.
static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  // atan2f returns -pi to pi, and negative angles are moved up one turn. The blue used below, a
  // -0.03 and b -0.15, gives about -1.77 and is stored as about 4.52.
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = 1, c.hasPixel = 1;
  return c;
}

TEST(PaletteSelectHelpers, SplitCount) {
  struct Case {
    const char *what;
    // Filled by position: swapping two float fields of the struct would still compile but change
    // what the rows test.
    PaletteChromaProfile p;  // low, high, vivid, salience, accent, balance, mid, clusters, multi, class
    u32 k;
    // The two counts need not add up to k: 6 gives 1 + 1 for a single weak cluster and 5 + 5 for
    // several clusters.
    u32 chromatic, neutral;
  };
  const Case cases[] = {
      {"k 0", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 2, 1, 2}, 0, 0, 0},
      {"all neutral", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0, 5},
      {"few neutrals, several clusters", {0.05f, 0.5f, 0.9f, 0.5f, 0.9f, 0.2f, 0.9f, 3, 1, 4}, 5, 4, 1},
      {"few neutrals, one cluster", {0.05f, 0.5f, 0.9f, 0.5f, 0.9f, 0.2f, 0.9f, 1, 0, 4}, 5, 5, 0},
      {"k 1 without extras gives 1 + 1", {0.5f, 0.1f, 0.2f, 0.5f, 0.5f, 0, 0.2f, 1, 0, 2}, 1, 1, 1},
      {"single weak cluster", {0.5f, 0.03f, 0.1f, 0.3f, 0.3f, 0.1f, 0.1f, 1, 0, 1}, 6, 1, 1},
      {"single strong cluster", {0.5f, 0.3f, 0.4f, 0.5f, 0.4f, 0.1f, 0.4f, 1, 0, 2}, 6, 2, 4},
      {"several clusters: split exceeds t", {0.3f, 0.4f, 0.5f, 0.2f, 0.5f, 0.6f, 0.5f, 3, 1, 2}, 6, 5, 5},
      {"extras capped at 16", {0.3f, 0.4f, 0.5f, 0.9f, 0.5f, 1.0f, 0.5f, 3, 1, 2}, 16, 8, 8},
  };
  for (const Case &c : cases) {
    // 99 is in no row's expected split, so an output left unwritten fails the test.
    u32 chromatic = 99, neutral = 99;
    PaletteSelect_SplitCount(&c.p, c.k, &chromatic, &neutral);
    EXPECT_EQ(chromatic, c.chromatic) << c.what;
    EXPECT_EQ(neutral, c.neutral) << c.what;
  }
}

// The split's gates either side of their thresholds: per threshold two profiles that differ in
// that one field, with the split each must give.
TEST(PaletteSelectHelpers, SplitCountGateTables) {
  struct Edge {
    const char *threshold;
    u32 k;
    PaletteChromaProfile under, over;  // low, high, vivid, salience, accent, balance, mid, clusters, multi
    u32 chromaticUnder, neutralUnder, chromaticOver, neutralOver;
  };
  // The all-neutral rows hold the other gates' fields at zero, so the one value that crosses is
  // enough to turn 0 + 5 into 1 + 1. In the last row the vivid ratio is 0.5: salience 0.4985 +
  // 0.001 = 0.4995 stays below it and gives 6 + 4, while 0.4995 + 0.001 = 0.5005 passes it and
  // gives 8 + 2.
  const Edge edges[] = {
      {"all neutral: high share < 0.02", 5, {1, 0.0199f, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0.0201f, 0, 0, 0, 0, 0, 0, 0, 0},
       0, 5, 1, 1},
      {"all neutral: salience < 0.04", 5, {1, 0, 0, 0.0399f, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0.0401f, 0, 0, 0, 0, 0, 0},
       0, 5, 1, 1},
      {"all neutral: no cluster", 5, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0, 5, 1, 1},
      {"all neutral: accent share < 0.08", 5, {1, 0, 0, 0, 0.0799f, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 0.0801f, 0, 0, 0, 0, 0}, 0, 5, 1, 1},
      {"few neutrals: low share < 0.12", 5, {0.1199f, 0.5f, 0.9f, 0.5f, 0.9f, 0.2f, 0.9f, 1, 0, 0},
       {0.1201f, 0.5f, 0.9f, 0.5f, 0.9f, 0.2f, 0.9f, 1, 0, 0}, 5, 0, 4, 1},
      {"few neutrals, several clusters: high share < 0.85", 5, {0.05f, 0.8499f, 0.9f, 0.5f, 0.9f, 0.2f, 0.9f, 3, 1, 0},
       {0.05f, 0.8501f, 0.9f, 0.5f, 0.9f, 0.2f, 0.9f, 3, 1, 0}, 4, 1, 5, 0},
      {"single cluster: high share < 0.04", 6, {0.5f, 0.0399f, 0.1f, 0.3f, 0.3f, 0, 0.1f, 1, 0, 0},
       {0.5f, 0.0401f, 0.1f, 0.3f, 0.3f, 0, 0.1f, 1, 0, 0}, 1, 1, 2, 4},
      {"single cluster: salience < 0.4", 6, {0.5f, 0.03f, 0.1f, 0.3999f, 0.3f, 0, 0.1f, 1, 0, 0},
       {0.5f, 0.03f, 0.1f, 0.4001f, 0.3f, 0, 0.1f, 1, 0, 0}, 1, 1, 2, 4},
      {"several clusters: balance < 0.55", 6, {0.3f, 0.4f, 0.5f, 0.2f, 0.5f, 0.5499f, 0.5f, 6, 1, 0},
       {0.3f, 0.4f, 0.5f, 0.2f, 0.5f, 0.5501f, 0.5f, 6, 1, 0}, 6, 4, 5, 5},
      {"extras to neutrals: salience + 0.001 < vivid ratio", 6, {0.3f, 0.4f, 0.5f, 0.4985f, 0.5f, 0.5f, 0.5f, 6, 1, 0},
       {0.3f, 0.4f, 0.5f, 0.4995f, 0.5f, 0.5f, 0.5f, 6, 1, 0}, 6, 4, 8, 2},
  };
  for (const Edge &e : edges) {
    u32 chromatic = 99, neutral = 99;
    PaletteSelect_SplitCount(&e.under, e.k, &chromatic, &neutral);
    EXPECT_EQ(chromatic, e.chromaticUnder) << e.threshold << ": under";
    EXPECT_EQ(neutral, e.neutralUnder) << e.threshold << ": under";
    // The outputs still hold the first call's split here. Both counts differ between the two sides
    // in each row, so a call that wrote nothing would still fail.
    PaletteSelect_SplitCount(&e.over, e.k, &chromatic, &neutral);
    EXPECT_EQ(chromatic, e.chromaticOver) << e.threshold << ": over";
    EXPECT_EQ(neutral, e.neutralOver) << e.threshold << ": over";
  }
}

TEST(PaletteSelectHelpers, BoostHighlightAndGreenish) {
  // The brightest significant lightness is 0.9; the 0.95 speck is below the count threshold but
  // near it, and the most populous of the two (0.9) is boosted by 1.2 + 0.55 * 6000/11000.
  PaletteCandidate c[3] = {Cand(0.5f, -0.05f, 0.02f, 5000), Cand(0.9f, 0, 0, 5990), Cand(0.95f, 0, 0, 10)};
  PaletteCandidates_BoostHighlight(c, 3, 0, 0);
  // The 6000 is 5990 plus the speck's 10, out of 11000 in total: the speck adds to the bright
  // share but its own weight stays 1. The result is 1.2 + 0.3 = 1.5.
  EXPECT_FLOAT_EQ(c[1].weight, 1.2f + 0.55f * (6000.0f / 11000.0f));
  EXPECT_EQ(c[0].weight, 1);
  EXPECT_EQ(c[2].weight, 1);
  EXPECT_EQ(PaletteCandidates_CountGreenish(c, 3), 1u);
  // Pruning leaves a candidate in the array with count 0, so counting has to skip such entries.
  c[0].count = 0;
  EXPECT_EQ(PaletteCandidates_CountGreenish(c, 3), 0u);
}

TEST(PaletteSelectHelpers, AccentSalience) {
  PaletteCandidate vivid = Cand(0.6f, 0.2f, 0.0f, 1000), grey = Cand(0.6f, 0, 0, 1000);
  // The small tolerance lets rounding land just below 0.7.
  EXPECT_GE(PaletteCandidate_AccentSalience(&vivid, 0, 0, 0.2f, 1000), 0.7f - 1e-6f);
  EXPECT_EQ(PaletteCandidate_AccentSalience(&grey, 0, 0, 0.2f, 1000), 0);
  // With a zero last argument the result must still be a number: NaN would fail this comparison
  // too.
  EXPECT_GE(PaletteCandidate_AccentSalience(&vivid, 0, 0, 0.2f, 0), 0);
}

TEST(PaletteSelectHelpers, AddAccent) {
  std::vector<PaletteCandidate> pool = {Cand(0.5f, 0, 0, 5000), Cand(0.6f, 0.15f, 0.02f, 800),
                                        Cand(0.55f, -0.03f, -0.15f, 600)};
  // A red already held at equal chroma: only the blue may be added.
  PaletteCandidate sel[4] = {Cand(0.5f, 0, 0, 5000), Cand(0.62f, 0.15f, 0.03f, 700)};
  // There is room for two more, but one call adds one accent at most here. The pool's red lies
  // about 0.022 from the held red.
  u64 n = PaletteSelect_AddAccent(sel, 2, 4, pool.data(), pool.size(), 0, 0, 0.08f);
  ASSERT_EQ(n, 3u);
  // The accent is appended after the held entries, and b = -0.15 identifies the blue.
  EXPECT_EQ(sel[2].c2, -0.15f);
  EXPECT_EQ(PaletteSelect_AddAccent(sel, 3, 4, pool.data(), pool.size(), 0, 0, 0.08f), 3u) << "nothing left";
  // Full: the crowded one of two similar reds gives way.
  PaletteCandidate full[3] = {Cand(0.4f, 0.13f, 0.0f, 900), Cand(0.62f, 0.15f, 0.03f, 700), Cand(0.8f, 0, 0.01f, 10)};
  std::vector<PaletteCandidate> blue = {Cand(0.55f, -0.03f, -0.15f, 600)};
  // At capacity the count stays 3, because the blue overwrites an entry instead of being appended.
  EXPECT_EQ(PaletteSelect_AddAccent(full, 3, 3, blue.data(), 1, 0, 0, 0.08f), 3u);
  // Either red may be the one replaced; the test does not fix which.
  EXPECT_TRUE(full[0].c2 == -0.15f || full[1].c2 == -0.15f);
  // The light near-grey stays although its count of 10 is the lowest, so the entry to replace is
  // not chosen by population alone.
  EXPECT_EQ(full[2].c0, 0.8f);
  // An empty selection stays empty, even with free room and a blue in the pool.
  EXPECT_EQ(PaletteSelect_AddAccent(full, 0, 3, blue.data(), 1, 0, 0, 0.08f), 0u);
}

}  // namespace palette_select_helpers_test
