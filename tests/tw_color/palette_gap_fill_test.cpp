// Gap fillers: the tonal range's light-neutral share threshold and its early exit, the warm
// light extension, ensure-green and ensure-vivid additions and swaps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tw_color/palette_gap_fill.h"

namespace palette_gap_fill_test {

// These tests hand-build small pools of candidate colours, copy some into a fixed-size selection
// and run one gap filler on it. A filler edits the selection in place and returns the new entry
// count, so the checks read both the count and the slots that were written. Some calls continue
// from the selection an earlier call left behind, which makes their order matter. The closing
// table drives the fillers through one common signature, nudging a single value across each
// threshold. Candidates come from one helper that derives chroma and hue from the a and b
// coordinates, keeping the fields consistent.
static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  // atan2f returns -pi to pi, so negative angles move up by 2 pi: a = 0, b = -0.1 gives -1.571,
  // stored as 4.712.
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = 1, c.hasPixel = 1;
  return c;
}

TEST(PaletteGapFill, TonalRangeLightNeutralShare) {
  // 3,554 of 104,554 pixels is 3.4 %; 3,664 of 104,664 is 3.5 %.
  struct Case {
    u64 neutral;
    u64 expected;
  };
  const Case cases[] = {{3554, 2}, {3664, 3}};
  for (const Case &c : cases) {
    // Only the 0.6 grey is not selected yet, and its count also raises the pool total: 100000 +
    // 1000 + 3554 = 104554.
    std::vector<PaletteCandidate> pool = {Cand(0.3f, 0.1f, 0.0f, 100000), Cand(0.9f, 0, 0, 1000),
                                          Cand(0.6f, 0, 0, c.neutral)};
    // Two of the four slots stay free, so a result of 2 cannot come from a full selection.
    PaletteCandidate sel[4] = {pool[0], pool[1]};
    EXPECT_EQ(PaletteSelect_TonalRange(sel, 2, 4, pool.data(), pool.size(), 0, 1, 0), c.expected) << c.neutral;
  }
  // Extremes closer than 0.22: unchanged.
  std::vector<PaletteCandidate> narrow = {Cand(0.5f, 0.1f, 0, 1000), Cand(0.7f, 0, 0, 1000)};
  PaletteCandidate sel[4] = {narrow[0]};
  // The pool spans 0.7 - 0.5 = 0.20, and three free slots rule out capacity as the reason for the
  // unchanged count.
  EXPECT_EQ(PaletteSelect_TonalRange(sel, 1, 4, narrow.data(), narrow.size(), 0, 1, 0), 1u);
}

TEST(PaletteGapFill, TonalRangeExtensions) {
  // One mid entry: the dark extension adds the dark mass, the light one the white or, in a warm
  // scene, the warm light just below it.
  std::vector<PaletteCandidate> pool = {Cand(0.55f, 0.1f, 0.05f, 10000), Cand(0.15f, 0, 0, 2000),
                                        Cand(0.95f, 0, 0, 2000), Cand(0.92f, 0.0f, 0.04f, 1500)};
  for (u32 warm = 0; warm < 2; warm += 1) {
    // Rebuilt for each run because the filler writes into it; the warm flag is then the only
    // difference between the runs.
    PaletteCandidate sel[4] = {pool[0]};
    u64 n = PaletteSelect_TonalRange(sel, 1, 4, pool.data(), pool.size(), 0, 1, warm);
    ASSERT_EQ(n, 3u) << warm;
    EXPECT_EQ(sel[1].L, 0.15f);
    // The white has more pixels (2000 against 1500) and is lighter, so picking 0.92 shows the warm
    // flag overriding both.
    EXPECT_EQ(sel[2].L, warm ? 0.92f : 0.95f);
  }
}

TEST(PaletteGapFill, EnsureGreen) {
  std::vector<PaletteCandidate> pool = {Cand(0.5f, 0, 0, 10000), Cand(0.5f, -0.1f, 0.05f, 2000),
                                        Cand(0.6f, 0.02f, 0.0f, 500)};
  PaletteCandidate sel[3] = {pool[0], pool[2]};
  EXPECT_EQ(PaletteSelect_EnsureGreen(sel, 2, 3, pool.data(), pool.size()), 3u);
  EXPECT_EQ(sel[2].c1, -0.1f);
  // Depends on the call above having put the green in slot 2.
  EXPECT_EQ(PaletteSelect_EnsureGreen(sel, 3, 3, pool.data(), pool.size()), 3u) << "already green";
  PaletteCandidate full[2] = {pool[0], pool[2]};
  // With no free slot the green can only replace an entry, so the count stays 2 and the slots have
  // to be checked.
  EXPECT_EQ(PaletteSelect_EnsureGreen(full, 2, 2, pool.data(), pool.size()), 2u);
  EXPECT_EQ(full[1].c1, -0.1f) << "the cheapest grey (fewer pixels) gives way";
  EXPECT_EQ(full[0].count, 10000u);
}

