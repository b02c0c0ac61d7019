// Colour spaces: the sRGB decode table, OKLab/OKLCH, Display P3 input, gamut fitting and
// CAM16-UCS. The constants are the published single-precision forms of each formula.
#include "tw_color/color_spaces.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "tw_color/color_float_math.h"
#include "tw_color/color_internal.h"

// The palette's sRGB decode switches at the single-precision value of the exact crossing point
// of the two pieces of the curve (0.0404482362771082), not at 0.04045 as other modules do.
#define COLOR_SRGB_DECODE_THRESHOLD 0.040448237f

static f32 color_decode_table[256];
static std::once_flag color_decode_table_once;
static std::atomic<u32> color_decode_table_fills;

static CAM16_ViewingConditions cam16_viewing_conditions;
static std::once_flag cam16_viewing_conditions_once;
static std::atomic<u32> cam16_viewing_conditions_fills;

static f32 ColorDecodeChannel(f32 v) {
  if (v < COLOR_SRGB_DECODE_THRESHOLD) return v / 12.92f;
  return powf((v + 0.055f) / 1.055f, 2.4f);
}

// The soft-chroma pass may reach the table first from several async lanes at once.
static void ColorDecodeTableFill(void) {
  for (u32 i = 0; i < 256; i += 1) color_decode_table[i] = ColorDecodeChannel((f32)i / 255.0f);
  color_decode_table_fills.fetch_add(1, std::memory_order_relaxed);
}

static const f32 *ColorDecodeTable(void) {
  std::call_once(color_decode_table_once, ColorDecodeTableFill);
  return color_decode_table;
}

u32 Color_DecodeTableFillCount(void) { return color_decode_table_fills.load(std::memory_order_relaxed); }
u32 CAM16_ViewingConditionsFillCount(void) { return cam16_viewing_conditions_fills.load(std::memory_order_relaxed); }

const f32 *Color_SrgbDecodeTable(void) { return ColorDecodeTable(); }

Vec3F32 LinearFromSrgb8(u8 r, u8 g, u8 b) {
  const f32 *table = ColorDecodeTable();
  return Vec3F32{table[r], table[g], table[b]};
}

Vec4F32 LinearFromSrgbColor(Vec4F32 encoded) {
  return Vec4F32{ColorDecodeChannel(encoded.x), ColorDecodeChannel(encoded.y), ColorDecodeChannel(encoded.z), encoded.w};
}

// The sums of products with their multiply-adds spelled out, as OklabFromRgb8Batch has them.
static OKLab OklabFromLms(f32 l, f32 m, f32 s) {
  // The three roots in the lanes of one vector: the same bits as one at a time, in about the
  // time of one.
  alignas(32) f32 roots[8];
  _mm256_store_ps(roots, Color_CbrtF8(_mm256_setr_ps(l, m, s, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f)));
  f32 l_ = roots[0], m_ = roots[1], s_ = roots[2];
  OKLab result;
  result.L = fmaf(-0.004072047f, s_, fmaf(0.7936178f, m_, 0.21045426f * l_));
  result.a = fmaf(0.4505937f, s_, fmaf(-2.4285922f, m_, 1.9779985f * l_));
  result.b = fmaf(-0.80867577f, s_, fmaf(0.78277177f, m_, 0.025904037f * l_));
  return result;
}

OKLab OklabFromLinearSrgb(Vec3F32 c) {
  f32 l = fmaf(0.051445995f, c.z, fmaf(0.53633255f, c.y, 0.41222146f * c.x));
  f32 m = fmaf(0.10739696f, c.z, fmaf(0.6806995f, c.y, 0.2119035f * c.x));
  f32 s = fmaf(0.6299787f, c.z, fmaf(0.28171885f, c.y, 0.08830246f * c.x));
  return OklabFromLms(l, m, s);
}

OKLab OklabFromRgb8(u8 r, u8 g, u8 b, ColorGamut gamut) {
  Vec3F32 c = LinearFromSrgb8(r, g, b);
  if (gamut != ColorGamut_DisplayP3) return OklabFromLinearSrgb(c);
  f32 X = fmaf(0.19821729f, c.z, fmaf(0.2656677f, c.y, 0.48657095f * c.x));
  f32 Y = fmaf(0.07928691f, c.z, fmaf(0.69173855f, c.y, 0.22897457f * c.x));
  f32 Z = fmaf(1.0439444f, c.z, 0.04511338f * c.y);
  f32 l = fmaf(-0.12885971f, Z, fmaf(0.36186674f, Y, 0.818933f * X));
  f32 m = fmaf(0.03614564f, Z, fmaf(0.9293119f, Y, 0.032984544f * X));
  f32 s = fmaf(0.6338517f, Z, fmaf(0.26436627f, Y, 0.0482003f * X));
  return OklabFromLms(l, m, s);
}

