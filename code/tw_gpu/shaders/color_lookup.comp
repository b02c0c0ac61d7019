// ColorLookup: every pixel of the source replaced by the palette colour nearest to it in OKLab
// (squared distance, the first of equal distances wins). The lookup buffer holds n working-space
// coordinates (x, y, z, 0) followed by the n colours' RGBA.
#version 450

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 48) uniform sampler source_sampler;
layout(std430, set = 0, binding = 1) readonly buffer Lookup {
  vec4 entries[];
} lookup;
layout(std140, set = 0, binding = 16) uniform LookupConstants {
  uint mode;
  uint width;
  uint height;
  uint color_count;
  uint unused0;
  uint lookup_size;
  uint first_row;
  uint row_count;
} constants;
layout(set = 0, binding = 32, rgba8) uniform writeonly image2D destination;

float DecodeSrgb(float v) {
  // The palette module's switch point: the single-precision crossing of the curve's pieces.
  return v < 0.040448237 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

vec3 OklabFromEncoded(vec3 c) {
  vec3 lin = vec3(DecodeSrgb(c.r), DecodeSrgb(c.g), DecodeSrgb(c.b));
  float l = 0.41222146 * lin.r + 0.53633255 * lin.g + 0.051445995 * lin.b;
  float m = 0.2119035 * lin.r + 0.6806995 * lin.g + 0.10739696 * lin.b;
  float s = 0.08830246 * lin.r + 0.28171885 * lin.g + 0.6299787 * lin.b;
  // Linear sRGB in [0, 1] keeps l, m and s non-negative, so pow is defined.
  float l_ = pow(max(l, 0.0), 1.0 / 3.0), m_ = pow(max(m, 0.0), 1.0 / 3.0), s_ = pow(max(s, 0.0), 1.0 / 3.0);
  return vec3(0.21045426 * l_ + 0.7936178 * m_ - 0.004072047 * s_,
              1.9779985 * l_ - 2.4285922 * m_ + 0.4505937 * s_,
              0.025904037 * l_ + 0.78277177 * m_ - 0.80867577 * s_);
}

void main() {
  // A dispatch covers the band of rows from first_row on (row_count 0: to the last row).
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(0, int(constants.first_row));
  if (p.x >= int(constants.width) || p.y >= int(constants.height)) return;
  if (constants.row_count != 0u && uint(p.y) >= constants.first_row + constants.row_count) return;
  // A count beyond what the buffer holds is cut to it.
  uint n = min(constants.color_count, uint(lookup.entries.length()) / 2u);
  if (n == 0u) return;
  vec4 c = texelFetch(sampler2D(source, source_sampler), p, 0);
  vec3 lab = OklabFromEncoded(c.rgb);
  uint best = 0u;
  float best_d = 3.4e38;
  for (uint i = 0u; i < n; i += 1u) {
    vec3 d = lab - lookup.entries[i].xyz;
    float dist = dot(d, d);
    if (dist < best_d) {
      best_d = dist;
      best = i;
    }
  }
  imageStore(destination, p, lookup.entries[n + best]);
}
