// Representative pixels: the nearest-pixel search for a candidate without one, the snap of
// selected colours to real image pixels, and the refinement of the candidates' coordinates.
#include <cmath>
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_extract.h"

#define PALETTE_TWO_PI 6.2831855f

u32 PaletteExtract_SearchStep(i32 width, i32 height) {
  u64 area = (u64)width * (u64)height;
  if (area <= 65536) return 1;
  return (u32)Max(1.0f, sqrtf((f32)area * 1.5258789e-5f));
}

static f32 PaletteDistance(const f32 *a, const f32 *b, Palette_WorkingSpace space) {
  f32 d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  if (space == Palette_WorkingSpace_CAM16UCS) {
    d0 *= 100.0f;
    d1 *= 50.0f;
    d2 *= 50.0f;
  }
  return sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
}

struct PaletteNearest {
  f32 best;
  i64 x, y;
};

static void PaletteNearestVisit(PaletteNearest *n, const f32 *target, const u8 *pixels, i32 width, i64 x, i64 y,
                                ColorGamut gamut, Palette_WorkingSpace space) {
  const u8 *p = pixels + ((u64)y * (u64)width + (u64)x) * 4;
  if (p[3] < 128) return;
  f32 c[3];
  Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, c);
  f32 d = PaletteDistance(c, target, space);
  if (d < n->best) {
    n->best = d;
    n->x = x;
    n->y = y;
  }
}

i32 PaletteCandidate_FindPixel(PaletteCandidate *candidate, const f32 target[3], const u8 *pixels, i32 width,
                               i32 height, ColorGamut gamut, Palette_WorkingSpace space) {
  if (!candidate || !pixels || width < 1 || height < 1) return 0;
  i64 s = PaletteExtract_SearchStep(width, height);
  PaletteNearest n = {1e30f, -1, -1};
  for (i64 y = 0; y < height; y += s) {
    for (i64 x = 0; x < width; x += s) PaletteNearestVisit(&n, target, pixels, width, x, y, gamut, space);
  }
  if (n.x < 0) return 0;
  if (s > 1) {
    i64 bx = n.x, by = n.y;
    for (i64 y = Max(by - s, (i64)0); y <= Min((i64)height - 1, by + s); y += 1) {
      for (i64 x = Max(bx - s, (i64)0); x <= Min((i64)width - 1, bx + s); x += 1) {
        PaletteNearestVisit(&n, target, pixels, width, x, y, gamut, space);
      }
    }
  }
  candidate->x = (u32)n.x;
  candidate->y = (u32)n.y;
  candidate->hasPixel = 1;
  return 1;
}

// The lanes take a pass over the image's pixels or the candidates when allowed, there are at
// least two and the image reaches the lane threshold.
static u64 PalettePixelsLanes(b32 useLanes, i32 width, i32 height) {
  u64 lanes = Async_LaneCount();
  if (!useLanes || lanes < 2 || (u64)width * (u64)height < PALETTE_LANE_PIXEL_MIN) return 1;
  return lanes;
}

struct PaletteSnapJob {
  const u8 *pixels;
  i64 width, height, step;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  const PaletteSoftChroma *buffer;  // the image's working coordinates, or null to convert
  const f32 *targets;
  u64 n;
  PaletteNearest *best;  // n per lane
  u64 laneCount;
};

// The working coordinates of the pixel at x, y; 0 for a pixel the snap passes over.
static b32 PaletteSnapColour(const PaletteSnapJob *job, i64 x, i64 y, f32 c[3]) {
  u64 at = (u64)y * (u64)job->width + (u64)x;
  const u8 *p = job->pixels + at * 4;
  if (p[3] < 128) return 0;
  if (job->buffer) {
    const f32 *lab = PaletteSoftChroma_Lab(job->buffer, at);
    c[0] = lab[0];
    c[1] = lab[1];
    c[2] = lab[2];
  } else {
    Color_WorkingFromRGB8(p[0], p[1], p[2], job->gamut, job->space, c);
  }
  return 1;
}

// Candidates lo..hi against colour c of the pixel at x, y: each keeps the first nearest pixel in
// visit order.
static void PaletteSnapMeasure(const PaletteSnapJob *job, PaletteNearest *best, const f32 c[3], i64 x, i64 y, u64 lo,
                               u64 hi) {
  for (u64 i = lo; i < hi; i += 1) {
    f32 d = PaletteDistance(c, job->targets + i * 3, job->space);
    if (d < best[i].best) best[i] = PaletteNearest{d, x, y};
  }
}

static void PaletteSnapVisit(const PaletteSnapJob *job, PaletteNearest *best, i64 x, i64 y, u64 lo, u64 hi) {
  f32 c[3];
  if (PaletteSnapColour(job, x, y, c)) PaletteSnapMeasure(job, best, c, x, y, lo, hi);
}

