// Warm keepers, phases 7 to 14: the greens, the tan, the cool grey, the blue and the brown.
#include "tw_color/palette_warm_keep.h"

////////////////////////////////
// Phases 7 to 10: greens

// The merge rule on one pair inside the green window: keeps the lowest merge distance (first on
// ties) and the index of that pair's weaker entry.
static void PaletteMergeConsider(const PaletteKeep *k, u64 i, u64 j, b32 deepPreference, i64 *drop, f32 *best) {
  const PaletteCandidate *p = k->sel + i, *q = k->sel + j;
  // Pairs outside the window are never merged: they must be within 0.16 in lightness, 0.075 in
  // chroma and 48 degrees in hue.
  if (!PaletteGreenWindow(p, q)) return;
  b32 dropJ = PaletteWeakerIsJ(p, q);
  b32 deepP = PaletteCandidate_IsDeepGreen(p) != 0, deepQ = PaletteCandidate_IsDeepGreen(q) != 0;
  // With the preference on and exactly one deep green in the pair, the other entry is dropped
  // whatever its chroma or count. Two deep greens still go by the weaker rule.
  if (deepPreference && deepP != deepQ) dropJ = deepP;
  const PaletteCandidate *weak = dropJ ? q : p, *keep = dropJ ? p : q;
  // A deep green is not given up for a keeper that is neither deep green nor at least 0.12 in
  // chroma. This matters when deepPreference is off, since line order above already protects the
  // deep entry otherwise.
  if (PaletteCandidate_IsDeepGreen(weak) && !PaletteCandidate_IsDeepGreen(keep) && keep->chroma < 0.12f) return;
  f32 dist = PaletteCandidate_LchDistance(p, q, 0.4f);
  if (dist < *best) *drop = (i64)(dropJ ? j : i), *best = dist;
}

// Removes at most one entry per call: drop and best are shared by all three families, so the
// closest qualifying pair overall decides. Only family 0 turns the deep green preference on.
void PalettePhaseFamilyMerge(PaletteKeep *k) {
  if (k->n < 2) return;
  i64 drop = -1;
  f32 best = 1e30f;
  const i32 families[3] = {0, 1, 3};
  for (i32 f : families) {
    for (u64 i = 0; i < k->n; i += 1) {
      if (!PaletteCandidate_InHueFamily(k->sel + i, f, 0)) continue;
      for (u64 j = i + 1; j < k->n; j += 1) {
        if (PaletteCandidate_InHueFamily(k->sel + j, f, 0)) PaletteMergeConsider(k, i, j, f == 0, &drop, &best);
      }
    }
  }
  // Removal waits until the scan is over, because the loops and drop rely on indices that a
  // removal would shift.
  if (drop >= 0) PaletteRemove(k, drop);
}

// Repeats the merge over all entries that count as green, since phases 8 and 9 may have written
// new greens into the selection after the family merge. Again at most one entry goes.
void PalettePhaseGreenMerge(PaletteKeep *k) {
  if (k->n < 2) return;
  i64 drop = -1;
  f32 best = 1e30f;
  for (u64 i = 0; i < k->n; i += 1) {
    if (!PaletteCandidate_IsGreen(k->sel + i)) continue;
    for (u64 j = i + 1; j < k->n; j += 1) {
      if (PaletteCandidate_IsGreen(k->sel + j)) PaletteMergeConsider(k, i, j, 1, &drop, &best);
    }
  }
  if (drop >= 0) PaletteRemove(k, drop);
}

static b32 PaletteDarkGreen(const PaletteCandidate *c) {
  f32 a = c->c1, b = c->c2;
  // The last clause limits how far c2 may go below zero relative to c1. With c1 = -0.05 the limit
  // is 0.0575, so c2 = -0.05 passes and c2 = -0.06 fails.
  return c->L >= 0.18f && c->L <= 0.4f && c->chroma >= 0.042f && a < -0.038f && (b >= -0.025f || -b <= 1.15f * -a);
}

