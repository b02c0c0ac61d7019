// The selection of the palette from the weighted candidates: scene reading, a chromatic and a
// neutral greedy pass, one shadow anchor, then the refinement chain. FillFarthest is the plain
// farthest-point fill the later stages use.
#include <cmath>
#include <cstring>

#include "tw_base/fmt.h"
#include "tw_color/palette_extract.h"
#include "tw_color/palette_gap_fill.h"
#include "tw_color/palette_greedy_pick.h"
#include "tw_color/palette_select_helpers.h"
#include "tw_color/palette_select_late.h"
#include "tw_color/palette_stage_dump.h"

static void PaletteTripleOf(const PaletteCandidate *c, const f32 *cam16, u64 i, f32 out[3]) {
  if (cam16) {
    out[0] = cam16[i * 3], out[1] = cam16[i * 3 + 1], out[2] = cam16[i * 3 + 2];
  } else {
    out[0] = c->c0 * 100.0f, out[1] = c->c1 * 120.0f, out[2] = c->c2 * 120.0f;
  }
}

PaletteCandidate *PaletteSelection_FillFarthest(Arena *arena, const PaletteCandidate *selected, u64 n, u64 target,
                                                const PaletteCandidate *candidates, u64 count, const f32 *cam16,
                                                u32 cam16Space, u64 *outN) {
  u64 room = Max(target, n);
  PaletteCandidate *out = PushArray(arena, PaletteCandidate, Max(room, (u64)1));
  if (n) memcpy(out, selected, n * sizeof(PaletteCandidate));
  TempArena scratch = ScratchBegin(&arena, 1);
  f32 *triples = PushArray(scratch.arena, f32, Max(room, (u64)1) * 3);
  for (u64 i = 0; i < n; i += 1) PaletteTripleOf(out + i, 0, 0, triples + i * 3);
  // Each candidate's distance to its nearest selected colour, and whether it repeats one, kept
  // up to date as colours join rather than measured against the whole selection every round:
  // a minimum over the same distances, and a repeat stays a repeat.
  f32 *nearest = PushArrayNoZero(scratch.arena, f32, Max(count, (u64)1));
  u8 *repeats = PushArray(scratch.arena, u8, Max(count, (u64)1));
  for (u64 i = 0; i < count; i += 1) nearest[i] = 1e30f;
  u64 measured = 0;  // selected colours already in nearest and repeats
  while (n < target) {
    for (u64 i = 0; i < count && measured < n; i += 1) {
      const PaletteCandidate *c = candidates + i;
      if (c->count == 0 && !(c->weight > 0)) continue;
      f32 t[3];
      if (cam16Space) PaletteTripleOf(c, cam16, i, t);
      for (u64 j = measured; j < n && !repeats[i]; j += 1) {
        const PaletteCandidate *s = out + j;
        if (s->c0 == c->c0 && s->c1 == c->c1 && s->c2 == c->c2) repeats[i] = 1;
        f32 d0, d1, d2;
        if (cam16Space) {
          d0 = t[0] - triples[j * 3], d1 = t[1] - triples[j * 3 + 1], d2 = t[2] - triples[j * 3 + 2];
        } else {
          d0 = c->c0 - s->c0, d1 = c->c1 - s->c1, d2 = c->c2 - s->c2;
        }
        nearest[i] = Min(nearest[i], sqrtf(d0 * d0 + d1 * d1 + d2 * d2));
      }
    }
    measured = n;
    i64 best = -1;
    f32 bestScore = 0;
    for (u64 i = 0; i < count; i += 1) {
      const PaletteCandidate *c = candidates + i;
      if (c->count == 0 && !(c->weight > 0)) continue;
      if (n != 0 && repeats[i]) continue;
      f32 score = n == 0 ? (f32)c->count : nearest[i];
      if (best < 0 || score > bestScore || (score == bestScore && c->count > candidates[best].count)) {
        best = (i64)i;
        bestScore = score;
      }
    }
    if (best < 0) break;
    out[n] = candidates[best];
    PaletteTripleOf(candidates + best, cam16Space ? cam16 : 0, (u64)best, triples + n * 3);
    n += 1;
  }
  ScratchEnd(scratch);
  *outN = n;
  return out;
}

