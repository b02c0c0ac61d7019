// Candidate colour classes and the list routines of the selection. Thresholds are in the units
// of the working coordinates (OKLab-sized a, b, C; L 0..1).
#include <cmath>
#include <cstring>

#include "tw_color/palette_classes.h"

#define PAL_PI 3.1415927f
#define PAL_TAU 6.2831855f
#define PAL_DEG55 0.9599311f
#define PAL_DEG48 0.83775806f
#define PAL_DEG62 1.0821042f
#define PAL_DEG40 0.69813174f

static b32 PaletteHasPixels(const PaletteCandidate *c) { return c && c->count != 0; }

// Either not blue-leaning, or not more blue than green.
static b32 PaletteNotBluerThanGreen(f32 a, f32 b) { return b >= -0.025f || -b <= 1.15f * -a; }

i32 PaletteCandidate_IsGreen(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2;
  return a < -0.022f && c->chroma >= 0.028f && c->L >= 0.14f && c->L <= 0.88f && PaletteNotBluerThanGreen(a, b);
}

i32 PaletteCandidate_IsDeepGreen(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2;
  return c->L >= 0.16f && c->L <= 0.55f && c->chroma >= 0.05f && a <= -0.042f && PaletteNotBluerThanGreen(a, b);
}

// A hue in the blue range whose blue axis is not overtaken by green.
static b32 PaletteBlueAxis(const PaletteCandidate *c) {
  f32 a = c->c1, b = c->c2;
  return c->hue >= 3.58f && c->hue <= 5.5f && b < -0.004f && !(a < -0.012f && -a > 1.2f * -b);
}

i32 PaletteCandidate_IsBlue(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c) || !PaletteBlueAxis(c)) return 0;
  return c->c1 <= 0.012f && c->L >= 0.22f && c->L <= 0.94f && c->chroma >= 0.022f && c->c2 <= -0.01f;
}

i32 PaletteCandidate_IsMutedBlue(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c) || !PaletteBlueAxis(c)) return 0;
  f32 floor = c->L >= 0.8f ? 0.024f : 0.018f;
  return c->L >= 0.24f && c->L <= 0.92f && c->chroma <= 0.09f && c->chroma >= floor && c->c1 <= 0.004f;
}

i32 PaletteCandidate_IsVividRed(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2;
  return c->L >= 0.28f && c->L <= 0.72f && c->chroma >= 0.125f && a >= 0.07f && b >= 0.015f && 0.9f * b <= a;
}

i32 PaletteCandidate_IsMutedWarm(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2, C = c->chroma;
  return c->L >= 0.32f && c->L <= 0.62f && C >= 0.035f && C <= 0.095f && a > 0.014f && b > 0.008f &&
         (C < 0.085f || b <= a + 0.025f);
}

i32 PaletteCandidate_IsPinkOrRed(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2, C = c->chroma, L = c->L;
  b32 pink = a > 0.018f && b > -0.14f && b < -0.016f && C >= 0.032f && L >= 0.42f && L <= 0.86f && a > 0.4f * -b;
  b32 red = a > 0.028f && C >= 0.048f && L >= 0.18f && L <= 0.9f && b > -0.055f && b < 0.065f && b - 0.008f <= a;
  b32 deep = a >= 0.028f && C >= 0.048f && L >= 0.28f && L <= 0.9f && b > -0.065f && b < 0.055f && b + 0.005f <= a;
  return pink || red || deep;
}

i32 PaletteCandidate_IsWarmLight(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2, C = c->chroma, L = c->L;
  if (L < 0.45f || L > 0.88f) return 0;
  if (C >= 0.08f && a > 0.02f && b > 0.025f) return b >= 0.55f * a;
  return C >= 0.055f && b >= 0.045f && a > -0.015f && a < 0.055f && b > 1.15f * fabsf(a) && L >= 0.5f;
}