// Phase 8 step 4 and phase 9 step 3: rejected by an entry other than the two skipped ones.
static b32 PaletteGreenRejected(const PaletteKeep *k, const PaletteCandidate *c, i64 skipA, i64 skipB) {
  for (u64 i = 0; i < k->n; i += 1) {
    // Callers skip the slots they may overwrite, as a candidate close to the entry it replaces is
    // no duplicate. A skip of -1 matches no index.
    if ((i64)i == skipA || (i64)i == skipB) continue;
    const PaletteCandidate *e = k->sel + i;
    if (PaletteEq(c, e) || PaletteDist(c, e) < 0.045f) return 1;
    if (PaletteCandidate_IsGreen(e) && PaletteGreenWindow(c, e)) return 1;
  }
  return 0;
}

// Looks for a darker or stronger deep green in the pool and puts it in one of three places: over
// the weakest ordinary green, in a free slot, or over the strongest deep green already selected.
void PalettePhaseDeepGreen(PaletteKeep *k) {
  b32 hasDeep = 0;
  i64 strongest = -1, weakGreen = -1;
  f32 maxC = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    if (PaletteCandidate_IsDeepGreen(e)) {
      hasDeep = 1;
      // Of the deep greens the one with the highest chroma is remembered; the others get no
      // exemption from the rejection test below.
      if (e->chroma > maxC) maxC = e->chroma, strongest = (i64)i;
    } else if (PaletteCandidate_IsGreen(e) &&
               (weakGreen < 0 || PaletteWeakKey(e) < PaletteWeakKey(k->sel + weakGreen))) {
      weakGreen = (i64)i;
    }
  }
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < k->stats.minFaint) continue;
    b32 deep = PaletteCandidate_IsDeepGreen(c) != 0;
    b32 darkGreen = PaletteDarkGreen(c);
    if (!deep && !darkGreen) continue;
    f32 L = c->L, C = c->chroma;
    // Once a deep green is selected, a candidate needs a clear chroma gain or must be a darker one
    // of nearly equal chroma. Against an entry with L 0.5 and chroma 0.08, a dark green with L
    // 0.38 and chroma 0.075 passes the first upgrade test.
    if (hasDeep && C <= maxC + 0.01f) {
      const PaletteCandidate *s = k->sel + strongest;
      b32 upgrade = darkGreen && s->L > 0.45f && L < 0.4f && C >= Max(0.055f, maxC - 0.008f);
      if (!upgrade) upgrade = C >= maxC - 0.004f && L < s->L - 0.05f && C >= 0.055f;
      if (!upgrade) continue;
    }
    if (PaletteGreenRejected(k, c, weakGreen, strongest)) continue;
    // Favours common, dark and saturated greens. A dark green with count 1023, L 0.3 and chroma
    // 0.08 scores 1.2 + 0.36 + 0.2 + 0.35 = 2.11.
    f32 score = 0.12f * PaletteLg(c) + 1.8f * (0.5f - L) + 2.5f * C + (darkGreen && L < 0.36f ? 0.35f : 0.0f);
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  if (best < 0) return;
  const PaletteCandidate *b = k->pool + best;
  // The weak green is the first choice of slot, which keeps the existing deep green as well, but
  // only for a gain of more than 0.015 in chroma.
  if (weakGreen >= 0 && b->c1 < -0.04f && b->chroma > k->sel[weakGreen].chroma + 0.015f) {
    k->sel[weakGreen] = *b;
  } else if (!hasDeep) {
    // Reached without any deep green. The selection grows only if it also has no ordinary green
    // and has room; a weak green that was not beaten above stays as it is.
    if (weakGreen < 0 && k->n < k->cap && b->chroma >= 0.055f && b->c1 < -0.045f) PaletteAppend(k, b);
  } else {
    const PaletteCandidate *s = k->sel + strongest;
    if (b->chroma > maxC + 0.01f || (b->L < s->L - 0.05f && b->chroma >= 0.055f)) k->sel[strongest] = *b;
  }
}

