// Selection repair rules: small fixes for the ways greedy picking goes wrong on real images
// (cool whites in warm scenes, a missing green or shadow, surplus greys, an anchorless light
// palette, doubled darks, twin warm highlights). Rules 1 to 9 run before the selection's second
// de-duplication gate, 10 to 13 after it. None changes a candidate.
#include <cmath>

#include "tw_color/palette_select_late.h"

// Edits a chosen palette in place through numbered rules, each of which looks for one pattern in
// the selection and then replaces, adds or removes entries, or leaves it alone. New entries are
// copied from the candidate list, usually after a scan that keeps the best match and a check that
// it is not too close to what is already selected. The selection, its current length and the
// candidates travel together in one struct, and the length a rule returns is the input of the
// next, so the rule order affects the result. Scene flags decide which rules may run.
struct PaletteRepair {
  PaletteCandidate *sel;
  u64 n, cap;
  const PaletteCandidate *cands;
  u64 count;
  u64 maxCount;
};

// A c2 below -0.012 is enough whatever c1 is, so (0.04, -0.03) passes, while (-0.05, 0.03) fails
// because its c2 is too high for the second test.
static b32 PaletteRepairGreen(const PaletteCandidate *c) {
  return c->chroma >= 0.045f && (c->c2 < -0.012f || (c->c1 < -0.018f && c->c2 < 0.02f));
}

// There is no chroma floor, so a nearly neutral colour can pass; rule 12 adds its own.
static b32 PaletteRepairCool(const PaletteCandidate *c) { return c->c1 < -0.012f || c->c2 < -0.015f; }

// Rules 10 to 13 judge how dark or light a selected entry is by this value, where the earlier
// rules use L alone.
static f32 PaletteM(const PaletteCandidate *c) { return Min(c->c0, c->L); }

// Not identical to and at least delta from every selected entry but skip.
static b32 PaletteFree(const PaletteRepair *r, const PaletteCandidate *c, f32 delta, i64 skip) {
  for (u64 i = 0; i < r->n; i += 1) {
    // skip is the slot about to be overwritten, whose closeness must not block its own
    // replacement. Passing -1 matches no index, so all entries are compared.
    if ((i64)i == skip) continue;
    if (PaletteCandidate_Equals(c, r->sel + i) || PaletteCandidate_Distance(c, r->sel + i) < delta) return 0;
  }
  return 1;
}

// The populous dark neutral: count >= t, 0.12 <= L < maxL, C < 0.065, free at 0.035.
static i64 PaletteDarkSearch(const PaletteRepair *r, u64 t, f32 maxL, i64 skip) {
  i64 best = -1;
  for (u64 i = 0; i < r->count; i += 1) {
    const PaletteCandidate *c = r->cands + i;
    if (c->count < t || c->L < 0.12f || !(c->L < maxL) || !(c->chroma < 0.065f)) continue;
    if (!PaletteFree(r, c, 0.035f, skip)) continue;
    const PaletteCandidate *b = best >= 0 ? r->cands + best : 0;
    // The highest count wins, then the higher L, then the earlier candidate. The result is a
    // candidate index, or -1 when nothing qualifies.
    if (!b || c->count > b->count || (c->count == b->count && c->L > b->L)) best = (i64)i;
  }
  return best;
}

// Finds the entry that costs least to give up, with k turning chroma into a pixel count. At k =
// 20000, 500 pixels with chroma 0.08 cost 2100, so 1500 pixels with chroma 0.01, costing 1700, go
// first. Returns -1 if no entry is in range.
static i64 PaletteCheapestSlot(const PaletteRepair *r, f32 lo, f32 hi, f32 k, f32 maxC) {
  i64 best = -1;
  f32 cost = 0;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    if (e->L < lo || e->L > hi || !(e->chroma < maxC)) continue;
    f32 v = (f32)e->count + k * e->chroma;
    if (best < 0 || v < cost) best = (i64)i, cost = v;
  }
  return best;
}

// The slot matters only when the selection is full. If it is full and slot is -1, the palette
// stays as it was.
static void PaletteRepairAdd(PaletteRepair *r, const PaletteCandidate *c, i64 slot) {
  if (r->n < r->cap) r->sel[r->n++] = *c;
  else if (slot >= 0) r->sel[slot] = *c;
}

