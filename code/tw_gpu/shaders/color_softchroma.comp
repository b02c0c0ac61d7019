// ColorSoftChroma: per-pixel OKLab and the most chromatic pixel of each tile of the 8 × 8 grid,
// for the visible pixels (alpha > 0, set A) and the opaque ones (alpha ≥ 128, set B). Pass 0
// converts, counts and raises each tile's best squared chroma; pass 1 takes, among the pixels
// with that best value, the first in raster order (the smallest x | y << 16), as the CPU pass.
#version 450

#include "color_working.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 48) uniform sampler source_sampler;
layout(std140, set = 0, binding = 16) uniform SoftChromaConstants {
  uint width;
  uint height;
  uint tile_edge;
  uint pass_index;
  uint gamut;
} constants;
// Per pixel: L, a, b (f32 bits) and the squared chroma a² + b²; zero for transparent pixels.
layout(std430, set = 0, binding = 32) buffer PerPixel { uvec4 records[]; };
// Best squared chroma per tile (f32 bits; non-negative floats order as their bits).
layout(std430, set = 0, binding = 33) buffer BestA { uint best_a[64]; };
layout(std430, set = 0, binding = 34) buffer BestB { uint best_b[64]; };
layout(std430, set = 0, binding = 35) buffer PeakA { uint peak_a[64]; };
layout(std430, set = 0, binding = 36) buffer PeakB { uint peak_b[64]; };
layout(std430, set = 0, binding = 37) buffer CountA { uint count_a[64]; };
layout(std430, set = 0, binding = 38) buffer CountB { uint count_b[64]; };

// The tile column (or row) of image column (or row) i: the last of the eight ranges
// [t·size/8, max((t+1)·size/8, t·size/8 + 1)) clipped to size that holds it.
uint TileOf(uint i, uint size) {
  uint tile = 0u;
  for (uint t = 0u; t < 8u; t += 1u) {
    uint lo = t * size / 8u;
    uint hi = min(max((t + 1u) * size / 8u, lo + 1u), size);
    if (i >= lo && i < hi) tile = t;
  }
  return tile;
}

void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= constants.width || p.y >= constants.height) return;
  uint at = p.y * constants.width + p.x;
  uvec4 px = BytesOfTexel(texelFetch(sampler2D(source, source_sampler), ivec2(p), 0));
  if (px.a == 0u) return;
  uint tile = TileOf(p.y, constants.height) * 8u + TileOf(p.x, constants.width);
  if (constants.pass_index == 0u) {
    vec3 lab = OklabOfBytes(px.rgb, constants.gamut);
    precise float q = lab.y * lab.y + lab.z * lab.z;
    records[at] = uvec4(floatBitsToUint(lab), floatBitsToUint(q));
    atomicAdd(count_a[tile], 1u);
    atomicMax(best_a[tile], floatBitsToUint(q));
    if (px.a >= 128u) {
      atomicAdd(count_b[tile], 1u);
      atomicMax(best_b[tile], floatBitsToUint(q));
    }
    return;
  }
  uint q = records[at].w;
  uint packed_position = p.x | (p.y << 16);
  if (q == best_a[tile]) atomicMin(peak_a[tile], packed_position);
  if (px.a >= 128u && q == best_b[tile]) atomicMin(peak_b[tile], packed_position);
}
