// Gap fillers of the selection: tonal range, a missing green and a missing vivid accent. Each
// edits the selection in place and returns its new count; none removes an entry.
#pragma once

#include "tw_color/palette_classes.h"

// cam16 and mode are accepted and not used.
u64 PaletteSelect_TonalRange(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                             u64 candidateCount, const f32 *cam16, u32 mode, u32 warmScene);
u64 PaletteSelect_EnsureGreen(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                              u64 candidateCount);
u64 PaletteSelect_EnsureVividAccent(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                                    u64 candidateCount);
