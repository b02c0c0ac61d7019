// Gap fillers: stretch the lightness range, add a green, add a vivid accent.
#include <cmath>

#include "tw_color/palette_gap_fill.h"

static u64 PaletteFloorOf(u64 maxCount, u64 divisor) { return Max(maxCount / divisor, (u64)1); }

// The light extension's search; warmOnly admits only candidates with b >= 0.02.
static i64 PaletteFindLight(const PaletteCandidate *c, u64 count, u64 maxCount, f32 lmin, b32 warmOnly) {
  i64 best = -1;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *p = c + i;
    if (p->L < lmin || (warmOnly && p->c2 < 0.02f)) continue;
    if (p->count < PaletteFloorOf(maxCount, p->L >= 0.82f ? 10000 : 2500)) continue;
    if (best < 0) {
      best = (i64)i;
      continue;
    }
    const PaletteCandidate *b = c + best;
    if (p->L > b->L + 0.04f || (fabsf(p->L - b->L) <= 0.04f && p->count > b->count)) best = (i64)i;
  }
  return best;
}

u64 PaletteSelect_TonalRange(PaletteCandidate *sel, u64 n, u64 cap, const PaletteCandidate *c, u64 count,
                             const f32 *cam16, u32 mode, u32 warmScene) {
  (void)cam16, (void)mode;
  if (!sel || !c || n == 0 || count == 0) return n;
  u64 maxCount = 1;
  for (u64 i = 0; i < count; i += 1) maxCount = Max(maxCount, c[i].count);
  i64 dark = -1, light = -1;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *p = c + i;
    if (p->L >= 0.98f && p->count < maxCount / 2000) continue;
    u64 divisor = p->L >= 0.82f ? 10000 : (p->L >= 0.7f ? 2500 : (p->L < 0.4f ? 5000 : 400));
    if (p->count < PaletteFloorOf(maxCount, divisor)) continue;
    if (dark < 0 || p->L < c[dark].L - 0.0001f || (fabsf(p->L - c[dark].L) <= 0.05f && p->count > c[dark].count)) {
      dark = (i64)i;
    }
    if (light < 0 || p->L > c[light].L + 0.0001f ||
        (fabsf(p->L - c[light].L) <= 0.05f && p->count > c[light].count)) {
      light = (i64)i;
    }
  }
  if (dark < 0 || c[light].L - c[dark].L < 0.22f) return n;
  f32 darkL = c[dark].L, lightL = c[light].L;
  f32 selMin = sel[0].L, selMax = sel[0].L;
  for (u64 i = 1; i < n; i += 1) selMin = Min(selMin, sel[i].L), selMax = Max(selMax, sel[i].L);
  b32 skipDark = n >= 2 && (selMax - selMin >= 0.5f * (lightL - darkL) || selMin <= darkL + 0.15f);
  if (!skipDark && n < cap) {
    i64 pick = -1;
    for (u64 i = 0; i < count; i += 1) {
      const PaletteCandidate *p = c + i;
      if (p->L >= darkL + 0.1f && p->L <= 0.42f && p->count >= PaletteFloorOf(maxCount, 200) &&
          (pick < 0 || p->count > c[pick].count)) {
        pick = (i64)i;
      }
    }
    if (pick < 0) pick = dark;
    b32 covered = 0;
    for (u64 i = 0; i < n; i += 1) {
      if (sel[i].L < 0.42f && fabsf(sel[i].L - c[pick].L) <= 0.1f) covered = 1;
    }
    if (!covered) sel[n++] = c[pick];
  }
  if (lightL >= 0.68f) {
    f32 t = Max(0.72f, lightL - 0.06f);
    b32 has = 0;
    for (u64 i = 0; i < n; i += 1) has = has || sel[i].L >= t;
    if (t > selMax && !has) {
      f32 lmin = Max(0.7f, lightL - 0.1f);
      i64 pick = warmScene ? PaletteFindLight(c, count, maxCount, lmin, 1) : -1;
      if (pick < 0) pick = PaletteFindLight(c, count, maxCount, lmin, 0);
      if (pick < 0) pick = light;
      if (n < cap) {
        sel[n++] = c[pick];
      } else {
        i64 slot = -1;
        f32 cost = 0;
        for (u64 i = 0; i < n; i += 1) {
          if (sel[i].L < 0.4f || sel[i].L >= t) continue;
          f32 v = (f32)sel[i].count + 50000 * sel[i].chroma;
          if (slot < 0 || v < cost) slot = (i64)i, cost = v;
        }
        if (slot >= 0) sel[slot] = c[pick];
      }
    }
  }
  u64 total = 0, S = 0;
  i64 neutral = -1;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *p = c + i;
    total += p->count;
    if (p->L >= 0.52f && p->L <= 0.82f && p->chroma <= 0.075f && p->count >= PaletteFloorOf(maxCount, 100)) {
      S += p->count;
      if (neutral < 0 || p->count > c[neutral].count) neutral = (i64)i;
    }
  }
  f32 share = total ? (f32)S / (f32)total : 0;
  if (neutral < 0 || share < 0.035f) return n;
  for (u64 i = 0; i < n; i += 1) {
    if (sel[i].L >= 0.5f && sel[i].L <= 0.84f && sel[i].chroma < 0.05f) return n;
  }
  if (n < cap) {
    sel[n++] = c[neutral];
    return n;
  }
  i64 slot = -1;
  f32 cost = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (sel[i].L < 0.4f || sel[i].L >= 0.82f || sel[i].chroma < 0.065f) continue;
    f32 v = (f32)sel[i].count + 40000 * sel[i].chroma;
    if (slot < 0 || v < cost) slot = (i64)i, cost = v;
  }
  if (slot >= 0) sel[slot] = c[neutral];
  return n;
}

