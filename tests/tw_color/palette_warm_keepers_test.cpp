// Warm keepers phase by phase (one table; phases 5 and 6 together for the near-white's slot) and
// the accent families.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tw_color/palette_select_late.h"

namespace palette_warm_keepers_test {

static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = 1, c.hasPixel = 1;
  return c;
}

static PaletteCandidate Polar(f32 L, f32 C, f32 degrees, u64 count = 1000) {
  f32 h = degrees * 0.017453292f;
  return Cand(L, C * cosf(h), C * sinf(h), count);
}

struct Case {
  const char *what;
  i32 first, last;
  std::vector<PaletteCandidate> sel;
  u64 cap;
  std::vector<PaletteCandidate> pool;  // the selection's entries are not in it unless listed
  std::vector<PaletteCandidate> expected;
};

static void Expect(const Case &c, const PaletteCandidate *sel, u64 n) {
  ASSERT_EQ(n, c.expected.size()) << c.what;
  for (u64 i = 0; i < n; i += 1) {
    EXPECT_TRUE(sel[i].c0 == c.expected[i].c0 && sel[i].c1 == c.expected[i].c1 && sel[i].c2 == c.expected[i].c2)
        << c.what << " entry " << i << ": " << sel[i].c0 << " " << sel[i].c1 << " " << sel[i].c2;
  }
}

