// The lightness × chroma × hue histogram in the working space: the bin of a colour, the plain
// single-thread pass and the colour table's step. The GPU's bins, the weights and the candidates
// are in palette_bin_weights.cpp.

#include <cmath>
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"

#define PALETTE_TWO_PI 6.2831855f

PaletteColorHistFn *palette_color_hist_hook = 0;
PaletteColorHistSoftChromaFn *palette_color_hist_soft_chroma_hook = 0;

struct PaletteBinCoords {
  f32 c[3];
  f32 chroma;
  u64 index;
};

// The bins' sums are exact: each coordinate in fixed point of 2^-48 (exact from 2^-25 in
// magnitude up; below, the cut is under 4e-15), added up in 128 bits and rounded to double once
// at the end. An integer sum does not depend on the order of its terms, so the lanes and the
// colour table may add the pixels in any grouping and still give the single pass's bits; and
// the sums are closer than double additions in raster order.
typedef __int128 PaletteSum;
#define PALETTE_SUM_ONE 281474976710656.0  // 2^48
#define PALETTE_SUM_TERM_MAX 9.2e18        // below 2^63

static inline i64 PaletteSumTerm(f32 v) {
  f64 s = (f64)v * PALETTE_SUM_ONE;
  // Working coordinates stay far below 2^15 in magnitude; anything else is clamped so the cast
  // is defined (NaN gives 0).
  if (!(s >= -PALETTE_SUM_TERM_MAX && s <= PALETTE_SUM_TERM_MAX)) {
    s = s > 0 ? PALETTE_SUM_TERM_MAX : (s < 0 ? -PALETTE_SUM_TERM_MAX : 0);
  }
  return (i64)s;
}

static f64 PaletteSumValue(PaletteSum s) { return (f64)s / PALETTE_SUM_ONE; }

// Working coordinates and bin of recently seen colours: photos repeat colours often enough that
// a direct-mapped cache saves most of the conversions (CAM16-UCS above all) and the per-pixel
// hue. Exact: a hit returns what the conversion and binning returned for the same bytes.
#define PALETTE_COLOR_CACHE_BITS 18

struct PaletteColorCacheSlot {
  u32 key;  // rgb | 1 << 24; 0 for an empty slot
  u32 index;
  i64 terms[3];  // the working coordinates as the sums take them
  f32 chroma;
};

#define PALETTE_CACHE_PREFETCH 12

static u32 PaletteRgbOf(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }

// The hue sector by atan2f, as the bins are defined.
static u32 PaletteHueBinExact(f32 a, f32 b, u32 binsH) {
  f32 h = atan2f(b, a);
  if (h < 0) h += PALETTE_TWO_PI;
  return (u32)Min((f32)binsH - 1, Max(0.0f, truncf(h / PALETTE_TWO_PI * (f32)binsH)));
}

// atan2 in double from the minimax series of Abramowitz and Stegun 4.4.49 (error below 2e-8 on
// [0, 1]) with the usual octant folding.
static f64 PaletteAtan2Estimate(f64 y, f64 x) {
  f64 ax = fabs(x), ay = fabs(y);
  f64 hi = Max(ax, ay), lo = Min(ax, ay);
  f64 t = hi > 0 ? lo / hi : 0, t2 = t * t;
  f64 r = t * (1.0 + t2 * (-0.3333314528 + t2 * (0.1999355085 + t2 * (-0.1420889944 + t2 * (0.1065626393 +
              t2 * (-0.0752896400 + t2 * (0.0429096138 + t2 * (-0.0161657367 + t2 * 0.0028662257))))))));
  if (ay > ax) r = 1.5707963267948966 - r;
  if (x < 0) r = 3.141592653589793 - r;
  return y < 0 ? -r : r;
}

