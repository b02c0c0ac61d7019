// Colour arithmetic: sRGB decoding, OKLab and OKLCH, the Display P3 input path, fitting OKLCH
// into the sRGB gamut and CAM16-UCS under one fixed set of viewing conditions. Single precision
// throughout; every routine is a pure function apart from two tables filled once on first use.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

struct OKLab {
  f32 L, a, b;
};

// h in radians, [0, 2π) wherever these routines produce it.
struct OKLCH {
  f32 L, C, h;
};

struct CAM16UCS {
  f32 J, a, b;  // J', a', b'
};

// Primaries of an 8-bit RGB input; both use the sRGB transfer curve. Any value but 1 is sRGB.
typedef i32 ColorGamut;
enum : i32 {
  ColorGamut_SRGB = 0,
  ColorGamut_DisplayP3 = 1,
};

struct CAM16_ViewingConditions {
  f32 F, c, N_c;
  f32 D;
  f32 F_L;
  f32 n;
  f32 N_bb, N_cb;
  f32 z;
  f32 A_w;
  f32 D_R, D_G, D_B;
  // Per-colour terms that depend on the conditions alone, computed once by the same calls.
  f32 cz;          // c · z, the exponent of J
  f32 chromaTerm;  // (1.64 − 0.29^n)^0.73
  f32 F_L4;        // F_L^0.25
};

Vec3F32 LinearFromSrgb8(u8 r, u8 g, u8 b);
Vec4F32 LinearFromSrgbColor(Vec4F32 encoded);
OKLab OklabFromLinearSrgb(Vec3F32 linear);
OKLab OklabFromRgb8(u8 r, u8 g, u8 b, ColorGamut gamut);
Vec3F32 LinearSrgbFromOklab(OKLab lab);
OKLCH OKLCH_FromSRGB(Vec3F32 encoded);
Vec4F32 SRGB_FromOKLCH(OKLCH lch);
OKLCH OKLCH_FitSrgbGamut(OKLCH *lch);
void CAM16_InitViewingConditions(void);
const CAM16_ViewingConditions *CAM16_GetViewingConditions(void);
CAM16UCS CAM16UCS_FromXYZ(f32 X, f32 Y, f32 Z);
CAM16UCS CAM16UCS_FromOKLab(OKLab lab);

// Linear sRGB, clamped below at 0 per channel, to CIE XYZ with white Y = 100: the input of
// CAM16UCS_FromXYZ for every sRGB colour of this layer.
Vec3F32 Color_XYZ100FromLinearSrgb(Vec3F32 linear);

// The 256 linear values LinearFromSrgb8 reads, filled on first use.
const f32 *Color_SrgbDecodeTable(void);

// CAM16-UCS of count 8-bit sRGB colours (r | g << 8 | b << 16, the top byte ignored) with AVX2,
// bit for bit what CAM16UCS_FromXYZ returns for Color_XYZ100FromLinearSrgb(LinearFromSrgb8(...)).
void CAM16UCS_FromSrgb8Batch(const u32 *rgb, u64 count, CAM16UCS *out);
// The same with each colour's hue angle h (radians, -pi..pi): a' and b' are M' cos h and M' sin h
// in float, so h is their angle to within a few 1e-7.
void CAM16UCS_FromSrgb8BatchHue(const u32 *rgb, u64 count, CAM16UCS *out, f32 *hue);
// OKLab of count 8-bit colours (r | g << 8 | b << 16, the top byte ignored) with AVX2, bit for
// bit what OklabFromRgb8 returns.
void OklabFromRgb8Batch(const u32 *rgb, u64 count, ColorGamut gamut, OKLab *out);
