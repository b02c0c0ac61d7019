// rect vertex stage: one instanced unit quad per rectangle or image. The destination grows by
// the edge softness so the anti-aliased edge fits; plain and boxed images keep their quad.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "rect_constants.glsl"

layout(location = 0) in vec4 in_dst;
layout(location = 1) in vec4 in_src;
layout(location = 2) in vec4 in_color0;  // top-left
layout(location = 3) in vec4 in_color1;  // bottom-left
layout(location = 4) in vec4 in_color2;  // top-right
layout(location = 5) in vec4 in_color3;  // bottom-right
layout(location = 6) in vec4 in_radii;
layout(location = 7) in vec4 in_style;  // border thickness, edge softness, colour-only factor
layout(location = 8) in uint in_texture_index;
layout(location = 9) in vec4 in_opacity;
layout(location = 10) in vec4 in_clip;

layout(location = 0) out vec2 out_local;
layout(location = 1) out vec2 out_uv;
layout(location = 2) flat out vec4 out_dst;
layout(location = 3) flat out vec4 out_color0;
layout(location = 4) flat out vec4 out_color1;
layout(location = 5) flat out vec4 out_color2;
layout(location = 6) flat out vec4 out_color3;
layout(location = 7) flat out vec4 out_radii;
layout(location = 8) flat out vec4 out_style;
layout(location = 9) flat out float out_opacity;
layout(location = 10) flat out vec4 out_clip;

void main() {
  vec2 corner = vec2(gl_VertexIndex & 1, (gl_VertexIndex >> 1) & 1);
  float softness = in_style.y;
  // Room for the anti-aliased fringe in local units; textured quads (-1 and below) stay exact.
  vec2 scales = max(constants.axis_scales, vec2(1e-6));
  vec2 grow = softness >= 0.0 ? vec2(softness * 0.5 + 1.0) / scales : vec2(0.0);
  vec2 p0 = in_dst.xy - grow;
  vec2 p1 = in_dst.zw + grow;
  vec2 local = mix(p0, p1, corner);
  vec2 size = in_dst.zw - in_dst.xy;
  vec2 safe_size = mix(size, vec2(1.0), lessThan(abs(size), vec2(1e-6)));
  vec2 t = (local - in_dst.xy) / safe_size;
  out_local = local;
  out_uv = mix(in_src.xy, in_src.zw, t);
  out_dst = in_dst;
  out_color0 = in_color0;
  out_color1 = in_color1;
  out_color2 = in_color2;
  out_color3 = in_color3;
  out_radii = in_radii;
  out_style = in_style;
  out_opacity = in_opacity.x;
  out_clip = in_clip;
  gl_Position = ClipFromPixel(TransformPoint(constants.transform_col0, constants.transform_col1, local), constants.viewport_size);
}