// The sector from the estimate h of the angle of (a, b). The estimate lies within 1e-6 of the
// true angle (the series below, or the CAM16 conversion's own hue) and atan2f with its float
// steps within a few 1e-6 (in sectors), so wherever the estimate is more than 1e-3 of a sector
// from a border both fall in the same sector; near a border the exact path decides.
static u32 PaletteHueBinFromEstimate(f64 h, f32 a, f32 b, u32 binsH) {
  if (h < 0) h += 6.283185307179586;
  f64 v = h / 6.283185307179586 * (f64)binsH;
  f64 whole = floor(v), part = v - whole;
  if (part > 1e-3 && part < 1.0 - 1e-3 && whole >= 0 && whole < (f64)binsH) return (u32)whole;
  return PaletteHueBinExact(a, b, binsH);
}

u32 PaletteHueBin(f32 a, f32 b, u32 binsH) { return PaletteHueBinFromEstimate(PaletteAtan2Estimate(b, a), a, b, binsH); }

static PaletteBinCoords PaletteBinPixel(const u8 *p, const PaletteOptions *options, f32 chromaRange,
                                        ColorGamut gamut, Palette_WorkingSpace space);

u32 PaletteBin_OfColor(const u8 *p, const PaletteOptions *options, f32 chromaRange, ColorGamut gamut,
                       Palette_WorkingSpace space, f32 c[3], f32 *chroma) {
  PaletteBinCoords bc = PaletteBinPixel(p, options, chromaRange, gamut, space);
  c[0] = bc.c[0], c[1] = bc.c[1], c[2] = bc.c[2];
  *chroma = bc.chroma;
  return (u32)bc.index;
}

// hueEstimate: the angle's estimate when the caller has it, else null.
static inline u64 PaletteBinIndex(const f32 c[3], const PaletteOptions *options, f32 chromaRange, f32 *chroma,
                                  const f64 *hueEstimate) {
  f32 C = sqrtf(c[1] * c[1] + c[2] * c[2]);
  // Casts of negative or huge floats are undefined; clamp in float first.
  f32 fl = Min((f32)options->binsL - 1, Max(0.0f, truncf((f32)options->binsL * c[0])));
  f32 fc = Min((f32)options->binsC - 1, Max(0.0f, truncf(C / chromaRange * (f32)options->binsC)));
  u32 iL = (u32)fl, iC = (u32)fc, iH = 0;
  if (!(C < 0.025f * chromaRange)) {
    f64 h = hueEstimate ? *hueEstimate : PaletteAtan2Estimate(c[2], c[1]);
    iH = PaletteHueBinFromEstimate(h, c[1], c[2], options->binsH);
  }
  *chroma = C;
  return ((u64)iL * options->binsC + iC) * options->binsH + iH;
}

u64 PaletteBin_OfCoords(const f32 c[3], const PaletteOptions *options, f32 chromaRange, f32 *chroma) {
  return PaletteBinIndex(c, options, chromaRange, chroma, 0);
}

u64 PaletteBin_OfCoordsEstimated(const f32 c[3], const PaletteOptions *options, f32 chromaRange, f32 *chroma,
                                 f64 hueEstimate) {
  return PaletteBinIndex(c, options, chromaRange, chroma, &hueEstimate);
}

static PaletteBinCoords PaletteBinPixel(const u8 *p, const PaletteOptions *options, f32 chromaRange,
                                        ColorGamut gamut, Palette_WorkingSpace space) {
  PaletteBinCoords out = {};
  Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, out.c);
  out.index = PaletteBin_OfCoords(out.c, options, chromaRange, &out.chroma);
  return out;
}

struct PaletteHistogramPass {
  const u8 *pixels;
  u64 width, height;
  const PaletteOptions *options;
  f32 chromaRange;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  PaletteColorCacheSlot *cache;
  u32 cacheBits;
  f32 maxChroma, minChroma;
};

static void PaletteBinsSetPixel(PaletteBins *bins, u64 i, u64 x, u64 y) {
  // Positions are u16 like the GPU's packed form; the application's images are at most 1024 wide.
  bins->x[i] = (u16)x;
  bins->y[i] = (u16)y;
  bins->hasPixel[i] = (x <= U16Max && y <= U16Max) ? 1 : 0;
}

