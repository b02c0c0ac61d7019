// The lightness × chroma × hue histogram in the working space, its weights, and the candidate
// list made from the weighted bins.

#include <cmath>
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_extract.h"

#define PALETTE_TWO_PI 6.2831855f

PaletteColorHistFn *palette_color_hist_hook = 0;
PaletteColorHistSoftChromaFn *palette_color_hist_soft_chroma_hook = 0;

struct PaletteBinCoords {
  f32 c[3];
  f32 chroma;
  u64 index;
};

// Working coordinates and bin of recently seen colours: photos repeat colours often enough that
// a direct-mapped cache saves most of the conversions (CAM16-UCS above all) and the per-pixel
// hue. Exact: a hit returns what the conversion and binning returned for the same bytes.
#define PALETTE_COLOR_CACHE_BITS 18

struct PaletteColorCacheSlot {
  u32 key;  // rgb | 1 << 24; 0 for an empty slot
  u32 index;
  f32 c[3];
  f32 chroma;
};

#define PALETTE_CACHE_PREFETCH 12

#define PALETTE_LANE_CACHE_BITS 16
#define PALETTE_HIST_LANE_PIXEL_MIN 65536ull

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

// One pixel's bin and working coordinates, as the lanes hand them to the summing pass.
struct PalettePixelBin {
  u32 index;
  f32 c[3];
};

struct PaletteHistogramLane {
  PaletteColorCacheSlot *cache;
  u32 cacheBits;
  f32 maxChroma, minChroma;
};

struct PaletteHistogramJob {
  const u8 *pixels;
  u64 width, height;
  const PaletteOptions *options;
  f32 chromaRange;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  PalettePixelBin *records;  // lanes only
  PaletteHistogramLane *lanes;
  u64 laneCount;
};

static void PaletteBinsAdd(PaletteBins *bins, u64 i, u64 x, u64 y, const f32 c[3]) {
  if (bins->counts[i] == 0) {
    // Positions are u16 like the GPU's packed form; the application's images are at most 1024 wide.
    bins->x[i] = (u16)x;
    bins->y[i] = (u16)y;
    bins->hasPixel[i] = (x <= U16Max && y <= U16Max) ? 1 : 0;
  }
  bins->counts[i] += 1;
  bins->sum0[i] += c[0];
  bins->sum1[i] += c[1];
  bins->sum2[i] += c[2];
}

// Rows y0..y1 through the lane's cache: into the bins when given, else into the job's records.
static void PaletteHistogramRows(const PaletteHistogramJob *job, PaletteHistogramLane *lane, u64 y0, u64 y1,
                                 PaletteBins *bins) {
  u32 shift = 32 - lane->cacheBits;
  const u8 *end = job->pixels + y1 * job->width * 4;
  for (u64 y = y0; y < y1; y += 1) {
    const u8 *row = job->pixels + y * job->width * 4;
    for (u64 x = 0; x < job->width; x += 1) {
      const u8 *p = row + x * 4;
      // The slots of colours a few pixels ahead are fetched now: a photo's next colour is rarely
      // in the processor's caches, and waiting for it was most of the pass.
      const u8 *ahead = p + PALETTE_CACHE_PREFETCH * 4;
      if (ahead < end) __builtin_prefetch(lane->cache + (PaletteRgbOf(ahead) * 2654435761u >> shift));
      if (p[3] < 128) continue;
      u32 key = PaletteRgbOf(p) | (1u << 24);
      PaletteColorCacheSlot *slot = lane->cache + (PaletteRgbOf(p) * 2654435761u >> shift);
      if (slot->key != key) {
        PaletteBinCoords bc = PaletteBinPixel(p, job->options, job->chromaRange, job->gamut, job->space);
        slot->key = key;
        slot->index = (u32)bc.index;
        slot->c[0] = bc.c[0], slot->c[1] = bc.c[1], slot->c[2] = bc.c[2];
        slot->chroma = bc.chroma;
      }
      f32 chroma = slot->chroma;
      lane->maxChroma = Max(lane->maxChroma, chroma);
      if (chroma > 0) lane->minChroma = Min(lane->minChroma, chroma);
      if (bins) {
        PaletteBinsAdd(bins, slot->index, x, y, slot->c);
      } else {
        PalettePixelBin *rec = job->records + y * job->width + x;
        rec->index = slot->index;
        rec->c[0] = slot->c[0], rec->c[1] = slot->c[1], rec->c[2] = slot->c[2];
      }
    }
  }
}

