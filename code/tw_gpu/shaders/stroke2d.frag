// stroke2d pixel stage: coverage from the distance to the segment, which gives round ends and
// keeps the joints of flattened curves closed. The instance carries its own opacity.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "batch_constants.glsl"

layout(location = 0) in vec2 in_local;
layout(location = 1) flat in vec4 in_segment;
layout(location = 2) flat in vec4 in_color;
layout(location = 3) flat in float in_half_thickness;
layout(location = 4) flat in vec4 in_clip;

layout(location = 0) out vec4 out_color;

void main() {
  if (OutsideClip(in_clip, gl_FragCoord.xy)) discard;
  vec2 a = in_segment.xy, b = in_segment.zw;
  vec2 ab = b - a;
  float len2 = dot(ab, ab);
  float t = len2 > 0.0 ? clamp(dot(in_local - a, ab) / len2, 0.0, 1.0) : 0.0;
  float scale = 0.5 * (constants.axis_scales.x + constants.axis_scales.y);
  float distance = length(in_local - (a + t * ab)) * scale;
  float coverage = clamp(in_half_thickness * scale - distance + 0.5, 0.0, 1.0);
  out_color = vec4(in_color.rgb, in_color.a * coverage);
}
