// Palette extraction: the records every stage shares and the driver that turns an RGBA8 image
// into palette entries. The stages live in their own files (palette_prepare, palette_histogram,
// palette_soft_chroma, palette_pixels, palette_weighting, palette_composition, palette_select).
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_color/palette_entry.h"
#include "tw_color/palette_working.h"

struct PaletteOptions {
  u32 binsL, binsC, binsH;
  f32 chromaRange;
  f32 distance;
  f32 repulsion;
  u32 space;  // 0 CAM16-UCS, 1 OKLab, 2 PaletteLab (not a Palette_WorkingSpace)
  f32 hueBoost;
  f32 hueSigma;
  f32 hueCentre[3];
  f32 hueWeight[3];
  f32 chromaBias;
  f32 lightnessBias;
  u32 chromaBiasManual;
  u32 lightnessBiasManual;
  u32 count;
  u32 hueSort;
  u32 finalOrder;
  ColorGamut gamut;
  u32 autoCount;
  u32 gpuAllowed;  // the GPU hooks may run
  u32 maxSide;
  // The colour table and the async lanes may share the work (the results are the same).
  u32 lanesAllowed;
};

struct PaletteColorStats {
  f32 meanL;
  f32 meanChroma;
  f32 sdL;
  f32 sdChroma;
  f32 chromaBias;
  f32 lightnessBias;
  u32 mutedAccents;
};

struct PaletteResult {
  PaletteEntry *entries;
  u64 count;
  PaletteColorStats stats;
};

struct PaletteCandidate {
  f32 c0, c1, c2;
  f32 L;
  f32 chroma;
  f32 hue;
  u32 x, y;
  u32 hasPixel;
  f32 weight;
  u64 count;
};

struct PaletteSelectStats {
  u64 nonEmptyBins;
  u64 candidates;
  u64 chromaticClusters;
  u32 finalCount;
  f32 relativeColorfulness;
  f32 distance;
  u32 gpuHistogram;
  u32 profileClass;
  f32 accentShare;
  f32 balance;
  f32 salience;
  u32 chromaticPicked;
  u32 neutralPicked;
  f32 placement;
  f32 complexity;
  f32 mergeDistance;
  u32 warmScene;
  f32 warmSum;
  f32 lightGreenSum;
  u32 clusterCount;
  f32 maxCoolChroma;
  u32 greenRescued;
  u32 selectCounts[7];
  u32 greenishCounts[5];
  // Microseconds: histogram and statistics; up to the selection; the selection; the
  // post-selection stages plus the soft-chroma pass once more; the entries; the whole run.
  u32 stageUs[6];
};

struct PaletteComposition {
  f32 complexity;
  f32 placement;
  f32 contrast;
};

// The histogram: binsL × binsC × binsH bins, index (iL × binsC + iC) × binsH + iH.
struct PaletteBins {
  u32 *counts;
  u16 *x, *y;
  u8 *hasPixel;
  f64 *sum0, *sum1, *sum2;
  f32 maxChroma;
  f32 minChroma;
  f32 chromaRange;
  u64 binCount;
};

struct PaletteHistogramParams {
  u32 width, height, binsL, binsC, binsH;
  f32 chromaRange;
  u32 space;
  u32 gamut;
  u32 alphaThreshold;
  u32 fixedPointScale;
};

struct PaletteGpuHistogram {
  u32 *counts;
  f64 *sum0, *sum1, *sum2;
  u32 *packed;
  f32 maxChroma, minChroma;
  u64 binCount;
};

#define PALETTE_TILES 64

// One tile set's peaks: the most chromatic pixel of each of the 8 × 8 tiles.
struct PaletteTileSet {
  u32 x[PALETTE_TILES];
  u32 y[PALETTE_TILES];
  f32 oklab[PALETTE_TILES][3];
  u64 count[PALETTE_TILES];
};

struct PaletteSoftChroma {
  f32 *oklab;  // width × height × 3, zero for fully transparent pixels
  const u8 *pixels;
  i32 width, height;
  u32 gamut;
  PaletteTileSet visible;  // alpha > 0
  PaletteTileSet opaque;   // alpha ≥ 128
  u32 ready;
};

////////////////////////////////
// Options and driver

