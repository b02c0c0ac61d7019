// Selection sub-steps: pruning floors, the weighted quantile, the chroma profile of a grey pool,
// de-duplication of dark and light neutrals and the minimum-count step.
#include <gtest/gtest.h>

#include <algorithm>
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

// Long lists take the merge sort and the cell grid: the same order, quantile and survivors as
// the insertion sort and the all-pairs loop, on lists with many equal values, candidates just
// inside and outside the radius, and pairs across cell borders.
TEST(PaletteSelectSteps, LongListsMatchThePlainLoops) {
  u32 s = 12345;
  auto next = [&s]() { return s = s * 1664525u + 1013904223u, (f32)(s >> 8) / 16777216.0f; };
  for (u64 n : {33ull, 200ull, 1000ull}) {
    std::vector<f32> v(n), w(n);
    for (u64 i = 0; i < n; i += 1) v[i] = floorf(next() * 16) / 16 * (i % 7 == 0 ? -1.0f : 1.0f), w[i] = (f32)i;
    std::vector<f32> rv = v, rw = w;
    for (u64 i = 1; i < n; i += 1) {
      f32 x = rv[i], y = rw[i];
      u64 j = i;
      while (j > 0 && rv[j - 1] > x) rv[j] = rv[j - 1], rw[j] = rw[j - 1], j -= 1;
      rv[j] = x, rw[j] = y;
    }
    Palette_WeightedQuantile(v.data(), w.data(), n, 0.5f);
    EXPECT_EQ(v, rv) << n;
    EXPECT_EQ(w, rw) << n << ": equal values keep their order";
  }
  Arena *arena = ArenaAllocDefault();
  for (u32 mode = 0; mode < 3; mode += 1) {
    f32 r = mode == 0 ? 1.9f : (mode == 2 ? 0.2f : 0.055f);
    std::vector<PaletteCandidate> pool;
    std::vector<f32> cam;
    for (u64 i = 0; i < 400; i += 1) {
      // Single pixels spread so thinly that most have three or four neighbours within the radius:
      // the floor of 4 then turns on every single pair. Every fourth sits exactly one radius
      // along an axis from the one before.
      f32 L = next() * 8 * r, a = next() * 8 * r - 4 * r, b = next() * 8 * r - 4 * r;
      if (i % 4 == 1) L = cam[(i - 1) * 3] + r, a = cam[(i - 1) * 3 + 1], b = cam[(i - 1) * 3 + 2];
      PaletteCandidate c = Cand(L, a, b, i % 11 == 0 ? 0 : 1);
      pool.push_back(c);
      cam.push_back(L), cam.push_back(a), cam.push_back(b);
    }
    std::vector<PaletteCandidate> expected = pool;
    {
      // The all-pairs reference.
      u64 n = expected.size(), total = 0, largest = 1;
      for (const PaletteCandidate &c : expected) total += c.count, largest = std::max(largest, (u64)c.count);
      u64 floor = std::min(std::max(std::min(largest / 100, total / 2000), (u64)4), (u64)48);
      f32 bound = r * r;
      while (bound > 0 && sqrtf(bound) > r) bound = nextafterf(bound, 0.0f);
      while (sqrtf(nextafterf(bound, INFINITY)) <= r) bound = nextafterf(bound, INFINITY);
      std::vector<u64> support(n, 0);
      for (u64 i = 0; i < n; i += 1) {
        if (expected[i].count == 0) continue;
        for (u64 j = 0; j < n; j += 1) {
          if (expected[j].count == 0) continue;
          // The coordinates are the same numbers in cam (mode 0) and in the candidates.
          f32 d0 = cam[i * 3] - cam[j * 3], d1 = cam[i * 3 + 1] - cam[j * 3 + 1], d2 = cam[i * 3 + 2] - cam[j * 3 + 2];
          if (d0 * d0 + d1 * d1 + d2 * d2 <= bound) support[i] += expected[j].count;
        }
      }
      for (u64 i = 0; i < n; i += 1) {
        if (expected[i].count && support[i] < floor) expected[i].count = 0, expected[i].weight = 0;
      }
    }
    PaletteSelect_PruneIsolated(arena, pool.data(), pool.size(), mode, mode == 0 ? cam.data() : 0);
    u64 pruned = 0, kept = 0;
    for (u64 i = 0; i < pool.size(); i += 1) {
      EXPECT_EQ(pool[i].count, expected[i].count) << mode << " " << i;
      pruned += pool[i].count == 0 && i % 11 != 0;
      kept += pool[i].count != 0;
    }
    EXPECT_GT(pruned, 20u) << mode;
    EXPECT_GT(kept, 20u) << mode;
  }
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

// The chroma profile's gates either side of each of their thresholds: the chroma levels of each
// space, the neutral-heavy share, the vivid ratio, the accent-share thirds, the cluster radius and
// the salient count floors. Each pair differs in one value; the greys are L 0.5, C 0 and the
// chromatic colours blue (no warmth), so salience stays below the multi-cluster level.
struct ProfileEdge {
  const char *threshold;
  u32 mode;  // 0 CAM16-UCS (triples of L * 100, a * 200, b * 200), 1 OKLab, 2 own space
  u32 PaletteChromaProfile::*field;
  std::vector<PaletteCandidate> under, over;
  u32 expectedUnder, expectedOver;
};

static u32 ProfileField(const ProfileEdge &e, const std::vector<PaletteCandidate> &pool) {
  std::vector<f32> cam16;
  for (const PaletteCandidate &c : pool) cam16.insert(cam16.end(), {c.c0 * 100, c.c1 * 200, c.c2 * 200});
  PaletteChromaProfile p;
  PaletteSelect_ChromaProfile(&p, pool.data(), pool.size(), e.mode == 0 ? cam16.data() : 0, e.mode == 0, e.mode == 2);
  return p.*e.field;
}

TEST(PaletteSelectSteps, ChromaProfileGateTables) {
  auto grey = [](u64 n) { return Cand(0.5f, 0, 0, n); };
  auto blue = [](f32 C, u64 n) { return Cand(0.5f, 0, -C, n); };
  u32 PaletteChromaProfile::*cls = &PaletteChromaProfile::profileClass;
  u32 PaletteChromaProfile::*clusters = &PaletteChromaProfile::clusterCount;
  const ProfileEdge edges[] = {
      // Below the low level the colour is neutral weight: neutral-heavy, so a vivid rest is class 3.
      {"OKLab low level 0.045", 1, cls, {blue(0.0449f, 15), blue(0.1f, 85)}, {blue(0.0451f, 15), blue(0.1f, 85)}, 3, 4},
      {"OKLab mid level 0.05375", 1, cls, {blue(0.0537f, 1000)}, {blue(0.0538f, 1000)}, 0, 1},
      {"OKLab high level 0.08", 1, cls, {grey(20), blue(0.0799f, 80)}, {grey(20), blue(0.0801f, 80)}, 1, 3},
      {"CAM16 low level 8", 0, cls, {blue(0.0399f, 15), blue(0.1f, 85)}, {blue(0.0401f, 15), blue(0.1f, 85)}, 3, 4},
      {"CAM16 mid level 10", 0, cls, {blue(0.0499f, 1000)}, {blue(0.0501f, 1000)}, 0, 1},
      {"CAM16 high level 16", 0, cls, {grey(20), blue(0.0799f, 80)}, {grey(20), blue(0.0801f, 80)}, 1, 3},
      {"own low level 0.22", 2, cls, {blue(0.2199f, 15), blue(0.5f, 85)}, {blue(0.2201f, 15), blue(0.5f, 85)}, 3, 4},
      {"own mid level 0.2775", 2, cls, {blue(0.2774f, 1000)}, {blue(0.2776f, 1000)}, 0, 1},
      {"own high level 0.45", 2, cls, {grey(20), blue(0.4499f, 80)}, {grey(20), blue(0.4501f, 80)}, 1, 3},
      {"neutral heavy: low share >= 0.12", 1, cls, {grey(119), blue(0.1f, 881)}, {grey(120), blue(0.1f, 880)}, 4, 3},
      {"vivid ratio >= 0.5", 1, cls, {grey(100), blue(0.065f, 405), blue(0.1f, 495)},
       {grey(100), blue(0.065f, 395), blue(0.1f, 505)}, 0, 4},
      {"accent share < 1/3", 1, cls, {grey(6667), blue(0.1f, 3333)}, {grey(6666), blue(0.1f, 3334)}, 1, 2},
      {"accent share > 2/3", 1, cls, {grey(3334), blue(0.1f, 6666)}, {grey(3333), blue(0.1f, 6667)}, 2, 3},
      {"cluster radius 0.06", 1, clusters, {blue(0.1f, 2500), blue(0.159f, 2500)},
       {blue(0.1f, 2500), blue(0.161f, 2500)}, 1, 2},
      {"salient: n >= max(4, c / 120)", 1, clusters, {blue(0.1f, 2500), Cand(0.5f, 0.1f, 0.05f, 19)},
       {blue(0.1f, 2500), Cand(0.5f, 0.1f, 0.05f, 20)}, 1, 2},
      {"salient: n >= max(1, c / 25)", 1, clusters, {blue(0.1f, 50), Cand(0.5f, 0.1f, 0.05f, 1)},
       {blue(0.1f, 50), Cand(0.5f, 0.1f, 0.05f, 2)}, 1, 2},
  };
  for (const ProfileEdge &e : edges) {
    EXPECT_EQ(ProfileField(e, e.under), e.expectedUnder) << e.threshold << ": under";
    EXPECT_EQ(ProfileField(e, e.over), e.expectedOver) << e.threshold << ": over";
  }
}

// De-duplication's neutral classes either side of their limits: two neutrals far apart in
// lightness, of which one goes only when both fall in the same class.
TEST(PaletteSelectSteps, DedupeNeutralGateTables) {
  struct Edge {
    const char *threshold;
    PaletteCandidate keep, under, over;
    u64 nUnder, nOver;
  };
  const Edge edges[] = {
      {"dark neutral L <= 0.28", Cand(0.1f, 0, 0), Cand(0.279f, 0, 0, 100), Cand(0.281f, 0, 0, 100), 1, 2},
      {"dark neutral C <= 0.065", Cand(0.1f, 0, 0), Cand(0.25f, 0.0649f, 0, 100), Cand(0.25f, 0.0651f, 0, 100), 1, 2},
      {"light neutral L >= 0.78", Cand(0.95f, 0, 0), Cand(0.781f, 0, 0, 100), Cand(0.779f, 0, 0, 100), 1, 2},
      {"light neutral C <= 0.085", Cand(0.95f, 0, 0), Cand(0.85f, 0.0849f, 0, 100), Cand(0.85f, 0.0851f, 0, 100), 1,
       2},
  };
  for (const Edge &e : edges) {
    PaletteCandidate under[2] = {e.keep, e.under}, over[2] = {e.keep, e.over};
    EXPECT_EQ(PaletteSelect_Dedupe(under, 2, 0, 0, 0, 0.0001f, 0), e.nUnder) << e.threshold << ": under";
    EXPECT_EQ(PaletteSelect_Dedupe(over, 2, 0, 0, 0, 0.0001f, 0), e.nOver) << e.threshold << ": over";
  }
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
