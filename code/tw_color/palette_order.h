// Ordering of an extracted palette as a smooth path through CAM16-UCS, and the two post-passes
// that send an isolated dark colour to the end and put the light yellow beside the orange.
#pragma once

#include "tw_base/arena.h"
#include "tw_color/palette_entry.h"

struct PaletteOrder_Pair {
  u64 first;
  u64 second;
  f32 distance;
};

CAM16UCS PaletteEntry_Cam16Ucs(const PaletteEntry *entry);
f32 HueAngleDistance(f32 a, f32 b);

void PaletteExtract_Order(Arena *arena, PaletteEntry *entries, u64 count, u32 hue_guard);
void PaletteOrder_SeedStraightest(const CAM16UCS *points, u64 count, u64 *out_s, u64 *out_e);
void PaletteOrder_SeedClosest(const CAM16UCS *points, u64 count, u64 *out_s, u64 *out_e);
u64 *PaletteOrder_GrowPath(Arena *arena, const CAM16UCS *points, u64 count, u64 s, u64 e, const f32 *hues,
                           const f32 *chromas, u32 hue_guard);
u64 *PaletteOrder_NearestChain(Arena *arena, const CAM16UCS *points, u64 count);
// best_order is null until the first ordering is kept; orderings are kept by pointer.
void PaletteOrder_KeepSmoothest(const CAM16UCS *points, u64 count, u64 *order, f32 *best_score, u64 **best_order);

void PaletteOrder_DarkestLast(PaletteEntry *entries, u64 count);
void PaletteOrder_GroupWarmHighlights(PaletteEntry *entries, u64 count);
