// Netpbm maps: PBM, PGM and PPM in plain and raw form (P1 to P6) and PAM (P7), and the binary
// PPM writer.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

// PNM_Decode and PNM_Encode (binary PPM) are declared with the other format entry points.

// Skips white space and "#" comments from *pos, then reads one number token of decimal digits
// below 2^31. 1 with *pos past the token; 0 at the end of the text, on a comment without a line
// feed, or on a token that is too long (over 63 bytes) or not all digits.
b32 PNM_ReadUInt(Str8 text, u64 *pos, u32 *out_value);
