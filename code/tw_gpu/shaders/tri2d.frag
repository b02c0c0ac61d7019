// tri2d pixel stage: the vertex colour times the batch opacity, clipped to the batch clip
// rectangle unless it is the no-clip value.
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

layout(location = 0) in vec4 in_color;
layout(location = 0) out vec4 out_color;

void main() {
  vec4 clip = constants.clip;
  bool no_clip = clip.x <= -1e29 && clip.y <= -1e29 && clip.z <= -1e29 && clip.w <= -1e29;
  if (!no_clip && (gl_FragCoord.x < clip.x || gl_FragCoord.y < clip.y || gl_FragCoord.x >= clip.z || gl_FragCoord.y >= clip.w)) discard;
  out_color = vec4(in_color.rgb, in_color.a * constants.opacity);
}