// Swaps a dull dark green for a more saturated one when the selection also holds a deep green
// lighter than 0.42. It replaces in place, so the number of entries does not change.
void PalettePhaseDullGreen(PaletteKeep *k) {
  b32 lightDeep = 0;
  i64 dull = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    lightDeep |= PaletteCandidate_IsDeepGreen(e) && e->L > 0.42f;
    // Among several dull greens the one with the lowest chroma is chosen, the first on ties.
    if (e->c1 < -0.03f && e->L <= 0.4f && e->chroma < 0.055f && (dull < 0 || e->chroma < k->sel[dull].chroma)) {
      dull = (i64)i;
    }
  }
  if (!lightDeep || dull < 0) return;
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    f32 a = c->c1, b = c->c2;
    if (c->count < k->stats.minFaint || c->L < 0.18f || c->L > 0.4f || c->chroma < 0.055f || a > -0.04f ||
        !(b >= -0.025f || -b <= 1.15f * -a)) {
      continue;
    }
    // Only the dull slot is exempt, so the candidate must still stand apart from the light deep
    // green.
    if (PaletteGreenRejected(k, c, dull, -1)) continue;
    f32 score = 0.1f * PaletteLg(c) + 1.2f * (0.4f - c->L) + 3 * c->chroma;
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  // The gain must exceed 0.008: a dull green of chroma 0.05 needs a replacement above 0.058.
  if (best >= 0 && k->pool[best].chroma > k->sel[dull].chroma + 0.008f) k->sel[dull] = k->pool[best];
}

////////////////////////////////
// Phases 11 to 14: tan, cool grey, blue, brown

void PalettePhaseTan(PaletteKeep *k) {
  // Brings in a tan by overwriting either a vivid warm entry or a weak neutral. It never appends,
  // so with neither slot present the selection stays unchanged.
  b32 tanHere = 0, lightWarm = 0;
  i64 vivid = -1, neutral = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    f32 L = e->L, C = e->chroma, a = e->c1, b = e->c2;
    tanHere |= PaletteCandidate_IsMutedWarm(e) != 0;
    lightWarm |= PaletteWarmLightEntry(e) || (L >= 0.88f && C < 0.055f);
    // The last match wins here, whereas neutral takes the entry with the lowest weak key.
    if (C >= 0.1f && a > 0.04f && b > a + 0.02f && L >= 0.48f && L <= 0.72f) vivid = (i64)i;
    if (L >= 0.4f && L < 0.72f && C < 0.055f && a >= -0.015f && !PaletteCandidate_IsGreen(e) &&
        !PaletteCandidate_InHueFamily(e, 1, 0) && (neutral < 0 || PaletteWeakKey(e) < PaletteWeakKey(k->sel + neutral))) {
      neutral = (i64)i;
    }
  }
  // A tan is wanted only when none is selected yet and a light warm or vivid warm entry shows that
  // it would fit.
  if (tanHere || !(lightWarm || vivid >= 0)) return;
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < k->stats.minFaint) continue;
    b32 tan = PaletteCandidate_IsMutedWarm(c) != 0;
    b32 skin = PaletteCandidate_IsLightMutedWarm(c) && c->L <= 0.62f && c->chroma <= 0.09f;
    if (!tan && !skin) continue;
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      const PaletteCandidate *e = k->sel + i;
      // Both possible slots are left out of the test, and so are entries with L of 0.72 or more,
      // which cannot block a tan.
      if ((i64)i == vivid || (i64)i == neutral || e->L >= 0.72f) continue;
      rejected = PaletteEq(c, e) || PaletteDist(c, e) < 0.045f ||
                 (PaletteCandidate_IsLightMutedWarm(e) && PaletteWindow(c, e, 0.12f, 0.075f, PAL_DEG45));
    }
    if (rejected) continue;
    // Lightness scores best at 0.48 and loses on both sides. With count 1023, L 0.48 and chroma
    // 0.06 a real tan gets 0.812 + 0.096 + 1.0 + 0.4 = 2.308; a skin tone lacks the last 0.4.
    f32 score = 1.4f * (0.58f - fabsf(c->L - 0.48f)) + 1.6f * c->chroma + 0.1f * PaletteLg(c) + (tan ? 0.4f : 0.0f);
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  if (best < 0) return;
  if (vivid >= 0) k->sel[vivid] = k->pool[best];
  else if (neutral >= 0) k->sel[neutral] = k->pool[best];
}

// Drops one light cool grey when a warm light is selected too; if several match, the last one
// goes. The driver calls this only with two or more entries.
void PalettePhaseCoolGrey(PaletteKeep *k) {
  b32 warmLight = 0;
  i64 coolGrey = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    f32 a = e->c1, b = e->c2;
    warmLight |= PaletteWarmLightEntry(e);
    if (e->L >= 0.7f && e->L < 0.9f && e->chroma < 0.042f && (b < -0.008f || a < -0.008f) && !(a > 0.02f && b > 0.015f)) {
      coolGrey = (i64)i;
    }
  }
  if (warmLight && coolGrey >= 0) PaletteRemove(k, coolGrey);
}