static b32 PaletteGreenCandidate(const PaletteCandidate *p, u64 floor) {
  return p->count >= floor && p->c1 < -0.035f && p->chroma > 0.04f && p->L >= 0.18f && p->L <= 0.78f;
}

u64 PaletteSelect_EnsureGreen(PaletteCandidate *sel, u64 n, u64 cap, const PaletteCandidate *c, u64 count) {
  if (!sel || !c || n == 0 || count == 0) return n;
  for (u64 i = 0; i < n; i += 1) {
    if (sel[i].c1 < -0.035f && sel[i].chroma > 0.04f) return n;
  }
  PalettePoolStats stats;
  PalettePool_Stats(&stats, c, count, 0);
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *p = c + i;
    if (!PaletteGreenCandidate(p, stats.minAccent)) continue;
    b32 reject = 0;
    for (u64 j = 0; j < n && !reject; j += 1) {
      if (sel[j].chroma < 0.055f && sel[j].c1 > -0.035f) continue;
      reject = PaletteCandidate_Equals(sel + j, p) || PaletteCandidate_Distance(sel + j, p) < 0.055f;
    }
    if (reject) continue;
    f32 score = 0.15f * log2f((f32)p->count + 1) + 2 * p->chroma + Min(-p->c1 / 0.08f, 1.5f);
    if (score > -1 && (best < 0 || score > bestScore)) best = (i64)i, bestScore = score;
  }
  if (best >= 0) {
    if (n < cap) return sel[n] = c[best], n + 1;
    PaletteReplaceQuery q = {0.28f, 0.88f, 0.085f, 0.085f, 20000, -0.03f, 0};
    i64 slot = PaletteCandidates_FindReplaceable(sel, n, &q);
    if (slot >= 0) sel[slot] = c[best];
    return n;
  }
  i64 slot = -1;
  for (u64 j = 0; j < n; j += 1) {
    const PaletteCandidate *e = sel + j;
    if (e->c1 > -0.035f && (e->c1 < 0.01f || e->c2 < -0.01f) && e->chroma < 0.055f && e->L >= 0.4f && e->L <= 0.72f &&
        (slot < 0 || e->chroma < sel[slot].chroma)) {
      slot = (i64)j;
    }
  }
  if (slot < 0) return n;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *p = c + i;
    if (!PaletteGreenCandidate(p, stats.minAccent)) continue;
    f32 score = 2 * p->chroma + Min(-p->c1 / 0.08f, 1.5f);
    if (score > -1 && (best < 0 || score > bestScore)) best = (i64)i, bestScore = score;
  }
  if (best >= 0) sel[slot] = c[best];
  return n;
}

u64 PaletteSelect_EnsureVividAccent(PaletteCandidate *sel, u64 n, u64 cap, const PaletteCandidate *c, u64 count) {
  if (!sel || !c || n == 0 || count == 0) return n;
  f32 maxC = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (sel[i].chroma >= 0.12f) return n;
    maxC = Max(maxC, sel[i].chroma);
  }
  PalettePoolStats stats;
  PalettePool_Stats(&stats, c, count, 0);
  b32 faint = n < 4 && maxC < 0.06f;
  f32 chromaFloor = faint ? 0.09f : 0.1f;
  u64 countFloor = faint ? stats.minFaint : stats.minAccent;
  b32 warmList = PaletteList_HasWarmTone(sel, n);
  i64 best = -1, bestTarget = -1;
  f32 bestScore = -1;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *p = c + i;
    if (p->count < countFloor || p->chroma < chromaFloor || p->L < 0.18f || p->L > 0.88f) continue;
    b32 reject = 0;
    i64 target = -1;
    for (u64 j = 0; j < n; j += 1) {
      const PaletteCandidate *e = sel + j;
      if (PaletteCandidate_Equals(e, p) || (e->chroma >= 0.1f && PaletteCandidate_Distance(e, p) < 0.04f)) {
        reject = 1;
        break;
      }
      if (e->chroma >= 0.045f && p->chroma >= 0.045f && fabsf(e->L - p->L) < 0.16f &&
          fabsf(e->chroma - p->chroma) < 0.07f && PaletteCandidate_HueDelta(e, p) < 0.9599311f) {
        if (p->chroma > e->chroma + 0.012f) target = (i64)j;
        else reject = 1;
        break;
      }
    }
    if (reject) continue;
    f32 cover = 0;
    for (u64 j = 0; j < n; j += 1) {
      if (sel[j].chroma >= 0.05f) cover = Max(cover, 1 - Min(PaletteCandidate_HueDelta(sel + j, p) / 1.2217306f, 1.0f));
    }
    f32 score = 0.18f * log2f((f32)p->count + 1) + 2.2f * (1 - cover) + 2.5f * p->chroma + (target >= 0 ? 0.05f : 0);
    if (PaletteCandidate_IsLightMutedWarm(p)) {
      if (!warmList) score += 0.18f;
      else if (PaletteList_HasWarmToneNear(p, sel, n)) score -= 1.8f;
      else score += 0.06f;
    } else if (PaletteCandidate_IsDarkWarm(p) && warmList) {
      score += 0.28f;
    }
    if (score > -1 && (best < 0 || score > bestScore)) best = (i64)i, bestScore = score, bestTarget = target;
  }
  if (best < 0) return n;
  if (bestTarget >= 0) return sel[bestTarget] = c[best], n;
  if (n < cap) return sel[n] = c[best], n + 1;
  PaletteReplaceQuery q = {0.32f, 0.9f, 0.085f, 0.085f, 25000, 0, 0};
  i64 slot = PaletteCandidates_FindReplaceable(sel, n, &q);
  if (slot >= 0) sel[slot] = c[best];
  return n;
}
