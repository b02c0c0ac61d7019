// Post-selection stages from the pixels: secondPeak (the tile scans, on the lanes for large
// images), a missing blue or red from the per-pixel OKLab buffer, and the clean-up of
// near-identical greens and of the shadow colour.
#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_color/palette_stage_helpers.h"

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
      const f32 *q = PaletteSoftChroma_Lab(soft, at);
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
      const f32 *q = PaletteSoftChroma_Lab(soft, at);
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
      const f32 *q = PaletteSoftChroma_Lab(soft, at);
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
