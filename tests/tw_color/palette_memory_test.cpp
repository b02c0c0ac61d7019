// The palette's working memory: the most the arenas hold at once during one extraction of the
// application's sample size, pinned so a stage that keeps a copy per pixel again shows here.
#include <gtest/gtest.h>

#include <vector>

#include "tw_base/arena.h"
#include "tw_color/palette_extract.h"

namespace palette_memory_test {

// A photo-like sample: smooth fields with fine noise, so nearly every pixel has a colour of its
// own (the colour table's worst case), or a graphic of a few flat colours.
static std::vector<u8> Sample(i32 w, i32 h, b32 photo) {
  std::vector<u8> px((size_t)w * h * 4);
  u32 state = 12345;
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      u8 *p = px.data() + ((size_t)y * w + x) * 4;
      state = state * 1664525u + 1013904223u;
      if (photo) {
        p[0] = (u8)((x * 200 / w) + (state >> 28));
        p[1] = (u8)((y * 180 / h) + ((state >> 24) & 15) + 30);
        p[2] = (u8)(((x + y) * 150 / (w + h)) + ((state >> 20) & 15) + 60);
      } else {
        u32 field = (u32)(x / 128 + y / 96) % 5;
        p[0] = (u8)(field * 50), p[1] = (u8)(200 - field * 30), p[2] = (u8)(40 + field * 40);
      }
      p[3] = 255;
    }
  }
  return px;
}

TEST(PaletteMemory, ArenaPeakOfOneSampleIsPinned) {
  struct Case {
    const char *name;
    b32 photo;
    u64 limitMB;
  };
  // 1024 × 683 is the application's sample of a 6000 × 4000 photo: 0.7 megapixels, 2.8 MB of
  // pixels. Measured: 25.9 MB for the photo (about 500,000 colours), 7.8 MB for the graphic; a
  // per-pixel OKLab copy would add 8.4 MB, per-colour arrays sized by pixels 25 MB.
  const Case cases[] = {
      {"photo", 1, 28},
      {"graphic", 0, 10},
  };
  const i32 w = 1024, h = 683;
  for (const Case &c : cases) {
    std::vector<u8> px = Sample(w, h, c.photo);
    Arena *arena = ArenaAllocDefault();
    PaletteOptions o = {};
    PaletteOptions_Defaults(&o);
    o.lanesAllowed = 1;
    o.gpuAllowed = 0;
    u64 before = ArenaPeakCommittedReset();
    PaletteResult r = PaletteExtract_Run(arena, px.data(), w, h, &o, 0);
    u64 peak = ArenaPeakCommitted() - before;
    EXPECT_GE(r.count, 1u) << c.name;
    EXPECT_LE(peak, MB(c.limitMB)) << c.name;
    ArenaRelease(arena);
  }
}

}  // namespace palette_memory_test
