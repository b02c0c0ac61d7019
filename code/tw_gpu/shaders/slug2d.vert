// slug2d vertex stage: one corner of a glyph quad. The corner moves half a pixel further out
// along its dilation direction, and its em coordinate by the same amount through the inverse
// size, so the anti-aliased fringe of the outline always fits inside the quad.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "slug2d_constants.glsl"

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_dilation;
layout(location = 2) in vec2 in_em;
layout(location = 3) in uvec2 in_glyph;  // location word, band word
layout(location = 4) in vec4 in_inverse_size;
layout(location = 5) in vec4 in_band_transform;
layout(location = 6) in vec4 in_color;

layout(location = 0) out vec2 out_em;
layout(location = 1) flat out uvec2 out_glyph;
layout(location = 2) flat out vec4 out_band_transform;
layout(location = 3) flat out vec4 out_color;

void main() {
  float scale = constants.scale > 0.0 ? constants.scale : 1.0;
  vec2 p = in_position * scale + in_dilation * 0.5;
  out_em = in_em + in_dilation * 0.5 * vec2(in_inverse_size.x, in_inverse_size.w) / scale;
  gl_Position = constants.projection * vec4(p, 0.0, 1.0);
  out_glyph = in_glyph;
  out_band_transform = in_band_transform;
  out_color = in_color;
}