TEST(PaletteGapFill, EnsureVividAccent) {
  std::vector<PaletteCandidate> pool = {Cand(0.5f, 0, 0, 10000), Cand(0.5f, 0.13f, 0.03f, 2000),
                                        Cand(0.6f, -0.02f, -0.13f, 2000)};
  // A muted red in the selection is the vivid red's target: swapped, not added.
  PaletteCandidate sel[4] = {pool[0], Cand(0.52f, 0.08f, 0.02f, 800)};
  // Passing a pool size of 2 hides the blue. The muted red (chroma 0.082, hue 0.245) and the vivid
  // one (0.133, hue 0.227) nearly share a hue, hence the swap.
  EXPECT_EQ(PaletteSelect_EnsureVividAccent(sel, 2, 4, pool.data(), 2), 2u);
  EXPECT_GE(sel[1].chroma, 0.12f);
  // Runs on the swapped selection: the blue is now visible, but the red at 0.133 already counts as
  // vivid.
  EXPECT_EQ(PaletteSelect_EnsureVividAccent(sel, 2, 4, pool.data(), pool.size()), 2u) << "vivid present";
  // With a blue in reach the uncovered hue outscores the swap.
  PaletteCandidate sel2[4] = {pool[0], Cand(0.52f, 0.08f, 0.02f, 800)};
  EXPECT_EQ(PaletteSelect_EnsureVividAccent(sel2, 2, 4, pool.data(), pool.size()), 3u);
  EXPECT_EQ(sel2[2].c2, -0.13f);
  // Without any chromatic entry, the uncovered hue with the most pixels is appended.
  PaletteCandidate grey[4] = {pool[0]};
  EXPECT_EQ(PaletteSelect_EnsureVividAccent(grey, 1, 4, pool.data(), pool.size()), 2u);
  // Red and blue tie at 2000 pixels, so the check accepts either and only asks for a vivid chroma.
  EXPECT_GE(grey[1].chroma, 0.12f);
}

// Each filler's gates either side of their thresholds: per threshold two runs that differ in one
// value, one of which must add or swap a colour and the other leave the selection as it was. The
// selection has room for three, so an accepted colour is appended.
struct FillSide {
  // The length of sel is the entry count handed to the filler.
  std::vector<PaletteCandidate> sel, pool;
  bool acts;
};

struct FillEdge {
  const char *threshold;
  u64 (*fill)(PaletteCandidate *, u64, u64, const PaletteCandidate *, u64);
  FillSide a, b;
};

// Pins the three trailing arguments to 0 so that the tonal filler fits the function pointer in
// FillEdge.
static u64 TonalRange(PaletteCandidate *sel, u64 n, u64 cap, const PaletteCandidate *pool, u64 count) {
  return PaletteSelect_TonalRange(sel, n, cap, pool, count, 0, 0, 0);
}

static bool FillActs(const FillEdge &e, const FillSide &side) {
  std::vector<PaletteCandidate> sel = side.sel;
  // Makes room for an append in the copy; the filler still gets the original size as its count.
  // Without this it would write past the vector's end.
  sel.resize(3);
  u64 n = e.fill(sel.data(), side.sel.size(), 3, side.pool.data(), side.pool.size());
  if (n != side.sel.size()) return true;
  for (u64 i = 0; i < n; i += 1) {
    // A swap keeps the count, so the colours are compared as well. Exact comparison works because
    // untouched entries are plain copies.
    if (sel[i].c0 != side.sel[i].c0 || sel[i].c1 != side.sel[i].c1 || sel[i].c2 != side.sel[i].c2) return true;
  }
  return false;
}

