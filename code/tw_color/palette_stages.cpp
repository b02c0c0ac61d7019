// Post-selection stages. The tile stages read the 8 × 8 grid of PaletteSoftChroma and its
// per-pixel OKLab buffer; the pool stages read the selection's candidate pool. Thresholds are in
// OKLab-sized units like the rest of the palette steps.
#include <cmath>

#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_color/palette_stages.h"

#define PAL_TAU 6.2831855f

static f32 PaletteOklabChroma(f32 a, f32 b) { return sqrtf(a * a + b * b); }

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

void PaletteTile_Span(i32 size, u32 tile, i32 *first, i32 *length) {
  i32 lo = (i32)((i64)tile * size / 8), hi = (i32)((i64)(tile + 1) * size / 8);
  *first = lo;
  *length = Max(hi - lo, 1);
}

static u64 PaletteTileMinimum(i32 rows, i32 columns) { return Max((u64)12, (u64)rows * (u64)columns / 24); }

static b32 PaletteSoftUsable(const PaletteSoftChroma *soft) {
  return soft && soft->ready && soft->pixels && soft->oklab && soft->width >= 1 && soft->height >= 1;
}

static f32 PaletteLog2(u64 v) { return log2f((f32)v + 1); }

static b32 PaletteDarkNeutral(const PaletteCandidate *c) {
  return c->chroma < 0.045f && c->L <= 0.42f && fabsf(c->c1) < 0.03f && fabsf(c->c2) < 0.03f;
}

static b32 PaletteStrongRedOrange(const PaletteCandidate *c) {
  return c->chroma >= 0.11f && c->c1 >= 0.075f && c->c1 >= 0.75f * c->c2;
}

// Pink or red as the late stages survey a list: the class test, or a list entry with pixels in
// the pink band from L 0.18.
static b32 PaletteListPinkOrRed(const PaletteCandidate *e) {
  if (PaletteCandidate_IsPinkOrRed(e)) return 1;
  f32 a = e->c1, b = e->c2;
  return e->count != 0 && a > 0.018f && b > -0.14f && b < -0.016f && e->chroma >= 0.04f && e->L >= 0.18f &&
         e->L <= 0.86f && a > 0.4f * -b;
}

static void PaletteCam16Of(const PaletteCandidate *c, f32 out[3]) {
  CAM16UCS u = CAM16UCS_FromOKLab(OKLab{c->c0, c->c1, c->c2});
  out[0] = u.J, out[1] = u.a, out[2] = u.b;
}

static b32 PaletteSimilar(const PaletteCandidate *p, const PaletteCandidate *q, const PaletteOptions *o, u32 ownSpace) {
  u32 cam = o->space == 0;
  f32 pc[3], qc[3];
  if (cam) PaletteCam16Of(p, pc), PaletteCam16Of(q, qc);
  return PaletteCandidate_AreSimilar(p, q, cam ? pc : 0, cam ? qc : 0, cam, ownSpace, o->distance);
}

// The entry a stage has just placed: the first with pixels at its position and its colour, else
// the last entry.
static u64 PaletteLocateNew(const PaletteCandidate *list, u64 n, const PaletteCandidate *added) {
  for (u64 i = 0; i < n; i += 1) {
    if (list[i].hasPixel && list[i].x == added->x && list[i].y == added->y &&
        PaletteCandidate_Distance(list + i, added) < 0.001f) {
      return i;
    }
  }
  return n - 1;
}

