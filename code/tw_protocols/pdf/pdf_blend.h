// Blend modes and pixel compositing: one non-premultiplied RGBA8 source colour over one RGBA8
// destination pixel with one of the sixteen blend modes of the PDF transparency model
// (ISO 32000-1, 11.3.5).
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

enum PdfBlendMode : u32 {
  PdfBlend_Normal = 0,
  PdfBlend_Multiply = 1,
  PdfBlend_Screen = 2,
  PdfBlend_Overlay = 3,
  PdfBlend_Darken = 4,
  PdfBlend_Lighten = 5,
  PdfBlend_ColorDodge = 6,
  PdfBlend_ColorBurn = 7,
  PdfBlend_HardLight = 8,
  PdfBlend_SoftLight = 9,
  PdfBlend_Difference = 10,
  PdfBlend_Exclusion = 11,
  PdfBlend_Hue = 12,
  PdfBlend_Saturation = 13,
  PdfBlend_Color = 14,
  PdfBlend_Luminosity = 15,
};

// Exact, case-sensitive; Normal, Compatible and every unknown name give 0.
u32 PDF_BlendModeFromName(Str8 name);
// The separable blend function of one channel (Cb backdrop, Cs source, both 0..1); a mode
// outside 1..11 gives Cs.
f32 PDF_BlendSeparable(i32 mode, f32 cb, f32 cs);
// Modes 12 to 15 on whole triples; any other mode outputs the source triple.
void PDF_BlendNonSeparable(u32 mode, f32 br, f32 bg, f32 bb, f32 sr, f32 sg, f32 sb, f32 *out_r, f32 *out_g,
                           f32 *out_b);
// SetLum followed by ClipColor.
void PDF_BlendSetLum(f32 *r, f32 *g, f32 *b, f32 luminosity);
// Composites the source over dst[0..3]. Source alpha 0 changes nothing; a transparent
// destination takes the source bytes unblended.
void PDF_BlendPixel(u8 *dst, u8 red, u8 green, u8 blue, u8 alpha, u32 mode);

// trunc(clamp(255·v + 0.5, 0, 255)); NaN gives 0.
u8 PDF_UnitToByte(f64 v);
