// slug2d pixel stage: the coverage of a glyph outline over the pixel, from the quadratic
// curves of the bands the pixel lies in. A ray toward +x counts the curves of its horizontal
// band; each crossing adds the part of the ray's one-pixel span left of it, signed by the
// curve's direction, so the sum is the winding number filtered across x. Four such rays at
// sub-rows of the pixel filter it across y as well. Four rays toward +y at sub-columns do the
// same with the axes exchanged. Rows measure steep edges exactly and columns flat ones, so the
// two estimates are blended by the direction of the edges each one crossed near the pixel.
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

// Adds the crossings of four rays toward +x with the quadratic p0, p1, p2: the rays leave
// from the origin moved by offsets along y (points relative to the pixel's centre, in em;
// ppem pixels per em along x). Which of the two roots count follows from the signs of the
// three y values alone, so a crossing at a point two curves share is counted exactly once.
// weight gathers, for crossings within a pixel, how steep the edge is there (1 for an edge
// across the ray, 0 for one along it). Lanes outside mask are left alone.
void AddCrossings(vec2 p0, vec2 p1, vec2 p2, vec4 offsets, float ppem, bvec4 mask, inout vec4 coverage, inout vec4 weight) {
  vec4 y0 = p0.y - offsets, y1 = p1.y - offsets, y2 = p2.y - offsets;
  uvec4 shift = uvec4(greaterThan(y0, vec4(0.0))) * 2u + uvec4(greaterThan(y1, vec4(0.0))) * 4u + uvec4(greaterThan(y2, vec4(0.0))) * 8u;
  uvec4 code = (uvec4(0x2E74u) >> shift) & 3u;
  code = mix(uvec4(0u), code, mask);
  if (all(equal(code, uvec4(0u)))) return;
  // The offsets move only the constant term.
  float a = p0.y - 2.0 * p1.y + p2.y;
  float b = p0.y - p1.y;
  vec4 c = y0;
  vec4 t1, t2;
  if (abs(a) < 1.0 / 65536.0) {
    t1 = c / (2.0 * b);
    t2 = t1;
  } else {
    // The two roots (b -+ d) / a, each in the form that avoids cancellation.
    vec4 d = sqrt(max(b * b - a * c, vec4(0.0)));
    vec4 q = b >= 0.0 ? b + d : b - d;
    vec4 near_root = mix(vec4(0.0), c / q, notEqual(q, vec4(0.0)));
    t1 = b >= 0.0 ? near_root : q / a;
    t2 = b >= 0.0 ? q / a : near_root;
  }
  float ax = p0.x - 2.0 * p1.x + p2.x;
  float bx = p0.x - p1.x;
  vec4 x1 = ((ax * t1 - 2.0 * bx) * t1 + p0.x) * ppem;
  vec4 x2 = ((ax * t2 - 2.0 * bx) * t2 + p0.x) * ppem;
  bvec4 use1 = notEqual(code & 1u, uvec4(0u));
  bvec4 use2 = greaterThan(code, uvec4(1u));
  coverage += mix(vec4(0.0), clamp(x1 + 0.5, 0.0, 1.0), use1) - mix(vec4(0.0), clamp(x2 + 0.5, 0.0, 1.0), use2);
  // Steepness |dy| / |(dx, dy)| of the tangent at each root.
  vec4 tx1 = ax * t1 - bx, ty1 = a * t1 - b, tx2 = ax * t2 - bx, ty2 = a * t2 - b;
  vec4 s1 = abs(ty1) * inversesqrt(max(tx1 * tx1 + ty1 * ty1, 1e-24));
  vec4 s2 = abs(ty2) * inversesqrt(max(tx2 * tx2 + ty2 * ty2, 1e-24));
  weight += mix(vec4(0.0), s1, bvec4(uvec4(use1) * uvec4(lessThan(abs(x1), vec4(1.0)))));
  weight += mix(vec4(0.0), s2, bvec4(uvec4(use2) * uvec4(lessThan(abs(x2), vec4(1.0)))));
}

uint column_base, row_base, first_count, second_count;

