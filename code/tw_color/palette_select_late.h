// Late selection steps: the repair rules (palette_repair.cpp), the accent families
// (palette_accent_families.cpp) and the warm keepers (palette_warm_keepers.cpp). Each edits the
// selection in place, reads the candidate pool and returns the new count.
#pragma once

#include "tw_color/palette_classes.h"

struct PaletteRepairScene {
  u32 warmScene;
  u32 multiCluster;
  u32 clusterCount;
};

// One repair rule (1 to 13) with its own preconditions; greenRescued (may be null) is set to 1
// by the green rescues (rules 2 and 3).
u64 PaletteSelect_RepairRule(i32 rule, PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                             u64 candidateCount, const PaletteRepairScene *scene, u32 *greenRescued);
// Rules 1 to 9, then (after the second de-duplication gate) rules 10 to 13, in order.
u64 PaletteSelect_RepairFirst(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                              u64 candidateCount, const PaletteRepairScene *scene, u32 *greenRescued);
u64 PaletteSelect_RepairSecond(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                               u64 candidateCount, const PaletteRepairScene *scene);
// multiCluster is accepted and not used.
u64 PaletteSelect_AccentFamilies(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                                 u64 candidateCount, u32 multiCluster);
// multiCluster is accepted and not used.
u64 PaletteSelect_WarmKeepers(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                              u64 candidateCount, u32 multiCluster);
// Phases first to last (1 to 14) of the warm keepers, with the pool statistics of the whole step.
u64 PaletteSelect_WarmKeeperPhases(PaletteCandidate *selection, u64 n, u64 cap, const PaletteCandidate *candidates,
                                   u64 candidateCount, i32 first, i32 last);
