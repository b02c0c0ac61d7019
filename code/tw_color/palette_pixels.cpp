// Representative pixels: the nearest-pixel search for a candidate without one, the snap of
// selected colours to real image pixels, and the refinement of the candidates' coordinates.
#include <cmath>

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

void PaletteEntries_SnapToPixels(PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width, i32 height,
                                 ColorGamut gamut, Palette_WorkingSpace space, const f32 *oklabBuffer) {
  if (!candidates || n == 0 || !pixels || width < 1 || height < 1) return;
  const f32 *buffer = (oklabBuffer && space == Palette_WorkingSpace_OKLab) ? oklabBuffer : 0;
  TempArena scratch = ScratchBegin(0, 0);
  PaletteNearest *best = PushArrayNoZero(scratch.arena, PaletteNearest, n);
  f32 *targets = PushArrayNoZero(scratch.arena, f32, n * 3);
  for (u64 i = 0; i < n; i += 1) {
    best[i] = PaletteNearest{1e30f, -1, -1};
    targets[i * 3 + 0] = candidates[i].c0;
    targets[i * 3 + 1] = candidates[i].c1;
    targets[i * 3 + 2] = candidates[i].c2;
  }
  i64 s = PaletteExtract_SearchStep(width, height);
  auto visit = [&](i64 x, i64 y, u64 only, b32 all) {
    u64 at = (u64)y * (u64)width + (u64)x;
    const u8 *p = pixels + at * 4;
    if (p[3] < 128) return;
    f32 c[3];
    if (buffer) {
      c[0] = buffer[at * 3 + 0];
      c[1] = buffer[at * 3 + 1];
      c[2] = buffer[at * 3 + 2];
    } else {
      Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, c);
    }
    u64 lo = all ? 0 : only, hi = all ? n : only + 1;
    for (u64 i = lo; i < hi; i += 1) {
      f32 d = PaletteDistance(c, targets + i * 3, space);
      if (d < best[i].best) best[i] = PaletteNearest{d, x, y};
    }
  };
  for (i64 y = 0; y < height; y += s) {
    for (i64 x = 0; x < width; x += s) visit(x, y, 0, 1);
  }
  if (s > 1) {
    for (u64 i = 0; i < n; i += 1) {
      if (best[i].x < 0) continue;
      i64 bx = best[i].x, by = best[i].y;
      for (i64 y = Max(by - s, (i64)0); y <= Min((i64)height - 1, by + s); y += 1) {
        for (i64 x = Max(bx - s, (i64)0); x <= Min((i64)width - 1, bx + s); x += 1) visit(x, y, i, 0);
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

f32 *PaletteCandidates_Refine(Arena *arena, PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width,
                              i32 height, ColorGamut gamut, Palette_WorkingSpace space) {
  b32 image = pixels && width > 0 && height > 0;
  f32 *cam16 = 0;
  if (space == Palette_WorkingSpace_CAM16UCS) {
    cam16 = PushArray(arena, f32, n * 3);
    for (u64 i = 0; i < n; i += 1) {
      cam16[i * 3 + 0] = candidates[i].c0 * 100.0f;
      cam16[i * 3 + 1] = candidates[i].c1 * 50.0f;
      cam16[i * 3 + 2] = candidates[i].c2 * 50.0f;
    }
  }
  if (space == Palette_WorkingSpace_PaletteLab) {
    for (u64 i = 0; i < n; i += 1) {
      PaletteCandidate *c = candidates + i;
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
  }
  if (image) {
    for (u64 i = 0; i < n; i += 1) {
      PaletteCandidate *c = candidates + i;
      if (!c->hasPixel) {
        f32 target[3] = {c->c0, c->c1, c->c2};
        if (!PaletteCandidate_FindPixel(c, target, pixels, width, height, gamut, space)) continue;
      }
      if (!PalettePixelInside(c, width, height)) continue;
      if (cam16) {
        const u8 *p = pixels + ((u64)c->y * (u64)width + c->x) * 4;
        CAM16UCS ucs = PaletteCam16FromRgb8(p[0], p[1], p[2]);
        cam16[i * 3 + 0] = ucs.J;
        cam16[i * 3 + 1] = ucs.a;
        cam16[i * 3 + 2] = ucs.b;
      }
    }
  }
  if (cam16) {
    for (u64 i = 0; i < n; i += 1) {
      PaletteCandidate *c = candidates + i;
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
  return cam16;
}