vec4 FilledFromWinding(vec4 winding, bool even_odd) {
  vec4 w = abs(winding);
  if (even_odd) w = 1.0 - abs(1.0 - mod(w, 2.0));
  return clamp(w, 0.0, 1.0);
}

// Four rays toward +x (axis 0) or +y (axis 1) from the pixel's centre em, moved across the ray
// by offsets (em). Rays in one band share one walk over its curves. Gives the mean filled part
// of the rays' pixel spans and the summed weight.
vec2 Rays(vec2 em, vec4 offsets, vec2 ppem, uint axis, bool even_odd) {
  ivec2 entry = ivec2(column_base, row_base);
  vec2 e = axis == 0u ? em : em.yx;
  float ray_ppem = axis == 0u ? ppem.x : ppem.y;
  // Band of each ray: horizontal bands split y, vertical bands split x.
  vec4 across = e.y + offsets;
  ivec4 bands = axis == 0u ? clamp(ivec4(floor(across * in_band_transform.z + in_band_transform.w)), 0, int(first_count) - 1)
                           : int(first_count) + clamp(ivec4(floor(across * in_band_transform.x + in_band_transform.y)), 0, int(second_count) - 1);
  vec4 coverage = vec4(0.0), weight = vec4(0.0);
  for (int k = 0; k < 4; k += 1) {
    int band = bands[k];
    // Each distinct band once, for the rays in it.
    if ((k > 0 && band == bands[0]) || (k > 1 && band == bands[1]) || (k > 2 && band == bands[2])) continue;
    bvec4 mask = equal(bands, ivec4(band));
    uvec4 header = texelFetch(usampler2D(band_texture, point_sampler), entry + ivec2(band, 0), 0);
    for (uint i = 0u; i < header.x; i += 1u) {
      uvec4 ref = texelFetch(usampler2D(band_texture, point_sampler), entry + ivec2(header.y + i, 0), 0);
      vec4 c0 = texelFetch(sampler2D(curve_texture, point_sampler), ivec2(ref.xy), 0);
      vec4 c1 = texelFetch(sampler2D(curve_texture, point_sampler), ivec2(ref.x + 1u, ref.y), 0);
      vec2 p0 = c0.xy - em, p1 = c0.zw - em, p2 = c1.xy - em;
      if (axis == 1u) p0 = p0.yx, p1 = p1.yx, p2 = p2.yx;
      // References are sorted by descending maximum along the ray: the rest lie wholly behind
      // the pixel's span.
      if (max(max(p0.x, p1.x), p2.x) * ray_ppem < -0.5) break;
      AddCrossings(p0, p1, p2, offsets, ray_ppem, mask, coverage, weight);
    }
  }
  vec4 filled = FilledFromWinding(coverage, even_odd);
  return vec2(dot(filled, vec4(0.25)), weight.x + weight.y + weight.z + weight.w);
}

void main() {
  column_base = in_glyph.x & FNT_LOCATION_COLUMN_MASK;
  row_base = (in_glyph.x >> FNT_LOCATION_ROW_SHIFT) & FNT_LOCATION_ROW_MASK;
  second_count = (in_glyph.y & FNT_BANDWORD_SECOND_MASK) + 1u;
  uint high = in_glyph.y >> 16;
  first_count = (high & FNT_BANDWORD_FIRST_MASK) + 1u;
  bool even_odd = (high & FNT_BANDWORD_EVEN_ODD) != 0u;

  vec2 em = in_em;
  vec2 ppem = 1.0 / max(vec2(length(vec2(dFdx(em.x), dFdy(em.x))), length(vec2(dFdx(em.y), dFdy(em.y)))), vec2(1.0 / 65536.0));

  // Sub-rows and sub-columns at the centres of four equal slices of the pixel.
  const vec4 slices = vec4(-0.375, -0.125, 0.125, 0.375);
  vec2 rows = Rays(em, slices / ppem.y, ppem, 0u, even_odd);
  vec2 columns = Rays(em, slices / ppem.x, ppem, 1u, even_odd);
  float total = rows.y + columns.y;
  float coverage = total > 0.0 ? (rows.x * rows.y + columns.x * columns.y) / total : 0.5 * (rows.x + columns.x);
  out_color = vec4(in_color.rgb, in_color.a * coverage);
}
