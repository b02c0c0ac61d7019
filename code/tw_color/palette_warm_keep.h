// The warm keepers' shared record and small helpers: the phases of palette_warm_keepers.cpp
// (merges, shadows and lights) and of palette_warm_greens.cpp (greens, tan, blue and brown).
#pragma once

#include <cmath>

#include "tw_color/palette_select_late.h"

#define PAL_DEG45 0.7853982f
#define PAL_DEG48 0.83775806f
#define PAL_DEG50 0.87266463f
#define PAL_DEG55 0.9599311f
#define PAL_DEG22 0.38397247f
#define PAL_DEG28 0.48869222f

struct PaletteKeep {
  PaletteCandidate *sel;
  u64 n, cap;
  const PaletteCandidate *pool;
  u64 count;
  PalettePoolStats stats;
};

static inline f32 PaletteLg(const PaletteCandidate *c) { return logf((f32)c->count + 1) / logf(2.0f); }
static inline f32 PaletteWeakKey(const PaletteCandidate *c) { return 0.001f * (f32)c->count + 1000 * c->chroma; }
static inline f32 PaletteSlotCost(const PaletteCandidate *c, f32 w) { return (f32)c->count + w * c->chroma; }
static inline f32 PaletteDist(const PaletteCandidate *p, const PaletteCandidate *q) { return PaletteCandidate_Distance(p, q); }
static inline b32 PaletteEq(const PaletteCandidate *p, const PaletteCandidate *q) { return PaletteCandidate_Equals(p, q); }

static inline b32 PaletteWindow(const PaletteCandidate *p, const PaletteCandidate *q, f32 dL, f32 dC, f32 dh) {
  return fabsf(p->L - q->L) < dL && fabsf(p->chroma - q->chroma) < dC && PaletteCandidate_HueDelta(p, q) < dh;
}

static inline b32 PaletteGreenWindow(const PaletteCandidate *p, const PaletteCandidate *q) {
  return PaletteWindow(p, q, 0.16f, 0.075f, PAL_DEG48);
}

static inline b32 PaletteKeepDarkNeutral(const PaletteCandidate *c) {
  return c->chroma < 0.045f && c->L <= 0.42f && fabsf(c->c1) < 0.03f && fabsf(c->c2) < 0.03f;
}

static inline b32 PaletteWarmLightEntry(const PaletteCandidate *e) {
  return e->L >= 0.72f && e->chroma >= 0.028f && e->chroma <= 0.11f && e->c1 > 0.008f && e->c2 > 0.004f;
}

static inline void PaletteAppend(PaletteKeep *k, const PaletteCandidate *c) {
  if (k->n < k->cap) k->sel[k->n++] = *c;
}

static inline void PaletteRemove(PaletteKeep *k, i64 i) { k->n = PaletteList_RemoveAt(k->sel, k->n, i); }

// The entry the predicate admits with the lowest slot cost of weight w; -1 when none.
static inline i64 PaletteCheapest(const PaletteKeep *k, b32 (*admit)(const PaletteCandidate *), f32 w) {
  i64 best = -1;
  f32 cost = 1e30f;
  for (u64 i = 0; i < k->n; i += 1) {
    if (!admit(k->sel + i)) continue;
    f32 v = PaletteSlotCost(k->sel + i, w);
    if (v < cost) best = (i64)i, cost = v;
  }
  return best;
}

// Weaker of a pair as phase 1 and the merge rule choose it: 1 for j, 0 for i.
static inline b32 PaletteWeakerIsJ(const PaletteCandidate *pi, const PaletteCandidate *pj) {
  if (pi->chroma - 0.004f > pj->chroma) return 1;
  return fabsf(pj->chroma - pi->chroma) <= 0.004f && pj->count < pi->count;
}

// Phases 7 to 14, in palette_warm_greens.cpp.
void PalettePhaseFamilyMerge(PaletteKeep *k);
void PalettePhaseDeepGreen(PaletteKeep *k);
void PalettePhaseDullGreen(PaletteKeep *k);
void PalettePhaseGreenMerge(PaletteKeep *k);
void PalettePhaseTan(PaletteKeep *k);
void PalettePhaseCoolGrey(PaletteKeep *k);
void PalettePhaseBlue(PaletteKeep *k);
void PalettePhaseBrown(PaletteKeep *k);
