// Palette ordering: independence of the input order, collinear colours, the hue guard and the
// tie rules; the darkest-last and warm-highlight post-passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_order.h"

namespace palette_order_test {

static PaletteEntry EntryFromSrgb(f32 r, f32 g, f32 b) {
  PaletteEntry entry = {};
  entry.r = r, entry.g = g, entry.b = b, entry.a = 1.0f;
  entry.oklch = OKLCH_FromSRGB(Vec3F32{r, g, b});
  Vec4F32 linear = LinearFromSrgbColor(Vec4F32{r, g, b, 1});
  entry.oklab = OklabFromLinearSrgb(Vec3F32{linear.x, linear.y, linear.z});
  return entry;
}

// Entries are told apart by their colour; the test keeps an id in count.
static std::vector<u64> Ids(const std::vector<PaletteEntry> &entries) {
  std::vector<u64> ids;
  for (const PaletteEntry &e : entries) ids.push_back(e.count);
  return ids;
}

static std::vector<PaletteEntry> RandomPalette(u64 count, u32 seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
  std::vector<PaletteEntry> entries;
  for (u64 i = 0; i < count; i += 1) {
    PaletteEntry e = EntryFromSrgb(unit(rng), unit(rng), unit(rng));
    e.count = i;
    entries.push_back(e);
  }
  return entries;
}

static std::vector<u64> Ordered(Arena *arena, std::vector<PaletteEntry> entries, u32 hue_guard) {
  u64 pos = ArenaPos(arena);
  PaletteExtract_Order(arena, entries.data(), entries.size(), hue_guard);
  ArenaPopTo(arena, pos);
  return Ids(entries);
}

TEST(PaletteOrder, TwoEntriesComeOutInCanonicalOrder) {
  Arena *arena = ArenaAllocDefault();
  std::vector<PaletteEntry> entries = {EntryFromSrgb(0.9f, 0.8f, 0.2f), EntryFromSrgb(0.1f, 0.2f, 0.5f)};
  entries[0].count = 0, entries[1].count = 1;
  EXPECT_EQ(Ordered(arena, entries, 1), (std::vector<u64>{1, 0}));
  PaletteEntry null_entries[1] = {};
  PaletteExtract_Order(arena, null_entries, 1, 1);
  PaletteExtract_Order(0, entries.data(), 2, 1);
  PaletteExtract_Order(arena, 0, 2, 1);
  EXPECT_EQ(entries[0].count, 0u) << "null arena leaves the entries untouched";
  ArenaRelease(arena);
}

TEST(PaletteOrder, ResultDoesNotDependOnInputOrder) {
  Arena *arena = ArenaAllocDefault();
  for (u64 count = 2; count <= 6; count += 1) {
    for (u32 seed = 1; seed <= 3; seed += 1) {
      for (u32 hue_guard = 0; hue_guard <= 1; hue_guard += 1) {
        std::vector<PaletteEntry> entries = RandomPalette(count, seed * 100 + (u32)count);
        std::vector<u64> expected = Ordered(arena, entries, hue_guard);
        std::vector<u64> permutation(count);
        for (u64 i = 0; i < count; i += 1) permutation[i] = i;
        do {
          std::vector<PaletteEntry> shuffled;
          for (u64 i : permutation) shuffled.push_back(entries[i]);
          ASSERT_EQ(Ordered(arena, shuffled, hue_guard), expected) << "count " << count << " seed " << seed;
        } while (std::next_permutation(permutation.begin(), permutation.end()));
      }
    }
  }
  std::vector<PaletteEntry> big = RandomPalette(64, 4242);
  std::vector<u64> expected = Ordered(arena, big, 1);
  std::mt19937 rng(7);
  for (int round = 0; round < 4; round += 1) {
    std::shuffle(big.begin(), big.end(), rng);
    EXPECT_EQ(Ordered(arena, big, 1), expected) << "shuffle " << round;
  }
  ArenaRelease(arena);
}

// Points on one line, given in a scrambled order, come out along the line from either end.
TEST(PaletteOrder, CollinearPointsComeOutInLine) {
  Arena *arena = ArenaAllocDefault();
  const u64 count = 7;
  const u64 scramble[count] = {3, 6, 0, 5, 1, 4, 2};
  CAM16UCS points[count];
  f32 hues[count], chromas[count];
  for (u64 i = 0; i < count; i += 1) {
    f32 t = (f32)scramble[i];
    points[i] = CAM16UCS{10.0f + 10.0f * t, -20.0f + 5.0f * t, 3.0f * t};
    hues[i] = atan2f(points[i].b, points[i].a);
    chromas[i] = sqrtf(points[i].a * points[i].a + points[i].b * points[i].b);
  }
  u64 s, e;
  PaletteOrder_SeedStraightest(points, count, &s, &e);
  u64 *order = PaletteOrder_GrowPath(arena, points, count, s, e, hues, chromas, 0);
  b32 ascending = scramble[order[0]] == 0;
  for (u64 k = 0; k < count; k += 1) {
    EXPECT_EQ(scramble[order[k]], ascending ? k : count - 1 - k) << k;
  }
  f32 best_score = 1e30f;
  u64 *best = 0;
  PaletteOrder_KeepSmoothest(points, count, order, &best_score, &best);
  EXPECT_EQ(best, order);
  EXPECT_NEAR(best_score, 0.0f, 0.05f);

  // Entry level: greys from black to white end up sorted by lightness.
  std::vector<PaletteEntry> greys;
  const f32 levels[] = {0.55f, 0.1f, 0.9f, 0.3f, 0.75f, 0.0f, 1.0f};
  for (u64 i = 0; i < 7; i += 1) {
    greys.push_back(EntryFromSrgb(levels[i], levels[i], levels[i]));
    greys.back().count = i;
  }
  PaletteExtract_Order(arena, greys.data(), greys.size(), 1);
  b32 rising = greys[0].r < greys[1].r;
  for (u64 k = 1; k < greys.size(); k += 1) EXPECT_EQ(greys[k - 1].r < greys[k].r, rising) << k;
  ArenaRelease(arena);
}

// Seed (s, e) = (0, 1) and one more point that bends away from both ends. It lies nearer e, so
// it goes to the back, unless the guard makes the back eight times dearer: its hue is 60° from
// e's and 30° from s's, with every chroma at least 12.
TEST(PaletteOrder, HueGuardMakesLargeHueJumpsDearer) {
  Arena *arena = ArenaAllocDefault();
  struct Case {
    f32 x_chroma;
    u32 hue_guard;
    u64 first;
  } cases[] = {{12.5f, 0, 0}, {12.5f, 1, 2}, {11.5f, 1, 0}, {11.5f, 0, 0}};
  for (const Case &c : cases) {
    CAM16UCS points[3] = {{30, 20, 0}, {70, 0, 20}, {70, c.x_chroma * 0.8660254f, c.x_chroma * 0.5f}};
    f32 hues[3], chromas[3];
    for (int i = 0; i < 3; i += 1) {
      hues[i] = atan2f(points[i].b, points[i].a);
      chromas[i] = sqrtf(points[i].a * points[i].a + points[i].b * points[i].b);
    }
    u64 *order = PaletteOrder_GrowPath(arena, points, 3, 0, 1, hues, chromas, c.hue_guard);
    EXPECT_EQ(order[0], c.first) << "chroma " << c.x_chroma << " guard " << c.hue_guard;
  }
  EXPECT_NEAR(HueAngleDistance(0.1f, 6.2f), 0.1831853f, 1e-5f);
  EXPECT_NEAR(HueAngleDistance(-3.0f, 3.0f), 0.2831853f, 1e-5f);
  EXPECT_EQ(HueAngleDistance(1.0f, 1.0f), 0.0f);
  EXPECT_TRUE(std::isnan(HueAngleDistance(INFINITY, 0.0f))) << "an infinite angle ends, with no distance";
  ArenaRelease(arena);
}

TEST(PaletteOrder, TieRules) {
  Arena *arena = ArenaAllocDefault();
  // Equal scores: the first ordering kept stays; a strictly smoother one replaces it.
  CAM16UCS points[4] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 10, 0}};
  u64 a[4] = {0, 1, 2, 3}, b[4] = {3, 2, 1, 0}, c[4] = {1, 0, 2, 3};
  f32 score = 1e30f;
  u64 *best = 0;
  PaletteOrder_KeepSmoothest(points, 4, a, &score, &best);
  EXPECT_EQ(best, a);
  EXPECT_NEAR(score, 45.0f, 1e-4f);  // turns of 0 and 90 degrees
  PaletteOrder_KeepSmoothest(points, 4, b, &score, &best);
  EXPECT_EQ(best, a) << "an equal score keeps the earlier ordering";
  PaletteOrder_KeepSmoothest(points, 4, c, &score, &best);
  EXPECT_EQ(best, a) << "a worse score keeps the earlier ordering";
  u64 two[2] = {1, 0};
  f32 two_score = 5.0f;
  u64 *two_best = a;
  PaletteOrder_KeepSmoothest(points, 2, two, &two_score, &two_best);
  EXPECT_EQ(two_best, two) << "two entries score 0";
  EXPECT_EQ(two_score, 0.0f);
  // A zero-length step makes the next turn count as 90 degrees.
  CAM16UCS repeated[3] = {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}};
  u64 r[3] = {0, 1, 2};
  f32 repeated_score = 1e30f;
  u64 *repeated_best = 0;
  PaletteOrder_KeepSmoothest(repeated, 3, r, &repeated_score, &repeated_best);
  EXPECT_NEAR(repeated_score, 90.0f, 1e-4f);

  // Equal extension costs at both ends insert at the front.
  CAM16UCS symmetric[3] = {{0, 0, 0}, {10, 0, 0}, {5, 5, 0}};
  f32 zeros[3] = {0, 0, 0};
  u64 *grown = PaletteOrder_GrowPath(arena, symmetric, 3, 0, 1, zeros, zeros, 0);
  EXPECT_EQ(grown[0], 2u);
  // The closest pair: a later pair replaces the best only when strictly closer.
  CAM16UCS square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  u64 s, e;
  PaletteOrder_SeedClosest(square, 4, &s, &e);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 1u);
  // The straightest triple (0, 1, 2) has legs 5 and 10: the seed is the shorter, (0, 1); with
  // equal legs it is (j, k).
  CAM16UCS line[3] = {{0, 0, 0}, {5, 0, 0}, {15, 0, 0}};
  PaletteOrder_SeedStraightest(line, 3, &s, &e);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 1u);
  CAM16UCS even[3] = {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}};
  PaletteOrder_SeedStraightest(even, 3, &s, &e);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 2u);
  ArenaRelease(arena);
}