void PaletteHistogram_LaneWorker(void *arg) {
  PaletteHistogramJob *job = (PaletteHistogramJob *)arg;
  u64 lane = LaneIdx();
  if (lane >= job->laneCount) return;
  PaletteHistogramLane *own = job->lanes + lane;
  Rng1U64 rows = LaneRangeOf(job->height, lane, job->laneCount);
  PaletteHistogramRows(job, own, rows.min, rows.max, 0);
}

static u64 PaletteBinCountOf(const PaletteOptions *options) {
  return (u64)options->binsL * options->binsC * options->binsH;
}

PaletteBins PaletteExtract_CpuHistogram(Arena *arena, const u8 *pixels, i32 width, i32 height,
                                        const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space) {
  PaletteBins bins = {};
  u64 n = PaletteBinCountOf(options);
  bins.binCount = n;
  bins.counts = PushArray(arena, u32, n);
  bins.x = PushArray(arena, u16, n);
  bins.y = PushArray(arena, u16, n);
  bins.hasPixel = PushArray(arena, u8, n);
  bins.sum0 = PushArray(arena, f64, n);
  bins.sum1 = PushArray(arena, f64, n);
  bins.sum2 = PushArray(arena, f64, n);
  bins.maxChroma = 0;
  bins.minChroma = 1e30f;
  bins.chromaRange = space == Palette_WorkingSpace_CAM16UCS ? 1.0f : options->chromaRange;
  if (n == 0 || !pixels || width < 1 || height < 1 || !(bins.chromaRange > 0)) {
    bins.minChroma = 0;
    return bins;
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  PaletteHistogramJob job = {pixels, (u64)width, (u64)height, options, bins.chromaRange, gamut, space, 0, 0, 0};
  u64 lanes = Async_LaneCount();
  if (options->gpuAllowed && lanes >= 2 && job.width * job.height >= PALETTE_HIST_LANE_PIXEL_MIN) {
    // The lanes convert their rows into per-pixel records; the sums then run over the records in
    // raster order, so they add up exactly as the single pass does.
    job.records = PushArrayNoZero(scratch.arena, PalettePixelBin, job.width * job.height);
    job.lanes = PushArray(scratch.arena, PaletteHistogramLane, lanes);
    job.laneCount = lanes;
    for (u64 l = 0; l < lanes; l += 1) {
      job.lanes[l].cache = PushArray(scratch.arena, PaletteColorCacheSlot, 1ull << PALETTE_LANE_CACHE_BITS);
      job.lanes[l].cacheBits = PALETTE_LANE_CACHE_BITS;
      job.lanes[l].maxChroma = 0, job.lanes[l].minChroma = 1e30f;
    }
    Async_WideInvoke(PaletteHistogram_LaneWorker, &job);
    for (u64 l = 0; l < lanes; l += 1) {
      bins.maxChroma = Max(bins.maxChroma, job.lanes[l].maxChroma);
      bins.minChroma = Min(bins.minChroma, job.lanes[l].minChroma);
    }
    for (u64 y = 0; y < job.height; y += 1) {
      const u8 *row = pixels + y * job.width * 4;
      const PalettePixelBin *rec = job.records + y * job.width;
      for (u64 x = 0; x < job.width; x += 1) {
        if (row[x * 4 + 3] < 128) continue;
        PaletteBinsAdd(&bins, rec[x].index, x, y, rec[x].c);
      }
    }
  } else {
    PaletteHistogramLane single = {PushArray(scratch.arena, PaletteColorCacheSlot, 1ull << PALETTE_COLOR_CACHE_BITS),
                                   PALETTE_COLOR_CACHE_BITS, 0, 1e30f};
    PaletteHistogramRows(&job, &single, 0, job.height, &bins);
    bins.maxChroma = single.maxChroma;
    bins.minChroma = single.minChroma;
  }
  ScratchEnd(scratch);
  if (bins.minChroma > 1e29f) bins.minChroma = 0;
  return bins;
}

// A pixel handed from the lane whose rows hold it to the lane that owns its bin, with what the
// sums need from its entry (read while the lookup has it in the processor's caches).
struct PaletteBinPixelRef {
  u32 pixel;  // index in raster order
  u32 bin;
  f32 c[3];
};

#define PALETTE_BUCKET_PIXEL_MAX (1ull << 23)

// The pixels of one call of the rows step for one owner: refs[start, start + count).
struct PaletteBucketRun {
  u32 start, count;
};

// The hand-over: each call of the rows step (rows y0..y1, on whichever lane takes them) counts
// its pixels per owner, takes room for them all at once and writes each owner's pixels together
// in raster order; the owner reads the runs row by row, which is raster order whatever lane did
// which rows.
struct PaletteBuckets {
  PaletteBinPixelRef *refs;  // room for every pixel
  u64 used;                  // atomic: refs taken
  PaletteBucketRun *runs;    // per starting row y0 of a call, per owner; zero elsewhere
  u32 *cursors;              // per lane (cursorStride apart), per owner: counts, then where the next ref goes
  u64 cursorStride;          // whole cache lines, so lanes never share one
};

struct PaletteTableHistogramJob {
  const PaletteColorTable *table;
  PaletteBins *bins;
  const u16 *owner;  // per bin: the lane that sums it
  PaletteHistogramLane *lanes;
  u64 laneCount;
  PaletteBuckets *buckets;  // null: every owner walks all pixels
};

// Every lane walks all pixels in raster order (rows y0..y1 here) and adds those of its own bins,
// so each bin's sums accumulate in the order of the single pass.
static void PaletteTableHistogramLaneRows(PaletteTableHistogramJob *job, u64 lane, u64 y0, u64 y1) {
  const PaletteColorTable *t = job->table;
  PaletteHistogramLane *own = job->lanes + lane;
  for (u64 y = y0; y < y1; y += 1) {
    const u32 *bin = t->binOf + y * t->width;
    const u32 *entry = t->entryOf + y * t->width;
    for (u64 x = 0; x < t->width; x += 1) {
      u64 ahead = x + PALETTE_CACHE_PREFETCH;
      if (ahead < t->width && bin[ahead] != U32Max && job->owner[bin[ahead]] == lane) {
        __builtin_prefetch(t->entries + entry[ahead]);
      }
      u32 b = bin[x];
      if (b == U32Max || job->owner[b] != lane) continue;
      const PaletteColorEntry *e = t->entries + entry[x];
      own->maxChroma = Max(own->maxChroma, e->chroma);
      if (e->chroma > 0) own->minChroma = Min(own->minChroma, e->chroma);
      PaletteBinsAdd(job->bins, b, x, y, e->c);
    }
  }
}

static void PaletteTableHistogramLane(PaletteTableHistogramJob *job, u64 lane) {
  PaletteTableHistogramLaneRows(job, lane, 0, job->table->height);
}

// One lane: the table's rows come in raster order, so each band is summed right after its bins
// are looked up, while its colours' entries are still cached.
static void PaletteTableHistogramSingleRows(void *arg, u64 lane, u64 laneCount, u64 y0, u64 y1) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane == 0 && laneCount == 1 && job->laneCount == 1) PaletteTableHistogramLaneRows(job, 0, y0, y1);
}

