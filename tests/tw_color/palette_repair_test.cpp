// Selection repair rules 1 to 13, one table: each case runs one rule on a two-to-five-entry
// selection and a small pool and names the selection it must leave.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tw_color/palette_select_late.h"

namespace palette_repair_test {

static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = 1, c.hasPixel = 1;
  return c;
}

struct Case {
  const char *what;
  i32 rule;
  PaletteRepairScene scene;
  std::vector<PaletteCandidate> sel;
  u64 cap;
  std::vector<PaletteCandidate> pool;
  std::vector<PaletteCandidate> expected;
  u32 greenRescued;
};

static const PaletteCandidate kOrange = Cand(0.6f, 0.08f, 0.08f, 5000), kWarm = Cand(0.4f, 0.05f, 0.05f),
                              kGrey = Cand(0.5f, 0.0f, 0.01f, 100), kRed = Cand(0.6f, 0.1f, 0.05f),
                              kDark = Cand(0.3f, 0.0f, 0.0f), kLight = Cand(0.8f, 0.0f, 0.0f);
static const PaletteRepairScene kCool = {0, 0, 0}, kWarmScene = {1, 0, 0}, kMulti = {0, 1, 2};

TEST(PaletteRepair, RulesOneToThirteen) {
  PaletteCandidate paleWhite = Cand(0.9f, -0.01f, 0.0f), dullCool = Cand(0.5f, -0.02f, -0.02f);
  PaletteCandidate g1 = Cand(0.5f, -0.08f, 0.01f, 100), g2 = Cand(0.55f, -0.09f, 0.015f, 50);
  PaletteCandidate yellowGreen = Cand(0.6f, -0.1f, 0.018f), blueGreen = Cand(0.5f, -0.04f, -0.03f);
  PaletteCandidate hi1 = Cand(0.85f, 0.02f, 0.09f), hi2 = Cand(0.88f, 0.03f, 0.08f);
  const Case cases[] = {
      {"1: a pale cool white without a warm replacement stays", 1, kWarmScene, {paleWhite, kWarm}, 2,
       {kWarm}, {paleWhite, kWarm}, 0},
      {"1: a dull cool tone without a replacement is dropped", 1, kWarmScene, {dullCool, kWarm}, 2,
       {Cand(0.1f, 0.05f, 0.05f)}, {kWarm}, 0},
      {"1: a dull cool tone whose replacement stands elsewhere is dropped", 1, kWarmScene, {dullCool, kWarm}, 2,
       {kWarm}, {kWarm}, 0},
      {"1: a dull cool tone takes the darker warm candidate", 1, kWarmScene, {dullCool, kRed}, 2,
       {Cand(0.3f, 0.02f, 0.04f, 500), Cand(0.5f, 0.03f, 0.05f, 900)}, {Cand(0.3f, 0.02f, 0.04f), kRed}, 0},
      {"1: nothing outside a warm scene", 1, kCool, {dullCool, kWarm}, 2, {}, {dullCool, kWarm}, 0},
      {"2: green rescue replaces the cheapest slot when full", 2, kWarmScene, {kOrange, kGrey}, 2, {g1, g2},
       {kOrange, g1}, 1},
      {"2: and appends with room", 2, kWarmScene, {kOrange, kGrey}, 3, {g1, g2}, {kOrange, kGrey, g1}, 1},
      {"2: a green already present: nothing", 2, kWarmScene, {kOrange, g2}, 3, {g1}, {kOrange, g2}, 0},
      {"3: a bluish green beats a yellow-green", 3, kMulti, {kOrange, kGrey}, 3, {yellowGreen, blueGreen},
       {kOrange, kGrey, blueGreen}, 1},
      {"3: not in a warm scene", 3, {1, 1, 2}, {kOrange, kGrey}, 3, {blueGreen}, {kOrange, kGrey}, 0},
      {"4: dark rescue gives up the cheapest mid entry of any chroma", 4, kCool,
       {Cand(0.5f, 0.1f, 0.0f, 300), Cand(0.7f, 0.0f, 0.1f, 200)}, 2,
       {Cand(0.2f, 0.0f, 0.0f), Cand(0.25f, 0.01f, 0.0f)}, {Cand(0.5f, 0.1f, 0.0f), Cand(0.25f, 0.01f, 0.0f)}, 0},
      {"4: no entry between L 0.32 and 0.75: nothing added", 4, kCool, {Cand(0.9f, 0.0f, 0.0f), kLight}, 2,
       {Cand(0.2f, 0.0f, 0.0f)}, {Cand(0.9f, 0.0f, 0.0f), kLight}, 0},
      {"5: the deepest shadow is lifted", 5, kCool, {Cand(0.08f, 0.0f, 0.0f), kRed}, 2,
       {Cand(0.2f, 0.0f, 0.0f, 500), Cand(0.08f, 0.0f, 0.0f, 900)}, {Cand(0.2f, 0.0f, 0.0f), kRed}, 0},
      {"6: two near-greys pruned in a cool scene", 6, kCool,
       {kRed, Cand(0.55f, 0.02f, 0.0f), Cand(0.75f, 0.03f, 0.0f), kDark}, 4, {}, {kRed, kDark}, 0},
      {"6: the lowest-chroma mid grey in a warm scene", 6, kWarmScene,
       {kRed, Cand(0.5f, 0.01f, 0.0f), Cand(0.45f, 0.02f, 0.0f), kDark}, 4, {},
       {kRed, Cand(0.45f, 0.02f, 0.0f), kDark}, 0},
      {"7: the second darkest grey goes", 7, kCool, {kRed, Cand(0.2f, 0.0f, 0.0f), kDark, kLight}, 4, {},
       {kRed, Cand(0.2f, 0.0f, 0.0f), kLight}, 0},
      {"7: on equal lightness the first goes", 7, kCool,
       {kRed, Cand(0.2f, 0.01f, 0.0f), Cand(0.2f, 0.0f, 0.01f), kLight}, 4, {},
       {kRed, Cand(0.2f, 0.0f, 0.01f), kLight}, 0},
      {"7: three entries are left alone", 7, kCool, {kRed, Cand(0.2f, 0.0f, 0.0f), kDark}, 3, {},
       {kRed, Cand(0.2f, 0.0f, 0.0f), kDark}, 0},
      {"8: an all-light palette gets the darkest anchor", 8, kCool, {Cand(0.97f, 0.0f, 0.0f), kRed}, 3,
       {Cand(0.3f, 0.0f, 0.0f, 100), Cand(0.4f, 0.02f, 0.0f, 500), Cand(0.32f, 0.0f, 0.0f, 900)},
       {Cand(0.97f, 0.0f, 0.0f), kRed, Cand(0.32f, 0.0f, 0.0f)}, 0},
      {"9: a light grey becomes the lightest warm tint", 9, kCool, {Cand(0.7f, 0.0f, 0.0f), kWarm}, 2,
       {Cand(0.8f, 0.01f, 0.05f, 100), Cand(0.81f, 0.01f, 0.07f, 50)}, {Cand(0.81f, 0.01f, 0.07f), kWarm}, 0},
      {"10: five colours lose the second darkest", 10, kCool,
       {Cand(0.5f, 0.1f, 0.0f), Cand(0.2f, 0.0f, 0.0f), Cand(0.6f, 0.0f, 0.1f), kDark, kLight}, 5, {},
       {Cand(0.5f, 0.1f, 0.0f), Cand(0.2f, 0.0f, 0.0f), Cand(0.6f, 0.0f, 0.1f), kLight}, 0},
      {"10: four colours are left alone", 10, kCool, {Cand(0.2f, 0.0f, 0.0f), kDark, kRed, kLight}, 5, {},
       {Cand(0.2f, 0.0f, 0.0f), kDark, kRed, kLight}, 0},
      {"11: a single grey dark near 0.3 is lifted", 11, kCool, {Cand(0.3f, 0.01f, 0.0f), kRed, kLight}, 3,
       {Cand(0.2f, 0.0f, 0.0f, 500)}, {Cand(0.2f, 0.0f, 0.0f), kRed, kLight}, 0},
      {"12: a cool pair gains a deep neutral", 12, kCool, {Cand(0.6f, -0.05f, -0.05f)}, 3,
       {Cand(0.2f, 0.0f, 0.0f, 500), Cand(0.3f, 0.0f, 0.05f, 900)},
       {Cand(0.6f, -0.05f, -0.05f), Cand(0.2f, 0.0f, 0.0f)}, 0},
      {"12: a warm scene swaps its chromatic dark", 12, kWarmScene,
       {Cand(0.35f, 0.05f, 0.05f), kRed, Cand(0.8f, 0.02f, 0.06f)}, 3, {Cand(0.2f, 0.0f, 0.0f, 500)},
       {Cand(0.2f, 0.0f, 0.0f), kRed, Cand(0.8f, 0.02f, 0.06f)}, 0},
      {"13: of two warm highlights the weaker goes", 13, kCool, {hi1, hi2, kDark}, 3, {}, {hi1, kDark}, 0},
  };
  for (const Case &c : cases) {
    std::vector<PaletteCandidate> sel = c.sel;
    sel.resize(c.cap);
    std::vector<PaletteCandidate> pool = c.pool.empty() ? std::vector<PaletteCandidate>{kDark} : c.pool;
    u32 rescued = 0;
    u64 n = PaletteSelect_RepairRule(c.rule, sel.data(), c.sel.size(), c.cap, pool.data(), pool.size(), &c.scene,
                                     &rescued);
    ASSERT_EQ(n, c.expected.size()) << c.what;
    for (u64 i = 0; i < n; i += 1) {
      EXPECT_EQ(sel[i].c0, c.expected[i].c0) << c.what << " entry " << i;
      EXPECT_EQ(sel[i].c1, c.expected[i].c1) << c.what << " entry " << i;
      EXPECT_EQ(sel[i].c2, c.expected[i].c2) << c.what << " entry " << i;
    }
    EXPECT_EQ(rescued, c.greenRescued) << c.what;
  }
}

