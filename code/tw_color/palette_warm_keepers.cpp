// Warm keepers: the last edit of the selection. Fourteen fixed phases look for roles a palette
// of the image should cover (shadow, charcoal, near-white, light tint, deep green, tan, blue,
// brown) and that the selection lacks or covers twice, and repair them from the pool. This file
// holds the merges, shadows and lights (phases 1 to 6) and the phase driver.
#include "tw_color/palette_warm_keep.h"

////////////////////////////////
// Phase 1: merge near-duplicate soft warm colours, then refill

static void PalettePhaseMergeSoftWarm(PaletteKeep *k) {
  // Each pass removes the weaker of the closest soft warm pair and tries to refill the place. The
  // second pass works on the result of the first, and the phase ends early once no pair qualifies.
  for (u32 pass = 0; pass < 2 && k->n >= 2; pass += 1) {
    i64 weak = -1, keeper = -1;
    f32 bestDist = 1e30f, bestKey = 1e30f;
    for (u64 i = 0; i < k->n; i += 1) {
      const PaletteCandidate *p = k->sel + i;
      if (!PaletteCandidate_IsSoftWarm(p)) continue;
      for (u64 j = i + 1; j < k->n; j += 1) {
        const PaletteCandidate *q = k->sel + j;
        if (!PaletteCandidate_IsSoftWarm(q)) continue;
        if (p->chroma >= 0.125f && q->chroma >= 0.125f) continue;
        // The distance limit depends on chroma: 0.14 if both have 0.05 or more, 0.22 if both are
        // duller, and a strict 0.1 for a mixed pair.
        f32 t = (p->chroma >= 0.05f && q->chroma >= 0.05f) ? 0.14f : ((p->chroma < 0.05f && q->chroma < 0.05f) ? 0.22f : 0.1f);
        if (!PaletteCandidate_NearLch(p, q, t, 60)) continue;
        f32 dist = PaletteCandidate_LchDistance(p, q, 0.35f);
        b32 dropJ = PaletteWeakerIsJ(p, q);
        const PaletteCandidate *w = dropJ ? q : p;
        // The weaker entry can still be vivid although the pair passed the test above: chroma
        // 0.127 against 0.124 lies within the 0.004 tie, so the count may pick the 0.127 entry. It
        // is then spared.
        if (w->chroma >= 0.125f) continue;
        f32 key = PaletteWeakKey(w);
        // Distances within 0.002 count as equal and the lower weak key decides. At a best of
        // 0.050, a pair at 0.049 wins only if its weaker entry has the lower key.
        if (dist < bestDist - 0.002f || (fabsf(dist - bestDist) <= 0.002f && key < bestKey)) {
          weak = (i64)(dropJ ? j : i), keeper = (i64)(dropJ ? i : j), bestDist = dist, bestKey = key;
        }
      }
    }
    if (weak < 0) return;
    // Read before the removal, which shifts positions and makes weak and keeper stale.
    b32 chromaPair = k->sel[weak].chroma >= 0.05f || k->sel[keeper].chroma >= 0.05f;
    PaletteRemove(k, weak);
    // Measured after the removal so that the dropped entry does not count as the dark or the
    // white.
    b32 hasDark = 0, hasWhite = 0;
    for (u64 i = 0; i < k->n; i += 1) {
      hasDark |= k->sel[i].L <= 0.35f;
      hasWhite |= k->sel[i].L >= 0.9f && k->sel[i].chroma < 0.055f;
    }
    i64 best = -1;
    f32 bestScore = -1;
    for (u64 j = 0; j < k->count; j += 1) {
      const PaletteCandidate *c = k->pool + j;
      if (c->count < k->stats.minShade) continue;
      b32 warmish = PaletteCandidate_IsSoftWarm(c) || PaletteCandidate_IsDarkWarm(c);
      f32 m = 1e30f;
      b32 rejected = 0;
      for (u64 i = 0; i < k->n && !rejected; i += 1) {
        const PaletteCandidate *e = k->sel + i;
        f32 d = PaletteDist(c, e);
        // A warm candidate must also clear a wide window around every entry, or the refill could
        // bring back the kind of duplicate just removed.
        rejected = PaletteEq(c, e) || d < 0.055f || (warmish && PaletteWindow(c, e, 0.2f, 0.075f, PAL_DEG55));
        m = Min(m, d);
      }
      if (rejected) continue;
      f32 L = c->L, C = c->chroma, lg = PaletteLg(c), score;
      // The constants set the order of need: 2.5 for a missing shadow, 2.0 for a dark warm, 1.6
      // for a near-white, none for a distinct colour. With count 1023 a shadow at L 0.2 scores 3.3
      // and a near-white at L 0.95 scores 2.78.
      if (!hasDark && k->stats.hasDarkMass && L >= 0.12f && L <= 0.32f && C < 0.085f) {
        score = 0.1f * lg + 2.5f - L;
      } else if (!hasDark && PaletteCandidate_IsDarkWarm(c)) {
        score = 0.08f * lg + 2.0f - 0.5f * L + 1.2f * C;
      } else if (!chromaPair && !hasWhite && k->stats.hasLightMass && L >= 0.9f && C < 0.055f) {
        // This branch and the next are open only if both merged colours had chroma below 0.05;
        // after a more colourful pair only a dark colour may refill.
        score = 0.08f * lg + 0.4f * L + 1.6f;
      } else if (!chromaPair && C >= 0.055f && L >= 0.28f && L <= 0.88f && m >= 0.085f &&
                 !PaletteCandidate_IsSoftWarm(c)) {
        score = 0.08f * lg + 1.2f * m + 1.8f * C;
      } else {
        continue;
      }
      if (score > bestScore) best = (i64)j, bestScore = score;
    }
    // The removal made room for this. If nothing qualified, the selection stays one entry shorter.
    if (best >= 0) PaletteAppend(k, k->pool + best);
  }
}

