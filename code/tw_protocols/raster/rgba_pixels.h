// Straight RGBA8 pixels as the decoders write them: one u32 whose bytes in memory are R, G, B, A
// (the little-endian packing of r | g << 8 | b << 16 | a << 24), and the row converters of the
// uncompressed formats. A converter reads exactly count source pixels and writes count pixels.
#pragma once

#include "tw_base/base_core.h"

inline u32 Rgba_Pack(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }
inline void Rgba_Store(u8 *dst, u32 rgba) { memcpy(dst, &rgba, 4); }

// Red, green, blue byte triples; alpha 255.
void Rgba_FromRgb(u8 *dst, const u8 *src, u64 count);
// Blue, green, red byte triples; alpha 255.
void Rgba_FromBgr(u8 *dst, const u8 *src, u64 count);
// Blue, green, red, alpha quadruples; with zero_alpha_opaque an alpha of 0 becomes 255.
void Rgba_FromBgra(u8 *dst, const u8 *src, u64 count, b32 zero_alpha_opaque);
// One grey byte per pixel; alpha 255.
void Rgba_FromGrey(u8 *dst, const u8 *src, u64 count);