Vec3F32 LinearSrgbFromOklab(OKLab lab) {
  f32 l_ = lab.L + 0.39633778f * lab.a + 0.21580376f * lab.b;
  f32 m_ = lab.L - 0.105561346f * lab.a - 0.06385417f * lab.b;
  f32 s_ = lab.L - 0.08948418f * lab.a - 1.2914855f * lab.b;
  f32 l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  Vec3F32 result;
  result.x = 4.0767417f * l - 3.3077116f * m + 0.23096994f * s;
  result.y = -1.268438f * l + 2.6097574f * m - 0.34131938f * s;
  result.z = -0.0041960864f * l - 0.7034186f * m + 1.7076147f * s;
  return result;
}

OKLCH OKLCH_FromSRGB(Vec3F32 encoded) {
  Vec3F32 linear = {ColorDecodeChannel(encoded.x), ColorDecodeChannel(encoded.y), ColorDecodeChannel(encoded.z)};
  OKLab lab = OklabFromLinearSrgb(linear);
  OKLCH result;
  result.L = lab.L;
  result.C = sqrtf(lab.a * lab.a + lab.b * lab.b);
  result.h = atan2f(lab.b, lab.a);
  if (result.h < 0) result.h += 6.2831855f;
  return result;
}

Vec4F32 SRGB_FromOKLCH(OKLCH lch) {
  OKLab lab = {lch.L, lch.C * cosf(lch.h), lch.C * sinf(lch.h)};
  Vec3F32 linear = LinearSrgbFromOklab(lab);
  f32 in[3] = {linear.x, linear.y, linear.z};
  f32 out[3];
  SrgbFromLinearRgb(out, in);
  return Vec4F32{out[0], out[1], out[2], 1.0f};
}

static b32 ColorInUnitCube(Vec4F32 c) {
  return c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1 && c.z >= 0 && c.z <= 1;
}