// sums are cleared as their bins fill, and filled gets the bin's bit, so that neither the sums
// nor the counts are gone over in full.
static void PaletteBinsAdd(PaletteBins *bins, PaletteSum *sums, u64 *filled, u64 i, u64 x, u64 y,
                           const i64 terms[3]) {
  if (bins->counts[i] == 0) {
    PaletteBinsSetPixel(bins, i, x, y);
    sums[i * 3 + 0] = sums[i * 3 + 1] = sums[i * 3 + 2] = 0;
    filled[i >> 6] |= 1ull << (i & 63);
  }
  bins->counts[i] += 1;
  sums[i * 3 + 0] += terms[0];
  sums[i * 3 + 1] += terms[1];
  sums[i * 3 + 2] += terms[2];
}

static void PaletteBinsSetSums(PaletteBins *bins, u64 i, const PaletteSum *sums) {
  bins->sum0[i] = PaletteSumValue(sums[0]);
  bins->sum1[i] = PaletteSumValue(sums[1]);
  bins->sum2[i] = PaletteSumValue(sums[2]);
}

// Every row through the cache, in raster order, so each bin's first pixel is the first of the image.
static void PaletteHistogramRows(PaletteHistogramPass *pass, PaletteBins *bins, PaletteSum *sums, u64 *filled) {
  u32 shift = 32 - pass->cacheBits;
  PaletteColorCacheSlot *cache = pass->cache;
  const u8 *end = pass->pixels + pass->height * pass->width * 4;
  for (u64 y = 0; y < pass->height; y += 1) {
    const u8 *row = pass->pixels + y * pass->width * 4;
    for (u64 x = 0; x < pass->width; x += 1) {
      const u8 *p = row + x * 4;
      // The slots of colours a few pixels ahead are fetched now: a photo's next colour is rarely
      // in the processor's caches, and waiting for it was most of the pass.
      const u8 *ahead = p + PALETTE_CACHE_PREFETCH * 4;
      if (ahead < end) __builtin_prefetch(cache + (PaletteRgbOf(ahead) * 2654435761u >> shift));
      if (p[3] < 128) continue;
      u32 key = PaletteRgbOf(p) | (1u << 24);
      PaletteColorCacheSlot *slot = cache + (PaletteRgbOf(p) * 2654435761u >> shift);
      if (slot->key != key) {
        PaletteBinCoords bc = PaletteBinPixel(p, pass->options, pass->chromaRange, pass->gamut, pass->space);
        slot->key = key;
        slot->index = (u32)bc.index;
        for (int k = 0; k < 3; k += 1) slot->terms[k] = PaletteSumTerm(bc.c[k]);
        slot->chroma = bc.chroma;
      }
      f32 chroma = slot->chroma;
      pass->maxChroma = Max(pass->maxChroma, chroma);
      if (chroma > 0) pass->minChroma = Min(pass->minChroma, chroma);
      PaletteBinsAdd(bins, sums, filled, slot->index, x, y, slot->terms);
    }
  }
}

static void PaletteBinsAlloc(Arena *arena, PaletteBins *bins, u64 n) {
  bins->binCount = n;
  bins->counts = PushArray(arena, u32, n);
  bins->x = PushArray(arena, u16, n);
  bins->y = PushArray(arena, u16, n);
  bins->hasPixel = PushArray(arena, u8, n);
  bins->sum0 = PushArray(arena, f64, n);
  bins->sum1 = PushArray(arena, f64, n);
  bins->sum2 = PushArray(arena, f64, n);
}

// The filled list from a bit per bin, in index order, into room for every bin.
static void PaletteBinsListBits(PaletteBins *bins, const u64 *bits) {
  bins->filledCount = 0;
  for (u64 word = 0; word < (bins->binCount + 63) / 64; word += 1) {
    for (u64 set = bits[word]; set; set &= set - 1) {
      bins->filled[bins->filledCount++] = (u32)(word * 64 + (u64)__builtin_ctzll(set));
    }
  }
}