static b32 PaletteBlueSlot(const PaletteCandidate *e) {
  f32 a = e->c1;
  // Admits near-neutral entries without a role of their own, so a blue does not push out a green,
  // a dark neutral, a light muted warm or an earth tone.
  return e->L >= 0.32f && e->L <= 0.9f && e->chroma < 0.055f && a >= -0.012f && a < 0.012f && e->c2 < 0.015f &&
         !PaletteCandidate_IsGreen(e) && !PaletteKeepDarkNeutral(e) && !PaletteCandidate_IsBlue(e) &&
         !PaletteCandidate_IsLightMutedWarm(e) && !PaletteCandidate_IsEarthTone(e);
}

void PalettePhaseBlue(PaletteKeep *k) {
  for (u64 i = 0; i < k->n; i += 1) {
    if (PaletteCandidate_IsBlue(k->sel + i)) return;
  }
  // The floor scales with the largest count but stays at 2 or more: a maximum of 100000 gives 5.
  u64 floor = Max(k->stats.maxCount / 20000, (u64)2);
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < floor || !PaletteCandidate_IsMutedBlue(c) || PaletteCandidate_IsGreen(c)) continue;
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      const PaletteCandidate *e = k->sel + i;
      f32 d = PaletteDist(c, e);
      // Hue means little near grey, so the window test, which compares hue, applies only if both
      // colours have at least 0.02 chroma.
      b32 chromatic = c->chroma >= 0.02f && e->chroma >= 0.02f;
      if (PaletteEq(c, e)) {
        rejected = 1;
      } else if (PaletteCandidate_IsGreen(e)) {
        rejected = d < 0.075f || (chromatic && PaletteGreenWindow(c, e));
      } else if (PaletteCandidate_IsBlue(e) || PaletteCandidate_InHueFamily(e, 1, 0)) {
        rejected = (chromatic && PaletteGreenWindow(c, e)) || d < 0.05f;
      }
    }
    if (rejected) continue;
    // A negative c2 raises the score: -0.05 adds 0.3.
    f32 score = 0.12f * PaletteLg(c) - 6 * c->c2 + 1.4f * c->chroma;
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  if (best < 0) return;
  const PaletteCandidate *b = k->pool + best;
  i64 slot = -1;
  f32 cost = 1e30f;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    if (!PaletteBlueSlot(e)) continue;
    // Prefers a grey close to the blue in lightness and low in chroma. A slot with L 0.6 and
    // chroma 0.02 costs 0.1 + 0.04 = 0.14 for a blue with L 0.5.
    f32 v = fabsf(e->L - b->L) + 2 * e->chroma;
    if (v < cost) slot = (i64)i, cost = v;
  }
  // Without a suitable slot the blue is appended, which does nothing when the selection is full.
  if (slot >= 0) k->sel[slot] = *b;
  else PaletteAppend(k, b);
}

static b32 PaletteDullWarm(const PaletteCandidate *e) {
  return e->L >= 0.4f && e->L <= 0.62f && e->chroma >= 0.018f && e->chroma < 0.042f && e->c1 > 0.01f &&
         e->c2 > 0.01f && !PaletteCandidate_IsGreen(e);
}

static b32 PaletteBrownSlot(const PaletteCandidate *e) {
  f32 L = e->L, C = e->chroma;
  return L >= 0.3f && L <= 0.82f && C < 0.09f && !PaletteCandidate_IsGreen(e) && !PaletteKeepDarkNeutral(e) &&
         !PaletteCandidate_IsBlue(e) && !PaletteCandidate_IsLightMutedWarm(e) && !PaletteCandidate_IsDeepGreen(e) &&
         !(L <= 0.24f && C >= 0.04f) && !(L >= 0.9f && C < 0.06f);
}

