// The extraction driver: the options' defaults and settings keys, and the run that calls the
// stages in their fixed order and assembles the entries.
#include <cmath>
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"
#include "tw_color/palette_stage_dump.h"
#include "tw_color/palette_stages.h"
#include "tw_os/os_time.h"

#define PALETTE_TWO_PI 6.2831855f

void PaletteOptions_Defaults(PaletteOptions *o) {
  o->binsL = 16;
  o->binsC = 16;
  o->binsH = 48;
  o->chromaRange = 0.4f;
  o->distance = 0.08f;
  o->repulsion = 0.05f;
  o->space = 0;
  o->hueBoost = 0;
  o->hueSigma = 0.43633232f;
  o->hueCentre[0] = 3.4906585f;
  o->hueCentre[1] = 5.2359877f;
  o->hueCentre[2] = 5.7595868f;
  o->hueWeight[0] = o->hueWeight[1] = o->hueWeight[2] = 1.0f;
  o->chromaBias = 0;
  o->lightnessBias = 0;
  o->chromaBiasManual = 0;
  o->lightnessBiasManual = 0;
  o->count = 0;
  o->hueSort = 0;
  o->finalOrder = 1;
}

PaletteOptions PaletteOptions_Application(void) {
  PaletteOptions o = {};
  PaletteOptions_Defaults(&o);
  o.autoCount = 1;
  o.count = 8;
  o.distance = 2.8f;
  o.repulsion = 1.75f;
  o.gamut = ColorGamut_SRGB;
  o.gpuAllowed = 1;
  o.maxSide = 0;
  o.lanesAllowed = 1;
  return o;
}

enum PaletteSettingKind {
  PaletteSetting_Bool,
  PaletteSetting_Float,
  PaletteSetting_Rounded,
  PaletteSetting_NonNegative,
  PaletteSetting_Degrees,
  PaletteSetting_Sort,
};

struct PaletteSettingRow {
  const char *key;
  PaletteSettingKind kind;
  u64 offset;
  f64 lo, hi;
};

// The "pal_*" keys of the dials widget and how each value becomes its field.
static const PaletteSettingRow palette_setting_rows[] = {
    {"pal_auto", PaletteSetting_Bool, offsetof(PaletteOptions, autoCount), 0, 0},
    {"pal_count", PaletteSetting_Rounded, offsetof(PaletteOptions, count), 2, 64},
    {"pal_sort", PaletteSetting_Sort, offsetof(PaletteOptions, hueSort), 0, 0},
    {"pal_dist", PaletteSetting_Float, offsetof(PaletteOptions, distance), 0, 0},
    {"pal_rep", PaletteSetting_Float, offsetof(PaletteOptions, repulsion), 0, 0},
    {"pal_lsec", PaletteSetting_Rounded, offsetof(PaletteOptions, binsL), 4, 32},
    {"pal_csec", PaletteSetting_Rounded, offsetof(PaletteOptions, binsC), 4, 32},
    {"pal_hsec", PaletteSetting_Rounded, offsetof(PaletteOptions, binsH), 16, 96},
    {"pal_mov", PaletteSetting_Bool, offsetof(PaletteOptions, chromaBiasManual), 0, 0},
    {"pal_mbias", PaletteSetting_Float, offsetof(PaletteOptions, chromaBias), 0, 0},
    {"pal_lov", PaletteSetting_Bool, offsetof(PaletteOptions, lightnessBiasManual), 0, 0},
    {"pal_lbias", PaletteSetting_Float, offsetof(PaletteOptions, lightnessBias), 0, 0},
    {"pal_hbias", PaletteSetting_NonNegative, offsetof(PaletteOptions, hueBoost), 0, 0},
    {"pal_hsig", PaletteSetting_Degrees, offsetof(PaletteOptions, hueSigma), 1, 90},
};

b32 PaletteOptions_ApplySetting(PaletteOptions *options, Str8 key, f64 value) {
  for (const PaletteSettingRow &row : palette_setting_rows) {
    if (!Str8Match(key, Str8C(row.key), 0)) continue;
    u8 *field = (u8 *)options + row.offset;
    switch (row.kind) {
      case PaletteSetting_Bool: *(u32 *)field = value != 0 ? 1 : 0; break;
      case PaletteSetting_Float: *(f32 *)field = (f32)value; break;
      case PaletteSetting_NonNegative: *(f32 *)field = value < 0 ? 0.0f : (f32)value; break;
      case PaletteSetting_Rounded: {
        // Clamped before the cast so huge or NaN values cannot overflow it.
        f64 v = value + 0.5;
        v = !(v >= row.lo) ? row.lo : (v > row.hi ? row.hi : v);
        *(u32 *)field = (u32)v;
      } break;
      case PaletteSetting_Degrees: {
        f64 v = !(value >= row.lo) ? row.lo : (value > row.hi ? row.hi : value);
        *(f32 *)field = (f32)v * 0.017453292f;
      } break;
      case PaletteSetting_Sort:
        options->hueSort = value != 0 ? 1 : 0;
        options->finalOrder = value != 0 ? 0 : 1;
        break;
    }
    return 1;
  }
  return 0;
}

