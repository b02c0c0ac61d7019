// Greedy candidate pick. Scores are lower-is-better; 1e30 marks a candidate that may not be
// taken in this scan.
#include <cmath>
#include <cstring>

#include "tw_color/palette_greedy_pick.h"

#define PAL_INELIGIBLE 1e30f

static f32 PaletteClampUnit(f32 v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

static f32 PaletteDist3(const f32 *p, const f32 *q) {
  f32 d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
  return sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

PaletteCandidate *PaletteCandidates_GreedyPick(Arena *arena, const PaletteCandidate *candidates, u64 candidateCount,
                                               const PaletteOptions *options, u64 k, u32 explicitCount,
                                               u32 mutedAccents, const f32 *cam16, f32 chromaScale,
                                               const PalettePickParams *params, u64 *outCount) {
  (void)chromaScale;
  return PaletteCandidates_GreedyPickCounted(arena, candidates, candidateCount, options, k, explicitCount,
                                             mutedAccents, cam16, params, outCount, 0);
}

PaletteCandidate *PaletteCandidates_GreedyPickCounted(Arena *arena, const PaletteCandidate *candidates,
                                                      u64 candidateCount, const PaletteOptions *options, u64 k,
                                                      u32 explicitCount, u32 mutedAccents, const f32 *cam16,
                                                      const PalettePickParams *params, u64 *outCount,
                                                      PalettePickCounters *counters) {
  PalettePickParams none = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const PalettePickParams *pp = params ? params : &none;
  PaletteCandidate *out = PushArray(arena, PaletteCandidate, Max(k, (u64)1));
  *outCount = 0;
  if (k == 0 || !candidates || candidateCount == 0) return out;
  u32 mode = options ? options->space : 1;
  b32 camMode = mode == 0;
  f32 d = options ? options->distance : 0.08f, r = options ? options->repulsion : 0.05f;
  f32 dS = d, rS = r;
  if (camMode && d < 0.5f) dS = 35 * d, rS = 35 * r;
  if (pp->distanceScale > 0) dS *= pp->distanceScale;
  if (pp->penaltyScale > 0) rS *= pp->penaltyScale;
  f32 startA = Max(0.001f, dS), startB = Max(0.001f, d);
  f32 floorA = Max(0.001f, 0.3f * startA), floorB = Max(0.001f, 0.3f * startB);
  f32 tau = camMode ? 12.0f : 0.1f;
  u64 n = candidateCount;
  const f32 *cam = cam16;
  if (camMode && !cam) {
    f32 *built = PushArray(arena, f32, n * 3);
    for (u64 i = 0; i < n; i += 1) {
      built[i * 3] = 100 * candidates[i].c0, built[i * 3 + 1] = 120 * candidates[i].c1;
      built[i * 3 + 2] = 120 * candidates[i].c2;
    }
    cam = built;
  }
  f32 *pickCam = camMode ? PushArray(arena, f32, k * 3) : 0;
  // Each pick's chroma, worked out once when it is taken rather than in every pair.
  f32 *pickKappa = PushArray(arena, f32, k);
  u32 *taken = PushArray(arena, u32, n);
  f32 *saved = PushArray(arena, f32, n);
  for (u64 i = 0; i < n; i += 1) saved[i] = candidates[i].weight;
  f32 *kappa = PushArray(arena, f32, n);
  f32 *ell = PushArray(arena, f32, n);
  for (u64 i = 0; i < n; i += 1) {
    const f32 *t = camMode ? cam + i * 3 : 0;
    kappa[i] = camMode ? sqrtf(t[1] * t[1] + t[2] * t[2]) : candidates[i].chroma;
    ell[i] = camMode ? t[0] / 100.0f : candidates[i].c0;
  }
  f32 firstWeight = 0;
  b32 darkTaken = 0;
  u64 picks = 0;
  u64 *pickIndex = PushArray(arena, u64, k);
  b32 checkAvoid = pp->avoid && pp->avoidCount;
  // A pick step's first scan uses the starting limits, so each candidate's score from the picks
  // adds up the same terms in the same order as at the step before, plus the newest pick's: it
  // is kept (pairS, over the first pairUpTo picks) and only the new terms are added. Later scans
  // of a step, with lowered limits, add up all picks afresh. The hue crowding does not depend on
  // the limits and is kept the same way.
  f32 *baseS = PushArray(arena, f32, n), *pairS = PushArray(arena, f32, n);
  u32 *pairUpTo = PushArray(arena, u32, n);
  f32 *hueSumSq = PushArray(arena, f32, n), *hueMax = PushArray(arena, f32, n);
  u8 *hueAny = PushArray(arena, u8, n), *hueCrowded = PushArray(arena, u8, n);
  u32 *hueUpTo = PushArray(arena, u32, n);
  for (u64 i = 0; i < n; i += 1) {
    f32 S = 1 - saved[i];
    if (kappa[i] < tau) S -= 0.16f * PaletteClampUnit(kappa[i] / tau);
    baseS[i] = S, pairS[i] = S;
  }
  // Candidate i's score S with pick p added, under the limits limitA and limitB.
  auto addPick = [&](f32 S, u64 i, u64 p, f32 limitA, f32 limitB) -> f32 {
    const PaletteCandidate *c = candidates + i;
    const PaletteCandidate *j = out + p;
    f32 kj = pickKappa[p];
    f32 D, T, P;
    if (counters) counters->pairEvaluations += 1;
    if (pp->lightnessOnly) {
      D = Max(camMode ? fabsf(cam[i * 3] - pickCam[p * 3]) : fabsf(c->c0 - j->c0), 0.000001f);
      T = limitA, P = rS;
    } else if (camMode && ((cam[i * 3] < 35 && pickCam[p * 3] < 35) || (kappa[i] < 2 && kj < 2))) {
      b32 darkPair = cam[i * 3] < 35 && pickCam[p * 3] < 35;
      f32 dk = (kappa[i] - kj) / 50, dJ = 1.2f * (cam[i * 3] - pickCam[p * 3]) / 100;
      D = Max(sqrtf(9 * dk * dk + dJ * dJ), 0.000001f);
      P = r;
      T = darkPair ? PAL_INELIGIBLE : limitB;
    } else if (!camMode && mode != 2 && c->chroma < 0.1f && j->chroma < 0.1f &&
               ((c->chroma < 0.04f && j->chroma < 0.04f) || (c->c0 < 0.32f && j->c0 < 0.32f))) {
      f32 dc = c->chroma - j->chroma, dl = 1.2f * (c->c0 - j->c0);
      D = Max(sqrtf(9 * dc * dc + dl * dl), 0.000001f);
      P = r;
      T = (c->c0 < 0.32f && j->c0 < 0.32f) ? PAL_INELIGIBLE : Max(limitA, limitB);
    } else {
      P = rS, T = limitA;
      f32 E;
      if (camMode) {
        E = PaletteDist3(cam + i * 3, pickCam + p * 3);
      } else {
        f32 d0 = c->c0 - j->c0, d1 = c->c1 - j->c1, d2 = c->c2 - j->c2;
        E = sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
      }
      D = E;
      if (mode != 2 && kappa[i] < tau) {
        if (kj < tau) {
          f32 x, y, z;
          if (camMode) {
            x = 0.45f * (cam[i * 3] - pickCam[p * 3]) / 100, y = (cam[i * 3 + 1] - pickCam[p * 3 + 1]) / 50;
            z = (cam[i * 3 + 2] - pickCam[p * 3 + 2]) / 50;
          } else {
            x = 0.45f * (c->c0 - j->c0), y = c->c1 - j->c1, z = c->c2 - j->c2;
          }
          D = Max(sqrtf(x * x + y * y + z * z), 0.000001f);
        } else {
          D = Max(0.000001f, (0.48f * PaletteClampUnit(kappa[i] / tau) + 0.52f) * E);
        }
      }
    }
    if (D < T) return PAL_INELIGIBLE;
    return S + Min(0.3f, (1 / D - 1 / Max(T, 0.000001f)) * P);
  };
  // The candidates the pick may ever take, in order; and of those, the ones a first scan may
  // still take: one ineligible there (too near a pick or an avoided colour under the starting
  // limits, crowded in hue, taken, a second dark) stays so in every later first scan.
  u32 *active = PushArray(arena, u32, n), *live = PushArray(arena, u32, n);
  u64 activeCount = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *c = candidates + i;
    if (!(c->weight > 0) || !(saved[i] > 0)) continue;
    if (pp->minChroma >= 0 && kappa[i] < pp->minChroma) continue;
    if (pp->maxChroma >= 0 && !(kappa[i] < pp->maxChroma)) continue;
    if (pp->minLightness > 0 && !(ell[i] > pp->minLightness)) continue;
    active[activeCount] = (u32)i, live[activeCount] = (u32)i, activeCount += 1;
  }
  u64 liveCount = activeCount;
  while (picks < k) {
    f32 limitA = startA, limitB = startB;
    i64 best = -1;
    f32 bestS = PAL_INELIGIBLE;
    u64 scans = 0;
    for (;;) {
      scans += 1;
      best = -1, bestS = PAL_INELIGIBLE;
      b32 first = scans == 1 && !pp->rescore;
      const u32 *list = first ? live : active;
      u64 listCount = first ? liveCount : activeCount, kept = 0;
      for (u64 at = 0; at < listCount; at += 1) {
        u64 i = list[at];
        const PaletteCandidate *c = candidates + i;
        if (taken[i]) continue;
        b32 dark = mode == 2 ? (c->c0 < 0.42f && c->chroma < 0.22f) : (c->c0 < 0.18f && c->chroma < 0.08f);
        if (dark && darkTaken) continue;
        f32 S;
        if (first) {
          S = pairS[i];
          for (u64 p = pairUpTo[i]; p < picks && S < PAL_INELIGIBLE; p += 1) S = addPick(S, i, p, limitA, limitB);
          pairS[i] = S, pairUpTo[i] = (u32)picks;
        } else {
          S = baseS[i];
          for (u64 p = 0; p < picks && S < PAL_INELIGIBLE; p += 1) S = addPick(S, i, p, limitA, limitB);
        }
        // Hue crowding keeps two chromatic picks from sharing a hue.
        if (S < 1e29f && !pp->lightnessOnly && mode != 2 && kappa[i] > 0.45f * tau) {
          if (pp->rescore) hueSumSq[i] = 0, hueMax[i] = 0, hueAny[i] = 0, hueCrowded[i] = 0, hueUpTo[i] = 0;
          for (u64 p = hueUpTo[i]; p < picks; p += 1) {
            const PaletteCandidate *j = out + p;
            f32 kj = pickKappa[p];
            if (!(kj >= (camMode ? tau : 0.055f) && j->chroma >= 0.085f)) continue;
            f32 dh = fabsf(c->hue - j->hue);
            if (dh > 3.1415927f) dh = 6.2831855f - dh;
            f32 sigma = 1 - PaletteClampUnit(dh / 1.2217306f);
            if (sigma > 0.4f) hueCrowded[i] = 1;
            hueSumSq[i] += sigma * sigma, hueMax[i] = Max(hueMax[i], sigma), hueAny[i] = 1;
          }
          hueUpTo[i] = (u32)picks;
          if (hueCrowded[i]) {
            S = PAL_INELIGIBLE;
          } else {
            S += 0.15f * hueSumSq[i];
            f32 maxSigma = hueMax[i];
            if (hueAny[i] && maxSigma < 0.4f) S -= 1.25f * Max(saved[i], 1.0f) * (1 - maxSigma) * (1 - maxSigma);
          }
        }
        if (S < 1e29f && checkAvoid) {
          b32 below = 0, above = 0;
          f32 minAbs = 1e30f;
          for (u64 e = 0; e < pp->avoidCount && S < 1e29f; e += 1) {
            const PaletteCandidate *av = pp->avoid + e;
            if (counters) counters->pairEvaluations += 1;
            f32 D;
            if (camMode && pp->avoidCam16) {
              D = PaletteDist3(cam + i * 3, pp->avoidCam16 + e * 3);
            } else {
              f32 d0 = c->c0 - av->c0, d1 = c->c1 - av->c1, d2 = c->c2 - av->c2;
              D = sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
            }
            if (D < 0.65f * limitA) {
              S = PAL_INELIGIBLE;
              break;
            }
            S += Min(0.2f, (1 / Max(D, 0.000001f) - 1 / Max(0.65f * limitA, 0.000001f)) * rS);
            f32 le = camMode && pp->avoidCam16 ? pp->avoidCam16[e * 3] / 100.0f : av->c0;
            f32 dl = ell[i] - le;
            if (dl < 0) below = 1;
            else above = 1;
            minAbs = Min(minAbs, fabsf(dl));
          }
          if (S < 1e29f && pp->lightnessOnly && below && above && minAbs > 0.04f) S -= 0.18f;
        }
        if (S >= 1e29f) continue;
        if (first) live[kept++] = (u32)i;
        if (best < 0 || S < bestS || (S == bestS && saved[i] > saved[best])) best = (i64)i, bestS = S;
      }
      if (first) liveCount = kept;
      if (best >= 0 || mode == 2) break;
      limitA *= 0.85f, limitB *= 0.85f;
      if (limitA < floorA && limitB < floorB) break;
    }
    if (counters) {
      counters->scans += scans;
      counters->maxScansPerPick = Max(counters->maxScansPerPick, scans);
    }
    if (best < 0) break;
    const PaletteCandidate *b = candidates + best;
    if (explicitCount && picks > 0 && b->chroma < 0.08f) {
      f32 t = b->c0 < 0.3f ? (b->chroma < 0.04f ? 0.6f : 0.35f) : 0.25f;
      if (mutedAccents) t = 0.1f;
      if (saved[best] < t * firstWeight || saved[best] < 0.05f || bestS > 1) break;
    }
    out[picks] = *b;
    pickIndex[picks] = (u64)best;
    taken[best] = 1;
    if (picks == 0) firstWeight = saved[best];
    if (mode == 2 ? (b->c0 < 0.42f && b->chroma < 0.22f) : (b->c0 < 0.18f && b->chroma < 0.08f)) darkTaken = 1;
    if (camMode) {
      memcpy(pickCam + picks * 3, cam + best * 3, 3 * sizeof(f32));
      if (pp->pickedCam16) memcpy(pp->pickedCam16 + picks * 3, cam + best * 3, 3 * sizeof(f32));
    }
    const f32 *pc = camMode ? pickCam + picks * 3 : 0;
    pickKappa[picks] = camMode ? sqrtf(pc[1] * pc[1] + pc[2] * pc[2]) : out[picks].chroma;
    picks += 1;
  }
  *outCount = picks;
  return out;
}