// A directional test, not a class test: a pruned pool candidate (count 0) can still be a tip.
i32 PaletteCandidate_IsWarmTipOf(const PaletteCandidate *c, const PaletteCandidate *reference) {
  if (!c || !reference) return 0;
  f32 L = c->L, C = c->chroma, a = c->c1, b = c->c2, y = b - Max(a, 0.0f);
  f32 rL = reference->L, rC = reference->chroma, ra = reference->c1, rb = reference->c2;
  f32 ry = rb - Max(ra, 0.0f);
  if (L > 0.94f && C < 0.055f) return 0;
  if (!(L >= 0.55f && L <= 0.96f && C >= 0.048f && b >= 0.045f && a > -0.028f && a < 0.07f)) return 0;
  if (fabsf(a) > b && a + 0.02f > b) return 0;
  if (PaletteCandidate_IsGreen(c)) return 0;
  b32 chromaStep = 0, paleTip = 0;
  if (rC < 0.1f && ra < 0.055f && rb > 1.15f * fabsf(ra)) {
    if (L > 0.9f && C < 0.09f) return 0;
    if (C >= 0.1f && y >= 0.1f) return 0;
    chromaStep = L >= rL - 0.12f && L <= rL + 0.05f && y >= ry + 0.028f && C >= Max(rC + 0.018f, 0.08f) &&
                 b >= 0.07f && C < 0.1f;
    paleTip = L >= 0.6f && L <= 0.82f && C >= 0.05f && C <= 0.092f && fabsf(a) <= 0.022f && y >= 0.055f &&
              b > 1.2f * fabsf(a) && fabsf(L - rL) >= 0.045f;
  }
  if (!(L >= rL + 0.045f || chromaStep || paleTip)) return 0;
  if (rC >= 0.1f) {
    return y >= ry + 0.05f || (ra - 0.04f >= a && y >= 0.1f && C >= 0.1f) ||
           (ra > rb && a >= 0.028f && a < 0.07f && y >= 0.05f && C >= 0.085f && L >= 0.6f && L <= 0.84f);
  }
  return y >= ry + 0.015f || (ra - 0.02f >= a && b >= rb - 0.01f) ||
         (L >= rL + 0.08f && y >= ry - 0.008f && C >= 0.06f && b >= 0.055f) || chromaStep || paleTip;
}

i32 PaletteCandidate_IsSoftWarm(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2, C = c->chroma;
  if (c->L < 0.32f || c->L > 0.92f || C < 0.03f || C > 0.145f) return 0;
  if (b < -0.02f && a < 0.02f) return 0;
  return a > 0.004f || (b > 0.01f && a > -0.012f);
}

i32 PaletteCandidate_IsDarkWarm(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  return c->L >= 0.18f && c->L <= 0.48f && c->chroma >= 0.028f && c->chroma <= 0.12f && c->c1 > 0.002f &&
         c->c2 > 0.002f;
}

i32 PaletteCandidate_IsEarthTone(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2, C = c->chroma;
  if (c->L < 0.2f || c->L > 0.64f || C < 0.022f || C > 0.14f || a <= 0.01f || b <= 0.01f) return 0;
  if (C < 0.045f && fabsf(a) < 0.02f && fabsf(b) < 0.02f) return 0;
  if (C >= 0.1f && !(a <= b + 0.028f && b <= a + 0.03f)) return 0;
  return 1;
}

i32 PaletteCandidate_IsLightMutedWarm(const PaletteCandidate *c) {
  if (!PaletteHasPixels(c)) return 0;
  return c->L >= 0.48f && c->L <= 0.78f && c->chroma >= 0.04f && c->chroma <= 0.12f && c->c1 > 0.004f &&
         c->c2 > 0.004f;
}