u32 PaletteExtract_ElapsedUs(u64 start, u64 frequency) {
  if (frequency == 0) return 0;
  u64 now = OS_NowMicroseconds();
  u64 ticks = now > start ? now - start : 0;
  // Counter ticks are microseconds here, so frequency 1,000,000 needs no widening.
  unsigned __int128 us = (unsigned __int128)ticks * 1000000u / frequency;
  return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)us;
}

// Stage timer: the monotonic clock in microseconds, reset after each stage.
struct PaletteTimer {
  PaletteSelectStats *stats;
  u64 frequency;
  u64 start;
};

static u32 PaletteTimerLap(PaletteTimer *t) {
  if (!t->stats) return 0;
  u32 us = PaletteExtract_ElapsedUs(t->start, t->frequency);
  t->start = OS_NowMicroseconds();
  return us;
}

// Keeps one dark entry: the darkest greys would otherwise fill the palette with near-blacks.
static u64 PaletteMergeDark(PaletteEntry *entries, u64 n) {
  i64 keeper = -1;
  for (u64 i = 0; i < n; i += 1) {
    const PaletteEntry *e = entries + i;
    if (e->oklch.L < 0.22f && e->oklch.C < 0.06f && (keeper < 0 || e->count > entries[keeper].count)) keeper = (i64)i;
  }
  if (keeper < 0) return n;
  u64 out = 0;
  for (u64 i = 0; i < n; i += 1) {
    PaletteEntry e = entries[i];
    if ((i64)i != keeper && e.oklch.L < 0.22f && e.oklch.C < 0.06f) {
      entries[keeper].count += e.count;
      entries[keeper].share += e.share;
      continue;
    }
    // Entries move down as others are removed; follow the keeper so later additions reach it.
    if ((i64)i == keeper) keeper = (i64)out;
    entries[out++] = e;
  }
  return out;
}

// A copy of the list with room for extra more entries.
static PaletteCandidate *PaletteWithRoom(Arena *arena, const PaletteCandidate *list, u64 n, u64 extra) {
  PaletteCandidate *out = PushArray(arena, PaletteCandidate, n + extra);
  if (n) memcpy(out, list, n * sizeof(PaletteCandidate));
  return out;
}

PaletteCandidate *PaletteExtract_LateStages(Arena *arena, PaletteCandidate *selection, u64 *count,
                                            const PaletteCandidate *pool, u64 poolCount, const PaletteSoftChroma *soft,
                                            const PaletteOptions *options) {
  u64 n = *count;
  b32 ready = soft && soft->ready;
  if (ready) {
    selection = PaletteWithRoom(arena, selection, n, 1);
    n = PaletteStage_StickOut(selection, n, n + 1, soft, options);
    PaletteExtract_StageDump("stickOut", selection, n);
  }
  if (n > 0 && pool && poolCount > 0) {
    selection = PaletteWithRoom(arena, selection, n, 2);
    n = PaletteStage_RampTip(selection, n, n + 2, pool, poolCount);
    PaletteExtract_StageDump("rampTip", selection, n);
  }
  if (ready) {
    selection = PaletteWithRoom(arena, selection, n, 1);
    n = PaletteStage_SecondPeak(selection, n, n + 1, soft, options);
    PaletteExtract_StageDump("secondPeak", selection, n);
    selection = PaletteWithRoom(arena, selection, n, 1);
    n = PaletteStage_AddBlue(selection, n, n + 1, soft);
    selection = PaletteWithRoom(arena, selection, n, 1);
    n = PaletteStage_AddRed(selection, n, n + 1, soft);
  }
  for (u32 i = 0; i < 3 && n > 1; i += 1) {
    u64 before = n;
    n = PaletteStage_MergeGreens(selection, n);
    if (n == before) break;
  }
  if (pool && poolCount > 0) {
    selection = PaletteWithRoom(arena, selection, n, 1);
    n = PaletteStage_Shadow(selection, n, Min(n + 1, (u64)16), pool, poolCount);
  }
  *count = n;
  return selection;
}

