// The colour table: every distinct colour of an image converted once, built on the async lanes,
// and the passes that run in the same lane invocation (the histogram, the tile chroma peaks and
// the colourfulness samples). The extraction's path from the lane threshold up.
#pragma once

#include "tw_color/palette_extract.h"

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

// The bits of a direct-mapped colour cache for an image of pixelCount pixels: twice as many slots
// as pixels up to 2^maxBits, so a small image neither clears nor faults in a cache many times its
// size. The caches are exact, so their size changes only the speed.
static inline u32 PaletteCache_BitsFor(u64 pixelCount, u32 maxBits) {
  u32 bits = 8;
  while (bits < maxBits && (1ull << bits) < pixelCount * 2) bits += 1;
  return bits;
}

// How the lanes split the colours and sort the pixels while they fill the table.
struct PaletteColorTableSplit;

struct PaletteColorTable {
  const u8 *pixels;
  u64 width, height;
  u32 *entryOf;  // per pixel; meaningless for alpha 0. Shares its memory with the split's sorted pixels
  PaletteColorEntry *entries;
  PaletteColorCoords *coords;  // per entry
  u32 *opaque;  // per entry: its pixels with alpha 128 or more
  u64 count;
  f32 chromaRange;
  b32 lanes;  // made with the async lanes; the passes over it use them too
  PaletteColorTableSplit *split;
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

// Allocates the table, then fills it with the steps prepared on the allocated table.
// useLanes spreads the work over the async lanes (call from one thread, never from a lane).
// Alloc returns 0 when the arena runs out. The per-colour arrays (entries, coords, opaque) are
// made by Fill once the colours are counted, as long as the image has colours; they are null
// after Fill when an arena ran out. AllocKeeping puts entryOf and entries on keepArena
// and the rest on arena, so the rest can go as soon as the passes are read.
b32 PaletteColorTable_Alloc(Arena *arena, PaletteColorTable *table, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, Palette_WorkingSpace space, b32 useLanes);
b32 PaletteColorTable_AllocKeeping(Arena *keepArena, Arena *arena, PaletteColorTable *table, const u8 *pixels,
                                   i32 width, i32 height, const PaletteOptions *options, Palette_WorkingSpace space,
                                   b32 useLanes);
void PaletteColorTable_Fill(PaletteColorTable *table, const PaletteOptions *options, ColorGamut gamut,
                            Palette_WorkingSpace space, const PaletteLaneStep *steps, u64 stepCount);

// The CPU histogram as a step: the same bins as PaletteExtract_CpuHistogram, from each colour's
// count of opaque pixels; bins allocated in arena, lane state in scratch; End merges the lanes.
PaletteLaneStep PaletteTableHistogram_Begin(Arena *arena, Arena *scratch, const PaletteColorTable *table,
                                            const PaletteOptions *options, PaletteBins *bins);
void PaletteTableHistogram_End(PaletteLaneStep step, PaletteBins *bins);
// The tile chroma peaks with the table's OKLab as a step (lane state in scratch); End merges
// the lanes' peaks. The record reads each pixel's OKLab from the table's entryOf and entries, so
// those must outlive it.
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

// What the table's lane invocation makes: the table itself, the histogram, the tile peaks, the
// colourfulness and, when asked for, the auto count.
struct PaletteTablePasses {
  PaletteColorTable table;
  PaletteBins bins;
  PaletteSoftChroma soft;
  PaletteColorStats colorStats;
  i32 autoCount;
  b32 haveColorStats, haveAutoCount;
};

// The table on tableArena (a scratch arena will do once the passes are read) and the passes in
// its one lane invocation, the bins and the tile record on arena. The table's entryOf and entries
// go on arena too: the tile record reads the pixels' OKLab from them. Returns 0 when the table
// could not be made.
b32 PaletteExtract_TablePasses(Arena *arena, Arena *tableArena, const u8 *pixels, i32 width, i32 height,
                               const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space,
                               b32 useLanes, b32 autoCount, PaletteTablePasses *out);