TEST(PaletteRepair, GroupsRunInOrder) {
  // Rules 1 to 9 on a warm selection: the dull cool tone goes (1) and the missing green comes in (2);
  // rules 10 to 13 thin five colours by one dark.
  std::vector<PaletteCandidate> pool = {kOrange, Cand(0.5f, -0.08f, 0.01f, 300)};
  PaletteCandidate sel[4] = {kOrange, Cand(0.5f, -0.02f, -0.02f), Cand(0.2f, 0.0f, 0.0f)};
  u32 rescued = 0;
  u64 n = PaletteSelect_RepairFirst(sel, 3, 4, pool.data(), pool.size(), &kWarmScene, &rescued);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(sel[2].c1, -0.08f);
  EXPECT_EQ(rescued, 1u);
  PaletteCandidate five[5] = {kRed, Cand(0.2f, 0.0f, 0.0f), kDark, kLight, Cand(0.6f, 0.0f, 0.1f)};
  EXPECT_EQ(PaletteSelect_RepairSecond(five, 5, 5, pool.data(), pool.size(), &kCool), 4u);
  EXPECT_EQ(PaletteSelect_RepairFirst(0, 3, 4, pool.data(), pool.size(), &kCool, 0), 3u);
}

// Each rule's gates either side of their thresholds: per threshold two runs of one rule that
// differ in one value, one of which must act (add, swap or drop a colour) and the other leave the
// selection as it was.
struct RepairSide {
  std::vector<PaletteCandidate> sel, pool;
  bool acts;
};