struct PaletteSceneView {
  const PaletteCandidate *c;
  const f32 *cam;  // only in CAM16 mode
};

static f32 PaletteEll(PaletteSceneView v, u64 i) { return v.cam ? v.cam[i * 3] / 100.0f : v.c[i].c0; }
static f32 PaletteKappa(PaletteSceneView v, u64 i) {
  return v.cam ? sqrtf(v.cam[i * 3 + 1] * v.cam[i * 3 + 1] + v.cam[i * 3 + 2] * v.cam[i * 3 + 2]) : v.c[i].chroma;
}
static b32 PaletteCool(const PaletteCandidate *c) { return c->c1 < -0.012f || c->c2 < -0.015f; }
static b32 PaletteDullCool(const PaletteCandidate *c) {
  return c->L >= 0.38f && c->L <= 0.78f && c->chroma < 0.085f && PaletteCool(c) &&
         !(c->c1 < -0.04f && c->chroma > 0.045f);
}

// An explicit count of a vivid multi-cluster scene whose entries are all chromatic skips the gate.
static b32 PaletteDedupeGateSkips(const PaletteCandidate *sel, u64 n, u32 explicitCount, const PaletteChromaProfile *p) {
  if (!(explicitCount == 1 && p->multiCluster && p->highShare >= 0.85f && n != 0)) return 0;
  for (u64 i = 0; i < n; i += 1) {
    if (sel[i].chroma < 0.1f) return 0;
  }
  return 1;
}

// Every pass goes through the counted pick; the counters are null unless a benchmark asks.
static PaletteCandidate *PalettePick(Arena *arena, const PaletteSelectInput *in, const PaletteCandidate *cands, u64 count,
                                     u64 k, const PalettePickParams *params, u64 *outCount) {
  return PaletteCandidates_GreedyPickCounted(arena, cands, count, in->options, k, in->explicitCount, in->mutedAccents,
                                             in->cam16, params, outCount, in->counters);
}

