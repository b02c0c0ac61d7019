// The histogram's bins from the GPU hooks' sums, the first pixel of bins the GPU leaves without
// one, the bin weights and the candidate list made from the weighted bins.
#include <cmath>
#include <cstring>

#include "tw_color/palette_extract.h"

static u64 PaletteBinsExpected(const PaletteOptions *options) {
  return (u64)options->binsL * options->binsC * options->binsH;
}

i32 PaletteExtract_GpuHistogram(Arena *arena, const u8 *pixels, const PaletteHistogramParams *params,
                                PaletteGpuHistogram *out) {
  if (!out) return 0;
  memset(out, 0, sizeof(*out));
  if (!pixels || !arena || !palette_color_hist_hook || !params || params->space > 2 || params->width == 0 ||
      params->height == 0)
    return 0;
  u64 n = (u64)params->binsL * params->binsC * params->binsH;
  if (n == 0) return 0;
  u32 *counts = PushArray(arena, u32, n);
  u32 *s0 = PushArray(arena, u32, n);
  u32 *s1 = PushArray(arena, u32, n);
  u32 *s2 = PushArray(arena, u32, n);
  u32 *packed = PushArrayNoZero(arena, u32, n);
  memset(packed, 0xFF, n * 4);
  if (!palette_color_hist_hook(pixels, params, counts, s0, s1, s2, packed, n)) return 0;
  *out = PaletteHistogram_FromGpuSums(arena, counts, (const i32 *)s0, (const i32 *)s1, (const i32 *)s2, packed, n,
                                      params->fixedPointScale);
  return 1;
}

PaletteGpuHistogram PaletteHistogram_FromGpuSums(Arena *arena, const u32 *counts, const i32 *sum0, const i32 *sum1,
                                                 const i32 *sum2, const u32 *packed, u64 binCount, u32 scale) {
  PaletteGpuHistogram out = {};
  out.binCount = binCount;
  out.counts = PushArray(arena, u32, binCount);
  out.packed = PushArrayNoZero(arena, u32, binCount);
  out.sum0 = PushArray(arena, f64, binCount);
  out.sum1 = PushArray(arena, f64, binCount);
  out.sum2 = PushArray(arena, f64, binCount);
  f64 k = scale ? 1.0 / (f64)scale : 0.0;
  out.maxChroma = 0;
  out.minChroma = 1e30f;
  for (u64 i = 0; i < binCount; i += 1) {
    out.counts[i] = counts[i];
    out.packed[i] = packed ? packed[i] : 0xFFFFFFFFu;
    out.sum0[i] = (f64)sum0[i] * k;
    out.sum1[i] = (f64)sum1[i] * k;
    out.sum2[i] = (f64)sum2[i] * k;
    if (counts[i]) {
      f64 a = out.sum1[i] / counts[i], b = out.sum2[i] / counts[i];
      f32 c = (f32)sqrt(b * b + a * a);
      out.maxChroma = Max(out.maxChroma, c);
      if (c > 0) out.minChroma = Min(out.minChroma, c);
    }
  }
  if (out.minChroma > 1e29f) out.minChroma = 0;
  return out;
}

PaletteBins PaletteBins_FromGpuHistogram(Arena *arena, PaletteGpuHistogram gpu, f32 chromaRange) {
  PaletteBins bins = {};
  bins.counts = gpu.counts;
  bins.sum0 = gpu.sum0;
  bins.sum1 = gpu.sum1;
  bins.sum2 = gpu.sum2;
  bins.maxChroma = gpu.maxChroma;
  bins.minChroma = gpu.minChroma;
  bins.chromaRange = chromaRange;
  bins.binCount = gpu.binCount;
  bins.x = PushArray(arena, u16, gpu.binCount);
  bins.y = PushArray(arena, u16, gpu.binCount);
  bins.hasPixel = PushArray(arena, u8, gpu.binCount);
  for (u64 i = 0; i < gpu.binCount; i += 1) {
    if (gpu.counts[i] && gpu.packed && gpu.packed[i] != 0xFFFFFFFFu) {
      bins.x[i] = (u16)(gpu.packed[i] & 0xFFFF);
      bins.y[i] = (u16)(gpu.packed[i] >> 16);
      bins.hasPixel[i] = 1;
    }
  }
  PaletteBins_ListFilled(arena, &bins);
  return bins;
}

