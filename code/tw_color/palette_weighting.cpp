// Candidate weighting between the candidate list and the selection: groups of vivid colours,
// the favoured hues, skin tones, moderate chroma and placement on compositional lines.
#include <cmath>
#include <cstring>

#include "tw_color/palette_extract.h"

// The points in cells of at least the radius (a little more, so that rounding cannot hide a
// neighbour), each cell's points in index order; at most 64 cells a side.
struct PaletteShiftGrid {
  f32 lo[3];
  f32 cell[3];
  u32 dim[3];
  u32 *start;  // per cell, its first entry in order; one more for the end
  u32 *order;  // point indices, cell by cell
};

static u32 PaletteShiftCell(const PaletteShiftGrid *grid, u32 axis, f32 v) {
  f32 at = (v - grid->lo[axis]) / grid->cell[axis];
  if (!(at > 0)) return 0;
  return at >= (f32)(grid->dim[axis] - 1) ? grid->dim[axis] - 1 : (u32)at;
}

static b32 PaletteShiftGridBuild(Arena *arena, PaletteShiftGrid *grid, const f32 *points, u64 m, f32 radius) {
  f32 hi[3];
  for (u32 a = 0; a < 3; a += 1) grid->lo[a] = hi[a] = points[a];
  for (u64 j = 0; j < m; j += 1) {
    for (u32 a = 0; a < 3; a += 1) {
      f32 v = points[j * 3 + a];
      if (!std::isfinite(v)) return 0;
      grid->lo[a] = Min(grid->lo[a], v), hi[a] = Max(hi[a], v);
    }
  }
  f32 side = radius * 1.01f;
  if (!(side > 0) || !std::isfinite(side)) return 0;
  u64 cells = 1;
  for (u32 a = 0; a < 3; a += 1) {
    f32 span = hi[a] - grid->lo[a];
    f32 count = Min(64.0f, floorf(span / side) + 1);
    grid->dim[a] = (u32)count;
    grid->cell[a] = Max(side, span / count);
    cells *= grid->dim[a];
  }
  grid->start = PushArray(arena, u32, cells + 1);
  grid->order = PushArrayNoZero(arena, u32, m);
  u32 *cellOf = PushArrayNoZero(arena, u32, m);
  for (u64 j = 0; j < m; j += 1) {
    const f32 *p = points + j * 3;
    u32 x = PaletteShiftCell(grid, 0, p[0]), y = PaletteShiftCell(grid, 1, p[1]), z = PaletteShiftCell(grid, 2, p[2]);
    cellOf[j] = (x * grid->dim[1] + y) * grid->dim[2] + z;
    grid->start[cellOf[j] + 1] += 1;
  }
  for (u64 c = 0; c < cells; c += 1) grid->start[c + 1] += grid->start[c];
  u32 *fill = PushArrayNoZero(arena, u32, cells);
  memcpy(fill, grid->start, cells * sizeof(u32));
  for (u64 j = 0; j < m; j += 1) grid->order[fill[cellOf[j]]++] = (u32)j;
  return 1;
}

// Sets the bit of every point within the flat kernel of mode (the same test as the full scan,
// so the same points), and returns the lowest and highest words touched.
static void PaletteShiftWindow(const PaletteShiftGrid *grid, const f32 *points, const f32 *mode, f32 r2, u64 *bits,
                               u64 *firstWord, u64 *lastWord) {
  u32 at[3];
  for (u32 a = 0; a < 3; a += 1) at[a] = PaletteShiftCell(grid, a, mode[a]);
  u64 first = ~0ull, last = 0;
  for (u32 x = at[0] ? at[0] - 1 : 0; x <= Min(at[0] + 1, grid->dim[0] - 1); x += 1) {
    for (u32 y = at[1] ? at[1] - 1 : 0; y <= Min(at[1] + 1, grid->dim[1] - 1); y += 1) {
      u32 row = (x * grid->dim[1] + y) * grid->dim[2];
      u32 z0 = at[2] ? at[2] - 1 : 0, z1 = Min(at[2] + 1, grid->dim[2] - 1);
      for (u32 k = grid->start[row + z0]; k < grid->start[row + z1 + 1]; k += 1) {
        u32 j = grid->order[k];
        const f32 *p = points + (u64)j * 3;
        f32 d0 = p[0] - mode[0], d1 = p[1] - mode[1], d2 = p[2] - mode[2];
        if (d0 * d0 + d1 * d1 + d2 * d2 > r2) continue;
        bits[j / 64] |= 1ull << (j % 64);
        first = Min(first, (u64)j / 64), last = Max(last, (u64)j / 64);
      }
    }
  }
  *firstWord = first, *lastWord = last;
}