// The combined GPU hook: histogram and tile peaks in one call; 0 (soft left not ready) when the
// hook is missing or declines.
static b32 PaletteHistogramWithSoftChroma(Arena *arena, const u8 *pixels, const PaletteHistogramParams *params,
                                          PaletteSoftChroma *soft, PaletteGpuHistogram *out) {
  u64 n = (u64)params->binsL * params->binsC * params->binsH;
  if (!palette_color_hist_soft_chroma_hook || params->space > 2 || n == 0) return 0;
  PaletteSoftChroma_Init(arena, soft, pixels, (i32)params->width, (i32)params->height, params->gamut);
  if (!soft->oklab) return 0;
  u32 *counts = PushArray(arena, u32, n);
  u32 *s0 = PushArray(arena, u32, n);
  u32 *s1 = PushArray(arena, u32, n);
  u32 *s2 = PushArray(arena, u32, n);
  u32 *packed = PushArrayNoZero(arena, u32, n);
  memset(packed, 0xFF, n * 4);
  u32 packedA[64], packedB[64], countA[64], countB[64];
  memset(packedA, 0xFF, sizeof(packedA));
  memset(packedB, 0xFF, sizeof(packedB));
  memset(countA, 0, sizeof(countA));
  memset(countB, 0, sizeof(countB));
  if (!palette_color_hist_soft_chroma_hook(arena, pixels, params, counts, s0, s1, s2, packed, n, soft->oklab,
                                           packedA, packedB, countA, countB)) {
    return 0;
  }
  *out = PaletteHistogram_FromGpuSums(arena, counts, (const i32 *)s0, (const i32 *)s1, (const i32 *)s2, packed, n,
                                      params->fixedPointScale);
  PaletteSoftChroma_FromGpu(soft, packedA, packedB, countA, countB);
  return 1;
}

b32 PaletteExtract_TablePasses(Arena *arena, Arena *tableArena, const u8 *pixels, i32 width, i32 height,
                               const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space,
                               b32 useLanes, b32 autoCount, PaletteTablePasses *out) {
  memset(out, 0, sizeof(*out));
  PaletteColorTable *table = &out->table;
  if (!PaletteColorTable_AllocKeeping(arena, tableArena, table, pixels, width, height, options, space, useLanes)) {
    return 0;
  }
  PaletteTableSamples samples = {};
  PaletteLaneStep steps[3] = {
      PaletteTableSoftChroma_Begin(arena, tableArena, &out->soft, table, (u32)gamut),
      PaletteTableHistogram_Begin(arena, tableArena, table, options, &out->bins),
      PaletteTableSamples_Begin(tableArena, table, gamut, space, autoCount, &samples),
  };
  PaletteColorTable_Fill(table, options, gamut, space, steps, 3);
  if (!table->entries) return 0;
  PaletteTableSoftChroma_End(steps[0], &out->soft);
  PaletteTableHistogram_End(steps[1], &out->bins);
  out->haveColorStats = PaletteTableSamples_Colorfulness(&samples, &out->colorStats);
  out->haveAutoCount = PaletteTableSamples_AutoCount(&samples, space, options->distance, &out->autoCount);
  return 1;
}

PaletteResult PaletteExtract_Run(Arena *arena, const u8 *pixels, i32 width, i32 height, PaletteOptions *options,
                                 PaletteSelectStats *stats) {
  return PaletteExtract_RunCounted(arena, pixels, width, height, options, stats, 0);
}

