// blur pixel stage, one direction per draw. Horizontal: reads the backdrop (linear through its
// sRGB view) at the region's back-buffer pixels and writes the scratch target from (0, 0).
// Vertical: reads the scratch target, writes the frame inside the region, and masks by the
// blurred rectangle's rounded corners. Each weight entry merges two neighbouring taps into one
// linear sample at a fractional offset.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"

layout(std140, set = 0, binding = 16) uniform BlurConstants {
  vec4 rect;         // 0: the blurred area in window pixels
  vec4 radii;        // 16
  vec2 step;         // 32: (1 / W, 0) horizontal, (0, sy / rh) vertical
  vec2 size;         // 40: (W, H) horizontal, (tw, th) vertical
  uint taps;         // 48
  float scale_x;     // 52
  float scale_y;     // 56
  vec4 region;       // 64
} constants;

layout(std140, set = 0, binding = 17) uniform BlurWeights {
  vec4 entries[32];  // (weight, offset, 0, 0)
} weights;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 48) uniform sampler linear_sampler;

// The direction and the tap count come from the vertex stage: lavapipe compiles a pixel stage
// again, and keeps the copy, each time the constants that a loop or branch reads change.
layout(location = 0) flat in uint in_taps;
layout(location = 1) flat in uint in_horizontal;

layout(location = 0) out vec4 out_color;

void main() {
  bool horizontal = in_horizontal != 0u;
  vec2 origin = floor(constants.region.xy);
  vec2 uv;
  if (horizontal) {
    uv = (origin + gl_FragCoord.xy) / constants.size;
  } else {
    vec2 region_size = max(ceil(constants.region.zw) - origin, vec2(1.0));
    uv = (gl_FragCoord.xy - origin) / region_size * vec2(constants.scale_x, constants.scale_y);
  }
  uint taps = in_taps;
  vec4 sum = texture(sampler2D(source, linear_sampler), uv) * weights.entries[0].x;
  for (uint i = 1u; i < taps; i += 1u) {
    vec2 offset = constants.step * weights.entries[i].y;
    float w = weights.entries[i].x;
    sum += (texture(sampler2D(source, linear_sampler), uv + offset) + texture(sampler2D(source, linear_sampler), uv - offset)) * w;
  }
  if (horizontal) {
    // The scratch target is cleared and drawn without blending in effect: alpha 1 keeps rgb.
    out_color = vec4(sum.rgb, 1.0);
    return;
  }
  vec2 half_size = abs(constants.rect.zw - constants.rect.xy) * 0.5;
  vec2 centre = (constants.rect.xy + constants.rect.zw) * 0.5;
  float mask = EdgeCoverage(RoundedBoxDistance(gl_FragCoord.xy - centre, half_size, constants.radii), 1.0);
  out_color = vec4(sum.rgb, mask);
}