////////////////////////////////
// Phases 2 to 6: shadow, charcoal, near-white for a soft warm light, light tint, near-white

static b32 PaletteSoftWarmSlot(const PaletteCandidate *e) { return PaletteCandidate_IsSoftWarm(e) && e->chroma < 0.1f; }

// Improves the darkest part of the selection: it replaces a flat black with a coloured shadow,
// replaces a too light darkest entry, or adds a shadow where there is none.
static void PalettePhaseShadow(PaletteKeep *k) {
  b32 hasDark = 0;
  i64 darkest = -1, black = -1;
  f32 minL = 1.0f;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    if (e->L <= 0.35f) {
      hasDark = 1;
      if (darkest < 0 || e->L < k->sel[darkest].L) darkest = (i64)i;
    }
    if (e->L <= 0.22f && e->chroma < 0.028f) black = (i64)i;
  }
  if (darkest >= 0) minL = k->sel[darkest].L;
  u64 f = k->stats.minShade;
  // The count floor is relaxed when a shadow is needed most. If no entry is dark, minL is still
  // 1.0. A largest count of 100000 then gives a floor of 4.
  if (k->n < 3 || !hasDark || minL > 0.28f) f = Max(k->stats.maxCount / 25000, (u64)2);
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    f32 L = c->L, C = c->chroma;
    if (c->count < f || L < 0.12f || L > 0.35f || !(C < 0.12f || PaletteCandidate_IsDarkWarm(c))) continue;
    // The darkest entry is exempt from the duplicate test only for candidates dark enough to
    // replace it.
    b32 skipDarkest = minL > 0.28f && L < minL - 0.04f;
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      if ((i64)i == black || (skipDarkest && (i64)i == darkest)) continue;
      rejected = PaletteEq(c, k->sel + i) || PaletteDist(c, k->sel + i) < 0.04f;
    }
    if (rejected) continue;
    // Coloured shadows start far ahead of neutral ones. At count 1023 and L 0.22, chroma 0.05
    // reaches about 3.85 and chroma 0.02 about 2.03, before the green and dark warm bonuses.
    f32 score = 0.12f * PaletteLg(c) + (C >= 0.04f ? 2.0f : 0.2f) + 4 * C;
    score -= C >= 0.04f ? 0.45f * L : 2.2f * fabsf(L - 0.22f);
    if (C < 0.065f && L >= 0.14f && L < 0.28f) score += 0.55f;
    if (c->c1 < -0.025f && C >= 0.04f) score += 0.85f;
    if (PaletteCandidate_IsDarkWarm(c)) score += 0.25f;
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  if (best < 0) return;
  const PaletteCandidate *b = k->pool + best;
  // The black is given up only for a shadow with visible colour; a neutral candidate falls through
  // to the next cases.
  if (black >= 0 && b->chroma >= 0.04f) {
    k->sel[black] = *b;
  } else if (darkest >= 0 && minL > 0.28f && b->L < minL - 0.04f && (b->chroma < 0.065f || b->L < 0.26f)) {
    k->sel[darkest] = *b;
  } else if (!hasDark && k->stats.hasDarkMass) {
    if (k->n < k->cap) {
      PaletteAppend(k, b);
    } else {
      // In a full selection the soft warm entry with the lowest count + 25000 * chroma pays for
      // the shadow. If none is below 0.1 chroma, nothing changes.
      i64 slot = PaletteCheapest(k, PaletteSoftWarmSlot, 25000);
      if (slot >= 0) k->sel[slot] = *b;
    }
  }
}

