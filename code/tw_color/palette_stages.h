// Post-selection stages of the palette extraction: colours put back from the tile peaks and the
// pixels (stickOut, secondPeak, a missing blue or red), from the pool (rampTip) and the clean-up
// of near-identical greens and of the shadow colour. Each edits the list in place and returns
// its new count; none allocates.
#pragma once

#include "tw_color/palette_classes.h"

u64 PaletteStage_StickOut(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft,
                          const PaletteOptions *options);
u64 PaletteStage_RampTip(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount);
u64 PaletteStage_SecondPeak(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft,
                            const PaletteOptions *options);
u64 PaletteStage_AddBlue(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft);
u64 PaletteStage_AddRed(PaletteCandidate *list, u64 n, u64 capacity, const PaletteSoftChroma *soft);
u64 PaletteStage_MergeGreens(PaletteCandidate *list, u64 n);
u64 PaletteStage_Shadow(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount);

// A colour as a trial candidate: coordinates (L, a, b), chroma and a hue in [0, 2π).
PaletteCandidate PaletteCandidate_FromOklab(f32 L, f32 a, f32 b, u32 hasPixel, u64 count);
// The tile's span along one side of size pixels: first index and length (at least 1).
void PaletteTile_Span(i32 size, u32 tile, i32 *first, i32 *length);
