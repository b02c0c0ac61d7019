// X bitmaps (XBM): a one-bit image written as C source, two "#define" lines for the size and an
// array of byte values, least significant bit first.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

// XBM_Probe and XBM_Decode are declared with the other format entry points.

// Skips white space, "//" line comments and "/*" block comments (an unterminated one runs to
// the end) from *io_pos.
void XBM_SkipSpace(Str8 text, u64 *io_pos);
// A "0x"/"0X" hexadecimal or a decimal number at *io_pos, wrapping in a u32; 1 and the position
// after it, or 0 with the position unchanged when no digit stands there.
b32 XBM_ParseNumber(Str8 text, u64 *io_pos, u32 *out_value);
