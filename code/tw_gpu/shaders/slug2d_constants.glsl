// Glyph constants (256 bytes): the orthographic matrix from pixels to clip space (written for
// Vulkan's downward y), the viewport size and the pass's glyph scale.
layout(std140, set = 0, binding = 16) uniform GlyphConstants {
  layout(row_major) mat4 projection;  // 0
  vec2 viewport_size;                 // 64
  float scale;                        // 72: 1.0 unless set
} constants;
