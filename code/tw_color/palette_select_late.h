// Late selection steps: the repair rules and the accent-family and warm-keeper passes. For now
// each returns the selection unchanged.
#pragma once

#include "tw_color/palette_classes.h"

// Repair rules 1 to 9 and 10 to 13; greenRescued is set to 1 by the green rescues.
u64 PaletteSelect_RepairFirst(PaletteCandidate *selection, u64 n, u64 cap, PaletteCandidate *candidates,
                              u64 candidateCount, u32 warmScene, u32 multiCluster, u32 *greenRescued);
u64 PaletteSelect_RepairSecond(PaletteCandidate *selection, u64 n, u64 cap, PaletteCandidate *candidates,
                               u64 candidateCount, u32 warmScene, u32 multiCluster);
u64 PaletteSelect_AccentFamilies(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                                 u64 candidateCount, u32 multiCluster);
u64 PaletteSelect_WarmKeepers(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                              u64 candidateCount, u32 multiCluster);
