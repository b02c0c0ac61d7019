// rect pixel stage: rounded, bordered, soft-edged rectangles with corner colours, and images.
// Edge softness -1 is a plain textured quad; -2 an image box masked by the rounded corners,
// sampled by the batch mode; -3 the same with nearest sampling. Texels are sRGB data and are
// decoded to linear, so an image shows its file's colours on the sRGB target.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "rect_constants.glsl"

layout(set = 0, binding = 0) uniform texture2D run_texture;
layout(set = 0, binding = 49) uniform sampler point_sampler;
layout(set = 0, binding = 50) uniform sampler linear_sampler;

layout(location = 0) in vec2 in_local;
layout(location = 1) in vec2 in_uv;
layout(location = 2) flat in vec4 in_dst;
layout(location = 3) flat in vec4 in_color0;
layout(location = 4) flat in vec4 in_color1;
layout(location = 5) flat in vec4 in_color2;
layout(location = 6) flat in vec4 in_color3;
layout(location = 7) flat in vec4 in_radii;
layout(location = 8) flat in vec4 in_style;
layout(location = 9) flat in float in_opacity;
layout(location = 10) flat in vec4 in_clip;

layout(location = 0) out vec4 out_color;

// Set in the pipeline that draws only colour-only rectangles: the software rasteriser runs
// every branch of the shader for every pixel, samples included, whether taken or not.
layout(constant_id = 0) const bool kColorOnly = false;

vec4 SampleTexture(bool nearest) {
  if (kColorOnly) return vec4(1.0);
  vec4 texel = nearest ? texture(sampler2D(run_texture, point_sampler), in_uv) : texture(sampler2D(run_texture, linear_sampler), in_uv);
  return vec4(LinearFromSrgb(texel.rgb), texel.a);
}

void main() {
  if (OutsideClip(in_clip, gl_FragCoord.xy)) discard;
  float border = in_style.x;
  float softness = in_style.y;
  float color_only = in_style.z;
  bool smooth_sampling = constants.smooth_mode == 1.0;

  vec2 size = in_dst.zw - in_dst.xy;
  vec2 safe_size = mix(size, vec2(1.0), lessThan(abs(size), vec2(1e-6)));
  vec2 t = clamp((in_local - in_dst.xy) / safe_size, 0.0, 1.0);
  vec4 tint = mix(mix(in_color0, in_color1, t.y), mix(in_color2, in_color3, t.y), t.x);

  vec2 half_size = abs(size) * 0.5;
  vec2 centre = (in_dst.xy + in_dst.zw) * 0.5;
  float scale = 0.5 * (constants.axis_scales.x + constants.axis_scales.y);
  float d = RoundedBoxDistance(in_local - centre, half_size, in_radii) * scale;

  vec4 color;
  if (softness == -1.0) {
    color = tint * SampleTexture(!smooth_sampling);
  } else if (softness == -2.0 || softness == -3.0) {
    color = tint * SampleTexture(softness == -3.0 || !smooth_sampling);
    // The box's own rounded corners with a one-pixel anti-aliased edge.
    color.a *= EdgeCoverage(d, 1.0);
  } else {
    float coverage = EdgeCoverage(d, softness);
    if (border > 0.0) coverage *= 1.0 - EdgeCoverage(d + border * scale, softness);
    color = tint;
    if (color_only == 0.0) color *= SampleTexture(!smooth_sampling);
    color.a *= coverage;
  }
  color.a *= in_opacity;
  // Blend variants 1 to 4 have no source-alpha factor: the colour arrives already weighted by
  // its alpha, towards the value that leaves the frame unchanged (white for multiply, black
  // for exclusion, screen and add), so uncovered pixels of the quad change nothing.
  if (constants.variant == 2.0) color.rgb = mix(vec3(1.0), color.rgb, color.a);
  else if (constants.variant >= 1.0 && constants.variant <= 4.0) color.rgb *= color.a;
  out_color = color;
}
