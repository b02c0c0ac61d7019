// Lossy modular colours: a modular frame of an XYB-encoded image holds quantised Y, X and B-Y
// in its first three channels. They are dequantised with the frame's LF factors into float X, Y,
// B planes (the domain patches and saved-before-colour-transform slots work in), and converted
// from there to sRGB-encoded floats, unclamped (the domain frames are blended in, as djxl does),
// and for display to samples of the image's bit depth.
#pragma once

#include "tw_protocols/jxl/jxl_frame.h"

// Replaces the frame's first three 16-bit planes (Y, X, B-Y) by float planes X, Y, B.
u32 ModularXyb_Dequantise(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes);
// In place: three float planes X, Y, B become sRGB-encoded R, G, B (0 to 1 in gamut, unclamped).
u32 Jxl_XybToSrgb(JxlState *s, JxlPlane *planes);

// The image header's inverse opsin matrix, biases and intensity scale.
struct JxlXybParams {
  f32 m[9], bias[3], bias_cbrt[3], scale;
};
void JxlXyb_Params(const JxlImageHeader *ih, JxlXybParams *p);
// One row of X, Y, B in place to sRGB-encoded R, G, B: the AVX2 kernel and its scalar form, which
// give the same bits.
void XybRow_ToSrgb(const JxlXybParams *p, f32 *x, f32 *y, f32 *b, i64 count);
void XybRow_ToSrgbScalar(const JxlXybParams *p, f32 *x, f32 *y, f32 *b, i64 count);
// Float colour samples of 0 to 1 to samples of 0 to maxval, clamped (NaN gives 0).
void FloatRow_ToSamples16(const f32 *in, i64 count, f32 maxval, i16 *out);
// One row of an 8-bit image: float R, G, B of 0 to 1 as FloatRow_ToSamples16 rounds them, and
// 16-bit alpha clamped to 0 to 255 (opaque without it), to RGBA8. AVX2 and scalar form.
void FloatRow_ToRgba8(const f32 *r, const f32 *g, const f32 *b, const i16 *a, i64 count, u8 *out);
void FloatRow_ToRgba8Scalar(const f32 *r, const f32 *g, const f32 *b, const i16 *a, i64 count, u8 *out);
