// invert pixel stage: the backdrop under a rounded, soft-edged area inverted in sRGB terms.
// Effect 2 (the crosshair guide lines) also lifts the result away from the backdrop where plain
// inversion changes little (mid greys), towards the colour that contrasts with the interface's
// surface, so the line stays visible on any image. Strength scales the result's alpha.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"

layout(std140, set = 0, binding = 16) uniform InvertConstants {
  vec4 rect;          // 0
  vec4 radii;         // 16
  float softness;     // 32
  float strength;     // 36
  vec2 target_size;   // 40
  uint effect;        // 48
  vec4 region;        // 64
  vec3 surface;       // 80: the interface's surface colour (linear)
  float lift_gain;    // 92: how fast the lift fades as inversion changes more (2.0)
  float lift_limit;   // 96: the largest lift, as a multiple of the remaining gap (1.45)
  float lift_power;   // 100: shape of the fade (1.0)
  float lift_contrast;// 104: pull of the contrast colour (1.15)
} constants;

layout(set = 0, binding = 0) uniform texture2D backdrop;
layout(set = 0, binding = 48) uniform sampler linear_sampler;

layout(location = 0) out vec4 out_color;

float Luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main() {
  vec2 half_size = abs(constants.rect.zw - constants.rect.xy) * 0.5;
  vec2 centre = (constants.rect.xy + constants.rect.zw) * 0.5;
  float d = RoundedBoxDistance(gl_FragCoord.xy - centre, half_size, constants.radii);
  // Both forms are computed and one selected, with no branch on a constant: lavapipe compiles
  // a shader again, and keeps the copy, each time the constants of a branch it can fold change.
  float soft_mask = clamp(0.5 - d / constants.softness, 0.0, 1.0);
  float hard_mask = d <= 0.0 ? 1.0 : 0.0;
  float mask = constants.softness > 0.0 ? soft_mask : hard_mask;

  vec3 c = texture(sampler2D(backdrop, linear_sampler), gl_FragCoord.xy / constants.target_size).rgb;
  vec3 e = SrgbFromLinear(c);
  vec3 inverted = 1.0 - e;
  float change = abs(Luma(inverted) - Luma(e));
  float fade = pow(clamp(1.0 - change * constants.lift_gain, 0.0, 1.0), constants.lift_power);
  vec3 surface = SrgbFromLinear(constants.surface);
  // Dark backdrops lift towards white, light ones towards the surface colour darkened.
  vec3 contrast = Luma(e) < 0.5 ? vec3(1.0) : surface * (1.0 / constants.lift_contrast);
  float amount = clamp(fade * (constants.lift_limit - 1.0) * 2.0, 0.0, 1.0);
  vec3 lifted = mix(inverted, contrast, amount);
  vec3 result = constants.effect == 2u ? lifted : inverted;
  out_color = vec4(LinearFromSrgb(clamp(result, 0.0, 1.0)), mask * constants.strength);
}