static u64 PaletteBinCountOf(const PaletteOptions *options) {
  return (u64)options->binsL * options->binsC * options->binsH;
}

PaletteBins PaletteExtract_CpuHistogram(Arena *arena, const u8 *pixels, i32 width, i32 height,
                                        const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space) {
  PaletteBins bins = {};
  u64 n = PaletteBinCountOf(options);
  PaletteBinsAlloc(arena, &bins, n);
  bins.chromaRange = space == Palette_WorkingSpace_CAM16UCS ? 1.0f : options->chromaRange;
  if (n == 0 || !pixels || width < 1 || height < 1 || !(bins.chromaRange > 0)) return bins;
  TempArena scratch = ScratchBegin(&arena, 1);
  PaletteSum *sums = PushArrayNoZero(scratch.arena, PaletteSum, n * 3);
  u64 *filled = PushArray(scratch.arena, u64, (n + 63) / 64);
  u32 cacheBits = PaletteCache_BitsFor((u64)width * (u64)height, PALETTE_COLOR_CACHE_BITS);
  PaletteHistogramPass pass = {pixels,
                               (u64)width,
                               (u64)height,
                               options,
                               bins.chromaRange,
                               gamut,
                               space,
                               PushArray(scratch.arena, PaletteColorCacheSlot, 1ull << cacheBits),
                               cacheBits,
                               0,
                               1e30f};
  PaletteHistogramRows(&pass, &bins, sums, filled);
  bins.maxChroma = pass.maxChroma;
  bins.minChroma = pass.minChroma > 1e29f ? 0 : pass.minChroma;
  bins.filled = PushArrayNoZero(arena, u32, n);
  PaletteBinsListBits(&bins, filled);
  for (u64 k = 0; k < bins.filledCount; k += 1) {
    u64 i = bins.filled[k];
    PaletteBinsSetSums(&bins, i, sums + i * 3);
  }
  ScratchEnd(scratch);
  return bins;
}

void PaletteBins_ListFilled(Arena *arena, PaletteBins *bins) {
  bins->filled = PushArrayNoZero(arena, u32, Max(bins->binCount, (u64)1));
  bins->filledCount = 0;
  if (!bins->counts) return;
  for (u64 i = 0; i < bins->binCount; i += 1) {
    if (bins->counts[i]) bins->filled[bins->filledCount++] = (u32)i;
  }
}

// What one lane has added up from the colours it took, per bin it has touched (its bit in
// touched says which).
struct PaletteBinPartial {
  PaletteSum sums[3];
  u32 count;
};

struct PaletteTableHistogramLane {
  PaletteBinPartial *partial;  // per bin
  u64 *touched;                // a bit per bin
  u32 *first;                  // per bin: the first pixel of the lane's rows in it, or U32Max
  b32 sawRows;                 // first is set up
  f32 maxChroma, minChroma;
};

#define PALETTE_HIST_ENTRY_CHUNK 4096u  // colours a lane takes at a time
#define PALETTE_HIST_BIN_CHUNK 256u     // bins a lane merges at a time

// The lanes take the colours in chunks and add each colour's pixels to their own partial sums,
// note the first pixel of each bin in their rows, then take the bins in chunks and merge every
// lane's partials: exact sums and the least first pixel, so how the colours and the rows fell to
// the lanes does not show.
struct PaletteTableHistogramJob {
  const PaletteColorTable *table;
  PaletteBins *bins;
  PaletteTableHistogramLane *lanes;
  u64 laneCount;
  LaneClaims colourClaims;
  LaneClaims binClaims;
};

static u32 PaletteTableHistogramColourChunks(const PaletteTableHistogramJob *job) {
  return (u32)((job->table->count + PALETTE_HIST_ENTRY_CHUNK - 1) / PALETTE_HIST_ENTRY_CHUNK);
}