i32 PaletteCandidate_InHueFamily(const PaletteCandidate *c, i32 family, u32 strict) {
  if (!PaletteHasPixels(c)) return 0;
  f32 a = c->c1, b = c->c2, C = c->chroma, L = c->L;
  b32 s = strict != 0;
  switch (family) {
    case 0: {
      if (!(a < (s ? -0.025f : -0.022f) && C >= (s ? 0.036f : 0.028f) && L >= 0.14f && L <= 0.88f)) return 0;
      if (s && L < 0.22f && C < 0.055f) return 0;
      return PaletteNotBluerThanGreen(a, b);
    }
    case 1: {
      b32 axis = s ? (b < -0.02f || (a < -0.025f && b < 0.01f)) : (b < -0.012f || (a < -0.02f && b < 0.018f));
      return axis && C >= (s ? 0.055f : 0.042f) && L >= 0.14f && L <= 0.9f && !(a < -0.04f && b > 0.02f) &&
             a <= 0.015f;
    }
    case 2: {
      if (a > 0.018f && b > -0.14f && b < -0.016f) {
        if (C >= (s ? 0.04f : 0.032f) && L >= (s ? 0.18f : 0.42f) && L <= 0.86f && a > 0.4f * -b) return 1;
      }
      if (!(a > (s ? 0.048f : 0.028f) && C >= (s ? 0.062f : 0.048f) && L >= 0.18f && L <= 0.9f && b > -0.055f &&
            b < 0.065f)) {
        return 0;
      }
      return s ? (b <= 0.04f && b + 0.01f <= a) : (b - 0.008f <= a);
    }
    case 3: return a > 0.025f && b > 0.028f && C >= (s ? 0.115f : 0.095f) && L >= 0.16f && L <= 0.88f;
    case 4: return b > 0.045f && a > -0.035f && a < 0.085f && C >= (s ? 0.08f : 0.05f) && L >= 0.38f && L <= 0.95f;
    default: return 0;
  }
}

f32 PaletteCandidate_HueDelta(const PaletteCandidate *p, const PaletteCandidate *q) {
  f32 d = fabsf(p->hue - q->hue);
  return d > PAL_PI ? PAL_TAU - d : d;
}