// Better by a margin on one value, else by count within the margin (sign +1: higher is better).
static b32 PaletteBetter(f32 v, f32 best, f32 margin, f32 sign, u64 count, u64 bestCount) {
  // With margin 0.04 and sign +1, 0.80 beats 0.75 outright, but 0.78 beats it only with a higher
  // count. Small steps within the margin can add up over a scan, so the winner may depend on
  // candidate order.
  f32 d = (v - best) * sign;
  return d > margin || (fabsf(v - best) <= margin && count > bestCount);
}

// Picks the matching entry of lowest chroma; within 0.002 the lower count loses its place. Returns
// 0 and sets out to -1 when nothing matches, so out is an index only after a nonzero return.
static u64 PaletteLowestIn(const PaletteRepair *r, b32 (*pred)(const PaletteCandidate *), i64 *out) {
  i64 best = -1;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    if (!pred(e)) continue;
    const PaletteCandidate *b = best >= 0 ? r->sel + best : 0;
    if (!b || e->chroma < b->chroma - 0.002f || (fabsf(e->chroma - b->chroma) <= 0.002f && e->count < b->count)) {
      best = (i64)i;
    }
  }
  *out = best;
  return best >= 0;
}

static b32 PaletteGreyMid(const PaletteCandidate *e) {
  // The lower chroma limit spares the purest greys, which are not counted as surplus here.
  return e->L >= 0.5f && e->L <= 0.82f && e->chroma >= 0.01f && e->chroma < 0.05f;
}
static b32 PaletteGreyWarmLight(const PaletteCandidate *e) {
  return e->L >= 0.7f && e->L <= 0.82f && e->chroma >= 0.025f && e->chroma < 0.055f &&
         (e->c1 > 0.015f || e->c2 > 0.015f);
}
static b32 PaletteGreyWarmScene(const PaletteCandidate *e) {
  // Unlike the two tests above, this one has no lower chroma limit, so pure greys match too.
  return e->L >= 0.4f && e->L <= 0.68f && e->chroma < 0.045f;
}

// Swaps pale or dull cool entries for warmer candidates. A dull entry without a replacement is
// dropped, while a pale one is kept; either is dropped if its replacement is already in the
// palette.
static void PaletteRule1(PaletteRepair *r) {
  for (u64 i = 0; i < r->n; i += 1) {
    PaletteCandidate *e = r->sel + i;
    b32 pale = e->L > 0.78f && e->c2 < 0.02f && (e->c1 < 0.01f || e->chroma < 0.045f);
    b32 dull = e->L >= 0.38f && e->L <= 0.78f && e->chroma < 0.04f && PaletteRepairCool(e);
    if (!pale && !dull) continue;
    i64 best = -1;
    for (u64 j = 0; j < r->count; j += 1) {
      const PaletteCandidate *c = r->cands + j;
      if (c->c2 < 0.02f || c->L < (dull ? 0.22f : 0.55f)) continue;
      if (dull && (c->c1 < -0.008f || c->c2 < -0.01f)) continue;
      const PaletteCandidate *b = best >= 0 ? r->cands + best : 0;
      // The sign makes a pale entry seek the lightest candidate and a dull one the darkest.
      if (!b || PaletteBetter(c->L, b->L, 0.04f, dull ? -1.0f : 1.0f, c->count, b->count)) best = (i64)j;
    }
    b32 elsewhere = 0;
    for (u64 k = 0; best >= 0 && k < r->n; k += 1) {
      // Earlier swaps are already visible here, so when two entries would take the same candidate,
      // the first gets it and the second is dropped.
      elsewhere |= k != i && PaletteCandidate_Equals(r->sel + k, r->cands + best);
    }
    if (best >= 0 && !elsewhere) {
      *e = r->cands[best];
    } else if (dull || elsewhere) {
      // Marks the entry instead of removing it, so the loop's indices stay valid. The pass below
      // recognises exactly these values of L, chroma and count.
      e->L = 0.5f, e->chroma = 0, e->weight = 0, e->count = 0;
    }
  }
  u64 out = 0;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    if (e->count == 0 && e->chroma == 0 && e->L == 0.5f) continue;
    // out never runs ahead of i, so compacting within the same array overwrites no entry still to
    // be read.
    r->sel[out++] = *e;
  }
  r->n = out;
}

static b32 PaletteHasGreen(const PaletteRepair *r) {
  for (u64 i = 0; i < r->n; i += 1) {
    if (PaletteRepairGreen(r->sel + i)) return 1;
  }
  return 0;
}