static void PaletteTableHistogramColours(void *arg, u64 lane, u64 laneCount) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane >= job->laneCount || laneCount != job->laneCount) return;
  const PaletteColorTable *t = job->table;
  PaletteTableHistogramLane *own = job->lanes + lane;
  f32 maxChroma = own->maxChroma, minChroma = own->minChroma;
  u32 chunks = PaletteTableHistogramColourChunks(job), piece = 0;
  while (LaneClaimNext(&job->colourClaims, chunks, &piece)) {
    u64 first = (u64)piece * PALETTE_HIST_ENTRY_CHUNK, end = Min(t->count, first + PALETTE_HIST_ENTRY_CHUNK);
    for (u64 e = first; e < end; e += 1) {
      u32 count = t->opaque[e];
      if (count == 0) continue;
      const PaletteColorCoords *entry = t->coords + e;
      maxChroma = Max(maxChroma, entry->chroma);
      if (entry->chroma > 0) minChroma = Min(minChroma, entry->chroma);
      u32 b = t->entries[e].bin;
      PaletteBinPartial *p = own->partial + b;
      PaletteSum s0 = (PaletteSum)PaletteSumTerm(entry->c[0]) * count;
      PaletteSum s1 = (PaletteSum)PaletteSumTerm(entry->c[1]) * count;
      PaletteSum s2 = (PaletteSum)PaletteSumTerm(entry->c[2]) * count;
      u64 bit = 1ull << (b & 63);
      if (!(own->touched[b >> 6] & bit)) {
        own->touched[b >> 6] |= bit;
        *p = PaletteBinPartial{{s0, s1, s2}, count};
      } else {
        p->sums[0] += s0, p->sums[1] += s1, p->sums[2] += s2;
        p->count += count;
      }
    }
    LaneClaimDone(&job->colourClaims, chunks);
  }
  own->maxChroma = maxChroma, own->minChroma = minChroma;
}

// Rows y0..y1 of the lane's rows: the first pixel of each bin (the lane's rows come in raster order).
static void PaletteTableHistogramRows(void *arg, u64 lane, u64 laneCount, u64 y0, u64 y1) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane >= job->laneCount || laneCount != job->laneCount) return;
  const PaletteColorTable *t = job->table;
  PaletteTableHistogramLane *own = job->lanes + lane;
  if (!own->sawRows) memset(own->first, 0xFF, job->bins->binCount * sizeof(u32)), own->sawRows = 1;
  u32 *first = own->first;
  for (u64 i = y0 * t->width; i < y1 * t->width; i += 1) {
    if (t->pixels[i * 4 + 3] < 128) continue;
    u32 b = t->entries[t->entryOf[i]].bin;
    if (first[b] == U32Max) first[b] = (u32)i;
  }
}

// Once every lane's colours are added and every row is seen: the bins in chunks, each from
// every lane's partials and first pixels.
static void PaletteTableHistogramMerge(void *arg, u64 lane, u64 laneCount) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane >= job->laneCount || laneCount != job->laneCount) return;
  LaneClaimsAwait(&job->colourClaims, PaletteTableHistogramColourChunks(job));
  const PaletteColorTable *t = job->table;
  PaletteBins *bins = job->bins;
  u64 n = bins->binCount;
  u32 chunks = (u32)((n + PALETTE_HIST_BIN_CHUNK - 1) / PALETTE_HIST_BIN_CHUNK), piece = 0;
  while (LaneClaimNext(&job->binClaims, chunks, &piece)) {
    u64 first = (u64)piece * PALETTE_HIST_BIN_CHUNK, end = Min(n, first + PALETTE_HIST_BIN_CHUNK);
    // Only bins some lane touched have a count; the chunks are whole words.
    for (u64 word = first / 64; word < (end + 63) / 64; word += 1) {
      u64 touched = 0;
      for (u64 l = 0; l < job->laneCount; l += 1) touched |= job->lanes[l].touched[word];
      for (; touched; touched &= touched - 1) {
        u64 b = word * 64 + (u64)__builtin_ctzll(touched);
        PaletteSum sums[3] = {0, 0, 0};
        u32 count = 0, firstPixel = U32Max;
        for (u64 l = 0; l < job->laneCount; l += 1) {
          const PaletteTableHistogramLane *from = job->lanes + l;
          if (from->sawRows) firstPixel = Min(firstPixel, from->first[b]);
          if (!((from->touched[b >> 6] >> (b & 63)) & 1)) continue;
          const PaletteBinPartial *p = from->partial + b;
          sums[0] += p->sums[0], sums[1] += p->sums[1], sums[2] += p->sums[2];
          count += p->count;
        }
        if (count == 0) continue;
        bins->counts[b] = count;
        PaletteBinsSetPixel(bins, b, firstPixel % t->width, firstPixel / t->width);
        PaletteBinsSetSums(bins, b, sums);
      }
    }
    LaneClaimDone(&job->binClaims, chunks);
  }
}

