// tri2d pixel stage: the vertex colour times the batch opacity, clipped to the batch clip.
// Triangles are not anti-aliased.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "batch_constants.glsl"

layout(location = 0) in vec4 in_color;
layout(location = 0) out vec4 out_color;

void main() {
  if (OutsideClip(constants.clip, gl_FragCoord.xy)) discard;
  out_color = vec4(in_color.rgb, in_color.a * constants.opacity);
}
