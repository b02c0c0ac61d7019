// Identity stand-ins for the late selection steps until their rules are built.
#include "tw_color/palette_select_late.h"

u64 PaletteSelect_RepairFirst(PaletteCandidate *, u64 n, u64, PaletteCandidate *, u64, u32, u32, u32 *) { return n; }
u64 PaletteSelect_RepairSecond(PaletteCandidate *, u64 n, u64, PaletteCandidate *, u64, u32, u32) { return n; }
u64 PaletteSelect_AccentFamilies(PaletteCandidate *, u64 n, u64, const PaletteCandidate *, u64, u32) { return n; }
u64 PaletteSelect_WarmKeepers(PaletteCandidate *, u64 n, u64, const PaletteCandidate *, u64, u32) { return n; }
