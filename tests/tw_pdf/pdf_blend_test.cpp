// Blend modes and compositing against a double-precision transcription of ISO 32000-1, 11.3.5
// (blend functions, Tables 136 and 137 with SetLum, ClipColor and SetSat) and 11.3.6 (the
// basic compositing formula), over a grid of backdrop and source colours and alphas.
#include <math.h>

#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_blend.h"

namespace {

// ISO 32000-1, 11.3.5.2, Table 136: separable blend modes.
double IsoSeparable(int mode, double cb, double cs) {
  // Mode 0 and any number outside 1 to 11 reach the default and give the source unchanged. The
  // boundary test relies on that when it runs on to mode 12.
  switch (mode) {
    case 1: return cb * cs;
    case 2: return cb + cs - cb * cs;
    case 3: return cb <= 0.5 ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);  // HardLight(Cs, Cb)
    case 4: return fmin(cb, cs);
    case 5: return fmax(cb, cs);
    // A source of 1 is answered before the division, so a backdrop of 0 gives 1 instead of 0/0.
    // Otherwise cb 0.25 with cs 0.5 gives 0.25 / 0.5 = 0.5.
    case 6: return cs < 1 ? fmin(1, cb / (1 - cs)) : 1;
    // The mirror of the case above: a source of 0 gives 0 whatever the backdrop, even 1, where the
    // division would be 0/0.
    case 7: return cs > 0 ? 1 - fmin(1, (1 - cb) / cs) : 0;
    case 8: return cs <= 0.5 ? cb * 2 * cs : 1 - 2 * (1 - cb) * (1 - cs);
    case 9: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The two branches meet at cb = 0.25: ((4 - 12) * 0.25 + 4) * 0.25 = 0.5, which is also
      // sqrt(0.25), so the curve has no jump there.
      double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case 10: return fabs(cb - cs);
    case 11: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

// 11.3.5.3: Lum, ClipColor, SetLum, Sat, SetSat.
struct C3 {
  // Red, green and blue, nominally 0 to 1. SetLum's shift may push them outside that range until
  // ClipColor pulls them back.
  double c[3];
};
double Lum(C3 c) { return 0.3 * c.c[0] + 0.59 * c.c[1] + 0.11 * c.c[2]; }
C3 ClipColor(C3 c) {
  // All three values come from the incoming colour and are not recomputed. Scaling about l leaves
  // the weighted sum at l because the weights add to 1. Colours built here spread over at most 1,
  // so a component below 0 and another above 1 cannot occur together.
  double l = Lum(c), n = fmin(c.c[0], fmin(c.c[1], c.c[2])), x = fmax(c.c[0], fmax(c.c[1], c.c[2]));
  if (n < 0) {
    // Cyan (0, 1, 1) moved to 0.05 arrives as (-0.65, 0.35, 0.35). The factor is 0.05 / 0.7,
    // giving about (0, 0.071, 0.071). The guard covers l equal to n, where the division would
    // fail.
    for (double &v : c.c) v = l - n > 0 ? l + (v - l) * l / (l - n) : 0;
  }
  if (x > 1) {
    // Red (1, 0, 0) moved to 0.9 arrives as (1.6, 0.6, 0.6). The factor is 0.1 / 0.7, giving about
    // (1, 0.857, 0.857), whose weighted sum is still 0.9.
    for (double &v : c.c) v = x - l > 0 ? l + (v - l) * (1 - l) / (x - l) : 1;
  }
  return c;
}
C3 SetLum(C3 c, double l) {
  double d = l - Lum(c);
  for (double &v : c.c) v += d;
  return ClipColor(c);
}
double Sat(C3 c) { return fmax(c.c[0], fmax(c.c[1], c.c[2])) - fmin(c.c[0], fmin(c.c[1], c.c[2])); }
// Works on positions, not sorted values: the smallest component becomes 0, the largest s, and the
// middle one keeps its relative place. With s = 0.5, (0.2, 0.6, 0.4) becomes (0, 0.5, 0.25).
C3 SetSat(C3 c, double s) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; i += 1) {
    if (c.c[i] > c.c[mx]) mx = i;
    if (c.c[i] < c.c[mn]) mn = i;
  }
  C3 r = {{0, 0, 0}};
  // Both positions agree only when all three components are equal. Such a grey has no hue to
  // stretch, so it becomes black, and the division below never sees a zero spread.
  if (mx == mn) return r;
  // The positions 0, 1 and 2 add up to 3, so subtracting the other two leaves the middle one.
  int md = 3 - mx - mn;
  r.c[md] = (c.c[md] - c.c[mn]) * s / (c.c[mx] - c.c[mn]);
  r.c[mx] = s;
  return r;
}
// Table 137.
C3 IsoNonSeparable(int mode, C3 cb, C3 cs) {
  // The last argument of SetLum decides whose luminosity survives: the backdrop's in 12 to 14, the
  // source's in 15. Modes 12 and 13 swap which colour supplies the hue and which the saturation.
  switch (mode) {
    case 12: return SetLum(SetSat(cs, Sat(cb)), Lum(cb));
    case 13: return SetLum(SetSat(cb, Sat(cs)), Lum(cb));
    case 14: return SetLum(cs, Lum(cb));
    case 15: return SetLum(cb, Lum(cs));
    default: return cs;
  }
}

