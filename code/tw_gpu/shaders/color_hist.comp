// ColorHist: the palette histogram over a lightness × chroma × hue grid of the working space.
// Per opaque pixel: its bin by the palette module's rule, the count, the three coordinates as
// signed fixed point (wrapping two's complement sums) and the first pixel in raster order
// (the smallest x | y << 16).
#version 450

#include "color_working.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 48) uniform sampler source_sampler;
// The palette module's 40-byte parameter block.
layout(std140, set = 0, binding = 16) uniform HistConstants {
  uint width;
  uint height;
  uint bins_l;
  uint bins_c;
  uint bins_h;
  uint chroma_range_bits;  // f32
  uint mode;               // 0 OKLab, 1 CAM16-UCS, 2 PaletteLab
  uint gamut;
  uint alpha_threshold;
  uint scale;
} constants;
layout(std430, set = 0, binding = 32) buffer Counts { uint counts[]; };
layout(std430, set = 0, binding = 33) buffer Sum0 { uint sum0[]; };
layout(std430, set = 0, binding = 34) buffer Sum1 { uint sum1[]; };
layout(std430, set = 0, binding = 35) buffer Sum2 { uint sum2[]; };
layout(std430, set = 0, binding = 36) buffer Packed { uint packed_pixel[]; };

uint FixedPoint(float v) {
  precise float scaled = v * float(constants.scale);
  return uint(int(floor(scaled + 0.5)));
}

void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= constants.width || p.y >= constants.height) return;
  uvec4 px = BytesOfTexel(texelFetch(sampler2D(source, source_sampler), ivec2(p), 0));
  if (px.a < constants.alpha_threshold) return;
  vec3 c = constants.mode == 1u   ? Cam16WorkingOfBytes(px.rgb)
           : constants.mode == 2u ? PaletteLabOfBytes(px.rgb)
                                  : OklabOfBytes(px.rgb, constants.gamut);
  float range = uintBitsToFloat(constants.chroma_range_bits);
  precise float C = sqrt(c.y * c.y + c.z * c.z);
  float fl = min(float(constants.bins_l) - 1.0, max(0.0, trunc(float(constants.bins_l) * c.x)));
  precise float cr = C / range * float(constants.bins_c);
  float fc = min(float(constants.bins_c) - 1.0, max(0.0, trunc(cr)));
  uint iH = 0u;
  if (!(C < 0.025 * range)) {
    float h = atan(c.z, c.y);
    if (h < 0.0) h += 6.2831855;
    precise float sector = h / 6.2831855 * float(constants.bins_h);
    iH = uint(min(float(constants.bins_h) - 1.0, max(0.0, trunc(sector))));
  }
  uint bin = (uint(fl) * constants.bins_c + uint(fc)) * constants.bins_h + iH;
  atomicAdd(counts[bin], 1u);
  atomicAdd(sum0[bin], FixedPoint(c.x));
  atomicAdd(sum1[bin], FixedPoint(c.y));
  atomicAdd(sum2[bin], FixedPoint(c.z));
  atomicMin(packed_pixel[bin], p.x | (p.y << 16));
}
