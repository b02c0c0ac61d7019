// invert vertex stage: one quad over the viewport per record; the scissor is the record's region.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "fullscreen_quad.glsl"

void main() { EmitViewportQuad(); }