static void PaletteRule2(PaletteRepair *r, u32 *greenRescued) {
  if (PaletteHasGreen(r)) return;
  i64 best = -1;
  for (u64 j = 0; j < r->count; j += 1) {
    const PaletteCandidate *c = r->cands + j;
    if (!PaletteRepairGreen(c) || !PaletteFree(r, c, 0.04f, -1)) continue;
    const PaletteCandidate *b = best >= 0 ? r->cands + best : 0;
    if (!b || PaletteBetter(c->chroma, b->chroma, 0.02f, 1, c->count, b->count)) best = (i64)j;
  }
  if (best < 0) return;
  // Once the palette is full, the new colour may only displace an entry of middling to high
  // lightness with chroma under 0.1, so strong colours are kept.
  PaletteRepairAdd(r, r->cands + best, PaletteCheapestSlot(r, 0.32f, 0.88f, 20000, 0.1f));
  if (greenRescued) *greenRescued = 1;
}

static void PaletteRule3(PaletteRepair *r, u32 *greenRescued) {
  if (PaletteHasGreen(r)) return;
  i64 best = -1;
  f32 bestScore = 0;
  for (u64 j = 0; j < r->count; j += 1) {
    const PaletteCandidate *c = r->cands + j;
    // Stricter than rule 2: candidates with c1 below -0.035 and c2 above 0.015 are left out.
    if (!PaletteRepairGreen(c) || (c->c1 < -0.035f && c->c2 > 0.015f) || !PaletteFree(r, c, 0.04f, -1)) continue;
    // The bonus can outweigh chroma: 0.06 with c2 at -0.02 scores 0.09 and beats a plain 0.07.
    f32 score = c->chroma + (c->c2 < -0.018f ? 0.03f : 0.0f);
    if (best < 0 || PaletteBetter(score, bestScore, 0.01f, 1, c->count, r->cands[best].count)) {
      best = (i64)j, bestScore = score;
    }
  }
  if (best < 0) return;
  PaletteRepairAdd(r, r->cands + best, PaletteCheapestSlot(r, 0.32f, 0.88f, 20000, 0.1f));
  if (greenRescued) *greenRescued = 1;
}

// The threshold scales with the largest candidate: 400,000 pixels over 8000 asks for 50. The
// minimum of 1 keeps emptied candidates out when counts are small.
static u64 PaletteDarkFloor(const PaletteRepair *r, u64 divisor) { return Max((u64)1, r->maxCount / divisor); }

static void PaletteRule4(PaletteRepair *r) {
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    // A single entry below 0.4 ends the rule, so a dark is added only to a palette that has none.
    if (e->L < 0.4f || (e->L < 0.28f && e->chroma < 0.065f)) return;
  }
  i64 found = PaletteDarkSearch(r, PaletteDarkFloor(r, 8000), 0.28f, -1);
  if (found < 0) return;
  // The huge chroma limit lets an entry of any ordinary chroma be displaced.
  PaletteRepairAdd(r, r->cands + found, PaletteCheapestSlot(r, 0.32f, 0.75f, 15000, 1e30f));
}

static void PaletteRule5(PaletteRepair *r) {
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    if (!(e->L < 0.12f && e->chroma < 0.065f)) continue;
    i64 found = PaletteDarkSearch(r, PaletteDarkFloor(r, 8000), 0.28f, (i64)i);
    // Trades a near-black neutral for a dark with L from 0.12 up to 0.28. Only the first such
    // entry is tried, whether or not a replacement turns up.
    if (found >= 0) r->sel[i] = r->cands[found];
    return;
  }
}

static void PaletteRule6(PaletteRepair *r, u32 warm) {
  i64 victim;
  if (!warm) {
    b32 chromatic = 0;
    for (u64 i = 0; i < r->n; i += 1) chromatic |= r->sel[i].chroma >= 0.05f;
    // A palette without any entry of chroma 0.05 or more keeps its mid greys, as they are then its
    // main content.
    if (r->n > 3 && chromatic && PaletteLowestIn(r, PaletteGreyMid, &victim)) {
      r->n = PaletteList_RemoveAt(r->sel, r->n, victim);
    }
    // Tests the length left by the removal above, so a palette of 4 can lose two entries here and
    // end with 2.
    if (r->n > 2 && PaletteLowestIn(r, PaletteGreyWarmLight, &victim)) r->n = PaletteList_RemoveAt(r->sel, r->n, victim);
  } else {
    b32 vivid = 0;
    for (u64 i = 0; i < r->n; i += 1) {
      const PaletteCandidate *e = r->sel + i;
      vivid |= e->L >= 0.35f && e->L <= 0.82f && e->chroma >= 0.08f;
    }
    if (r->n > 3 && vivid && PaletteLowestIn(r, PaletteGreyWarmScene, &victim)) {
      r->n = PaletteList_RemoveAt(r->sel, r->n, victim);
    }
  }
}