#define PALETTE_SNAP_SEEN_BITS 8u

// Grid rows r0..r1 (every step-th image row, every step-th column) for all candidates. A colour
// met earlier in the same scan is no nearer to any candidate than it was then, and only a
// strictly nearer pixel replaces a candidate's, so repeats (by their coordinates' bits, through
// a small cache of recent colours) are passed over.
static void PaletteSnapGridRows(const PaletteSnapJob *job, PaletteNearest *best, u64 r0, u64 r1) {
  u32 seen[1u << PALETTE_SNAP_SEEN_BITS][3];
  u8 used[1u << PALETTE_SNAP_SEEN_BITS];
  memset(used, 0, sizeof(used));
  for (u64 r = r0; r < r1; r += 1) {
    i64 y = (i64)r * job->step;
    for (i64 x = 0; x < job->width; x += job->step) {
      f32 c[3];
      if (!PaletteSnapColour(job, x, y, c)) continue;
      u32 key[3];
      memcpy(key, c, sizeof(key));
      u32 slot = ((key[0] * 2654435761u) ^ (key[1] * 2246822519u) ^ (key[2] * 3266489917u)) >>
                 (32 - PALETTE_SNAP_SEEN_BITS);
      if (used[slot] && memcmp(seen[slot], key, sizeof(key)) == 0) continue;
      used[slot] = 1;
      memcpy(seen[slot], key, sizeof(key));
      PaletteSnapMeasure(job, best, c, x, y, 0, job->n);
    }
  }
}

static u64 PaletteSnapGridRowCount(const PaletteSnapJob *job) {
  return (u64)((job->height + job->step - 1) / job->step);
}

static void PaletteSnap_LaneWorker(void *arg) {
  PaletteSnapJob *job = (PaletteSnapJob *)arg;
  u64 lane = LaneIdx();
  if (lane >= job->laneCount) return;
  Rng1U64 rows = LaneRangeOf(PaletteSnapGridRowCount(job), lane, job->laneCount);
  PaletteSnapGridRows(job, job->best + lane * job->n, rows.min, rows.max);
}

void PaletteEntries_SnapToPixels(PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width, i32 height,
                                 ColorGamut gamut, Palette_WorkingSpace space, const PaletteSoftChroma *soft,
                                 b32 useLanes) {
  if (!candidates || n == 0 || !pixels || width < 1 || height < 1) return;
  b32 usable = soft && (soft->oklab || (soft->entryOf && soft->pixels == pixels)) && soft->width == width &&
               soft->height == height;
  const PaletteSoftChroma *buffer = (usable && space == Palette_WorkingSpace_OKLab) ? soft : 0;
  TempArena scratch = ScratchBegin(0, 0);
  u64 lanes = PalettePixelsLanes(useLanes, width, height);
  PaletteNearest *best = PushArrayNoZero(scratch.arena, PaletteNearest, n * lanes);
  f32 *targets = PushArrayNoZero(scratch.arena, f32, n * 3);
  for (u64 i = 0; i < n * lanes; i += 1) best[i] = PaletteNearest{1e30f, -1, -1};
  for (u64 i = 0; i < n; i += 1) {
    targets[i * 3 + 0] = candidates[i].c0;
    targets[i * 3 + 1] = candidates[i].c1;
    targets[i * 3 + 2] = candidates[i].c2;
  }
  i64 s = PaletteExtract_SearchStep(width, height);
  PaletteSnapJob job = {pixels, width, height, s, gamut, space, buffer, targets, n, best, lanes};
  if (lanes > 1) {
    // Each lane scans a run of grid rows; taking a later lane's pixel only when strictly nearer
    // keeps the first nearest in raster order, as the single scan finds it.
    Async_WideInvoke(PaletteSnap_LaneWorker, &job);
    for (u64 l = 1; l < lanes; l += 1) {
      for (u64 i = 0; i < n; i += 1) {
        if (best[l * n + i].best < best[i].best) best[i] = best[l * n + i];
      }
    }
  } else {
    PaletteSnapGridRows(&job, best, 0, PaletteSnapGridRowCount(&job));
  }
  if (s > 1) {
    for (u64 i = 0; i < n; i += 1) {
      if (best[i].x < 0) continue;
      i64 bx = best[i].x, by = best[i].y;
      for (i64 y = Max(by - s, (i64)0); y <= Min((i64)height - 1, by + s); y += 1) {
        for (i64 x = Max(bx - s, (i64)0); x <= Min((i64)width - 1, bx + s); x += 1) {
          PaletteSnapVisit(&job, best, x, y, i, i + 1);
        }
      }
    }
  }
  for (u64 i = 0; i < n; i += 1) {
    if (best[i].x < 0) continue;
    candidates[i].x = (u32)best[i].x;
    candidates[i].y = (u32)best[i].y;
    candidates[i].hasPixel = 1;
  }
  ScratchEnd(scratch);
}

