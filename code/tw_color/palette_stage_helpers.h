// The post-selection stages' shared helpers: palette_stages.cpp (stickOut, rampTip) and
// palette_stages_pixels.cpp (secondPeak, a missing blue or red, the clean-up).
#pragma once

#include <cmath>

#include "tw_color/palette_stages.h"

#define PAL_TAU 6.2831855f

static inline f32 PaletteOklabChroma(f32 a, f32 b) { return sqrtf(a * a + b * b); }

static inline u64 PaletteTileMinimum(i32 rows, i32 columns) { return Max((u64)12, (u64)rows * (u64)columns / 24); }

static inline b32 PaletteSoftUsable(const PaletteSoftChroma *soft) {
  return soft && soft->ready && soft->pixels && (soft->oklab || soft->entryOf) && soft->width >= 1 && soft->height >= 1;
}

static inline f32 PaletteLog2(u64 v) { return log2f((f32)v + 1); }

static inline b32 PaletteDarkNeutral(const PaletteCandidate *c) {
  return c->chroma < 0.045f && c->L <= 0.42f && fabsf(c->c1) < 0.03f && fabsf(c->c2) < 0.03f;
}

static inline b32 PaletteStrongRedOrange(const PaletteCandidate *c) {
  return c->chroma >= 0.11f && c->c1 >= 0.075f && c->c1 >= 0.75f * c->c2;
}

// Pink or red as the late stages survey a list: the class test, or a list entry with pixels in
// the pink band from L 0.18.
static inline b32 PaletteListPinkOrRed(const PaletteCandidate *e) {
  if (PaletteCandidate_IsPinkOrRed(e)) return 1;
  f32 a = e->c1, b = e->c2;
  return e->count != 0 && a > 0.018f && b > -0.14f && b < -0.016f && e->chroma >= 0.04f && e->L >= 0.18f &&
         e->L <= 0.86f && a > 0.4f * -b;
}

static inline void PaletteCam16Of(const PaletteCandidate *c, f32 out[3]) {
  CAM16UCS u = CAM16UCS_FromOKLab(OKLab{c->c0, c->c1, c->c2});
  out[0] = u.J, out[1] = u.a, out[2] = u.b;
}

static inline b32 PaletteSimilar(const PaletteCandidate *p, const PaletteCandidate *q, const PaletteOptions *o, u32 ownSpace) {
  u32 cam = o->space == 0;
  f32 pc[3], qc[3];
  if (cam) PaletteCam16Of(p, pc), PaletteCam16Of(q, qc);
  return PaletteCandidate_AreSimilar(p, q, cam ? pc : 0, cam ? qc : 0, cam, ownSpace, o->distance);
}

// The entry a stage has just placed: the first with pixels at its position and its colour, else
// the last entry.
static inline u64 PaletteLocateNew(const PaletteCandidate *list, u64 n, const PaletteCandidate *added) {
  for (u64 i = 0; i < n; i += 1) {
    if (list[i].hasPixel && list[i].x == added->x && list[i].y == added->y &&
        PaletteCandidate_Distance(list + i, added) < 0.001f) {
      return i;
    }
  }
  return n - 1;
}

// Appends below the capacity, otherwise takes the slot of the replace query; 0 when neither.
static inline b32 PalettePlace(PaletteCandidate *list, u64 *n, u64 capacity, const PaletteCandidate *c,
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
