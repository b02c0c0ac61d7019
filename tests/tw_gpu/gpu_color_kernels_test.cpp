// The palette colour kernels: argument refusals and readbacks, ColorHist against the CPU
// histogram and ColorSoftChroma against the CPU tile pass on the palette fixtures.
#include <math.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "gpu_test_helpers.h"
#include "tw_color/palette_extract.h"
#include "tw_gpu/gpu_compute.h"

namespace gpu_color_kernels_test {

using gpu_test::GpuTest;

struct Image {
  std::string name;
  i32 w = 0, h = 0;
  std::vector<u8> px;
};

// Every scene of tests/fixtures/palette: raw RGBA rows, the larger ones zlib-compressed.
static std::vector<Image> PaletteFixtures() {
  struct Row {
    const char *stem;
    i32 w, h;
    b32 packed;
  } rows[] = {
      {"landscape", 96, 64, 0},           {"photo_forest", 80, 60, 0},        {"photo_portrait", 80, 60, 0},
      {"photo_sunset", 80, 60, 0},        {"stage_blue", 96, 64, 0},          {"stage_greens", 96, 64, 0},
      {"stage_near_black", 96, 64, 0},    {"stage_red", 96, 64, 0},           {"stage_secondpeak", 96, 64, 0},
      {"stage_shadow", 96, 64, 0},        {"stage_stickout", 96, 64, 0},      {"stage_two_greens", 96, 64, 0},
      {"stripes", 120, 40, 0},            {"stage_blue_then_red", 256, 256, 1}, {"stage_ramp_tip", 256, 256, 1},
      {"stage_red_then_blue", 256, 256, 1},
  };
  std::vector<Image> out;
  for (const Row &r : rows) {
    Image img;
    img.name = r.stem, img.w = r.w, img.h = r.h;
    img.px.resize((size_t)r.w * r.h * 4);
    std::string path = std::string(ORLET_FIXTURES_DIR) + "/palette/" + r.stem + "_" + std::to_string(r.w) + "x" +
                       std::to_string(r.h) + (r.packed ? ".rgba.z" : ".rgba");
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (r.packed) {
      uLongf size = (uLongf)img.px.size();
      EXPECT_EQ(uncompress(img.px.data(), &size, (const Bytef *)bytes.data(), (uLong)bytes.size()), Z_OK) << path;
    } else {
      EXPECT_EQ(bytes.size(), img.px.size()) << path;
      memcpy(img.px.data(), bytes.data(), Min(bytes.size(), img.px.size()));
    }
    out.push_back(img);
  }
  return out;
}

struct ArenaScope {
  Arena *arena = ArenaAllocDefault();
  ~ArenaScope() { ArenaRelease(arena); }
};

static GPU_ColorHistParams HistParams(const Image &img, const PaletteOptions &o, Palette_WorkingSpace space) {
  PaletteHistogramParams p = {(u32)img.w, (u32)img.h, o.binsL, o.binsC, o.binsH,
                              space == Palette_WorkingSpace_CAM16UCS ? 1.0f : o.chromaRange,
                              (u32)space, (u32)o.gamut, 128, 1000000};
  static_assert(sizeof(p) == sizeof(GPU_ColorHistParams), "the palette module's block is the kernel's");
  GPU_ColorHistParams g;
  memcpy(&g, &p, sizeof(g));
  return g;
}

struct HistOut {
  std::vector<u32> counts, sums[3], packed;
};

static HistOut GpuHist(const Image &img, const GPU_ColorHistParams &params, u64 bins) {
  HistOut h;
  h.counts.assign(bins, 0);
  for (auto &s : h.sums) s.assign(bins, 0);
  h.packed.assign(bins, 0);
  EXPECT_TRUE(GPU_ColorHistCompute(img.px.data(), &params, h.counts.data(), h.sums[0].data(), h.sums[1].data(),
                                   h.sums[2].data(), h.packed.data(), bins))
      << img.name;
  return h;
}

// The kernel's per-pixel fixed point: value × scale in single precision, rounded half up.
static u32 FixedPoint(f32 v, u32 scale) {
  volatile f32 scaled = v * (f32)scale;
  return (u32)(i32)floorf(scaled + 0.5f);
}

struct Differences {
  u64 counts = 0, packed = 0, sums = 0;
  f64 worst = 0;  // the largest difference of a sum per pixel of its bin, in fixed-point units
};

// ColorHist against the CPU histogram: counts and first pixels as the CPU bins them, sums as
// the CPU's coordinates in the kernel's fixed point, added per pixel with wrapping.
static Differences CompareHistogram(const Image &img, Palette_WorkingSpace space) {
  ArenaScope a;
  PaletteOptions o = PaletteOptions_Application();
  o.gpuAllowed = 0;
  o.lanesAllowed = 0;
  PaletteBins cpu = PaletteExtract_CpuHistogram(a.arena, img.px.data(), img.w, img.h, &o, o.gamut, space);
  GPU_ColorHistParams params = HistParams(img, o, space);
  HistOut gpu = GpuHist(img, params, cpu.binCount);
  std::vector<u32> sums[3], counts(cpu.binCount, 0);
  for (auto &s : sums) s.assign(cpu.binCount, 0);
  // Each pixel's bin by the histogram's rule (its counts must be the CPU histogram's).
  Differences d;
  f32 range = space == Palette_WorkingSpace_CAM16UCS ? 1.0f : o.chromaRange;
  for (i32 y = 0; y < img.h; y += 1) {
    for (i32 x = 0; x < img.w; x += 1) {
      const u8 *p = &img.px[((size_t)y * img.w + x) * 4];
      if (p[3] < 128) continue;
      f32 c[3];
      Color_WorkingFromRGB8(p[0], p[1], p[2], o.gamut, space, c);
      f32 C = sqrtf(c[1] * c[1] + c[2] * c[2]);
      u32 iL = (u32)Min((f32)o.binsL - 1, Max(0.0f, truncf((f32)o.binsL * c[0])));
      u32 iC = (u32)Min((f32)o.binsC - 1, Max(0.0f, truncf(C / range * (f32)o.binsC)));
      u32 iH = C < 0.025f * range ? 0 : PaletteHueBin(c[1], c[2], o.binsH);
      u64 bin = ((u64)iL * o.binsC + iC) * o.binsH + iH;
      counts[bin] += 1;
      for (int k = 0; k < 3; k += 1) sums[k][bin] += FixedPoint(c[k], params.fixed_point_scale);
    }
  }
  EXPECT_TRUE(counts == std::vector<u32>(cpu.counts, cpu.counts + cpu.binCount)) << img.name;
  for (u64 i = 0; i < cpu.binCount; i += 1) {
    d.counts += gpu.counts[i] != cpu.counts[i];
    u32 packed = cpu.counts[i] ? ((u32)cpu.x[i] | ((u32)cpu.y[i] << 16)) : 0xFFFFFFFFu;
    d.packed += gpu.packed[i] != packed;
    for (int k = 0; k < 3; k += 1) {
      d.sums += gpu.sums[k][i] != sums[k][i];
      if (gpu.counts[i] != cpu.counts[i] || !cpu.counts[i]) continue;
      f64 off = (f64)llabs((i64)(i32)(gpu.sums[k][i] - sums[k][i]));
      d.worst = Max(d.worst, off / cpu.counts[i]);
    }
  }
  return d;
}

// First pixels equal the CPU's, and so do the counts in OKLab; the sums differ where the
// kernel's float colour science (pow, atan, sin, cos, log on the GPU) lands a pixel's coordinate
// on the other side of a fixed-point rounding step than the CPU's libm does: at most one unit per
// pixel of the bin (three in CAM16-UCS, whose CPU conversion fuses its multiply-adds). In CAM16-UCS one pixel of photo_forest, in PaletteLab one
// of photo_sunset and one of stage_secondpeak fall into a neighbouring bin. This is why the
// palette module's hooks stay null.
TEST_F(GpuTest, ColorHistMatchesTheCpuHistogramOnThePaletteFixtures) {
  for (Palette_WorkingSpace space :
       {Palette_WorkingSpace_OKLab, Palette_WorkingSpace_CAM16UCS, Palette_WorkingSpace_PaletteLab}) {
    u64 moved = 0;
    for (const Image &img : PaletteFixtures()) {
      Differences d = CompareHistogram(img, space);
      EXPECT_EQ(d.packed, 0u) << img.name << " " << space;
      EXPECT_LE(d.worst, space == Palette_WorkingSpace_CAM16UCS ? 3.0 : 1.0) << img.name << " " << space;
      moved += d.counts;
    }
    // Bins whose count differs: a pixel that moved shows in two.
    u64 allowed = space == Palette_WorkingSpace_OKLab ? 0 : (space == Palette_WorkingSpace_CAM16UCS ? 2 : 4);
    EXPECT_LE(moved, allowed) << space;
  }
}

TEST_F(GpuTest, ColorKernelRefusalsAndReadbacks) {
  Image img;
  img.name = "row", img.w = 9, img.h = 1;
  for (u32 i = 0; i < 9; i += 1) img.px.insert(img.px.end(), {(u8)(20 * i), 200, 40, 255});
  PaletteOptions o = PaletteOptions_Application();
  GPU_ColorHistParams params = HistParams(img, o, Palette_WorkingSpace_OKLab);
  u64 bins = (u64)o.binsL * o.binsC * o.binsH;
  std::vector<u32> out[5], per_pixel(9 * 3), tiles[4];
  for (auto &v : out) v.assign(bins, 0);
  for (auto &v : tiles) v.assign(64, 0);
  u64 submissions = GPU_VK_ComputeSubmissionCount(), readbacks = GPU_VK_StorageReadbackCount();

  GPU_ColorHistParams mode3 = params;
  mode3.mode = 3;
  EXPECT_FALSE(GPU_ColorHistCompute(img.px.data(), &mode3, out[0].data(), out[1].data(), out[2].data(), out[3].data(),
                                    0, bins));
  GPU_ColorHistParams grid = params;
  grid.grid_z += 1;  // more bins than the outputs hold
  EXPECT_FALSE(GPU_ColorHistCompute(img.px.data(), &grid, out[0].data(), out[1].data(), out[2].data(), out[3].data(),
                                    0, bins));
  EXPECT_FALSE(gpu_color_kernel_hooks.color_hist_soft_chroma(0, img.px.data(), &params, out[0].data(), out[1].data(),
                                                             out[2].data(), out[3].data(), out[4].data(), bins, 0,
                                                             tiles[0].data(), tiles[1].data(), tiles[2].data(),
                                                             tiles[3].data()));
  EXPECT_FALSE(gpu_color_kernel_hooks.soft_chroma(0, img.px.data(), 9, 1, 0, per_pixel.data(), tiles[0].data(), 0,
                                                  tiles[2].data(), tiles[3].data()));
  EXPECT_EQ(gpu_color_kernel_hooks.palette_pack(img.px.data(), 9, 1, img.px.data(), 2, 0, 0, per_pixel.data()), 0u);
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions);
  EXPECT_EQ(GPU_VK_StorageReadbackCount(), readbacks);

