// Small routines of the selection: greenish count, highlight boost, the chromatic/neutral count
// split, accent salience and the one-accent addition.
#pragma once

#include "tw_color/palette_select_steps.h"

u32 PaletteCandidates_CountGreenish(const PaletteCandidate *candidates, u64 n);
void PaletteCandidates_BoostHighlight(PaletteCandidate *candidates, u64 n, const f32 *cam16, u32 cam16Flag);
// The two counts may add up to more than k + extra colours; the selection relies on that split.
void PaletteSelect_SplitCount(const PaletteChromaProfile *profile, u32 k, u32 *outChromatic, u32 *outNeutral);
f32 PaletteCandidate_AccentSalience(const PaletteCandidate *c, const f32 *cam16Triple, u32 cam16Flag, f32 scale,
                                    u64 maxCount);
u64 PaletteSelect_AddAccent(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                            u64 candidateCount, const f32 *cam16, u32 cam16Flag, f32 scale);