void PaletteBins_FillPixels(PaletteBins *bins, const f32 *weights, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space) {
  if (!bins || !pixels || width < 1 || height < 1 || bins->binCount != PaletteBinsExpected(options)) return;
  u64 needed = 0;
  for (u64 k = 0; k < bins->filledCount; k += 1) {
    u64 i = bins->filled[k];
    if (!bins->hasPixel[i] && (!weights || weights[i] > 0)) needed += 1;
  }
  if (needed == 0) return;
  f32 range = bins->chromaRange < 1e-6f ? 1.0f : bins->chromaRange;
  for (u64 y = 0; y < (u64)height && needed; y += 1) {
    const u8 *row = pixels + y * (u64)width * 4;
    for (u64 x = 0; x < (u64)width && needed; x += 1) {
      const u8 *p = row + x * 4;
      if (p[3] < 128) continue;
      f32 c[3], chroma;
      u64 i = PaletteBin_OfColor(p, options, range, gamut, space, c, &chroma);
      if (bins->counts[i] && !bins->hasPixel[i] && (!weights || weights[i] > 0) && x <= U16Max && y <= U16Max) {
        bins->x[i] = (u16)x;
        bins->y[i] = (u16)y;
        bins->hasPixel[i] = 1;
        needed -= 1;
      }
    }
  }
}

f32 PaletteBin_Weight(f32 l, f32 c, f32 mb, f32 lb, f32 maxC, f32 minC, f32 R) {
  f32 top = maxC > 0 ? Min(maxC, R) : R;
  f32 t = 0;
  if (top > minC && top - minC > 0.0001f) {
    t = Min(1.0f, Max(0.0f, (c - minC) / (top - minC)));
  } else if (top > 0) {
    t = Min(1.0f, Max(0.0f, c / top));
  }
  const f32 pi = 3.14159265f;
  f32 fc = 1, fl = 1;
  if (!(fabsf(mb) < 0.01f)) fc = expf(fabsf(mb) * pi * ((mb >= 0 ? t : 1.0f - t) - 0.5f));
  if (!(fabsf(lb) < 0.01f)) fl = expf(fabsf(lb) * pi * ((lb >= 0 ? l : 1.0f - l) - 0.5f));
  f32 p = Max(0.0f, mb);
  f32 d = 0;
  if (p > 0) {
    f32 e = Max(0.0f, 1.0f - t / 0.35f);
    d = e * e;
  }
  f32 damp = Max(0.25f, 1.0f - p * 0.35f * d);
  f32 core = powf(fl, 1.5f) * powf(fc, 1.5f) * damp;
  f32 s = Max(1.5f * l, 8.0f * c);
  f32 r;
  if (s <= 0) {
    r = 0;
  } else if (s >= 1) {
    r = 1;
  } else {
    f32 u = 2.0f * s - 1.0f;
    r = ((1.5f - 0.5f * u * u) * u + 1.0f) * 0.5f;
  }
  return Max(0.0001f, r * core);
}