static b32 PalettePixelInside(const PaletteCandidate *c, i32 width, i32 height) {
  return c->hasPixel && c->x < (u32)width && c->y < (u32)height;
}

struct PaletteRefineJob {
  PaletteCandidate *candidates;
  u64 n;
  const u8 *pixels;
  i32 width, height;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  f32 *cam16;
  u64 laneCount;
};

// Candidates lo..hi; each one's refinement reads only itself and the image.
static void PaletteRefineRange(const PaletteRefineJob *job, u64 lo, u64 hi) {
  const u8 *pixels = job->pixels;
  i32 width = job->width, height = job->height;
  b32 image = pixels && width > 0 && height > 0;
  f32 *cam16 = job->cam16;
  Palette_WorkingSpace space = job->space;
  ColorGamut gamut = job->gamut;
  for (u64 i = lo; i < hi; i += 1) {
    PaletteCandidate *c = job->candidates + i;
    if (cam16) {
      cam16[i * 3 + 0] = c->c0 * 100.0f;
      cam16[i * 3 + 1] = c->c1 * 50.0f;
      cam16[i * 3 + 2] = c->c2 * 50.0f;
    }
    if (space == Palette_WorkingSpace_PaletteLab) {
      if (image && PalettePixelInside(c, width, height)) {
        const u8 *p = pixels + ((u64)c->y * (u64)width + c->x) * 4;
        f32 w[3];
        Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, w);
        c->c0 = w[0], c->c1 = w[1], c->c2 = w[2];
      }
      c->L = c->c0;
      c->chroma = sqrtf(c->c1 * c->c1 + c->c2 * c->c2);
      c->hue = atan2f(c->c2, c->c1);
    }
    if (image) {
      b32 found = 1;
      if (!c->hasPixel) {
        f32 target[3] = {c->c0, c->c1, c->c2};
        found = PaletteCandidate_FindPixel(c, target, pixels, width, height, gamut, space);
      }
      if (found && PalettePixelInside(c, width, height) && cam16) {
        const u8 *p = pixels + ((u64)c->y * (u64)width + c->x) * 4;
        CAM16UCS ucs = PaletteCam16FromRgb8(p[0], p[1], p[2]);
        cam16[i * 3 + 0] = ucs.J;
        cam16[i * 3 + 1] = ucs.a;
        cam16[i * 3 + 2] = ucs.b;
      }
    }
    if (cam16) {
      if (image && PalettePixelInside(c, width, height)) {
        const u8 *p = pixels + ((u64)c->y * (u64)width + c->x) * 4;
        OKLab lab = OklabFromRgb8(p[0], p[1], p[2], gamut);
        c->c0 = lab.L, c->c1 = lab.a, c->c2 = lab.b;
        c->L = c->c0;
        c->chroma = sqrtf(c->c1 * c->c1 + c->c2 * c->c2);
        c->hue = atan2f(c->c2, c->c1);
        if (c->hue < 0) c->hue += PALETTE_TWO_PI;
      } else {
        f32 *u = cam16 + i * 3;
        c->c0 = u[0] / 100.0f, c->c1 = u[1] / 120.0f, c->c2 = u[2] / 120.0f;
        c->L = c->c0;
        c->chroma = sqrtf(u[1] * u[1] + u[2] * u[2]) / 120.0f;
        c->hue = atan2f(u[2], u[1]);
      }
    }
  }
}

static void PaletteRefine_LaneWorker(void *arg) {
  PaletteRefineJob *job = (PaletteRefineJob *)arg;
  u64 lane = LaneIdx();
  if (lane >= job->laneCount) return;
  Rng1U64 range = LaneRangeOf(job->n, lane, job->laneCount);
  PaletteRefineRange(job, range.min, range.max);
}

f32 *PaletteCandidates_Refine(Arena *arena, PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width,
                              i32 height, ColorGamut gamut, Palette_WorkingSpace space, b32 useLanes) {
  f32 *cam16 = 0;
  if (space == Palette_WorkingSpace_CAM16UCS) cam16 = PushArray(arena, f32, n * 3);
  PaletteRefineJob job = {candidates, n, pixels, width, height, gamut, space, cam16, 1};
  u64 lanes = pixels ? PalettePixelsLanes(useLanes, width, height) : 1;
  if (lanes > 1 && n > 1) {
    job.laneCount = lanes;
    Async_WideInvoke(PaletteRefine_LaneWorker, &job);
  } else {
    PaletteRefineRange(&job, 0, n);
  }
  return cam16;
}