TEST(PaletteWarmKeepers, PhasesOneToFourteen) {
  const PaletteCandidate red = Cand(0.6f, 0.1f, 0.05f), light = Cand(0.8f, 0.0f, 0.02f), dark = Cand(0.3f, 0.0f, 0.0f);
  const PaletteCandidate white = Cand(0.95f, 0.0f, 0.01f, 500);
  // Phase 1: the second soft warm is weaker only by count (chroma within 0.004).
  const PaletteCandidate soft1 = Polar(0.6f, 0.05f, 60, 900), soft2 = Polar(0.62f, 0.053f, 65, 400);
  const PaletteCandidate vivid1 = Polar(0.6f, 0.13f, 60), vivid2 = Polar(0.62f, 0.135f, 65);
  const PaletteCandidate shadow = Cand(0.25f, 0.0f, 0.0f, 500);
  // Phase 2.
  const PaletteCandidate black = Cand(0.15f, 0.0f, 0.0f), warmShadow = Cand(0.25f, 0.03f, 0.03f, 500);
  const PaletteCandidate yellowLight = Cand(0.8f, 0.02f, 0.05f);
  // Phase 3.
  const PaletteCandidate charcoal = Cand(0.34f, 0.0f, 0.0f, 1000);
  // Phase 4.
  const PaletteCandidate warmA = Cand(0.8f, 0.02f, 0.04f, 900), warmB = Cand(0.75f, 0.03f, 0.045f, 100);
  // Phases 7 to 10.
  const PaletteCandidate deep = Polar(0.45f, 0.06f, 146.4f), lighter = Polar(0.57f, 0.065f, 146.4f);
  const PaletteCandidate deep2 = Cand(0.3f, -0.07f, 0.0387f), green2 = Cand(0.45f, -0.04f, 0.0917f);
  const PaletteCandidate newDeep = Cand(0.35f, -0.08f, 0.03f, 500), weakGreen = Cand(0.7f, -0.04f, 0.02f);
  const PaletteCandidate lightDeep = Cand(0.5f, -0.06f, 0.03f), dullGreen = Cand(0.35f, -0.04f, 0.02f);
  const PaletteCandidate darker = Cand(0.3f, -0.07f, 0.02f, 500);
  // Phases 11 to 14.
  const PaletteCandidate vividOrange = Cand(0.6f, 0.05f, 0.1f), tan = Cand(0.5f, 0.04f, 0.03f, 500);
  const PaletteCandidate warmLight = Cand(0.8f, 0.03f, 0.03f), coolGrey = Cand(0.75f, -0.01f, -0.02f);
  const PaletteCandidate mutedBlue = Cand(0.6f, -0.01f, -0.05f, 500), blue = Cand(0.5f, -0.01f, -0.08f);
  const PaletteCandidate big = Cand(0.7f, 0.0f, 0.0f, 12000), darkWarm = Cand(0.35f, 0.04f, 0.03f);
  const Case cases[] = {
      {"1: of two soft warms within 0.004 chroma the smaller count goes", 1, 1, {blue, soft1, soft2}, 3,
       {soft1, soft2}, {blue, soft1}},
      {"1: a second pass merges the next soft warm pair", 1, 1, {red, soft1, soft2}, 3, {soft1, soft2}, {red}},
      {"1: two soft warms of chroma 0.125 or more stay", 1, 1, {vivid1, vivid2}, 2, {vivid1}, {vivid1, vivid2}},
      {"1: the freed slot takes a shadow when the palette has no dark", 1, 1, {soft1, soft2}, 2,
       {soft1, shadow}, {soft1, shadow}},
      {"2: a neutral shadow never replaces a near-black", 2, 2, {black, red, yellowLight}, 3, {shadow},
       {black, red, yellowLight}},
      {"2: a chromatic one does", 2, 2, {black, red, yellowLight}, 3, {warmShadow},
       {warmShadow, red, yellowLight}},
      {"2: no dark and a dark mass: full, a soft warm gives way", 2, 2, {red, soft1}, 2, {shadow, soft1},
       {red, shadow}},
      {"3: a charcoal for a palette without darks", 3, 3, {red, light}, 3, {charcoal}, {red, light, charcoal}},
      {"3: full: the lightest grey gives way", 3, 3, {red, Cand(0.5f, 0.0f, 0.02f), Cand(0.7f, 0.0f, 0.02f)}, 3,
       {charcoal}, {red, Cand(0.5f, 0.0f, 0.02f), charcoal}},
      {"3: never with a neutral at L 0.3", 3, 3, {red, light, Cand(0.3f, 0.0f, 0.0f)}, 4, {charcoal},
       {red, light, Cand(0.3f, 0.0f, 0.0f)}},
      {"3: never with a chromatic colour at L 0.2", 3, 3, {red, light, Cand(0.2f, 0.05f, 0.03f)}, 4, {charcoal},
       {red, light, Cand(0.2f, 0.05f, 0.03f)}},
      {"3: never with any colour at L 0.32", 3, 3, {red, light, Cand(0.32f, 0.1f, 0.0f)}, 4, {charcoal},
       {red, light, Cand(0.32f, 0.1f, 0.0f)}},
      {"4: a near-white in place of the weaker of two soft warm lights", 4, 4, {warmA, warmB, red}, 3, {white},
       {white, warmB, red}},
      {"5, 6: the grey slot left in place takes the near-white", 5, 6, {Cand(0.8f, -0.02f, -0.02f), red}, 3,
       {white}, {white, red}},
      {"5, 6: a grey slot turned tint keeps its tint; the near-white is appended", 5, 6,
       {Cand(0.8f, -0.02f, -0.02f), red}, 3, {Cand(0.85f, 0.02f, 0.05f, 500), white},
       {Cand(0.85f, 0.02f, 0.05f), red, white}},
      {"5, 6: after the grey's removal the entry moved into its place stays", 5, 6,
       {Cand(0.8f, -0.02f, -0.02f), warmLight, red}, 3, {white}, {warmLight, red, white}},
      {"7: the deep green is preferred to a lighter, more chromatic one", 7, 7, {deep, red, lighter}, 3, {red},
       {deep, red}},
      {"7: one removal for all families together (the closer blue pair)", 7, 7,
       {deep, lighter, Cand(0.5f, -0.02f, -0.1f), Cand(0.55f, -0.02f, -0.105f)}, 4, {red},
       {deep, lighter, Cand(0.55f, -0.02f, -0.105f)}},
      {"8: a deep green appended when there is none", 8, 8, {red, light}, 3, {newDeep}, {red, light, newDeep}},
      {"8: a stronger green replaces the weak one", 8, 8, {red, weakGreen}, 3, {newDeep}, {red, newDeep}},
      {"9: a darker green for a dull one", 9, 9, {lightDeep, dullGreen, red}, 3, {darker},
       {lightDeep, darker, red}},
      {"10: a deep green beside a non-deep green of C 0.1 stays", 10, 10, {deep2, green2}, 2, {red}, {deep2}},
      {"11: a tan replaces the vivid orange", 11, 11, {vividOrange, dark}, 2, {tan}, {tan, dark}},
      {"12: a cool light grey beside a warm light goes", 12, 12, {coolGrey, warmLight}, 2, {red}, {warmLight}},
      {"12: without a warm light it stays", 12, 12, {coolGrey, red}, 2, {red}, {coolGrey, red}},
      {"12: a single entry is never removed", 12, 12, {coolGrey}, 2, {red}, {coolGrey}},
      {"13: full and no neutral slot: unchanged", 13, 13, {red, Cand(0.3f, 0.05f, 0.05f)}, 2, {mutedBlue},
       {red, Cand(0.3f, 0.05f, 0.05f)}},
      {"13: with room the blue is appended", 13, 13, {red, Cand(0.3f, 0.05f, 0.05f)}, 3, {mutedBlue},
       {red, Cand(0.3f, 0.05f, 0.05f), mutedBlue}},
      {"13: a neutral slot takes it", 13, 13, {red, Cand(0.7f, 0.0f, 0.0f)}, 2, {mutedBlue}, {red, mutedBlue}},
      {"13: a blue already present skips the phase", 13, 13, {red, blue}, 3, {mutedBlue}, {red, blue}},
      {"14: no reference: a brown below a twelfth of the largest count is refused", 14, 14, {blue, white}, 3,
       {big, Cand(0.4f, 0.04f, 0.04f, 999)}, {blue, white}},
      {"14: at a twelfth it is appended", 14, 14, {blue, white}, 3, {big, Cand(0.4f, 0.04f, 0.04f, 1000)},
       {blue, white, Cand(0.4f, 0.04f, 0.04f)}},
      {"14: a dark warm present ends the step", 14, 14, {blue, darkWarm}, 3, {big, Cand(0.4f, 0.04f, 0.04f, 5000)},
       {blue, darkWarm}},
  };
  for (const Case &c : cases) {
    std::vector<PaletteCandidate> sel = c.sel;
    sel.resize(c.cap);
    u64 n = PaletteSelect_WarmKeeperPhases(sel.data(), c.sel.size(), c.cap, c.pool.data(), c.pool.size(), c.first,
                                           c.last);
    Expect(c, sel.data(), n);
  }
}