// Writes the defaults of every defaulted field; the driver does so only when binsL is 0.
void PaletteOptions_Defaults(PaletteOptions *options);
// The options the application starts from before its settings keys are applied.
PaletteOptions PaletteOptions_Application(void);
// Applies one "pal_*" settings value with its conversion and clamp; 0 for an unknown key.
b32 PaletteOptions_ApplySetting(PaletteOptions *options, Str8 key, f64 value);

PaletteResult PaletteExtract_Run(Arena *arena, const u8 *pixels, i32 width, i32 height, PaletteOptions *options,
                                 PaletteSelectStats *stats);
// The same run, counting the selection's greedy scans and pair evaluations (benchmarks).
PaletteResult PaletteExtract_RunCounted(Arena *arena, const u8 *pixels, i32 width, i32 height,
                                        PaletteOptions *options, PaletteSelectStats *stats,
                                        struct PalettePickCounters *counters);
u32 PaletteExtract_ElapsedUs(u64 start, u64 frequency);

////////////////////////////////
// Input preparation and colour statistics

u8 *PaletteExtract_Downsample(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 maxSide, u32 *newWidth,
                              u32 *newHeight);
PaletteColorStats PaletteExtract_Colorfulness(const u8 *pixels, i32 width, i32 height, ColorGamut gamut,
                                              Palette_WorkingSpace space);
PaletteColorStats PaletteColorStats_Biases(PaletteColorStats in, Palette_WorkingSpace space);
// Unscaled CAM16-UCS of an 8-bit sRGB pixel.
CAM16UCS PaletteCam16FromRgb8(u8 r, u8 g, u8 b);

////////////////////////////////
// Histogram and candidates

// options->lanesAllowed spreads the work over the async lanes (from 65,536 pixels, with at
// least two lanes); the bins are the same either way.
PaletteBins PaletteExtract_CpuHistogram(Arena *arena, const u8 *pixels, i32 width, i32 height,
                                        const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space);
void PaletteHistogram_LaneWorker(void *job);
// The hue sector (0..binsH−1) of working coordinates (a, b): atan2f's angle in [0, 2π) scaled
// and truncated, found mostly without atan2f.
u32 PaletteHueBin(f32 a, f32 b, u32 binsH);
// One bin's coordinates for an 8-bit colour p (rgb): the working coordinates, their chroma, and
// the bin index as the histogram files the colour.
u32 PaletteBin_OfColor(const u8 *p, const PaletteOptions *options, f32 chromaRange, ColorGamut gamut,
                       Palette_WorkingSpace space, f32 c[3], f32 *chroma);
// The bin index and chroma of working coordinates c, as PaletteBin_OfColor files its colour.
u64 PaletteBin_OfCoords(const f32 c[3], const PaletteOptions *options, f32 chromaRange, f32 *chroma);
// The same bin with an estimate of the angle of (c[1], c[2]) given, within 1e-6 radians (the
// hue of CAM16UCS_FromSrgb8BatchHue for CAM16-UCS working coordinates).
u64 PaletteBin_OfCoordsEstimated(const f32 c[3], const PaletteOptions *options, f32 chromaRange, f32 *chroma,
                                 f64 hueEstimate);

// Every distinct colour of an image converted once (working coordinates, chroma, bin, OKLab),
// with each pixel's entry, and each colour's count of opaque pixels. The entries follow the
// colours' numeric order and every entry comes from the same conversion, so the table is the
// same for any lane count. What the passes over the pixels read of a colour is kept apart from
// its working coordinates: half the memory to fetch per pixel.
struct PaletteColorEntry {
  f32 lab[3];
  u32 bin;
};

struct PaletteColorCoords {
  f32 c[3];
  f32 chroma;
};

struct PaletteColorTable {
  const u8 *pixels;
  u64 width, height;
  u32 *entryOf;  // per pixel; meaningless for alpha 0
  PaletteColorEntry *entries;
  PaletteColorCoords *coords;  // per entry
  u32 *opaque;  // per entry: its pixels with alpha 128 or more
  u64 count;
  f32 chromaRange;
  b32 lanes;  // made with the async lanes; the passes over it use them too
  u64 *present;  // one bit per 24-bit colour
  u32 *before;   // per 64 colours: the colours present below them in their piece of the split
  u32 *pixelRecords;  // the values of the visible pixels, sorted into the pieces
  u32 *bandCounts;    // per band of sorted rows, per piece: its pixels there
  u64 pieceCount;
};