  // Without output 4: one submission, four readbacks; the ninth pixel needs the second group.
  EXPECT_EQ(gpu_color_kernel_hooks.color_hist(img.px.data(), &params, out[0].data(), out[1].data(), out[2].data(),
                                              out[3].data(), 0, bins),
            1u);
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions + 1);
  EXPECT_EQ(GPU_VK_StorageReadbackCount(), readbacks + 4);
  u64 counted = 0;
  for (u32 c : out[0]) counted += c;
  EXPECT_EQ(counted, 9u);

  // The combined kernel: one submission for the three passes.
  EXPECT_EQ(gpu_color_kernel_hooks.color_hist_soft_chroma(0, img.px.data(), &params, out[0].data(), out[1].data(),
                                                          out[2].data(), out[3].data(), out[4].data(), bins,
                                                          per_pixel.data(), tiles[0].data(), tiles[1].data(),
                                                          tiles[2].data(), tiles[3].data()),
            1u);
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions + 2);
  // One row: every tile row covers it and the last holds it; tile column 7 has columns 7 and 8.
  EXPECT_EQ(tiles[2][56], 1u);
  EXPECT_EQ(tiles[2][63], 2u);
  EXPECT_EQ(tiles[3][63], 2u);
  EXPECT_EQ(tiles[0][7], 0xFFFFFFFFu);
  u64 first = 0;
  for (u32 c : out[0]) first += c;
  EXPECT_EQ(first, 9u);
}