static void PaletteTableHistogramStep(void *arg, u64 lane, u64 laneCount) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane < job->laneCount && laneCount == job->laneCount) PaletteTableHistogramLane(job, lane);
}

// Rows y0..y1, right after their bins are looked up: each pixel with a bin goes to its owner.
static void PaletteTableHistogramBucketRows(void *arg, u64 lane, u64 laneCount, u64 y0, u64 y1) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane >= job->laneCount || laneCount != job->laneCount) return;
  const PaletteColorTable *t = job->table;
  PaletteBuckets *buckets = job->buckets;
  u64 owners = job->laneCount;
  u32 *cursor = buckets->cursors + lane * buckets->cursorStride;
  const u16 *owner = job->owner;
  const u32 *binOf = t->binOf, *entryOf = t->entryOf;
  u64 first = y0 * t->width, last = y1 * t->width;
  memset(cursor, 0, owners * sizeof(u32));
  for (u64 i = first; i < last; i += 1) {
    if (binOf[i] != U32Max) cursor[owner[binOf[i]]] += 1;
  }
  u32 total = 0;
  for (u64 o = 0; o < owners; o += 1) total += cursor[o];
  if (total == 0) return;
  u32 at = (u32)__atomic_fetch_add(&buckets->used, (u64)total, __ATOMIC_RELAXED);
  PaletteBucketRun *runs = buckets->runs + y0 * owners;
  for (u64 o = 0; o < owners; o += 1) {
    runs[o] = PaletteBucketRun{at, cursor[o]};
    cursor[o] = at;
    at += runs[o].count;
  }
  PaletteBinPixelRef *refs = buckets->refs;
  PaletteHistogramLane *chroma = job->lanes + lane;
  // In registers: the stores of the hand-over could otherwise alias them.
  f32 maxChroma = chroma->maxChroma, minChroma = chroma->minChroma;
  for (u64 i = first; i < last; i += 1) {
    u32 b = binOf[i];
    if (b == U32Max) continue;
    const PaletteColorEntry *e = t->entries + entryOf[i];
    maxChroma = Max(maxChroma, e->chroma);
    if (e->chroma > 0) minChroma = Min(minChroma, e->chroma);
    refs[cursor[owner[b]]++] = PaletteBinPixelRef{(u32)i, b, {e->c[0], e->c[1], e->c[2]}};
  }
  chroma->maxChroma = maxChroma;
  chroma->minChroma = minChroma;
}