static void PaletteRule7(PaletteRepair *r) {
  if (r->n <= 2) return;
  i64 first = -1, second = -1;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    if (!(e->L < 0.45f && e->chroma < 0.06f)) continue;
    // Tracks the two darkest neutrals in one pass; a new darkest pushes the former one into second
    // place.
    if (first < 0 || e->L < r->sel[first].L) second = first, first = (i64)i;
    else if (second < 0 || e->L < r->sel[second].L) second = (i64)i;
  }
  if (first < 0 || second < 0 || r->n <= 3) return;
  // The darkest stays as the anchor and the next one goes: of 0.10, 0.30 and 0.40 the 0.30 is
  // removed. When the two are equal, the earlier entry goes.
  i64 drop = r->sel[first].L == r->sel[second].L ? Min(first, second) : second;
  r->n = PaletteList_RemoveAt(r->sel, r->n, drop);
}

static void PaletteRule8(PaletteRepair *r) {
  f32 hi = -1e30f, lo = 1e30f;
  for (u64 i = 0; i < r->n; i += 1) hi = Max(hi, r->sel[i].L), lo = Min(lo, r->sel[i].L);
  // Acts only when the palette reaches near white yet its darkest entry is still above 0.45.
  if (!(hi > 0.95f && lo > 0.45f)) return;
  i64 best = -1;
  for (u64 j = 0; j < r->count; j += 1) {
    const PaletteCandidate *c = r->cands + j;
    if (c->L < 0.12f || c->L > 0.48f || !(c->chroma < 0.1f) || !PaletteFree(r, c, 0.04f, -1)) continue;
    const PaletteCandidate *b = best >= 0 ? r->cands + best : 0;
    // The negative sign prefers the darkest candidate, with counts deciding within 0.02.
    if (!b || PaletteBetter(c->L, b->L, 0.02f, -1, c->count, b->count)) best = (i64)j;
  }
  if (best >= 0) PaletteRepairAdd(r, r->cands + best, PaletteCheapestSlot(r, 0.5f, 0.88f, 15000, 0.1f));
}

static void PaletteRule9(PaletteRepair *r) {
  i64 grey = -1;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    // An entry this light already serves as the highlight, so the grey is left alone.
    if (e->L > 0.82f) return;
    if (e->L >= 0.65f && e->L <= 0.8f && e->chroma < 0.018f && e->c1 < 0.015f && e->c2 < 0.015f &&
        (grey < 0 || e->chroma < r->sel[grey].chroma)) {
      grey = (i64)i;
    }
  }
  if (grey < 0) return;
  i64 best = -1;
  for (u64 j = 0; j < r->count; j += 1) {
    const PaletteCandidate *c = r->cands + j;
    b32 warmTint = c->c2 > 0.02f || (c->c1 > 0.015f && c->c2 > 0.01f);
    if (c->L < 0.6f || c->L > 0.92f || c->chroma < 0.035f || !(c->chroma < 0.14f) || !warmTint) continue;
    // The grey is skipped in the distance test because it is the entry being replaced.
    if (!PaletteFree(r, c, 0.055f, grey)) continue;
    const PaletteCandidate *b = best >= 0 ? r->cands + best : 0;
    // Lightness decides first, by more than 0.02, then chroma by more than 0.008, then count. At L
    // 0.80 against 0.79, chroma 0.10 beats 0.08 whatever the counts.
    b32 take = !b || c->L > b->L + 0.02f;
    if (!take && fabsf(c->L - b->L) <= 0.02f) {
      take = c->chroma > b->chroma + 0.008f || (fabsf(c->chroma - b->chroma) <= 0.008f && c->count > b->count);
    }
    if (take) best = (i64)j;
  }
  if (best >= 0) r->sel[grey] = r->cands[best];
}

