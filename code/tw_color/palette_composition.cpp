// How the image is composed (light and dark regions, chromatic content on compositional lines),
// the placement score of one position, the automatic colour count and the skin-tone test.
#include <cmath>

#include "tw_color/palette_extract.h"

static f32 PaletteClamp01(f32 v) { return Min(1.0f, Max(0.0f, v)); }

// With null pixels or an empty size only contrast is filled in, from the stats, while complexity
// and placement stay 0. Otherwise complexity comes from counting connected light and dark regions
// on a small grid, and placement from the candidates' positions, scaled by that complexity, so the
// regions must be counted first.
PaletteComposition *PaletteExtract_Composition(PaletteComposition *out, const u8 *pixels, i32 width, i32 height,
                                               ColorGamut gamut, const PaletteColorStats *stats,
                                               const PaletteCandidate *candidates, u64 count, const f32 *cam16,
                                               u32 cam16Flag) {
  out->complexity = 0;
  out->placement = 0;
  out->contrast = PaletteClamp01(stats->sdL / 0.22f);
  if (!pixels || width < 1 || height < 1) return out;
  i32 cols, rows;
  // The longer side is cut to 48 cells and the other follows the aspect ratio, at least 1:
  // 1920x1080 gives 48x27. An image with neither side above 48 keeps one cell per pixel.
  if (width >= height && width > 48) {
    cols = 48;
    rows = Max(1, 48 * height / width);
  } else if (height > 48) {
    rows = 48;
    cols = Max(1, 48 * width / height);
  } else {
    cols = width;
    rows = height;
  }
  f32 t = stats->meanL;
  // A mean near black or white would put almost every cell in one class, so the split falls back
  // to mid lightness.
  if (t <= 0.05f || t >= 0.95f) t = 0.5f;
  u32 cells = (u32)(cols * rows);
  TempArena scratch = ScratchBegin(0, 0);
  u8 *light = PushArray(scratch.arena, u8, cells);
  u8 *visited = PushArray(scratch.arena, u8, cells);
  u32 *stack = PushArrayNoZero(scratch.arena, u32, cells);
  for (i32 r = 0; r < rows; r += 1) {
    for (i32 c = 0; c < cols; c += 1) {
      i32 px = c * width / cols, py = r * height / rows;
      const u8 *p = pixels + ((u64)py * (u64)width + (u64)px) * 4;
      // Cells with alpha below 128 count as dark, so they join neighbouring dark regions.
      light[r * cols + c] = (p[3] >= 128 && OklabFromRgb8(p[0], p[1], p[2], gamut).L >= t) ? 1 : 0;
    }
  }
  // Smaller regions are treated as specks: a 48x27 grid has 1296 cells, so a region needs at least
  // 32.
  u32 minCells = Max(3u, cells / 40);
  i32 regions = 0;
  for (u32 start = 0; start < cells; start += 1) {
    if (visited[start]) continue;
    u8 cls = light[start];
    u32 top = 0, size = 0;
    stack[top++] = start;
    visited[start] = 1;
    while (top) {
      u32 i = stack[--top];
      size += 1;
      i32 r = (i32)(i / (u32)cols), c = (i32)(i % (u32)cols);
      i32 nr[4] = {r - 1, r + 1, r, r}, nc[4] = {c, c, c - 1, c + 1};
      for (int k = 0; k < 4; k += 1) {
        if (nr[k] < 0 || nr[k] >= rows || nc[k] < 0 || nc[k] >= cols) continue;
        u32 j = (u32)(nr[k] * cols + nc[k]);
        if (visited[j] || light[j] != cls) continue;
        // Marking on push, not on pop, means a cell enters the stack at most once, which is why a
        // stack of cells entries cannot overflow.
        visited[j] = 1;
        stack[top++] = j;
      }
    }
    if (size >= minCells) regions += 1;
  }
  ScratchEnd(scratch);
  // One region or none gives 0, and four or more give 1.
  out->complexity = PaletteClamp01((f32)(regions - 1) / 3.0f);
  // The chroma scale of the working space: candidates below 0.35 of it (4.2 or 0.035) are too grey
  // to count towards placement.
  f32 s = cam16Flag ? 12.0f : 0.1f;
  f32 W = 0, S = 0;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteCandidate *cand = candidates + i;
    if (!cand->hasPixel) continue;
    f32 C = cand->chroma;
    if (cam16Flag && cam16) C = sqrtf(cam16[i * 3 + 1] * cam16[i * 3 + 1] + cam16[i * 3 + 2] * cam16[i * 3 + 2]);
    if (C < 0.35f * s) continue;
    f32 w = (C / Max(s, 0.0001f) + 0.25f) * (f32)cand->count;
    f32 px = ((f32)cand->x + 0.5f) / (f32)width, py = ((f32)cand->y + 0.5f) / (f32)height;
    W += w;
    S += w * PaletteExtract_PlacementScore(px, py);
  }
  // When no candidate passes the chroma test, W is 0 and a share of the contrast stands in for the
  // average.
  f32 raw = (count > 0 && W > 0.000001f) ? PaletteClamp01(S / W) : 0.35f * out->contrast;
  out->placement = PaletteClamp01((out->complexity * 0.55f + 0.45f) * raw);
  return out;
}