// The charcoal phase's willingness to give an entry up; -2 for never.
static f32 PaletteCharcoalRank(const PaletteCandidate *e, b32 isDarkest, f32 T) {
  f32 L = e->L, C = e->chroma, a = e->c1, b = e->c2;
  // Near-whites, deep greens, muted warms, vivid colours, light greenish greys and dark coloured
  // entries are kept. Their -2 lies below the caller's starting rank of -1, so they cannot be
  // picked.
  if ((L >= 0.88f && C < 0.06f) || PaletteCandidate_IsDeepGreen(e) || PaletteCandidate_IsMutedWarm(e) || C >= 0.1f ||
      (a < -0.015f && L > 0.58f && C < 0.05f) || (C >= 0.045f && L <= 0.36f && !PaletteCandidate_IsDarkWarm(e))) {
    return -2;
  }
  // Among neutrals lighter than T the lightest goes first, as the rank is the lightness itself.
  if (C < 0.055f && L >= 0.28f && L <= 0.78f && L > T) return L;
  if (isDarkest && L > 0.3f && L < 0.48f &&
      (PaletteCandidate_IsDarkWarm(e) || (C < 0.09f && a > 0.01f && b > 0.008f))) {
    // The added 0.35 puts a warm darkest entry ahead of most greys: L 0.4 ranks 0.75 and beats a
    // grey at 0.7.
    return L + 0.35f;
  }
  // A last resort, below every rank returned above, which are all at least 0.28.
  if (L > 0.38f && L < 0.52f && C >= 0.04f && C < 0.08f && a > 0.008f && b > 0.012f) return 0.2f;
  return -2;
}

