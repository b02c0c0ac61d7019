// Selection sub-steps: pruning floors, the weighted quantile, the chroma profile of a grey pool,
// de-duplication of dark and light neutrals and the minimum-count step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_select_steps.h"

namespace palette_select_steps_test {

static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = 1, c.hasPixel = 1;
  return c;
}

TEST(PaletteSelectSteps, WeightedQuantile) {
  struct Case {
    f32 w[3];
    f32 q;
    f32 expected;
  };
  const Case cases[] = {{{1, 1, 2}, 0.2f, 1}, {{1, 1, 2}, 0.8f, 3}, {{0, 0, 0}, 0.5f, 3}, {{1, 1, 2}, -1, 1}};
  for (const Case &c : cases) {
    f32 v[3] = {3, 1, 2}, w[3] = {c.w[0], c.w[1], c.w[2]};
    EXPECT_EQ(Palette_WeightedQuantile(v, w, 3, c.q), c.expected) << c.q;
  }
  f32 v[3] = {3, 1, 2}, w[3] = {5, 6, 7};
  Palette_WeightedQuantile(v, w, 3, 0.5f);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(w[0], 6) << "weights move with values";
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(w[2], 5);
  EXPECT_EQ(Palette_WeightedQuantile(v, w, 0, 0.5f), 0);
}

TEST(PaletteSelectSteps, PruneIsolated) {
  Arena *arena = ArenaAllocDefault();
  PaletteCandidate one[1] = {Cand(0.5f, 0, 0, 3)};
  PaletteSelect_PruneIsolated(arena, one, 1, 1, 0);
  EXPECT_EQ(one[0].count, 0u) << "floor 4";
  EXPECT_EQ(one[0].weight, 0);
  EXPECT_EQ(one[0].hasPixel, 1u);
  // A large cluster keeps its speck neighbour; a distant speck goes (floor min(100, 5) = 5).
  PaletteCandidate pool[3] = {Cand(0.5f, 0, 0, 10000), Cand(0.52f, 0, 0, 5), Cand(0.9f, 0.1f, 0, 4)};
  PaletteSelect_PruneIsolated(arena, pool, 3, 1, 0);
  EXPECT_EQ(pool[0].count, 10000u);
  EXPECT_EQ(pool[1].count, 5u);
  EXPECT_EQ(pool[2].count, 0u);
  ArenaRelease(arena);
}

TEST(PaletteSelectSteps, ChromaProfileOfGreys) {
  PaletteCandidate pool[3] = {Cand(0.2f, 0, 0, 100), Cand(0.5f, 0.01f, 0, 200), Cand(0.9f, 0, 0.01f, 300)};
  for (u32 mode = 0; mode < 3; mode += 1) {
    PaletteChromaProfile p;
    PaletteSelect_ChromaProfile(&p, pool, 3, 0, mode == 0, mode == 2);
    EXPECT_EQ(p.lowShare, 1);
    EXPECT_EQ(p.vividRatio, 0);
    EXPECT_EQ(p.clusterCount, 0u);
    EXPECT_EQ(p.profileClass, 0u);
  }
  PaletteChromaProfile p;
  PaletteSelect_ChromaProfile(&p, 0, 0, 0, 0, 0);
  EXPECT_EQ(p.lowShare, 1);
  // Two separated vivid colours without greys: two clusters, vivid scene.
  PaletteCandidate vivid[2] = {Cand(0.5f, 0.15f, 0.05f, 500), Cand(0.5f, -0.05f, -0.15f, 500)};
  PaletteSelect_ChromaProfile(&p, vivid, 2, 0, 0, 0);
  EXPECT_EQ(p.clusterCount, 2u);
  EXPECT_EQ(p.multiCluster, 1u);
  EXPECT_EQ(p.highShare, 1);
  EXPECT_EQ(p.profileClass, 4u);
}

TEST(PaletteSelectSteps, DedupeKeepsOneDarkAndOneLightNeutral) {
  // Dark neutrals of equal chroma: 0.1 * 12000 + 2000 = 3200 beats 0.2 * 12000 + 200 = 2600.
  PaletteCandidate list[4] = {Cand(0.2f, 0.01f, 0, 100), Cand(0.1f, 0.01f, 0, 1000), Cand(0.85f, 0, 0, 10),
                              Cand(0.95f, 0, 0, 10)};
  for (u32 own = 0; own < 2; own += 1) {
    PaletteCandidate l[4] = {list[0], list[1], list[2], list[3]};
    u64 n = PaletteSelect_Dedupe(l, 4, 0, 0, own, 0.0001f, 0);
    ASSERT_EQ(n, 2u) << own;
    b32 sawDark = 0, sawLight = 0;
    for (u64 i = 0; i < n; i += 1) {
      if (l[i].L < 0.3f) { sawDark = 1; EXPECT_EQ(l[i].count, 1000u); }
      if (l[i].L > 0.8f) { sawLight = 1; EXPECT_EQ(l[i].L, 0.95f); }
    }
    EXPECT_TRUE(sawDark && sawLight);
  }
  PaletteCandidate one[1] = {list[0]};
  EXPECT_EQ(PaletteSelect_Dedupe(one, 1, 0, 0, 0, 0.08f, 0), 1u);
  // Near duplicates: the more important (chromatic, populous) one comes first and stays.
  PaletteCandidate dup[3] = {Cand(0.5f, 0.1f, 0.02f, 10), Cand(0.51f, 0.1f, 0.021f, 500), Cand(0.5f, -0.1f, -0.02f, 5)};
  u64 n = PaletteSelect_Dedupe(dup, 3, 0, 1, 0, 0.08f, 0.5f);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(dup[0].count, 500u);
  EXPECT_EQ(dup[1].count, 5u);
}

TEST(PaletteSelectSteps, MinCount) {
  std::vector<PaletteCandidate> pool = {Cand(0.3f, 0.05f, 0.05f, 4000), Cand(0.55f, -0.1f, 0.05f, 3000),
                                        Cand(0.75f, 0.0f, -0.1f, 2000), Cand(0.9f, 0.0f, 0.1f, 1000),
                                        Cand(0.5f, 0.1f, 0.0f, 500)};
  PaletteCandidate list[8] = {pool[0]};
  EXPECT_EQ(PaletteSelect_MinCount(list, 1, 8, pool.data(), pool.size(), 0), 1u) << "single cluster: untouched";
  u64 n = PaletteSelect_MinCount(list, 1, 8, pool.data(), pool.size(), 1);
  EXPECT_GE(n, 3u);
  EXPECT_LE(n, 5u);
  for (u64 i = 0; i < n; i += 1) {
    for (u64 j = i + 1; j < n; j += 1) EXPECT_GE(fabsf(list[i].L - list[j].L), 0.12f) << i << " " << j;
  }
  // From five entries on only the upgrade pass runs: a washed-out red becomes the vivid red.
  PaletteCandidate full[5] = {Cand(0.5f, 0.04f, 0.01f, 10), pool[0], pool[1], pool[2], pool[3]};
  full[1] = Cand(0.2f, 0, 0, 10);
  EXPECT_EQ(PaletteSelect_MinCount(full, 5, 8, pool.data(), pool.size(), 1), 5u);
  EXPECT_EQ(full[0].count, 500u);
}

}  // namespace palette_select_steps_test
