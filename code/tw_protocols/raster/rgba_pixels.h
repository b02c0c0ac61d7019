// Straight RGBA8 pixels as the decoders write them: one u32 whose bytes in memory are R, G, B, A
// (the little-endian packing of r | g << 8 | b << 16 | a << 24).
#pragma once

#include "tw_base/base_core.h"

inline u32 Rgba_Pack(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }
inline void Rgba_Store(u8 *dst, u32 rgba) { memcpy(dst, &rgba, 4); }