// The owner's sums: its runs row by row, which is raster order, so each bin adds up exactly as
// in the single pass.
static void PaletteTableHistogramBucketRun(void *arg, u64 lane, u64 laneCount) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)arg;
  if (lane >= job->laneCount || laneCount != job->laneCount) return;
  const PaletteColorTable *t = job->table;
  PaletteBins *bins = job->bins;
  const PaletteBuckets *buckets = job->buckets;
  for (u64 y = 0; y < t->height; y += 1) {
    PaletteBucketRun run = buckets->runs[y * job->laneCount + lane];
    // The next few runs' first refs are fetched while this one is summed.
    if (y + 4 < t->height) {
      PaletteBucketRun ahead = buckets->runs[(y + 4) * job->laneCount + lane];
      if (ahead.count) __builtin_prefetch(buckets->refs + ahead.start);
    }
    for (u64 k = run.start; k < (u64)run.start + run.count; k += 1) {
      const PaletteBinPixelRef &ref = buckets->refs[k];
      u32 b = ref.bin;
      if (bins->counts[b] == 0) {
        u64 x = ref.pixel % t->width, py = ref.pixel / t->width;
        bins->x[b] = (u16)x;
        bins->y[b] = (u16)py;
        bins->hasPixel[b] = (x <= U16Max && py <= U16Max) ? 1 : 0;
      }
      bins->counts[b] += 1;
      bins->sum0[b] += ref.c[0];
      bins->sum1[b] += ref.c[1];
      bins->sum2[b] += ref.c[2];
    }
  }
}