f32 PaletteCandidate_Distance(const PaletteCandidate *p, const PaletteCandidate *q) {
  f32 d0 = p->c0 - q->c0, d1 = p->c1 - q->c1, d2 = p->c2 - q->c2;
  return sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

i32 PaletteCandidate_Equals(const PaletteCandidate *p, const PaletteCandidate *q) {
  return p->c0 == q->c0 && p->c1 == q->c1 && p->c2 == q->c2;
}

static b32 PaletteInRange(f32 v, f32 lo, f32 hi) { return v >= lo && v <= hi; }

i32 PaletteCandidate_AreSimilar(const PaletteCandidate *p, const PaletteCandidate *q, const f32 *pCam,
                                const f32 *qCam, u32 useCam16, u32 ownSpace, f32 distance) {
  if (!p || !q) return 0;
  if (PaletteCandidate_Equals(p, q)) return 1;
  b32 gp = p->c1 < -0.04f && p->chroma > 0.045f;
  b32 gq = q->c1 < -0.04f && q->chroma > 0.045f;
  if (gp != gq) return 0;
  f32 Lp = p->L, Lq = q->L, Cp = p->chroma, Cq = q->chroma;
  f32 dLc = fabsf(Lp - Lq), dC = fabsf(Cp - Cq), dh = PaletteCandidate_HueDelta(p, q);
  f32 e = PaletteCandidate_Distance(p, q);
  if (!ownSpace) {
    if (dLc < 0.065f && dC < 0.028f) return 1;
    if (e < 0.03f) return 1;
    if (Lp < 0.36f && Lq < 0.36f && dLc < 0.12f && Cp < 0.07f && Cq < 0.07f) return 1;
    if (Lp >= 0.36f && Lq >= 0.36f) {
      if (Lp <= 0.72f && Lq <= 0.72f && dLc < 0.06f && Cp < 0.04f && Cq < 0.04f) return 1;
      if (Lp <= 0.78f && Lq <= 0.78f && Cp < 0.07f && Cq < 0.07f && dLc < 0.1f &&
          ((p->c2 < -0.012f && q->c2 < -0.012f) || (p->c1 < -0.012f && q->c1 < -0.012f))) {
        return 1;
      }
    }
    if (Lp > 0.78f && Lq > 0.78f && dLc < 0.1f && Cp < 0.085f && Cq < 0.085f) return 1;
    b32 bothMidC = Cp >= 0.05f && Cp < 0.16f && Cq >= 0.05f && Cq < 0.16f;
    if (bothMidC && dLc < 0.1f && dC < 0.04f && dh < PAL_DEG40) return 1;
    b32 bothC = Cp >= 0.045f && Cp < 0.16f && Cq >= 0.045f && Cq < 0.16f;
    if (bothC && PaletteInRange(Lp, 0.45f, 0.92f) && PaletteInRange(Lq, 0.45f, 0.92f) && dLc < 0.16f &&
        p->c2 < -0.015f && q->c2 < -0.015f && dh < PAL_DEG55 && dC < 0.07f) {
      return 1;
    }
    if (bothC && PaletteInRange(Lp, 0.3f, 0.92f) && PaletteInRange(Lq, 0.3f, 0.92f) && dLc < 0.16f &&
        dh < PAL_DEG55 && dC < 0.07f) {
      b32 warm = p->c2 > 0.015f && q->c2 > 0.015f && p->c1 > -0.01f && q->c1 > -0.01f;
      b32 reddish = p->c1 > 0.045f && q->c1 > 0.045f && p->c2 > -0.025f && q->c2 > -0.025f;
      if (warm || reddish) return 1;
    }
  }
  f32 lp = Lp, lq = Lq, cp = Cp, cq = Cq;
  if (useCam16) {
    if (pCam) lp = pCam[0] / 100.0f, cp = sqrtf(pCam[1] * pCam[1] + pCam[2] * pCam[2]);
    if (qCam) lq = qCam[0] / 100.0f, cq = sqrtf(qCam[1] * qCam[1] + qCam[2] * qCam[2]);
  }
  if (fabsf(lp - lq) > 0.14f) return 0;
  f32 t, ceiling;
  if (useCam16) {
    ceiling = 10.0f;
    t = distance >= 0.5f ? distance / 35.0f : distance;
  } else {
    ceiling = ownSpace ? 0.18f : 0.055f;
    t = distance;
    if (t < 0.045f && !ownSpace) t = 0.045f;
  }
  if (cp < ceiling && cq < ceiling) {
    if (lp < 0.42f && lq < 0.42f) t *= 2.2f;
    if (useCam16 && pCam && qCam) {
      f32 dJ = 1.2f * (pCam[0] - qCam[0]) / 100.0f, dM = (cp - cq) / 50.0f;
      return 35.0f * t > sqrtf(9.0f * dM * dM + dJ * dJ);
    }
    f32 d;
    if (ownSpace) {
      d = e;
    } else {
      f32 dl = 1.2f * (lp - lq), dc = cp - cq;
      d = sqrtf(9.0f * dc * dc + dl * dl);
    }
    return (useCam16 ? 35.0f * t : t) > d;
  }
  if (!useCam16) return 1.05f * t > e;
  f32 tp[3], tq[3];
  const f32 *a3 = pCam, *b3 = qCam;
  if (!a3) tp[0] = 100.0f * p->c0, tp[1] = 120.0f * p->c1, tp[2] = 120.0f * p->c2, a3 = tp;
  if (!b3) tq[0] = 100.0f * q->c0, tq[1] = 120.0f * q->c1, tq[2] = 120.0f * q->c2, b3 = tq;
  f32 d0 = a3[0] - b3[0], d1 = a3[1] - b3[1], d2 = a3[2] - b3[2];
  f32 dd = distance < 0.5f ? distance * 35.0f : distance;
  return 1.05f * dd > sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

f32 PaletteCandidate_NearestDistance(const f32 *point, const PaletteCandidate *list, u64 n) {
  if (!point || !list || n == 0) return 1e30f;
  f32 best = 1e30f;
  for (u64 i = 0; i < n; i += 1) {
    f32 d0 = point[0] - list[i].c0, d1 = point[1] - list[i].c1, d2 = point[2] - list[i].c2;
    best = Min(best, sqrtf(d0 * d0 + d1 * d1 + d2 * d2));
  }
  return best;
}

i32 PaletteCandidate_TooCloseToList(const PaletteCandidate *c, const PaletteCandidate *list, u64 n, u32 warmMode,
                                    i64 skipIndex) {
  if (!c || !list) return 1;
  f32 ca = c->c1, cb = c->c2, cC = c->chroma;
  f32 cy = cb - Max(ca, 0.0f);
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    if (PaletteCandidate_Equals(c, e)) return 1;
    f32 dL = fabsf(e->L - c->L), dC = fabsf(e->chroma - cC), dh = PaletteCandidate_HueDelta(e, c);
    f32 ey = e->c2 - Max(e->c1, 0.0f);
    b32 isSkip = (i64)i == skipIndex;
    b32 distinctTip = dC >= 0.018f && cy >= ey + 0.012f && cC >= 0.05f && cb >= 0.045f && fabsf(ca) <= 0.055f;
    b32 near = PaletteCandidate_Distance(c, e) < 0.055f;
    if (near && !(isSkip && distinctTip)) return 1;
    if (near || isSkip) {
      b32 paleStep = dL >= 0.045f && cC >= 0.05f && cC <= 0.092f && fabsf(ca) <= 0.022f && cy >= 0.055f;
      if (distinctTip || paleStep) continue;
      if (dL < 0.055f || (dL < 0.085f && dC < 0.018f)) return 1;
      continue;
    }
    if (dL < 0.18f && dC < 0.075f && dh < PAL_DEG55) return 1;
    if (!warmMode) {
      if (e->chroma < 0.02f || cC < 0.02f) continue;
      if (dL < 0.16f && dC < 0.075f && dh < PAL_DEG48) return 1;
    } else {
      if (!(e->chroma >= 0.08f && e->c1 > 0.035f && e->c2 > 0.015f && e->c1 > 0.4f * e->c2)) continue;
      if (dL < 0.2f && dC < 0.09f && dh < PAL_DEG62) return 1;
      if (e->chroma < 0.02f || cC < 0.02f) continue;
      if (dL < 0.16f && dC < 0.075f && dh < PAL_DEG48) return 1;
    }
  }
  return 0;
}

static b32 PaletteProtected(const PaletteCandidate *e, u32 protect) {
  if ((protect & 1) && PaletteCandidate_IsGreen(e)) return 1;
  if ((protect & 2) && PaletteCandidate_IsDeepGreen(e)) return 1;
  if ((protect & 4) && e->chroma < 0.045f && e->L <= 0.42f && fabsf(e->c1) < 0.03f && fabsf(e->c2) < 0.03f) return 1;
  if ((protect & 8) && PaletteCandidate_IsMutedWarm(e)) return 1;
  if ((protect & 16) && e->L >= 0.48f && e->L <= 0.78f && e->chroma >= 0.04f && e->chroma <= 0.12f &&
      e->c1 > 0.004f && e->c2 > 0.004f) {
    return 1;
  }
  if ((protect & 32) && PaletteCandidate_IsEarthTone(e)) return 1;
  if ((protect & 64) && PaletteCandidate_IsMutedBlue(e)) return 1;
  if ((protect & 128) && PaletteCandidate_IsBlue(e)) return 1;
  return 0;
}

i64 PaletteCandidates_FindReplaceable(const PaletteCandidate *list, u64 n, const PaletteReplaceQuery *query) {
  if (!list || !query) return -1;
  i64 best = -1;
  f32 bestCost = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    if (e->chroma >= query->maxC || e->chroma >= query->maxC2) continue;
    if (e->L < query->minL || e->L > query->maxL) continue;
    if (query->minA != 0.0f && e->c1 < query->minA) continue;
    if (PaletteProtected(e, query->protect)) continue;
    f32 cost = (f32)e->count + e->chroma * query->chromaCost;
    if (best < 0 || cost < bestCost) best = (i64)i, bestCost = cost;
  }
  return best;
}

