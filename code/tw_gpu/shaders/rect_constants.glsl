// Batch constants of the rect pipeline (256 bytes; offsets as the rectangle encoder writes them).
layout(std140, set = 0, binding = 16) uniform RectConstants {
  vec2 viewport_size;  // 0
  float one;           // 8
  float variant;       // 12: the batch's blend variant
  mat4 identity;       // 16
  vec4 transform_col0; // 80
  vec4 transform_col1; // 96
  vec4 transform_col2; // 112
  vec2 axis_scales;    // 128
  float smooth_mode;   // 136: 1 samples images linearly, else nearest
} constants;
