// Greedy pick: dark pairs, hue crowding, the bounded relaxation, mode 2 without relaxation, the
// stop rule of an explicit count, the tie rule and the scores kept from step to step.
#include <gtest/gtest.h>

#include <cmath>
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
  PalettePickParams window = {0.12f, -1, 0, 0, 0, 0, 0, 0, 0, 0};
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

}  // namespace palette_greedy_pick_test