// Takes a position as fractions of the width and height. The score falls linearly from 1 on an
// anchor line to 0 at a distance of 0.085, and closeness on one axis is enough: (0.54, 0.9) is
// 0.04 from the line at 0.5 and scores about 0.53.
f32 PaletteExtract_PlacementScore(f32 x, f32 y) {
  static const f32 anchors[5] = {1.0f / 3.0f, 2.0f / 3.0f, 0.382f, 0.618f, 0.5f};
  f32 d = 1.0f;
  for (int i = 0; i < 5; i += 1) {
    d = Min(d, fabsf(x - anchors[i]));
    d = Min(d, fabsf(y - anchors[i]));
  }
  // sqrtf and the scaling by 0.85 never reverse an order, so the nearest anchor point's
  // squared distance gives the same minimum with one square root instead of 25.
  f32 nearest = 1e30f;
  for (int i = 0; i < 5; i += 1) {
    for (int j = 0; j < 5; j += 1) {
      f32 dx = x - anchors[i], dy = y - anchors[j];
      nearest = Min(nearest, dx * dx + dy * dy);
    }
  }
  d = Min(d, 0.85f * sqrtf(nearest));
  return PaletteClamp01(1.0f - d / 0.085f);
}

u32 PaletteExtract_AutoCountStep(i32 width, i32 height) {
  // The product as a 32-bit integer, as the estimate was tuned with.
  u32 area = (u32)((u64)width * (u64)height);
  // 1920x1080 gives 207 after the integer division, hence a step of 14. Under 10000 pixels the
  // quotient is 0, and the lower bound of 1 keeps the sampling loops advancing.
  return (u32)Max(1.0f, sqrtf((f32)(area / 10000)));
}

PaletteAutoCountSums PaletteAutoCount_Begin(void) {
  PaletteAutoCountSums s = {};
  // Inverted bounds let the first sample set both ends; they mean nothing until n is above 0.
  for (int i = 0; i < 3; i += 1) s.lo[i] = 1e30f, s.hi[i] = -1e30f;
  return s;
}

void PaletteAutoCount_Add(PaletteAutoCountSums *s, const f32 c[3]) {
  for (int i = 0; i < 3; i += 1) {
    s->lo[i] = Min(s->lo[i], c[i]);
    s->hi[i] = Max(s->hi[i], c[i]);
  }
  f32 C = sqrtf(c[1] * c[1] + c[2] * c[2]);
  s->sumC += C;
  s->maxC = Max(s->maxC, C);
  s->n += 1;
}

