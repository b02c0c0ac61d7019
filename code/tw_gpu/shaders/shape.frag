// shape pixel stage: over the instance's outline segments (lines and arcs), the winding number
// of the pixel along a ray towards +x and the smallest distance to any segment; the non-zero
// rule decides inside, and coverage ramps over the edge softness (one pixel when it is 0).
#version 450
#extension GL_GOOGLE_include_directive : require
#include "draw2d_common.glsl"
#include "batch_constants.glsl"

struct PathSegment {
  uint kind;  // 0 line: a = end, b = start; 1 arc: a = start point, b = centre
  uint unused0;
  float radius;
  float start_angle;
  vec2 a;
  vec2 b;
  float end_angle;
  uint unused1;
};

layout(std430, set = 0, binding = 0) readonly buffer Segments {
  PathSegment segments[];
};

layout(location = 0) in vec2 in_local;
layout(location = 1) flat in vec4 in_color;
layout(location = 2) flat in float in_softness;
layout(location = 3) flat in uvec2 in_segments;
layout(location = 4) flat in vec4 in_clip;

layout(location = 0) out vec4 out_color;

const float TAU = 6.28318530718;

float SegmentDistance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float len2 = dot(ab, ab);
  float t = len2 > 0.0 ? clamp(dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  return length(p - (a + t * ab));
}

// Whether the angle lies on the arc from s to e, travelled in either direction.
bool AngleOnArc(float angle, float s, float e) {
  float span = e - s;
  float delta = span >= 0.0 ? mod(angle - s, TAU) : mod(s - angle, TAU);
  return delta <= abs(span);
}

void main() {
  if (OutsideClip(in_clip, gl_FragCoord.xy)) discard;
  vec2 p = in_local;
  int winding = 0;
  float best = 1e30;
  uint end = in_segments.x + in_segments.y;
  for (uint i = in_segments.x; i < end; i += 1u) {
    PathSegment s = segments[i];
    if (s.kind == 0u) {
      vec2 from = s.b, to = s.a;
      best = min(best, SegmentDistance(p, from, to));
      // Half-open in y, so a ray through a shared vertex counts once.
      if ((from.y <= p.y) != (to.y <= p.y)) {
        float x = from.x + (p.y - from.y) * (to.x - from.x) / (to.y - from.y);
        if (x > p.x) winding += to.y > from.y ? 1 : -1;
      }
    } else {
      vec2 c = s.b;
      float r = s.radius;
      vec2 rel = p - c;
      float angle = atan(rel.y, rel.x);
      if (AngleOnArc(angle, s.start_angle, s.end_angle)) {
        best = min(best, abs(length(rel) - r));
      } else {
        vec2 end_point = c + r * vec2(cos(s.end_angle), sin(s.end_angle));
        best = min(best, min(length(p - s.a), length(p - end_point)));
      }
      float dy = p.y - c.y;
      if (abs(dy) < r) {
        float dx = sqrt(r * r - dy * dy);
        float direction = s.end_angle >= s.start_angle ? 1.0 : -1.0;
        for (int k = 0; k < 2; k += 1) {
          float x = k == 0 ? c.x + dx : c.x - dx;
          if (x <= p.x) continue;
          float theta = atan(dy, x - c.x);
          // The arc's end belongs to the next piece; its start to this one.
          if (!AngleOnArc(theta, s.start_angle, s.end_angle) || AngleOnArc(theta, s.end_angle, s.end_angle)) continue;
          float dy_dtheta = r * cos(theta) * direction;
          if (dy_dtheta > 0.0) winding += 1;
          else if (dy_dtheta < 0.0) winding -= 1;
        }
      }
    }
  }
  float scale = 0.5 * (constants.axis_scales.x + constants.axis_scales.y);
  float signed_distance = (winding != 0 ? -best : best) * scale;
  float softness = in_softness > 0.0 ? in_softness : 1.0;
  float coverage = clamp(0.5 - signed_distance / softness, 0.0, 1.0);
  out_color = vec4(in_color.rgb, in_color.a * coverage);
}
