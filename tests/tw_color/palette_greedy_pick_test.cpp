// Greedy pick: dark pairs, hue crowding, the bounded relaxation, mode 2 without relaxation, the
// stop rule of an explicit count, the tie rule and the scores kept from step to step, also
// against scoring every candidate afresh on random candidate sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_greedy_pick.h"

namespace palette_greedy_pick_test {

static PaletteCandidate Cand(f32 L, f32 a, f32 b, f32 weight, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = weight, c.hasPixel = 1;
  return c;
}

static PaletteOptions Options(u32 space) {
  PaletteOptions o = {};
  o.space = space, o.distance = 0.08f, o.repulsion = 0.05f;
  return o;
}

struct Picked {
  std::vector<PaletteCandidate> list;
  PalettePickCounters counters;
};

static Picked Pick(const std::vector<PaletteCandidate> &cands, u32 space, u64 k, u32 explicitCount = 0,
                   const PalettePickParams *params = 0) {
  Arena *arena = ArenaAllocDefault();
  PaletteOptions o = Options(space);
  Picked r = {};
  u64 n = 0;
  PaletteCandidate *out = PaletteCandidates_GreedyPickCounted(arena, cands.data(), cands.size(), &o, k, explicitCount,
                                                              0, 0, params, &n, &r.counters);
  r.list.assign(out, out + n);
  ArenaRelease(arena);
  return r;
}

TEST(PaletteGreedyPick, NeverTwoDarkPicks) {
  std::vector<PaletteCandidate> c = {Cand(0.1f, 0, 0, 0.9f), Cand(0.3f, 0.05f, 0.0f, 0.8f), Cand(0.15f, 0, 0.02f, 0.7f),
                                     Cand(0.8f, 0, 0, 0.5f), Cand(0.25f, -0.02f, 0, 0.6f)};
  for (u32 space = 0; space < 3; space += 1) {
    Picked p = Pick(c, space, 5);
    u32 darks = 0;
    for (const PaletteCandidate &e : p.list) {
      if (space == 2 ? (e.c0 < 0.42f && e.chroma < 0.22f) : (e.c0 < 0.18f && e.chroma < 0.08f)) darks += 1;
    }
    EXPECT_LE(darks, 1u) << "mode " << space;
    EXPECT_LE(p.counters.maxScansPerPick, 8u);
  }
}

TEST(PaletteGreedyPick, HueCrowding) {
  // Red first; a second red 40 degrees away is far in lightness but still crowded out.
  f32 h2 = 40.0f * 3.1415927f / 180.0f;
  std::vector<PaletteCandidate> c = {Cand(0.5f, 0.15f, 0.0f, 1.0f), Cand(0.85f, 0.15f * cosf(h2), 0.15f * sinf(h2), 0.9f)};
  EXPECT_EQ(Pick(c, 1, 2).list.size(), 1u);
  f32 h3 = 45.0f * 3.1415927f / 180.0f;  // sigma 0.357: allowed
  c[1] = Cand(0.85f, 0.15f * cosf(h3), 0.15f * sinf(h3), 0.9f);
  EXPECT_EQ(Pick(c, 1, 2).list.size(), 2u);
  EXPECT_EQ(Pick(c, 2, 2).list.size(), 2u) << "no crowding in mode 2";
}

TEST(PaletteGreedyPick, RelaxationIsBoundedAndAbsentInMode2) {
  // Two greys 0.06 apart (grey-pair distance): the second needs the limit relaxed below 0.08.
  std::vector<PaletteCandidate> c = {Cand(0.5f, 0.0f, 0.0f, 1.0f), Cand(0.55f, 0.0f, 0.0f, 0.9f)};
  Picked p1 = Pick(c, 1, 2);
  EXPECT_EQ(p1.list.size(), 2u);
  EXPECT_GT(p1.counters.maxScansPerPick, 1u);
  Picked p2 = Pick(c, 2, 2);
  EXPECT_EQ(p2.list.size(), 1u) << "mode 2 stops instead of relaxing";
  EXPECT_EQ(p2.counters.maxScansPerPick, 1u);
  // Nothing eligible ever: eight scans at most before the pick ends.
  std::vector<PaletteCandidate> same = {Cand(0.5f, 0.0f, 0.0f, 1.0f), Cand(0.5001f, 0.0f, 0.0f, 0.9f)};
  Picked p3 = Pick(same, 1, 2);
  EXPECT_EQ(p3.list.size(), 1u);
  EXPECT_EQ(p3.counters.maxScansPerPick, 8u);
}

TEST(PaletteGreedyPick, StopAndTieRules) {
  std::vector<PaletteCandidate> c = {Cand(0.5f, 0.15f, 0.0f, 1.0f), Cand(0.8f, -0.01f, -0.02f, 0.2f)};
  EXPECT_EQ(Pick(c, 1, 2, 1).list.size(), 1u) << "weak muted colour below 0.25 of the first";
  EXPECT_EQ(Pick(c, 1, 2, 0).list.size(), 2u) << "automatic count never stops early";
  // Equal scores: the larger saved weight wins, then the earlier candidate.
  std::vector<PaletteCandidate> t = {Cand(0.3f, 0.1f, 0.1f, 0.5f), Cand(0.7f, -0.1f, -0.1f, 0.5f)};
  EXPECT_EQ(Pick(t, 1, 1).list[0].c0, 0.3f);
  EXPECT_EQ(Pick(t, 1, 0).list.size(), 0u);
  PalettePickParams window = {0.12f, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<PaletteCandidate> w = {Cand(0.5f, 0.05f, 0.0f, 1.0f), Cand(0.6f, 0.0f, 0.15f, 0.5f)};
  Picked p = Pick(w, 1, 2, 0, &window);
  ASSERT_EQ(p.list.size(), 1u);
  EXPECT_EQ(p.list[0].c0, 0.6f) << "chroma window";
}

// Each step's first scan adds only the newest pick to the scores kept from the step before; a
// step that had to relax its limits scores afresh and leaves the kept scores alone. Greys (grey
// pair distance 0.072-0.074, between the relaxed limit 0.068 and the limit 0.08): B and then X
// each need a relaxed scan; kept scores from the relaxed scan would let Z in before X.
TEST(PaletteGreedyPick, RelaxedScanLeavesTheKeptScoresAlone) {
  std::vector<PaletteCandidate> c = {Cand(0.50f, 0, 0, 1.0f), Cand(0.56f, 0, 0, 0.98f), Cand(0.53f, 0.0215f, 0, 0.9f),
                                     Cand(0.44f, 0, 0, 0.5f)};
  Picked p = Pick(c, 1, 4);
  EXPECT_EQ(p.counters.scans, 7u) << "one scan for A, two each for B, X and Z";
  const f32 order[] = {0.50f, 0.56f, 0.53f, 0.44f};
  ASSERT_EQ(p.list.size(), 4u);
  for (u64 i = 0; i < 4; i += 1) EXPECT_EQ(p.list[i].c0, order[i]) << i;
}

// The kept scores and the pruned list of the first scans against scoring every candidate afresh
// in every scan: on random candidate sets in every mode, with and without an explicit count, a
// chroma window, the lightness-only pick and colours to avoid, the picks are the same bit for
// bit. Clusters of near colours, greys and darks make the relaxed scans and the grey and dark
// pair rules come up often.
TEST(PaletteGreedyPick, KeptScoresEqualAFreshRescore) {
  u32 seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (f32)(seed >> 8) / 16777216.0f;
  };
  u64 relaxedRuns = 0;
  for (u32 round = 0; round < 240; round += 1) {
    u32 space = round % 3;
    u64 n = 8 + (u64)(next() * 120);
    std::vector<PaletteCandidate> c;
    for (u64 i = 0; i < n; i += 1) {
      f32 L = next(), C = next() < 0.3f ? 0.03f * next() : 0.25f * next(), h = 6.2831855f * next();
      if (next() < 0.25f && i > 0) {  // a near copy of an earlier colour
        const PaletteCandidate &e = c[(u64)(next() * (f32)i)];
        L = e.c0 + 0.02f * (next() - 0.5f), C = e.chroma * (0.9f + 0.2f * next()), h = e.hue + 0.1f * (next() - 0.5f);
      }
      c.push_back(Cand(L, C * cosf(h), C * sinf(h), next() < 0.05f ? 0.0f : next()));
    }
    std::vector<PaletteCandidate> avoid = {Cand(0.6f, 0.1f, 0.05f, 1), Cand(0.3f, -0.05f, 0.1f, 1)};
    PalettePickParams params = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    u32 variant = (round / 3) % 4;
    if (variant == 1) params.minChroma = space == 0 ? 6.0f : 0.05f;
    if (variant == 2) params.lightnessOnly = 1, params.avoid = avoid.data(), params.avoidCount = avoid.size();
    if (variant == 3) params.avoid = avoid.data(), params.avoidCount = avoid.size(), params.distanceScale = 1.3f;
    PalettePickParams fresh = params;
    fresh.rescore = 1;
    u64 k = 2 + round % 14;
    u32 explicitCount = (round / 12) % 2;
    Picked kept = Pick(c, space, k, explicitCount, &params);
    Picked rescored = Pick(c, space, k, explicitCount, &fresh);
    ASSERT_EQ(kept.list.size(), rescored.list.size()) << "round " << round;
    for (u64 i = 0; i < kept.list.size(); i += 1) {
      EXPECT_EQ(memcmp(&kept.list[i], &rescored.list[i], sizeof(PaletteCandidate)), 0) << "round " << round << " pick " << i;
    }
    EXPECT_EQ(kept.counters.scans, rescored.counters.scans) << "round " << round;
    EXPECT_LE(kept.counters.pairEvaluations, rescored.counters.pairEvaluations) << "round " << round;
    relaxedRuns += kept.counters.maxScansPerPick > 1;
  }
  EXPECT_GT(relaxedRuns, 20u) << "the sets must make the pick relax its limits";
}

}  // namespace palette_greedy_pick_test
