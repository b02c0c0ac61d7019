// Accent families: each of five hue families (green, blue, red/magenta, orange, yellow) gets one
// chance to enter the selection when it has no clear member and the pool holds one with at
// least a trace of pixels.
#include <cmath>

#include "tw_color/palette_select_late.h"

#define PAL_DEG55 0.9599311f

static f32 PaletteLg(u64 count) { return logf((f32)count + 1) / logf(2.0f); }

static b32 PaletteExtendedBlue(const PaletteCandidate *c) {
  f32 a = c->c1, b = c->c2;
  return c->L >= 0.16f && c->L <= 0.97f && c->chroma >= 0.02f && a <= 0.015f && b <= -0.008f &&
         !(a < -0.028f && -a > 1.05f * -b);
}

u64 PaletteSelect_AccentFamilies(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                                 u64 candidateCount, u32 multiCluster) {
  (void)multiCluster;
  if (!selection || !candidates || n == 0 || candidateCount == 0) return n;
  PalettePoolStats pool;
  PalettePool_Stats(&pool, candidates, candidateCount, 0);
  b32 hasGreen = 0;
  for (u64 i = 0; i < n; i += 1) hasGreen |= PaletteCandidate_IsGreen(selection + i) != 0;
  u64 added = 0;
  for (i32 f = 0; f < 5; f += 1) {
    b32 skip = 0, orangeLoose = 0, tanHere = 0;
    for (u64 i = 0; i < n; i += 1) {
      const PaletteCandidate *e = selection + i;
      skip |= PaletteCandidate_InHueFamily(e, f, 1) != 0;
      if (f == 1) skip |= e->c2 < -0.018f && e->chroma >= 0.038f && e->L >= 0.22f && e->c1 < 0.015f;
      if (f == 3) orangeLoose |= PaletteCandidate_InHueFamily(e, 3, 0) != 0;
      tanHere |= PaletteCandidate_IsMutedWarm(e) != 0;
    }
    if (skip) continue;
    i64 best = -1, bestTarget = -1;
    f32 bestScore = -1;
    for (u64 j = 0; j < candidateCount; j += 1) {
      const PaletteCandidate *c = candidates + j;
      if (c->count < pool.minTrace) continue;
      if (!PaletteCandidate_InHueFamily(c, f, 0)) {
        if (f != 1 || !PaletteExtendedBlue(c)) continue;
        if (hasGreen) {
          if (c->chroma < 0.055f && c->c2 > -0.03f) continue;
          b32 nearGreen = 0;
          for (u64 i = 0; i < n; i += 1) {
            nearGreen |= PaletteCandidate_IsGreen(selection + i) && PaletteCandidate_Distance(c, selection + i) < 0.075f;
          }
          if (nearGreen) continue;
        }
      }
      if ((f == 3 || f == 4) && tanHere && c->chroma >= 0.1f && c->c1 > 0.04f && c->c2 > c->c1 + 0.015f &&
          c->L >= 0.48f && c->L <= 0.75f) {
        continue;
      }
      i64 target = -1;
      b32 rejected = 0;
      for (u64 i = 0; i < n && !rejected; i += 1) {
        const PaletteCandidate *e = selection + i;
        if (PaletteCandidate_Equals(c, e) || PaletteCandidate_Distance(c, e) < 0.06f) {
          rejected = 1;
        } else if (c->chroma >= 0.018f && e->chroma >= 0.018f && fabsf(c->L - e->L) < 0.18f &&
                   fabsf(c->chroma - e->chroma) < 0.08f && PaletteCandidate_HueDelta(c, e) < PAL_DEG55) {
          if (c->chroma > e->chroma + 0.015f && !PaletteCandidate_IsGreen(e)) {
            target = (i64)i;
            break;
          }
          rejected = 1;
        }
      }
      if (rejected) continue;
      f32 score = 0.16f * PaletteLg(c->count) + 2.8f * c->chroma;
      if (target >= 0) score += 0.05f;
      if (f == 3 && c->chroma >= 0.13f) score += 0.2f;
      if (f == 0 && PaletteCandidate_IsDeepGreen(c)) score += 1.4f * (0.42f - c->L) + 0.7f + c->chroma;
      if (score > bestScore) best = (i64)j, bestTarget = target, bestScore = score;
    }
    if (best < 0) continue;
    const PaletteCandidate *c = candidates + best;
    if (bestTarget >= 0) {
      selection[bestTarget] = *c;
      added += 1;
    } else if (orangeLoose && c->chroma < 0.14f) {
    } else if (n < cap && !orangeLoose && (added < 2 || n < 5)) {
      selection[n++] = *c;
      added += 1;
    } else {
      PaletteReplaceQuery query = {0.4f, 0.88f, 0.08f, 0.08f, 25000, (f == 1 && hasGreen) ? -0.015f : 0.0f, 1};
      i64 slot = PaletteCandidates_FindReplaceable(selection, n, &query);
      if (slot >= 0) selection[slot] = *c, added += 1;
    }
  }
  return n;
}