TEST(PaletteGapFill, GateThresholdTables) {
  auto *green = PaletteSelect_EnsureGreen;
  auto *vivid = PaletteSelect_EnsureVividAccent;
  // The grey supplies the bulk of the pool's pixels; with it in place, the minAccent rows flip
  // between 4 and 5 pixels.
  const PaletteCandidate red = Cand(0.6f, 0.1f, 0.05f), grey = Cand(0.5f, 0.0f, 0.0f, 40000);
  const PaletteCandidate leaf = Cand(0.5f, -0.08f, 0.02f, 2000), sky = Cand(0.6f, -0.02f, -0.13f, 2000);
  // Values sit just beside a limit, not on it, so float rounding cannot decide a row. For chroma
  // 0.04, a = -0.036 with b = 0.0172 gives 0.0399 and with b = 0.0181 gives 0.0403. The other
  // gates must stay satisfied, or the acting side would fail for another reason. In the dull row
  // the candidate's 0.095 lies between the floors 0.09 and 0.1, so moving the selected entry from
  // 0.0599 to 0.0601 alone flips the result.
  const FillEdge edges[] = {
      {"tonal range: extremes 0.22 apart", TonalRange,
       {{Cand(0.45f, 0.1f, 0.0f)}, {Cand(0.3f, 0.0f, 0.0f), Cand(0.521f, 0.0f, 0.0f)}, true},
       {{Cand(0.45f, 0.1f, 0.0f)}, {Cand(0.3f, 0.0f, 0.0f), Cand(0.519f, 0.0f, 0.0f)}, false}},
      {"green: an entry with a < -0.035 has it", green,
       {{Cand(0.6f, -0.0345f, 0.03f)}, {grey, leaf}, true}, {{Cand(0.6f, -0.0355f, 0.03f)}, {grey, leaf}, false}},
      {"green: an entry with C > 0.04 has it", green,
       {{Cand(0.6f, -0.036f, 0.0172f)}, {grey, leaf}, true}, {{Cand(0.6f, -0.036f, 0.0181f)}, {grey, leaf}, false}},
      {"green: candidate a < -0.035", green,
       {{red}, {grey, Cand(0.5f, -0.0355f, 0.03f, 2000)}, true},
       {{red}, {grey, Cand(0.5f, -0.0345f, 0.03f, 2000)}, false}},
      {"green: candidate C > 0.04", green,
       {{red}, {grey, Cand(0.5f, -0.036f, 0.0181f, 2000)}, true},
       {{red}, {grey, Cand(0.5f, -0.036f, 0.0172f, 2000)}, false}},
      {"green: candidate L >= 0.18", green,
       {{red}, {grey, Cand(0.181f, -0.08f, 0.02f, 2000)}, true},
       {{red}, {grey, Cand(0.179f, -0.08f, 0.02f, 2000)}, false}},
      {"green: candidate L <= 0.78", green,
       {{red}, {grey, Cand(0.779f, -0.08f, 0.02f, 2000)}, true},
       {{red}, {grey, Cand(0.781f, -0.08f, 0.02f, 2000)}, false}},
      {"green: candidate n >= minAccent", green,
       {{red}, {grey, Cand(0.5f, -0.08f, 0.02f, 5)}, true}, {{red}, {grey, Cand(0.5f, -0.08f, 0.02f, 4)}, false}},
      {"green: d >= 0.055 from a compared entry", green,
       {{Cand(0.5f, -0.02f, 0.08f)}, {grey, Cand(0.5f, -0.04f, 0.0277f, 2000)}, true},
       {{Cand(0.5f, -0.02f, 0.08f)}, {grey, Cand(0.5f, -0.04f, 0.0298f, 2000)}, false}},
      {"vivid: an entry with C >= 0.12 has it", vivid,
       {{Cand(0.5f, 0.1199f, 0.0f)}, {grey, sky}, true}, {{Cand(0.5f, 0.1201f, 0.0f)}, {grey, sky}, false}},
      {"vivid: chroma floor 0.1", vivid,
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.6f, 0.0f, -0.1001f, 2000)}, true},
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.6f, 0.0f, -0.0999f, 2000)}, false}},
      {"vivid: chroma floor 0.09 for a dull pair", vivid,
       {{Cand(0.5f, 0.05f, 0.0f)}, {grey, Cand(0.6f, 0.0f, -0.0901f, 2000)}, true},
       {{Cand(0.5f, 0.05f, 0.0f)}, {grey, Cand(0.6f, 0.0f, -0.0899f, 2000)}, false}},
      {"vivid: dull below C 0.06", vivid,
       {{Cand(0.5f, 0.0599f, 0.0f)}, {grey, Cand(0.6f, 0.0f, -0.095f, 2000)}, true},
       {{Cand(0.5f, 0.0601f, 0.0f)}, {grey, Cand(0.6f, 0.0f, -0.095f, 2000)}, false}},
      {"vivid: n >= minAccent", vivid,
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.6f, -0.02f, -0.13f, 5)}, true},
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.6f, -0.02f, -0.13f, 4)}, false}},
      {"vivid: L >= 0.18", vivid,
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.181f, -0.02f, -0.13f, 2000)}, true},
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.179f, -0.02f, -0.13f, 2000)}, false}},
      {"vivid: L <= 0.88", vivid,
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.879f, -0.02f, -0.13f, 2000)}, true},
       {{Cand(0.5f, 0.08f, 0.02f)}, {grey, Cand(0.881f, -0.02f, -0.13f, 2000)}, false}},
      {"vivid: d >= 0.04 from an entry with C >= 0.1", vivid,
       {{Cand(0.5f, 0.1f, 0.0f)}, {grey, Cand(0.5f, 0.141f, 0.0f, 2000)}, true},
       {{Cand(0.5f, 0.1f, 0.0f)}, {grey, Cand(0.5f, 0.139f, 0.0f, 2000)}, false}},
      {"vivid: a like entry is a target when 0.012 weaker", vivid,
       {{Cand(0.5f, 0.09f, 0.0f)}, {grey, Cand(0.5f, 0.1021f, 0.0f, 2000)}, true},
       {{Cand(0.5f, 0.09f, 0.0f)}, {grey, Cand(0.5f, 0.1019f, 0.0f, 2000)}, false}},
  };
  for (const FillEdge &e : edges) {
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the label tells
    // which gate and side moved.
    EXPECT_EQ(FillActs(e, e.a), e.a.acts) << e.threshold << ": first side";
    EXPECT_EQ(FillActs(e, e.b), e.b.acts) << e.threshold << ": second side";
  }
}

}  // namespace palette_gap_fill_test
