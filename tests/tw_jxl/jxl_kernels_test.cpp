// The AVX2 kernels of the lossy path against their scalar forms, bit for bit, over random inputs
// with the awkward values mixed in (zeros of both signs, NaN, infinities, values past the ends
// of a curve's table): the dequantisation of varblock coefficients with chroma from luma, the
// inverse transform of every varblock type, the XYB to sRGB conversion and the float to 8-bit
// output; and whole VarDCT files rendered straight to RGBA8 against the same rendered through
// the frame's planes.
#include <math.h>
#include <string.h>

#include <random>
#include <sstream>
#include <vector>

#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_modular_xyb.h"
#include "tw_protocols/jxl/jxl_vardct.h"

namespace {

// Random floats in [lo, hi], one in `rare` of them replaced by an awkward value.
std::vector<f32> RandomFloats(std::mt19937 *rng, i64 count, f32 lo, f32 hi, i32 rare) {
  static const f32 kAwkward[] = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, 1.0f, -1.0f, 0.0031308f, 1e-30f, 3.0f, -2.5f};
  std::uniform_real_distribution<f32> value(lo, hi);
  std::uniform_int_distribution<i32> pick(0, rare - 1), which(0, (i32)(sizeof(kAwkward) / sizeof(f32)) - 1);
  std::vector<f32> v((u64)count);
  for (f32 &x : v) x = pick(*rng) == 0 ? kAwkward[which(*rng)] : value(*rng);
  return v;
}

// Compared as bits: the two forms must give the same NaNs and signed zeros too.
void ExpectSameBits(const void *a, const void *b, u64 bytes) { EXPECT_EQ(memcmp(a, b, bytes), 0); }

TEST(JxlKernels, DequantiseMatchesScalar) {
  struct Case {
    i32 size;
    f32 kx, kb;
  };
  // An 8 x 8 block, a DCT16 and the largest; no colour correlation, negative and cjxl-like.
  const Case cases[] = {{64, 0.0f, 0.0f}, {256, -0.3f, 1.0f}, {65536, 0.0119f, 0.7f}};
  std::mt19937 rng(5);
  std::uniform_int_distribution<i32> quantised(-12, 12), kind(0, 5);
  std::uniform_real_distribution<f32> weight(0.001f, 0.5f), fraction(-1.0f, 1.0f);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // Mostly small integers and zeros of both signs, some fractions within 1 (a pass's shift
    // or rounding gives them) and large values.
    std::vector<f32> q[3], weights((u64)c.size * 3), fast[3], scalar[3];
    for (i32 ch = 0; ch < 3; ch += 1) {
      q[ch].resize((u64)c.size);
      for (f32 &v : q[ch]) {
        i32 k = kind(rng);
        v = k == 0 ? -0.0f : k == 1 ? fraction(rng) : k == 2 ? (f32)quantised(rng) * 1000.0f : (f32)quantised(rng);
      }
      fast[ch].assign((u64)c.size, 1.0f);
      scalar[ch].assign((u64)c.size, 2.0f);
    }
    for (f32 &w : weights) w = weight(rng);
    JxlVbDequant d = {};
    for (i32 ch = 0; ch < 3; ch += 1) {
      d.q[ch] = q[ch].data();
      d.mul[ch] = 0.7f + 0.37f * (f32)ch;
    }
    d.bias[0] = 0.945349f;
    d.bias[1] = 0.929945f;
    d.bias[2] = 0.898485f;
    d.bias_numerator = 0.145f;
    d.weights = weights.data();
    d.kx = c.kx;
    d.kb = c.kb;
    d.size = c.size;
    f32 *const fast_out[3] = {fast[0].data(), fast[1].data(), fast[2].data()};
    f32 *const scalar_out[3] = {scalar[0].data(), scalar[1].data(), scalar[2].data()};
    Varblock_Dequantise(&d, fast_out);
    Varblock_DequantiseScalar(&d, scalar_out);
    for (i32 ch = 0; ch < 3; ch += 1) ExpectSameBits(fast[ch].data(), scalar[ch].data(), (u64)c.size * 4);
  }
}

TEST(JxlKernels, VarblockInverseMatchesScalar) {
  std::mt19937 rng(2024);
  std::vector<f32> scratch(4 * 65536), scalar_scratch(4 * 65536);
  for (i32 ds = 0; ds < 27; ds += 1) {
    SCOPED_TRACE(ds);
    const JxlTransformInfo *t = &jxl_transforms[ds];
    i64 size = 1ll << (t->log_rows + t->log_cols);
    // Coefficients as dequantisation gives them, then a block with awkward values in it.
    for (i32 round = 0; round < 3; round += 1) {
      std::vector<f32> block = round < 2 ? RandomFloats(&rng, size, -40.0f, 40.0f, 1 << 30)
                                         : RandomFloats(&rng, size, -1e6f, 1e6f, 17);
      std::vector<f32> scalar = block;
      Varblock_Inverse(ds, block.data(), scratch.data());
      Varblock_InverseScalar(ds, scalar.data(), scalar_scratch.data());
      ExpectSameBits(block.data(), scalar.data(), (u64)size * 4);
    }
  }
}