struct RepairEdge {
  const char *threshold;
  i32 rule;
  PaletteRepairScene scene;
  u64 cap;
  RepairSide a, b;
};

static bool RepairActs(const RepairEdge &e, const RepairSide &side) {
  std::vector<PaletteCandidate> sel = side.sel;
  sel.resize(e.cap);
  u64 n = PaletteSelect_RepairRule(e.rule, sel.data(), side.sel.size(), e.cap, side.pool.data(), side.pool.size(),
                                   &e.scene, 0);
  if (n != side.sel.size()) return true;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate &p = sel[i], &q = side.sel[i];
    if (p.c0 != q.c0 || p.c1 != q.c1 || p.c2 != q.c2) return true;
  }
  return false;
}

TEST(PaletteRepair, GateThresholdTables) {
  const PaletteCandidate warmPick = Cand(0.7f, 0.02f, 0.05f), deep = Cand(0.2f, 0.0f, 0.0f, 500);
  const PaletteCandidate hi1 = Cand(0.85f, 0.02f, 0.09f), green = Cand(0.6f, -0.1f, 0.01f, 100);
  const PaletteCandidate anchorPick = Cand(0.3f, 0.0f, 0.0f), tint = Cand(0.8f, 0.01f, 0.05f);
  const RepairEdge edges[] = {
      {"1: pale cool white L > 0.78", 1, kWarmScene, 2,
       {{Cand(0.781f, -0.01f, 0.0f), kWarm}, {warmPick}, true},
       {{Cand(0.779f, -0.01f, 0.0f), kWarm}, {warmPick}, false}},
      {"1: pale cool white b < 0.02", 1, kWarmScene, 2,
       {{Cand(0.9f, -0.01f, 0.019f), kWarm}, {warmPick}, true},
       {{Cand(0.9f, -0.01f, 0.021f), kWarm}, {warmPick}, false}},
      {"1: pale cool white's pick L >= 0.55", 1, kWarmScene, 2,
       {{Cand(0.9f, -0.01f, 0.0f), kWarm}, {Cand(0.551f, 0.02f, 0.05f)}, true},
       {{Cand(0.9f, -0.01f, 0.0f), kWarm}, {Cand(0.549f, 0.02f, 0.05f)}, false}},
      {"1: dull cool tone L >= 0.38", 1, kWarmScene, 2,
       {{Cand(0.381f, -0.02f, -0.02f), kWarm}, {warmPick}, true},
       {{Cand(0.379f, -0.02f, -0.02f), kWarm}, {warmPick}, false}},
      {"1: dull cool tone C < 0.04", 1, kWarmScene, 2,
       {{Cand(0.5f, -0.02f, -0.0344f), kWarm}, {warmPick}, true},
       {{Cand(0.5f, -0.02f, -0.0350f), kWarm}, {warmPick}, false}},
      {"2: green C >= 0.045", 2, kWarmScene, 3,
       {{kOrange, kGrey}, {Cand(0.5f, -0.0451f, 0.0f)}, true}, {{kOrange, kGrey}, {Cand(0.5f, -0.0449f, 0.0f)}, false}},
      {"2: green b < 0.02 beside a < -0.018", 2, kWarmScene, 3,
       {{kOrange, kGrey}, {Cand(0.5f, -0.05f, 0.019f)}, true}, {{kOrange, kGrey}, {Cand(0.5f, -0.05f, 0.021f)}, false}},
      {"2: green b < -0.012", 2, kWarmScene, 3,
       {{kOrange, kGrey}, {Cand(0.5f, 0.0f, -0.0451f)}, true}, {{kOrange, kGrey}, {Cand(0.5f, 0.0f, -0.0449f)}, false}},
      {"2: an entry green by C >= 0.045 stops the rescue", 2, kWarmScene, 3,
       {{kOrange, Cand(0.5f, -0.0449f, 0.0f)}, {green}, true}, {{kOrange, Cand(0.5f, -0.0451f, 0.0f)}, {green}, false}},
      {"2: free at distance 0.04", 2, kWarmScene, 3,
       {{kOrange, Cand(0.5f, -0.05f, 0.051f)}, {Cand(0.5f, -0.05f, 0.01f)}, true},
       {{kOrange, Cand(0.5f, -0.05f, 0.049f)}, {Cand(0.5f, -0.05f, 0.01f)}, false}},
      {"3: yellow-green b > 0.015 beside a < -0.035", 3, kMulti, 3,
       {{kOrange, kGrey}, {Cand(0.5f, -0.05f, 0.0149f)}, true},
       {{kOrange, kGrey}, {Cand(0.5f, -0.05f, 0.0151f)}, false}},
      {"4: no entry below L 0.4", 4, kCool, 3,
       {{Cand(0.401f, 0.1f, 0.0f), kRed}, {deep}, true}, {{Cand(0.399f, 0.1f, 0.0f), kRed}, {deep}, false}},
      {"4: dark search L < 0.28", 4, kCool, 3,
       {{kRed, kLight}, {Cand(0.279f, 0.0f, 0.0f)}, true}, {{kRed, kLight}, {Cand(0.281f, 0.0f, 0.0f)}, false}},
      {"4: dark search L >= 0.12", 4, kCool, 3,
       {{kRed, kLight}, {Cand(0.121f, 0.0f, 0.0f)}, true}, {{kRed, kLight}, {Cand(0.119f, 0.0f, 0.0f)}, false}},
      {"4: dark search C < 0.065", 4, kCool, 3,
       {{kRed, kLight}, {Cand(0.2f, 0.0649f, 0.0f)}, true}, {{kRed, kLight}, {Cand(0.2f, 0.0651f, 0.0f)}, false}},
      {"4: dark search n >= maxCount / 8000", 4, kCool, 3,
       {{kRed, kLight}, {Cand(0.9f, 0.0f, 0.0f, 80000), Cand(0.2f, 0.0f, 0.0f, 10)}, true},
       {{kRed, kLight}, {Cand(0.9f, 0.0f, 0.0f, 80000), Cand(0.2f, 0.0f, 0.0f, 9)}, false}},
      {"5: deepest shadow L < 0.12", 5, kCool, 2,
       {{Cand(0.119f, 0.0f, 0.0f), kRed}, {deep}, true}, {{Cand(0.121f, 0.0f, 0.0f), kRed}, {deep}, false}},
      {"5: deepest shadow C < 0.065", 5, kCool, 2,
       {{Cand(0.08f, 0.0649f, 0.0f), kRed}, {deep}, true}, {{Cand(0.08f, 0.0651f, 0.0f), kRed}, {deep}, false}},
      {"6 cool: grey C >= 0.01", 6, kCool, 4,
       {{kRed, Cand(0.55f, 0.0101f, 0.0f), kDark, kLight}, {kDark}, true},
       {{kRed, Cand(0.55f, 0.0099f, 0.0f), kDark, kLight}, {kDark}, false}},
      {"6 cool: grey L >= 0.5", 6, kCool, 4,
       {{kRed, Cand(0.501f, 0.02f, 0.0f), kDark, kLight}, {kDark}, true},
       {{kRed, Cand(0.499f, 0.02f, 0.0f), kDark, kLight}, {kDark}, false}},
      {"6 warm: grey C < 0.045", 6, kWarmScene, 4,
       {{kRed, Cand(0.5f, 0.0449f, 0.0f), kDark, kLight}, {kDark}, true},
       {{kRed, Cand(0.5f, 0.0451f, 0.0f), kDark, kLight}, {kDark}, false}},
      {"6 warm: a colour with C >= 0.08", 6, kWarmScene, 4,
       {{Cand(0.6f, 0.0801f, 0.0f), Cand(0.5f, 0.01f, 0.0f), kDark, kLight}, {kDark}, true},
       {{Cand(0.6f, 0.0799f, 0.0f), Cand(0.5f, 0.01f, 0.0f), kDark, kLight}, {kDark}, false}},
      {"7: dark grey L < 0.45", 7, kCool, 4,
       {{kRed, Cand(0.2f, 0.0f, 0.0f), Cand(0.449f, 0.0f, 0.0f), kLight}, {kDark}, true},
       {{kRed, Cand(0.2f, 0.0f, 0.0f), Cand(0.451f, 0.0f, 0.0f), kLight}, {kDark}, false}},
      {"7: dark grey C < 0.06", 7, kCool, 4,
       {{kRed, Cand(0.2f, 0.0f, 0.0f), Cand(0.3f, 0.0599f, 0.0f), kLight}, {kDark}, true},
       {{kRed, Cand(0.2f, 0.0f, 0.0f), Cand(0.3f, 0.0601f, 0.0f), kLight}, {kDark}, false}},
      {"8: lightest L > 0.95", 8, kCool, 3,
       {{Cand(0.951f, 0.0f, 0.0f), kRed}, {anchorPick}, true}, {{Cand(0.949f, 0.0f, 0.0f), kRed}, {anchorPick}, false}},
      {"8: darkest L > 0.45", 8, kCool, 3,
       {{Cand(0.97f, 0.0f, 0.0f), Cand(0.451f, 0.1f, 0.05f)}, {anchorPick}, true},
       {{Cand(0.97f, 0.0f, 0.0f), Cand(0.449f, 0.1f, 0.05f)}, {anchorPick}, false}},
      {"8: anchor L <= 0.48", 8, kCool, 3,
       {{Cand(0.97f, 0.0f, 0.0f), kRed}, {Cand(0.479f, 0.0f, 0.0f)}, true},
       {{Cand(0.97f, 0.0f, 0.0f), kRed}, {Cand(0.481f, 0.0f, 0.0f)}, false}},
      {"9: light grey C < 0.018", 9, kCool, 2,
       {{Cand(0.7f, 0.0f, -0.0179f), kWarm}, {tint}, true}, {{Cand(0.7f, 0.0f, -0.0181f), kWarm}, {tint}, false}},
      {"9: no entry above L 0.82", 9, kCool, 3,
       {{Cand(0.7f, 0.0f, 0.0f), Cand(0.819f, 0.0f, -0.05f)}, {tint}, true},
       {{Cand(0.7f, 0.0f, 0.0f), Cand(0.821f, 0.0f, -0.05f)}, {tint}, false}},
      {"9: tint C >= 0.035", 9, kCool, 2,
       {{Cand(0.7f, 0.0f, 0.0f), kWarm}, {Cand(0.8f, 0.0f, 0.0351f)}, true},
       {{Cand(0.7f, 0.0f, 0.0f), kWarm}, {Cand(0.8f, 0.0f, 0.0349f)}, false}},
      {"10: five colours or more", 10, kCool, 5,
       {{kRed, Cand(0.2f, 0.0f, 0.0f), Cand(0.6f, 0.0f, 0.1f), kDark, kLight}, {kDark}, true},
       {{kRed, Cand(0.2f, 0.0f, 0.0f), Cand(0.6f, 0.0f, 0.1f), kDark}, {kDark}, false}},
      {"11: single dark m < 0.34", 11, kCool, 3,
       {{Cand(0.339f, 0.01f, 0.0f), kRed, kLight}, {deep}, true},
       {{Cand(0.341f, 0.01f, 0.0f), kRed, kLight}, {deep}, false}},
      {"11: single dark C < 0.03", 11, kCool, 3,
       {{Cand(0.3f, 0.0299f, 0.0f), kRed, kLight}, {deep}, true},
       {{Cand(0.3f, 0.0301f, 0.0f), kRed, kLight}, {deep}, false}},
      {"12 cool: every entry m > 0.4", 12, kCool, 3,
       {{Cand(0.401f, -0.05f, -0.05f)}, {deep}, true}, {{Cand(0.399f, -0.05f, -0.05f)}, {deep}, false}},
      {"12 cool: a cool entry with C >= 0.03", 12, kCool, 3,
       {{Cand(0.6f, 0.0f, -0.0301f)}, {deep}, true}, {{Cand(0.6f, 0.0f, -0.0299f)}, {deep}, false}},
      {"12 warm: the dark's C >= 0.055", 12, kWarmScene, 3,
       {{Cand(0.35f, 0.0f, 0.0551f), kRed, Cand(0.8f, 0.02f, 0.06f)}, {deep}, true},
       {{Cand(0.35f, 0.0f, 0.0549f), kRed, Cand(0.8f, 0.02f, 0.06f)}, {deep}, false}},
      {"13: highlight m > 0.78", 13, kCool, 3,
       {{hi1, Cand(0.781f, 0.03f, 0.08f), kDark}, {kDark}, true},
       {{hi1, Cand(0.779f, 0.03f, 0.08f), kDark}, {kDark}, false}},
      {"13: highlight C >= 0.07", 13, kCool, 3,
       {{hi1, Cand(0.88f, 0.0f, 0.0701f), kDark}, {kDark}, true},
       {{hi1, Cand(0.88f, 0.0f, 0.0699f), kDark}, {kDark}, false}},
      {"13: lightness apart < 0.13", 13, kCool, 3,
       {{Cand(0.8f, 0.02f, 0.09f), Cand(0.929f, 0.03f, 0.08f), kDark}, {kDark}, true},
       {{Cand(0.8f, 0.02f, 0.09f), Cand(0.931f, 0.03f, 0.08f), kDark}, {kDark}, false}},
  };
  for (const RepairEdge &e : edges) {
    EXPECT_EQ(RepairActs(e, e.a), e.a.acts) << e.threshold << ": first side";
    EXPECT_EQ(RepairActs(e, e.b), e.b.acts) << e.threshold << ": second side";
  }
}

}  // namespace palette_repair_test
