// blur vertex stage: both directions draw one quad over the viewport; the pixel stage's tap
// count and direction are handed on as flat values.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "fullscreen_quad.glsl"

layout(std140, set = 0, binding = 16) uniform BlurConstants {
  vec4 rect;
  vec4 radii;
  vec2 step;
  vec2 size;
  uint taps;
} constants;

layout(location = 0) flat out uint out_taps;
layout(location = 1) flat out uint out_horizontal;

void main() {
  EmitViewportQuad();
  out_taps = min(constants.taps, 32u);
  out_horizontal = constants.step.y == 0.0 ? 1u : 0u;
}
