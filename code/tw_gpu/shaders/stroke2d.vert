// stroke2d vertex stage: a quad around the segment A-B, widened by half the thickness plus a
// pixel across and along, so the round ends and the anti-aliased edge fit.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "batch_constants.glsl"

layout(location = 0) in vec2 in_a;
layout(location = 1) in vec2 in_b;
layout(location = 2) in vec4 in_color;
layout(location = 3) in float in_thickness;
layout(location = 4) in float in_softness;
layout(location = 5) in vec2 in_unused;
layout(location = 6) in vec4 in_opacity;
layout(location = 7) in vec4 in_clip;

layout(location = 0) out vec2 out_local;
layout(location = 1) flat out vec4 out_segment;
layout(location = 2) flat out vec4 out_color;
layout(location = 3) flat out float out_half_thickness;
layout(location = 4) flat out vec4 out_clip;

void main() {
  vec2 corner = vec2(gl_VertexIndex & 1, (gl_VertexIndex >> 1) & 1) * 2.0 - 1.0;
  vec2 d = in_b - in_a;
  float len = length(d);
  vec2 along = len > 1e-6 ? d / len : vec2(1.0, 0.0);
  vec2 across = vec2(-along.y, along.x);
  float scale = max(0.5 * (constants.axis_scales.x + constants.axis_scales.y), 1e-6);
  float reach = in_thickness * 0.5 + 1.0 / scale;
  vec2 mid = (in_a + in_b) * 0.5;
  vec2 local = mid + along * corner.x * (len * 0.5 + reach) + across * corner.y * reach;
  out_local = local;
  out_segment = vec4(in_a, in_b);
  out_color = vec4(in_color.rgb, in_color.a * in_opacity.x);
  out_half_thickness = in_thickness * 0.5;
  out_clip = in_clip;
  gl_Position = ClipFromPixel(TransformPoint(constants.transform_col0, constants.transform_col1, local), constants.viewport_size);
}