// Adds a neutral charcoal when the selection has nothing dark enough and the pool holds plenty of
// dark neutral mass. The gain g combines both conditions and must reach 0.55.
static void PalettePhaseCharcoal(PaletteKeep *k) {
  f32 minL = 1.0f;
  i64 darkest = -1;
  b32 nb22 = 0, nb30 = 0, deepChroma = 0;
  f32 dc = 0;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    f32 L = e->L, C = e->chroma;
    if (darkest < 0 || L < minL) minL = L, darkest = (i64)i;
    b32 neutral = C < 0.04f && fabsf(e->c1) < 0.022f && fabsf(e->c2) < 0.022f;
    nb22 |= neutral && L <= 0.22f;
    nb30 |= neutral && L <= 0.3f;
    deepChroma |= L <= 0.2f && C >= 0.045f;
    // Measures how well a coloured dark already fills the role; it grows as the entry gets darker
    // and more saturated. L 0.34 with chroma 0.05 gives 1.5 * 0.04 = 0.06.
    if (L <= 0.38f && C >= 0.035f) dc = Max(dc, (10 * C + 1) * (0.38f - L));
  }
  u64 s1 = 0, s2 = 0;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->L >= 0.18f && c->L <= 0.4f && c->chroma < 0.05f) s1 += c->count;
    if (c->L < 0.4f && c->chroma < 0.055f) s2 += c->count;
  }
  // The share of dark neutral mass that lies in the charcoal band rather than in near-black. The
  // minimum of 1 avoids a division by zero.
  f32 r = (f32)s1 / Max((f32)s2, 1.0f);
  // Cubing makes the share decisive. With minL 0.42 and dc 0, a share of 0.9 gives 1.05 * 0.729 =
  // 0.765 and passes, while 0.8 gives 0.538 and fails.
  f32 g = (8 * Max(0.0f, minL - 0.32f) + 0.25f) * r * r * r / (90 * dc * dc * dc + 1);
  if (nb22 || nb30 || deepChroma || !(minL > 0.32f) || g < 0.55f || s1 < Max(k->stats.maxCount / 6000, (u64)8)) return;
  u64 floor = Max(k->stats.maxCount / 8000, (u64)8);
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < floor || !(c->chroma < 0.045f) || fabsf(c->c1) >= 0.03f || fabsf(c->c2) >= 0.03f || c->L < 0.24f ||
        c->L > 0.4f || !(c->L < minL - 0.04f)) {
      continue;
    }
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      const PaletteCandidate *e = k->sel + i;
      // Only entries with low chroma can block a charcoal; a coloured one nearby does not.
      rejected = e->chroma < 0.045f && (PaletteEq(c, e) || PaletteDist(c, e) < 0.04f);
    }
    if (rejected) continue;
    // Lightness scores best at 0.34. The factor g is the same for every candidate, so it does not
    // change their order.
    f32 score = (4 * c->chroma - 3.2f * fabsf(c->L - 0.34f) + 0.1f * PaletteLg(c)) * g;
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  if (best < 0) return;
  const PaletteCandidate *b = k->pool + best;
  if (k->n < k->cap) {
    PaletteAppend(k, b);
    return;
  }
  // A grey must be more than 0.06 lighter than the charcoal to be given up as a plain neutral: for
  // a charcoal at 0.33 that means above 0.39.
  f32 T = b->L + 0.06f;
  i64 slot = -1;
  f32 top = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    f32 rank = PaletteCharcoalRank(k->sel + i, (i64)i == darkest, T);
    if (rank > top) slot = (i64)i, top = rank;
  }
  if (slot >= 0) k->sel[slot] = *b;
}

// Turns the weaker of several light soft warm entries into a near-white if the selection has none.
// At least two are required, so one remains, and weakest is then a valid index.
static void PalettePhaseWhiteForSoftWarm(PaletteKeep *k) {
  if (!k->stats.hasLightMass || k->n < 2) return;
  b32 hasWhite = 0;
  u64 soft = 0;
  i64 weakest = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    hasWhite |= e->L >= 0.88f && e->chroma < 0.055f;
    if (e->L >= 0.72f && e->L < 0.88f && e->chroma < 0.065f && PaletteCandidate_IsSoftWarm(e)) {
      soft += 1;
      if (weakest < 0 || PaletteWeakKey(e) < PaletteWeakKey(k->sel + weakest)) weakest = (i64)i;
    }
  }
  if (hasWhite || soft < 2) return;
  i64 choice = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < k->stats.minShade || c->L < 0.9f || !(c->chroma < 0.055f)) continue;
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      // The entry to be replaced does not block its own successor.
      if ((i64)i == weakest) continue;
      rejected = PaletteDist(c, k->sel + i) < 0.05f || PaletteWindow(c, k->sel + i, 0.16f, 0.075f, PAL_DEG50);
    }
    if (rejected) continue;
    const PaletteCandidate *b = choice >= 0 ? k->pool + choice : 0;
    // The lighter candidate wins, but within 0.02 the count decides: L 0.94 with count 500
    // replaces L 0.95 with count 50.
    if (!b || c->L > b->L + 0.02f || (fabsf(c->L - b->L) <= 0.02f && c->count > b->count)) choice = (i64)j;
  }
  if (choice >= 0) k->sel[weakest] = k->pool[choice];
}

static b32 PaletteTintSlot(const PaletteCandidate *e) { return e->L >= 0.38f && e->L <= 0.88f && e->chroma < 0.085f; }
// The limit of 0.88 keeps near-whites from being spent as slots.
static b32 PaletteWhiteSlot(const PaletteCandidate *e) { return e->L >= 0.4f && e->L < 0.88f && e->chroma < 0.08f; }

