// The whole extraction on numpy-made scenes (tests/fixtures/palette/make_fixtures.py). Each
// stage scene makes one late step act, seen in the SC_STAGE dump lines or in the entries:
// stickOut (a semi-transparent glass), rampTip (a pruned lamp), secondPeak, the warm keepers, the
// pixel stages for blue and red (accents too small to survive pruning), the green merge and the
// shadow. The photo-like scenes are compared with golden dumps made by the product (their palette
// strips are drawn by tests/fixtures/palette/render_strips.py). Invariants hold over every scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_extract.h"
#include "tw_color/palette_stage_dump.h"

#include <zlib.h>

namespace palette_scenario_test {

struct Scene {
  std::string name;
  i32 w = 0, h = 0;
  std::vector<u8> px;
};

static Scene Load(const std::string &name, i32 w, i32 h) {
  Scene s;
  s.name = name, s.w = w, s.h = h;
  s.px.resize((size_t)w * h * 4);
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/" + name + "_" + std::to_string(w) + "x" +
                     std::to_string(h) + ".rgba";
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_TRUE(f) << path;
  if (f) {
    EXPECT_EQ(fread(s.px.data(), 1, s.px.size(), f), s.px.size());
    fclose(f);
  }
  return s;
}

// A zlib-compressed scene (the larger flat ones).
static Scene LoadZ(const std::string &name, i32 w, i32 h) {
  Scene s;
  s.name = name, s.w = w, s.h = h;
  s.px.resize((size_t)w * h * 4);
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/" + name + "_" + std::to_string(w) + "x" +
                     std::to_string(h) + ".rgba.z";
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  std::string packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  uLongf size = (uLongf)s.px.size();
  EXPECT_EQ(uncompress(s.px.data(), &size, (const Bytef *)packed.data(), (uLong)packed.size()), Z_OK) << path;
  EXPECT_EQ(size, (uLongf)s.px.size()) << path;
  return s;
}

struct DumpLine {
  std::string stage;
  u64 n = 0;
  std::vector<u32> colours;  // 0xRRGGBB
};

struct ExtractRun {
  std::vector<std::string> raw;
  std::vector<DumpLine> lines;
  std::vector<PaletteEntry> entries;
  const DumpLine *Line(const std::string &stage) const {
    for (const DumpLine &l : lines) {
      if (l.stage == stage) return &l;
    }
    return 0;
  }
};

// One extraction as the application runs it, with the stage dump on in a private state folder.
static ExtractRun Extract(const Scene &s, PaletteOptions o = PaletteOptions_Application()) {
  char tmpl[] = "/tmp/orlet_scenario_XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("XDG_STATE_HOME", root.c_str(), 1);
  setenv("SC_STAGE", "1", 1);
  Arena *arena = ArenaAllocDefault();
  PaletteResult r = PaletteExtract_Run(arena, s.px.data(), s.w, s.h, &o, 0);
  unsetenv("SC_STAGE");
  ExtractRun run;
  run.entries.assign(r.entries, r.entries + r.count);
  ArenaRelease(arena);
  std::ifstream f(root + "/Kettleworth/orlet/tmp/c_sc_stage.txt");
  for (std::string line; std::getline(f, line);) {
    run.raw.push_back(line);
    std::istringstream in(line);
    std::string tag, stage, n, colours;
    in >> tag >> stage >> n >> colours;
    if (n.rfind("n=", 0) != 0) continue;
    DumpLine d;
    d.stage = stage, d.n = std::stoull(n.substr(2));
    std::stringstream list(colours);
    for (std::string hex; std::getline(list, hex, ',');) d.colours.push_back((u32)std::stoul(hex, 0, 16));
    run.lines.push_back(d);
  }
  EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  return run;
}

static f32 Oklab(u32 rgb, int channel) {
  OKLab l = OklabFromRgb8((u8)(rgb >> 16), (u8)(rgb >> 8), (u8)rgb, ColorGamut_SRGB);
  return channel == 0 ? l.L : (channel == 1 ? l.a : l.b);
}

static f32 DistanceTo(u32 rgb, u8 r, u8 g, u8 b) {
  OKLab t = OklabFromRgb8(r, g, b, ColorGamut_SRGB);
  f32 d0 = Oklab(rgb, 0) - t.L, d1 = Oklab(rgb, 1) - t.a, d2 = Oklab(rgb, 2) - t.b;
  return sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

static f32 EntryDistanceTo(const PaletteEntry &e, u8 r, u8 g, u8 b) {
  OKLab t = OklabFromRgb8(r, g, b, ColorGamut_SRGB);
  f32 d0 = e.oklab.L - t.L, d1 = e.oklab.a - t.a, d2 = e.oklab.b - t.b;
  return sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

static f32 Nearest(const std::vector<u32> &colours, u8 r, u8 g, u8 b) {
  f32 best = 1e30f;
  for (u32 c : colours) best = Min(best, DistanceTo(c, r, g, b));
  return best;
}

static f32 NearestEntry(const std::vector<PaletteEntry> &entries, u8 r, u8 g, u8 b) {
  f32 best = 1e30f;
  for (const PaletteEntry &e : entries) best = Min(best, EntryDistanceTo(e, r, g, b));
  return best;
}

static u32 Hex(const PaletteEntry &e) {
  auto byte = [](f32 v) { return (u32)(v * 255.0f + 0.5f); };
  return byte(e.r) << 16 | byte(e.g) << 8 | byte(e.b);
}

// The colours of `after` that `before` does not hold.
static std::vector<u32> Added(const DumpLine *before, const DumpLine *after) {
  std::vector<u32> out;
  for (u32 c : after->colours) {
    bool seen = false;
    for (u32 b : before->colours) seen = seen || b == c;
    if (!seen) out.push_back(c);
  }
  return out;
}

TEST(PaletteScenario, StickOutAddsTheVividGlass) {
  // The magenta glass has alpha 100: no histogram candidate, but the peak of its tiles.
  ExtractRun r = Extract(Load("stage_stickout", 96, 64));
  const DumpLine *before = r.Line("warmKeepers"), *after = r.Line("stickOut");
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->n, before->n + 1);
  std::vector<u32> added = Added(before, after);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_LT(DistanceTo(added[0], 230, 20, 200), 0.03f);
  EXPECT_GT(Nearest(before->colours, 230, 20, 200), 0.1f);
}

TEST(PaletteScenario, SecondPeakAddsTheOrangeBesideACoveredPeak) {
  ExtractRun r = Extract(Load("stage_secondpeak", 96, 64));
  const DumpLine *before = r.Line("rampTip"), *after = r.Line("secondPeak");
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->n, before->n + 1);
  std::vector<u32> added = Added(before, after);
  ASSERT_EQ(added.size(), 1u);
  // A warm yellowish orange, at least 0.055 from every colour chosen before.
  EXPECT_GT(Oklab(added[0], 2), 0.02f);
  EXPECT_GT(Oklab(added[0], 1), 0.0f);
  for (u32 c : before->colours) EXPECT_GE(DistanceTo(added[0], (u8)(c >> 16), (u8)(c >> 8), (u8)c), 0.055f);
}

TEST(PaletteScenario, WarmKeepersAddALightToAPaleScene) {
  ExtractRun r = Extract(Load("stage_shadow", 96, 64));
  const DumpLine *before = r.Line("accentFamilies"), *after = r.Line("warmKeepers");
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->n, before->n + 1);
  std::vector<u32> added = Added(before, after);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_GT(Oklab(added[0], 0), 0.85f);
  // The scene's near-black stays the palette's single dark.
  EXPECT_LT(NearestEntry(r.entries, 12, 12, 14), 0.02f);
}

