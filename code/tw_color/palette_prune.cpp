// The selection's first sub-step: candidates with too few others of the pool near them lose
// their weight and count, the pairs measured through a grid of cells (on the lanes for large
// pools).
#include <cmath>
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_select_steps.h"

// The largest t whose square root is at most r: sqrtf is correctly rounded and monotonic, so
// sqrtf(s) <= r exactly when s <= t, and the pair loop compares squares.
static f32 PaletteSquareBound(f32 r) {
  f32 t = r * r;
  while (t > 0 && sqrtf(t) > r) t = nextafterf(t, 0.0f);
  while (sqrtf(nextafterf(t, INFINITY)) <= r) t = nextafterf(t, INFINITY);
  return t;
}

// The supports of the pair loop through a grid of cells a little wider than the radius: a pair
// within the radius lies in the same or neighbouring cells, so only those pairs are measured,
// with the same test; the sums are integers and do not depend on the order, so the lanes can
// take runs of lower points, each adding into its own supports.
struct PaletteSupportGrid {
  const f32 *c[3];
  const u64 *counts;
  u64 m;
  f32 bound;
  i64 size[3];
  const u32 *start, *order;
  const i32 *at;
};

// Builds the grid; 0 (nothing built) for coordinates that do not fit a small grid.
static b32 PaletteSupportGridBuild(Arena *arena, PaletteSupportGrid *grid, const f32 *c0, const f32 *c1,
                                   const f32 *c2, const u64 *counts, u64 m, f32 radius, f32 bound) {
  if (m < 64) return 0;
  const f32 *c[3] = {c0, c1, c2};
  f32 cell = radius * 1.0625f, lo[3], hi[3];
  for (int k = 0; k < 3; k += 1) {
    lo[k] = hi[k] = c[k][0];
    for (u64 i = 0; i < m; i += 1) {
      if (!(c[k][i] == c[k][i]) || fabsf(c[k][i]) > 1e6f) return 0;
      lo[k] = Min(lo[k], c[k][i]), hi[k] = Max(hi[k], c[k][i]);
    }
  }
  i64 size[3];
  for (int k = 0; k < 3; k += 1) {
    f32 span = (hi[k] - lo[k]) / cell;
    if (!(span < 256)) return 0;
    size[k] = (i64)span + 1;
  }
  u64 cells = (u64)(size[0] * size[1] * size[2]);
  u32 *cellOf = PushArrayNoZero(arena, u32, m);
  u32 *start = PushArray(arena, u32, cells + 1);
  u32 *order = PushArrayNoZero(arena, u32, m);
  i32 *at = PushArrayNoZero(arena, i32, m * 3);
  if (!cellOf || !start || !order || !at) return 0;
  for (u64 i = 0; i < m; i += 1) {
    for (int k = 0; k < 3; k += 1) at[i * 3 + k] = (i32)Min((f32)(size[k] - 1), floorf((c[k][i] - lo[k]) / cell));
    cellOf[i] = (u32)(((i64)at[i * 3] * size[1] + at[i * 3 + 1]) * size[2] + at[i * 3 + 2]);
    start[cellOf[i] + 1] += 1;
  }
  for (u64 k = 0; k < cells; k += 1) start[k + 1] += start[k];
  u32 *fill = PushArrayNoZero(arena, u32, cells);
  if (!fill) return 0;
  memcpy(fill, start, cells * sizeof(u32));
  for (u64 i = 0; i < m; i += 1) order[fill[cellOf[i]]++] = (u32)i;
  *grid = {{c0, c1, c2}, counts, m, bound, {size[0], size[1], size[2]}, start, order, at};
  return 1;
}

// The pairs whose lower point lies in a0..a1, added into support.
static void PaletteSupportGridPairs(const PaletteSupportGrid *grid, u64 a0, u64 a1, u64 *support) {
  const f32 *c0 = grid->c[0], *c1 = grid->c[1], *c2 = grid->c[2];
  const u64 *counts = grid->counts;
  const i64 *size = grid->size;
  f32 bound = grid->bound;
  for (u64 a = a0; a < a1; a += 1) {
    support[a] += counts[a];
    i32 x = grid->at[a * 3], y = grid->at[a * 3 + 1], z = grid->at[a * 3 + 2];
    for (i32 gx = Max(x - 1, 0); gx <= Min(x + 1, (i32)size[0] - 1); gx += 1) {
      for (i32 gy = Max(y - 1, 0); gy <= Min(y + 1, (i32)size[1] - 1); gy += 1) {
        for (i32 gz = Max(z - 1, 0); gz <= Min(z + 1, (i32)size[2] - 1); gz += 1) {
          u64 g = (u64)(((i64)gx * size[1] + gy) * size[2] + gz);
          for (u32 j = grid->start[g]; j < grid->start[g + 1]; j += 1) {
            u64 b = grid->order[j];
            if (b <= a) continue;  // each pair once, measured from its lower index as the loop does
            f32 d0 = c0[a] - c0[b], d1 = c1[a] - c1[b], d2 = c2[a] - c2[b];
            if (d0 * d0 + d1 * d1 + d2 * d2 <= bound) support[a] += counts[b], support[b] += counts[a];
          }
        }
      }
    }
  }
}