OKLCH OKLCH_FitSrgbGamut(OKLCH *lch) {
  if (ColorInUnitCube(SRGB_FromOKLCH(*lch))) return *lch;
  f32 lo = 0, hi = lch->C;
  for (int round = 0; round < 18; round += 1) {
    f32 mid = (lo + hi) * 0.5f;
    if (ColorInUnitCube(SRGB_FromOKLCH(OKLCH{lch->L, mid, lch->h}))) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  lch->C = lo;
  return *lch;
}

// CAM16 response compression of one adapted channel; the sign rule keeps the power away from
// negative bases.
static f32 CAM16ResponseOf(f32 x, f32 p) {
  f32 sign = x < 0 ? -1.0f : 1.0f;
  return sign * 400.0f * p / (p + 27.13f) + 0.1f;
}

static f32 CAM16Response(f32 x, f32 F_L) { return CAM16ResponseOf(x, Color_PowF(fabsf(x) * F_L / 100.0f, 0.42f)); }

// Adapting luminance 64/(5π), background Y_b 20 of Y_w 100, average surround, D65 white.
static void CAM16ViewingConditionsFill(void) {
  CAM16_ViewingConditions vc = {};
  vc.F = 1.0f;
  vc.c = 0.69f;
  vc.N_c = 1.0f;
  vc.n = 0.2f;
  f32 D = vc.F * (1.0f - 0.2777778f * expf(-0.50080836f));
  vc.D = D < 0 ? 0 : (D > 1 ? 1 : D);
  vc.F_L = 0.09999905f * powf(20.371834f, 0.33333334f) + 1.9529582e-5f;
  vc.N_bb = 0.725f * powf(5.0f, 0.2f);
  vc.N_cb = vc.N_bb;
  vc.z = 1.48f + sqrtf(vc.n);
  vc.D_R = vc.D * 1.0250597f + 1.0f - vc.D;
  vc.D_G = vc.D * 0.98379785f + 1.0f - vc.D;
  vc.D_B = vc.D * 0.92185503f + 1.0f - vc.D;
  f32 R_aw = CAM16Response(vc.D_R * 97.5553f, vc.F_L);
  f32 G_aw = CAM16Response(vc.D_G * 101.6469f, vc.F_L);
  f32 B_aw = CAM16Response(vc.D_B * 108.47693f, vc.F_L);
  vc.A_w = (2.0f * R_aw + G_aw + 0.05f * B_aw - 0.305f) * vc.N_bb;
  vc.cz = vc.c * vc.z;
  vc.chromaTerm = powf(1.64f - powf(0.29f, vc.n), 0.73f);
  vc.F_L4 = powf(vc.F_L, 0.25f);
  cam16_viewing_conditions = vc;
  cam16_viewing_conditions_fills.fetch_add(1, std::memory_order_relaxed);
}

void CAM16_InitViewingConditions(void) { std::call_once(cam16_viewing_conditions_once, CAM16ViewingConditionsFill); }

const CAM16_ViewingConditions *CAM16_GetViewingConditions(void) {
  CAM16_InitViewingConditions();
  return &cam16_viewing_conditions;
}

CAM16UCS CAM16UCS_FromXYZ(f32 X, f32 Y, f32 Z) {
  // The fused multiply-adds are spelled out, step for step those of CAM16UCS_FromSrgb8Batch; the
  // layer is built without implicit contraction, so every build gives the same floats.
  const CAM16_ViewingConditions *vc = CAM16_GetViewingConditions();
  f32 R = fmaf(-0.051461f, Z, fmaf(0.401288f, X, 0.650173f * Y)) * vc->D_R;
  f32 G = fmaf(0.045854f, Z, fmaf(-0.250268f, X, 1.204414f * Y)) * vc->D_G;
  f32 B = fmaf(0.953127f, Z, fmaf(-0.002079f, X, 0.048952f * Y)) * vc->D_B;
  // The three powers in one go (the same bits as one at a time).
  const f32 bases[3] = {fabsf(R) * vc->F_L / 100.0f, fabsf(G) * vc->F_L / 100.0f, fabsf(B) * vc->F_L / 100.0f};
  f32 powers[3];
  Color_PowF3(bases, 0.42f, powers);
  f32 R_a = CAM16ResponseOf(R, powers[0]);
  f32 G_a = CAM16ResponseOf(G, powers[1]);
  f32 B_a = CAM16ResponseOf(B, powers[2]);
  f32 a = fmaf(0.09090909f, B_a, fmaf(-1.0909091f, G_a, R_a));
  f32 b = fmaf(-2.0f, B_a, R_a + G_a) * 0.11111111f;
  f32 h = Color_Atan2F(b, a);
  f32 A = (fmaf(0.05f, B_a, fmaf(2.0f, R_a, G_a)) - 0.305f) * vc->N_bb;
  f32 ratio = A / vc->A_w;
  f32 J = 100.0f * Color_PowF(ratio > 0 ? ratio : 0, vc->cz);
  f32 cosTurn, cosH, sinH;
  Color_CosSinF2((h / 6.2831855f + 0.31830987f) * 6.2831855f, h, &cosTurn, &cosH, &sinH);
  f32 e_t = (cosTurn + 3.8f) / 4.0f;
  f32 denominator = fmaf(1.05f, B_a, R_a + G_a);
  f32 t = 0;
  if (denominator > 1e-6f) t = 3846.1538f * vc->N_c * vc->N_cb * e_t * sqrtf(fmaf(a, a, b * b)) / denominator;
  f32 C = Color_PowF(t > 0 ? t : 0, 0.9f) * sqrtf(J / 100.0f) * vc->chromaTerm;
  f32 M = C * vc->F_L4;
  f32 M_ = Color_LogF(fmaf(0.0228f, M, 1.0f)) / 0.0228f;
  CAM16UCS result;
  result.J = 1.7f * J / fmaf(0.007f, J, 1.0f);
  result.a = M_ * cosH;
  result.b = M_ * sinH;
  return result;
}

Vec3F32 Color_XYZ100FromLinearSrgb(Vec3F32 c) {
  f32 r = c.x > 0 ? c.x : 0, g = c.y > 0 ? c.y : 0, b = c.z > 0 ? c.z : 0;
  Vec3F32 result;
  result.x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) * 100.0f;
  result.y = (0.2126729f * r + 0.7151522f * g + 0.072175f * b) * 100.0f;
  result.z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) * 100.0f;
  return result;
}

// Colours outside the sRGB gamut lose their negative linear components before CAM16 sees them.
CAM16UCS CAM16UCS_FromOKLab(OKLab lab) {
  Vec3F32 xyz = Color_XYZ100FromLinearSrgb(LinearSrgbFromOklab(lab));
  return CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z);
}