TEST(PaletteScenario, ThinBlueAndRedLinesReachThePalette) {
  // Seven pixels in a row: the blue in a warm interior, the red in a green meadow.
  ExtractRun blue = Extract(Load("stage_blue", 96, 64));
  EXPECT_LT(NearestEntry(blue.entries, 40, 80, 200), 0.03f);
  ExtractRun red = Extract(Load("stage_red", 96, 64));
  EXPECT_LT(NearestEntry(red.entries, 210, 30, 25), 0.03f);
  // One green for the two near-identical foliage greens.
  ExtractRun greens = Extract(Load("stage_greens", 96, 64));
  u32 green = 0;
  for (const PaletteEntry &e : greens.entries) green += e.oklab.a < -0.05f;
  EXPECT_EQ(green, 1u);
}

static std::vector<Scene> AllScenes() {
  std::vector<Scene> all;
  for (const char *name : {"stage_stickout", "stage_secondpeak", "stage_blue", "stage_red", "stage_shadow",
                           "stage_greens"}) {
    all.push_back(Load(name, 96, 64));
  }
  for (const char *name : {"photo_sunset", "photo_forest", "photo_portrait"}) all.push_back(Load(name, 80, 60));
  all.push_back(Load("landscape", 96, 64));
  all.push_back(Load("stage_near_black", 96, 64));
  all.push_back(LoadZ("stage_red_then_blue", 256, 256));
  all.push_back(LoadZ("stage_blue_then_red", 256, 256));
  all.push_back(LoadZ("stage_ramp_tip", 256, 256));
  all.push_back(Load("stage_two_greens", 96, 64));
  return all;
}