// 11.3.6: αr = αb + αs − αb·αs; Cr = (1 − αs/αr)·Cb + (αs/αr)·((1 − αb)·Cs + αb·B(Cb, Cs)).
void IsoComposite(const u8 dst[4], const u8 src[4], int mode, double out[4]) {
  // Input bytes are scaled to 0 to 1. The results go back to the 0 to 255 scale but stay
  // unrounded, so callers must compare them with a tolerance.
  double ab = dst[3] / 255.0, as = src[3] / 255.0;
  C3 cb = {{dst[0] / 255.0, dst[1] / 255.0, dst[2] / 255.0}}, cs = {{src[0] / 255.0, src[1] / 255.0, src[2] / 255.0}};
  C3 b;
  // From mode 12 on, each result channel depends on all three inputs, so the blend cannot be done
  // inside the per-channel loop.
  if (mode >= 12) b = IsoNonSeparable(mode, cb, cs);
  else for (int i = 0; i < 3; i += 1) b.c[i] = IsoSeparable(mode, cb.c[i], cs.c[i]);
  double ar = ab + as - ab * as;
  for (int i = 0; i < 3; i += 1) {
    // The resulting alpha is 0 only when both alphas are 0. Keeping the backdrop colour then
    // avoids dividing by zero.
    out[i] = ar > 0 ? (1 - as / ar) * cb.c[i] + (as / ar) * ((1 - ab) * cs.c[i] + ab * b.c[i]) : cb.c[i];
    out[i] = fmin(fmax(out[i] * 255, 0), 255);
  }
  out[3] = ar * 255;
}

TEST(PdfBlend, EveryModeMatchesTheIsoFormulas) {
  std::vector<std::vector<u8>> colours = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                                          {0, 200, 40},  {20, 60, 230},   {250, 240, 10},  {64, 32, 16},
                                          {190, 63, 64}, {1, 254, 127},   {100, 150, 200}, {230, 230, 229}};
  const u8 alphas[] = {0, 1, 64, 127, 128, 200, 255};
  u64 checked = 0;
  for (int mode = 0; mode < 16; mode += 1) {
    for (auto &b : colours) {
      for (auto &s : colours) {
        for (u8 ab : alphas) {
          for (u8 as : alphas) {
            u8 dst[4] = {b[0], b[1], b[2], ab};
            u8 src[4] = {s[0], s[1], s[2], as};
            double want[4];
            IsoComposite(dst, src, mode, want);
            u8 got[4] = {dst[0], dst[1], dst[2], dst[3]};
            PDF_BlendPixel(got, src[0], src[1], src[2], src[3], (u32)mode);
            // A fully transparent source must leave all four bytes exactly as they were, including
            // the colour stored under a backdrop alpha of 0, so no tolerance applies.
            if (as == 0) {
              for (int i = 0; i < 4; i += 1) ASSERT_EQ(got[i], dst[i]);
              continue;
            }
            for (int i = 0; i < 4; i += 1) {
              // The expected value is an unrounded double and the pixel is a byte, so one level of
              // difference leaves room for rounding.
              ASSERT_LE(fabs(got[i] - want[i]), 1.0) << "mode " << mode << " channel " << i << " backdrop " << int(b[0])
                                                     << "," << int(b[1]) << "," << int(b[2]) << "/" << int(ab)
                                                     << " source " << int(s[0]) << "," << int(s[1]) << ","
                                                     << int(s[2]) << "/" << int(as);
            }
            checked += 1;
          }
        }
      }
    }
  }
  // 16 modes, 144 colour pairs, 7 backdrop alphas and 6 nonzero source alphas make 96,768
  // comparisons. The floor catches loops that silently stop covering the grid.
  EXPECT_GT(checked, 30000u);
}