static void PaletteRule10(PaletteRepair *r) {
  // Starting from at least 5 entries leaves no fewer than 4. Unlike rule 7, the pair of darkest
  // entries is chosen without a chroma limit.
  if (r->n < 5) return;
  i64 first = -1, second = -1;
  for (u64 i = 0; i < r->n; i += 1) {
    f32 m = PaletteM(r->sel + i);
    if (!(m < 1)) continue;
    if (first < 0 || m < PaletteM(r->sel + first)) second = first, first = (i64)i;
    else if (second < 0 || m < PaletteM(r->sel + second)) second = (i64)i;
  }
  if (first < 0 || second < 0) return;
  i64 drop = PaletteM(r->sel + first) == PaletteM(r->sel + second) ? Min(first, second) : second;
  r->n = PaletteList_RemoveAt(r->sel, r->n, drop);
}

// No deep neutral (m < 0.28, C < 0.065) and the number of entries with m < 0.4.
static b32 PaletteNoDeepNeutral(const PaletteRepair *r, u64 *below04) {
  *below04 = 0;
  b32 none = 1;
  for (u64 i = 0; i < r->n; i += 1) {
    f32 m = PaletteM(r->sel + i);
    if (m < 0.28f && r->sel[i].chroma < 0.065f) none = 0;
    // Counts entries of any chroma, so a dark saturated colour raises the number without being a
    // deep neutral.
    if (m < 0.4f) *below04 += 1;
  }
  return none;
}

static void PaletteRule11(PaletteRepair *r) {
  u64 below = 0;
  // With exactly one entry under 0.4, the loop below has a single possible target and can stop
  // there.
  if (r->n < 3 || !PaletteNoDeepNeutral(r, &below) || below != 1) return;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *e = r->sel + i;
    f32 m = PaletteM(e);
    if (!(m < 0.4f)) continue;
    // Only a nearly grey entry just short of deep is exchanged: m = 0.30 with chroma 0.02
    // qualifies, while m = 0.36 stays.
    if (m >= 0.28f && m < 0.34f && e->chroma < 0.03f) {
      i64 found = PaletteDarkSearch(r, PaletteDarkFloor(r, 8000), 0.28f, (i64)i);
      if (found >= 0) r->sel[i] = r->cands[found];
    }
    return;
  }
}

// Covers two unrelated cases: a cool, light palette of one or two entries gains a dark one, and a
// longer warm palette with fewer than two clusters has its tinted dark replaced by a deep neutral.
static void PaletteRule12(PaletteRepair *r, u32 warm, u32 clusterCount) {
  u64 below = 0;
  if (!warm && (r->n == 1 || r->n == 2)) {
    // This case only appends, so a full selection is left alone rather than losing an entry.
    if (!PaletteNoDeepNeutral(r, &below) || r->n >= r->cap) return;
    b32 cool = 0, allLight = 1;
    for (u64 i = 0; i < r->n; i += 1) {
      const PaletteCandidate *e = r->sel + i;
      cool |= PaletteRepairCool(e) && e->chroma >= 0.03f;
      allLight &= PaletteM(e) > 0.4f;
    }
    if (!cool || !allLight) return;
    // The larger divisor accepts rarer colours than the other dark searches: a maximum of 400,000
    // asks for 20 pixels instead of 50.
    u64 t = PaletteDarkFloor(r, 20000);
    i64 deep = -1, tone = -1;
    for (u64 j = 0; j < r->count; j += 1) {
      const PaletteCandidate *c = r->cands + j;
      if (c->count < t || !PaletteFree(r, c, 0.035f, -1)) continue;
      if (c->L >= 0.08f && c->L < 0.28f && c->chroma < 0.065f) {
        const PaletteCandidate *b = deep >= 0 ? r->cands + deep : 0;
        if (!b || c->count > b->count || (c->count == b->count && c->L > b->L)) deep = (i64)j;
      }
      if (c->L >= 0.12f && c->L < 0.4f && c->chroma < 0.08f) {
        const PaletteCandidate *b = tone >= 0 ? r->cands + tone : 0;
        if (!b || PaletteBetter(c->L, b->L, 0.02f, -1, c->count, b->count)) tone = (i64)j;
      }
    }
    // A deep neutral, chosen by count, takes precedence; the broader tone, chosen for being
    // darkest, is used only when there is none.
    i64 pick = deep >= 0 ? deep : tone;
    if (pick >= 0) r->sel[r->n++] = r->cands[pick];
  } else if (warm && r->n > 2 && clusterCount < 2) {
    if (!PaletteNoDeepNeutral(r, &below) || below != 1) return;
    i64 slot = -1;
    for (u64 i = 0; i < r->n; i += 1) {
      f32 m = PaletteM(r->sel + i);
      // At most one entry can match, since exactly one lies below 0.4. If that one is under 0.28
      // or has chroma below 0.055, nothing changes.
      if (m >= 0.28f && m < 0.4f && r->sel[i].chroma >= 0.055f) slot = (i64)i;
    }
    if (slot < 0) return;
    i64 found = PaletteDarkSearch(r, PaletteDarkFloor(r, 8000), 0.28f, slot);
    if (found >= 0) r->sel[slot] = r->cands[found];
  }
}