// A pass over a table that runs on every lane while the table is filled, in the same lane
// invocation (each invocation costs the lanes a wake-up and further barriers). Each hook is
// optional. converted runs on every lane once all entries and counts are made, before the lane's
// rows. rows follows the table's pixel lookups of a few rows at a time, while their entries are
// still in the processor's caches: the lanes take bands of rows as they come, so which lane gets
// which rows varies, but each lane's calls come in increasing row order and never overlap
// another's. run follows once every row is seen (a lane waits only for rows still being worked
// on, never for a lane that has not come yet): whatever else it needs of other lanes' work it
// waits for itself.
struct PaletteLaneStep {
  void (*run)(void *arg, u64 lane, u64 laneCount);
  void *arg;
  void (*rows)(void *arg, u64 lane, u64 laneCount, u64 y0, u64 y1);
  void (*converted)(void *arg, u64 lane, u64 laneCount);
};

// useLanes spreads the work over the async lanes (call from one thread, never from a lane).
// Returns 0 when the arena runs out.
b32 PaletteColorTable_Build(Arena *arena, PaletteColorTable *table, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space,
                            b32 useLanes);
// Build in two halves, so that steps prepared on the allocated table run after the fill.
b32 PaletteColorTable_Alloc(Arena *arena, PaletteColorTable *table, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, Palette_WorkingSpace space, b32 useLanes);
void PaletteColorTable_Fill(PaletteColorTable *table, const PaletteOptions *options, ColorGamut gamut,
                            Palette_WorkingSpace space, const PaletteLaneStep *steps, u64 stepCount);
// The CPU histogram from a table: the same bins as PaletteExtract_CpuHistogram, from each
// colour's count of opaque pixels.
PaletteBins PaletteExtract_TableHistogram(Arena *arena, const PaletteColorTable *table, const PaletteOptions *options);
// The same as a step: bins allocated in arena, lane state in scratch; End merges the lanes.
PaletteLaneStep PaletteTableHistogram_Begin(Arena *arena, Arena *scratch, const PaletteColorTable *table,
                                            const PaletteOptions *options, PaletteBins *bins);
void PaletteTableHistogram_End(PaletteLaneStep step, PaletteBins *bins);
// The GPU colour-histogram hook; null while the GPU kernels cannot give the CPU path's results,
// so the CPU path runs.
typedef u32 PaletteColorHistFn(const u8 *pixels, const PaletteHistogramParams *params, u32 *counts, u32 *sum0,
                               u32 *sum1, u32 *sum2, u32 *packed, u64 binCount);
extern PaletteColorHistFn *palette_color_hist_hook;
i32 PaletteExtract_GpuHistogram(Arena *arena, const u8 *pixels, const PaletteHistogramParams *params,
                                PaletteGpuHistogram *out);
// The GPU hook that makes the histogram and the tile peaks in one submission; null for the same
// reason. oklab is the soft-chroma record's per-pixel buffer.
typedef u32 PaletteColorHistSoftChromaFn(Arena *arena, const u8 *pixels, const PaletteHistogramParams *params,
                                         u32 *counts, u32 *sum0, u32 *sum1, u32 *sum2, u32 *packed, u64 binCount,
                                         f32 *oklab, u32 *packedA, u32 *packedB, u32 *countA, u32 *countB);
extern PaletteColorHistSoftChromaFn *palette_color_hist_soft_chroma_hook;
PaletteGpuHistogram PaletteHistogram_FromGpuSums(Arena *arena, const u32 *counts, const i32 *sum0, const i32 *sum1,
                                                 const i32 *sum2, const u32 *packed, u64 binCount, u32 scale);
PaletteBins PaletteBins_FromGpuHistogram(Arena *arena, PaletteGpuHistogram gpu, f32 chromaRange);
// Gives bins with a count but no pixel the first opaque pixel of the image that falls into them.
void PaletteBins_FillPixels(PaletteBins *bins, const f32 *weights, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space);
void PaletteExtract_BinWeights(Arena *arena, const PaletteBins *bins, const PaletteOptions *options, f32 chromaBias,
                               f32 lightnessBias, f32 **weights, u64 *positiveBins);