PaletteResult PaletteExtract_RunCounted(Arena *arena, const u8 *pixels, i32 width, i32 height,
                                        PaletteOptions *options, PaletteSelectStats *stats,
                                        PalettePickCounters *counters) {
  PaletteResult result = {};
  if (!arena || !pixels || !options || width < 1 || height < 1) return result;
  PaletteTimer timer = {stats, 1000000, stats ? OS_NowMicroseconds() : 0};
  u64 runStart = timer.start;
  if (options->binsL == 0) PaletteOptions_Defaults(options);
  const u8 *image = pixels;
  i32 w = width, h = height;
  if (options->maxSide) {
    u32 nw = 0, nh = 0;
    u8 *reduced = PaletteExtract_Downsample(arena, pixels, width, height, options->maxSide, &nw, &nh);
    if (reduced && nw > 0 && nh > 0) image = reduced, w = (i32)nw, h = (i32)nh;
  }
  Palette_WorkingSpace space = options->space == 0   ? Palette_WorkingSpace_CAM16UCS
                               : options->space == 2 ? Palette_WorkingSpace_PaletteLab
                                                     : Palette_WorkingSpace_OKLab;
  ColorGamut gamut = options->gamut;
  b32 explicitCount = !options->autoCount && options->count != 0;
  // From the colour table's lanes when there is one, else sampled here.
  PaletteColorStats colorStats = {};
  b32 haveColorStats = 0, haveAutoCount = 0;
  i32 autoCount = 0;

  // Histogram: the GPU hooks first when allowed (the combined one also makes the tile peaks),
  // else the CPU.
  PaletteSoftChroma soft = {};
  PaletteBins bins = {};
  b32 gpuHistogram = 0;
  if (options->gpuAllowed) {
    PaletteHistogramParams params = {(u32)w, (u32)h, options->binsL, options->binsC, options->binsH,
                                     space == Palette_WorkingSpace_CAM16UCS ? 1.0f : options->chromaRange,
                                     space, (u32)gamut, 128, 1000000};
    PaletteGpuHistogram gpu = {};
    if (PaletteHistogramWithSoftChroma(arena, image, &params, &soft, &gpu) ||
        PaletteExtract_GpuHistogram(arena, image, &params, &gpu)) {
      bins = PaletteBins_FromGpuHistogram(arena, gpu, params.chromaRange);
      gpuHistogram = 1;
    }
  }
  // From the lane threshold up each distinct colour is converted once, in batches, for the
  // histogram, the soft-chroma pass and the samples, all in the table's lane invocation; the
  // table lives in scratch until they are done. Below it the plain passes convert pixel by pixel.
  b32 useLanes = options->lanesAllowed && (u64)w * (u64)h >= PALETTE_LANE_PIXEL_MIN;
  TempArena tableScratch = ScratchBegin(&arena, 1);
  PaletteTablePasses passes = {};
  b32 haveTable = 0;
  if (!gpuHistogram && useLanes) {
    haveTable = PaletteExtract_TablePasses(arena, tableScratch.arena, image, w, h, options, gamut, space, 1,
                                           !explicitCount, &passes);
  }
  if (haveTable) {
    bins = passes.bins, soft = passes.soft;
    haveColorStats = passes.haveColorStats, colorStats = passes.colorStats;
    haveAutoCount = passes.haveAutoCount, autoCount = passes.autoCount;
  } else if (!gpuHistogram) {
    bins = PaletteExtract_CpuHistogram(arena, image, w, h, options, gamut, space);
  }
  ScratchEnd(tableScratch);
  if (!haveColorStats) colorStats = PaletteExtract_Colorfulness(image, w, h, gamut, space);
  colorStats = PaletteColorStats_Biases(colorStats, space);
  result.stats = colorStats;
  if (stats) stats->stageUs[0] = PaletteTimerLap(&timer);

  u64 softStart = stats ? OS_NowMicroseconds() : 0;
  if (!soft.ready && !haveTable) PaletteExtract_SoftChroma(arena, &soft, image, w, h, (u32)gamut, (i32)options->gpuAllowed);
  u32 softUs = stats ? PaletteExtract_ElapsedUs(softStart, 1000000) : 0;

  f32 chromaBias = options->chromaBiasManual ? options->chromaBias : colorStats.chromaBias;
  f32 lightnessBias = options->lightnessBiasManual ? options->lightnessBias : colorStats.lightnessBias;
  f32 *weights = 0;
  u64 positiveBins = 0;
  PaletteExtract_BinWeights(arena, &bins, options, chromaBias, lightnessBias, &weights, &positiveBins);
  if (gpuHistogram) PaletteBins_FillPixels(&bins, weights, image, w, h, options, gamut, space);
  u64 n = 0;
  PaletteCandidate *candidates = PaletteCandidates_FromBins(arena, weights, &bins, options, &n);
  f32 *cam16 = PaletteCandidates_Refine(arena, candidates, n, image, w, h, gamut, space, useLanes);

  u64 clusters = 0;
  PaletteCandidates_BoostChromaticClusters(arena, candidates, n, chromaBias, bins.maxChroma, &clusters);
  PaletteCandidates_HueBoost(candidates, n, options);
  if (options->space == 0) PaletteCandidates_SkinBoost(candidates, n, cam16);
  PaletteComposition composition = {};
  PaletteExtract_Composition(&composition, image, w, h, gamut, &colorStats, candidates, n, cam16,
                             options->space == 0 ? 1 : 0);
  PaletteCandidates_ChromaPlacementWeights(candidates, n, cam16, options->space, composition, w, h);

  u32 target;
  if (explicitCount) {
    target = options->count;
  } else {
    i32 a = haveAutoCount ? autoCount : PaletteExtract_AutoCount(image, w, h, gamut, space, options->distance);
    u64 cap = Max((u64)1, positiveBins);
    target = (u32)Min((u64)Max(a, 1), cap);
    target = Min(16u, Max(1u, target));
  }
  if (stats) {
    stats->nonEmptyBins = bins.filledCount;
    stats->candidates = n;
    stats->chromaticClusters = clusters;
    f32 s = options->space == 0 ? 12.0f : (options->space == 2 ? 0.35f : 0.1f);
    stats->relativeColorfulness = Min(1.0f, colorStats.meanChroma / s);
    stats->distance = options->distance;
    stats->gpuHistogram = gpuHistogram;
    stats->placement = composition.placement;
    stats->complexity = composition.complexity;
    // The soft-chroma pass (run between the first two laps without the table) counts with the
    // late stages, not here as well.
    u32 lap = PaletteTimerLap(&timer);
    stats->stageUs[1] = lap > softUs ? lap - softUs : 0;
  }

  PaletteCandidate *pool = candidates;
  PaletteSelectInput input = {candidates, n,           options, target, explicitCount ? 1u : 0u, colorStats.mutedAccents,
                              cam16,      bins.maxChroma, composition.contrast, stats, &pool, counters,
                              useLanes};
  u64 picked = 0;
  PaletteCandidate *selection = PaletteExtract_Select(arena, &input, &picked);
  if (stats) stats->stageUs[2] = PaletteTimerLap(&timer);

  selection = PaletteExtract_LateStages(arena, selection, &picked, pool, n, &soft, options);
  if (options->hueSort && !options->finalOrder && picked > 1) {
    for (u64 i = 0; i < picked; i += 1) {
      for (u64 j = i + 1; j < picked; j += 1) {
        if (selection[j].hue > selection[i].hue) {
          PaletteCandidate t = selection[i];
          selection[i] = selection[j];
          selection[j] = t;
        }
      }
    }
  }
  if (explicitCount && picked < target) {
    selection = PaletteSelection_FillFarthest(arena, selection, picked, target, pool, n, cam16,
                                              options->space == 0, &picked);
  }
  if (stats) stats->stageUs[3] = PaletteTimerLap(&timer) + softUs;

  PaletteEntry *entries = PushArray(arena, PaletteEntry, Max(picked, (u64)1));
  Palette_WorkingSpace snapSpace =
      space == Palette_WorkingSpace_PaletteLab ? Palette_WorkingSpace_PaletteLab : Palette_WorkingSpace_OKLab;
  const PaletteSoftChroma *buffer = (soft.ready && space != Palette_WorkingSpace_PaletteLab) ? &soft : 0;
  PaletteEntries_SnapToPixels(selection, picked, image, w, h, gamut, snapSpace, buffer, useLanes);
  u64 count = 0;
  f64 area = (f64)w * (f64)h;
  for (u64 i = 0; i < picked; i += 1) {
    const PaletteCandidate *c = selection + i;
    if (!c->hasPixel || c->x >= (u32)w || c->y >= (u32)h) continue;
    const u8 *p = image + ((u64)c->y * (u64)w + c->x) * 4;
    if (p[3] < 128) continue;
    PaletteEntry *e = entries + count++;
    e->x = c->x;
    e->y = c->y;
    e->count = c->count;
    e->share = (f32)((f64)c->count / area * 100.0);
    e->r = p[0] / 255.0f, e->g = p[1] / 255.0f, e->b = p[2] / 255.0f, e->a = p[3] / 255.0f;
    e->oklab = OklabFromRgb8(p[0], p[1], p[2], gamut);
    f32 hue = atan2f(e->oklab.b, e->oklab.a);
    if (hue < 0) hue += PALETTE_TWO_PI;
    if (hue >= PALETTE_TWO_PI) hue = 0;
    e->oklch = OKLCH{e->oklab.L, sqrtf(e->oklab.a * e->oklab.a + e->oklab.b * e->oklab.b), hue};
  }
  if (options->space != 2 && count >= 2) count = PaletteMergeDark(entries, count);
  if (options->finalOrder && count >= 2) PaletteEntries_SortByLightness(entries, count);
  result.entries = entries;
  result.count = count;
  if (stats) {
    stats->stageUs[4] = PaletteTimerLap(&timer);
    stats->finalCount = (u32)count;
    stats->stageUs[5] = PaletteExtract_ElapsedUs(runStart, 1000000);
  }
  return result;
}