TEST(PaletteScenario, InvariantsOverEveryScene) {
  Arena *arena = ArenaAllocDefault();
  for (const Scene &s : AllScenes()) {
    PaletteOptions o = PaletteOptions_Application();
    PaletteSelectStats stats = {};
    PaletteResult r = PaletteExtract_Run(arena, s.px.data(), s.w, s.h, &o, &stats);
    PaletteOptions o2 = PaletteOptions_Application();
    PaletteResult again = PaletteExtract_Run(arena, s.px.data(), s.w, s.h, &o2, 0);
    ASSERT_EQ(r.count, again.count) << s.name;
    EXPECT_EQ(memcmp(r.entries, again.entries, r.count * sizeof(PaletteEntry)), 0) << s.name << ": deterministic";
    EXPECT_GE(r.count, 1u) << s.name;
    EXPECT_LE(r.count, 16u) << s.name << ": automatic count";
    for (u64 i = 0; i < r.count; i += 1) {
      const PaletteEntry &e = r.entries[i];
      ASSERT_LT(e.x, (u32)s.w);
      ASSERT_LT(e.y, (u32)s.h);
      const u8 *p = s.px.data() + ((size_t)e.y * s.w + e.x) * 4;
      EXPECT_GE(p[3], 128) << s.name;
      EXPECT_EQ(Hex(e), (u32)p[0] << 16 | (u32)p[1] << 8 | p[2]) << s.name << ": a real pixel";
    }
    // The final order depends on the colours alone: any input order sorts to the same list.
    std::vector<PaletteEntry> shuffled(r.entries, r.entries + r.count);
    for (u64 i = 0; i + 1 < shuffled.size(); i += 2) std::swap(shuffled[i], shuffled[i + 1]);
    std::reverse(shuffled.begin(), shuffled.end());
    PaletteEntries_SortByLightness(shuffled.data(), shuffled.size());
    EXPECT_EQ(memcmp(shuffled.data(), r.entries, r.count * sizeof(PaletteEntry)), 0) << s.name;

    // Explicit counts: the farthest-point fill reaches the count unless the pool runs out; the
    // selection and the late stages may add beyond it (at most seven late additions).
    for (u32 count : {2u, 5u, 12u}) {
      PaletteOptions e = PaletteOptions_Application();
      e.autoCount = 0, e.count = count;
      PaletteSelectStats es = {};
      PaletteResult x = PaletteExtract_Run(arena, s.px.data(), s.w, s.h, &e, &es);
      EXPECT_LE(x.count, Max((u64)count, (u64)es.selectCounts[6] + 7)) << s.name << " " << count;
      if (count == 2) {
        EXPECT_GE(x.count, 1u) << s.name;
      }
    }
  }
  ArenaRelease(arena);
}