// Tile peaks and counts exactly; per-pixel OKLab within 1e-6 (a few units in the last place).
// Beside the fixtures (all opaque) an image with every kind of alpha and repeated colours, whose
// equal chromas leave the first in raster order as the peak; sRGB and Display P3 input.
TEST_F(GpuTest, ColorSoftChromaEqualsTheCpuTilePass) {
  std::vector<Image> images = PaletteFixtures();
  Image alpha;
  alpha.name = "alpha", alpha.w = 13, alpha.h = 11;
  for (i32 i = 0; i < 13 * 11; i += 1) {
    static const u8 alphas[4] = {0, 64, 128, 255};
    alpha.px.insert(alpha.px.end(), {(u8)(i % 3 == 0 ? 220 : 90), (u8)(40 + (i % 2) * 30), 60, alphas[(i / 2) % 4]});
  }
  images.push_back(alpha);
  for (u32 gamut : {(u32)ColorGamut_SRGB, (u32)ColorGamut_DisplayP3}) {
    for (const Image &img : images) {
      ArenaScope a;
      PaletteSoftChroma cpu = {};
      PaletteExtract_SoftChroma(a.arena, &cpu, img.px.data(), img.w, img.h, gamut, 0);
      ASSERT_TRUE(cpu.ready);
      u64 n = (u64)img.w * img.h;
      std::vector<u32> per_pixel(n * 3, 0xDEADBEEFu), peaks[2], counts[2];
      for (int s = 0; s < 2; s += 1) peaks[s].assign(64, 0), counts[s].assign(64, 7);
      GPU_Texture texture =
          GPU_TextureAlloc((u64)img.w | ((u64)img.h << 32), img.px.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
      ASSERT_TRUE(GPU_ColorSoftChromaCompute(texture, img.w, img.h, gamut, per_pixel.data(), peaks[0].data(),
                                             peaks[1].data(), counts[0].data(), counts[1].data()));
      GPU_TextureRelease(texture);
      f32 worst = 0;
      for (u64 i = 0; i < n * 3; i += 1) {
        f32 v;
        memcpy(&v, &per_pixel[i], 4);
        worst = Max(worst, fabsf(v - cpu.oklab[i]));
      }
      u64 peak_diff = 0, count_diff = 0;
      for (int s = 0; s < 2; s += 1) {
        const PaletteTileSet *set = s == 0 ? &cpu.visible : &cpu.opaque;
        for (u32 t = 0; t < 64; t += 1) {
          count_diff += counts[s][t] != set->count[t];
          u32 expected = set->count[t] ? (set->x[t] | (set->y[t] << 16)) : 0xFFFFFFFFu;
          peak_diff += peaks[s][t] != expected;
        }
      }
      EXPECT_LE(worst, 1e-6f) << img.name;
      EXPECT_EQ(peak_diff, 0u) << img.name;
      EXPECT_EQ(count_diff, 0u) << img.name;
    }
  }
}

// The GPU hooks as the palette module would call them (a bridge only tests install).
static u32 HistBridge(const u8 *pixels, const PaletteHistogramParams *params, u32 *counts, u32 *s0, u32 *s1, u32 *s2,
                      u32 *packed, u64 bins) {
  return gpu_color_kernel_hooks.color_hist(pixels, (const GPU_ColorHistParams *)params, counts, s0, s1, s2, packed,
                                           bins);
}
static u32 SoftChromaBridge(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 gamut, f32 *oklab, u32 *a,
                            u32 *b, u32 *c, u32 *d) {
  return gpu_color_kernel_hooks.soft_chroma(arena, pixels, width, height, gamut, (u32 *)oklab, a, b, c, d);
}

static u32 combined_calls, soft_chroma_calls, combined_declines;
static u32 HistSoftChromaBridge(Arena *arena, const u8 *pixels, const PaletteHistogramParams *params, u32 *counts,
                                u32 *s0, u32 *s1, u32 *s2, u32 *packed, u64 bins, f32 *oklab, u32 *a, u32 *b, u32 *c,
                                u32 *d) {
  combined_calls += 1;
  if (combined_declines) return 0;
  return gpu_color_kernel_hooks.color_hist_soft_chroma(arena, pixels, (const GPU_ColorHistParams *)params, counts, s0,
                                                       s1, s2, packed, bins, (u32 *)oklab, a, b, c, d);
}
static u32 CountingSoftChromaBridge(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 gamut, f32 *oklab,
                                    u32 *a, u32 *b, u32 *c, u32 *d) {
  soft_chroma_calls += 1;
  return SoftChromaBridge(arena, pixels, width, height, gamut, oklab, a, b, c, d);
}

static std::vector<PaletteEntry> Extract(const Image &img, u32 space) {
  ArenaScope a;
  PaletteOptions o = PaletteOptions_Application();
  o.space = space;
  PaletteResult r = PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &o, 0);
  return std::vector<PaletteEntry>(r.entries, r.entries + r.count);
}

