// Helpers shared by the 2-D pipelines: pixel to clip space, the batch transform, sRGB
// conversions, the per-instance clip test and rounded-rectangle coverage.

// Clip space y points down in Vulkan, as the frame's pixel rows do.
vec4 ClipFromPixel(vec2 p, vec2 viewport_size) {
  return vec4(p / viewport_size * 2.0 - 1.0, 0.0, 1.0);
}

// The batch transform arrives as three columns (m00, m10, m20), (m01, m11, m21), (m02, m12, m22)
// of the row-major matrix; a point maps as x' = x m00 + y m10 + m20, y' = x m01 + y m11 + m21.
vec2 TransformPoint(vec4 col0, vec4 col1, vec2 p) {
  return vec2(dot(col0.xyz, vec3(p, 1.0)), dot(col1.xyz, vec3(p, 1.0)));
}

bool IsNoClip(vec4 clip) {
  return clip.x <= -1e29 && clip.y <= -1e29 && clip.z <= -1e29 && clip.w <= -1e29;
}

bool OutsideClip(vec4 clip, vec2 frag) {
  return !IsNoClip(clip) && (frag.x < clip.x || frag.y < clip.y || frag.x >= clip.z || frag.y >= clip.w);
}

vec3 LinearFromSrgb(vec3 c) {
  vec3 lo = c / 12.92;
  vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
  return mix(hi, lo, lessThanEqual(c, vec3(0.04045)));
}

vec3 SrgbFromLinear(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  vec3 lo = c * 12.92;
  vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, lessThan(c, vec3(0.0031308)));
}

// Signed distance to a rounded box around the origin with half size b; radii are top-left,
// bottom-left, top-right, bottom-right (y down), each limited to the smaller half size.
float RoundedBoxDistance(vec2 p, vec2 b, vec4 radii) {
  float r = p.x < 0.0 ? (p.y < 0.0 ? radii.x : radii.y) : (p.y < 0.0 ? radii.z : radii.w);
  r = clamp(r, 0.0, min(b.x, b.y));
  vec2 q = abs(p) - b + r;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

// Coverage of a signed distance in pixels: a linear ramp over softness pixels centred on the
// edge; softness 0 is a hard edge at the pixel centre.
float EdgeCoverage(float d, float softness) {
  if (softness <= 0.0) return d <= 0.0 ? 1.0 : 0.0;
  return clamp(0.5 - d / softness, 0.0, 1.0);
}
