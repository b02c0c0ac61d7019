// The blend functions and the compositing formula of ISO 32000-1, 11.3.5 (blend modes) and
// 11.3.6 (the basic compositing formula), in single precision.
#include "tw_protocols/pdf/pdf_blend.h"

#include <math.h>

// Turns blend mode names into numbers, evaluates the blend functions and composites one RGBA8
// pixel. PDF_BlendPixel scales bytes to 0..1, takes a blended colour from PDF_BlendNonSeparable
// for modes 12 to 15 or from PDF_BlendSeparable channel by channel otherwise, and weights it by
// both alphas before PDF_UnitToByte rounds it back. Where a mode sets both saturation and
// luminosity, saturation goes first, because PDF_BlendSetSat changes the luminosity that
// PDF_BlendSetLum then fixes. A name's index in this table is its PdfBlendMode value, so table and
// enum must keep one order.
static const char *pdf_blend_names[16] = {
    "",          "Multiply",  "Screen",     "Overlay",   "Darken",     "Lighten", "ColorDodge", "ColorBurn",
    "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",        "Saturation", "Color",   "Luminosity",
};

u32 PDF_BlendModeFromName(Str8 name) {
  if (name.size == 0) return PdfBlend_Normal;
  for (u32 mode = 1; mode < 16; mode += 1) {
    if (Str8Match(name, Str8C(pdf_blend_names[mode]), 0)) return mode;
  }
  return PdfBlend_Normal;
}

u8 PDF_UnitToByte(f64 v) {
  // Adding 0.5 makes the truncating cast round to nearest: 0.5 becomes 128, and 1.0 becomes 255.5,
  // which the clamp brings down to 255.
  f64 x = 255.0 * v + 0.5;
  // fmax/fmin drop a NaN operand, so NaN ends at 0.
  x = fmin(fmax(x, 0.0), 255.0);
  return (u8)x;
}

