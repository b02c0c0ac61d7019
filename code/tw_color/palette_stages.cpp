// Post-selection stages put back from the tile peaks and the pool: stickOut and rampTip, and the
// trial candidate and tile span the stages share. Thresholds are in OKLab-sized units like the
// rest of the palette steps.
#include "tw_color/palette_stage_helpers.h"

// Puts back colours that the selection left out of a palette. One stage scores the peak colour of
// each image tile and places at most one; the other searches the pool twice, first for a light tip
// of a warm ramp, then for a red, and adds at most one each time. Tile colours first become trial
// candidates, so that the class tests find chroma and hue filled in. Both stages append while
// there is capacity and otherwise look for a replaceable slot, leaving the list as it is when none
// is found.
PaletteCandidate PaletteCandidate_FromOklab(f32 L, f32 a, f32 b, u32 hasPixel, u64 count) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b, c.L = L;
  c.chroma = PaletteOklabChroma(a, b);
  f32 h = atan2f(b, a);
  c.hue = h < 0 ? h + PAL_TAU : h;
  c.hasPixel = hasPixel;
  c.count = count;
  return c;
}

// Neighbouring tiles share a boundary, so rounding leaves no gaps: size 100 puts tile 0 at 0 to 12
// and tile 1 at 12 to 25, with lengths 12 and 13. Below size 8 some spans would be empty and are
// widened to 1; the start stays below size, so the span remains inside the image.
void PaletteTile_Span(i32 size, u32 tile, i32 *first, i32 *length) {
  i32 lo = (i32)((i64)tile * size / 8), hi = (i32)((i64)(tile + 1) * size / 8);
  *first = lo;
  *length = Max(hi - lo, 1);
}

////////////////////////////////
// stickOut

static b32 PaletteRedOrange(const PaletteCandidate *c) {
  return c->chroma >= 0.08f && c->c1 > 0.04f && c->c1 > 0.45f * c->c2;
}

static b32 PaletteYellowKind(const PaletteCandidate *c, f32 minC) {
  f32 a = c->c1, b = c->c2;
  return c->chroma >= minC && b > 0.055f && b > 1.05f * fabsf(a) && a > -0.005f && a < 0.065f && c->L >= 0.55f;
}

u64 PaletteStage_StickOut(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft,
                          const PaletteOptions *options) {
  if (!list || !options || !PaletteSoftUsable(soft) || n == 0 || options->space == 2) return n;
  b32 hasGreen = 0, hasMutedWarm = 0, hasRedOrange = 0, hasVividRed = 0, hasPink = 0, hasYellow = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    hasGreen |= PaletteCandidate_IsGreen(e) != 0;
    hasMutedWarm |= PaletteCandidate_IsMutedWarm(e) != 0;
    hasRedOrange |= PaletteRedOrange(e);
    hasVividRed |= PaletteCandidate_IsVividRed(e) != 0;
    hasPink |= PaletteListPinkOrRed(e);
    hasYellow |= PaletteYellowKind(e, 0.07f);
  }
  i32 best = -1;
  f32 bestScore = -1;
  for (u32 t = 0; t < PALETTE_TILES; t += 1) {
    i32 y0, rows, x0, columns;
    PaletteTile_Span(soft->height, t / 8, &y0, &rows);
    PaletteTile_Span(soft->width, t % 8, &x0, &columns);
    u64 tileCount = soft->visible.count[t];
    // The tile needs at least 12 counted pixels or a 24th of its area, whichever is more: 416 for
    // a tile of 100 by 100.
    if (tileCount < PaletteTileMinimum(rows, columns)) continue;
    const f32 *lab = soft->visible.oklab[t];
    PaletteCandidate trial = PaletteCandidate_FromOklab(lab[0], lab[1], lab[2], 0, tileCount);
    f32 L = trial.L, C = trial.chroma;
    // Only greys of middle lightness are dropped here; near-black and near-white peaks may still
    // compete.
    if (L > 0.2f && L < 0.88f && C < 0.05f) continue;
    f32 dmin = PaletteCandidate_NearestDistance(lab, list, n);
    if (dmin < 0.07f) continue;
    if (hasGreen && PaletteCandidate_IsGreen(&trial)) continue;
    b32 softOrange = trial.c1 > 0.02f && trial.c2 > 0.015f && C >= 0.05f && C < 0.09f;
    if (hasMutedWarm && softOrange) continue;
    // The first matching class decides alone. A vivid red is therefore checked only against vivid
    // reds in the list, and can join a palette that already has a pink.
    if (PaletteCandidate_IsVividRed(&trial)) {
      if (hasVividRed) continue;
    } else if (PaletteCandidate_IsPinkOrRed(&trial)) {
      if (hasPink) continue;
    } else if (PaletteRedOrange(&trial)) {
      if (hasRedOrange) continue;
    }
    // The trial's chroma limit is slightly lower than the one used for the list (0.065 against
    // 0.07), so a borderline yellow is also held back when a yellow exists.
    if (hasYellow && PaletteYellowKind(&trial, 0.065f)) continue;
    b32 tip = 0;
    for (u64 i = 0; i < n && !hasYellow && !tip; i += 1) {
      const PaletteCandidate *e = list + i;
      tip = PaletteCandidate_IsWarmLight(e) && L >= e->L + 0.045f && PaletteCandidate_IsWarmTipOf(&trial, e);
    }
    // With 1023 pixels, chroma 0.1 and distance 0.1 this is 2.5 * 0.5 * 0.1 = 0.125, or about
    // 0.181 for a warm tip. Pixel count enters by its logarithm, so a small vivid tile can beat a
    // large dull one.
    f32 score = (1 + 0.15f * PaletteLog2(tileCount)) * (3 * C + 0.2f) * dmin * (tip ? 1.45f : 1.0f);
    if (score > bestScore) best = (i32)t, bestScore = score;
  }
  if (best < 0 || (i32)soft->visible.x[best] < 0 || (i32)soft->visible.y[best] < 0) return n;
  const f32 *lab = soft->visible.oklab[best];
  PaletteCandidate added = PaletteCandidate_FromOklab(lab[0], lab[1], lab[2], 1, soft->visible.count[best]);
  added.x = soft->visible.x[best], added.y = soft->visible.y[best];
  PaletteReplaceQuery query = {0.32f, 0.82f, 0.08f, 0.055f, 25000, 0, 15};
  if (!PalettePlace(list, &n, capacity, &added, &query)) return n;
  if (n < 2) return n;
  // The new entry may have been appended or put in a replaced slot, so its index has to be looked
  // up. If it proves similar to another entry, it is the new one that goes.
  u64 k = PaletteLocateNew(list, n, &added);
  for (u64 j = 0; j < n; j += 1) {
    if (j != k && PaletteSimilar(list + k, list + j, options, 0)) return PaletteList_RemoveAt(list, n, (i64)k);
  }
  return n;
}