PalettePoolStats *PalettePool_Stats(PalettePoolStats *out, const PaletteCandidate *pool, u64 count, u32 mode) {
  memset(out, 0, sizeof(*out));
  out->maxCount = 1;
  if (!pool || count == 0) return out;
  for (u64 i = 0; i < count; i += 1) {
    out->maxCount = Max(out->maxCount, pool[i].count);
    if ((mode & 1) && !out->hasMutedWarm && PaletteCandidate_IsLightMutedWarm(pool + i)) out->hasMutedWarm = 1;
  }
  u64 m = out->maxCount;
  out->minAccent = Max(m / 8000, (u64)4);
  out->minShade = Max(m / 8000, (u64)2);
  out->minFaint = Max(m / 20000, (u64)2);
  out->minTrace = Max(m / 25000, (u64)2);
  out->minLight = Max(m / 12000, (u64)2);
  if (mode & 2) {
    for (u64 i = 0; i < count; i += 1) {
      const PaletteCandidate *c = pool + i;
      if (c->L <= 0.35f && c->count >= out->minFaint) out->hasDarkMass = 1;
      if ((c->L >= 0.9f && c->chroma < 0.055f && c->count >= out->minLight) ||
          (c->L >= 0.86f && c->chroma < 0.07f && c->count >= out->minShade)) {
        out->hasLightMass = 1;
      }
    }
  }
  return out;
}