TEST(PaletteWarmKeepers, WholeStepBoundsAndEmptyInput) {
  std::vector<PaletteCandidate> pool = {Cand(0.95f, 0.0f, 0.01f, 500), Cand(0.25f, 0.0f, 0.0f, 500),
                                        Cand(0.4f, 0.04f, 0.04f, 800), Cand(0.35f, -0.08f, 0.03f, 500)};
  PaletteCandidate sel[4] = {Cand(0.6f, 0.1f, 0.05f), Cand(0.8f, -0.02f, -0.02f)};
  u64 n = PaletteSelect_WarmKeepers(sel, 2, 4, pool.data(), pool.size(), 0);
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 4u);
  EXPECT_EQ(PaletteSelect_WarmKeepers(sel, 0, 4, pool.data(), pool.size(), 0), 0u);
  EXPECT_EQ(PaletteSelect_WarmKeepers(sel, 2, 4, 0, 0, 0), 2u);
}

////////////////////////////////
// Accent families

TEST(PaletteAccentFamilies, AdditionsTargetsAndGuards) {
  PaletteCandidate greys[4] = {Cand(0.2f, 0.0f, 0.0f, 3000), Cand(0.5f, 0.0f, 0.01f, 3000),
                               Cand(0.7f, 0.0f, 0.0f, 100), Cand(0.9f, 0.0f, 0.0f, 3000)};
  PaletteCandidate green = Cand(0.5f, -0.1f, 0.05f), blue = Cand(0.5f, -0.02f, -0.12f), red = Cand(0.55f, 0.15f, 0.03f);
  {
    // Two additions (green, blue) grow a four-entry list to six; the red then takes the cheapest
    // pale mid-tone slot instead of growing it further.
    std::vector<PaletteCandidate> pool = {green, blue, red};
    PaletteCandidate sel[8];
    for (int i = 0; i < 4; i += 1) sel[i] = greys[i];
    u64 n = PaletteSelect_AccentFamilies(sel, 4, 8, pool.data(), pool.size(), 0);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(sel[4].c1, green.c1);
    EXPECT_EQ(sel[5].c1, blue.c1);
    EXPECT_EQ(sel[2].c1, red.c1) << "the grey of count 100 is the cheapest slot";
  }
  {
    // A strict member of every family: unchanged.
    PaletteCandidate full[6] = {green, blue, red, Cand(0.6f, 0.1f, 0.1f), Cand(0.8f, 0.0f, 0.12f)};
    std::vector<PaletteCandidate> pool = {Cand(0.4f, -0.15f, 0.05f), Cand(0.3f, 0.0f, -0.2f)};
    EXPECT_EQ(PaletteSelect_AccentFamilies(full, 5, 6, pool.data(), pool.size(), 0), 5u);
    EXPECT_EQ(full[0].c1, green.c1);
  }
  {
    // A muted blue entry keeps the blue accent out.
    PaletteCandidate sel[3] = {Cand(0.5f, 0.0f, -0.04f), greys[0]};
    std::vector<PaletteCandidate> pool = {blue};
    EXPECT_EQ(PaletteSelect_AccentFamilies(sel, 2, 3, pool.data(), pool.size(), 0), 2u);
  }
  {
    // A more chromatic red inside a weaker red's window replaces it; the count stays.
    PaletteCandidate sel[3] = {Cand(0.55f, 0.1f, 0.02f), greys[0]};
    std::vector<PaletteCandidate> pool = {Cand(0.6f, 0.16f, 0.03f)};
    EXPECT_EQ(PaletteSelect_AccentFamilies(sel, 2, 3, pool.data(), pool.size(), 0), 2u);
    EXPECT_EQ(sel[0].c1, 0.16f);
  }
  {
    // A loose orange present: an orange of chroma 0.12 is refused; one of 0.15 only takes a slot.
    PaletteCandidate looseOrange = Cand(0.3f, 0.07f, 0.07f);
    for (f32 c : {0.12f, 0.15f}) {
      PaletteCandidate sel[4] = {looseOrange, greys[1], greys[3]};
      std::vector<PaletteCandidate> pool = {Cand(0.75f, 0.09f, sqrtf(c * c - 0.0081f))};  // orange, not yellow
      EXPECT_EQ(PaletteSelect_AccentFamilies(sel, 3, 4, pool.data(), pool.size(), 0), 3u) << c;
      EXPECT_EQ(sel[1].c1 == greys[1].c1, c < 0.14f) << c;
    }
  }
  {
    // Every pool candidate below the trace floor (a twenty-five-thousandth of the largest count).
    PaletteCandidate sel[3] = {greys[0], greys[3]};
    std::vector<PaletteCandidate> pool = {Cand(0.5f, 0.0f, 0.0f, 100000), Cand(0.55f, 0.15f, 0.03f, 3)};
    EXPECT_EQ(PaletteSelect_AccentFamilies(sel, 2, 3, pool.data(), pool.size(), 0), 2u);
  }
}