TEST(PdfBlend, SeparableFunctionsOnTheirBoundaries) {
  const float grid[] = {0.0f, 0.1f, 0.25f, 0.3f, 0.5f, 0.51f, 0.75f, 0.9f, 1.0f};
  for (int mode = 0; mode <= 12; mode += 1) {
    for (float cb : grid) {
      for (float cs : grid) {
        EXPECT_NEAR(PDF_BlendSeparable(mode, cb, cs), IsoSeparable(mode, cb, cs), 1e-5)
            << "mode " << mode << " cb " << cb << " cs " << cs;
      }
    }
  }
  // These are the 0/0 corners of both divisions, checked for exact equality because the special
  // case must answer, not a rounded quotient.
  EXPECT_EQ(PDF_BlendSeparable(PdfBlend_ColorDodge, 0, 1), 1.0f);
  EXPECT_EQ(PDF_BlendSeparable(PdfBlend_ColorBurn, 1, 0), 0.0f);
  // Numbers below and above the separable modes must return the source, 0.7, and not the backdrop.
  EXPECT_EQ(PDF_BlendSeparable(-1, 0.2f, 0.7f), 0.7f);
  EXPECT_EQ(PDF_BlendSeparable(13, 0.2f, 0.7f), 0.7f);
  f32 r, g, b;
  // Mode 3 is separable, so the function for modes 12 to 15 must hand back the source colour, its
  // second triple.
  PDF_BlendNonSeparable(3, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, &r, &g, &b);
  EXPECT_EQ(r, 0.4f);
  EXPECT_EQ(b, 0.6f);
}

TEST(PdfBlend, CompositingCases) {
  struct Case {
    const char *what;
    u8 dst[4];
    u8 src[4];
    u32 mode;
    u8 want[4];
  };
  // Expected bytes here are written by hand and compared exactly, independent of the formulas
  // above. For the half-alpha grey, 128/255 over itself gives 0.752, or 191.75 on the byte scale,
  // hence 192.
  const Case cases[] = {
      {"opaque Normal replaces", {10, 20, 30, 200}, {200, 100, 7, 255}, 0, {200, 100, 7, 255}},
      {"grey at half alpha over itself", {128, 128, 128, 128}, {128, 128, 128, 128}, 0, {128, 128, 128, 192}},
      {"transparent destination takes Multiply's source", {9, 9, 9, 0}, {200, 100, 50, 77}, 1, {200, 100, 50, 77}},
      {"transparent source changes nothing", {9, 8, 7, 6}, {200, 100, 50, 0}, 15, {9, 8, 7, 6}},
      {"Multiply of white keeps the colour", {40, 90, 250, 255}, {255, 255, 255, 255}, 1, {40, 90, 250, 255}},
      {"Screen of black keeps the colour", {40, 90, 250, 255}, {0, 0, 0, 255}, 2, {40, 90, 250, 255}},
      {"Difference of equal colours is black", {40, 90, 250, 255}, {40, 90, 250, 255}, 10, {0, 0, 0, 255}},
  };
  for (const Case &c : cases) {
    u8 px[4] = {c.dst[0], c.dst[1], c.dst[2], c.dst[3]};
    PDF_BlendPixel(px, c.src[0], c.src[1], c.src[2], c.src[3], c.mode);
    for (int i = 0; i < 4; i += 1) EXPECT_EQ(px[i], c.want[i]) << c.what << " channel " << i;
  }
  // Luminosity of pure red over grey: a grey whose Lum is 0.3.
  f32 r, g, b;
  // Red has luminosity 0.3 and the grey 0.5, so every channel shifts by -0.2 to 0.3 and no
  // clipping is needed.
  PDF_BlendNonSeparable(PdfBlend_Luminosity, 0.5f, 0.5f, 0.5f, 1, 0, 0, &r, &g, &b);
  EXPECT_NEAR(r, 0.3f, 1e-6);
  EXPECT_NEAR(g, 0.3f, 1e-6);
  EXPECT_NEAR(b, 0.3f, 1e-6);
  // SetLum clips both ways.
  r = 1, g = 0, b = 0;
  PDF_BlendSetLum(&r, &g, &b, 0.9f);
  EXPECT_LE(fmaxf(r, fmaxf(g, b)), 1.0f + 1e-6f);
  EXPECT_NEAR(0.3f * r + 0.59f * g + 0.11f * b, 0.9f, 1e-5);
  r = 0, g = 1, b = 1;
  PDF_BlendSetLum(&r, &g, &b, 0.05f);
  EXPECT_GE(fminf(r, fminf(g, b)), -1e-6f);
  EXPECT_NEAR(0.3f * r + 0.59f * g + 0.11f * b, 0.05f, 1e-5);
}

TEST(PdfBlend, ModeNames) {
  // The order is the contract: each name's position is the mode number that the rest of these
  // tests pass around.
  const char *names[] = {"Normal",    "Multiply",  "Screen",     "Overlay",   "Darken", "Lighten",
                         "ColorDodge", "ColorBurn", "HardLight",  "SoftLight", "Difference", "Exclusion",
                         "Hue",        "Saturation", "Color",     "Luminosity"};
  for (u32 i = 0; i < 16; i += 1) EXPECT_EQ(PDF_BlendModeFromName(Str8C(names[i])), i) << names[i];
  // Anything but an exact match falls back to 0, Normal. Case, a trailing space and the British
  // spelling all count as mismatches.
  for (const char *other : {"Compatible", "", "multiply", "Luminosity ", "Colour"}) {
    EXPECT_EQ(PDF_BlendModeFromName(Str8C(other)), 0u) << other;
  }
}

}  // namespace
