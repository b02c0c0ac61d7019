// A quad over the whole viewport from four strip vertices; the scissor limits what is drawn.
void EmitViewportQuad() {
  vec2 corner = vec2(gl_VertexIndex & 1, (gl_VertexIndex >> 1) & 1);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
