// The selection driver on small candidate pools: the PaletteLab short road, counts and stats of
// the regular road, the empty pool and the stage dump lines it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_greedy_pick.h"
#include "tw_color/palette_select_helpers.h"
#include "tw_color/palette_stage_dump.h"

namespace palette_select_test {

static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = sqrtf(a * a + b * b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + 6.2831855f : h;
  c.count = count, c.weight = log2f((f32)count + 1) / 16, c.hasPixel = 1;
  return c;
}

static std::vector<PaletteCandidate> Scene() {
  return {Cand(0.15f, 0.0f, 0.0f, 20000),  Cand(0.5f, 0.0f, 0.0f, 30000),   Cand(0.92f, 0.0f, 0.01f, 25000),
          Cand(0.55f, 0.16f, 0.06f, 8000), Cand(0.6f, -0.03f, -0.14f, 6000), Cand(0.5f, -0.12f, 0.08f, 5000),
          Cand(0.75f, 0.02f, 0.12f, 4000), Cand(0.35f, 0.05f, 0.05f, 9000)};
}

struct SelectRun {
  std::vector<PaletteCandidate> sel;
  PaletteSelectStats stats;
};

static SelectRun Select(const std::vector<PaletteCandidate> &pool, u32 space, u32 target, u32 explicitCount) {
  Arena *arena = ArenaAllocDefault();
  PaletteOptions o = PaletteOptions_Application();
  o.space = space;
  SelectRun r = {};
  PaletteSelectInput in = {pool.data(), pool.size(), &o, target, explicitCount, 0, 0, 0.2f, 0.5f, &r.stats, 0, 0, 0};
  u64 n = 0;
  PaletteCandidate *sel = PaletteExtract_Select(arena, &in, &n);
  r.sel.assign(sel, sel + n);
  ArenaRelease(arena);
  return r;
}

static bool InPool(const std::vector<PaletteCandidate> &pool, const PaletteCandidate &c) {
  for (const PaletteCandidate &p : pool) {
    if (p.c0 == c.c0 && p.c1 == c.c1 && p.c2 == c.c2) return true;
  }
  return false;
}

TEST(PaletteSelect, RegularRoadPicksPoolColoursOnce) {
  std::vector<PaletteCandidate> pool = Scene();
  for (u32 space = 0; space < 3; space += 1) {
    for (u32 target : {1u, 4u, 8u}) {
      SelectRun r = Select(pool, space, target, 0);
      ASSERT_GE(r.sel.size(), 1u);
      EXPECT_LE(r.sel.size(), 16u);
      for (u64 i = 0; i < r.sel.size(); i += 1) {
        EXPECT_TRUE(InPool(pool, r.sel[i])) << space << " " << target;
        for (u64 j = i + 1; j < r.sel.size(); j += 1) {
          EXPECT_FALSE(r.sel[i].c0 == r.sel[j].c0 && r.sel[i].c1 == r.sel[j].c1 && r.sel[i].c2 == r.sel[j].c2);
        }
      }
      SelectRun again = Select(pool, space, target, 0);
      ASSERT_EQ(again.sel.size(), r.sel.size()) << "deterministic";
      if (space == 2) {
        EXPECT_LE(r.sel.size(), target) << "short road: greedy pick and de-duplication only";
        EXPECT_EQ(r.stats.profileClass, 0u);
        EXPECT_EQ(r.stats.selectCounts[0], 0u);
      } else {
        EXPECT_EQ(r.stats.selectCounts[6], r.sel.size());
        EXPECT_EQ(r.stats.greenishCounts[4], PaletteCandidates_CountGreenish(r.sel.data(), r.sel.size()));
      }
      EXPECT_GE(r.stats.mergeDistance, 0.04f);
    }
  }
}

TEST(PaletteSelect, EmptyPool) {
  std::vector<PaletteCandidate> none;
  for (u32 space = 0; space < 3; space += 1) EXPECT_EQ(Select(none, space, 5, 1).sel.size(), 0u);
}

TEST(PaletteSelect, StageDumpLines) {
  char tmpl[] = "/tmp/orlet_select_XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("XDG_STATE_HOME", root.c_str(), 1);
  setenv("SC_STAGE", "1", 1);
  Select(Scene(), 1, 6, 0);
  Select(Scene(), 1, 6, 0);
  unsetenv("SC_STAGE");
  std::ifstream f(root + "/Kettleworth/orlet/tmp/c_sc_stage.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << "each selection starts a new file";
  EXPECT_EQ(lines[0].rfind("SC_STAGE selected_cap=", 0), 0u);
  EXPECT_EQ(lines[1].rfind("SC_STAGE minCount n=", 0), 0u);
  EXPECT_EQ(lines[2].rfind("SC_STAGE accentFamilies n=", 0), 0u);
  EXPECT_EQ(lines[3].rfind("SC_STAGE warmKeepers n=", 0), 0u);
  EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(PaletteSelect, PaletteLabShortRoadIsThePickAndDedupe) {
  std::vector<PaletteCandidate> pool = Scene();
  for (u32 target : {2u, 5u}) {
    SelectRun r = Select(pool, 2, target, 1);
    Arena *arena = ArenaAllocDefault();
    PaletteOptions o = PaletteOptions_Application();
    o.space = 2;
    std::vector<PaletteCandidate> copy = pool;
    PaletteSelect_PruneIsolated(arena, copy.data(), copy.size(), 2, 0);
    u64 n = 0;
    PaletteCandidate *sel =
        PaletteCandidates_GreedyPick(arena, copy.data(), copy.size(), &o, target, 1, 0, 0, 0.2f, 0, &n);
    n = PaletteSelect_Dedupe(sel, n, 0, 0, 1, o.distance, 0.5f);
    ASSERT_EQ(r.sel.size(), n) << target;
    for (u64 i = 0; i < n; i += 1) EXPECT_EQ(memcmp(&r.sel[i], sel + i, sizeof(PaletteCandidate)), 0) << target;
    ArenaRelease(arena);
  }
}

}  // namespace palette_select_test