static void PaletteRule13(PaletteRepair *r) {
  if (r->n <= 2) return;
  i64 victim = -1;
  for (u64 i = 0; i < r->n; i += 1) {
    const PaletteCandidate *p = r->sel + i;
    if (!(PaletteM(p) > 0.78f && p->chroma >= 0.07f && p->c2 > 0.03f)) continue;
    for (u64 j = i + 1; j < r->n; j += 1) {
      const PaletteCandidate *q = r->sel + j;
      if (!(PaletteM(q) > 0.78f && q->chroma >= 0.07f && q->c2 > 0.03f)) continue;
      if (!(fabsf(PaletteM(p) - PaletteM(q)) < 0.13f && fabsf(p->chroma - q->chroma) < 0.055f &&
            PaletteCandidate_HueDelta(p, q) < 0.9599311f)) {
        continue;
      }
      // The less colourful of the pair is the one to go, or the earlier one when the chromas are
      // equal.
      i64 weak = q->chroma < p->chroma ? (i64)j : (i64)i;
      // Across all similar pairs only the entry of lowest chroma is removed: three alike with
      // 0.12, 0.10 and 0.08 lose just the 0.08.
      if (victim < 0 || r->sel[weak].chroma < r->sel[victim].chroma) victim = weak;
    }
  }
  if (victim >= 0) r->n = PaletteList_RemoveAt(r->sel, r->n, victim);
}

// Returns the new length; entries past it are leftovers. Missing arrays or scene return n
// unchanged, as does an unknown rule number. greenRescued may be null and is only ever set to 1,
// so the caller has to clear it beforehand.
u64 PaletteSelect_RepairRule(i32 rule, PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                             u64 candidateCount, const PaletteRepairScene *scene, u32 *greenRescued) {
  if (!selection || !candidates || !scene) return n;
  PaletteRepair r = {selection, n, cap, candidates, candidateCount, 1};
  // Starts from 1, so the thresholds divided from it are well defined even without candidates.
  for (u64 i = 0; i < candidateCount; i += 1) r.maxCount = Max(r.maxCount, candidates[i].count);
  u32 warm = scene->warmScene;
  switch (rule) {
    case 1: if (warm && r.n) PaletteRule1(&r); break;
    case 2: if (warm && r.n) PaletteRule2(&r, greenRescued); break;
    case 3: if (scene->multiCluster && !warm && r.n) PaletteRule3(&r, greenRescued); break;
    case 4: if (r.n) PaletteRule4(&r); break;
    case 5: if (r.n) PaletteRule5(&r); break;
    case 6: PaletteRule6(&r, warm); break;
    case 7: PaletteRule7(&r); break;
    case 8: if (r.n) PaletteRule8(&r); break;
    case 9: if (!warm && r.n > 1) PaletteRule9(&r); break;
    case 10: PaletteRule10(&r); break;
    case 11: PaletteRule11(&r); break;
    case 12: PaletteRule12(&r, warm, scene->clusterCount); break;
    case 13: PaletteRule13(&r); break;
    default: break;
  }
  return r.n;
}

u64 PaletteSelect_RepairFirst(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                              u64 candidateCount, const PaletteRepairScene *scene, u32 *greenRescued) {
  for (i32 rule = 1; rule <= 9; rule += 1) {
    // Each rule sees the length and entries left by the one before, so rule 3 adds nothing if a
    // green is already there.
    n = PaletteSelect_RepairRule(rule, selection, n, cap, candidates, candidateCount, scene, greenRescued);
  }
  return n;
}

u64 PaletteSelect_RepairSecond(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                               u64 candidateCount, const PaletteRepairScene *scene) {
  for (i32 rule = 10; rule <= 13; rule += 1) {
    // None of these rules reports a rescued green, so no flag is passed.
    n = PaletteSelect_RepairRule(rule, selection, n, cap, candidates, candidateCount, scene, 0);
  }
  return n;
}
