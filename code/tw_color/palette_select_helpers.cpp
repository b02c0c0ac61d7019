// Selection helpers around the greedy passes.
#include <cmath>

#include "tw_color/palette_select_helpers.h"

static f32 PaletteUnit(f32 v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

static f32 PaletteHueSimilarity(const PaletteCandidate *p, const PaletteCandidate *q) {
  return 1 - PaletteUnit(PaletteCandidate_HueDelta(p, q) / 1.2217306f);
}

u32 PaletteCandidates_CountGreenish(const PaletteCandidate *candidates, u64 n) {
  u32 count = 0;
  for (u64 i = 0; candidates && i < n; i += 1) {
    const PaletteCandidate *c = candidates + i;
    if (c->count != 0 && c->c1 < -0.04f && c->chroma > 0.04f) count += 1;
  }
  return count;
}

void PaletteCandidates_BoostHighlight(PaletteCandidate *candidates, u64 n, const f32 *cam16, u32 cam16Flag) {
  if (!candidates || n == 0) return;
  u64 total = 0, maxCount = 0;
  for (u64 i = 0; i < n; i += 1) total += candidates[i].count, maxCount = Max(maxCount, candidates[i].count);
  u64 t = Max(maxCount / 50, (u64)1);
  b32 useCam = cam16Flag && cam16;
  f32 lmax = -1e30f;
  for (u64 i = 0; i < n; i += 1) {
    f32 l = useCam ? cam16[i * 3] / 100.0f : candidates[i].c0;
    if (candidates[i].count >= t) lmax = Max(lmax, l);
  }
  u64 sum = 0;
  i64 highlight = -1;
  for (u64 i = 0; i < n; i += 1) {
    f32 l = useCam ? cam16[i * 3] / 100.0f : candidates[i].c0;
    if (!(l >= lmax - 0.06f)) continue;
    sum += candidates[i].count;
    if (highlight < 0 || candidates[i].count > candidates[highlight].count) highlight = (i64)i;
  }
  if (highlight < 0 || total == 0) return;
  f32 share = PaletteUnit((f32)sum / (f32)total);
  candidates[highlight].weight *= 1.2f + 0.55f * share;
}

void PaletteSelect_SplitCount(const PaletteChromaProfile *p, u32 k, u32 *outChromatic, u32 *outNeutral) {
  u32 chromatic = 0, neutral = 0;
  if (k == 0) {
  } else if (p->highShare < 0.02f && p->salience < 0.04f && p->clusterCount == 0 && p->accentShare < 0.08f) {
    neutral = k;
  } else if (p->lowShare < 0.12f) {
    if (p->multiCluster && k >= 2 && p->highShare < 0.85f) chromatic = k - 1, neutral = 1;
    else chromatic = k;
  } else {
    u32 x = 0, t = k;
    if (p->balance > 0) {
      x = (u32)floorf((f32)k * p->balance * 0.5f + 0.5f);
      t = k + x;
    }
    if (t > 16) {
      if (k >= 16) x = 0, t = k;
      else t = 16, x = 16 - k;
    }
    if (t < 2) {
      chromatic = 1, neutral = 1;
    } else if (!p->multiCluster && p->clusterCount < 2) {
      if (p->highShare < 0.04f && p->salience < 0.4f) {
        chromatic = 1, neutral = 1;
      } else {
        u32 q = Max((u32)floorf(Max(p->accentShare, 0.35f) * (f32)k + 0.5f), 2u);
        chromatic = q < k ? q : k - 1;
        neutral = k - chromatic;
      }
    } else {
      u32 q = Max((u32)floorf((f32)k * p->accentShare + 0.5f), 1u);
      chromatic = q < k ? q : k - 1;
      neutral = k - chromatic;
      if (p->multiCluster) {
        chromatic = Max(chromatic, 2u);
        if (p->balance < 0.55f) {
          u32 clusters = p->clusterCount < 2 ? 2 : (p->clusterCount > 6 ? 6 : p->clusterCount);
          chromatic = Max(chromatic, Min(t - 1, clusters));
        }
        neutral = t > chromatic ? t - chromatic : 1;
      }
      if (x > 0) {
        if (p->salience + 0.001f < p->vividRatio && chromatic > neutral) neutral += x;
        else chromatic += x;
      }
    }
  }
  *outChromatic = chromatic, *outNeutral = neutral;
}

f32 PaletteCandidate_AccentSalience(const PaletteCandidate *c, const f32 *triple, u32 cam16Flag, f32 scale,
                                    u64 maxCount) {
  f32 s0 = PaletteCandidate_ChromaSalience(c, triple, cam16Flag ? 1 : 0, scale);
  f32 kappa = cam16Flag && triple ? sqrtf(triple[1] * triple[1] + triple[2] * triple[2]) : c->chroma;
  f32 r = PaletteUnit(kappa / Max(scale, 0.0001f));
  f32 q = 0;
  if (maxCount) q = PaletteUnit(log2f((f32)c->count + 1) / log2f((f32)maxCount + 1));
  return Max(s0, 0.7f * q * r);
}

u64 PaletteSelect_AddAccent(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                            u64 candidateCount, const f32 *cam16, u32 cam16Flag, f32 scale) {
  if (!selection || !candidates || n == 0 || candidateCount == 0) return n;
  f32 full = cam16Flag ? 16.0f : 0.08f, half = cam16Flag ? 8.0f : 0.045f;
  f32 m = (full - half) * 0.25f + half, s = Max(scale, full);
  f32 s2 = cam16Flag ? 0.1f : Max(s, 0.15f);
  u64 maxCount = 0;
  for (u64 i = 0; i < candidateCount; i += 1) maxCount = Max(maxCount, candidates[i].count);
  i64 accent = -1;
  f32 accentV = 0;
  for (u64 i = 0; i < candidateCount; i += 1) {
    const PaletteCandidate *c = candidates + i;
    if (!(c->weight > 0) || c->count == 0) continue;
    const f32 *t = cam16Flag && cam16 ? cam16 + i * 3 : 0;
    f32 kappa = t ? sqrtf(t[1] * t[1] + t[2] * t[2]) : c->chroma;
    if (kappa < m && c->chroma < 0.05f) continue;
    b32 same = 0;
    for (u64 j = 0; j < n && !same; j += 1) same = PaletteCandidate_Equals(c, selection + j);
    if (same) continue;
    f32 v = PaletteCandidate_AccentSalience(c, t, cam16Flag, s, maxCount);
    i64 holder = -1;
    f32 bestSigma = 0;
    for (u64 j = 0; j < n; j += 1) {
      if (selection[j].chroma < 0.08f) continue;
      f32 sigma = PaletteHueSimilarity(c, selection + j);
      if (holder < 0 || sigma > bestSigma) holder = (i64)j, bestSigma = sigma;
    }
    if (holder >= 0 && bestSigma >= 0.4f) {
      const PaletteCandidate *h = selection + holder;
      if ((h->chroma >= Max(0.12f, c->chroma - 0.02f) && h->chroma + 0.01f >= c->chroma) ||
          PaletteCandidate_ChromaSalience(h, 0, 0, s2) * 1.15f >= v) {
        continue;
      }
    }
    if (accent < 0 || v > accentV) accent = (i64)i, accentV = v;
  }
  if (accent < 0 || accentV < 0.012f) return n;
  if (n < cap) {
    selection[n] = candidates[accent];
    return n + 1;
  }
  i64 choice = -1;
  f32 minU = 0;
  for (u64 j = 0; j < n; j += 1) {
    if (selection[j].chroma < 0.08f) continue;
    u32 crowded = 0;
    for (u64 o = 0; o < n; o += 1) {
      if (o != j && selection[o].chroma >= 0.08f && PaletteHueSimilarity(selection + j, selection + o) > 0.4f) {
        crowded += 1;
      }
    }
    f32 u = PaletteCandidate_ChromaSalience(selection + j, 0, 0, s2);
    if (choice < 0) choice = (i64)j, minU = u;
    else if (crowded && u < minU) choice = (i64)j, minU = u;
  }
  if (choice >= 0) selection[choice] = candidates[accent];
  return n;
}
