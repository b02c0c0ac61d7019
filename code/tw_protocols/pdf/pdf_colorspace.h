// Colour spaces: a PDF colour-space object parsed into a small record, and components in that
// space converted to RGB in 0..1. CalGray, CalRGB and ICCBased count as their device families;
// there is no colour management.
#pragma once

#include "tw_protocols/pdf/pdf_function.h"

enum PdfColorSpaceKind : u32 {
  PdfCs_Gray = 0,
  PdfCs_Rgb = 1,
  PdfCs_Cmyk = 2,
  PdfCs_Indexed = 3,
  PdfCs_IccBased = 4,
  PdfCs_Separation = 5,
  PdfCs_DeviceN = 6,
  PdfCs_NotDevice = 7,
};

// Spaces nest (Indexed bases, alternates) at most this deep; deeper or self-containing spaces
// fail.
#define PDF_COLORSPACE_MAX_DEPTH 8

struct PdfColorSpace {
  u32 kind;
  u32 component_count;
  PdfColorSpace *base;  // Indexed
  u32 hival;            // Indexed, 0..255
  u8 *lookup;           // Indexed
  u64 lookup_length;
  PdfColorSpace *alternate;  // ICCBased, Separation, DeviceN
  PdfObject *tint_transform;  // Separation, DeviceN
  PdfObject *icc_profile;     // ICCBased; never read
};

// DeviceGray, G, CalGray: 0; DeviceRGB, RGB, CalRGB: 1; DeviceCMYK, CMYK: 2; else 7.
u32 PDF_ColorSpaceFamilyFromName(Str8 name);
// The resolved entry `name` of the resolved ColorSpace dictionary of a Resources dictionary.
PdfObject *PDF_LookupColorSpaceResource(PdfDocument *doc, PdfObject *resources, Str8 name);
// Zeroes out and fills it; nested records and Indexed lookups go on arena. 0 for a malformed
// space.
b32 PDF_ParseColorSpace(Arena *arena, PdfDocument *doc, PdfObject *object, PdfColorSpace *out);
// Components beyond the count count as 0, NaN components as 0. Tint transforms are evaluated
// through the page's function cache.
void PDF_ColorToRgb(f32 out[3], PdfFunctionCache *functions, PdfDocument *doc, const PdfColorSpace *space,
                    const f64 *components, u32 count);
