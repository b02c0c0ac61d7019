// Greedy pick of palette colours: each step takes the best-scoring candidate that keeps its
// distance from the colours already taken, relaxing the distance limits when nothing qualifies.
#pragma once

#include "tw_color/palette_extract.h"

struct PalettePickParams {
  f32 minChroma;      // negative: no lower bound
  f32 maxChroma;      // negative: no upper bound
  f32 distanceScale;  // multiplies the distance limit when above 0
  f32 penaltyScale;   // multiplies the penalty strength when above 0
  u32 lightnessOnly;
  f32 minLightness;   // above 0: candidates must be lighter
  const PaletteCandidate *avoid;
  const f32 *avoidCam16;
  u64 avoidCount;
  f32 *pickedCam16;   // room for k triples, written in CAM16-UCS mode
  u32 rescore;        // every scan scores every candidate afresh: the reference of the kept scores
};

struct PalettePickCounters {
  u64 scans;
  u64 maxScansPerPick;
  u64 pairEvaluations;
};

// chromaScale is accepted and not used. Returns k entries on arena (zeroed beyond *outCount).
PaletteCandidate *PaletteCandidates_GreedyPick(Arena *arena, const PaletteCandidate *candidates, u64 candidateCount,
                                               const PaletteOptions *options, u64 k, u32 explicitCount,
                                               u32 mutedAccents, const f32 *cam16, f32 chromaScale,
                                               const PalettePickParams *params, u64 *outCount);
// The same pick, counting scans and pair evaluations (benchmarks and tests).
PaletteCandidate *PaletteCandidates_GreedyPickCounted(Arena *arena, const PaletteCandidate *candidates,
                                                      u64 candidateCount, const PaletteOptions *options, u64 k,
                                                      u32 explicitCount, u32 mutedAccents, const f32 *cam16,
                                                      const PalettePickParams *params, u64 *outCount,
                                                      PalettePickCounters *counters);
