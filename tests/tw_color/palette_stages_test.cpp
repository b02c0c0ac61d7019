// Post-selection stages on hand-made tile grids and per-pixel buffers: stickOut, rampTip,
// secondPeak, the missing blue and red, the green merge and the shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tw_color/palette_stages.h"

namespace palette_stages_test {

static PaletteCandidate Cand(f32 L, f32 a, f32 b, u64 count = 1000) {
  PaletteCandidate c = PaletteCandidate_FromOklab(L, a, b, 1, count);
  c.weight = 1;
  return c;
}

static PaletteCandidate Polar(f32 L, f32 C, f32 degrees, u64 count = 1000) {
  f32 h = degrees * 0.017453292f;
  return Cand(L, C * cosf(h), C * sinf(h), count);
}

static bool Same(const PaletteCandidate &p, const PaletteCandidate &q) {
  return p.c0 == q.c0 && p.c1 == q.c1 && p.c2 == q.c2;
}

// A soft-chroma record over a uniform image of one OKLab colour; tiles and pixels can be edited.
struct Soft {
  i32 w, h;
  std::vector<u8> px;
  std::vector<f32> lab;
  PaletteSoftChroma rec = {};
  Soft(i32 width, i32 height, f32 L, f32 a, f32 b) : w(width), h(height) {
    px.assign((size_t)w * h * 4, 255);
    lab.resize((size_t)w * h * 3);
    for (i32 y = 0; y < h; y += 1)
      for (i32 x = 0; x < w; x += 1) Pixel(x, y, L, a, b);
    rec.oklab = lab.data(), rec.pixels = px.data(), rec.width = w, rec.height = h, rec.ready = 1;
    for (u32 t = 0; t < PALETTE_TILES; t += 1) {
      i32 x0, cols, y0, rows;
      PaletteTile_Span(w, t % 8, &x0, &cols);
      PaletteTile_Span(h, t / 8, &y0, &rows);
      Tile(t, L, a, b, (u64)cols * rows, (u32)x0, (u32)y0);
    }
  }
  void Pixel(i32 x, i32 y, f32 L, f32 a, f32 b, u8 alpha = 255) {
    f32 *p = lab.data() + ((size_t)y * w + x) * 3;
    p[0] = L, p[1] = a, p[2] = b;
    px[((size_t)y * w + x) * 4 + 3] = alpha;
  }
  void Tile(u32 t, f32 L, f32 a, f32 b, u64 count, u32 x, u32 y) {
    for (PaletteTileSet *s : {&rec.visible, &rec.opaque}) {
      s->oklab[t][0] = L, s->oklab[t][1] = a, s->oklab[t][2] = b;
      s->count[t] = count, s->x[t] = x, s->y[t] = y;
    }
  }
};

static PaletteOptions Options(u32 space) {
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  o.space = space;
  return o;
}

////////////////////////////////
// stickOut

TEST(PaletteStickOut, TileChoiceAndGuards) {
  PaletteOptions oklab = Options(1);
  PaletteCandidate blue = Cand(0.5f, -0.02f, -0.12f);
  struct Case {
    const char *what;
    f32 L, a, b;
    u64 tileCount;
    u64 expected;
  };
  // An 8 × 8 image: every tile is one pixel, so the minimum count is 12 whatever the size.
  const Case cases[] = {
      {"mid grey peaks add nothing", 0.5f, 0.01f, 0.0f, 100, 1},
      {"a red tile of 11 pixels is ignored", 0.6f, 0.2f, 0.1f, 11, 1},
      {"a red tile of 12 pixels is added", 0.6f, 0.2f, 0.1f, 12, 2},
      {"a white peak passes whatever its chroma", 0.95f, 0.0f, 0.0f, 100, 2},
      {"a near-black peak passes too", 0.1f, 0.0f, 0.0f, 100, 2},
      {"a peak 0.05 from the chosen blue is skipped", 0.5f, -0.02f, -0.07f, 100, 1},
  };
  for (const Case &c : cases) {
    Soft soft(8, 8, 0.5f, 0.0f, 0.0f);
    for (u32 t = 0; t < PALETTE_TILES; t += 1) soft.Tile(t, 0.5f, 0.0f, 0.0f, 1, t % 8, t / 8);
    soft.Tile(27, c.L, c.a, c.b, c.tileCount, 3, 3);
    PaletteCandidate list[2] = {blue};
    u64 n = PaletteStage_StickOut(list, 1, 2, &soft.rec, &oklab);
    EXPECT_EQ(n, c.expected) << c.what;
    if (n == 2) {
      EXPECT_EQ(list[1].x, 3u);
      EXPECT_EQ(list[1].count, c.tileCount);
      EXPECT_EQ(list[1].hasPixel, 1u);
    }
  }
}

TEST(PaletteStickOut, KindsFullListDuplicatesAndSpace) {
  PaletteOptions oklab = Options(1);
  Soft soft(64, 64, 0.5f, 0.0f, 0.0f);
  soft.Tile(9, 0.85f, 0.0f, 0.12f, 64, 8, 8);  // a yellow peak
  // A list with a yellow never gets a yellow tile colour.
  PaletteCandidate yellow = Cand(0.7f, 0.01f, 0.09f), red = Cand(0.55f, 0.18f, 0.08f);
  PaletteCandidate list[3] = {yellow, red};
  EXPECT_EQ(PaletteStage_StickOut(list, 2, 3, &soft.rec, &oklab), 2u);
  PaletteCandidate other[3] = {Cand(0.4f, -0.1f, 0.05f), red};
  EXPECT_EQ(PaletteStage_StickOut(other, 2, 3, &soft.rec, &oklab), 3u);

  // Full list of protected entries (a green and a dark neutral): unchanged.
  PaletteCandidate full[2] = {Cand(0.5f, -0.1f, 0.05f), Cand(0.3f, 0.0f, 0.0f)};
  PaletteCandidate before[2];
  memcpy(before, full, sizeof(full));
  EXPECT_EQ(PaletteStage_StickOut(full, 2, 2, &soft.rec, &oklab), 2u);
  EXPECT_EQ(memcmp(full, before, sizeof(full)), 0);

  // The added colour has the chosen red's lightness and chroma at another hue: similar by the
  // family rule, so it is removed again and the list equals the input.
  Soft same(64, 64, 0.5f, 0.0f, 0.0f);
  PaletteCandidate r = Polar(0.6f, 0.1f, 20);
  PaletteCandidate s = Polar(0.6f, 0.1f, 55);
  same.Tile(9, s.c0, s.c1, s.c2, 64, 8, 8);
  PaletteCandidate dup[2] = {r};
  EXPECT_EQ(PaletteStage_StickOut(dup, 1, 2, &same.rec, &oklab), 1u);
  EXPECT_TRUE(Same(dup[0], r));

  // PaletteLab, an unready record or an empty list: nothing.
  PaletteOptions lab = Options(2);
  PaletteCandidate one[2] = {red};
  EXPECT_EQ(PaletteStage_StickOut(one, 1, 2, &soft.rec, &lab), 1u);
  soft.rec.ready = 0;
  EXPECT_EQ(PaletteStage_StickOut(one, 1, 2, &soft.rec, &oklab), 1u);
  EXPECT_EQ(PaletteStage_StickOut(one, 0, 2, &same.rec, &oklab), 0u);
}

////////////////////////////////
// rampTip

TEST(PaletteRampTip, RevivedTipsRedsAndRoom) {
  // A pale yellow reference; the pool's pale tip has count 0 (pruned), 1 (below the floor of 2)
  // or 5. The revived one is still taken, the one below the floor is not.
  PaletteCandidate ref = Cand(0.6f, 0.0f, 0.06f), grey = Cand(0.3f, 0.0f, 0.0f, 1000);
  struct Case {
    u64 tipCount;
    u64 expected;
  };
  const Case cases[] = {{0, 3}, {1, 2}, {5, 3}};
  for (const Case &c : cases) {
    std::vector<PaletteCandidate> pool = {grey, Cand(0.72f, 0.0f, 0.075f, c.tipCount)};
    PaletteCandidate list[4] = {ref, grey};
    u64 n = PaletteStage_RampTip(list, 2, 4, pool.data(), pool.size());
    EXPECT_EQ(n, c.expected) << c.tipCount;
    if (n == 3) {
      EXPECT_FLOAT_EQ(list[2].L, 0.72f);
    }
  }
  // A clean yellow already in the list besides the reference: no tip.
  {
    std::vector<PaletteCandidate> pool = {grey, Cand(0.72f, 0.0f, 0.075f, 50)};
    PaletteCandidate list[4] = {ref, Cand(0.7f, 0.01f, 0.075f), grey};
    EXPECT_EQ(PaletteStage_RampTip(list, 3, 5, pool.data(), pool.size()), 3u);
  }
  // No warm light: phase 1 is skipped and a red still comes in; with room n + 2 both phases add.
  {
    PaletteCandidate red = Cand(0.55f, 0.16f, 0.06f, 400);
    std::vector<PaletteCandidate> pool = {grey, red, Cand(0.72f, 0.0f, 0.075f, 50)};
    PaletteCandidate list[4] = {grey};
    EXPECT_EQ(PaletteStage_RampTip(list, 1, 3, pool.data(), pool.size()), 2u);
    EXPECT_TRUE(Same(list[1], red));
    PaletteCandidate both[4] = {ref, grey};
    EXPECT_EQ(PaletteStage_RampTip(both, 2, 4, pool.data(), pool.size()), 4u);
    // Full and every entry protected (dark neutral, muted warm): nothing changes.
    PaletteCandidate full[2] = {grey, Cand(0.5f, 0.04f, 0.03f)};
    EXPECT_EQ(PaletteStage_RampTip(full, 2, 2, pool.data(), pool.size()), 2u);
    EXPECT_TRUE(Same(full[1], Cand(0.5f, 0.04f, 0.03f)));
  }
}

////////////////////////////////
// secondPeak

TEST(PaletteSecondPeak, CoveredTilesDistanceAndKinds) {
  PaletteOptions oklab = Options(1);
  PaletteCandidate peak = Cand(0.7f, 0.0f, 0.06f);
  struct Case {
    const char *what;
    i32 size;          // image side; tiles are size / 8 pixels wide
    f32 a, b;          // the other pixels' colour at L 0.7
    b32 covered;
    u64 expected;
  };
  const Case cases[] = {
      {"12-pixel tiles: a yellow 0.06 away is added", 96, 0.0f, 0.12f, 1, 2},
      {"10-pixel tiles never yield a second peak", 80, 0.0f, 0.12f, 1, 1},
      {"0.05 from the chosen colour is rejected", 96, 0.0f, 0.11f, 1, 1},
      {"a blue second colour is never added", 96, 0.0f, -0.08f, 1, 1},
      {"a green second colour is never added", 96, -0.08f, 0.06f, 1, 1},
      {"an uncovered peak leaves its tile alone", 96, 0.0f, 0.12f, 0, 1},
  };
  for (const Case &c : cases) {
    // The image holds the second colour only away from the top-left tile's peak at (0, 0); the
    // peak pixel itself has the chosen colour.
    Soft soft(c.size, c.size, 0.7f, c.a, c.b);
    for (u32 t = 0; t < PALETTE_TILES; t += 1) soft.Tile(t, 0.2f, 0.0f, 0.0f, 1, 0, 0);  // too few pixels
    i32 side = c.size / 8;
    soft.Tile(0, 0.7f, 0.0f, 0.06f, (u64)side * side, 0, 0);
    soft.Pixel(0, 0, 0.7f, 0.0f, 0.06f);
    PaletteCandidate list[2] = {c.covered ? peak : Cand(0.3f, 0.1f, -0.1f)};
    u64 n = PaletteStage_SecondPeak(list, 1, 2, &soft.rec, &oklab);
    EXPECT_EQ(n, c.expected) << c.what;
    if (n == 2) {
      EXPECT_GE(Max(list[1].x, list[1].y), 10u);
      EXPECT_EQ(list[1].count, (u64)side * side);
    }
  }
}

////////////////////////////////
// The missing blue and red

TEST(PaletteAddFromPixels, BlueSupportAndPresence) {
  struct Case {
    const char *what;
    i32 bluePixels;  // blue pixels on the sampling grid (step 3), in a row
    b32 hasBlue;
    u64 expected;
  };
  const Case cases[] = {
      {"a single sampled blue pixel has support 1", 1, 0, 1},
      {"two are still too few", 2, 0, 1},
      {"three samples are enough", 3, 0, 2},
      {"a palette with a blue gains none", 3, 1, 1},
  };
  for (const Case &c : cases) {
    Soft soft(30, 30, 0.6f, 0.05f, 0.05f);
    for (i32 i = 0; i < c.bluePixels; i += 1) soft.Pixel(3 * i, 0, 0.5f, -0.02f, -0.12f);
    PaletteCandidate list[2] = {c.hasBlue ? Cand(0.5f, -0.01f, -0.06f) : Cand(0.6f, 0.05f, 0.05f)};
    u64 n = PaletteStage_AddBlue(list, 1, 2, &soft.rec);
    EXPECT_EQ(n, c.expected) << c.what;
    if (n == 2) {
      EXPECT_EQ(list[1].count, (u64)c.bluePixels);
    }
  }
}

TEST(PaletteAddFromPixels, RedStepAndDistance) {
  struct Case {
    const char *what;
    i32 width;
    i32 spacing;  // red pixels at 0, spacing, 2 · spacing, 3 · spacing on one row
    f32 orangeA;  // the chosen orange's a (the red is L 0.55, a 0.2, b 0.05)
    u64 expected;
  };
  const Case cases[] = {
      {"100 wide samples every 2: four reds found", 100, 2, 0.05f, 2},
      {"4000 wide samples every 4: two of them found", 4000, 2, 0.05f, 1},
      {"4000 wide with reds 4 apart", 4000, 4, 0.05f, 2},
      {"a red 0.03 from the chosen orange", 100, 2, 0.17f, 1},
  };
  for (const Case &c : cases) {
    Soft soft(c.width, 1, 0.8f, 0.0f, 0.02f);
    for (i32 i = 0; i < 4; i += 1) soft.Pixel(i * c.spacing, 0, 0.55f, 0.2f, 0.05f);
    PaletteCandidate list[2] = {Cand(0.55f, c.orangeA, 0.05f)};
    EXPECT_EQ(PaletteStage_AddRed(list, 1, 2, &soft.rec), c.expected) << c.what;
  }
  // No room: nothing, even with a clear red.
  Soft soft(100, 1, 0.55f, 0.2f, 0.05f);
  PaletteCandidate list[1] = {Cand(0.8f, 0.0f, 0.02f)};
  EXPECT_EQ(PaletteStage_AddRed(list, 1, 1, &soft.rec), 1u);
}

////////////////////////////////
// Greens and the shadow

TEST(PaletteMergeGreens, WeakerAndDeepGreenProtection) {
  struct Case {
    const char *what;
    PaletteCandidate first, second;
    i32 kept;  // 0 first, 1 second, -1 both
  };
  const Case cases[] = {
      {"equal chroma: the earlier goes", Polar(0.5f, 0.08f, 140), Polar(0.55f, 0.08f, 150), 1},
      {"earlier 0.004 more chroma: still goes", Polar(0.5f, 0.084f, 140), Polar(0.55f, 0.08f, 150), 1},
      {"earlier 0.006 more chroma: stays", Polar(0.5f, 0.086f, 140), Polar(0.55f, 0.08f, 150), 0},
      {"deep green beside a light green of C 0.1 stays", Cand(0.3f, -0.07f, 0.0387f), Cand(0.45f, -0.04f, 0.0917f), -1},
      {"deep green beside a light green of C 0.13 goes", Cand(0.3f, -0.07f, 0.0387f), Cand(0.45f, -0.04f, 0.1237f), 1},
      {"hues 60 degrees apart are no pair", Polar(0.5f, 0.08f, 120), Polar(0.5f, 0.08f, 180), -1},
  };
  for (const Case &c : cases) {
    PaletteCandidate list[3] = {c.first, Cand(0.8f, 0.0f, 0.0f), c.second};
    u64 n = PaletteStage_MergeGreens(list, 3);
    if (c.kept < 0) {
      EXPECT_EQ(n, 3u) << c.what;
    } else {
      ASSERT_EQ(n, 2u) << c.what;
      EXPECT_TRUE(Same(list[c.kept == 0 ? 0 : 1], c.kept == 0 ? c.first : c.second)) << c.what;
    }
  }
}

TEST(PaletteShadow, NearBlackStrengthAndSwap) {
  PaletteCandidate nearBlack = Cand(0.1f, 0.0f, 0.0f, 5000);
  PaletteCandidate lightList[3] = {Cand(0.3f, 0.0f, 0.0f, 100), Cand(0.6f, 0.1f, 0.05f), Cand(0.9f, 0.0f, 0.01f)};
  struct Case {
    const char *what;
    u64 darkNeutralMass;  // a dark grey at L 0.25 in the pool
    f32 darkest;          // L of the first list entry
    u64 expected;
  };
  const Case cases[] = {
      {"near-black dominates a light palette: added", 0, 0.3f, 4},
      {"dark greys outweigh the near-black: strength too low", 20000, 0.3f, 3},
      {"a dark palette (darkest L 0.1) gains none", 0, 0.1f, 3},
  };
  for (const Case &c : cases) {
    std::vector<PaletteCandidate> pool = {nearBlack, Cand(0.6f, 0.1f, 0.05f, 10000)};
    if (c.darkNeutralMass) pool.push_back(Cand(0.25f, 0.0f, 0.0f, c.darkNeutralMass));
    PaletteCandidate list[4];
    memcpy(list, lightList, sizeof(lightList));
    list[0] = Cand(c.darkest, 0.0f, 0.0f, 100);
    u64 n = PaletteStage_Shadow(list, 3, 4, pool.data(), pool.size());
    EXPECT_EQ(n, c.expected) << c.what;
    if (n == 4) {
      EXPECT_TRUE(Same(list[3], nearBlack));
    }
  }
  // Sixteen entries: no append; the near-black takes the muted grey's place.
  {
    std::vector<PaletteCandidate> pool = {nearBlack, Cand(0.6f, 0.1f, 0.05f, 10000)};
    PaletteCandidate full[16];
    for (i32 i = 0; i < 16; i += 1) full[i] = Polar(0.45f + 0.02f * i, 0.12f, 20.0f * i);
    full[5] = Cand(0.55f, 0.01f, 0.01f, 50);
    EXPECT_EQ(PaletteStage_Shadow(full, 16, 16, pool.data(), pool.size()), 16u);
    EXPECT_TRUE(Same(full[5], nearBlack));
  }
  // A black the image barely has gives way to a slightly lighter dark neutral it has.
  {
    std::vector<PaletteCandidate> pool = {Cand(0.05f, 0.0f, 0.0f, 1), Cand(0.15f, 0.0f, 0.0f, 100),
                                          Cand(0.6f, 0.1f, 0.05f, 10000)};
    PaletteCandidate list[3] = {Cand(0.05f, 0.0f, 0.0f, 1), Cand(0.6f, 0.1f, 0.05f, 10000)};
    EXPECT_EQ(PaletteStage_Shadow(list, 2, 3, pool.data(), pool.size()), 2u);
    EXPECT_FLOAT_EQ(list[0].L, 0.15f);
  }
}

}  // namespace palette_stages_test