// Appends below the capacity, otherwise takes the slot of the replace query; 0 when neither.
static b32 PalettePlace(PaletteCandidate *list, u64 *n, u64 capacity, const PaletteCandidate *c,
                        const PaletteReplaceQuery *query) {
  if (*n < capacity) {
    list[(*n)++] = *c;
    return 1;
  }
  i64 slot = PaletteCandidates_FindReplaceable(list, *n, query);
  if (slot < 0) return 0;
  list[slot] = *c;
  return 1;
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
    if (tileCount < PaletteTileMinimum(rows, columns)) continue;
    const f32 *lab = soft->visible.oklab[t];
    PaletteCandidate trial = PaletteCandidate_FromOklab(lab[0], lab[1], lab[2], 0, tileCount);
    f32 L = trial.L, C = trial.chroma;
    if (L > 0.2f && L < 0.88f && C < 0.05f) continue;
    f32 dmin = PaletteCandidate_NearestDistance(lab, list, n);
    if (dmin < 0.07f) continue;
    if (hasGreen && PaletteCandidate_IsGreen(&trial)) continue;
    b32 softOrange = trial.c1 > 0.02f && trial.c2 > 0.015f && C >= 0.05f && C < 0.09f;
    if (hasMutedWarm && softOrange) continue;
    if (PaletteCandidate_IsVividRed(&trial)) {
      if (hasVividRed) continue;
    } else if (PaletteCandidate_IsPinkOrRed(&trial)) {
      if (hasPink) continue;
    } else if (PaletteRedOrange(&trial)) {
      if (hasRedOrange) continue;
    }
    if (hasYellow && PaletteYellowKind(&trial, 0.065f)) continue;
    b32 tip = 0;
    for (u64 i = 0; i < n && !hasYellow && !tip; i += 1) {
      const PaletteCandidate *e = list + i;
      tip = PaletteCandidate_IsWarmLight(e) && L >= e->L + 0.045f && PaletteCandidate_IsWarmTipOf(&trial, e);
    }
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

static b32 PaletteIsTipAlready(const PaletteCandidate *e) {
  f32 a = e->c1, b = e->c2, C = e->chroma, L = e->L;
  if (e->count != 0 && b > 0.045f && a > -0.035f && a < 0.085f && C >= 0.08f && L >= 0.38f && L <= 0.95f) return 1;
  return C >= 0.07f && b >= 0.065f && L >= 0.62f && 1.05f * fabsf(a) < b && a > -0.005f && a < 0.065f;
}

u64 PaletteStage_RampTip(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount) {
  if (!list || !pool || n == 0 || poolCount == 0) return n;
  u64 maxCount = 1;
  for (u64 i = 0; i < poolCount; i += 1) maxCount = Max(maxCount, pool[i].count);
  u64 tipFloor = Max((u64)2, maxCount / 30000), redFloor = Max((u64)2, maxCount / 40000);

  // Phase 1: the light tip of the most prominent warm ramp.
  i64 ref = -1;
  f32 refValue = 0;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    if (!PaletteCandidate_IsWarmLight(e)) continue;
    f32 v = 1.5f * e->c2 + 2 * e->chroma;
    if (e->c1 > e->c2) v *= 0.8f;
    if (ref < 0 || v > refValue) ref = (i64)i, refValue = v;
  }
  b32 tipPresent = 0;
  for (u64 i = 0; ref >= 0 && i < n; i += 1) tipPresent |= (i64)i != ref && PaletteIsTipAlready(list + i);
  if (ref >= 0 && !tipPresent) {
    PaletteCandidate r = list[ref];
    f32 rC = r.chroma, ra = r.c1, rb = r.c2;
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
      f32 dL = L - r.L, y = b - Max(a, 0.0f);
      f32 base = 0.1f * PaletteLog2(Max(p->count, (u64)1));
      if (pale) base *= 0.2f;
      f32 score = 2.5f * dL + 4 * y + 1.2f * C + base - (revived ? 0.15f : 0.0f);
      if (pale) {
        b32 paleBand = C <= 0.092f && fabsf(a) <= 0.022f;
        if (paleBand && y >= 0.055f && y < 0.095f && L >= 0.6f && L <= 0.82f) {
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
        if (L > r.L + 0.28f) score -= 2 * (dL - 0.28f);
      }
      if (score > bestScore) best = (i64)i, bestScore = score;
    }
    if (best >= 0) PaletteAddFromPool(list, &n, capacity, pool + best);
  }

  // Phase 2: a pink, red or vivid red when the palette has none.
  b32 hasRed = 0, hasVivid = 0;
  for (u64 i = 0; i < n; i += 1) {
    hasRed |= PaletteListPinkOrRed(list + i);
    hasVivid |= PaletteCandidate_IsVividRed(list + i) != 0;
  }
  i64 best = -1;
  f32 bestScore = -1;
  for (u64 i = 0; i < poolCount; i += 1) {
    const PaletteCandidate *p = pool + i;
    if (p->count < redFloor) continue;
    b32 vivid = !hasVivid && PaletteCandidate_IsVividRed(p);
    b32 red = !hasRed && PaletteCandidate_IsPinkOrRed(p);
    if (!vivid && !red) continue;
    if (PaletteCandidate_TooCloseToList(p, list, n, vivid ? 1 : 0, -1) || PaletteCandidate_IsGreen(p) ||
        PaletteDarkNeutral(p) || PaletteCandidate_IsMutedWarm(p)) {
      continue;
    }
    f32 score = 0.12f * PaletteLog2(p->count) + 3 * p->chroma + (vivid ? 2 * p->c1 + 0.25f : 1.5f * p->c1 + 0.15f);
    if (score > bestScore) best = (i64)i, bestScore = score;
  }
  if (best >= 0) PaletteAddFromPool(list, &n, capacity, pool + best);
  return n;
}