static void PaletteTableHistogram_LaneWorker(void *arg) { PaletteTableHistogramStep(arg, LaneIdx(), Async_LaneCount()); }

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

PaletteLaneStep PaletteTableHistogram_Begin(Arena *arena, Arena *scratch, const PaletteColorTable *table,
                                            const PaletteOptions *options, PaletteBins *bins) {
  PaletteLaneStep step = {0, 0, 0};
  memset(bins, 0, sizeof(*bins));
  u64 n = PaletteBinCountOf(options);
  PaletteBinsAlloc(arena, bins, n);
  bins->maxChroma = 0;
  bins->minChroma = 0;
  bins->chromaRange = table ? table->chromaRange : 0;
  if (n == 0 || !table || !table->entries || !(bins->chromaRange > 0)) return step;
  bins->minChroma = 1e30f;
  u64 lanes = table->lanes ? Min((u64)U16Max, Max((u64)1, Async_LaneCount())) : 1;
  PaletteTableHistogramJob *job = PushStruct(scratch, PaletteTableHistogramJob);
  *job = {table, bins, 0, 0, lanes, 0};
  u16 *owner = PushArrayNoZero(scratch, u16, n);
  // Runs of 64 bins go to one lane, so lanes do not write into each other's cache lines of the
  // sums; the runs are scattered rather than dealt in turn, since the grey bins all have hue
  // sector 0 and a regular deal would give them all to one lane.
  for (u64 i = 0; i < n; i += 1) owner[i] = (u16)((((i / 64 + 1) * 2654435761u) & 0xFFFFFFFFu) * lanes >> 32);
  job->owner = owner;
  job->lanes = PushArray(scratch, PaletteHistogramLane, lanes);
  for (u64 l = 0; l < lanes; l += 1) job->lanes[l].maxChroma = 0, job->lanes[l].minChroma = 1e30f;
  step = {PaletteTableHistogramStep, job, 0};
  if (lanes == 1) return PaletteLaneStep{0, job, PaletteTableHistogramSingleRows};
  // With lanes, each lane hands its rows' pixels to their bins' owners while it looks the bins
  // up, instead of every owner walking all pixels for its own. The hand-over takes 20 bytes a
  // pixel, so images far above the application's reduced size keep the walk.
  u64 pixels = table->width * table->height;
  if (lanes < 2 || pixels > PALETTE_BUCKET_PIXEL_MAX) return step;
  PaletteBuckets *buckets = PushStruct(scratch, PaletteBuckets);
  if (!buckets) return step;
  buckets->cursorStride = (lanes + 15) & ~(u64)15;
  buckets->refs = PushArrayNoZero(scratch, PaletteBinPixelRef, pixels);
  buckets->runs = PushArray(scratch, PaletteBucketRun, table->height * lanes);
  buckets->cursors = (u32 *)ArenaPush(scratch, lanes * buckets->cursorStride * sizeof(u32), 64, 0);
  if (!buckets->refs || !buckets->runs || !buckets->cursors) return step;
  job->buckets = buckets;
  step = {PaletteTableHistogramBucketRun, job, PaletteTableHistogramBucketRows};
  return step;
}

void PaletteTableHistogram_End(PaletteLaneStep step, PaletteBins *bins) {
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)step.arg;
  if (!job) return;
  for (u64 l = 0; l < job->laneCount; l += 1) {
    bins->maxChroma = Max(bins->maxChroma, job->lanes[l].maxChroma);
    bins->minChroma = Min(bins->minChroma, job->lanes[l].minChroma);
  }
  if (bins->minChroma > 1e29f) bins->minChroma = 0;
}