f32 PaletteBin_Weight(f32 l, f32 c, f32 chromaBias, f32 lightnessBias, f32 maxChroma, f32 minChroma, f32 chromaRange);
PaletteCandidate *PaletteCandidates_FromBins(Arena *arena, const f32 *weights, const PaletteBins *bins,
                                             const PaletteOptions *options, u64 *count);

////////////////////////////////
// Tile chroma peaks

// The GPU soft-chroma hook; null while the GPU kernels cannot give the CPU pass's results.
typedef u32 PaletteColorSoftChromaFn(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 gamut, f32 *oklab,
                                     u32 *packedA, u32 *packedB, u32 *countA, u32 *countB);
extern PaletteColorSoftChromaFn *palette_soft_chroma_hook;
void PaletteSoftChroma_Init(Arena *arena, PaletteSoftChroma *record, const u8 *pixels, i32 width, i32 height,
                            u32 gamut);
// gpuAllowed lets the GPU hook run; useLanes spreads the pass over the async lanes (from 65,536
// pixels, with at least two lanes).
void PaletteExtract_SoftChroma(Arena *arena, PaletteSoftChroma *record, const u8 *pixels, i32 width, i32 height,
                               u32 gamut, i32 gpuAllowed, b32 useLanes);
// The tile chroma peaks with the OKLab of a colour table, on its lanes.
void PaletteExtract_TableSoftChroma(Arena *arena, PaletteSoftChroma *record, const PaletteColorTable *table,
                                    u32 gamut);
// The same as a step (record in arena, lane state in scratch); End merges the lanes' peaks.
PaletteLaneStep PaletteTableSoftChroma_Begin(Arena *arena, Arena *scratch, PaletteSoftChroma *record,
                                             const PaletteColorTable *table, u32 gamut);
void PaletteTableSoftChroma_End(PaletteLaneStep step, PaletteSoftChroma *record);
// The colourfulness samples (and, when autoCount, the auto count's) taken by the table's lanes
// from their own rows; the results equal PaletteExtract_Colorfulness and PaletteExtract_AutoCount
// of the table's image. The getters return 0 when the step could not be set up.
struct PaletteTableSamples {
  void *job;
};
PaletteLaneStep PaletteTableSamples_Begin(Arena *scratch, const PaletteColorTable *table, ColorGamut gamut,
                                          Palette_WorkingSpace space, b32 autoCount, PaletteTableSamples *out);
b32 PaletteTableSamples_Colorfulness(const PaletteTableSamples *samples, PaletteColorStats *out);
b32 PaletteTableSamples_AutoCount(const PaletteTableSamples *samples, Palette_WorkingSpace space, f32 distance,
                                  i32 *out);
void PaletteSoftChroma_FromGpu(PaletteSoftChroma *record, const u32 packedA[64], const u32 packedB[64],
                               const u32 countA[64], const u32 countB[64]);
void PaletteSoftChroma_LaneWorker(void *job);
// The tile column (or row) of each image column (or row); map has size entries.
void PaletteSoftChroma_TileMap(i32 size, u8 *map);

////////////////////////////////
// Representative pixels

u32 PaletteExtract_SearchStep(i32 width, i32 height);
i32 PaletteCandidate_FindPixel(PaletteCandidate *candidate, const f32 target[3], const u8 *pixels, i32 width,
                               i32 height, ColorGamut gamut, Palette_WorkingSpace space);
// useLanes spreads the grid scan over the async lanes (from 65,536 pixels, with at least two
// lanes; call from one thread, never from a lane); the pixels found are the same either way.
void PaletteEntries_SnapToPixels(PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width, i32 height,
                                 ColorGamut gamut, Palette_WorkingSpace space, const f32 *oklabBuffer,
                                 b32 useLanes);
// The driver's refinement right after the candidates are built; returns the CAM16-UCS array
// (three f32 per candidate) in the CAM16-UCS working space, else null. useLanes as for the snap:
// the lanes share the candidates, with the same results.
f32 *PaletteCandidates_Refine(Arena *arena, PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width,
                              i32 height, ColorGamut gamut, Palette_WorkingSpace space, b32 useLanes);