////////////////////////////////
// secondPeak

// The most fitting second peak of one band of a tile's rows: the first pixel in raster order
// with the highest score, as one scan over all tiles would find it.
struct PaletteSecondPeakTile {
  b32 found;
  f32 score;
  PaletteCandidate best;
};

// Bands per tile: the scanned tiles cluster where the image is colourful, so whole tiles left
// the lanes that took the heavy ones finishing long after the rest.
#define PALETTE_PEAK_BANDS 4u

static void PaletteSecondPeakScan(const PaletteCandidate *list, u64 n, const PaletteSoftChroma *soft,
                                  const PaletteOptions *options, u32 piece, PaletteSecondPeakTile *out) {
  out->found = 0;
  u32 t = piece / PALETTE_PEAK_BANDS, band = piece % PALETTE_PEAK_BANDS;
  u64 width = (u64)soft->width;
  i32 y0, rows, x0, columns;
  PaletteTile_Span(soft->height, t / 8, &y0, &rows);
  PaletteTile_Span(soft->width, t % 8, &x0, &columns);
  u64 tileCount = soft->opaque.count[t];
  if (tileCount < PaletteTileMinimum(rows, columns)) return;
  i32 bandFirst = y0 + (i32)((i64)rows * band / PALETTE_PEAK_BANDS);
  i32 bandEnd = y0 + (i32)((i64)rows * (band + 1) / PALETTE_PEAK_BANDS);
  if (bandFirst >= bandEnd) return;
  const f32 *lab = soft->opaque.oklab[t];
  PaletteCandidate peak = PaletteCandidate_FromOklab(lab[0], lab[1], lab[2], 1, 1);
  b32 covered = 0;
  for (u64 i = 0; i < n && !covered; i += 1) {
    covered = PaletteCandidate_Distance(&peak, list + i) < 0.055f ||
              PaletteSimilar(&peak, list + i, options, options->space == 2);
  }
  if (!covered) return;
  i64 px = soft->opaque.x[t], py = soft->opaque.y[t];
  for (i32 y = bandFirst; y < bandEnd; y += 1) {
    for (i32 x = x0; x < x0 + columns; x += 1) {
      u64 at = (u64)y * width + (u64)x;
      if (soft->pixels[at * 4 + 3] <= 127) continue;
      i64 dx = x > px ? x - px : px - x, dy = y > py ? y - py : py - y;
      if (dx <= 9 && dy <= 9) continue;  // Chebyshev distance below 10
      const f32 *q = soft->oklab + at * 3;
      // Most pixels fail on b or on chroma (b first: it needs no square root), many of the rest on
      // the score's tests of a, b and chroma. Every test only skips the pixel, so their order
      // does not matter: the distance to the list, and the score against the best so far, come
      // before the candidate with its atan2f hue and its classes.
      f32 a = q[1], b = q[2];
      if (b < 0.02f) continue;
      f32 C = PaletteOklabChroma(a, b);
      if (C < 0.03f) continue;
      if (!(a >= -0.028f || -a <= 0.55f * b)) continue;
      f32 s;
      if (b >= 0.028f && b > 1.05f * fabsf(a)) s = 1.4f * b + C;
      else if (a > 0.01f && a < 0.085f && b > 0.018f && b > 0.5f * a) s = 0.5f * (a + b) + 0.45f * C;
      else continue;
      if (!(s > 0)) continue;
      // The nearest distance goes down entry by entry (the list is never empty here): once it is
      // below 0.055, or its score no longer beats the best, the pixel is out whatever the rest of
      // the list holds.
      f32 dn = 1e30f;
      b32 rejected = 0;
      for (u64 i = 0; i < n && !rejected; i += 1) {
        f32 d0 = q[0] - list[i].c0, d1 = a - list[i].c1, d2 = b - list[i].c2;
        dn = Min(dn, sqrtf(d0 * d0 + d1 * d1 + d2 * d2));
        rejected = dn < 0.055f || (out->found && !(s * dn > out->score));
      }
      if (rejected) continue;
      f32 score = s * dn;
      PaletteCandidate Q = PaletteCandidate_FromOklab(q[0], a, b, 1, 1);
      if (PaletteStrongRedOrange(&Q)) continue;
      if (PaletteCandidate_IsVividRed(&Q) || PaletteCandidate_IsMutedWarm(&Q) || PaletteCandidate_IsGreen(&Q)) {
        continue;
      }
      out->found = 1, out->score = score, out->best = Q;
      out->best.x = (u32)x, out->best.y = (u32)y, out->best.count = tileCount;
    }
  }
}