////////////////////////////////
// rampTip

static b32 PaletteAddFromPool(PaletteCandidate *list, u64 *n, u64 capacity, const PaletteCandidate *c) {
  PaletteReplaceQuery query = {0.32f, 0.92f, 0.08f, 0.055f, 25000, 0, 63};
  return PalettePlace(list, n, capacity, c, &query);
}

// The first test demands pixels; the second also accepts an entry whose count is 0, but only in a
// narrower yellow range.
static b32 PaletteIsTipAlready(const PaletteCandidate *e) {
  f32 a = e->c1, b = e->c2, C = e->chroma, L = e->L;
  if (e->count != 0 && b > 0.045f && a > -0.035f && a < 0.085f && C >= 0.08f && L >= 0.38f && L <= 0.95f) return 1;
  return C >= 0.07f && b >= 0.065f && L >= 0.62f && 1.05f * fabsf(a) < b && a > -0.005f && a < 0.065f;
}

u64 PaletteStage_RampTip(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount) {
  if (!list || !pool || n == 0 || poolCount == 0) return n;
  u64 maxCount = 1;
  for (u64 i = 0; i < poolCount; i += 1) maxCount = Max(maxCount, pool[i].count);
  // The floors grow with the largest pool count: 3,000,000 gives 100 and 75, while small images
  // stay at 2.
  u64 tipFloor = Max((u64)2, maxCount / 30000), redFloor = Max((u64)2, maxCount / 40000);

  // Phase 1: the light tip of the most prominent warm ramp.
  i64 ref = -1;
  f32 refValue = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    if (!PaletteCandidate_IsWarmLight(e)) continue;
    f32 v = 1.5f * e->c2 + 2 * e->chroma;
    // Ramps leaning more to red than to yellow are marked down, so a yellower one of similar
    // strength becomes the reference.
    if (e->c1 > e->c2) v *= 0.8f;
    if (ref < 0 || v > refValue) ref = (i64)i, refValue = v;
  }
  b32 tipPresent = 0;
  for (u64 i = 0; ref >= 0 && i < n; i += 1) tipPresent |= (i64)i != ref && PaletteIsTipAlready(list + i);
  if (ref >= 0 && !tipPresent) {
    PaletteCandidate r = list[ref];
    f32 rC = r.chroma, ra = r.c1, rb = r.c2;
    // Strong and pale split the yellowish case at chroma 0.1, and orange needs a above b, which
    // yellowish rules out. At most one of the three holds, and possibly none.
    b32 yellowish = rC >= 0.055f && rb > 0.04f && rb >= ra;
    b32 strong = yellowish && rC >= 0.1f && ra >= 0.04f;
    b32 pale = yellowish && rC < 0.1f && ra < 0.055f && rb > 1.15f * fabsf(ra);
    b32 orange = rC >= 0.1f && ra >= 0.05f && rb >= 0.04f && ra > rb;
    i64 best = -1;
    f32 bestScore = -1;
    for (u64 i = 0; i < poolCount; i += 1) {
      const PaletteCandidate *p = pool + i;
      f32 a = p->c1, b = p->c2, C = p->chroma, L = p->L;
      b32 revived = 0;
      if (p->count < tipFloor) {
        // Counts from 1 up to the floor are rejected outright. A count of exactly 0 gets a second
        // chance if its colour suits the kind of ramp.
        if (p->count != 0) continue;
        if (strong && C >= 0.1f && b >= 0.1f) revived = 1;
        else if (pale && ((C >= 0.08f && b >= 0.07f) ||
                          (C >= 0.05f && C <= 0.092f && b >= 0.055f && fabsf(a) <= 0.022f && 1.2f * fabsf(a) < b)))
          revived = 1;
        else if (!yellowish && orange && C >= 0.085f && b >= 0.07f && a >= 0.028f && a < 0.075f &&
                 0.85f * fabsf(a) < b && b >= rb - 0.02f)
          revived = 1;
        if (!revived) continue;
      }
      if (!PaletteCandidate_IsWarmTipOf(p, &r) || PaletteCandidate_TooCloseToList(p, list, n, 0, ref)) continue;
      // Only positive a is subtracted: b 0.1 with a 0.03 gives y 0.07, but with a -0.03 it stays
      // 0.1.
      f32 dL = L - r.L, y = b - Max(a, 0.0f);
      // A revived entry counts as one pixel here, giving log2(2) = 1 and a base of 0.1.
      f32 base = 0.1f * PaletteLog2(Max(p->count, (u64)1));
      if (pale) base *= 0.2f;
      f32 score = 2.5f * dL + 4 * y + 1.2f * C + base - (revived ? 0.15f : 0.0f);
      if (pale) {
        b32 paleBand = C <= 0.092f && fabsf(a) <= 0.022f;
        if (paleBand && y >= 0.055f && y < 0.095f && L >= 0.6f && L <= 0.82f) {
          // At y 0.075 this adds 0.55 + 0.36 = 0.91, far more than the reduced pixel term of a
          // pale ramp, so position in the band largely decides.
          score += 0.55f + 18 * (y - 0.055f);
          if (C >= 0.065f && C <= 0.09f) score += 0.3f;
          if (revived) score += 0.2f;
        }
        if (paleBand) {
          if (y >= 0.055f && L > 0.82f) score -= 0.4f;
          if (y >= 0.038f && y < 0.055f) score -= 0.7f;
        }
        if (C >= 0.1f || y >= 0.1f) score -= 0.65f;
        if (L > 0.9f) score -= 0.45f;
      }
      if (orange) {
        if (a >= 0.03f && a < 0.07f && L >= 0.62f && L <= 0.82f && C >= 0.085f && b >= 0.07f) score += 0.7f;
        if (a < 0.025f && y >= 0.095f) score -= 0.6f;
        if (L >= 0.68f && L <= 0.88f && C >= 0.085f && b >= 0.075f && a >= 0.028f) score += 0.25f;
        if (L > 0.9f) score -= 0.55f;
        // Past a rise of 0.28 each further unit of lightness still gains 2.5 but loses 2, so extra
        // lightness is worth little.
        if (L > r.L + 0.28f) score -= 2 * (dL - 0.28f);
      }
      // Equal scores keep the earlier pool entry, and a score of -1 or less is not chosen even
      // without a rival.
      if (score > bestScore) best = (i64)i, bestScore = score;
    }
    if (best >= 0) PaletteAddFromPool(list, &n, capacity, pool + best);
  }

  // Phase 2: a pink, red or vivid red when the palette has none.
  b32 hasRed = 0, hasVivid = 0;
  // This survey runs after phase 1 has placed its tip, so that entry counts too.
  for (u64 i = 0; i < n; i += 1) {
    hasRed |= PaletteListPinkOrRed(list + i);
    hasVivid |= PaletteCandidate_IsVividRed(list + i) != 0;
  }
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 i = 0; i < poolCount; i += 1) {
    const PaletteCandidate *p = pool + i;
    // The floor is at least 2, so unlike in phase 1 entries without pixels cannot return.
    if (p->count < redFloor) continue;
    b32 vivid = !hasVivid && PaletteCandidate_IsVividRed(p);
    b32 red = !hasRed && PaletteCandidate_IsPinkOrRed(p);
    if (!vivid && !red) continue;
    if (PaletteCandidate_TooCloseToList(p, list, n, vivid ? 1 : 0, -1) || PaletteCandidate_IsGreen(p) ||
        PaletteDarkNeutral(p) || PaletteCandidate_IsMutedWarm(p)) {
      continue;
    }
    // At a 0.15 the class part is 0.55 for a vivid red and 0.375 for another, so vivid wins at
    // equal count and chroma.
    f32 score = 0.12f * PaletteLog2(p->count) + 3 * p->chroma + (vivid ? 2 * p->c1 + 0.25f : 1.5f * p->c1 + 0.15f);
    if (score > bestScore) best = (i64)i, bestScore = score;
  }
  if (best >= 0) PaletteAddFromPool(list, &n, capacity, pool + best);
  return n;
}
