// slug2d pixel stage: the coverage of a glyph outline at the pixel, from the quadratic curves
// of the two bands the pixel lies in. A ray toward +x counts the curves of the horizontal band
// it crosses, a ray toward +y those of the vertical band; each crossing adds coverage that
// ramps over one pixel around it, signed by the curve's direction, so the sum is the winding
// number with an anti-aliased edge. The two rays are blended by how close each lies to an
// edge, which keeps corners and edges in either direction smooth.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "slug2d_constants.glsl"
#include "tw_font_cache/fnt_bands.h"

layout(set = 0, binding = 0) uniform texture2D curve_texture;
layout(set = 0, binding = 1) uniform utexture2D band_texture;
layout(set = 0, binding = 48) uniform sampler point_sampler;

layout(location = 0) in vec2 in_em;
layout(location = 1) flat in uvec2 in_glyph;
layout(location = 2) flat in vec4 in_band_transform;
layout(location = 3) flat in vec4 in_color;

layout(location = 0) out vec4 out_color;

// Adds the crossings of a ray from the origin toward +x with the quadratic p0, p1, p2 (points
// relative to the sample, in em; ppem pixels per em along x). Which of the two roots count
// follows from the signs of the three y values alone, so a crossing at a point two curves
// share is counted exactly once.
void AddCrossings(vec2 p0, vec2 p1, vec2 p2, float ppem, inout float coverage, inout float weight) {
  uint shift = (p0.y > 0.0 ? 2u : 0u) + (p1.y > 0.0 ? 4u : 0u) + (p2.y > 0.0 ? 8u : 0u);
  uint code = (0x2E74u >> shift) & 3u;
  if (code == 0u) return;
  float a = p0.y - 2.0 * p1.y + p2.y;
  float b = p0.y - p1.y;
  float c = p0.y;
  float t1, t2;
  if (abs(a) < 1.0 / 65536.0) {
    t1 = c / (2.0 * b);
    t2 = t1;
  } else {
    // The two roots (b -+ d) / a, each in the form that avoids cancellation.
    float d = sqrt(max(b * b - a * c, 0.0));
    float q = b >= 0.0 ? b + d : b - d;
    float near_root = q != 0.0 ? c / q : 0.0;
    t1 = b >= 0.0 ? near_root : q / a;
    t2 = b >= 0.0 ? q / a : near_root;
  }
  float ax = p0.x - 2.0 * p1.x + p2.x;
  float bx = p0.x - p1.x;
  if ((code & 1u) != 0u) {
    float x = ((ax * t1 - 2.0 * bx) * t1 + p0.x) * ppem;
    coverage += clamp(x + 0.5, 0.0, 1.0);
    weight = max(weight, clamp(1.0 - abs(x) * 2.0, 0.0, 1.0));
  }
  if (code > 1u) {
    float x = ((ax * t2 - 2.0 * bx) * t2 + p0.x) * ppem;
    coverage -= clamp(x + 0.5, 0.0, 1.0);
    weight = max(weight, clamp(1.0 - abs(x) * 2.0, 0.0, 1.0));
  }
}

void main() {
  uint column = in_glyph.x & FNT_LOCATION_COLUMN_MASK;
  uint row = (in_glyph.x >> FNT_LOCATION_ROW_SHIFT) & FNT_LOCATION_ROW_MASK;
  uint second_count = (in_glyph.y & FNT_BANDWORD_SECOND_MASK) + 1u;
  uint high = in_glyph.y >> 16;
  uint first_count = (high & FNT_BANDWORD_FIRST_MASK) + 1u;
  bool even_odd = (high & FNT_BANDWORD_EVEN_ODD) != 0u;

  vec2 em = in_em;
  vec2 ppem = 1.0 / max(vec2(length(vec2(dFdx(em.x), dFdy(em.x))), length(vec2(dFdx(em.y), dFdy(em.y)))), vec2(1.0 / 65536.0));

  int h_band = clamp(int(floor(em.y * in_band_transform.z + in_band_transform.w)), 0, int(first_count) - 1);
  int v_band = clamp(int(floor(em.x * in_band_transform.x + in_band_transform.y)), 0, int(second_count) - 1);
  ivec2 entry = ivec2(column, row);

  // Horizontal band: references sorted by descending maximum x, so the walk stops at the first
  // curve wholly left of the pixel's fringe.
  float x_coverage = 0.0, x_weight = 0.0;
  uvec4 header = texelFetch(usampler2D(band_texture, point_sampler), entry + ivec2(h_band, 0), 0);
  for (uint i = 0u; i < header.x; i += 1u) {
    uvec4 ref = texelFetch(usampler2D(band_texture, point_sampler), entry + ivec2(header.y + i, 0), 0);
    vec4 c0 = texelFetch(sampler2D(curve_texture, point_sampler), ivec2(ref.xy), 0);
    vec4 c1 = texelFetch(sampler2D(curve_texture, point_sampler), ivec2(ref.x + 1u, ref.y), 0);
    vec2 p0 = c0.xy - em, p1 = c0.zw - em, p2 = c1.xy - em;
    if (max(max(p0.x, p1.x), p2.x) * ppem.x < -0.5) break;
    AddCrossings(p0, p1, p2, ppem.x, x_coverage, x_weight);
  }

  // Vertical band, the same with x and y exchanged. Exchanging the axes mirrors the outline,
  // which turns the winding's sign, so the sum is negated to match the horizontal one.
  float y_coverage = 0.0, y_weight = 0.0;
  header = texelFetch(usampler2D(band_texture, point_sampler), entry + ivec2(int(first_count) + v_band, 0), 0);
  for (uint i = 0u; i < header.x; i += 1u) {
    uvec4 ref = texelFetch(usampler2D(band_texture, point_sampler), entry + ivec2(header.y + i, 0), 0);
    vec4 c0 = texelFetch(sampler2D(curve_texture, point_sampler), ivec2(ref.xy), 0);
    vec4 c1 = texelFetch(sampler2D(curve_texture, point_sampler), ivec2(ref.x + 1u, ref.y), 0);
    vec2 p0 = c0.xy - em, p1 = c0.zw - em, p2 = c1.xy - em;
    if (max(max(p0.y, p1.y), p2.y) * ppem.y < -0.5) break;
    AddCrossings(p0.yx, p1.yx, p2.yx, ppem.y, y_coverage, y_weight);
  }
  y_coverage = -y_coverage;

  float blended = abs(x_coverage * x_weight + y_coverage * y_weight) / max(x_weight + y_weight, 1.0 / 65536.0);
  float coverage = max(blended, min(abs(x_coverage), abs(y_coverage)));
  if (even_odd) coverage = 1.0 - abs(1.0 - mod(coverage, 2.0));
  coverage = clamp(coverage, 0.0, 1.0);
  out_color = vec4(in_color.rgb, in_color.a * coverage);
}