PaletteLaneStep PaletteTableHistogram_Begin(Arena *arena, Arena *scratch, const PaletteColorTable *table,
                                            const PaletteOptions *options, PaletteBins *bins) {
  PaletteLaneStep step = {0, 0, 0, 0};
  memset(bins, 0, sizeof(*bins));
  u64 n = PaletteBinCountOf(options);
  PaletteBinsAlloc(arena, bins, n);
  // The list is made at the end, when the lanes have merged the counts.
  bins->filled = PushArrayNoZero(arena, u32, Max(n, (u64)1));
  bins->maxChroma = 0;
  bins->minChroma = 0;
  bins->chromaRange = table ? table->chromaRange : 0;
  if (n == 0 || !table || !table->split || !(bins->chromaRange > 0)) return step;
  // Pixel positions must fit the merge's u32 first pixel.
  if (table->width * table->height > U32Max) return step;
  u64 lanes = table->lanes ? Min((u64)U16Max, Max((u64)1, Async_LaneCount())) : 1;
  PaletteTableHistogramJob *job = PushStruct(scratch, PaletteTableHistogramJob);
  PaletteTableHistogramLane *own = PushArray(scratch, PaletteTableHistogramLane, lanes);
  if (!job || !own) return step;
  for (u64 l = 0; l < lanes; l += 1) {
    own[l].partial = PushArrayNoZero(scratch, PaletteBinPartial, n);
    own[l].touched = PushArray(scratch, u64, (n + 63) / 64);
    own[l].first = PushArrayNoZero(scratch, u32, n);
    own[l].maxChroma = 0, own[l].minChroma = 1e30f;
    if (!own[l].partial || !own[l].touched || !own[l].first) return step;
  }
  *job = {table, bins, own, lanes, {}, {}};
  bins->minChroma = 1e30f;
  return PaletteLaneStep{PaletteTableHistogramMerge, job, PaletteTableHistogramRows, PaletteTableHistogramColours};
}

void PaletteTableHistogram_End(PaletteLaneStep step, PaletteBins *bins) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)step.arg;
  if (!job) return;
  // The bins some lane touched, as the merge found them.
  bins->filledCount = 0;
  for (u64 word = 0; word < (bins->binCount + 63) / 64; word += 1) {
    u64 touched = 0;
    for (u64 l = 0; l < job->laneCount; l += 1) touched |= job->lanes[l].touched[word];
    for (; touched; touched &= touched - 1) {
      u64 b = word * 64 + (u64)__builtin_ctzll(touched);
      if (bins->counts[b]) bins->filled[bins->filledCount++] = (u32)b;
    }
  }
  for (u64 l = 0; l < job->laneCount; l += 1) {
    bins->maxChroma = Max(bins->maxChroma, job->lanes[l].maxChroma);
    bins->minChroma = Min(bins->minChroma, job->lanes[l].minChroma);
  }
  if (bins->minChroma > 1e29f) bins->minChroma = 0;
}
