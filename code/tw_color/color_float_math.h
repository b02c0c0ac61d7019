// Single-precision functions of the colour conversions, worked out in double precision and
// rounded to float once: the nearest float to the exact value except where that value lies
// within about 1e-15 (relative) of a rounding boundary. Where there are scalar and AVX2 forms
// they take the same double steps, so they give the same bits, which lets a batch of colours go
// through vectors with exactly the scalar conversion's results.
#pragma once

#include <immintrin.h>

#include "tw_base/base_core.h"

// atan2(y, x) of finite y and x in (−π, π], with atan2's signed zeros and ±π.
f32 Color_Atan2F(f32 y, f32 x);
__m256 Color_Atan2F8(__m256 y, __m256 x);
// The real cube roots of eight floats; ±0, ±infinity and NaN come back unchanged.
__m256 Color_CbrtF8(__m256 x);

// The CAM16 conversion's powers, logarithm, cosines and sines, in color_cam16_batch.cpp beside
// the vector forms that take the same steps: x^y for x ≥ 0 (0 gives 0) and y > 0, the logarithm
// of x > 0; three powers of one exponent at once; cos a, cos b and sin b for |a|, |b| < 100.
f32 Color_PowF(f32 x, f32 y);
f32 Color_LogF(f32 x);
void Color_PowF3(const f32 x[3], f32 y, f32 out[3]);
void Color_CosSinF2(f32 a, f32 b, f32 *cosA, f32 *cosB, f32 *sinB);