// The GPU layer fills its hook table, but the palette module's hooks stay null. Set, the
// histogram hook changes palettes: its 32-bit fixed-point sums wrap on large bins (in OKLab
// stage_ramp_tip's 30,512-pixel grey bin; the palette gains two colours, and it does so even when
// the hook is fed the CPU's own coordinates), and in CAM16-UCS one pixel of photo_forest lands in
// a neighbouring bin (an entry's count 102 becomes 100). The soft-chroma hook alone leaves every
// fixture's palette as it is, but its per-pixel OKLab is not the CPU's to the bit.
TEST_F(GpuTest, TheGpuHooksExistButThePaletteModuleKeepsItsCpuPath) {
  EXPECT_NE(gpu_color_kernel_hooks.color_hist, nullptr);
  EXPECT_NE(gpu_color_kernel_hooks.color_hist_soft_chroma, nullptr);
  EXPECT_NE(gpu_color_kernel_hooks.soft_chroma, nullptr);
  EXPECT_NE(gpu_color_kernel_hooks.palette_pack, nullptr);
  EXPECT_EQ(palette_color_hist_hook, nullptr);
  EXPECT_EQ(palette_soft_chroma_hook, nullptr);
  EXPECT_EQ(palette_color_hist_soft_chroma_hook, nullptr);
  for (const Image &img : PaletteFixtures()) {
    if (img.name != "stage_ramp_tip") continue;
    std::vector<PaletteEntry> cpu = Extract(img, 1);
    palette_color_hist_hook = HistBridge;
    palette_soft_chroma_hook = SoftChromaBridge;
    std::vector<PaletteEntry> gpu = Extract(img, 1);
    palette_color_hist_hook = 0;
    palette_soft_chroma_hook = 0;
    EXPECT_NE(cpu.size(), gpu.size());
  }
}