// Phase 5; returns the grey slot's index while that grey still stands there, else -1.
static i64 PalettePhaseTint(PaletteKeep *k) {
  f32 maxL = 0;
  b32 warmTint = 0, coolTint = 0;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    f32 a = e->c1, b = e->c2, C = e->chroma;
    maxL = Max(maxL, e->L);
    warmTint |= PaletteWarmLightEntry(e);
    coolTint |= e->L >= 0.86f && C >= 0.03f && C <= 0.09f && (b < -0.018f || (a < -0.015f && b < 0.005f));
  }
  i64 grey = -1;
  // A second loop is needed because midNeutral depends on maxL over the whole selection.
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    f32 a = e->c1, b = e->c2, C = e->chroma;
    b32 coolGrey = e->L >= 0.7f && e->L < 0.9f && C < 0.042f && (b < -0.01f || (a < -0.015f && b < 0.005f)) &&
                   !(a > 0.02f && b > 0.015f);
    b32 midNeutral = maxL < 0.78f && e->L >= 0.4f && e->L <= 0.75f && C < 0.028f;
    // If several greys qualify, the one with the lowest weak key, so chiefly the dullest, becomes
    // the slot.
    if ((coolGrey || midNeutral) && (grey < 0 || PaletteWeakKey(e) < PaletteWeakKey(k->sel + grey))) grey = (i64)i;
  }
  u64 floor = Max(k->stats.maxCount / 12000, (u64)2);
  i64 bestWarm = -1, bestCool = -1;
  f32 warmScore = -1, coolScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    f32 a = c->c1, b = c->c2, C = c->chroma, L = c->L;
    if (c->count < floor) continue;
    b32 warm = L >= 0.72f && L <= 0.96f && C >= 0.028f && C <= 0.125f && a > 0.008f && b > 0.004f;
    b32 cool = L >= 0.78f && C >= 0.015f && C <= 0.09f && (b < -0.012f || (a < -0.01f && b < 0.01f));
    if (!warm && !cool) continue;
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      // The grey is exempt as the likely slot, which also means that its own colour in the pool
      // can come out as the best tint.
      if ((i64)i == grey) continue;
      const PaletteCandidate *e = k->sel + i;
      rejected = PaletteEq(c, e) || PaletteDist(c, e) < 0.05f;
      if (warm && !rejected && (PaletteCandidate_IsLightMutedWarm(e) || PaletteCandidate_IsSoftWarm(e))) {
        rejected = PaletteWindow(c, e, 0.14f, 0.075f, PAL_DEG50);
      }
    }
    if (rejected) continue;
    f32 score = 0.1f * PaletteLg(c) + 1.2f * L + 1.5f * C;
    if (warm && score > warmScore) bestWarm = (i64)j, warmScore = score;
    // A candidate that is both warm and cool counts as warm only.
    if (!warm && score > coolScore) bestCool = (i64)j, coolScore = score;
  }
  // Any warm tint beats every cool one, whatever their scores.
  i64 tint = bestWarm >= 0 ? bestWarm : bestCool;
  if (grey < 0) {
    // Without a grey to replace, a tint is added only to a selection that has no tint and nothing
    // at L 0.78 or above.
    if (tint >= 0 && !warmTint && !coolTint && maxL < 0.78f) {
      if (k->n < k->cap) {
        PaletteAppend(k, k->pool + tint);
      } else {
        i64 slot = PaletteCheapest(k, PaletteTintSlot, 25000);
        if (slot >= 0) k->sel[slot] = k->pool[tint];
      }
    }
    return -1;
  }
  // A tint equal to the grey would change nothing, so that case goes on to the removal or returns
  // the index.
  if (tint >= 0 && !PaletteEq(k->pool + tint, k->sel + grey)) {
    k->sel[grey] = k->pool[tint];
    return -1;
  }
  if (warmTint) {
    // The warm tint already covers the light role, so the grey goes; its index is stale afterwards
    // and must not be returned.
    PaletteRemove(k, grey);
    return -1;
  }
  return grey;
}