////////////////////////////////
// Candidate weighting

void PaletteCandidates_BoostChromaticClusters(Arena *arena, PaletteCandidate *candidates, u64 n, f32 chromaBias,
                                              f32 maxChroma, u64 *clusters);
void PaletteCluster_MeanShift(Arena *arena, const f32 *points, const f32 *weights, u64 m, f32 radius, f32 **centres,
                              u32 **labels, u64 *k);
f32 PaletteCandidate_ChromaSalience(const PaletteCandidate *candidate, const f32 *triple, i32 useTriple, f32 scale);
void PaletteCandidates_HueBoost(PaletteCandidate *candidates, u64 n, const PaletteOptions *options);
void PaletteCandidates_SkinBoost(PaletteCandidate *candidates, u64 n, const f32 *cam16);
void PaletteCandidates_ChromaPlacementWeights(PaletteCandidate *candidates, u64 n, const f32 *cam16, u32 optionsSpace,
                                              PaletteComposition composition, i32 width, i32 height);

////////////////////////////////
// Composition and palette-size estimates

PaletteComposition *PaletteExtract_Composition(PaletteComposition *out, const u8 *pixels, i32 width, i32 height,
                                               ColorGamut gamut, const PaletteColorStats *stats,
                                               const PaletteCandidate *candidates, u64 count, const f32 *cam16,
                                               u32 cam16Flag);
f32 PaletteExtract_PlacementScore(f32 x, f32 y);
// The auto count's sample step and its sums over the samples' working coordinates, in sample
// order.
u32 PaletteExtract_AutoCountStep(i32 width, i32 height);
struct PaletteAutoCountSums {
  f32 lo[3], hi[3];
  f64 sumC;
  f32 maxC;
  u64 n;
};
PaletteAutoCountSums PaletteAutoCount_Begin(void);
void PaletteAutoCount_Add(PaletteAutoCountSums *sums, const f32 c[3]);
i32 PaletteAutoCount_End(const PaletteAutoCountSums *sums, Palette_WorkingSpace space, f32 distance);
i32 PaletteExtract_AutoCount(const u8 *pixels, i32 width, i32 height, ColorGamut gamut, Palette_WorkingSpace space,
                             f32 distance);
i32 PaletteCandidate_IsSkinTone(const PaletteCandidate *candidate, const f32 *triple);

////////////////////////////////
// Selection

struct PaletteSelectInput {
  const PaletteCandidate *candidates;
  u64 count;
  const PaletteOptions *options;
  u32 target;
  u32 explicitCount;
  u32 mutedAccents;
  const f32 *cam16;
  f32 chromaScale;
  f32 contrast;
  PaletteSelectStats *stats;
  // Optional outputs: the selection's own copy of the candidates as pruning and the highlight
  // boost left it (the pool of the later stages), and the greedy passes' counters.
  PaletteCandidate **pool;
  struct PalettePickCounters *counters;
  // The async lanes may share the work (the image is large enough and lanes are allowed).
  b32 useLanes;
};

// Returns the selected candidates (a fresh array on the arena) and their number in *n.
PaletteCandidate *PaletteExtract_Select(Arena *arena, const PaletteSelectInput *input, u64 *n);
// The post-selection stages in their order (stickOut, rampTip, secondPeak, a missing blue and
// red, the green merge, the shadow) on copies of the selection with room for what each may add;
// pool is the selection's pruned candidate list. Returns the list and its count in *count.
PaletteCandidate *PaletteExtract_LateStages(Arena *arena, PaletteCandidate *selection, u64 *count,
                                            const PaletteCandidate *pool, u64 poolCount, const PaletteSoftChroma *soft,
                                            const PaletteOptions *options);
// Appends the candidates farthest from the selection until target entries or no eligible one.
PaletteCandidate *PaletteSelection_FillFarthest(Arena *arena, const PaletteCandidate *selected, u64 n, u64 target,
                                                const PaletteCandidate *candidates, u64 count, const f32 *cam16,
                                                u32 cam16Space, u64 *outN);