// Accent families' gates either side of their thresholds: per threshold two runs that differ in
// one value, one of which must add or swap an accent and the other leave the selection as it was.
// The pool's 50,000-pixel grey sets minTrace to 2 and belongs to no family.
TEST(PaletteAccentFamilies, GateThresholdTables) {
  struct Side {
    std::vector<PaletteCandidate> sel;
    PaletteCandidate candidate;
    bool acts;
  };
  struct Edge {
    const char *threshold;
    Side a, b;
  };
  const PaletteCandidate grey = Cand(0.5f, 0, 0), sky = Cand(0.6f, -0.02f, -0.13f, 2000);
  const PaletteCandidate looseOrange = Cand(0.6f, 0.07f, 0.0643f);
  const Edge edges[] = {
      {"muted blue entry: a < 0.015", {{Cand(0.5f, 0.0151f, -0.04f)}, sky, true},
       {{Cand(0.5f, 0.0149f, -0.04f)}, sky, false}},
      {"muted blue entry: C >= 0.038", {{Cand(0.5f, 0.0f, -0.0379f)}, sky, true},
      {{Cand(0.5f, 0.0f, -0.0381f)}, sky, false}},
      {"muted blue entry: L >= 0.22", {{Cand(0.219f, 0.0f, -0.05f)}, sky, true},
      {{Cand(0.221f, 0.0f, -0.05f)}, sky, false}},
      {"extended blue: C >= 0.02", {{grey}, Cand(0.6f, 0.0f, -0.0201f, 2000), true},
       {{grey}, Cand(0.6f, 0.0f, -0.0199f, 2000), false}},
      {"extended blue: L <= 0.97", {{grey}, Cand(0.969f, 0.0f, -0.03f, 2000), true},
       {{grey}, Cand(0.971f, 0.0f, -0.03f, 2000), false}},
      {"extended blue: b <= -0.008", {{grey}, Cand(0.6f, -0.025f, -0.0081f, 2000), true},
       {{grey}, Cand(0.6f, -0.025f, -0.0079f, 2000), false}},
      {"candidate n >= minTrace", {{grey}, Cand(0.5f, 0.1f, 0.0f, 2), true},
      {{grey}, Cand(0.5f, 0.1f, 0.0f, 1), false}},
      {"d >= 0.06 from every entry", {{grey}, Cand(0.5f, 0.061f, 0.0f, 2000), true},
       {{grey}, Cand(0.5f, 0.059f, 0.0f, 2000), false}},
      {"target when 0.015 weaker", {{Cand(0.5f, 0.06f, 0.0f)}, Cand(0.56f, 0.0751f, 0.0f, 2000), true},
       {{Cand(0.5f, 0.06f, 0.0f)}, Cand(0.56f, 0.0749f, 0.0f, 2000), false}},
      {"loose orange present: C >= 0.14", {{looseOrange, grey}, Cand(0.3f, 0.1f, 0.0999f, 2000), true},
       {{looseOrange, grey}, Cand(0.3f, 0.098f, 0.098f, 2000), false}},
  };
  for (const Edge &e : edges) {
    for (const Side *side : {&e.a, &e.b}) {
      std::vector<PaletteCandidate> sel = side->sel;
      sel.resize(4);
      PaletteCandidate pool[2] = {Cand(0.6f, 0, 0, 50000), side->candidate};
      u64 n = PaletteSelect_AccentFamilies(sel.data(), side->sel.size(), 4, pool, 2, 0);
      bool acts = n != side->sel.size();
      for (u64 i = 0; i < n && !acts; i += 1) {
        acts = sel[i].c0 != side->sel[i].c0 || sel[i].c1 != side->sel[i].c1 || sel[i].c2 != side->sel[i].c2;
      }
      EXPECT_EQ(acts, side->acts) << e.threshold << (side == &e.a ? ": first side" : ": second side");
    }
  }
}

}  // namespace palette_warm_keepers_test