PaletteCandidate *PaletteExtract_Select(Arena *arena, const PaletteSelectInput *input, u64 *outCount) {
  PaletteSelectStats *stats = input->stats;
  u64 count = input->count;
  u32 mode = input->options ? input->options->space : 1;
  b32 camMode = mode == 0;
  const f32 *cam16 = input->cam16;
  // The selection works on its own copy: pruning, the highlight boost and the passes rewrite
  // weights and counts, and the caller's list stays as the candidate stages built it.
  PaletteCandidate *cands = PushArray(arena, PaletteCandidate, Max(count, (u64)1));
  if (count) memcpy(cands, input->candidates, count * sizeof(PaletteCandidate));
  if (input->pool) *input->pool = cands;
  PaletteSelect_PruneIsolatedLanes(arena, cands, count, mode, cam16, input->useLanes);
  if (stats) stats->greenishCounts[0] = PaletteCandidates_CountGreenish(cands, count);
  f32 w = input->contrast < 0 ? 0 : (input->contrast > 1 ? 1 : input->contrast);
  f32 distance = input->options ? input->options->distance : 0.08f;
  f32 d = camMode && distance >= 0.5f ? distance / 35.0f : distance;
  if (stats) stats->mergeDistance = Max(0.04f, (0.65f * w + 0.7f) * d);
  if (mode == 2) {
    u64 n = 0;
    PaletteCandidate *sel = PalettePick(arena, input, cands, count, input->target, 0, &n);
    n = PaletteSelect_Dedupe(sel, n, cam16, 0, 1, distance, w);
    *outCount = n;
    return sel;
  }
  PaletteChromaProfile profile;
  PaletteSelect_ChromaProfile(&profile, cands, count, cam16, camMode, 0);
  if (stats) {
    stats->profileClass = profile.profileClass, stats->accentShare = profile.accentShare;
    stats->balance = profile.balance, stats->salience = profile.salience, stats->clusterCount = profile.clusterCount;
    stats->chromaticPicked = 0, stats->neutralPicked = 0;
  }
  PaletteCandidates_BoostHighlight(cands, count, cam16, camMode);
  u32 high = 0, low = 0;
  PaletteSelect_SplitCount(&profile, input->target, &high, &low);
  f32 full = camMode ? 16.0f : 0.08f, half = camMode ? 8.0f : 0.045f, mid = (full - half) * 0.25f + half;
  f32 accentFloor = profile.multiCluster ? half : mid;
  PaletteSceneView view = {cands, camMode ? cam16 : 0};
  u64 maxCount = 1;
  for (u64 i = 0; i < count; i += 1) maxCount = Max(maxCount, cands[i].count);

  f32 warmSum = 0, lightGreenSum = 0, maxCoolChroma = 0, dullCoolSum = 0;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *c = cands + i;
    f32 l = PaletteEll(view, i), k = PaletteKappa(view, i), n = (f32)c->count;
    if (k >= mid && c->c2 > 0.02f) warmSum += n;
    if (k >= mid && l > 0.78f && c->c1 < -0.015f) lightGreenSum += n;
    if (PaletteCool(c) && l >= 0.35f && l <= 0.78f) maxCoolChroma = Max(maxCoolChroma, c->chroma);
    if (PaletteCool(c) && l >= 0.38f && l <= 0.78f && c->chroma < 0.085f) dullCoolSum += n;
  }
  b32 warm = warmSum > 0 && ((lightGreenSum > 0 && warmSum > 0.55f * lightGreenSum) ||
                             (dullCoolSum > 0 && warmSum > 1.25f * dullCoolSum));
  if (stats) {
    stats->warmSum = warmSum, stats->lightGreenSum = lightGreenSum, stats->maxCoolChroma = maxCoolChroma;
    stats->warmScene = warm, stats->greenRescued = 0;
  }

  f32 *savedW = PushArray(arena, f32, Max(count, (u64)1));
  PaletteCandidate *chromatic = 0;
  f32 *chromaticCam = 0;
  u64 chromaticN = 0;
  if (high > 0) {
    if (camMode) chromaticCam = PushArray(arena, f32, (u64)high * 3);
    for (u64 i = 0; i < count; i += 1) savedW[i] = cands[i].weight;
    f32 s = Max(input->chromaScale, full);
    for (u64 i = 0; i < count; i += 1) {
      PaletteCandidate *c = cands + i;
      if (!(c->weight > 0) || c->count == 0) {
        c->weight = 0;
        continue;
      }
      const f32 *t = camMode && cam16 ? cam16 + i * 3 : 0;
      f32 base = (PaletteCandidate_AccentSalience(c, t, camMode, s, maxCount) * 5.5f + 0.18f) *
                 log2f(Max(c->weight, 1e-8f) + 1);
      f32 l = PaletteEll(view, i), k = PaletteKappa(view, i);
      if (warm) {
        f32 lp = Max(c->c0, l);
        if (lp > 0.78f && c->c2 < 0.02f && (c->c1 < 0.01f || k < 0.045f || c->chroma < 0.045f)) base *= 0.12f;
        if (PaletteDullCool(c)) base *= 0.22f;
      }
      if (c->c1 < -0.04f && c->chroma > 0.045f && c->L >= 0.22f && c->L <= 0.68f) base *= 1.55f;
      c->weight = base;
    }
    PalettePickParams params = {accentFloor, -1, 1.15f, 1.4f, 0, 0, 0, 0, 0, chromaticCam, 0};
    chromatic = PalettePick(arena, input, cands, count, high, &params, &chromaticN);
    for (u64 i = 0; i < count; i += 1) cands[i].weight = savedW[i];
  }

  // Shadow anchor: the populous darkest band, or the band above it when that holds far more.
  u64 t = Max(maxCount / 50, (u64)1);
  f32 minL = 1e30f;
  for (u64 i = 0; i < count; i += 1) {
    if (cands[i].count >= t) minL = Min(minL, PaletteEll(view, i));
  }
  i64 shadow = -1, deep = -1, upper = -1;
  f32 shadowLimit = -1;
  if (minL < 1e29f) {
    u64 deepSum = 0, upperSum = 0;
    for (u64 i = 0; i < count; i += 1) {
      f32 l = PaletteEll(view, i);
      if (cands[i].count < t || l > minL + 0.32f) continue;
      if (l <= minL + 0.06f) {
        deepSum += cands[i].count;
        if (deep < 0 || cands[i].count > cands[deep].count) deep = (i64)i;
      } else {
        upperSum += cands[i].count;
        if (upper < 0 || cands[i].count > cands[upper].count) upper = (i64)i;
      }
    }
    if (deep >= 0 && !(2 * deepSum < upperSum)) {
      shadow = deep;
    } else {
      shadow = upper;
      if (deep >= 0) shadowLimit = minL + 0.06f;
    }
  }

  PaletteCandidate *neutral = 0;
  u64 neutralN = 0;
  if (low > 0) {
    for (u64 i = 0; i < count; i += 1) savedW[i] = cands[i].weight;
    for (u64 i = 0; i < count; i += 1) {
      PaletteCandidate *c = cands + i;
      f32 l = PaletteEll(view, i);
      f32 f = (l > 0.82f && c->chroma < 0.055f) ? 0.95f : (l > 0.75f ? 0.35f : (l > 0.55f ? 0.7f : (l < 0.4f ? 1.35f : 1)));
      if (warm && PaletteDullCool(c)) f *= 0.22f;
      f32 g = 1;
      if (profile.clusterCount < 2 && !warm) {
        f32 m = Max(c->c0, l);
        if (m >= 0.4f && m <= 0.68f && c->chroma < 0.045f) g = 0.4f;
      }
      f32 q = log2f((f32)Max(c->count, (u64)1) + 1) / 20;
      q = q < 0 ? 0 : (q > 1 ? 1 : q);
      c->weight = f * c->weight * g * (0.45f * q + 0.55f);
    }
    PalettePickParams params = {-1, accentFloor, 1.35f, 1.2f, 1, shadowLimit, chromatic, chromaticCam, chromaticN, 0, 0};
    neutral = PalettePick(arena, input, cands, count, low, &params, &neutralN);
    for (u64 i = 0; i < count; i += 1) cands[i].weight = savedW[i];
  }

  u64 softRescues = profile.multiCluster && profile.balance < 0.55f ? 2 : 0;
  u64 cap = chromaticN + neutralN + softRescues + 2 + (shadow >= 0 ? 1 : 0);
  PaletteCandidate *sel = PushArray(arena, PaletteCandidate, cap);
  u64 n = 0;
  for (u64 i = 0; i < chromaticN; i += 1) sel[n++] = chromatic[i];
  if (shadow >= 0) {
    b32 present = 0;
    for (u64 i = 0; i < n; i += 1) present = present || PaletteCandidate_Equals(sel + i, cands + shadow);
    if (!present) sel[n++] = cands[shadow];
  }
  for (u64 i = 0; i < neutralN; i += 1) {
    b32 present = shadow >= 0 && PaletteCandidate_Equals(neutral + i, cands + shadow);
    for (u64 j = 0; j < n && !present; j += 1) present = PaletteCandidate_Equals(sel + j, neutral + i);
    if (!present) sel[n++] = neutral[i];
  }
  if (shadowLimit > 0) {
    u64 kept = 0;
    for (u64 i = 0; i < n; i += 1) {
      b32 drop = deep >= 0 && PaletteCandidate_Equals(sel + i, cands + deep);
      for (u64 j = 0; j < count && !drop; j += 1) {
        if (PaletteCandidate_Equals(sel + i, cands + j)) {
          drop = PaletteEll(view, j) <= shadowLimit;
          break;
        }
      }
      if (!drop) sel[kept++] = sel[i];
    }
    n = kept;
  }
  if (stats) stats->selectCounts[0] = (u32)n, stats->greenishCounts[1] = PaletteCandidates_CountGreenish(sel, n);

  if (!PaletteDedupeGateSkips(sel, n, input->explicitCount, &profile)) {
    n = PaletteSelect_Dedupe(sel, n, cam16, camMode, 0, distance, w);
  }
  if (stats) stats->selectCounts[1] = (u32)n, stats->greenishCounts[2] = PaletteCandidates_CountGreenish(sel, n);
  n = PaletteSelect_TonalRange(sel, n, cap, cands, count, cam16, camMode, warm);
  if (stats) stats->selectCounts[2] = (u32)n;
  n = PaletteSelect_AddAccent(sel, n, cap, cands, count, cam16, camMode, input->chromaScale);
  for (u64 r = 0; r < softRescues && n < cap; r += 1) {
    u64 before = n;
    n = PaletteSelect_AddAccent(sel, n, cap, cands, count, cam16, camMode, input->chromaScale);
    if (n <= before) break;
  }
  if (stats) stats->selectCounts[3] = (u32)n, stats->greenishCounts[3] = PaletteCandidates_CountGreenish(sel, n);
  u32 greenRescued = 0;
  PaletteRepairScene scene = {(u32)warm, profile.multiCluster, profile.clusterCount};
  n = PaletteSelect_RepairFirst(sel, n, cap, cands, count, &scene, &greenRescued);
  if (stats) stats->selectCounts[4] = (u32)n, stats->greenRescued = greenRescued;
  if (!PaletteDedupeGateSkips(sel, n, input->explicitCount, &profile)) {
    n = PaletteSelect_Dedupe(sel, n, cam16, camMode, 0, distance, w);
  }
  if (stats) stats->selectCounts[5] = (u32)n;
  n = PaletteSelect_RepairSecond(sel, n, cap, cands, count, &scene);
  n = PaletteSelect_EnsureGreen(sel, n, cap, cands, count);
  n = PaletteSelect_EnsureVividAccent(sel, n, cap, cands, count);
  if (n >= 2) n = PaletteSelect_Dedupe(sel, n, cam16, camMode, 0, distance, w);
  n = PaletteSelect_MinCount(sel, n, cap, cands, count, profile.multiCluster);
  {
    TempArena scratch = ScratchBegin(&arena, 1);
    PaletteExtract_StageDumpStart(PushStr8FRaw(scratch.arena,
                                               "SC_STAGE selected_cap=%llu soft_rescue=%llu high=%llu low=%llu shadow=%llu\n",
                                               (unsigned long long)cap, (unsigned long long)softRescues,
                                               (unsigned long long)chromaticN, (unsigned long long)neutralN,
                                               (unsigned long long)(shadow >= 0 ? 1 : 0)));
    ScratchEnd(scratch);
  }
  PaletteExtract_StageDump("minCount", sel, n);
  n = PaletteSelect_AccentFamilies(sel, n, cap, cands, count, profile.multiCluster);
  PaletteExtract_StageDump("accentFamilies", sel, n);
  n = PaletteSelect_WarmKeepers(sel, n, cap, cands, count, profile.multiCluster);
  PaletteExtract_StageDump("warmKeepers", sel, n);

  u32 chromaticPicked = (u32)chromaticN, neutralPicked = (u32)neutralN;
  if (n == 0 && count != 0 && input->target != 0) {
    PalettePickParams params = {-1, -1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    sel = PalettePick(arena, input, cands, count, input->target, &params, &n);
    chromaticPicked = 0, neutralPicked = 0;
  }
  if (stats) {
    stats->selectCounts[6] = (u32)n, stats->greenishCounts[4] = PaletteCandidates_CountGreenish(sel, n);
    stats->chromaticPicked = chromaticPicked, stats->neutralPicked = neutralPicked;
  }
  *outCount = n;
  return sel;
}
