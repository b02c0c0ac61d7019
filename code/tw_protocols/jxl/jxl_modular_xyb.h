// Lossy modular colours: a modular frame of an XYB-encoded image holds quantised Y, X and B-Y
// in its first three channels. They are dequantised with the frame's LF factors into float X, Y,
// B planes (the domain patches and saved-before-colour-transform slots work in), and converted
// from there to sRGB samples of the image's bit depth.
#pragma once

#include "tw_protocols/jxl/jxl_frame.h"

// Replaces the frame's first three 16-bit planes (Y, X, B-Y) by float planes X, Y, B.
u32 ModularXyb_Dequantise(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes);
// Replaces three float planes X, Y, B by 16-bit planes R, G, B.
u32 ModularXyb_ToRgb(JxlState *s, JxlPlane *planes);
