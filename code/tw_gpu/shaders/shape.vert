// shape vertex stage: an instanced quad over the shape's bounds (already grown by the edge
// softness) plus a pixel for the anti-aliased edge.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "batch_constants.glsl"

layout(location = 0) in vec4 in_bounds;
layout(location = 1) in vec4 in_color;
layout(location = 2) in float in_softness;
layout(location = 3) in uint in_first_segment;
layout(location = 4) in uint in_segment_count;
layout(location = 5) in vec4 in_opacity;
layout(location = 6) in vec4 in_clip;

layout(location = 0) out vec2 out_local;
layout(location = 1) flat out vec4 out_color;
layout(location = 2) flat out float out_softness;
layout(location = 3) flat out uvec2 out_segments;
layout(location = 4) flat out vec4 out_clip;

void main() {
  vec2 corner = vec2(gl_VertexIndex & 1, (gl_VertexIndex >> 1) & 1);
  vec2 scales = max(constants.axis_scales, vec2(1e-6));
  vec2 grow = vec2(1.0) / scales;
  vec2 local = mix(in_bounds.xy - grow, in_bounds.zw + grow, corner);
  out_local = local;
  out_color = vec4(in_color.rgb, in_color.a * in_opacity.x);
  out_softness = in_softness;
  out_segments = uvec2(in_first_segment, in_segment_count);
  out_clip = in_clip;
  gl_Position = ClipFromPixel(TransformPoint(constants.transform_col0, constants.transform_col1, local), constants.viewport_size);
}
