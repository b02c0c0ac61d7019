// The colour rose raster against a stdlib model (tests/fixtures/rose/make_rose_model.py) with
// dithering off, the ordered dither where two colours coincide, the settings' normalisation, the
// size rule and the cache.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "apps/orlet/palette/rose_raster.h"
#include "tw_base/str8.h"

namespace rose_raster_test {
#include "tests/fixtures/rose/rose_model.inc"

struct RoseFixture {
  Arena *arena = ArenaAllocDefault();
  RoseEntry entries[32] = {};
  RoseRaster raster = {};
  ~RoseFixture() { ArenaRelease(arena); }
  // Entries from linear colours; each one's bytes are what its sRGB encoding gives.
  void Fill(const Vec4F32 *colors, u32 count) {
    for (u32 i = 0; i < count; i += 1) {
      entries[i].linear = colors[i];
      f32 in[3] = {colors[i].x, colors[i].y, colors[i].z};
      SrgbFromLinearRgb(entries[i].srgb, in);
    }
    raster.entries = entries;
    raster.entry_count = count;
  }
  const u8 *Pixel(u32 x, u32 y) { return raster.pixels + ((u64)y * raster.size + x) * 4; }
};

static u8 Byte(f32 v) {
  v = v > 0 ? (v < 1 ? v : 1) : 0;
  return (u8)floorf(v * 255.0f + 0.5f);
}

TEST(RoseRaster, NearestColoursMatchTheModelWithDitherOff) {
  for (const RoseModelCase &c : rose_model_cases) {
    SCOPED_TRACE(testing::Message() << c.colors << " colours, side " << c.size);
    RoseFixture f;
    f.Fill(c.palette, c.colors);
    f.raster.size = c.size;
    f.raster.chroma = ROSE_MODEL_CHROMA;
    Palette_BuildRose(f.arena, &f.raster);
    ASSERT_TRUE(f.raster.valid);
    ASSERT_EQ(f.raster.size, c.size);
    EXPECT_EQ(f.raster.colors_used, Min(c.colors, 24u));
    EXPECT_TRUE(f.raster.upload_pending);
    u32 mismatches = 0, transparent_edges = 0;
    for (u32 y = 0; y < c.size; y += 1) {
      for (u32 x = 0; x < c.size; x += 1) {
        char want = c.indices[y * c.size + x];
        const u8 *p = f.Pixel(x, y);
        if (want == '?') continue;
        if (want == '.') {
          mismatches += p[0] | p[1] | p[2] | p[3] ? 1 : 0;
          continue;
        }
        const RoseEntry *e = &f.entries[want - 'A'];
        u8 rgba[4] = {Byte(e->srgb[0]), Byte(e->srgb[1]), Byte(e->srgb[2]), 255};
        mismatches += memcmp(p, rgba, 4) != 0;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // The disc's rim passes through the raster's edges: on an odd side the middle pixel of each
    // edge is inside, on an even side the pixels beside the middle lie just outside.
    u32 mid = c.size / 2;
    for (const u8 *p : {f.Pixel(0, mid), f.Pixel(c.size - 1, mid), f.Pixel(mid, 0), f.Pixel(mid, c.size - 1)}) {
      transparent_edges += p[3] == 0;
    }
    EXPECT_EQ(transparent_edges, c.size % 2 ? 0u : 4u);
    EXPECT_EQ(f.Pixel(1, mid)[3], 255);
    EXPECT_EQ(f.Pixel(0, 0)[3], 0);
  }
}

TEST(RoseRaster, CoincidingColoursDitherHalfAndHalfInTheBayerPattern) {
  EXPECT_EQ(std::string((const char *)rose_bayer8[0], 8), std::string("\0\x20\x08\x28\x02\x22\x0a\x2a", 8));
  RoseFixture f;
  Vec4F32 grey[2] = {{0.2f, 0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.2f, 1}};
  f.Fill(grey, 2);
  // Same OKLab point, told apart by their bytes.
  f.entries[1].srgb[0] = 1, f.entries[1].srgb[1] = 0, f.entries[1].srgb[2] = 0;
  f.raster.size = 32;
  for (u32 dither : {0u, 1u}) {
    SCOPED_TRACE(dither ? "dither on" : "dither off");
    f.raster.dither_on = dither;
    Palette_BuildRose(f.arena, &f.raster);
    ASSERT_TRUE(f.raster.valid);
    u32 second = 0, inside = 0, wrong = 0;
    for (u32 y = 0; y < 32; y += 1) {
      for (u32 x = 0; x < 32; x += 1) {
        const u8 *p = f.Pixel(x, y);
        if (!p[3]) continue;
        inside += 1;
        b32 is_second = p[0] == 255;
        second += is_second;
        wrong += is_second != (dither && rose_bayer8[y & 7][x & 7] >= 32);
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(inside, 700u);
    if (dither) {
      EXPECT_NEAR((f64)second / inside, 0.5, 0.05);
    }
  }
}

TEST(RoseRaster, SettingsAreNormalisedAndTheSizeFollowsTheScreenOnlyWhenDithering) {
  struct Case {
    const char *what;
    f32 chroma, amount;
    u32 size, display, dither, animating;
    f32 want_chroma, want_amount;
    u32 want_size;
  } cases[] = {
      {"defaults", 0, 0, 0, 0, 0, 0, 0.1f, 0.04f, 256},
      {"negative chroma", -1, 0.5f, 64, 0, 0, 0, 0.1f, 0.2f, 64},
      {"chroma above the top", 0.5f, 0.1f, 64, 0, 0, 0, 0.32f, 0.1f, 64},
      {"chroma below the floor", 0.01f, 0.1f, 64, 0, 0, 0, 0.02f, 0.1f, 64},
      {"dither off keeps the size", 0.2f, 0.1f, 64, 100, 0, 0, 0.2f, 0.1f, 64},
      {"dither on, 3 px away", 0.2f, 0.1f, 64, 67, 1, 0, 0.2f, 0.1f, 67},
      {"dither on, 2 px away", 0.2f, 0.1f, 64, 66, 1, 0, 0.2f, 0.1f, 64},
      {"dither on, display under 8", 0.2f, 0.1f, 64, 7, 1, 0, 0.2f, 0.1f, 64},
      {"animating caps the side", 0.2f, 0.1f, 1024, 0, 0, 1, 0.2f, 0.1f, 512},
      {"animating with the screen's side", 0.2f, 0.1f, 64, 900, 1, 1, 0.2f, 0.1f, 512},
  };
  Vec4F32 red = {1, 0, 0, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RoseFixture f;
    f.Fill(&red, 1);
    f.raster.chroma = c.chroma, f.raster.dither_amount = c.amount, f.raster.size = c.size;
    f.raster.display_size = c.display, f.raster.dither_on = c.dither, f.raster.animating = c.animating;
    Palette_BuildRose(f.arena, &f.raster);
    EXPECT_EQ(f.raster.chroma, c.want_chroma);
    EXPECT_EQ(f.raster.dither_amount, c.want_amount);
    EXPECT_EQ(f.raster.size, c.want_size);
    EXPECT_TRUE(f.raster.valid);
    EXPECT_GE(f.raster.pixel_capacity, (u64)c.want_size * c.want_size * 4);
  }
}

TEST(RoseRaster, NoColoursBuildNothingAndAnUnchangedKeyRebuildsNothing) {
  RoseFixture f;
  f.raster.size = 16;
  Palette_BuildRose(f.arena, &f.raster);
  EXPECT_FALSE(f.raster.valid);
  EXPECT_EQ(f.raster.colors_used, 0u);
  Palette_BuildRose(0, &f.raster);
  Palette_BuildRose(f.arena, 0);

  Vec4F32 colors[2] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  f.Fill(colors, 2);
  Palette_BuildRose(f.arena, &f.raster);
  ASSERT_TRUE(f.raster.valid);
  u64 pos = ArenaPos(f.arena);
  // The key is unchanged: a scribbled pixel survives and nothing is pushed.
  f.raster.upload_pending = 0;
  f.raster.pixels[0] = 77;
  Palette_BuildRose(f.arena, &f.raster);
  EXPECT_EQ(f.raster.pixels[0], 77);
  EXPECT_FALSE(f.raster.upload_pending);
  EXPECT_EQ(ArenaPos(f.arena), pos) << "the job and its colour lists are popped";
  // A new count rebuilds in the same buffer.
  u8 *pixels = f.raster.pixels;
  f.raster.entry_count = 1;
  Palette_BuildRose(f.arena, &f.raster);
  EXPECT_EQ(f.raster.pixels, pixels);
  EXPECT_EQ(f.raster.pixels[0], 0);
  EXPECT_TRUE(f.raster.upload_pending);
}

// A rose resized a step at a time keeps one raster, the size of the largest it reached, on its
// arena; the pixels still match a rose built at that size from scratch.
TEST(RoseRaster, GrowingStepByStepKeepsOneRaster) {
  RoseFixture f;
  Vec4F32 colors[2] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  f.Fill(colors, 2);
  u64 start = ArenaPos(f.arena);
  for (u32 side = 64; side <= 320; side += 8) {
    f.raster.size = side;
    Palette_BuildRose(f.arena, &f.raster);
    ASSERT_TRUE(f.raster.valid);
    ASSERT_EQ(f.raster.size, side);
  }
  u64 largest = 320ull * 320 * 4;
  EXPECT_LE(ArenaPos(f.arena) - start, largest + 4096);
  // Shrinking reuses the buffer.
  u8 *pixels = f.raster.pixels;
  f.raster.size = 100;
  Palette_BuildRose(f.arena, &f.raster);
  EXPECT_EQ(f.raster.pixels, pixels);
  EXPECT_LE(ArenaPos(f.arena) - start, largest + 4096);
  RoseFixture fresh;
  fresh.Fill(colors, 2);
  fresh.raster.size = 100;
  Palette_BuildRose(fresh.arena, &fresh.raster);
  EXPECT_EQ(memcmp(f.raster.pixels, fresh.raster.pixels, 100 * 100 * 4), 0);
}

}  // namespace rose_raster_test