struct PaletteSecondPeakJob {
  const PaletteCandidate *list;
  u64 n;
  const PaletteSoftChroma *soft;
  const PaletteOptions *options;
  PaletteSecondPeakTile *pieces;
  u64 laneCount;
  u64 nextPiece;  // taken by the lanes one at a time
};

// Each lane takes the next band not yet taken; each band's result has its own slot, so who took
// it does not matter.
static void PaletteSecondPeak_LaneWorker(void *arg) {
  PaletteSecondPeakJob *job = (PaletteSecondPeakJob *)arg;
  u64 lane = LaneIdx();
  if (lane >= job->laneCount) return;
  for (;;) {
    u64 piece = AtomicAddU64(&job->nextPiece, 1) - 1;
    if (piece >= PALETTE_TILES * PALETTE_PEAK_BANDS) break;
    PaletteSecondPeakScan(job->list, job->n, job->soft, job->options, (u32)piece, job->pieces + piece);
  }
}

u64 PaletteStage_SecondPeak(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft,
                            const PaletteOptions *options) {
  if (!list || !options || !PaletteSoftUsable(soft) || n == 0 || options->space == 2) return n;
  PaletteSecondPeakTile pieces[PALETTE_TILES * PALETTE_PEAK_BANDS];
  u64 lanes = Async_LaneCount();
  if (options->lanesAllowed && lanes >= 2 && (u64)soft->width * (u64)soft->height >= PALETTE_LANE_PIXEL_MIN) {
    PaletteSecondPeakJob job = {list, n, soft, options, pieces, lanes, 0};
    Async_WideInvoke(PaletteSecondPeak_LaneWorker, &job);
  } else {
    for (u32 p = 0; p < PALETTE_TILES * PALETTE_PEAK_BANDS; p += 1) {
      PaletteSecondPeakScan(list, n, soft, options, p, pieces + p);
    }
  }
  // Tile order, and band order within a tile (row order), with a strict comparison keeps the
  // first of equal scores, as one scan would.
  b32 found = 0;
  f32 bestScore = 0;
  PaletteCandidate best = {};
  for (u32 p = 0; p < PALETTE_TILES * PALETTE_PEAK_BANDS; p += 1) {
    if (pieces[p].found && (!found || pieces[p].score > bestScore)) {
      found = 1, bestScore = pieces[p].score, best = pieces[p].best;
    }
  }
  if (!found) return n;
  best.weight = 0, best.hasPixel = 1;
  if (n < capacity) {
    list[n++] = best;
  } else {
    i64 slot = -1;
    f32 cost = 0;
    for (u64 i = 0; i < n; i += 1) {
      const PaletteCandidate *e = list + i;
      f32 a = e->c1, b = e->c2, C = e->chroma, L = e->L;
      if (e->count == 0 || PaletteCandidate_IsGreen(e) || PaletteCandidate_IsDeepGreen(e) || PaletteDarkNeutral(e) ||
          PaletteCandidate_IsMutedWarm(e) || PaletteCandidate_IsVividRed(e) || PaletteStrongRedOrange(e)) {
        continue;
      }
      if (!(L >= 0.58f && L <= 0.86f && C >= 0.048f && C <= 0.13f && b >= 0.045f && a < 0.055f &&
            0.95f * fabsf(a) < b)) {
        continue;
      }
      f32 v = (f32)e->count + 25000 * C;
      if (slot < 0 || v < cost) slot = (i64)i, cost = v;
    }
    if (slot < 0) return n;
    list[slot] = best;
  }
  if (n < 2) return n;
  u64 k = PaletteLocateNew(list, n, &best);
  for (u64 j = 0; j < n; j += 1) {
    if (j != k && PaletteCandidate_Distance(list + j, list + k) < 0.055f) return PaletteList_RemoveAt(list, n, (i64)k);
  }
  return n;
}

