// Palette extraction: the records every stage shares and the driver that turns an RGBA8 image
// into palette entries. The stages live in their own files (palette_prepare, palette_histogram,
// palette_soft_chroma, palette_pixels, palette_weighting, palette_composition, palette_select).
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_color/palette_entry.h"
#include "tw_color/palette_working.h"

// Images of at least this many pixels are worked on by the colour table and, where lanes are
// allowed and at least two run, by the async lanes; smaller ones by the plain single-thread
// passes, which give the same bits.
#define PALETTE_LANE_PIXEL_MIN 65536ull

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
  // The bins with a count, in index order, listed once the histogram is made: a photo fills a
  // few hundred of the 12,288 bins, and the stages after the histogram visit only these.
  u32 *filled;
  u64 filledCount;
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

// Each pixel's OKLab comes in one of two forms: a buffer of its own, or, from a colour table, the
// pixel's entry and the entries' OKLab (what the buffer would copy, a third of its size for a
// photo). PaletteSoftChroma_Lab reads either.
struct PaletteSoftChroma {
  f32 *oklab;  // width × height × 3, zero for fully transparent pixels; or null
  const u32 *entryOf;   // per pixel, with oklab null; meaningless for alpha 0
  const f32 *entryLab;  // per entry, 4 f32 apart
  const u8 *pixels;
  i32 width, height;
  u32 gamut;
  PaletteTileSet visible;  // alpha > 0
  PaletteTileSet opaque;   // alpha ≥ 128
  u32 ready;
};

// The OKLab of the pixel at index at: zero for a fully transparent one.
static inline const f32 *PaletteSoftChroma_Lab(const PaletteSoftChroma *soft, u64 at) {
  static const f32 transparent[3] = {0, 0, 0};
  if (soft->oklab) return soft->oklab + at * 3;
  if (soft->pixels[at * 4 + 3] == 0) return transparent;
  return soft->entryLab + (u64)soft->entryOf[at] * 4;
}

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
// The same on the calling thread alone, never on the lanes: for a thread beside the one that
// drives the lanes, since only one thread may hand them work.
u8 *PaletteExtract_DownsampleAlone(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 maxSide, u32 *newWidth,
                                   u32 *newHeight);
PaletteColorStats PaletteExtract_Colorfulness(const u8 *pixels, i32 width, i32 height, ColorGamut gamut,
                                              Palette_WorkingSpace space);
PaletteColorStats PaletteColorStats_Biases(PaletteColorStats in, Palette_WorkingSpace space);
// Unscaled CAM16-UCS of an 8-bit sRGB pixel.
CAM16UCS PaletteCam16FromRgb8(u8 r, u8 g, u8 b);

////////////////////////////////
// Histogram and candidates

// The plain single-thread histogram, pixel by pixel through a cache of recent colours: the
// driver's path below the lane threshold and the reference of the colour table's histogram.
PaletteBins PaletteExtract_CpuHistogram(Arena *arena, const u8 *pixels, i32 width, i32 height,
                                        const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space);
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
// Lists the bins with a count (bins->filled) by a scan of the counts: the GPU histogram's list.
// The CPU histograms list theirs from the bins they touched.
void PaletteBins_ListFilled(Arena *arena, PaletteBins *bins);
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
// The plain single-thread pass (after the GPU hook when gpuAllowed): the driver's path below the
// lane threshold and the reference of the colour table's pass.
void PaletteExtract_SoftChroma(Arena *arena, PaletteSoftChroma *record, const u8 *pixels, i32 width, i32 height,
                               u32 gamut, i32 gpuAllowed);
void PaletteSoftChroma_FromGpu(PaletteSoftChroma *record, const u32 packedA[64], const u32 packedB[64],
                               const u32 countA[64], const u32 countB[64]);
// The tile column (or row) of each image column (or row); map has size entries.
void PaletteSoftChroma_TileMap(i32 size, u8 *map);

////////////////////////////////
// Representative pixels

u32 PaletteExtract_SearchStep(i32 width, i32 height);
i32 PaletteCandidate_FindPixel(PaletteCandidate *candidate, const f32 target[3], const u8 *pixels, i32 width,
                               i32 height, ColorGamut gamut, Palette_WorkingSpace space);
// useLanes spreads the grid scan over the async lanes when at least two run (call from one
// thread, never from a lane); the pixels found are the same either way.
// soft, when given and space is OKLab, supplies the pixels' coordinates instead of converting them.
void PaletteEntries_SnapToPixels(PaletteCandidate *candidates, u64 n, const u8 *pixels, i32 width, i32 height,
                                 ColorGamut gamut, Palette_WorkingSpace space, const PaletteSoftChroma *soft,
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
