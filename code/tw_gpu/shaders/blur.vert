// blur vertex stage: both directions draw one quad over the viewport.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "fullscreen_quad.glsl"

void main() { EmitViewportQuad(); }