// Set, the combined hook serves the histogram and the tile peaks of an extraction in one call;
// declining, it sends the driver to the histogram hook and the soft-chroma stage (here its hook).
TEST_F(GpuTest, TheCombinedHookServesBothStagesOfAnExtraction) {
  std::vector<Image> fixtures = PaletteFixtures();
  const Image &img = fixtures[0];
  for (b32 declines : {0, 1}) {
    combined_calls = soft_chroma_calls = 0;
    palette_color_hist_hook = HistBridge;
    palette_soft_chroma_hook = CountingSoftChromaBridge;
    palette_color_hist_soft_chroma_hook = HistSoftChromaBridge;
    ArenaScope a;
    PaletteOptions o = PaletteOptions_Application();
    o.space = 1;
    combined_declines = declines;
    PaletteSelectStats stats = {};
    PaletteResult r = PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &o, &stats);
    palette_color_hist_hook = 0;
    palette_soft_chroma_hook = 0;
    palette_color_hist_soft_chroma_hook = 0;
    EXPECT_EQ(combined_calls, 1u);
    EXPECT_EQ(soft_chroma_calls, declines ? 1u : 0u);
    EXPECT_EQ(stats.gpuHistogram, 1u);  // from the combined hook, else from the histogram hook
    EXPECT_GT(r.count, 0u);
  }
}

// gpuAllowed 0 (the driver's choice for very large images) keeps every hook out of the run but
// leaves the colour table and the lanes on: the palette is the CPU path's.
TEST_F(GpuTest, GpuAllowedZeroKeepsTheHooksOffButNotTheLanes) {
  std::vector<Image> fixtures = PaletteFixtures();
  const Image &img = fixtures[0];
  std::vector<PaletteEntry> cpu = Extract(img, 1);
  combined_calls = soft_chroma_calls = 0;
  palette_color_hist_hook = HistBridge;
  palette_soft_chroma_hook = CountingSoftChromaBridge;
  palette_color_hist_soft_chroma_hook = HistSoftChromaBridge;
  ArenaScope a;
  PaletteOptions o = PaletteOptions_Application();
  o.space = 1;
  o.gpuAllowed = 0;
  PaletteSelectStats stats = {};
  PaletteResult r = PaletteExtract_Run(a.arena, img.px.data(), img.w, img.h, &o, &stats);
  palette_color_hist_hook = 0;
  palette_soft_chroma_hook = 0;
  palette_color_hist_soft_chroma_hook = 0;
  EXPECT_EQ(o.lanesAllowed, 1u);
  EXPECT_EQ(combined_calls, 0u);
  EXPECT_EQ(soft_chroma_calls, 0u);
  EXPECT_EQ(stats.gpuHistogram, 0u);
  ASSERT_EQ(r.count, cpu.size());
  EXPECT_EQ(memcmp(r.entries, cpu.data(), cpu.size() * sizeof(PaletteEntry)), 0);
}

}  // namespace gpu_color_kernels_test
