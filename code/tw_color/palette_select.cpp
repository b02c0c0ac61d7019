// The selection of the palette from the weighted candidates. For now a plain farthest-point
// pick stands in: the most counted candidate first, then always the one farthest from those
// already picked.
#include <cmath>
#include <cstring>

#include "tw_color/palette_extract.h"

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
  while (n < target) {
    i64 best = -1;
    f32 bestScore = 0;
    for (u64 i = 0; i < count; i += 1) {
      const PaletteCandidate *c = candidates + i;
      if (c->count == 0 && !(c->weight > 0)) continue;
      f32 score;
      if (n == 0) {
        score = (f32)c->count;
      } else {
        f32 t[3];
        if (cam16Space) PaletteTripleOf(c, cam16, i, t);
        f32 nearest = 1e30f;
        b32 eligible = 1;
        for (u64 j = 0; j < n && eligible; j += 1) {
          const PaletteCandidate *s = out + j;
          if (s->c0 == c->c0 && s->c1 == c->c1 && s->c2 == c->c2) eligible = 0;
          f32 d0, d1, d2;
          if (cam16Space) {
            d0 = t[0] - triples[j * 3], d1 = t[1] - triples[j * 3 + 1], d2 = t[2] - triples[j * 3 + 2];
          } else {
            d0 = c->c0 - s->c0, d1 = c->c1 - s->c1, d2 = c->c2 - s->c2;
          }
          nearest = Min(nearest, sqrtf(d0 * d0 + d1 * d1 + d2 * d2));
        }
        if (!eligible) continue;
        score = nearest;
      }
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

PaletteCandidate *PaletteExtract_Select(Arena *arena, const PaletteSelectInput *input, u64 *n) {
  u32 cam16Space = input->options && input->options->space == 0;
  return PaletteSelection_FillFarthest(arena, 0, 0, input->target, input->candidates, input->count, input->cam16,
                                       cam16Space, n);
}
