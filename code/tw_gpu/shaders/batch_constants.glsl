// Batch constants of the tri2d, shape and stroke2d pipelines (256 bytes).
layout(std140, set = 0, binding = 16) uniform BatchConstants {
  vec2 viewport_size;  // 0
  float one;           // 8
  float opacity;       // 12: 1 - the batch's transparency
  vec4 transform_col0; // 16
  vec4 transform_col1; // 32
  vec4 transform_col2; // 48
  vec2 axis_scales;    // 64
  vec4 clip;           // 80: triangles only
} constants;