////////////////////////////////
// A missing blue or red from the pixels

static b32 PaletteBlueSample(const PaletteCandidate *c) {
  f32 a = c->c1, b = c->c2, C = c->chroma, L = c->L, h = c->hue;
  b32 wide = L >= 0.16f && L <= 0.97f && C >= 0.02f && a <= 0.015f && b <= -0.008f && !(a < -0.028f && -a > 1.05f * -b);
  // The muted-blue conditions on the sample's own values (the sample is a trial with pixels).
  b32 muted = PaletteCandidate_IsMutedBlue(c) != 0;
  b32 hue = a <= 0 && b < -0.008f && C >= 0.015f && L >= 0.16f && L <= 0.9f && h >= 3.3f && h <= 5.3f &&
            !(a < -0.02f && -a > 1.35f * -b);
  return (wide || muted || hue) && a <= 0 && !PaletteCandidate_IsGreen(c);
}

static b32 PaletteRedSample(const PaletteCandidate *c) {
  f32 a = c->c1, b = c->c2;
  return c->L >= 0.32f && c->L <= 0.75f && c->chroma >= 0.12f && a >= 0.12f && b >= 0 && 1.05f * b <= a &&
         !PaletteCandidate_IsGreen(c);
}

// One family: blue (isBlue 1) or red. The kind's test, step, distance rule, score and support.
static u64 PaletteAddFromPixels(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft, b32 isBlue) {
  if (!list || !PaletteSoftUsable(soft) || n == 0 || n >= capacity) return n;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteCandidate *e = list + i;
    if (isBlue) {
      if (PaletteCandidate_IsBlue(e) ||
          (e->c2 < -0.012f && e->chroma >= 0.018f && e->c1 < 0.012f && e->hue > 3.4f && e->hue < 5.4f)) {
        return n;
      }
    } else if ((e->c1 >= 0.1f && e->chroma >= 0.11f && e->L >= 0.32f && e->L <= 0.78f && 0.9f * e->c2 <= e->c1) ||
               PaletteCandidate_IsVividRed(e)) {
      return n;
    }
  }
  i32 w = soft->width, h = soft->height;
  i32 step = isBlue ? (w <= 2200 ? 3 : 5) : Min(Max(w / 48, 2), 4);
  f32 bestScore = -1;
  PaletteCandidate best = {};
  for (i32 y = 0; y < h; y += step) {
    for (i32 x = 0; x < w; x += step) {
      u64 at = (u64)y * (u64)w + (u64)x;
      if (soft->pixels[at * 4 + 3] < 128) continue;
      const f32 *q = soft->oklab + at * 3;
      PaletteCandidate s = PaletteCandidate_FromOklab(q[0], q[1], q[2], 0, 8);
      if (!(isBlue ? PaletteBlueSample(&s) : PaletteRedSample(&s))) continue;
      b32 far = 1;
      for (u64 i = 0; i < n && far; i += 1) {
        f32 d = PaletteCandidate_Distance(&s, list + i);
        if (isBlue) far = d >= 0.045f && !(PaletteCandidate_IsGreen(list + i) && d < 0.075f);
        else far = d >= 0.04f;
      }
      if (!far) continue;
      f32 score = isBlue ? (s.chroma + 0.35f) * -s.c2 : 2.2f * s.c1 + s.chroma;
      if (score > bestScore) bestScore = score, best = s, best.x = (u32)x, best.y = (u32)y;
    }
  }
  if (!(bestScore > -1)) return n;
  f32 radius = isBlue ? 0.04f : 0.035f;
  u64 support = 0;
  for (i32 y = 0; y < h; y += step) {
    for (i32 x = 0; x < w; x += step) {
      u64 at = (u64)y * (u64)w + (u64)x;
      if (soft->pixels[at * 4 + 3] < 128) continue;
      const f32 *q = soft->oklab + at * 3;
      f32 d0 = q[0] - best.c0, d1 = q[1] - best.c1, d2 = q[2] - best.c2;
      if (sqrtf(d0 * d0 + d1 * d1 + d2 * d2) < radius) support += 1;
    }
  }
  if (support < (isBlue ? 3u : 4u)) return n;
  best.hasPixel = 1, best.weight = 0, best.count = support;
  list[n++] = best;
  return n;
}