i32 PaletteCandidate_NearLch(const PaletteCandidate *p, const PaletteCandidate *q, f32 tL, f32 degrees) {
  if (!p || !q) return 0;
  return fabsf(p->L - q->L) < tL && fabsf(p->chroma - q->chroma) < 0.075f &&
         PaletteCandidate_HueDelta(p, q) < degrees * PAL_PI / 180.0f;
}

f32 PaletteCandidate_LchDistance(const PaletteCandidate *p, const PaletteCandidate *q, f32 w) {
  return 1.5f * fabsf(p->chroma - q->chroma) + 3.0f * fabsf(p->L - q->L) + w * PaletteCandidate_HueDelta(p, q);
}

u64 PaletteList_RemoveAt(PaletteCandidate *list, u64 n, i64 index) {
  if (!list || index < 0 || (u64)index >= n) return n;
  memmove(list + index, list + index + 1, (n - (u64)index - 1) * sizeof(PaletteCandidate));
  return n - 1;
}

static b32 PaletteWarmTone(const PaletteCandidate *e) {
  return PaletteCandidate_IsLightMutedWarm(e) || PaletteCandidate_IsSoftWarm(e);
}

i32 PaletteList_HasWarmTone(const PaletteCandidate *list, u64 n) {
  if (!list) return 0;
  for (u64 i = 0; i < n; i += 1) {
    if (PaletteWarmTone(list + i)) return 1;
  }
  return 0;
}

i32 PaletteList_HasWarmToneNear(const PaletteCandidate *c, const PaletteCandidate *list, u64 n) {
  if (!c || !list) return 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    if (!PaletteWarmTone(e)) continue;
    if (PaletteCandidate_Equals(e, c)) return 1;
    if (fabsf(e->L - c->L) < 0.2f && fabsf(e->chroma - c->chroma) < 0.075f &&
        PaletteCandidate_HueDelta(e, c) < PAL_DEG55) {
      return 1;
    }
  }
  return 0;
}