void PaletteCluster_MeanShift(Arena *arena, const f32 *points, const f32 *weights, u64 m, f32 radius, f32 **centres,
                              u32 **labels, u64 *k) {
  *centres = 0;
  *labels = 0;
  *k = 0;
  if (m == 0) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  f32 *modes = PushArrayNoZero(scratch.arena, f32, m * 3);
  f32 *next = PushArrayNoZero(scratch.arena, f32, m * 3);
  for (u64 i = 0; i < m * 3; i += 1) modes[i] = points[i];
  f32 r2 = radius * radius;
  // A mode's next place depends only on which points its window holds, so one that did not move
  // holds the same points again and never moves after: it is copied, not recomputed.
  u8 *settled = PushArray(scratch.arena, u8, m);
  // The window's points are found through the grid and summed in index order from a bit set, as
  // the scan over every point sums them; without a grid (coordinates not finite, m past u32)
  // every point is tested.
  PaletteShiftGrid grid = {};
  b32 useGrid = m <= 0xFFFFFFFFull && PaletteShiftGridBuild(scratch.arena, &grid, points, m, radius);
  u64 *bits = useGrid ? PushArray(scratch.arena, u64, (m + 63) / 64) : 0;
  for (int iter = 0; iter < 300; iter += 1) {
    f32 largest = 0;
    for (u64 i = 0; i < m; i += 1) {
      const f32 *mode = modes + i * 3;
      f32 *out = next + i * 3;
      if (settled[i]) {
        out[0] = mode[0], out[1] = mode[1], out[2] = mode[2];
        continue;
      }
      f64 s0 = 0, s1 = 0, s2 = 0, sw = 0;
      if (useGrid) {
        u64 first, last;
        PaletteShiftWindow(&grid, points, mode, r2, bits, &first, &last);
        for (u64 word = first; word <= last && first <= last; word += 1) {
          u64 set = bits[word];
          bits[word] = 0;
          while (set) {
            u64 j = word * 64 + (u64)__builtin_ctzll(set);
            set &= set - 1;
            const f32 *p = points + j * 3;
            sw += weights[j];
            s0 += (f64)weights[j] * p[0];
            s1 += (f64)weights[j] * p[1];
            s2 += (f64)weights[j] * p[2];
          }
        }
      } else {
        for (u64 j = 0; j < m; j += 1) {
          const f32 *p = points + j * 3;
          f32 d0 = p[0] - mode[0], d1 = p[1] - mode[1], d2 = p[2] - mode[2];
          if (d0 * d0 + d1 * d1 + d2 * d2 > r2) continue;
          sw += weights[j];
          s0 += (f64)weights[j] * p[0];
          s1 += (f64)weights[j] * p[1];
          s2 += (f64)weights[j] * p[2];
        }
      }
      if (sw > 0) {
        out[0] = (f32)(s0 / sw), out[1] = (f32)(s1 / sw), out[2] = (f32)(s2 / sw);
      } else {
        out[0] = mode[0], out[1] = mode[1], out[2] = mode[2];
      }
      f32 e0 = out[0] - mode[0], e1 = out[1] - mode[1], e2 = out[2] - mode[2];
      largest = Max(largest, sqrtf(e0 * e0 + e1 * e1 + e2 * e2));
      settled[i] = e0 == 0 && e1 == 0 && e2 == 0;
    }
    f32 *swap = modes;
    modes = next;
    next = swap;
    if (largest < 0.001f) break;
  }
  f32 *c = PushArrayNoZero(arena, f32, m * 3);
  u32 *l = PushArrayNoZero(arena, u32, m);
  u64 count = 0;
  for (u64 i = 0; i < m; i += 1) {
    const f32 *mode = modes + i * 3;
    f32 bestD = 0;
    i64 best = -1;
    for (u64 j = 0; j < count; j += 1) {
      f32 d0 = c[j * 3] - mode[0], d1 = c[j * 3 + 1] - mode[1], d2 = c[j * 3 + 2] - mode[2];
      f32 d = sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
      if (best < 0 || d < bestD) best = (i64)j, bestD = d;
    }
    if (best >= 0 && bestD < radius / 2) {
      l[i] = (u32)best;
    } else {
      c[count * 3] = mode[0], c[count * 3 + 1] = mode[1], c[count * 3 + 2] = mode[2];
      l[i] = (u32)count;
      count += 1;
    }
  }
  ScratchEnd(scratch);
  *centres = c;
  *labels = l;
  *k = count;
}

