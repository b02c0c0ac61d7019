// Sub-steps of the palette selection: isolated-candidate pruning, the chroma profile of the
// pool, de-duplication by importance and the minimum-count step.
#pragma once

#include "tw_color/palette_classes.h"

struct PaletteChromaProfile {
  f32 lowShare;
  f32 highShare;
  f32 vividRatio;
  f32 salience;
  f32 accentShare;
  f32 balance;
  f32 midShare;
  u32 clusterCount;
  u32 multiCluster;
  u32 profileClass;
};

// Zeroes weight and count of candidates with too few similar pixels around them.
void PaletteSelect_PruneIsolated(Arena *arena, PaletteCandidate *pool, u64 n, u32 mode, const f32 *cam16);
// The same; useLanes spreads the pair measurements over the async lanes when at least two run
// (call from one thread, never from a lane), with the same result.
void PaletteSelect_PruneIsolatedLanes(Arena *arena, PaletteCandidate *pool, u64 n, u32 mode, const f32 *cam16,
                                      b32 useLanes);
PaletteChromaProfile *PaletteSelect_ChromaProfile(PaletteChromaProfile *out, const PaletteCandidate *pool, u64 n,
                                                  const f32 *cam16, u32 useCam16, u32 ownSpace);
// Reorders values and weights in place.
f32 Palette_WeightedQuantile(f32 *values, f32 *weights, u64 n, f32 q);
// cam16 is not read: triples are computed from the entries.
u64 PaletteSelect_Dedupe(PaletteCandidate *list, u64 n, const f32 *cam16, u32 useCam16, u32 ownSpace, f32 distance,
                         f32 sceneWeight);
u64 PaletteSelect_MinCount(PaletteCandidate *list, u64 n, u64 capacity, const PaletteCandidate *pool, u64 poolCount,
                           u32 multiCluster);
