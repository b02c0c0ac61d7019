// Selection sub-steps around the greedy picks: the chroma profile of the pool, de-duplication
// by importance and the minimum count. The pruning of isolated candidates is in palette_prune.cpp.
#include <cmath>
#include <cstring>

#include "tw_color/color_spaces.h"
#include "tw_color/palette_select_steps.h"

static f32 PaletteClampF(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

static f32 PaletteTripleDistance(const f32 *p, const f32 *q) {
  f32 d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
  return sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

// Stable ascending order of the value-weight pairs. Without NaNs every stable sort gives the
// same order, so long lists take a merge sort; short ones, and any list holding a NaN (whose
// comparisons are not an order), the insertion sort.
static void PaletteSortPairs(f32 *values, f32 *weights, u64 n) {
  b32 ordered = n > 32;
  for (u64 i = 0; i < n && ordered; i += 1) ordered = values[i] == values[i];
  TempArena scratch = ScratchBegin(0, 0);
  f32 *v2 = ordered ? PushArrayNoZero(scratch.arena, f32, n) : 0;
  f32 *w2 = ordered ? PushArrayNoZero(scratch.arena, f32, n) : 0;
  if (!v2 || !w2) {
    for (u64 i = 1; i < n; i += 1) {
      f32 v = values[i], w = weights[i];
      u64 j = i;
      while (j > 0 && values[j - 1] > v) values[j] = values[j - 1], weights[j] = weights[j - 1], j -= 1;
      values[j] = v, weights[j] = w;
    }
    ScratchEnd(scratch);
    return;
  }
  f32 *sv = values, *sw = weights, *dv = v2, *dw = w2;
  for (u64 width = 1; width < n; width *= 2) {
    for (u64 lo = 0; lo < n; lo += 2 * width) {
      u64 mid = Min(lo + width, n), hi = Min(lo + 2 * width, n), a = lo, b = mid, k = lo;
      // The right run's element goes first only when strictly smaller: equal values keep order.
      while (a < mid && b < hi) {
        if (sv[a] > sv[b]) dv[k] = sv[b], dw[k] = sw[b], b += 1;
        else dv[k] = sv[a], dw[k] = sw[a], a += 1;
        k += 1;
      }
      while (a < mid) dv[k] = sv[a], dw[k] = sw[a], a += 1, k += 1;
      while (b < hi) dv[k] = sv[b], dw[k] = sw[b], b += 1, k += 1;
    }
    f32 *t = sv;
    sv = dv, dv = t;
    t = sw, sw = dw, dw = t;
  }
  if (sv != values) {
    memcpy(values, sv, n * sizeof(f32));
    memcpy(weights, sw, n * sizeof(f32));
  }
  ScratchEnd(scratch);
}

// The quantile of pairs already in the stable ascending order.
static f32 PaletteSortedQuantile(const f32 *values, const f32 *weights, u64 n, f32 q) {
  if (n == 0) return 0;
  f32 total = 0;
  for (u64 i = 0; i < n; i += 1) total += weights[i];
  if (total <= 0) return values[n - 1];
  f32 goal = PaletteClampF(q, 0, 1) * total, sum = 0;
  for (u64 i = 0; i < n; i += 1) {
    sum += weights[i];
    if (sum >= goal) return values[i];
  }
  return values[n - 1];
}

f32 Palette_WeightedQuantile(f32 *values, f32 *weights, u64 n, f32 q) {
  if (n == 0) return 0;
  PaletteSortPairs(values, weights, n);
  return PaletteSortedQuantile(values, weights, n, q);
}

PaletteChromaProfile *PaletteSelect_ChromaProfile(PaletteChromaProfile *out, const PaletteCandidate *pool, u64 n,
                                                  const f32 *cam16, u32 useCam16, u32 ownSpace) {
  memset(out, 0, sizeof(*out));
  out->lowShare = 1;
  if (!pool || n == 0) return out;
  f32 low = useCam16 ? 8.0f : (ownSpace ? 0.22f : 0.045f);
  f32 high = useCam16 ? 16.0f : (ownSpace ? 0.45f : 0.08f);
  f32 mid = low + (high - low) * 0.25f;
  b32 camChroma = useCam16 && cam16;
  TempArena scratch = ScratchBegin(0, 0);
  f32 *chroma = PushArray(scratch.arena, f32, n);
  f32 *values = PushArray(scratch.arena, f32, n);
  f32 *weights = PushArray(scratch.arena, f32, n);
  f32 scale = high;
  for (u64 i = 0; i < n; i += 1) {
    const f32 *t = cam16 ? cam16 + i * 3 : 0;
    chroma[i] = camChroma ? sqrtf(t[1] * t[1] + t[2] * t[2]) : pool[i].chroma;
    scale = Max(scale, chroma[i]);
  }
  f32 total = 0, lowSum = 0, highSum = 0, midSum = 0, salienceSum = 0, salienceMax = 0;
  for (u64 i = 0; i < n; i += 1) {
    f32 c = (f32)pool[i].count;
    values[i] = chroma[i], weights[i] = c;
    total += c;
    if (chroma[i] < low) lowSum += c;
    if (chroma[i] >= high) highSum += c;
    if (chroma[i] >= mid) {
      midSum += c;
      f32 s = PaletteCandidate_ChromaSalience(pool + i, useCam16 && cam16 ? cam16 + i * 3 : 0, useCam16 ? 1 : 0, scale);
      salienceSum += s;
      salienceMax = Max(salienceMax, s);
    }
  }
  // Both quantiles are of the same pairs: sorted once.
  f32 q20 = Palette_WeightedQuantile(values, weights, n, 0.2f);
  f32 q80 = PaletteSortedQuantile(values, weights, n, 0.8f);
  u64 largest = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (chroma[i] >= mid) largest = Max(largest, pool[i].count);
  }
  u64 c = Max(largest, (u64)1);
  u64 floorA = Max(c / 25, (u64)1), floorB = Max(c / 120, (u64)4);
  u64 salient[24], salientCount = 0;
  for (u64 i = 0; i < n && salientCount < 24; i += 1) {
    if (pool[i].weight > 0 && chroma[i] >= mid && (pool[i].count >= floorA || pool[i].count >= floorB)) {
      salient[salientCount++] = i;
    }
  }
  f32 radius = useCam16 ? 22.0f : 0.06f;
  u64 heads[24], headCount = 0;
  for (u64 s = 0; s < salientCount; s += 1) {
    u64 i = salient[s];
    b32 isNew = 1;
    for (u64 h = 0; h < headCount && isNew; h += 1) {
      u64 j = heads[h];
      f32 d = useCam16 && cam16 ? PaletteTripleDistance(cam16 + i * 3, cam16 + j * 3)
                                : PaletteCandidate_Distance(pool + i, pool + j);
      if (d < radius) isNew = 0;
    }
    if (isNew) heads[headCount++] = i;
  }
  out->clusterCount = (u32)headCount;
  if (total > 0) {
    out->lowShare = lowSum / total, out->highShare = highSum / total, out->midShare = midSum / total;
  }
  f32 sum = Max(out->highShare, out->midShare) + out->lowShare;
  out->vividRatio = sum > 0.000001f ? out->highShare / sum : 0;
  f32 s = Max(2.5f * salienceMax, salienceSum);
  out->salience = PaletteClampF(s / (s + 0.55f), 0, 1);
  b32 neutralHeavy = out->lowShare >= 0.12f;
  b32 accentLike = out->salience >= 0.04f || out->midShare >= 0.02f;
  b32 chromaPresent = out->highShare >= 0.02f || accentLike;
  out->multiCluster = out->clusterCount >= 2 || (out->salience >= 0.55f && out->midShare >= 0.02f);
  f32 floor = accentLike ? (out->multiCluster ? 0.32f : 0.18f) : 0;
  out->accentShare = Max(out->vividRatio, floor);
  if (neutralHeavy && chromaPresent && out->multiCluster) out->accentShare = PaletteClampF(out->accentShare, 0.32f, 0.78f);
  f32 balance = 2 * Min(out->vividRatio, 1 - out->vividRatio);
  if (neutralHeavy && accentLike) balance = Max(balance, out->salience);
  balance = Max(2 * Min(out->accentShare, 1 - out->accentShare), balance);
  if (out->clusterCount < 2) balance = Min(balance, 0.12f);
  out->balance = balance;
  u32 cls;
  if (!chromaPresent && (low > q80 || out->vividRatio < 0.5f)) cls = 0;
  else if (!neutralHeavy && (q20 > high || out->vividRatio >= 0.5f)) cls = 4;
  else if (out->accentShare < 1.0f / 3.0f) cls = 1;
  else if (out->accentShare > 2.0f / 3.0f) cls = 3;
  else if (chromaPresent && neutralHeavy) cls = 2;
  else if (out->vividRatio >= 0.5f) cls = 4;
  else cls = 0;
  out->profileClass = cls;
  ScratchEnd(scratch);
  return out;
}

static f32 PaletteImportance(const PaletteCandidate *e, f32 s) {
  return (f32)e->count * (6 * PaletteClampF(e->chroma / Max(s, 0.12f), 0, 1) + 1);
}

static void PaletteCamTriple(const PaletteCandidate *e, f32 out[3]) {
  CAM16UCS u = CAM16UCS_FromOKLab(OKLab{e->c0, e->c1, e->c2});
  out[0] = u.J, out[1] = u.a, out[2] = u.b;
}

u64 PaletteSelect_Dedupe(PaletteCandidate *list, u64 n, const f32 *cam16, u32 useCam16, u32 ownSpace, f32 distance,
                         f32 sceneWeight) {
  (void)cam16;
  if (!list || n <= 1) return n;
  f32 w = PaletteClampF(sceneWeight, 0, 1);
  f32 d = distance;
  if (useCam16 && d >= 0.5f) d /= 35.0f;
  f32 t = (w * 0.65000004f + 0.7f) * d;
  f32 s = ownSpace ? 0.35f : 0.1f;
  if (t < 0.04f && !useCam16 && !ownSpace) t = 0.04f;
  for (u64 i = 0; i < n; i += 1) {
    for (u64 j = i + 1; j < n; j += 1) {
      PaletteCandidate *p = list + i, *q = list + j;
      f32 ip = PaletteImportance(p, s), iq = PaletteImportance(q, s);
      // Pair bonuses favour the lighter of two darks, two pale neutrals or two near-whites.
      f32 bp = 0, bq = 0;
      if (p->L < 0.35f && q->L < 0.35f) bp += 40 * p->L, bq += 40 * q->L;
      if (p->chroma < 0.06f && q->chroma < 0.06f && p->L > 0.65f && q->L > 0.65f) bp += 140 * p->L, bq += 140 * q->L;
      if (p->L > 0.78f && q->L > 0.78f && p->chroma < 0.085f && q->chroma < 0.085f) bp += 90 * p->L, bq += 90 * q->L;
      if (iq + bq > ip + bp) {
        PaletteCandidate tmp = *p;
        *p = *q, *q = tmp;
      }
    }
  }
  u64 kept = 0;
  for (u64 i = 0; i < n; i += 1) {
    f32 ti[3] = {}, tk[3] = {};
    if (useCam16) PaletteCamTriple(list + i, ti);
    b32 drop = 0;
    for (u64 k = 0; k < kept && !drop; k += 1) {
      if (useCam16) PaletteCamTriple(list + k, tk);
      drop = PaletteCandidate_AreSimilar(list + i, list + k, useCam16 ? ti : 0, useCam16 ? tk : 0, useCam16, ownSpace, t);
    }
    if (!drop) list[kept++] = list[i];
  }
  n = kept;
  // At most one dark neutral and one light neutral survive.
  for (u32 pass = 0; pass < 2; pass += 1) {
    i64 best = -1;
    f32 bestScore = 0;
    for (u64 i = 0; i < n; i += 1) {
      const PaletteCandidate *e = list + i;
      b32 member = pass == 0 ? (e->L <= 0.28f && e->chroma <= 0.065f) : (e->L >= 0.78f && e->chroma <= 0.085f);
      if (!member) continue;
      f32 score = pass == 0 ? e->L * 12000 + 2 * (f32)e->count + e->chroma * 80000
                            : e->L * 18000 + 2 * (f32)e->count - e->chroma * 40000;
      if (best < 0 || score > bestScore) best = (i64)i, bestScore = score;
    }
    u64 out = 0;
    for (u64 i = 0; i < n; i += 1) {
      const PaletteCandidate *e = list + i;
      b32 member = pass == 0 ? (e->L <= 0.28f && e->chroma <= 0.065f) : (e->L >= 0.78f && e->chroma <= 0.085f);
      if (member && (i64)i != best) continue;
      list[out++] = list[i];
    }
    n = out;
  }
  return n;
}

static b32 PaletteLightMutedWarm(const PaletteCandidate *p) { return PaletteCandidate_IsLightMutedWarm(p); }

u64 PaletteSelect_MinCount(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount,
                           u32 multiCluster) {
  if (!multiCluster || !list || !pool || n == 0 || poolCount == 0) return n;
  PalettePoolStats stats;
  PalettePool_Stats(&stats, pool, poolCount, 1);
  u64 floor = n >= 3 ? stats.minAccent : stats.minFaint;
  for (u64 ei = 0; ei < n; ei += 1) {
    PaletteCandidate *e = list + ei;
    if (!(e->chroma >= 0.02f && e->chroma < 0.055f && e->L >= 0.34f && e->L <= 0.85f)) continue;
    b32 warm = e->c2 > 0.008f || (e->c1 > 0.006f && e->c2 > 0.004f);
    i64 best = -1;
    f32 bestScore = -1;
    for (u64 pi = 0; pi < poolCount; pi += 1) {
      const PaletteCandidate *p = pool + pi;
      if (p->count < floor || PaletteCandidate_Equals(p, e)) continue;
      if (p->chroma < 0.095f || p->chroma < e->chroma + 0.025f || p->L < 0.3f || p->L > 0.88f) continue;
      if (warm && p->c2 < -0.015f && p->c1 < 0.01f) continue;
      f32 dh = PaletteCandidate_HueDelta(p, e);
      if (!(dh < 0.87266463f || (fabsf(p->L - e->L) < 0.12f && dh < 1.134464f))) continue;
      b32 dup = 0;
      for (u64 k = 0; k < n && !dup; k += 1) {
        if (k == ei) continue;
        const PaletteCandidate *q = list + k;
        if (PaletteCandidate_Equals(p, q) || PaletteCandidate_Distance(p, q) < 0.055f) dup = 1;
        else if (p->chroma >= 0.045f && q->chroma >= 0.045f && fabsf(p->L - q->L) < 0.16f &&
                 fabsf(p->chroma - q->chroma) < 0.07f && PaletteCandidate_HueDelta(p, q) < 0.9599311f) {
          dup = 1;
        }
      }
      if (dup) continue;
      f32 score = 0.1f * log2f((f32)p->count + 1) + 3 * (p->chroma - e->chroma) + (dh < 0.87266463f ? 0.35f : 0);
      if (stats.hasMutedWarm && PaletteLightMutedWarm(p)) {
        if (PaletteList_HasWarmToneNear(p, list, n)) score -= 1.5f;
        else if (PaletteList_HasWarmTone(list, n)) score += 0.08f;
        else score += 0.22f;
      }
      if (score > -1 && (best < 0 || score > bestScore)) best = (i64)pi, bestScore = score;
    }
    if (best >= 0) *e = pool[best];
  }
  if (n > 4 || n >= capacity) return n;
  u64 target = Min(capacity, (u64)5);
  while (n < target) {
    b32 warmList = PaletteList_HasWarmTone(list, n);
    i64 best = -1;
    f32 bestScore = -1;
    for (u64 pi = 0; pi < poolCount; pi += 1) {
      const PaletteCandidate *p = pool + pi;
      if (p->count < floor) continue;
      b32 darkWarm = p->count > 0 && p->L >= 0.18f && p->L <= 0.48f && p->chroma >= 0.028f && p->chroma <= 0.12f &&
                     p->c1 > 0.002f && p->c2 > 0.002f;
      b32 relaxed = darkWarm && warmList;
      if (!relaxed && !(p->chroma >= 0.04f && p->L >= 0.28f && p->L <= 0.92f)) continue;
      f32 minD = 1e30f, minDL = 1e30f;
      b32 same = 0;
      for (u64 k = 0; k < n; k += 1) {
        if (PaletteCandidate_Equals(p, list + k)) same = 1;
        minD = Min(minD, PaletteCandidate_Distance(p, list + k));
        minDL = Min(minDL, fabsf(p->L - list[k].L));
      }
      if (same || minD < (relaxed ? 0.045f : 0.055f) || minDL < (relaxed ? 0.12f : 0.16f)) continue;
      f32 score = 0.12f * log2f((f32)p->count + 1) + 2.2f * p->chroma + 1.5f * minD + 1.2f * minDL;
      if (PaletteLightMutedWarm(p)) {
        if (stats.hasMutedWarm) {
          if (!warmList) {
            score += 0.3f;
          } else {
            if (PaletteList_HasWarmToneNear(p, list, n) || minDL < 0.2f) continue;
            score += 0.12f;
          }
        }
      } else if (warmList && darkWarm && minD >= 0.045f && minDL >= 0.12f) {
        score += 0.42f;
      }
      if (score > -1 && (best < 0 || score > bestScore)) best = (i64)pi, bestScore = score;
    }
    if (best < 0) break;
    list[n++] = pool[best];
  }
  return n;
}