u64 PaletteStage_AddBlue(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft) {
  return PaletteAddFromPixels(list, n, capacity, soft, 1);
}

u64 PaletteStage_AddRed(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft) {
  return PaletteAddFromPixels(list, n, capacity, soft, 0);
}

////////////////////////////////
// Clean-up: greens and the shadow colour

u64 PaletteStage_MergeGreens(PaletteCandidate *list, u64 n) {
  if (!list || n < 2) return n;
  i64 drop = -1;
  f32 bestCost = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (!PaletteCandidate_IsGreen(list + i)) continue;
    for (u64 j = i + 1; j < n; j += 1) {
      const PaletteCandidate *p = list + i, *q = list + j;
      if (!PaletteCandidate_IsGreen(q)) continue;
      if (!(fabsf(p->L - q->L) < 0.2f && fabsf(p->chroma - q->chroma) < 0.075f &&
            PaletteCandidate_HueDelta(p, q) < 0.83775806f)) {
        continue;
      }
      b32 dropJ = p->chroma - 0.004f > q->chroma;
      const PaletteCandidate *weak = dropJ ? q : p, *keep = dropJ ? p : q;
      if (PaletteCandidate_IsDeepGreen(weak) && !PaletteCandidate_IsDeepGreen(keep) && keep->chroma < 0.12f) continue;
      f32 cost = PaletteCandidate_LchDistance(p, q, 0.4f);
      if (drop < 0 || cost < bestCost) drop = (i64)(dropJ ? j : i), bestCost = cost;
    }
  }
  return drop < 0 ? n : PaletteList_RemoveAt(list, n, drop);
}

