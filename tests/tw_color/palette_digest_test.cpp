// The palettes of a committed set of photographs and graphics (tests/fixtures/palette/digest,
// made by make_digest_set.py there) pinned by one digest per image over several option sets. A
// change that moves any palette of the set by one bit shows here; the same digests must come
// from the lanes and from one thread, and from every compiler the project builds with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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


// Generated images of the kinds a fuzzer feeds the extraction: noise that fills most bins, noise
// with ragged alpha, a few colours, gradients, a narrow hue band (many chromatic candidates close
// together), greys, and slivers; each pinned by the digest of its palettes and of the run's
// counters over every option set. The bins' contents and the candidates' number vary here far
// more than in the photographs above, so a stage that skips empty bins or unmoving cluster
// centres must give these bits too.
enum GeneratedKind : u32 {
  Generated_Noise,
  Generated_NoiseAlpha,
  Generated_FewColours,
  Generated_Gradient,
  Generated_HueBand,
  Generated_Greys,
};
static const char *generated_kind_names[] = {"Noise", "NoiseAlpha", "FewColours", "Gradient", "HueBand", "Greys"};

struct GeneratedImage {
  GeneratedKind kind;
  i32 w, h;
  u32 seed;
  u64 digest;
};

static const GeneratedImage generated_images[] = {
    {Generated_Noise, 64, 64, 1, 0x2a7438a6e4621010ull},
    {Generated_Noise, 17, 9, 2, 0xb8875b468b3df28bull},
    {Generated_Noise, 256, 256, 3, 0x7bcb49e6ace47d7cull},
    {Generated_NoiseAlpha, 64, 64, 4, 0x6bf23b04ceec0502ull},
    {Generated_NoiseAlpha, 3, 50, 5, 0x8949ae1907e4ea68ull},
    {Generated_FewColours, 64, 64, 6, 0xda573ddf0d551850ull},
    {Generated_FewColours, 1, 1, 7, 0x79fb2ed231f7eb2aull},
    {Generated_Gradient, 64, 48, 8, 0x2f16031e1752d7a8ull},
    {Generated_Gradient, 200, 40, 9, 0xa19df89b2fd48e2aull},
    {Generated_HueBand, 64, 64, 10, 0x2fc45ec5c1888284ull},
    {Generated_HueBand, 40, 30, 11, 0x291f42d34a0ea2fbull},
    {Generated_Greys, 64, 64, 12, 0xc3ae1dadc26d23e1ull},
};

static u32 NextRandom(u32 *state) {
  u32 x = *state;
  x ^= x << 13, x ^= x >> 17, x ^= x << 5;
  return *state = x;
}

static std::vector<u8> Generate(const GeneratedImage &image) {
  u32 state = 0x9E3779B9u * image.seed;
  std::vector<u8> px((size_t)image.w * image.h * 4);
  u8 palette[6][4];
  for (auto &colour : palette) {
    for (u8 &channel : colour) channel = (u8)NextRandom(&state);
    colour[3] = 255;
  }
  u8 base[3] = {(u8)NextRandom(&state), (u8)NextRandom(&state), (u8)NextRandom(&state)};
  for (i32 y = 0; y < image.h; y += 1) {
    for (i32 x = 0; x < image.w; x += 1) {
      u8 *p = px.data() + ((size_t)y * image.w + x) * 4;
      u32 r = NextRandom(&state);
      switch (image.kind) {
        case Generated_Noise: p[0] = (u8)r, p[1] = (u8)(r >> 8), p[2] = (u8)(r >> 16), p[3] = 255; break;
        case Generated_NoiseAlpha:
          p[0] = (u8)r, p[1] = (u8)(r >> 8), p[2] = (u8)(r >> 16), p[3] = (u8)(r >> 24);
          break;
        case Generated_FewColours: {
          const u8 *c = palette[r % 6];
          i32 jitter = (i32)((r >> 8) % 5) - 2;
          for (i32 k = 0; k < 3; k += 1) p[k] = (u8)Min(Max(c[k] + jitter, 0), 255);
          p[3] = (r >> 16) % 16 == 0 ? 0 : 255;
        } break;
        case Generated_Gradient:
          p[0] = (u8)(base[0] + x * 255 / image.w), p[1] = (u8)(base[1] + y * 255 / image.h);
          p[2] = (u8)(base[2] + (x + y) * 2), p[3] = 255;
          break;
        case Generated_HueBand:
          // Reds to oranges at every lightness: chromatic and close together.
          p[0] = (u8)(160 + r % 96), p[1] = (u8)((r >> 8) % 120), p[2] = (u8)((r >> 16) % 40), p[3] = 255;
          break;
        case Generated_Greys: p[0] = p[1] = p[2] = (u8)r, p[3] = 255; break;
      }
    }
  }
  return px;
}

// The digest of the palettes as ImageDigest takes it, with the run's counters (not its times).
static u64 GeneratedDigest(const std::vector<u8> &px, i32 w, i32 h, std::string *counts) {
  Fnv fnv;
  fnv.h = ImageDigest(px, w, h, 0, counts);
  Arena *arena = ArenaAllocDefault();
  for (u32 variant = 0; variant < digest_variants; variant += 1) {
    TempArena temp = TempArenaBegin(arena);
    PaletteOptions o = DigestOptions(variant, 0);
    PaletteSelectStats stats;
    memset(&stats, 0, sizeof(stats));  // padding included, as the digest reads it
    PaletteExtract_Run(temp.arena, px.data(), w, h, &o, &stats);
    memset(stats.stageUs, 0, sizeof(stats.stageUs));
    fnv.Mix(&stats, sizeof(stats));
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  return fnv.h;
}

TEST(PaletteDigest, GeneratedImagesKeepTheirPalettes) {
  std::string table;
  for (const GeneratedImage &image : generated_images) {
    std::vector<u8> px = Generate(image);
    std::string counts;
    u64 digest = GeneratedDigest(px, image.w, image.h, &counts);
    char line[160];
    snprintf(line, sizeof(line), "    {Generated_%s, %d, %d, %u, 0x%016llxull},  // %s\n",
             generated_kind_names[image.kind],
             image.w, image.h, image.seed, (unsigned long long)digest, counts.c_str());
    table += line;
    EXPECT_EQ(digest, image.digest) << line;
  }
  if (HasFailure()) printf("%s", table.c_str());
}

}  // namespace palette_digest_test