// Golden dumps: the product's SC_STAGE lines and the final entries of each photo-like scene.
// ORLET_PALETTE_GOLDEN=write rewrites them; tests/fixtures/palette/render_strips.py then draws
// the strip PNG beside each.
TEST(PaletteScenario, GoldenDumpsOfPhotoLikeScenes) {
  const char *mode = getenv("ORLET_PALETTE_GOLDEN");
  bool write = mode && std::string(mode) == "write";
  for (const char *name : {"photo_sunset", "photo_forest", "photo_portrait"}) {
    ExtractRun r = Extract(Load(name, 80, 60));
    std::ostringstream text;
    for (const std::string &l : r.raw) text << l << "\n";
    text << "entries n=" << r.entries.size();
    for (u64 i = 0; i < r.entries.size(); i += 1) {
      char hex[8];
      snprintf(hex, sizeof(hex), "%06X", Hex(r.entries[i]));
      text << (i == 0 ? " " : ",") << hex;
    }
    text << "\n";
    std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/golden/" + name + ".txt";
    if (write) {
      std::ofstream(path) << text.str();
      continue;
    }
    std::ifstream f(path);
    ASSERT_TRUE(f.good()) << path;
    std::stringstream golden;
    golden << f.rdbuf();
    EXPECT_EQ(text.str(), golden.str()) << name;
  }
}

TEST(PaletteScenario, PixelStagesAddTheMissingBlueAndRed) {
  // Two accents too small to survive pruning: stickOut takes the stronger from the tile peaks,
  // the blue or red pixel stage the other, with its support (four sampled pixels) as the count.
  struct Case {
    const char *name;
    u8 first[3], second[3];
  };
  const Case cases[] = {{"stage_red_then_blue", {230, 20, 20}, {60, 90, 190}},
                        {"stage_blue_then_red", {20, 60, 255}, {180, 40, 40}}};
  for (const Case &c : cases) {
    ExtractRun r = Extract(LoadZ(c.name, 256, 256));
    const DumpLine *before = r.Line("warmKeepers"), *stick = r.Line("stickOut"), *last = r.Line("secondPeak");
    ASSERT_TRUE(before && stick && last) << c.name;
    EXPECT_GT(Nearest(before->colours, c.first[0], c.first[1], c.first[2]), 0.1f) << c.name;
    EXPECT_LT(Nearest(stick->colours, c.first[0], c.first[1], c.first[2]), 0.02f) << c.name;
    EXPECT_GT(Nearest(last->colours, c.second[0], c.second[1], c.second[2]), 0.1f) << c.name;
    bool found = false;
    for (const PaletteEntry &e : r.entries) {
      if (EntryDistanceTo(e, c.second[0], c.second[1], c.second[2]) < 0.02f) {
        found = true;
        EXPECT_EQ(e.count, 4u) << c.name;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
}

TEST(PaletteScenario, ShadowStageRestoresTheNearBlack) {
  // The dark red outweighs the near-black band, so the selection anchors on it and drops the
  // near-black; the palette is light, and the shadow stage adds the near-black back.
  ExtractRun r = Extract(Load("stage_near_black", 96, 64));
  const DumpLine *last = r.Line("secondPeak");
  ASSERT_TRUE(last);
  EXPECT_GT(Nearest(last->colours, 2, 2, 3), 0.1f);
  EXPECT_LT(NearestEntry(r.entries, 2, 2, 3), 0.02f);
}

TEST(PaletteScenario, RampTipRevivesThePrunedLamp) {
  // The 16-pixel yellow lamp was pruned (count 0); the orange wall's ramp tip brings it back.
  ExtractRun r = Extract(LoadZ("stage_ramp_tip", 256, 256));
  const DumpLine *before = r.Line("stickOut"), *after = r.Line("rampTip");
  ASSERT_TRUE(before && after);
  EXPECT_LT(Nearest(before->colours, 230, 20, 200), 0.02f) << "stickOut took the magenta light";
  ASSERT_EQ(after->n, before->n + 1);
  std::vector<u32> added = Added(before, after);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_LT(DistanceTo(added[0], 255, 210, 50), 0.02f);
}

TEST(PaletteScenario, LateGreenMergeKeepsOneOfTwoFoliageGreens) {
  // 0.18 apart in lightness: both survive the selection, the late merge keeps the stronger.
  ExtractRun r = Extract(Load("stage_two_greens", 96, 64));
  const DumpLine *last = r.Line("secondPeak");
  ASSERT_TRUE(last);
  EXPECT_LT(Nearest(last->colours, 40, 100, 40), 0.02f);
  EXPECT_LT(Nearest(last->colours, 90, 160, 80), 0.02f);
  u32 greens = 0;
  for (const PaletteEntry &e : r.entries) greens += e.oklab.a < -0.05f;
  EXPECT_EQ(greens, 1u);
}

}  // namespace palette_scenario_test
