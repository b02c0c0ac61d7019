// tri2d vertex stage: untextured triangles in pixels through the batch transform.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "batch_constants.glsl"

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_color;

layout(location = 0) out vec4 out_color;

void main() {
  vec2 p = TransformPoint(constants.transform_col0, constants.transform_col1, in_position.xy);
  gl_Position = ClipFromPixel(p, constants.viewport_size);
  out_color = in_color;
}
