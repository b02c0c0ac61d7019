// tri2d vertex stage: untextured triangles in pixels, through the batch transform to clip
// space (y down, as the frame's pixel rows).
#version 450

layout(std140, set = 0, binding = 16) uniform Tri2DConstants {
  vec2 viewport_size;
  float one;
  float opacity;
  vec4 transform_col0;
  vec4 transform_col1;
  vec4 transform_col2;
  vec2 axis_scales;
  vec4 clip;
} constants;

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_color;

layout(location = 0) out vec4 out_color;

void main() {
  vec2 p = constants.transform_col0.xy * in_position.x + constants.transform_col1.xy * in_position.y + constants.transform_col2.xy;
  vec2 ndc = p / constants.viewport_size * 2.0 - 1.0;
  gl_Position = vec4(ndc, 0.0, 1.0);
  out_color = in_color;
}