PaletteBins PaletteExtract_TableHistogram(Arena *arena, const PaletteColorTable *table, const PaletteOptions *options) {
  PaletteBins bins = {};
  TempArena scratch = ScratchBegin(&arena, 1);
  PaletteLaneStep step = PaletteTableHistogram_Begin(arena, scratch.arena, table, options, &bins);
  PaletteTableHistogramJob *job = (PaletteTableHistogramJob *)step.arg;
  if (job && job->laneCount > 1) Async_WideInvoke(PaletteTableHistogram_LaneWorker, job);
  else if (job) PaletteTableHistogramLane(job, 0);
  PaletteTableHistogram_End(step, &bins);
  ScratchEnd(scratch);
  return bins;
}

i32 PaletteExtract_GpuHistogram(Arena *arena, const u8 *pixels, const PaletteHistogramParams *params,
                                PaletteGpuHistogram *out) {
  if (!out) return 0;
  memset(out, 0, sizeof(*out));
  if (!pixels || !arena || !palette_color_hist_hook || !params || params->space > 2 || params->width == 0 ||
      params->height == 0)
    return 0;
  u64 n = (u64)params->binsL * params->binsC * params->binsH;
  if (n == 0) return 0;
  u32 *counts = PushArray(arena, u32, n);
  u32 *s0 = PushArray(arena, u32, n);
  u32 *s1 = PushArray(arena, u32, n);
  u32 *s2 = PushArray(arena, u32, n);
  u32 *packed = PushArrayNoZero(arena, u32, n);
  memset(packed, 0xFF, n * 4);
  if (!palette_color_hist_hook(pixels, params, counts, s0, s1, s2, packed, n)) return 0;
  *out = PaletteHistogram_FromGpuSums(arena, counts, (const i32 *)s0, (const i32 *)s1, (const i32 *)s2, packed, n,
                                      params->fixedPointScale);
  return 1;
}

PaletteGpuHistogram PaletteHistogram_FromGpuSums(Arena *arena, const u32 *counts, const i32 *sum0, const i32 *sum1,
                                                 const i32 *sum2, const u32 *packed, u64 binCount, u32 scale) {
  PaletteGpuHistogram out = {};
  out.binCount = binCount;
  out.counts = PushArray(arena, u32, binCount);
  out.packed = PushArrayNoZero(arena, u32, binCount);
  out.sum0 = PushArray(arena, f64, binCount);
  out.sum1 = PushArray(arena, f64, binCount);
  out.sum2 = PushArray(arena, f64, binCount);
  f64 k = scale ? 1.0 / (f64)scale : 0.0;
  out.maxChroma = 0;
  out.minChroma = 1e30f;
  for (u64 i = 0; i < binCount; i += 1) {
    out.counts[i] = counts[i];
    out.packed[i] = packed ? packed[i] : 0xFFFFFFFFu;
    out.sum0[i] = (f64)sum0[i] * k;
    out.sum1[i] = (f64)sum1[i] * k;
    out.sum2[i] = (f64)sum2[i] * k;
    if (counts[i]) {
      f64 a = out.sum1[i] / counts[i], b = out.sum2[i] / counts[i];
      f32 c = (f32)sqrt(b * b + a * a);
      out.maxChroma = Max(out.maxChroma, c);
      if (c > 0) out.minChroma = Min(out.minChroma, c);
    }
  }
  if (out.minChroma > 1e29f) out.minChroma = 0;
  return out;
}

PaletteBins PaletteBins_FromGpuHistogram(Arena *arena, PaletteGpuHistogram gpu, f32 chromaRange) {
  PaletteBins bins = {};
  bins.counts = gpu.counts;
  bins.sum0 = gpu.sum0;
  bins.sum1 = gpu.sum1;
  bins.sum2 = gpu.sum2;
  bins.maxChroma = gpu.maxChroma;
  bins.minChroma = gpu.minChroma;
  bins.chromaRange = chromaRange;
  bins.binCount = gpu.binCount;
  bins.x = PushArray(arena, u16, gpu.binCount);
  bins.y = PushArray(arena, u16, gpu.binCount);
  bins.hasPixel = PushArray(arena, u8, gpu.binCount);
  for (u64 i = 0; i < gpu.binCount; i += 1) {
    if (gpu.counts[i] && gpu.packed && gpu.packed[i] != 0xFFFFFFFFu) {
      bins.x[i] = (u16)(gpu.packed[i] & 0xFFFF);
      bins.y[i] = (u16)(gpu.packed[i] >> 16);
      bins.hasPixel[i] = 1;
    }
  }
  return bins;
}