static f32 Cam16Distance(const PaletteEntry &p, const PaletteEntry &q) {
  CAM16UCS a = PaletteEntry_Cam16Ucs(&p), b = PaletteEntry_Cam16Ucs(&q);
  f32 dJ = a.J - b.J, da = a.a - b.a, db = a.b - b.b;
  return sqrtf(dJ * dJ + da * da + db * db);
}

// A dark grey whose nearest neighbour is a lighter grey, its level set by bisection on the
// floats so that the distance lies exactly at 6.325 or just beyond.
TEST(PaletteOrder, DarkestLastAtTheBoundary) {
  PaletteEntry neighbour = EntryFromSrgb(0.3f, 0.3f, 0.3f);
  f32 lo = 0.0f, hi = 0.3f;  // distance > 6.325 at lo, <= 6.325 at hi
  while (std::nextafter(lo, hi) != hi) {
    f32 mid = lo + (hi - lo) * 0.5f;
    if (mid == lo || mid == hi) break;
    if (Cam16Distance(EntryFromSrgb(mid, mid, mid), neighbour) > 6.325f) lo = mid;
    else hi = mid;
  }
  ASSERT_GT(Cam16Distance(EntryFromSrgb(lo, lo, lo), neighbour), 6.325f);
  ASSERT_LE(Cam16Distance(EntryFromSrgb(hi, hi, hi), neighbour), 6.325f);

  struct Case {
    f32 dark;
    b32 moves;
  } cases[] = {{lo, 1}, {hi, 0}};
  for (const Case &c : cases) {
    std::vector<PaletteEntry> entries = {EntryFromSrgb(0.8f, 0.5f, 0.2f), EntryFromSrgb(c.dark, c.dark, c.dark),
                                         neighbour, EntryFromSrgb(0.2f, 0.6f, 0.9f)};
    for (u64 i = 0; i < entries.size(); i += 1) entries[i].count = i;
    PaletteOrder_DarkestLast(entries.data(), entries.size());
    EXPECT_EQ(Ids(entries), c.moves ? (std::vector<u64>{0, 2, 3, 1}) : (std::vector<u64>{0, 1, 2, 3})) << c.dark;
  }

  // Two identical darkest entries: the first is the candidate, and its twin at distance 0 keeps
  // it in place.
  std::vector<PaletteEntry> twins = {EntryFromSrgb(0.9f, 0.9f, 0.9f), EntryFromSrgb(0, 0, 0), EntryFromSrgb(0.6f, 0.2f, 0.2f),
                                     EntryFromSrgb(0, 0, 0), EntryFromSrgb(0.2f, 0.8f, 0.3f)};
  for (u64 i = 0; i < twins.size(); i += 1) twins[i].count = i;
  PaletteOrder_DarkestLast(twins.data(), twins.size());
  EXPECT_EQ(Ids(twins), (std::vector<u64>{0, 1, 2, 3, 4})) << "the first black has its twin at distance 0";

  // Palettes of 2 and of 17 entries are left alone.
  const u64 sizes[] = {2, 17};
  for (u64 size : sizes) {
    std::vector<PaletteEntry> entries = RandomPalette(size, 99);
    entries[0] = EntryFromSrgb(0, 0, 0);
    entries[0].count = 0;
    PaletteOrder_DarkestLast(entries.data(), entries.size());
    EXPECT_EQ(entries[0].count, 0u) << size;
  }
}