// Phase 6. The grey slot of phase 5 is taken only while its grey still stands there; once phase
// 5 has replaced or removed it, the near-white finds its own place instead of overwriting the
// tint or whichever entry moved into that position.
static void PalettePhaseWhite(PaletteKeep *k, i64 grey) {
  b32 hasWhite = 0;
  u64 warmLights = 0;
  f32 maxL = 0;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    hasWhite |= e->L >= 0.9f && e->chroma < 0.055f;
    warmLights += e->c1 > 0.04f && e->chroma >= 0.055f && e->L >= 0.55f;
    maxL = Max(maxL, e->L);
  }
  // A near-white is added only if the pool has light mass, none is selected yet, and either a
  // colourful warm light is present or the lightest entry is below 0.9.
  if (!k->stats.hasLightMass || hasWhite || !(warmLights > 0 || maxL < 0.9f)) return;
  u64 floor = Max(k->stats.maxCount / 12000, (u64)2);
  i64 choice = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < floor || c->L < 0.9f || !(c->chroma < 0.055f)) continue;
    b32 rejected = 0;
    // With grey at -1 no entry is exempt.
    for (u64 i = 0; i < k->n && !rejected; i += 1) rejected = (i64)i != grey && PaletteDist(c, k->sel + i) < 0.05f;
    if (rejected) continue;
    if (choice < 0 || c->L > k->pool[choice].L) choice = (i64)j;
  }
  if (choice < 0) return;
  if (grey >= 0) {
    k->sel[grey] = k->pool[choice];
  } else if (k->n < k->cap) {
    PaletteAppend(k, k->pool + choice);
  } else {
    i64 slot = PaletteCheapest(k, PaletteWhiteSlot, 25000);
    if (slot >= 0) k->sel[slot] = k->pool[choice];
  }
}

u64 PaletteSelect_WarmKeeperPhases(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                                   u64 candidateCount, i32 first, i32 last) {
  // Null arrays or empty inputs leave the selection alone and return n unchanged.
  if (!selection || !candidates || n == 0 || candidateCount == 0) return n;
  // The record points at the caller's array, so all phases edit it in place. It needs room for cap
  // entries, and only the first k.n are valid afterwards.
  PaletteKeep k = {selection, n, cap, candidates, candidateCount, {}};
  PalettePool_Stats(&k.stats, candidates, candidateCount, 2);
// Both bounds are inclusive, so first 7 and last 10 run just the green phases. The order is fixed,
// as each phase works on what the earlier ones left.
#define PAL_PHASE(p) (first <= (p) && (p) <= last)
  if (PAL_PHASE(1)) PalettePhaseMergeSoftWarm(&k);
  if (PAL_PHASE(2)) PalettePhaseShadow(&k);
  if (PAL_PHASE(3)) PalettePhaseCharcoal(&k);
  if (PAL_PHASE(4)) PalettePhaseWhiteForSoftWarm(&k);
  // The index is valid only for the very next phase; if phase 5 is outside the range, phase 6
  // starts without a grey slot.
  i64 grey = PAL_PHASE(5) ? PalettePhaseTint(&k) : -1;
  if (PAL_PHASE(6)) PalettePhaseWhite(&k, grey);
  if (PAL_PHASE(7)) PalettePhaseFamilyMerge(&k);
  if (PAL_PHASE(8)) PalettePhaseDeepGreen(&k);
  if (PAL_PHASE(9)) PalettePhaseDullGreen(&k);
  if (PAL_PHASE(10)) PalettePhaseGreenMerge(&k);
  if (PAL_PHASE(11)) PalettePhaseTan(&k);
  if (PAL_PHASE(12)) {
    if (k.n == 0) return 0;
    // With a single entry the phase is skipped, so it cannot empty the selection.
    if (k.n >= 2) PalettePhaseCoolGrey(&k);
  }
  if (PAL_PHASE(13)) PalettePhaseBlue(&k);
  if (PAL_PHASE(14)) PalettePhaseBrown(&k);
#undef PAL_PHASE
  return k.n;
}

u64 PaletteSelect_WarmKeepers(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                              u64 candidateCount, u32 multiCluster) {
  (void)multiCluster;
  return PaletteSelect_WarmKeeperPhases(selection, n, cap, candidates, candidateCount, 1, 14);
}