void PaletteBins_FillPixels(PaletteBins *bins, const f32 *weights, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space) {
  if (!bins || !pixels || width < 1 || height < 1 || bins->binCount != PaletteBinCountOf(options)) return;
  u64 needed = 0;
  for (u64 i = 0; i < bins->binCount; i += 1) {
    if (bins->counts[i] && !bins->hasPixel[i] && (!weights || weights[i] > 0)) needed += 1;
  }
  if (needed == 0) return;
  f32 range = bins->chromaRange < 1e-6f ? 1.0f : bins->chromaRange;
  for (u64 y = 0; y < (u64)height && needed; y += 1) {
    const u8 *row = pixels + y * (u64)width * 4;
    for (u64 x = 0; x < (u64)width && needed; x += 1) {
      const u8 *p = row + x * 4;
      if (p[3] < 128) continue;
      u64 i = PaletteBinPixel(p, options, range, gamut, space).index;
      if (bins->counts[i] && !bins->hasPixel[i] && (!weights || weights[i] > 0) && x <= U16Max && y <= U16Max) {
        bins->x[i] = (u16)x;
        bins->y[i] = (u16)y;
        bins->hasPixel[i] = 1;
        needed -= 1;
      }
    }
  }
}

f32 PaletteBin_Weight(f32 l, f32 c, f32 mb, f32 lb, f32 maxC, f32 minC, f32 R) {
  f32 top = maxC > 0 ? Min(maxC, R) : R;
  f32 t = 0;
  if (top > minC && top - minC > 0.0001f) {
    t = Min(1.0f, Max(0.0f, (c - minC) / (top - minC)));
  } else if (top > 0) {
    t = Min(1.0f, Max(0.0f, c / top));
  }
  const f32 pi = 3.14159265f;
  f32 fc = 1, fl = 1;
  if (!(fabsf(mb) < 0.01f)) fc = expf(fabsf(mb) * pi * ((mb >= 0 ? t : 1.0f - t) - 0.5f));
  if (!(fabsf(lb) < 0.01f)) fl = expf(fabsf(lb) * pi * ((lb >= 0 ? l : 1.0f - l) - 0.5f));
  f32 p = Max(0.0f, mb);
  f32 d = 0;
  if (p > 0) {
    f32 e = Max(0.0f, 1.0f - t / 0.35f);
    d = e * e;
  }
  f32 damp = Max(0.25f, 1.0f - p * 0.35f * d);
  f32 core = powf(fl, 1.5f) * powf(fc, 1.5f) * damp;
  f32 s = Max(1.5f * l, 8.0f * c);
  f32 r;
  if (s <= 0) {
    r = 0;
  } else if (s >= 1) {
    r = 1;
  } else {
    f32 u = 2.0f * s - 1.0f;
    r = ((1.5f - 0.5f * u * u) * u + 1.0f) * 0.5f;
  }
  return Max(0.0001f, r * core);
}