static PaletteEntry EntryLch(f32 L, f32 C, f32 h, u64 id) {
  PaletteEntry e = {};
  e.oklch = OKLCH{L, C, h};
  e.count = id;
  return e;
}

TEST(PaletteOrder, GroupWarmHighlightsPlacements) {
  // Y = light yellow, O = orange, W = near-white, A and B mid neutrals; ids name them.
  enum : u64 { A = 0, B = 1, Y = 2, O = 3, W = 4, YO = 5 };
  auto make = [](u64 id) {
    switch (id) {
      case Y: return EntryLch(0.85f, 0.15f, 1.75f, Y);
      case O: return EntryLch(0.65f, 0.18f, 0.9f, O);
      case W: return EntryLch(0.95f, 0.01f, 1.0f, W);
      case YO: return EntryLch(0.8f, 0.14f, 1.2f, YO);  // passes both the yellow and the orange test
      default: return EntryLch(0.5f, 0.02f, 3.0f, id);
    }
  };
  struct Case {
    std::vector<u64> in, out;
  } cases[] = {
      {{Y, A, O}, {A, Y, O}},                // no near-white: directly before the orange
      {{Y, A, O, W}, {A, O, Y, W}},          // near-white after the orange: directly after it
      {{W, Y, A, O}, {W, A, Y, O}},          // near-white before the orange: before the orange
      {{A, Y, O}, {A, Y, O}},                // already neighbours, no near-white
      {{O, A, B, Y}, {Y, O, A, B}},          // yellow after the orange
      {{A, YO, B}, {A, YO, B}},              // one entry is both: back at its own place
      {{A, YO, B, W}, {A, B, YO, W}},        // ... or one later with a near-white after it
      {{A, B, O}, {A, B, O}},                // no yellow
      {{Y, O}, {Y, O}},                      // fewer than 3 entries
  };
  for (const Case &c : cases) {
    std::vector<PaletteEntry> entries;
    for (u64 id : c.in) entries.push_back(make(id));
    PaletteOrder_GroupWarmHighlights(entries.data(), entries.size());
    EXPECT_EQ(Ids(entries), c.out);
  }
}

}  // namespace palette_order_test