void PaletteExtract_BinWeights(Arena *arena, const PaletteBins *bins, const PaletteOptions *options, f32 chromaBias,
                               f32 lightnessBias, f32 **weights, u64 *positiveBins) {
  u64 n = bins->binCount;
  f32 *w = PushArray(arena, f32, n);
  *weights = w;
  *positiveBins = 0;
  if (n == 0 || n != PaletteBinsExpected(options)) return;
  // Empty bins add nothing to any sum below and keep weight 0, so only the filled ones are visited.
  const u32 *filled = bins->filled;
  u64 filledCount = bins->filledCount;
  u64 total = 0;
  for (u64 k = 0; k < filledCount; k += 1) total += bins->counts[filled[k]];
  f32 tc = Min(0.12f, Max(0.04f, 0.6f * bins->maxChroma));
  f32 R = bins->chromaRange > 0 ? bins->chromaRange : options->chromaRange;
  u32 bL = options->binsL, bC = options->binsC, bH = options->binsH;
  u64 chromatic = 0;
  for (u64 k = 0; k < filledCount; k += 1) {
    u64 i = filled[k];
    u32 iC = (u32)((i / bH) % bC);
    if (((f32)iC + 0.5f) / (f32)bC * R >= tc) chromatic += bins->counts[i];
  }
  f32 share = total ? (f32)((f64)chromatic / (f64)total) : 0.0f;
  f32 m = Max(0.0f, chromaBias);
  f32 g = m > 0 ? Min(3.0f, 2.0f * Max(0.0f, 1.0f - share) * m + 1.0f) : 1.0f;
  f32 maxW = 0;
  // The weight of a bin depends on its lightness and chroma sectors only: worked out once per
  // sector pair (NaN: not yet) rather than for every hue sector.
  TempArena scratch = ScratchBegin(&arena, 1);
  f32 *sectorWeight = PushArrayNoZero(scratch.arena, f32, (u64)bL * bC);
  for (u64 k = 0; k < (u64)bL * bC; k += 1) sectorWeight[k] = NAN;
  for (u64 k = 0; k < filledCount; k += 1) {
    u64 i = filled[k];
    u32 iC = (u32)((i / bH) % bC);
    u32 iL = (u32)(i / ((u64)bH * bC));
    f32 l = ((f32)iL + 0.5f) / (f32)bL;
    f32 c = ((f32)iC + 0.5f) / (f32)bC * R;
    f32 *weight = sectorWeight + (u64)iL * bC + iC;
    if (*weight != *weight) {
      *weight = PaletteBin_Weight(l, c, chromaBias, lightnessBias, bins->maxChroma, bins->minChroma, R);
    }
    f32 v = *weight * (f32)bins->counts[i];
    if (c >= tc) v *= g;
    w[i] = v;
    maxW = Max(maxW, v);
  }
  ScratchEnd(scratch);
  f32 k = maxW > 0.01f ? 1.0f / logf(maxW / 0.01f) : 0.0f;
  for (u64 slot = 0; slot < filledCount; slot += 1) {
    u64 i = filled[slot];
    if (w[i] == 0) continue;
    w[i] = w[i] > 0.01f ? logf(w[i] / 0.01f) * k : 0.0f;
    if (w[i] > 0) *positiveBins += 1;
  }
}

PaletteCandidate *PaletteCandidates_FromBins(Arena *arena, const f32 *weights, const PaletteBins *bins,
                                             const PaletteOptions *options, u64 *count) {
  *count = 0;
  if (options->binsL == 0 || !weights) return 0;
  // Only bins with a count become candidates; weights are never negative, so "not 0" and
  // "above 0" pick the same bins.
  u64 n = 0;
  for (u64 k = 0; k < bins->filledCount; k += 1) n += weights[bins->filled[k]] > 0 ? 1 : 0;
  PaletteCandidate *out = PushArray(arena, PaletteCandidate, n);
  u64 j = 0;
  for (u64 k = 0; k < bins->filledCount && j < n; k += 1) {
    u64 i = bins->filled[k];
    if (weights[i] == 0) continue;
    PaletteCandidate *c = out + j;
    f64 cnt = (f64)bins->counts[i];
    c->c0 = (f32)(bins->sum0[i] / cnt);
    c->c1 = (f32)(bins->sum1[i] / cnt);
    c->c2 = (f32)(bins->sum2[i] / cnt);
    c->L = c->c0;
    c->chroma = sqrtf(c->c1 * c->c1 + c->c2 * c->c2);
    c->hue = atan2f(c->c2, c->c1);
    c->count = bins->counts[i];
    c->weight = weights[i];
    c->hasPixel = bins->hasPixel[i];
    if (c->hasPixel) {
      c->x = bins->x[i];
      c->y = bins->y[i];
    }
    j += 1;
  }
  *count = j;
  return out;
}