void PaletteExtract_BinWeights(Arena *arena, const PaletteBins *bins, const PaletteOptions *options, f32 chromaBias,
                               f32 lightnessBias, f32 **weights, u64 *positiveBins) {
  u64 n = bins->binCount;
  f32 *w = PushArray(arena, f32, n);
  *weights = w;
  *positiveBins = 0;
  if (n == 0 || n != PaletteBinCountOf(options)) return;
  u64 total = 0;
  for (u64 i = 0; i < n; i += 1) total += bins->counts[i];
  f32 tc = Min(0.12f, Max(0.04f, 0.6f * bins->maxChroma));
  f32 R = bins->chromaRange > 0 ? bins->chromaRange : options->chromaRange;
  u32 bL = options->binsL, bC = options->binsC, bH = options->binsH;
  u64 chromatic = 0;
  for (u64 i = 0; i < n; i += 1) {
    u32 iC = (u32)((i / bH) % bC);
    if (((f32)iC + 0.5f) / (f32)bC * R >= tc) chromatic += bins->counts[i];
  }
  f32 share = total ? (f32)((f64)chromatic / (f64)total) : 0.0f;
  f32 m = Max(0.0f, chromaBias);
  f32 g = m > 0 ? Min(3.0f, 2.0f * Max(0.0f, 1.0f - share) * m + 1.0f) : 1.0f;
  f32 maxW = 0;
  // The weight of a bin depends on its lightness and chroma sectors only: worked out once per
  // sector pair (NaN: not yet) rather than for every hue sector.
  TempArena scratch = ScratchBegin(&arena, 1);
  f32 *sectorWeight = PushArrayNoZero(scratch.arena, f32, (u64)bL * bC);
  for (u64 k = 0; k < (u64)bL * bC; k += 1) sectorWeight[k] = NAN;
  for (u64 i = 0; i < n; i += 1) {
    if (!bins->counts[i]) continue;
    u32 iC = (u32)((i / bH) % bC);
    u32 iL = (u32)(i / ((u64)bH * bC));
    f32 l = ((f32)iL + 0.5f) / (f32)bL;
    f32 c = ((f32)iC + 0.5f) / (f32)bC * R;
    f32 *weight = sectorWeight + (u64)iL * bC + iC;
    if (*weight != *weight) {
      *weight = PaletteBin_Weight(l, c, chromaBias, lightnessBias, bins->maxChroma, bins->minChroma, R);
    }
    f32 v = *weight * (f32)bins->counts[i];
    if (c >= tc) v *= g;
    w[i] = v;
    maxW = Max(maxW, v);
  }
  ScratchEnd(scratch);
  f32 k = maxW > 0.01f ? 1.0f / logf(maxW / 0.01f) : 0.0f;
  for (u64 i = 0; i < n; i += 1) {
    if (w[i] == 0) continue;
    w[i] = w[i] > 0.01f ? logf(w[i] / 0.01f) * k : 0.0f;
    if (w[i] > 0) *positiveBins += 1;
  }
}

PaletteCandidate *PaletteCandidates_FromBins(Arena *arena, const f32 *weights, const PaletteBins *bins,
                                             const PaletteOptions *options, u64 *count) {
  *count = 0;
  if (options->binsL == 0 || !weights) return 0;
  u64 n = 0;
  for (u64 i = 0; i < bins->binCount; i += 1) n += weights[i] > 0 ? 1 : 0;
  PaletteCandidate *out = PushArray(arena, PaletteCandidate, n);
  u64 j = 0;
  for (u64 i = 0; i < bins->binCount && j < n; i += 1) {
    // Weights are never negative, so "not 0" and "above 0" pick the same bins.
    if (weights[i] == 0 || bins->counts[i] == 0) continue;
    PaletteCandidate *c = out + j;
    f64 cnt = (f64)bins->counts[i];
    c->c0 = (f32)(bins->sum0[i] / cnt);
    c->c1 = (f32)(bins->sum1[i] / cnt);
    c->c2 = (f32)(bins->sum2[i] / cnt);
    c->L = c->c0;
    c->chroma = sqrtf(c->c1 * c->c1 + c->c2 * c->c2);
    c->hue = atan2f(c->c2, c->c1);
    c->count = bins->counts[i];
    c->weight = weights[i];
    c->hasPixel = bins->hasPixel[i];
    if (c->hasPixel) {
      c->x = bins->x[i];
      c->y = bins->y[i];
    }
    j += 1;
  }
  *count = j;
  return out;
}
