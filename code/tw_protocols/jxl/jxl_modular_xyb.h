// Lossy modular colours: a modular frame of an XYB-encoded image holds quantised Y, X and B-Y
// in its first three channels; they are dequantised with the frame's LF factors and converted
// to sRGB samples of the image's bit depth.
#pragma once

#include "tw_protocols/jxl/jxl_frame.h"

// In place on the frame's first three 16-bit planes: Y, X, B-Y in; R, G, B out.
u32 ModularXyb_ToRgb(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes);