// 11.3.5.2, Table 136.
f32 PDF_BlendSeparable(i32 mode, f32 cb, f32 cs) {
  switch (mode) {
    case PdfBlend_Multiply: return cb * cs;
    case PdfBlend_Screen: return cb + cs - cb * cs;
    // HardLight with the roles swapped: here the backdrop picks the branch, so cb 0.25 and cs 0.5
    // multiply to 0.25.
    case PdfBlend_Overlay: return cb <= 0.5f ? 2 * cb * cs : 1 - 2 * (1 - cb) * (1 - cs);
    case PdfBlend_Darken: return cb < cs ? cb : cs;
    case PdfBlend_Lighten: return cb > cs ? cb : cs;
    case PdfBlend_ColorDodge: {
      // Returning early keeps the divisor 1 - cs above zero.
      if (cs >= 1) return 1;
      f32 v = cb / (1 - cs);
      return v < 1 ? v : 1;
    }
    case PdfBlend_ColorBurn: {
      if (cs <= 0) return 0;
      f32 v = (1 - cb) / cs;
      return 1 - (v < 1 ? v : 1);
    }
    case PdfBlend_HardLight: return cs <= 0.5f ? 2 * cb * cs : 1 - 2 * (1 - cb) * (1 - cs);
    case PdfBlend_SoftLight: {
      if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The two curves meet at cb 0.25, where both give 0.5.
      f32 d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : sqrtf(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case PdfBlend_Difference: return fabsf(cb - cs);
    case PdfBlend_Exclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

static f32 PDF_Lum(f32 r, f32 g, f32 b) { return 0.3f * r + 0.59f * g + 0.11f * b; }

static f32 PDF_Sat(f32 r, f32 g, f32 b) {
  f32 hi = fmaxf(r, fmaxf(g, b));
  f32 lo = fminf(r, fminf(g, b));
  return hi - lo;
}

// 11.3.5.3: ClipColor is folded in, with L, n and x taken once from the shifted triple.
void PDF_BlendSetLum(f32 *r, f32 *g, f32 *b, f32 l) {
  // The three weights sum to 1, so adding d to each channel moves the luminosity by exactly d, up
  // to rounding.
  f32 d = l - PDF_Lum(*r, *g, *b);
  f32 c[3] = {*r + d, *g + d, *b + d};
  f32 lum = PDF_Lum(c[0], c[1], c[2]);
  f32 n = fminf(c[0], fminf(c[1], c[2]));
  f32 x = fmaxf(c[0], fmaxf(c[1], c[2]));
  if (n < 0) {
    // Shrinks the channels towards lum until the lowest is 0, which keeps the luminosity: (-0.1,
    // 0.4, 0.4) has lum 0.25 and becomes about (0, 0.357, 0.357).
    for (u32 i = 0; i < 3; i += 1) c[i] = lum - n > 0 ? lum + (c[i] - lum) * lum / (lum - n) : 0;
  }
  if (x > 1) {
    for (u32 i = 0; i < 3; i += 1) c[i] = x - lum > 0 ? lum + (c[i] - lum) * (1 - lum) / (x - lum) : 1;
  }
  *r = c[0];
  *g = c[1];
  *b = c[2];
}

static void PDF_BlendSetSat(f32 *c, f32 s) {
  u32 hi = 0, lo = 0;
  for (u32 i = 1; i < 3; i += 1) {
    // Strict comparisons keep the first index on a tie, so hi and lo still differ when just two
    // channels are equal.
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  if (hi == lo) {  // all three equal
    c[0] = c[1] = c[2] = 0;
    return;
  }
  // The three indices sum to 3, so hi 2 and lo 0 leave 1.
  u32 mid = 3 - hi - lo;
  if (c[hi] > c[lo]) {
    // The middle goes first because it needs the old extremes: (0.2, 0.5, 0.8) with s 0.3 becomes
    // (0, 0.15, 0.3).
    c[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
    c[hi] = s;
  } else {
    c[mid] = 0;
    c[hi] = 0;
  }
  c[lo] = 0;
}

void PDF_BlendNonSeparable(u32 mode, f32 br, f32 bg, f32 bb, f32 sr, f32 sg, f32 sb, f32 *out_r, f32 *out_g,
                           f32 *out_b) {
  f32 c[3] = {sr, sg, sb};
  switch (mode) {
    case PdfBlend_Hue:
      PDF_BlendSetSat(c, PDF_Sat(br, bg, bb));
      PDF_BlendSetLum(&c[0], &c[1], &c[2], PDF_Lum(br, bg, bb));
      break;
    case PdfBlend_Saturation:
      c[0] = br, c[1] = bg, c[2] = bb;
      PDF_BlendSetSat(c, PDF_Sat(sr, sg, sb));
      PDF_BlendSetLum(&c[0], &c[1], &c[2], PDF_Lum(br, bg, bb));
      break;
    case PdfBlend_Color: PDF_BlendSetLum(&c[0], &c[1], &c[2], PDF_Lum(br, bg, bb)); break;
    case PdfBlend_Luminosity:
      c[0] = br, c[1] = bg, c[2] = bb;
      PDF_BlendSetLum(&c[0], &c[1], &c[2], PDF_Lum(sr, sg, sb));
      break;
    default: break;
  }
  *out_r = c[0];
  *out_g = c[1];
  *out_b = c[2];
}

void PDF_BlendPixel(u8 *dst, u8 red, u8 green, u8 blue, u8 alpha, u32 mode) {
  if (alpha == 0) return;
  // What the formula below gives exactly, without its float work per pixel.
  if (dst[3] == 0 || (alpha == 255 && mode == PdfBlend_Normal)) {
    dst[0] = red, dst[1] = green, dst[2] = blue, dst[3] = alpha;
    return;
  }
  const f32 k = 1.0f / 255.0f;
  f32 cb[3] = {dst[0] * k, dst[1] * k, dst[2] * k};
  f32 cs[3] = {red * k, green * k, blue * k};
  f32 ab = dst[3] * k, as = alpha * k;
  f32 bl[3];
  if (mode >= PdfBlend_Hue && mode <= PdfBlend_Luminosity) {
    PDF_BlendNonSeparable(mode, cb[0], cb[1], cb[2], cs[0], cs[1], cs[2], &bl[0], &bl[1], &bl[2]);
  } else {
    for (u32 i = 0; i < 3; i += 1) bl[i] = PDF_BlendSeparable((i32)mode, cb[i], cs[i]);
  }
  f32 ar = as + ab * (1 - as);
  for (u32 i = 0; i < 3; i += 1) {
    // Gives a colour premultiplied by ar, hence the division before storing. With as 0.5, ab 1 and
    // Multiply of 0.5 by 0.5, it is 0.5 * 0.25 + 0.5 * 0.5 = 0.375.
    f32 cr = as * ((1 - ab) * cs[i] + ab * bl[i]) + ab * (1 - as) * cb[i];
    if (ar > 0) cr /= ar;
    dst[i] = PDF_UnitToByte(cr);
  }
  dst[3] = PDF_UnitToByte(ar);
}