// Estimates how many spheres of the merge distance fill the box spanned by the samples, then
// raises that to a floor set by the spans. With distance 0.1 outside CAM16, mean chroma half the
// maximum and spans 0.5, 0.1 and 0.1, r is 0.075 and the fit about 1.98, cut to 1; the lightness
// span lifts the result to 3.
i32 PaletteAutoCount_End(const PaletteAutoCountSums *s, Palette_WorkingSpace space, f32 distance) {
  if (s->n == 0) return 8;
  const f32 *lo = s->lo, *hi = s->hi;
  f32 maxC = s->maxC;
  f32 meanC = (f32)(s->sumC / (f64)s->n);
  // Ranges from 1 down to 0.5 as the mean chroma nears the maximum, so evenly colourful images get
  // a smaller radius and a higher count.
  f32 f = maxC > 0 ? 1.0f - (meanC / maxC) * 0.5f : 0.75f;
  f32 r = f * (space == Palette_WorkingSpace_CAM16UCS ? distance / 50.0f : distance);
  f32 V = 4.1887903f * r * r * r;
  f32 dL = hi[0] - lo[0], da = hi[1] - lo[1], db = hi[2] - lo[2];
  f32 fit = dL * da * db / V * 0.7f;
  // A zero or tiny radius makes the fit huge or NaN; both end at the cap of 16 like any large fit.
  u32 fitCount = (fit >= 0 && fit < 4294967296.0f) ? (u32)fit : (fit >= 4294967296.0f ? U32Max : 0);
  u32 floor = 1;
  if (dL > 0.18f) floor = 2;
  if (dL > 0.35f) floor = 3;
  if (dL > 0.55f) floor = 4;
  if (dL > 0.7f) floor = 5;
  if (dL > 0.82f) floor = 6;
  f32 sum = da + db;
  // Unlike the lightness steps, these take the maximum, so a small colour span cannot lower the
  // floor already reached.
  if (sum > 0.12f) floor = Max(floor, 2u);
  if (sum > 0.22f) floor = Max(floor, 3u);
  if (sum > 0.35f) floor = Max(floor, 5u);
  if (sum > 0.5f) floor = Max(floor, 6u);
  if (sum > 0.65f) floor = Max(floor, 7u);
  u32 result = Max(fitCount, floor);
  return (i32)Min(16u, Max(1u, result));
}

i32 PaletteExtract_AutoCount(const u8 *pixels, i32 width, i32 height, ColorGamut gamut, Palette_WorkingSpace space,
                             f32 distance) {
  if (!pixels || width < 1 || height < 1) return 8;
  u32 k = PaletteExtract_AutoCountStep(width, height);
  PaletteAutoCountSums sums = PaletteAutoCount_Begin();
  // Samples a grid starting at the top left pixel. Any other sampler meant to give the same count
  // has to visit the same rows and columns.
  for (u64 y = 0; y < (u64)height; y += k) {
    for (u64 x = 0; x < (u64)width; x += k) {
      const u8 *p = pixels + (y * (u64)width + x) * 4;
      if (p[3] < 128) continue;
      f32 c[3];
      Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, c);
      PaletteAutoCount_Add(&sums, c);
    }
  }
  return PaletteAutoCount_End(&sums, space, distance);
}

// A given triple must already be on the scale of the limits below; without one, the candidate's
// own coordinates are stretched to it. For example (0.7, 0.05, 0.06) becomes (70, 6, 7.2) with
// chroma about 9.4, which passes.
i32 PaletteCandidate_IsSkinTone(const PaletteCandidate *candidate, const f32 *triple) {
  if (!candidate || candidate->count == 0 || !(candidate->weight > 0)) return 0;
  f32 J, A, B;
  if (triple) {
    J = triple[0], A = triple[1], B = triple[2];
  } else {
    J = 100.0f * candidate->c0, A = 120.0f * candidate->c1, B = 120.0f * candidate->c2;
  }
  f32 K = sqrtf(A * A + B * B);
  // Written as a negated conjunction so that a NaN coordinate is rejected too.
  if (!(J >= 30 && J <= 82 && K >= 6 && K <= 22 && A >= 3 && B >= -6)) return 0;
  if (B < 0 && 0.45f * fabsf(B) > A + 2) return 0;
  return 1;
}