u64 PaletteStage_Shadow(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount) {
  if (!list || !pool || n == 0 || poolCount == 0) return n;
  i64 d = -1;
  f32 darkest = 1.0f, meanL = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (list[i].L < darkest) darkest = list[i].L, d = (i64)i;
    meanL += list[i].L;
  }
  if (d < 0) return n;
  meanL /= (f32)n;
  u64 maxCount = 1, nearBlack = 0, darkNeutral = 0, light = 0;
  for (u64 i = 0; i < poolCount; i += 1) {
    const PaletteCandidate *p = pool + i;
    maxCount = Max(maxCount, p->count);
    if (p->L < 0.12f && p->chroma < 0.055f) nearBlack += p->count;
    else if (p->L < 0.4f && p->chroma < 0.06f) darkNeutral += p->count;
    if (p->L >= 0.35f && p->L <= 0.92f) light += p->count;
  }
  u64 floor = Max((u64)2, maxCount / 40000);
  f32 depth = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (list[i].L <= 0.26f && list[i].chroma < 0.05f) depth = Max(depth, 0.26f - list[i].L);
  }
  f32 nb = (f32)nearBlack, dn = (f32)darkNeutral;
  f32 r1 = nb / (nb + 1 + dn), r2 = light ? nb / (f32)light : 0, r3 = dn / Max(nb, 1.0f);
  f32 strength = (95 * powf(r1, 6) * r2) / (120 * depth * depth + 1) / (28 * r3 * r3 * r3 + 1);
  b32 lightPalette = (darkest > 0.24f && meanL > 0.48f) || (darkest > 0.2f && meanL > 0.55f);

  if (nearBlack >= Max(maxCount / 220, 10 * floor) && lightPalette && depth < 0.08f && strength >= 0.9f) {
    u64 minPixels = Max(3 * floor, maxCount / 4500);
    i64 best = -1;
    f32 bestScore = 0;
    for (u64 i = 0; i < poolCount; i += 1) {
      const PaletteCandidate *p = pool + i;
      if (p->count < minPixels || p->L < 0.07f || p->L > 0.175f || p->chroma >= 0.085f || fabsf(p->c1) > 0.04f ||
          fabsf(p->c2) > 0.04f || PaletteCandidate_IsMutedBlue(p) || PaletteCandidate_IsBlue(p)) {
        continue;
      }
      b32 ok = 1;
      for (u64 j = 0; j < n && ok; j += 1) {
        const PaletteCandidate *e = list + j;
        f32 dist = PaletteCandidate_Distance(p, e);
        b32 eDark = e->chroma < 0.055f && e->L <= 0.3f;
        ok = !(eDark && dist < 0.08f) && !PaletteCandidate_Equals(p, e) && dist >= 0.038f;
      }
      if (!ok) continue;
      f32 score = 0.05f * PaletteLog2(p->count) + (12 * p->chroma + 7 * p->L) * strength;
      if (best < 0 || score > bestScore) best = (i64)i, bestScore = score;
    }
    if (best >= 0 && bestScore >= 0.4f) {
      if (n < capacity) {
        list[n] = pool[best];
        return n + 1;
      }
      PaletteReplaceQuery query = {0.35f, 0.78f, 0.07f, 0.07f, 20000, 0, 195};
      i64 slot = PaletteCandidates_FindReplaceable(list, n, &query);
      if (slot >= 0) list[slot] = pool[best];
      return n;
    }
  }

  const PaletteCandidate *e = list + d;
  if (PaletteCandidate_IsMutedBlue(e) || PaletteCandidate_IsBlue(e) || PaletteCandidate_IsGreen(e)) return n;
  if (e->chroma < 0.055f && darkest < 0.085f && nearBlack < Max(2 * floor, maxCount / 2000)) {
    i64 best = -1;
    f32 bestScore = -1;
    for (u64 i = 0; i < poolCount; i += 1) {
      const PaletteCandidate *p = pool + i;
      if (p->count < floor || p->L < 0.12f || p->L > 0.2f || !(p->L > darkest + 0.02f) || p->chroma >= 0.055f ||
          fabsf(p->c1) > 0.028f || fabsf(p->c2) > 0.028f) {
        continue;
      }
      b32 ok = 1;
      for (u64 j = 0; j < n && ok; j += 1) {
        if ((i64)j == d) continue;
        ok = !PaletteCandidate_Equals(p, list + j) && PaletteCandidate_Distance(p, list + j) >= 0.038f;
      }
      if (!ok) continue;
      f32 score = 0.08f * PaletteLog2(p->count) - 3.5f * fabsf(p->L - 0.15f) - 1.2f * p->chroma;
      if (score > bestScore) best = (i64)i, bestScore = score;
    }
    if (best >= 0) list[d] = pool[best];
  }
  return n;
}
