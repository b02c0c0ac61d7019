// The shape shared by the incremental artifact wrappers: a format's step and its state.
#pragma once

#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_formats.h"

struct RasterStepwiseFormat {
  Raster_ArtifactComputeFn *kind;  // the wrapper itself: the partial artifact is looked up by it
  RasterProgressiveStepFn *step;
  u64 (*state_size)(void);
  u64 state_slot;  // offset of the format's state pointer in RasterArtifact
  // Optional: in a group of several lanes every lane enters this instead of `step` (lane 0 steps
  // and the group shares the work the step hands it); the same return on every lane.
  RasterProgressiveStepFn *lane_step;
};

// One step per call. Every lane of the calling group enters with the same arguments; lane 0
// finds or makes the record and hands it to the group without waiting for it, then steps alone,
// as a group of one, while the other lanes return the record once they have it. Status: 1 while the step has not ended, 3 when cancelled before or during the step
// (every format alike, so a cancel is never cached as a finished or failed decode), else 0.
AC_Artifact Raster_StepwiseWrapper(const RasterStepwiseFormat *format, Str8 key, u32 *cancel_word, u32 *status);