JxlXybParams DefaultXyb(f32 intensity_target) {
  JxlImageHeader ih = {};
  const f32 m[9] = {11.031566901960783f, -9.866943921568629f, -0.16462299647058826f,
                    -3.254147380392157f,  4.418770392156863f, -0.16462299647058826f,
                    -3.6588512862745097f, 2.7129230470588235f, 1.9459282392156863f};
  memcpy(ih.opsin_inverse, m, sizeof(m));
  for (i32 c = 0; c < 3; c += 1) ih.opsin_bias[c] = -0.0037930732552754493f;
  ih.intensity_target = intensity_target;
  JxlXybParams p;
  JxlXyb_Params(&ih, &p);
  return p;
}

TEST(JxlKernels, XybToSrgbMatchesScalar) {
  struct Case {
    i64 count;
    f32 intensity;
    i32 rare;  // one awkward value in this many
  };
  // Lengths around the vector width and a long row; a brighter target puts more values above 1
  // (the power function) and some rows have no awkward values at all.
  const Case cases[] = {{1, 255, 3}, {7, 255, 3}, {8, 255, 5}, {9, 255, 5}, {31, 1000, 7},
                        {64, 255, 1 << 30}, {1000, 255, 50}, {4099, 80, 200}};
  std::mt19937 rng(99);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    JxlXybParams p = DefaultXyb(c.intensity);
    std::vector<f32> x = RandomFloats(&rng, c.count, -0.04f, 0.04f, c.rare);
    std::vector<f32> y = RandomFloats(&rng, c.count, -0.05f, 1.0f, c.rare);
    std::vector<f32> b = RandomFloats(&rng, c.count, -0.05f, 1.0f, c.rare);
    std::vector<f32> sx = x, sy = y, sb = b;
    XybRow_ToSrgb(&p, x.data(), y.data(), b.data(), c.count);
    XybRow_ToSrgbScalar(&p, sx.data(), sy.data(), sb.data(), c.count);
    ExpectSameBits(x.data(), sx.data(), x.size() * 4);
    ExpectSameBits(y.data(), sy.data(), y.size() * 4);
    ExpectSameBits(b.data(), sb.data(), b.size() * 4);
  }
}

TEST(JxlKernels, FloatToRgba8MatchesScalar) {
  struct Case {
    i64 count;
    b32 alpha;
  };
  const Case cases[] = {{1, 0}, {8, 1}, {13, 0}, {16, 1}, {1027, 1}, {1027, 0}};
  std::mt19937 rng(7);
  std::uniform_int_distribution<i32> alpha_value(-300, 600);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<f32> r = RandomFloats(&rng, c.count, -0.2f, 1.2f, 9);
    std::vector<f32> g = RandomFloats(&rng, c.count, -0.2f, 1.2f, 9);
    std::vector<f32> b = RandomFloats(&rng, c.count, -0.2f, 1.2f, 9);
    std::vector<i16> a((u64)c.count);
    for (i16 &v : a) v = (i16)alpha_value(rng);
    std::vector<u8> fast((u64)c.count * 4), scalar((u64)c.count * 4);
    const i16 *alpha = c.alpha ? a.data() : 0;
    FloatRow_ToRgba8(r.data(), g.data(), b.data(), alpha, c.count, fast.data());
    FloatRow_ToRgba8Scalar(r.data(), g.data(), b.data(), alpha, c.count, scalar.data());
    ExpectSameBits(fast.data(), scalar.data(), fast.size());
  }
}

struct RenderedFile {
  u32 code = 0;
  u64 peak = 0;
  std::vector<u8> rgba;
};

RenderedFile RenderFile(const std::string &bytes, b32 through_planes) {
  RenderedFile r;
  jxl_test::MemoryDecoder m(bytes);
  m.decoder->render_through_planes = through_planes;
  JxlPlane out = {};
  r.code = JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
  r.peak = m.decoder->memory_peak;
  if (r.code == 0) {
    for (i32 y = 0; y < out.height; y += 1) {
      const u8 *row = out.pixels + (i64)y * out.stride;
      r.rgba.insert(r.rgba.end(), row, row + out.width);
    }
  }
  JxlPlane_Free(&out);
  return r;
}

TEST(JxlKernels, DirectRenderMatchesPlanes) {
  // The VarDCT fixtures that decode (with and without alpha, odd sizes, large transforms), and
  // layered files whose last frame is drawn over others, which keep to the planes.
  std::vector<std::string> names;
  std::istringstream facts(jxl_test::ReadFixture("vardct.facts"));
  std::string name, w, h, max_diff, psnr;
  while (facts >> name >> w >> h >> max_diff >> psnr) {
    if (psnr != "-") names.push_back(name);
  }
  for (const char *extra : {"vds_sel_256", "compose_xyb_rgba_d1", "compose_anim_over_xyb", "compose_patches_xyb"}) {
    names.push_back(extra);
  }
  i32 direct = 0;
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    std::string bytes = jxl_test::ReadFixture(n + ".jxl");
    RenderedFile a = RenderFile(bytes, 0), b = RenderFile(bytes, 1);
    ASSERT_EQ(a.code, 0u) << jxl_test::CodeText(a.code);
    ASSERT_EQ(b.code, 0u);
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    ExpectSameBits(a.rgba.data(), b.rgba.data(), a.rgba.size());
    // Without the frame's float planes the direct render needs less memory.
    direct += a.peak < b.peak;
  }
  EXPECT_GE(direct, 18);
}

}  // namespace
