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
// Replaces three float planes of 0 to 1 by 16-bit samples of the image's depth, clamped.
u32 Jxl_FloatToSamples16(JxlState *s, JxlPlane *planes);