struct PaletteSupportJob {
  const PaletteSupportGrid *grid;
  u64 *supports;  // m per lane
  u64 laneCount;
};

static void PaletteSupport_LaneWorker(void *arg) {
  PaletteSupportJob *job = (PaletteSupportJob *)arg;
  u64 lane = LaneIdx();
  if (lane >= job->laneCount) return;
  Rng1U64 range = LaneRangeOf(job->grid->m, lane, job->laneCount);
  PaletteSupportGridPairs(job->grid, range.min, range.max, job->supports + lane * job->grid->m);
}

// Returns 0 (nothing written) when the grid cannot be built.
static b32 PaletteSupportByGrid(Arena *arena, const f32 *c0, const f32 *c1, const f32 *c2, const u64 *counts,
                                u64 *support, u64 m, f32 radius, f32 bound, b32 useLanes) {
  PaletteSupportGrid grid = {};
  if (!PaletteSupportGridBuild(arena, &grid, c0, c1, c2, counts, m, radius, bound)) return 0;
  u64 lanes = useLanes ? Async_LaneCount() : 0;
  u64 *supports = lanes >= 2 ? PushArray(arena, u64, m * lanes) : 0;
  if (supports) {
    PaletteSupportJob job = {&grid, supports, lanes};
    Async_WideInvoke(PaletteSupport_LaneWorker, &job);
    for (u64 l = 0; l < lanes; l += 1) {
      for (u64 a = 0; a < m; a += 1) support[a] += supports[l * m + a];
    }
  } else {
    PaletteSupportGridPairs(&grid, 0, m, support);
  }
  return 1;
}

void PaletteSelect_PruneIsolated(Arena *arena, PaletteCandidate *pool, u64 n, u32 mode, const f32 *cam16) {
  PaletteSelect_PruneIsolatedLanes(arena, pool, n, mode, cam16, 0);
}

void PaletteSelect_PruneIsolatedLanes(Arena *arena, PaletteCandidate *pool, u64 n, u32 mode, const f32 *cam16,
                                      b32 useLanes) {
  if (!pool || n == 0) return;
  u64 total = 0, largest = 1;
  for (u64 i = 0; i < n; i += 1) total += pool[i].count, largest = Max(largest, pool[i].count);
  u64 floor = Min(largest / 100, total / 2000);
  floor = Min(Max(floor, (u64)4), (u64)48);
  b32 useCam = mode == 0 && cam16;
  f32 radius = useCam ? 1.9f : (mode == 2 ? 0.2f : 0.055f);
  f32 bound = PaletteSquareBound(radius);
  // Candidates with pixels, their coordinates side by side; the distance is symmetric, so each
  // pair is measured once and counts for both.
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 *index = PushArrayNoZero(scratch.arena, u64, n);
  f32 *c0 = PushArrayNoZero(scratch.arena, f32, n);
  f32 *c1 = PushArrayNoZero(scratch.arena, f32, n);
  f32 *c2 = PushArrayNoZero(scratch.arena, f32, n);
  u64 *counts = PushArrayNoZero(scratch.arena, u64, n);
  u64 *support = PushArray(scratch.arena, u64, n);
  u64 m = 0;
  for (u64 i = 0; i < n; i += 1) {
    if (pool[i].count == 0) continue;
    index[m] = i;
    counts[m] = pool[i].count;
    if (useCam) {
      c0[m] = cam16[i * 3], c1[m] = cam16[i * 3 + 1], c2[m] = cam16[i * 3 + 2];
    } else {
      c0[m] = pool[i].c0, c1[m] = pool[i].c1, c2[m] = pool[i].c2;
    }
    m += 1;
  }
  if (!PaletteSupportByGrid(scratch.arena, c0, c1, c2, counts, support, m, radius, bound, useLanes)) {
    for (u64 a = 0; a < m; a += 1) {
      support[a] += counts[a];
      u64 own = 0;
      for (u64 b = a + 1; b < m; b += 1) {
        f32 d0 = c0[a] - c0[b], d1 = c1[a] - c1[b], d2 = c2[a] - c2[b];
        b32 near = d0 * d0 + d1 * d1 + d2 * d2 <= bound;
        own += near ? counts[b] : 0;
        support[b] += near ? counts[a] : 0;
      }
      support[a] += own;
    }
  }
  for (u64 a = 0; a < m; a += 1) {
    u64 i = index[a];
    if (support[a] < floor) pool[i].weight = 0, pool[i].count = 0;
  }
  ScratchEnd(scratch);
}
