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

#define SUBSAMPLES 4

// Adds the crossings of a ray from the origin toward +x with the quadratic p0, p1, p2 (points
// relative to the sample, in em; ppem pixels per em along x). Which of the two roots count
// follows from the signs of the three y values alone, so a crossing at a point two curves
// share is counted exactly once. weight gathers, for crossings within a pixel, how steep the
// edge is there (1 for an edge across the ray, 0 for one along it).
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
    vec2 t = vec2(ax * t1 - bx, a * t1 - b);
    if (abs(x) < 1.0) weight += abs(t.y) / max(length(t), 1e-12);
  }
  if (code > 1u) {
    float x = ((ax * t2 - 2.0 * bx) * t2 + p0.x) * ppem;
    coverage -= clamp(x + 0.5, 0.0, 1.0);
    vec2 t = vec2(ax * t2 - bx, a * t2 - b);
    if (abs(x) < 1.0) weight += abs(t.y) / max(length(t), 1e-12);
  }
}

uint column_base, row_base, first_count, second_count;

float FilledFromWinding(float winding, bool even_odd) {
  float w = abs(winding);
  if (even_odd) w = 1.0 - abs(1.0 - mod(w, 2.0));
  return clamp(w, 0.0, 1.0);
}

// One ray toward +x (axis 0) or +y (axis 1) from the sample at em; gives (filled part of the
// ray's pixel span, weight).
vec2 Ray(vec2 em, vec2 ppem, uint axis, bool even_odd) {
  ivec2 entry = ivec2(column_base, row_base);
  int band = axis == 0u ? clamp(int(floor(em.y * in_band_transform.z + in_band_transform.w)), 0, int(first_count) - 1)
                        : int(first_count) + clamp(int(floor(em.x * in_band_transform.x + in_band_transform.y)), 0, int(second_count) - 1);
  float ray_ppem = axis == 0u ? ppem.x : ppem.y;
  float coverage = 0.0, weight = 0.0;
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
    AddCrossings(p0, p1, p2, ray_ppem, coverage, weight);
  }
  return vec2(FilledFromWinding(coverage, even_odd), weight);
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

  vec2 rows = vec2(0.0), columns = vec2(0.0);
  for (int k = 0; k < SUBSAMPLES; k += 1) {
    float offset = (float(k) + 0.5) / float(SUBSAMPLES) - 0.5;
    rows += Ray(em + vec2(0.0, offset / ppem.y), ppem, 0u, even_odd);
    columns += Ray(em + vec2(offset / ppem.x, 0.0), ppem, 1u, even_odd);
  }
  rows.x /= float(SUBSAMPLES);
  columns.x /= float(SUBSAMPLES);
  float total = rows.y + columns.y;
  float coverage = total > 0.0 ? (rows.x * rows.y + columns.x * columns.y) / total : 0.5 * (rows.x + columns.x);
  out_color = vec4(in_color.rgb, in_color.a * coverage);
}