void PaletteCandidates_BoostChromaticClusters(Arena *arena, PaletteCandidate *candidates, u64 n, f32 chromaBias,
                                              f32 maxChroma, u64 *clusters) {
  *clusters = 0;
  f32 s = Max(0.0f, chromaBias);
  if (s < 0.05f || n == 0) return;
  f32 M = maxChroma;
  for (u64 i = 0; i < n; i += 1) M = Max(M, candidates[i].chroma);
  if (!(M > 0)) return;
  f32 t = Max(0.05f, 0.35f * M);
  u64 m = 0;
  for (u64 i = 0; i < n; i += 1) m += (candidates[i].chroma >= t && candidates[i].weight > 0) ? 1 : 0;
  if (m < 3) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 *index = PushArrayNoZero(scratch.arena, u64, m);
  f32 *points = PushArrayNoZero(scratch.arena, f32, m * 3);
  f32 *weights = PushArrayNoZero(scratch.arena, f32, m);
  u64 j = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *c = candidates + i;
    if (!(c->chroma >= t && c->weight > 0)) continue;
    index[j] = i;
    points[j * 3] = c->c0, points[j * 3 + 1] = c->c1, points[j * 3 + 2] = c->c2;
    weights[j] = (0.6f + c->chroma) * c->weight;
    j += 1;
  }
  f32 *centres;
  u32 *labels;
  u64 k;
  PaletteCluster_MeanShift(scratch.arena, points, weights, m, 0.05f, &centres, &labels, &k);
  *clusters = k;
  if (k > 0) {
    f64 *W = PushArray(scratch.arena, f64, k);
    f64 *WC = PushArray(scratch.arena, f64, k);
    for (u64 p = 0; p < m; p += 1) {
      W[labels[p]] += weights[p];
      WC[labels[p]] += (f64)weights[p] * candidates[index[p]].chroma;
    }
    f64 maxMean = 0, total = 0;
    for (u64 c = 0; c < k; c += 1) {
      if (W[c] > 0) maxMean = Max(maxMean, WC[c] / W[c]);
      total += W[c];
    }
    if (maxMean > t) {
      for (u64 p = 0; p < m; p += 1) {
        u32 c = labels[p];
        if (W[c] == 0) continue;
        f32 rel = Max(0.0f, (f32)((WC[c] / W[c]) / maxMean));
        f32 f = (rel * 0.55f + 0.45f) * s * (1.0f - 0.7f * (f32)(W[c] / total)) + 1.0f;
        PaletteCandidate *cand = candidates + index[p];
        cand->weight = Min(1.0f, f * cand->weight);
      }
    }
  }
  ScratchEnd(scratch);
}

