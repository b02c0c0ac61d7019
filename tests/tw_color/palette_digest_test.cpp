// The palettes of a committed set of photographs and graphics (tests/fixtures/palette/digest,
// made by make_digest_set.py there) pinned by one digest per image over several option sets. A
// change that moves any palette of the set by one bit shows here; the same digests must come
// from the lanes and from one thread, and from every compiler the project builds with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "lane_test_support.h"
#include "tw_base/arena.h"
#include "tw_color/palette_extract.h"

namespace palette_digest_test {

struct DigestImage {
  const char *name;
  i32 w, h;     // as stored
  i32 scale;    // enlarged by this factor before extraction
  u64 digest;   // FNV-1a of the palettes of every option set
};

// Photos enlarged past the colour-table threshold and also at their stored size below it; the
// graphics at their own size, three of them above the threshold.
static const DigestImage digest_images[] = {
    {"photo_raccoon", 160, 120, 1, 0x644812502c7985c5ull},
    {"photo_raccoon", 160, 120, 2, 0x94404880b2cd4e0full},
    {"photo_raccoon_eye", 136, 102, 3, 0x367a1b9698db6300ull},
    {"photo_ascent_tinted", 128, 128, 1, 0x43ac848e51555b61ull},
    {"photo_ascent_tinted", 128, 128, 2, 0xc0bf39cc7dbd1d7bull},
    {"graphic_logo", 320, 240, 1, 0x91effc105ffcfee8ull},
    {"graphic_chart", 400, 180, 1, 0x6062f27eb3e72847ull},
    {"graphic_window", 360, 200, 1, 0x72fe3a36f51dc4ecull},
    {"graphic_icon", 96, 64, 1, 0xfc7ae5c1231ec91dull},
};

static std::vector<u8> LoadImage(const DigestImage &image) {
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/digest/" + image.name + "_" +
                     std::to_string(image.w) + "x" + std::to_string(image.h) + ".rgba.z";
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  std::string packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<u8> px((size_t)image.w * image.h * 4);
  uLongf size = (uLongf)px.size();
  EXPECT_EQ(uncompress(px.data(), &size, (const Bytef *)packed.data(), (uLong)packed.size()), Z_OK) << path;
  EXPECT_EQ(size, (uLongf)px.size()) << path;
  return px;
}

// Bilinear enlargement by an integer factor in integer arithmetic: new in-between colours, as a
// photo of that size would have, and the same bytes on every machine.
static std::vector<u8> Enlarge(const std::vector<u8> &px, i32 w, i32 h, i32 s) {
  if (s == 1) return px;
  std::vector<u8> out((size_t)w * s * h * s * 4);
  for (i32 y = 0; y < h * s; y += 1) {
    i32 y0 = y / s, y1 = y0 + 1 < h ? y0 + 1 : y0, fy = y % s;
    for (i32 x = 0; x < w * s; x += 1) {
      i32 x0 = x / s, x1 = x0 + 1 < w ? x0 + 1 : x0, fx = x % s;
      for (i32 c = 0; c < 4; c += 1) {
        i32 a = px[((size_t)y0 * w + x0) * 4 + c], b = px[((size_t)y0 * w + x1) * 4 + c];
        i32 d = px[((size_t)y1 * w + x0) * 4 + c], e = px[((size_t)y1 * w + x1) * 4 + c];
        i32 v = a * (s - fx) * (s - fy) + b * fx * (s - fy) + d * (s - fx) * fy + e * fx * fy;
        out[((size_t)y * w * s + x) * 4 + c] = (u8)((v + s * s / 2) / (s * s));
      }
    }
  }
  return out;
}

struct Fnv {
  u64 h = 1469598103934665603ull;
  void Mix(const void *data, u64 size) {
    for (u64 i = 0; i < size; i += 1) h = (h ^ ((const u8 *)data)[i]) * 1099511628211ull;
  }
};

// The option sets: the application's, each other working space, an explicit count (the farthest
// fill), the hue sort, and manual biases.
static PaletteOptions DigestOptions(u32 variant, b32 lanesAllowed) {
  PaletteOptions o = PaletteOptions_Application();
  o.gpuAllowed = 0;
  o.lanesAllowed = lanesAllowed ? 1 : 0;
  switch (variant) {
    case 1: o.space = 1; break;
    case 2: o.space = 2; break;
    case 3: o.autoCount = 0, o.count = 12; break;
    case 4: PaletteOptions_ApplySetting(&o, Str8Lit("pal_sort"), 1); break;
    case 5:
      o.chromaBiasManual = 1, o.chromaBias = 0.6f;
      o.lightnessBiasManual = 1, o.lightnessBias = -0.3f;
      break;
  }
  return o;
}
static const u32 digest_variants = 6;

// The digest of one image's palettes (every field of every entry, padding left out) and, for
// the failure message, the entry counts.
static u64 ImageDigest(const std::vector<u8> &px, i32 w, i32 h, b32 lanesAllowed, std::string *counts) {
  Fnv fnv;
  Arena *arena = ArenaAllocDefault();
  for (u32 variant = 0; variant < digest_variants; variant += 1) {
    TempArena temp = TempArenaBegin(arena);
    PaletteOptions o = DigestOptions(variant, lanesAllowed);
    PaletteResult r = PaletteExtract_Run(temp.arena, px.data(), w, h, &o, 0);
    fnv.Mix(&r.count, sizeof(r.count));
    for (u64 i = 0; i < r.count; i += 1) {
      const PaletteEntry *e = r.entries + i;
      fnv.Mix(&e->oklab, sizeof(e->oklab));
      fnv.Mix(&e->oklch, sizeof(e->oklch));
      fnv.Mix(&e->r, 4 * sizeof(f32));
      fnv.Mix(&e->x, 2 * sizeof(u32));
      fnv.Mix(&e->count, sizeof(e->count));
      fnv.Mix(&e->share, sizeof(e->share));
    }
    fnv.Mix(&r.stats, sizeof(r.stats));
    *counts += std::to_string(r.count) + " ";
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  return fnv.h;
}

// Lane configurations: none started; three lanes; three lanes the options keep out.
TEST(PaletteDigest, CommittedSetKeepsItsPalettes) {
  std::string table;
  for (u32 config = 0; config < 3; config += 1) {
    if (config == 1) lane_test::StartLanes(3);
    for (const DigestImage &image : digest_images) {
      std::vector<u8> px = Enlarge(LoadImage(image), image.w, image.h, image.scale);
      i32 w = image.w * image.scale, h = image.h * image.scale;
      std::string counts;
      u64 digest = ImageDigest(px, w, h, config != 2, &counts);
      char line[160];
      snprintf(line, sizeof(line), "    {\"%s\", %d, %d, %d, 0x%016llxull},  // %d x %d: %s\n", image.name, image.w,
               image.h, image.scale, (unsigned long long)digest, w, h, counts.c_str());
      if (config == 0) table += line;
      EXPECT_EQ(digest, image.digest) << "lane configuration " << config << "\n" << line;
    }
  }
  Async_Shutdown();
  // The whole table to paste back after an intended change of the palettes.
  if (HasFailure()) printf("%s", table.c_str());
}

}  // namespace palette_digest_test