// Adds a brown unless a dark warm role is already covered. The darkest warm entry serves as
// reference, and a dull warm entry is the preferred slot to overwrite.
void PalettePhaseBrown(PaletteKeep *k) {
  b32 darkWarmHere = 0;
  i64 dullWarm = -1, ref = -1;
  for (u64 i = 0; i < k->n; i += 1) {
    const PaletteCandidate *e = k->sel + i;
    f32 L = e->L, C = e->chroma, a = e->c1, b = e->c2;
    darkWarmHere |= PaletteCandidate_IsDarkWarm(e) || (PaletteCandidate_IsMutedWarm(e) && C >= 0.045f && L <= 0.55f) ||
                    (PaletteCandidate_IsEarthTone(e) && C >= 0.042f && L <= 0.52f && a >= 0.018f && b >= 0.018f);
    if (PaletteDullWarm(e)) dullWarm = (i64)i;
    b32 lightWarm = L >= 0.52f && L <= 0.86f && C >= 0.025f && C <= 0.14f && a > 0.008f && b > 0.008f;
    if ((PaletteCandidate_IsLightMutedWarm(e) || lightWarm || PaletteDullWarm(e)) && (ref < 0 || L < k->sel[ref].L)) {
      ref = (i64)i;
    }
  }
  if (darkWarmHere) return;
  // A warm entry in the selection makes a rarer brown acceptable: with a largest count of 150000
  // the floor is 10 instead of 18.
  u64 floor = (ref >= 0 || dullWarm >= 0) ? Max(k->stats.maxCount / 15000, (u64)4) : Max(k->stats.maxCount / 8000, (u64)8);
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 j = 0; j < k->count; j += 1) {
    const PaletteCandidate *c = k->pool + j;
    if (c->count < floor || !PaletteCandidate_IsEarthTone(c)) continue;
    if (dullWarm >= 0 && PaletteEq(c, k->sel + dullWarm)) continue;
    if (ref >= 0) {
      const PaletteCandidate *r = k->sel + ref;
      // A brown must be at least 0.08 darker than the reference or at least 22 degrees away in
      // hue, or it would only repeat it.
      if (r->L - c->L < 0.08f && PaletteCandidate_HueDelta(r, c) < PAL_DEG22) continue;
    } else if (dullWarm < 0 && 12 * c->count < k->stats.maxCount) {
      // With no warm reference a brown needs at least a twelfth of the largest count: 1000 when
      // that is 12000.
      continue;
    }
    b32 rejected = 0;
    for (u64 i = 0; i < k->n && !rejected; i += 1) {
      if ((i64)i == dullWarm) continue;
      const PaletteCandidate *e = k->sel + i;
      if (PaletteEq(c, e)) {
        rejected = 1;
        continue;
      }
      // A dark neutral blocks only an equal colour, so a brown may sit close to a charcoal.
      if (PaletteKeepDarkNeutral(e)) continue;
      if (e->chroma >= 0.1f && e->c1 > 0.04f && e->c2 > 0.03f) {
        rejected = c->chroma >= 0.02f && e->chroma >= 0.02f && PaletteGreenWindow(c, e);
      } else if (PaletteCandidate_IsGreen(e)) {
        rejected = PaletteDist(c, e) < 0.06f;
      } else if (PaletteCandidate_IsLightMutedWarm(e) || PaletteCandidate_IsMutedWarm(e) ||
                 PaletteCandidate_IsDarkWarm(e)) {
        rejected = PaletteWindow(c, e, 0.1f, 0.075f, PAL_DEG28);
      }
    }
    if (rejected) continue;
    f32 a = c->c1, b = c->c2;
    // The first term rewards balanced c1 and c2: 0.03 and 0.05 give 0.45 * (1 - 0.25) = 0.3375.
    // The 0.02 minimum keeps the divisor positive.
    f32 score = 0.45f * (1 - fabsf(a - b) / Max(a + b, 0.02f)) + 2.2f * (0.55f - c->L) + 1.1f * c->chroma +
                0.12f * PaletteLg(c);
    if (score > bestScore) best = (i64)j, bestScore = score;
  }
  if (best < 0) return;
  const PaletteCandidate *b = k->pool + best;
  // The dull warm gives way only to a brown more than 0.05 darker; otherwise both stay and the
  // brown needs a place of its own.
  if (dullWarm >= 0 && k->sel[dullWarm].L - 0.05f > b->L) {
    k->sel[dullWarm] = *b;
  } else if (k->n < k->cap) {
    PaletteAppend(k, b);
  } else {
    // In a full selection the admitted entry with the lowest count + 20000 * chroma goes, so count
    // 500 with chroma 0.05 costs 1500. If none is admitted, the brown is dropped.
    i64 slot = PaletteCheapest(k, PaletteBrownSlot, 20000);
    if (slot >= 0) k->sel[slot] = *b;
  }
}