void PaletteCandidates_HueBoost(PaletteCandidate *candidates, u64 n, const PaletteOptions *options) {
  f32 s = options->hueBoost, sigma = options->hueSigma;
  if (!(s > 0) || n == 0 || !(sigma > 0)) return;
  const f32 twoPi = 6.2831855f, pi = 3.14159265f;
  f32 cap = Max(Max(1.0f, options->hueWeight[0]), Max(options->hueWeight[1], options->hueWeight[2])) * s + 1.0f;
  for (u64 i = 0; i < n; i += 1) {
    PaletteCandidate *c = candidates + i;
    if (!(c->weight > 0) || !(c->chroma >= 0.03f)) continue;
    f32 g = 0;
    for (int k = 0; k < 3; k += 1) {
      f32 d = fabsf(c->hue - options->hueCentre[k]);
      // One fold always ends below π; a hue far beyond the circle gives a negative d, squared below.
      while (d > pi) d = twoPi - d;
      g = Max(g, expf(-d * d / (2.0f * sigma * sigma)) * options->hueWeight[k]);
    }
    if (g > 0) c->weight = Min(cap, (g * s + 1.0f) * c->weight);
  }
}

void PaletteCandidates_SkinBoost(PaletteCandidate *candidates, u64 n, const f32 *cam16) {
  f64 total = 0, matched = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *c = candidates + i;
    if (c->count == 0 || !(c->weight > 0)) continue;
    total += (f64)c->count;
    if (PaletteCandidate_IsSkinTone(c, cam16 ? cam16 + i * 3 : 0)) matched += (f64)c->count;
  }
  f32 ratio = total > 0 ? (f32)(matched / total) : 0.0f;
  f32 t = Min(1.0f, Max(0.0f, (ratio - 0.35f) / 0.35f));
  f32 f1 = 1.85f - 0.63f * t, f2 = 1.3f - 0.21999991f * t;
  f32 bestScore = -1;
  i64 best = -1;
  for (u64 i = 0; i < n; i += 1) {
    PaletteCandidate *c = candidates + i;
    const f32 *u = cam16 ? cam16 + i * 3 : 0;
    if (!PaletteCandidate_IsSkinTone(c, u)) continue;
    c->weight *= f1;
    f32 C = u ? sqrtf(u[1] * u[1] + u[2] * u[2]) : 120.0f * c->chroma;
    f32 score = (C / 40.0f + 0.5f) * c->weight;
    if (score > bestScore) bestScore = score, best = (i64)i;
  }
  if (best >= 0) candidates[best].weight *= f2;
}

void PaletteCandidates_ChromaPlacementWeights(PaletteCandidate *candidates, u64 n, const f32 *cam16, u32 optionsSpace,
                                              PaletteComposition composition, i32 width, i32 height) {
  if (n == 0 || width < 1 || height < 1) return;
  f32 scale = optionsSpace == 0 ? 12.0f : 0.1f;
  f32 k1 = 0.65f * composition.placement, k2 = 0.3f * composition.complexity;
  for (u64 i = 0; i < n; i += 1) {
    PaletteCandidate *c = candidates + i;
    f32 C = c->chroma;
    if (optionsSpace == 0 && cam16) C = sqrtf(cam16[i * 3 + 1] * cam16[i * 3 + 1] + cam16[i * 3 + 2] * cam16[i * 3 + 2]);
    if (C < scale) c->weight *= 1.0f + 0.55f * Min(1.0f, Max(0.0f, C / scale));
    if (c->hasPixel) {
      f32 p = PaletteExtract_PlacementScore(((f32)c->x + 0.5f) / (f32)width, ((f32)c->y + 0.5f) / (f32)height);
      c->weight *= (1.0f + p * k1) * (1.0f + (0.65f * p + 0.35f) * k2);
    }
  }
}

f32 PaletteCandidate_ChromaSalience(const PaletteCandidate *candidate, const f32 *triple, i32 useTriple, f32 scale) {
  f32 C = (useTriple && triple) ? sqrtf(triple[1] * triple[1] + triple[2] * triple[2]) : candidate->chroma;
  f32 t = Min(1.0f, Max(0.0f, C / Max(scale, 0.0001f)));
  f32 k = 1.0f / (log2f((f32)candidate->count + 1.0f) + 1.0f);
  f32 warm = 0;
  if (t > 0.2f) {
    warm = Max(Min(1.25f, Max(0.0f, fabsf(candidate->c1) / 0.07f)),
               0.65f * Min(1.25f, Max(0.0f, candidate->c2 / 0.07f)));
  }
  return (1.0f + 0.55f * warm) * k * t;
}
